// Test support for the change operations of the index layer: an in-memory
// model of a tree's entries, a walk of the leaf chain as it is on the pages,
// and the soundness check that model tests run after every change.
//
//   ModelSet model(model_default_compare);
//   LeafWalk walk;
//   ASSERT_TRUE(walk_leaves(h, &walk)) << walk.error;
//   EXPECT_EQ("", tree_problems(h));
//   EXPECT_EQ("", walk_matches(walk, model));
#ifndef VORNA_TESTS_SUPPORT_BTREE_MODEL_H_
#define VORNA_TESTS_SUPPORT_BTREE_MODEL_H_

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/btree/btree.h"

// Comparators written independently of the layer's own, so that a fault in
// the layer's comparison cannot hide in the model: letters a-z fold to A-Z and
// bytes compare unsigned (the default), or plain unsigned bytes; or the order
// of a database's index file, where two keys that both begin with 0xFE or
// 0xFF (free-space entries) compare as plain bytes and all others folded.
int model_default_compare(const std::string& a, const std::string& b);
int model_byte_compare(const std::string& a, const std::string& b);
int model_mixed_compare(const std::string& a, const std::string& b);
typedef int (*ModelCompare)(const std::string& a, const std::string& b);

struct ModelEntry {
  std::string key;
  int32_t address;
};

// Tree order: comparator on the keys, then the address as a signed number.
struct ModelLess {
  ModelCompare compare;
  bool operator()(const ModelEntry& a, const ModelEntry& b) const {
    const int r = compare(a.key, b.key);
    if (r != 0) return r < 0;
    return a.address < b.address;
  }
};

using ModelSet = std::multiset<ModelEntry, ModelLess>;

// One entry as it stands in the leaf chain.
struct WalkEntry {
  ModelEntry entry;
  int32_t page;
  int16_t index;
};

struct LeafWalk {
  std::vector<WalkEntry> entries;  // in chain order
  std::vector<int32_t> leaves;     // leaf pages in chain order
  std::string error;               // empty when the walk succeeded
};

// Walks the leaf chain of h's file from the first leaf by the next links,
// checking the previous links, the last leaf and that the chain ends within
// the file's pages. False (with walk->error) when the chain is broken.
bool walk_leaves(BTreeHandle* h, LeafWalk* walk);

// The problems bt_check_tree reports for h, one per line; empty when none.
std::string tree_problems(BTreeHandle* h);

// Empty when the walk holds exactly the model's entries in order (keys equal
// by `compare` and of equal length, addresses equal); otherwise the first
// difference.
std::string walk_matches(const LeafWalk& walk, const ModelSet& model);

// Ordinal of the walk entry at (page, index), or -1.
int32_t walk_ordinal(const LeafWalk& walk, int32_t page, int16_t index);

// One node as it stands on its page (read through the page cache).
struct NodeView {
  int32_t leftmost = 0;
  int32_t prev = 0;
  int32_t next = 0;
  int16_t count = 0;
  int16_t key_start = 0;
  std::vector<std::string> keys;
  std::vector<int32_t> addresses;
  std::vector<int32_t> children;  // slot children of an internal node
  std::vector<int16_t> offsets;   // key offsets, to see shared keys
  bool leaf() const { return leftmost == -1; }
};
NodeView node_view(BTreeHandle* h, int32_t page);

// The pages of the free list from its head, in list order.
std::vector<int32_t> free_list(BTreeHandle* h);

// Runs `op` on a fresh tree made by `make` (given a new file name each time)
// once with every call of `which` counted, then once per call with exactly
// that call failing. Every failing run must return -1 with bt_error set and
// leave no page fixed. A failure that did not mark the file damaged must have
// left a sound tree that closes cleanly; one that marked it is refused by
// close with BT_E_FILE_DAMAGED. Returns the number of calls failed in turn.
int32_t fail_each_call(const std::function<BTreeHandle*(const std::string&)>& make,
                       const std::function<int16_t(BTreeHandle*)>& op, int16_t which);

// Every page of h's file, node headers and slots, for failure messages.
std::string dump_pages(BTreeHandle* h);

// Printable form of a key (escapes for non-printing bytes, long keys cut).
std::string printable_key(const std::string& key);

#endif  // VORNA_TESTS_SUPPORT_BTREE_MODEL_H_
