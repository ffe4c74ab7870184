/*
 * Builds B-tree index files of a chosen shape for tests, and reads or alters them page by page.
 * The tree is made bottom-up in memory: leaves are filled in the order of the entries, then each
 * level of parents is derived from the one below until a single root is left. Only then are the
 * pages written through the page cache, and the tree descriptor is set last. Page 0 stands for
 * "none" in links and in the root, so pages are numbered from 1. The fixture sets the B-tree layer
 * up on first use and shuts it down after each test.
 */
#include "tests/support/btree_builder.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/btree/btree_internal.h"
#include "engine/pagecache/pagecache.h"
#include "platform/dosfs.h"

namespace {

struct LowEntry {
  std::string key;
  int32_t address;
};

// A page still in memory. Its number is 0 until the whole level is complete, as only then can
// numbers and sibling links be given out.
struct Node {
  std::vector<uint8_t> bytes;
  int32_t page = 0;
  LowEntry low;  // first entry of the leftmost leaf below
};

// The entry points into the caller's string and holds no copy, so the key must outlive it. A leaf
// entry passes 0 as child.
KeyEntry key_entry(const std::string& key, int32_t address, int32_t child) {
  KeyEntry e;
  e.key = reinterpret_cast<const uint8_t*>(key.data());
  e.key_length = static_cast<int16_t>(key.size());
  e.address = address;
  e.duplicates = 1;
  e.child = child;
  return e;
}

}  // namespace

// Addresses count from 1 in the order of the keys: the first key gets 1, the third gets 3.
std::vector<BuildEntry> bt_test_entries(const std::vector<std::string>& keys) {
  std::vector<BuildEntry> out;
  for (size_t i = 0; i < keys.size(); ++i) out.push_back({keys[i], static_cast<int32_t>(i + 1)});
  return out;
}

std::vector<BuildEntry> bt_test_entries(const std::vector<std::string>& keys,
                                        const std::vector<int32_t>& addresses) {
  std::vector<BuildEntry> out;
  // at() throws when there are fewer addresses than keys; surplus addresses are ignored.
  for (size_t i = 0; i < keys.size(); ++i) out.push_back({keys[i], addresses.at(i)});
  return out;
}

BTreeHandle* bt_test_open_new(const std::string& dos_name, int16_t page_size,
                              KeyComparator compare) {
  if (bt_create_file(dos_name.c_str(), page_size) != 1) {
    ADD_FAILURE() << "bt_create_file(" << dos_name << ") failed: error " << bt_error << " class "
                  << bt_error_class;
    return nullptr;
  }
  BTreeHandle* h = bt_open(dos_name.c_str(), compare);
  if (h == nullptr) {
    ADD_FAILURE() << "bt_open(" << dos_name << ") failed: error " << bt_error << " class "
                  << bt_error_class;
  }
  return h;
}

// Needs a file without pages and entries already in the tree's key order, because each one is
// appended behind the last and none is sorted. With more than one leaf, shape.per_internal must be
// at least 2: with one child per node no level would be smaller than the one below, and the loop
// would not end.
bool bt_test_build(BTreeHandle* h, const std::vector<BuildEntry>& entries, BuildShape shape) {
  TreeDescriptor* t = h->tree;
  const int16_t ps = t->page_size;
  if (t->root != 0 || t->page_count != 0) {
    ADD_FAILURE() << "bt_test_build needs an empty file";
    return false;
  }
  // Without entries nothing is written, and the tree keeps root 0.
  if (entries.empty()) return true;

  // Leaves, filled in memory.
  std::vector<Node> level;
  for (const BuildEntry& be : entries) {
    KeyEntry e = key_entry(be.key, be.address, 0);
    // A new leaf starts when there is none yet, when the last one holds per_leaf entries, or when
    // its page has no room. Five short entries at per_leaf 2 give leaves of 2, 2 and 1.
    if (level.empty() || node_count(level.back().bytes.data()) >= shape.per_leaf ||
        !bt_entry_fits(h, &e, level.back().bytes.data(), node_count(level.back().bytes.data()),
                       0, static_cast<int16_t>(node_count(level.back().bytes.data()) - 1))) {
      Node n;
      n.bytes.assign(static_cast<size_t>(ps), 0);
      bt_init_leaf(n.bytes.data(), 0, 0, ps);
      n.low = {be.key, be.address};
      // An entry too large for an empty page would fit nowhere, so the build stops here. The range
      // 0 to -1 stands for a node without entries.
      if (!bt_entry_fits(h, &e, n.bytes.data(), 0, 0, -1)) {
        ADD_FAILURE() << "entry does not fit an empty leaf";
        return false;
      }
      level.push_back(std::move(n));
    }
    // Fetched after the push, because the entry may belong to the leaf just added.
    uint8_t* b = level.back().bytes.data();
    if (bt_node_insert(h, &e, b, node_count(b)) != 1) {
      ADD_FAILURE() << "bt_node_insert into a leaf failed";
      return false;
    }
  }

  int32_t next_page = 1;
  int16_t height = 1;
  std::vector<std::vector<Node>> levels;
  // Each round finishes one level and derives its parents. Pages are numbered level by level, left
  // to right: 3 leaves at per_internal 2 become pages 1 to 3, their parents 4 (children 1 and 2)
  // and 5 (child 3 alone), the root 6, and the height is 3.
  for (;;) {
    for (Node& n : level) n.page = next_page++;
    for (size_t i = 0; i < level.size(); ++i) {
      node_set_prev(level[i].bytes.data(), i == 0 ? 0 : level[i - 1].page);
      node_set_next(level[i].bytes.data(), i + 1 == level.size() ? 0 : level[i + 1].page);
    }
    // This copy is what gets written later, so page numbers and links must be set before it is
    // taken.
    levels.push_back(level);
    if (level.size() == 1) break;

    // The next level up: the first child of a node is its leftmost child,
    // every further child a slot whose separator is that child's low entry.
    std::vector<Node> up;
    int children = 0;
    for (const Node& child : levels.back()) {
      KeyEntry e = key_entry(child.low.key, child.low.address, child.page);
      uint8_t* b = up.empty() ? nullptr : up.back().bytes.data();
      // children includes the first child, which takes no slot, so a full node has per_internal -
      // 1 slots.
      if (b == nullptr || children >= shape.per_internal ||
          !bt_entry_fits(h, &e, b, node_count(b), 0, static_cast<int16_t>(node_count(b) - 1))) {
        Node n;
        n.bytes.assign(static_cast<size_t>(ps), 0);
        bt_init_internal(n.bytes.data(), child.page, 0, 0, ps);
        // A node starts with its first child and no slots. It may stay so, when the last child of
        // a level is left over.
        node_set_count(n.bytes.data(), 0);
        // The low entry is handed up unchanged, so a separator at any height is the first entry of
        // the leftmost leaf below its child.
        n.low = child.low;
        up.push_back(std::move(n));
        children = 1;
        continue;
      }
      if (bt_node_insert(h, &e, b, node_count(b)) != 1) {
        ADD_FAILURE() << "bt_node_insert into an internal node failed";
        return false;
      }
      ++children;
    }
    level = std::move(up);
    ++height;
  }

  // On a failure here the function returns with the root still 0, so the descriptor never points
  // at a partly written tree.
  for (const std::vector<Node>& lv : levels) {
    for (const Node& n : lv) {
      uint8_t* data = pc_fix_new_page(t->file, n.page);
      if (data == nullptr) {
        ADD_FAILURE() << "pc_fix_new_page failed: " << pc_error;
        return false;
      }
      std::memcpy(data, n.bytes.data(), n.bytes.size());
      if (pc_release(t->file, data, PC_WRITE_NOW) != 1) {
        ADD_FAILURE() << "pc_release failed: " << pc_error;
        return false;
      }
    }
  }
  t->root = levels.back().front().page;
  // next_page is the first unused number: after six pages it is 7.
  t->page_count = next_page - 1;
  t->first_leaf = levels.front().front().page;
  t->last_leaf = levels.front().back().page;
  t->free_head = 0;
  t->height = height;
  if (bt_flush(h) != 1) {
    ADD_FAILURE() << "bt_flush failed: error " << bt_error << " class " << bt_error_class;
    return false;
  }
  return true;
}

// The pointer given to the callback is valid only between the fix and the release, so the callback
// must not keep it.
bool bt_test_edit_page(BTreeHandle* h, int32_t page, const std::function<void(uint8_t*)>& change) {
  uint8_t* data = pc_fix(h->tree->file, page).data;
  if (data == nullptr) {
    ADD_FAILURE() << "pc_fix(" << page << ").data failed: " << pc_error;
    return false;
  }
  change(data);
  // Changed behind the layer's back: its check of the node no longer holds.
  pc_clear_mark(h->tree->file, data);
  if (pc_release(h->tree->file, data, PC_WRITE_NOW) != 1) {
    ADD_FAILURE() << "pc_release failed: " << pc_error;
    return false;
  }
  return true;
}

std::vector<uint8_t> bt_test_read_page(BTreeHandle* h, int32_t page) {
  std::vector<uint8_t> out;
  uint8_t* data = pc_fix(h->tree->file, page).data;
  if (data == nullptr) {
    ADD_FAILURE() << "pc_fix(" << page << ").data failed: " << pc_error;
    return out;
  }
  // Copied before the release, after which the buffer may be used for another page.
  out.assign(data, data + h->tree->page_size);
  pc_release(h->tree->file, data, PC_UNCHANGED);
  return out;
}

std::vector<BuildEntry> bt_test_scan(BTreeHandle* h) {
  std::vector<BuildEntry> out;
  // A second handle on the same file does the walk, so the caller's position in h does not move.
  BTreeHandle* s = bt_open(h->tree->name, h->compare);
  if (s == nullptr) {
    ADD_FAILURE() << "bt_open for the scan failed";
    return out;
  }
  int32_t address = 0;
  while (bt_next(s, &address) == 1) {
    int16_t len = 0;
    bt_key_length(s, &len);
    // Sized by the length asked for just before, so keys that contain zero bytes come back whole.
    std::string key(static_cast<size_t>(len), '\0');
    bt_read_key(s, reinterpret_cast<uint8_t*>(key.data()), len);
    out.push_back({key, address});
  }
  // Closing writes the header from the shared descriptor; harmless here.
  bt_close(s);
  return out;
}

void IndexFileTest::SetUp() { plat_fault_clear(); }

// Faults are cleared first, so that one still armed by the test cannot strike the shutdown. A page
// size of 0 means the layer was not set up.
void IndexFileTest::TearDown() {
  plat_fault_clear();
  if (bt_page_size() != 0) bt_shutdown();
}

BTreeHandle* IndexFileTest::make_tree(const std::vector<BuildEntry>& entries, BuildShape shape,
                                      int16_t page_size, const std::string& name,
                                      int16_t buffers, KeyComparator compare) {
  // Only the first call in a test sets the layer up; for later trees the buffers argument has no
  // effect.
  if (bt_page_size() == 0 && bt_setup(buffers, page_size) != 1) {
    ADD_FAILURE() << "bt_setup failed: error " << bt_error;
    return nullptr;
  }
  BTreeHandle* h = bt_test_open_new(drive_.dos(name), page_size, compare);
  if (h == nullptr) return nullptr;
  if (!bt_test_build(h, entries, shape)) return nullptr;
  return h;
}

BTreeHandle* IndexFileTest::make_cold_tree(const std::vector<BuildEntry>& entries,
                                           BuildShape shape, int16_t page_size,
                                           const std::string& name, int16_t buffers,
                                           KeyComparator compare) {
  BTreeHandle* h = make_tree(entries, shape, page_size, name, buffers, compare);
  if (h == nullptr) return nullptr;
  // Closing and opening again gives the test a handle that has gone through bt_open on the
  // finished tree, rather than the one the tree was built with.
  if (bt_close(h) != 1) {
    ADD_FAILURE() << "bt_close failed: error " << bt_error;
    return nullptr;
  }
  h = bt_open(drive_.dos(name).c_str(), compare);
  if (h == nullptr) ADD_FAILURE() << "reopen failed: error " << bt_error;
  return h;
}
