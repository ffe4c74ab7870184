// The tree checker: walks a whole index file through the page cache and
// reports every broken invariant of the tree, page by page, through a sink.
//
// It never trusts what it reads: page numbers are bounded by the header's page
// count and by the pages the file really holds, every offset, length and count
// is bounded by the page size before use, every page is entered at most once
// (a page met twice is reported, which also ends any cycle), and the depth of
// the walk is bounded. It changes nothing in the file.
//
// The walk goes level by level from the root. For every node it keeps the
// bounds its subtree must respect as references to the separator slots that
// set them (page and slot of an ancestor), so no key is copied per node; the
// bound pages are fixed again only for the comparison. At most two pages are
// fixed at any time. The work is linear in the number of entries plus pages.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"
#include "engine/btree/check_report.h"
#include "engine/pagecache/pagecache.h"
#include "platform/dosfs.h"

namespace {

// Messages passed to the sink per run; problems past it are only counted.
constexpr int32_t kMaxMessages = 200;

enum : uint8_t { kUnseen = 0, kInTree = 1, kFree = 2 };

// A separator slot that bounds a subtree; page 0 means no bound.
struct BoundRef {
  int32_t page;
  int16_t slot;
};

struct LevelNode {
  int32_t page;
  BoundRef low;   // entries are at or above it
  BoundRef high;  // entries are below it
  int32_t prev;   // links as read from the page (-1 when it could not be read)
  int32_t next;
};

struct Checker {
  BTreeHandle* h;
  TreeDescriptor* t;
  BtCheckSink sink;
  void* context;
  int32_t problems = 0;
  int16_t ps = 0;
  int32_t last_page = 0;  // highest page number checked (0: header only)
  uint8_t* state = nullptr;
  LevelNode* cur = nullptr;
  LevelNode* next = nullptr;
  int32_t cur_count = 0;
  int32_t next_count = 0;
  // Last entry of the previous node on the current level.
  uint8_t* last_key = nullptr;
  int16_t last_len = 0;
  int32_t last_address = 0;
  int32_t last_page_seen = 0;  // 0: none yet on this level

  void report(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    ++problems;
    if (sink == nullptr) return;
    if (problems > kMaxMessages) {
      if (problems == kMaxMessages + 1) sink(context, "further problems are counted, not listed");
      return;
    }
    va_list args;
    va_start(args, format);
    bt_check_line(sink, context, format, args);
    va_end(args);
  }
};

bool page_in_range(const Checker& c, int32_t page) { return page >= 1 && page <= c.last_page; }

void check_header(Checker& c) {
  TreeDescriptor* t = c.t;
  uint8_t* page = pc_fix(t->file, 0).data;
  if (page == nullptr) {
    c.report("header page cannot be read (page cache error %d)", pc_error);
  } else {
    uint16_t x = 0;
    for (int i = 0; i < 12; ++i) x = static_cast<uint16_t>(x ^ le_get_u16(page + 2 * i));
    if (x != le_get_u16(page + 24)) {
      c.report("header page: check word %u, expected %u", le_get_u16(page + 24), x);
    }
    if (le_get_i16(page) != t->page_size) {
      c.report("header page: page size %d, the open file has %d", le_get_i16(page), t->page_size);
    }
    pc_release(t->file, page, PC_UNCHANGED);
  }

  if (t->page_size != t->file->page_size || t->page_size < BT_HEADER_FIELDS) {
    c.report("page size %d is not usable (file page size %d)", t->page_size, t->file->page_size);
  }
  if (t->page_count < 0) c.report("page count %d is negative", t->page_count);
  if (t->height < 0) c.report("height %d is negative", t->height);
  if (t->root == 0) {
    if (t->height != 0 || t->first_leaf != 0 || t->last_leaf != 0) {
      c.report("empty tree with height %d, first leaf %d, last leaf %d", t->height,
               t->first_leaf, t->last_leaf);
    }
  } else {
    if (t->height < 1) c.report("tree with root %d has height %d", t->root, t->height);
    if (t->height > BT_MAX_DEPTH) c.report("height %d is beyond any sound tree", t->height);
  }
  const int32_t fields[] = {t->root, t->first_leaf, t->last_leaf, t->free_head};
  const char* names[] = {"root", "first leaf", "last leaf", "free-list head"};
  for (int i = 0; i < 4; ++i) {
    if (fields[i] != 0 && (fields[i] < 1 || fields[i] > t->page_count)) {
      c.report("%s %d is outside pages 1..%d", names[i], fields[i], t->page_count);
    }
  }
}

// Pages of the file that exist: the header's page count, bounded by the file
// size.
int32_t pages_to_check(Checker& c) {
  int32_t count = c.t->page_count > 0 ? c.t->page_count : 0;
  if (c.ps < BT_HEADER_FIELDS) return 0;
  const int32_t size = plat_seek_end(c.t->file->descriptor);
  if (size >= 0) {
    const int32_t in_file = size / c.ps - 1;
    if (count > in_file) {
      c.report("page count %d but the file holds only pages up to %d", count, in_file);
      count = in_file > 0 ? in_file : 0;
    } else if (static_cast<int64_t>(size) > static_cast<int64_t>(count + 1) * c.ps) {
      // Pages the header does not count (a run that ended before it wrote
      // the header, or an append that failed): nodes may point into them.
      c.report("the file holds %d bytes past page %d, the last page the header counts",
               static_cast<int32_t>(size - static_cast<int64_t>(count + 1) * c.ps), count);
    }
  }
  return count;
}

// Compares entry (key, len, address) with the separator a bound names:
// -1, 0, 1, or 2 when the bound cannot be read.
int16_t compare_with_bound(Checker& c, const uint8_t* key, int16_t len, int32_t address,
                           const BoundRef& b) {
  uint8_t* page = pc_fix(c.t->file, b.page).data;
  if (page == nullptr) return 2;
  int16_t r = 2;
  if (bt_slot_readable(page, b.slot, c.ps)) {
    r = bt_compare_entries(c.h, key, len, address, slot_key(page, b.slot),
                           slot_key_length(page, b.slot), slot_address(page, b.slot));
  }
  pc_release(c.t->file, page, PC_UNCHANGED);
  return r;
}

// The byte layout of one node; false when its slots cannot be read safely.
bool check_layout(Checker& c, int32_t p, const uint8_t* n, bool leaf) {
  const int16_t count = node_count(n);
  const int16_t slot = leaf ? BT_LEAF_SLOT : BT_INTERNAL_SLOT;
  const int16_t key_start = node_key_start(n);
  if (leaf ? count < 1 : count < 0) {
    c.report("page %d: %s with entry count %d", p, leaf ? "leaf" : "internal node", count);
    if (count < 0) return false;
  }
  if (BT_NODE_HEADER + static_cast<int32_t>(count) * slot > c.ps) {
    c.report("page %d: %d slots do not fit the page", p, count);
    return false;
  }
  bool readable = true;
  if (key_start > c.ps || key_start < BT_NODE_HEADER + count * slot) {
    c.report("page %d: key-area start %d outside %d..%d", p, key_start,
             BT_NODE_HEADER + count * slot, c.ps);
  }
  if (count == 0) {
    if (key_start != c.ps) c.report("page %d: no entries but key-area start %d", p, key_start);
    return true;
  }
  for (int16_t i = 0; i < count; ++i) {
    const int32_t off = slot_key_offset(n, i);
    const int32_t len = slot_key_length(n, i);
    if (len < 0 || off < key_start || off < BT_NODE_HEADER + count * slot || off + len > c.ps) {
      c.report("page %d: key of slot %d (offset %d, length %d) outside the key area", p, i,
               static_cast<int>(off), static_cast<int>(len));
      readable = false;
    }
  }
  if (!readable) return false;
  if (slot_key_offset(n, 0) != key_start) {
    c.report("page %d: slot 0's key at %d, the key area starts at %d", p, slot_key_offset(n, 0),
             key_start);
  }
  for (int16_t i = 1; i < count; ++i) {
    const int16_t prev_off = slot_key_offset(n, i - 1);
    const int16_t prev_len = slot_key_length(n, i - 1);
    const int16_t off = slot_key_offset(n, i);
    const int16_t len = slot_key_length(n, i);
    if (off == prev_off + prev_len) continue;  // right behind the previous key
    if (off == prev_off) {
      // A shared key: only between adjacent equal keys.
      if (bt_compare_keys(c.h, slot_key(n, i), len, slot_key(n, i - 1), prev_len) != 0) {
        c.report("page %d: slots %d and %d share key bytes but their keys differ", p, i - 1, i);
      }
      continue;
    }
    c.report("page %d: key of slot %d at %d, expected %d (after slot %d)%s", p, i, off,
             prev_off + prev_len, i - 1, off < prev_off + prev_len ? ", overlapping" : "");
  }
  const int16_t last = static_cast<int16_t>(count - 1);
  if (slot_key_offset(n, last) + slot_key_length(n, last) != c.ps) {
    c.report("page %d: the last key ends at %d, not at the page end %d", p,
             slot_key_offset(n, last) + slot_key_length(n, last), c.ps);
  }
  return true;
}

// Entry order inside the node, against the previous node of the level and
// against the subtree bounds.
void check_order(Checker& c, const LevelNode& ln, const uint8_t* n) {
  const int32_t p = ln.page;
  const int16_t count = node_count(n);
  if (count <= 0) return;
  for (int16_t i = 1; i < count; ++i) {
    const int16_t r = bt_compare_entries(c.h, slot_key(n, i - 1), slot_key_length(n, i - 1),
                                         slot_address(n, i - 1), slot_key(n, i),
                                         slot_key_length(n, i), slot_address(n, i));
    if (r == 0) {
      c.report("page %d: slots %d and %d hold the same entry", p, i - 1, i);
    } else if (r > 0) {
      c.report("page %d: slots %d and %d are out of order", p, i - 1, i);
    }
  }
  if (c.last_page_seen != 0) {
    const int16_t r = bt_compare_entries(c.h, c.last_key, c.last_len, c.last_address,
                                         slot_key(n, 0), slot_key_length(n, 0),
                                         slot_address(n, 0));
    if (r >= 0) {
      c.report("page %d: first entry is not above the last entry of page %d on its level%s", p,
               c.last_page_seen, r == 0 ? " (the same entry)" : "");
    }
  }
  const int16_t last = static_cast<int16_t>(count - 1);
  c.last_len = slot_key_length(n, last);
  std::memcpy(c.last_key, slot_key(n, last), static_cast<size_t>(c.last_len));
  c.last_address = slot_address(n, last);
  c.last_page_seen = p;

  if (ln.low.page != 0) {
    const int16_t r = compare_with_bound(c, slot_key(n, 0), slot_key_length(n, 0),
                                         slot_address(n, 0), ln.low);
    if (r == -1) {
      c.report("page %d: first entry is below separator %d of page %d", p, ln.low.slot,
               ln.low.page);
    }
  }
  if (ln.high.page != 0) {
    const int16_t r = compare_with_bound(c, slot_key(n, last), slot_key_length(n, last),
                                         slot_address(n, last), ln.high);
    if (r == 0 || r == 1) {
      c.report("page %d: last entry is not below separator %d of page %d", p, ln.high.slot,
               ln.high.page);
    }
  }
}

// Queues a child for the next level.
void add_child(Checker& c, int32_t parent, int32_t child, BoundRef low, BoundRef high) {
  if (!page_in_range(c, child)) {
    c.report("page %d: child page %d outside pages 1..%d", parent, child, c.last_page);
    return;
  }
  if (c.state[child] != kUnseen) {
    c.report("page %d: child page %d is reached a second time", parent, child);
    return;
  }
  c.state[child] = kInTree;
  c.next[c.next_count++] = LevelNode{child, low, high, -1, -1};
}

void check_level(Checker& c, int32_t depth) {
  TreeDescriptor* t = c.t;
  c.last_page_seen = 0;
  int32_t leaves = 0;
  for (int32_t k = 0; k < c.cur_count; ++k) {
    LevelNode& ln = c.cur[k];
    uint8_t* n = pc_fix(t->file, ln.page).data;
    if (n == nullptr) {
      c.report("page %d cannot be read (page cache error %d)", ln.page, pc_error);
      continue;
    }
    ln.prev = node_prev(n);
    ln.next = node_next(n);
    const int32_t leftmost = node_leftmost(n);
    if (leftmost == 0) {
      c.report("page %d: a free page (leftmost-child field 0) inside the tree", ln.page);
      pc_release(t->file, n, PC_UNCHANGED);
      continue;
    }
    const bool leaf = leftmost == LEAF_MARK;
    if (leaf) {
      ++leaves;
      if (depth != t->height) {
        c.report("page %d: leaf at depth %d, the height is %d", ln.page, depth, t->height);
      }
    } else if (depth >= t->height) {
      c.report("page %d: internal node at depth %d, the height is %d", ln.page, depth, t->height);
    }
    if (check_layout(c, ln.page, n, leaf)) {
      check_order(c, ln, n);
      if (!leaf) {
        const int16_t count = node_count(n);
        add_child(c, ln.page, leftmost, ln.low,
                  count > 0 ? BoundRef{ln.page, 0} : ln.high);
        for (int16_t i = 0; i < count; ++i) {
          const BoundRef high =
              i + 1 < count ? BoundRef{ln.page, static_cast<int16_t>(i + 1)} : ln.high;
          add_child(c, ln.page, slot_child(n, i), BoundRef{ln.page, i}, high);
        }
      }
    }
    pc_release(t->file, n, PC_UNCHANGED);
  }

  // The level's chain, both ways, in tree order.
  for (int32_t k = 0; k < c.cur_count; ++k) {
    const LevelNode& ln = c.cur[k];
    if (ln.prev == -1 && ln.next == -1) continue;  // not read
    const int32_t want_prev = k > 0 ? c.cur[k - 1].page : 0;
    const int32_t want_next = k + 1 < c.cur_count ? c.cur[k + 1].page : 0;
    if (ln.prev != want_prev) {
      c.report("page %d: previous link %d, expected %d", ln.page, ln.prev, want_prev);
    }
    if (ln.next != want_next) {
      c.report("page %d: next link %d, expected %d", ln.page, ln.next, want_next);
    }
  }
  if (leaves > 0 && c.cur_count > 0) {
    if (c.cur[0].page != t->first_leaf) {
      c.report("first leaf is %d, the header says %d", c.cur[0].page, t->first_leaf);
    }
    if (c.cur[c.cur_count - 1].page != t->last_leaf) {
      c.report("last leaf is %d, the header says %d", c.cur[c.cur_count - 1].page, t->last_leaf);
    }
  }
}

void check_free_list(Checker& c) {
  int32_t page = c.t->free_head;
  int32_t from = 0;
  while (page != 0) {
    if (!page_in_range(c, page)) {
      if (from == 0) return;  // already reported with the header
      c.report("free page %d: next free page %d outside pages 1..%d", from, page, c.last_page);
      return;
    }
    if (c.state[page] == kInTree) {
      c.report("page %d is both in the tree and on the free list", page);
      return;
    }
    if (c.state[page] == kFree) {
      c.report("free list returns to page %d", page);
      return;
    }
    c.state[page] = kFree;
    uint8_t* n = pc_fix(c.t->file, page).data;
    if (n == nullptr) {
      c.report("free page %d cannot be read (page cache error %d)", page, pc_error);
      return;
    }
    if (node_leftmost(n) != 0) {
      c.report("free page %d: leftmost-child field %d, expected 0", page, node_leftmost(n));
    }
    from = page;
    page = node_prev(n);
    pc_release(c.t->file, n, PC_UNCHANGED);
  }
}

}  // namespace

int32_t bt_check_tree(BTreeHandle* h, BtCheckSink sink, void* context) {
  if (bt_check_handle(h) != 1) return -1;
  Checker c{h, h->tree, sink, context};
  TreeDescriptor* t = h->tree;
  c.ps = t->page_size;
  check_header(c);
  c.last_page = pages_to_check(c);

  const size_t n = static_cast<size_t>(c.last_page) + 1;
  c.state = static_cast<uint8_t*>(plat_alloc(n));
  c.cur = static_cast<LevelNode*>(plat_alloc(n * sizeof(LevelNode)));
  c.next = static_cast<LevelNode*>(plat_alloc(n * sizeof(LevelNode)));
  c.last_key = static_cast<uint8_t*>(plat_alloc(c.ps > 0 ? static_cast<size_t>(c.ps) : 1));
  if (c.state == nullptr || c.cur == nullptr || c.next == nullptr || c.last_key == nullptr) {
    plat_free(c.state);
    plat_free(c.cur);
    plat_free(c.next);
    plat_free(c.last_key);
    bt_fail(BT_E_NO_MEMORY, 0);
    return -1;
  }
  std::memset(c.state, kUnseen, n);

  if (t->root != 0 && page_in_range(c, t->root) && c.ps >= BT_HEADER_FIELDS) {
    c.state[t->root] = kInTree;
    c.cur[0] = LevelNode{t->root, {0, 0}, {0, 0}, -1, -1};
    c.cur_count = 1;
    int32_t depth = 1;
    for (; c.cur_count > 0 && depth <= BT_MAX_DEPTH; ++depth) {
      c.next_count = 0;
      check_level(c, depth);
      LevelNode* swap = c.cur;
      c.cur = c.next;
      c.next = swap;
      c.cur_count = c.next_count;
    }
    if (c.cur_count > 0) c.report("the tree is deeper than %d levels", BT_MAX_DEPTH);
    if (depth - 1 < t->height) {
      c.report("the tree has %d levels, the height is %d", depth - 1, t->height);
    }
  }
  check_free_list(c);

  for (int32_t p = 1; p <= c.last_page; ++p) {
    if (c.state[p] == kUnseen) c.report("page %d is neither in the tree nor on the free list", p);
  }
  plat_free(c.state);
  plat_free(c.cur);
  plat_free(c.next);
  plat_free(c.last_key);
  return c.problems;
}
