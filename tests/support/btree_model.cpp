/*
 * Reads an index tree straight from its pages and turns what it finds into strings, vectors or
 * messages that a test can compare. The comparators order a model set, walk_leaves copies the leaf
 * chain into a LeafWalk, and walk_matches sets the two side by side, so a walk has to succeed
 * before it is matched. Page readers go through the page cache, pairing each successful bt_fix
 * with a bt_unfix on every path. The fault runner repeats an operation on new trees, using the
 * soundness check between the failing operation and the close; it needs the page pool and the
 * platform's fault counters, which are shared by its runs.
 */
#include "tests/support/btree_model.h"

#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/btree/btree_internal.h"
#include "platform/dosfs.h"

namespace {

// Works on ASCII letters only, independent of locale: 'a' (97) becomes 'A' (65), while bytes from
// 0x80 up pass through unchanged.
uint8_t fold(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }

// The first differing byte decides; if there is none, the shorter key sorts first. With folding,
// "ab" against "ABC" agrees on two bytes and gives -1 because 2 < 3.
int compare_with(const std::string& a, const std::string& b, bool folding) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    uint8_t x = static_cast<uint8_t>(a[i]);
    uint8_t y = static_cast<uint8_t>(b[i]);
    if (folding) {
      x = fold(x);
      y = fold(y);
    }
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Callback for bt_check_tree; context must be the std::string that tree_problems passes in.
void collect(void* context, const char* message) {
  std::string* out = static_cast<std::string*>(context);
  *out += message;
  *out += '\n';
}

}  // namespace

int model_default_compare(const std::string& a, const std::string& b) {
  return compare_with(a, b, true);
}

int model_byte_compare(const std::string& a, const std::string& b) {
  return compare_with(a, b, false);
}

int model_mixed_compare(const std::string& a, const std::string& b) {
  const bool free_a = !a.empty() && static_cast<uint8_t>(a[0]) >= 0xFE;
  const bool free_b = !b.empty() && static_cast<uint8_t>(b[0]) >= 0xFE;
  // Folding is dropped only when both keys start at 0xFE or above. If just one does, the first
  // bytes already differ and folding cannot lift the other to 0xFE, so the mixed cases still order
  // consistently. An empty key counts as an ordinary one.
  return compare_with(a, b, !(free_a && free_b));
}

// On failure the entries and leaves gathered so far stay in the walk, so only a true result means
// they are complete.
bool walk_leaves(BTreeHandle* h, LeafWalk* walk) {
  walk->entries.clear();
  walk->leaves.clear();
  walk->error.clear();
  TreeDescriptor* t = h->tree;
  int32_t page = t->first_leaf;
  int32_t prev = 0;
  std::ostringstream err;
  if (t->root == 0) {
    if (t->first_leaf != 0 || t->last_leaf != 0 || t->height != 0) {
      err << "empty tree with first leaf " << t->first_leaf << ", last leaf " << t->last_leaf
          << ", height " << t->height;
      walk->error = err.str();
      return false;
    }
    return true;
  }
  while (page != 0) {
    // The page number is checked before it is fixed, and the number of leaves already walked
    // bounds the loop even if the links form a ring.
    if (page < 1 || page > t->page_count ||
        static_cast<int32_t>(walk->leaves.size()) > t->page_count) {
      err << "leaf chain reaches page " << page << " (page count " << t->page_count << ")";
      walk->error = err.str();
      return false;
    }
    uint8_t* n = bt_fix(h, page);
    if (n == nullptr) {
      err << "cannot fix leaf " << page;
      walk->error = err.str();
      return false;
    }
    // The header fields are copied out while the page is fixed, because the checks below run after
    // bt_unfix, when n must no longer be used.
    const bool leaf = node_is_leaf(n);
    const int32_t back = node_prev(n);
    const int32_t next = node_next(n);
    const int16_t count = node_count(n);
    if (leaf && count > 0) {
      for (int16_t i = 0; i < count; ++i) {
        // Checked before the key is touched, since a damaged offset or length would otherwise make
        // the copy read beyond the page buffer.
        if (!bt_slot_readable(n, i, t->page_size)) {
          bt_unfix(h, n);
          err << "leaf " << page << " slot " << i << " has its key outside the page";
          walk->error = err.str();
          return false;
        }
        const uint8_t* k = slot_key(n, i);
        walk->entries.push_back(
            {{std::string(reinterpret_cast<const char*>(k), slot_key_length(n, i)),
              slot_address(n, i)},
             page,
             i});
      }
    }
    bt_unfix(h, n);
    if (!leaf || count <= 0) {
      err << "page " << page << " in the leaf chain is " << (leaf ? "an empty leaf" : "no leaf");
      walk->error = err.str();
      return false;
    }
    // The first leaf must link back to 0 and each later one to the leaf just left: for a chain 4,
    // 7, 9 the expected links are 0, 4, 7.
    if (back != prev) {
      err << "leaf " << page << " has previous link " << back << ", expected " << prev;
      walk->error = err.str();
      return false;
    }
    walk->leaves.push_back(page);
    prev = page;
    page = next;
  }
  if (prev != t->last_leaf) {
    err << "leaf chain ends at " << prev << " but the last leaf is " << t->last_leaf;
    walk->error = err.str();
    return false;
  }
  return true;
}

// A failed check or a count without messages also yields text, so comparing the result with ""
// cannot pass by accident.
std::string tree_problems(BTreeHandle* h) {
  std::string out;
  const int32_t n = bt_check_tree(h, collect, &out);
  if (n < 0) return "bt_check_tree could not run\n";
  if (n > 0 && out.empty()) return "bt_check_tree found problems without messages\n";
  return out;
}

std::string walk_matches(const LeafWalk& walk, const ModelSet& model) {
  std::ostringstream err;
  // A size difference is only noted here; the loop goes on to name the first entry that differs.
  // With model A, B, C and tree A, C, the message gives 2 against 3 and then entry 1.
  if (walk.entries.size() != model.size()) {
    err << "tree holds " << walk.entries.size() << " entries, model " << model.size() << "; ";
  }
  size_t i = 0;
  for (auto it = model.begin(); it != model.end(); ++it, ++i) {
    if (i >= walk.entries.size()) {
      err << "missing from entry " << i << ": " << printable_key(it->key) << "/" << it->address;
      return err.str();
    }
    const ModelEntry& got = walk.entries[i].entry;
    // Keys match under the model's own comparator, so with a folding one "abc" in the tree equals
    // "ABC" in the model.
    if (model.key_comp().compare(got.key, it->key) != 0 || got.key.size() != it->key.size() ||
        got.address != it->address) {
      err << "entry " << i << " is " << printable_key(got.key) << "/" << got.address
          << " (page " << walk.entries[i].page << " index " << walk.entries[i].index
          << "), model has " << printable_key(it->key) << "/" << it->address;
      return err.str();
    }
  }
  if (i < walk.entries.size()) {
    err << "extra entry " << i << ": " << printable_key(walk.entries[i].entry.key) << "/"
        << walk.entries[i].entry.address;
  }
  return err.str();
}

int32_t walk_ordinal(const LeafWalk& walk, int32_t page, int16_t index) {
  // Leaves are few and entries are stored leaf by leaf: find the leaf's run.
  for (size_t i = 0; i < walk.entries.size(); ++i) {
    if (walk.entries[i].page == page) {
      // i is the first entry of the leaf's run. If page 5 holds 2 entries and page 6 holds 3, page
      // 6 index 1 gives 2 + 1 = 3, while index 3 gives 5, past the end, and returns -1.
      const size_t j = i + static_cast<size_t>(index);
      if (index < 0 || j >= walk.entries.size() || walk.entries[j].page != page) return -1;
      return static_cast<int32_t>(j);
    }
  }
  return -1;
}

std::string printable_key(const std::string& key) {
  std::string out = "\"";
  for (size_t i = 0; i < key.size() && i < 40; ++i) {
    const unsigned char c = static_cast<unsigned char>(key[i]);
    // Quotes and backslashes are escaped as hex too, so the closing quote and the escapes in the
    // output stay unambiguous.
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  if (key.size() > 40) out += "...(" + std::to_string(key.size()) + ")";
  return out + "\"";
}

// Meant to work on damaged trees: a page that cannot be fixed gets a line of its own and the dump
// continues.
std::string dump_pages(BTreeHandle* h) {
  std::ostringstream out;
  TreeDescriptor* t = h->tree;
  out << "root " << t->root << " height " << t->height << " pages " << t->page_count
      << " first " << t->first_leaf << " last " << t->last_leaf << " free " << t->free_head
      << "\n";
  for (int32_t p = 1; p <= t->page_count; ++p) {
    uint8_t* n = bt_fix(h, p);
    if (n == nullptr) {
      out << p << ": cannot fix\n";
      continue;
    }
    const int32_t lm = node_leftmost(n);
    out << p << ": " << (lm == LEAF_MARK ? "leaf" : lm == 0 ? "free" : "internal")
        << " lm " << lm << " prev " << node_prev(n) << " next " << node_next(n) << " count "
        << node_count(n) << " ks " << node_key_start(n) << "\n";
    if (lm != 0) {
      for (int16_t i = 0; i < node_count(n) && i < 200; ++i) {
        out << "   [" << i << "] off " << slot_key_offset(n, i) << " len " << slot_key_length(n, i)
            << " addr " << slot_address(n, i);
        if (lm != LEAF_MARK) out << " child " << slot_child(n, i);
        // The offset and length are printed even when the key is unreadable, so the bad slot shows
        // up without its key being followed.
        if (bt_slot_readable(n, i, t->page_size)) {
          out << " key " << printable_key(std::string(reinterpret_cast<const char*>(slot_key(n, i)),
                                                      slot_key_length(n, i)));
        }
        out << "\n";
      }
    }
    bt_unfix(h, n);
  }
  return out.str();
}

// A page that cannot be fixed gives the default view, all zeros. Reading stops at the first
// unreadable slot, so keys may hold fewer items than count; keys, addresses and offsets stay
// parallel.
NodeView node_view(BTreeHandle* h, int32_t page) {
  NodeView v;
  uint8_t* n = bt_fix(h, page);
  if (n == nullptr) return v;
  v.leftmost = node_leftmost(n);
  v.prev = node_prev(n);
  v.next = node_next(n);
  v.count = node_count(n);
  v.key_start = node_key_start(n);
  for (int16_t i = 0; v.leftmost != 0 && i < v.count; ++i) {
    if (!bt_slot_readable(n, i, h->tree->page_size)) break;
    v.keys.emplace_back(reinterpret_cast<const char*>(slot_key(n, i)), slot_key_length(n, i));
    v.addresses.push_back(slot_address(n, i));
    v.offsets.push_back(slot_key_offset(n, i));
    if (v.leftmost != LEAF_MARK) v.children.push_back(slot_child(n, i));
  }
  bt_unfix(h, n);
  return v;
}

std::vector<int32_t> free_list(BTreeHandle* h) {
  std::vector<int32_t> out;
  int32_t p = h->tree->free_head;
  // Free pages are chained through their prev field. The bound lets a ring run to page_count + 1
  // items, so a result longer than page_count reveals one; with 3 pages, a ring returns 4.
  while (p != 0 && static_cast<int32_t>(out.size()) <= h->tree->page_count) {
    out.push_back(p);
    uint8_t* n = bt_fix(h, p);
    if (n == nullptr) break;
    p = node_prev(n);
    bt_unfix(h, n);
  }
  return out;
}

int32_t fail_each_call(const std::function<BTreeHandle*(const std::string&)>& make,
                       const std::function<int16_t(BTreeHandle*)>& op, int16_t which) {
  const PlatFaultOp fault = static_cast<PlatFaultOp>(which);
  static int run = 0;  // file names stay unique across calls in one test
  BTreeHandle* h = make("F" + std::to_string(run++) + ".IDX");
  if (h == nullptr) return 0;
  // Counting covers op alone, as make has already run and the close comes after the clear. The op
  // must issue the same calls on each fresh tree, or the n-th call would not be the one counted.
  plat_fault_count_only();
  const int16_t clean = op(h);
  const int32_t calls = plat_fault_calls(fault);
  plat_fault_clear();
  EXPECT_EQ(1, clean) << "the operation fails without faults";
  EXPECT_EQ(1, bt_close(h));
  for (int32_t n = 1; n <= calls; ++n) {
    h = make("F" + std::to_string(run++) + ".IDX");
    if (h == nullptr) return n - 1;
    // Reset so that a code left by an earlier run cannot satisfy the check that this failure set
    // bt_error.
    bt_error = 0;
    plat_fault_arm(fault, n, PLAT_FAULT_FAIL);
    const int16_t r = op(h);
    // Disarmed before the checks, so that the tree check and the close run without injected
    // faults.
    plat_fault_clear();
    EXPECT_EQ(-1, r) << "call " << n << " failed, but the operation did not";
    EXPECT_NE(0, bt_error) << "call " << n;
    int32_t fixed = 0;
    // Counts over the whole pool, not just this file, and before tree_problems, which works on the
    // tree itself.
    for (PageBuffer* b = bt_pool->lru; b != nullptr; b = b->more_recent) {
      if (b->fix_count != 0) ++fixed;
    }
    EXPECT_EQ(0, fixed) << "call " << n << ": pages left fixed";
    // A failure the file is not marked for must have left the tree sound; a
    // torn change is marked, and close reports it without writing the header.
    const bool torn = h->tree->damaged != 0;
    if (!torn) {
      const std::string problems = tree_problems(h);
      EXPECT_TRUE(problems.empty()) << "call " << n << ": unmarked failure left\n" << problems;
    }
    const int16_t closed = bt_close(h);
    if (torn) {
      EXPECT_EQ(-1, closed) << "call " << n;
      EXPECT_EQ(BT_E_FILE_DAMAGED, bt_error) << "call " << n;
    } else {
      EXPECT_EQ(1, closed) << "call " << n << ": close gave error " << bt_error << "/"
                           << bt_error_class;
    }
    // Stops early because the pool is shared: a page left fixed or a file left open would distort
    // the following runs. The refused close of a torn tree is expected and does not stop the loop.
    if (fixed != 0 || (closed != 1 && !torn)) return n;
  }
  return calls;
}
