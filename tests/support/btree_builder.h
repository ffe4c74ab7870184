// Test support for the index layer: scratch index files and a bulk loader
// that builds valid trees of any height from sorted entries with the node
// operations, so that search, cursor and checker tests do not depend on
// insertion.
//
//   TempDrive drive;
//   bt_setup(8, 128);
//   BTreeHandle* h = bt_test_open_new(drive.dos("X.IDX"), 128);
//   bt_test_build(h, bt_test_entries({"A", "B", "C"}), {.per_leaf = 2});
//
// Everything reports failure through gtest assertions in the caller (the
// functions return false / null and add a failure message).
#ifndef VORNA_TESTS_SUPPORT_BTREE_BUILDER_H_
#define VORNA_TESTS_SUPPORT_BTREE_BUILDER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/btree/btree.h"
#include "tests/support/temp_drive.h"

struct BuildEntry {
  std::string key;
  int32_t address;
};

struct BuildShape {
  // Most entries per leaf and most children per internal node; a node is also
  // closed when the next entry no longer fits into its bytes.
  int per_leaf = 1000;
  int per_internal = 1000;
};

// Entries with the given keys and addresses 1, 2, 3, ... (or `addresses`).
std::vector<BuildEntry> bt_test_entries(const std::vector<std::string>& keys);
std::vector<BuildEntry> bt_test_entries(const std::vector<std::string>& keys,
                                        const std::vector<int32_t>& addresses);

// Creates a new index file with `page_size` (the layer must be set up) and
// opens it. Null (with a test failure) when either step fails.
BTreeHandle* bt_test_open_new(const std::string& dos_name, int16_t page_size,
                              KeyComparator compare = nullptr);

// Builds a tree from `entries`, which must be in tree order for the handle's
// comparator and unique, into the empty tree of `h`. Leaves take pages 1..L,
// then each internal level follows, the root last; every level is chained
// both ways. The header fields are set in the descriptor and the header page
// is written (bt_flush). Returns false (with a test failure) on any error.
bool bt_test_build(BTreeHandle* h, const std::vector<BuildEntry>& entries,
                   BuildShape shape = BuildShape());

// Fixes `page` of h's file, lets `change` edit it and releases it changed
// with an immediate write. For planting damage.
bool bt_test_edit_page(BTreeHandle* h, int32_t page, const std::function<void(uint8_t*)>& change);

// A copy of `page` of h's file (file page size bytes), read through the cache.
std::vector<uint8_t> bt_test_read_page(BTreeHandle* h, int32_t page);

// Every entry of the leaf chain from the first leaf, read with bt_next
// through a fresh handle on the same file.
std::vector<BuildEntry> bt_test_scan(BTreeHandle* h);

// A fixture with a scratch drive T: and the fault injection cleared; the
// layer is shut down after each test if it is still set up.
class IndexFileTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Sets the layer up (`buffers`, `page_size`) unless it already is, creates
  // T:\<name> with the layer's page size, opens it and builds `entries`.
  BTreeHandle* make_tree(const std::vector<BuildEntry>& entries, BuildShape shape = BuildShape(),
                         int16_t page_size = 128, const std::string& name = "X.IDX",
                         int16_t buffers = 8, KeyComparator compare = nullptr);
  // make_tree, then close and reopen the file so that no page of it is in the
  // cache: the next access to each page reads the file (for fault injection).
  BTreeHandle* make_cold_tree(const std::vector<BuildEntry>& entries,
                              BuildShape shape = BuildShape(), int16_t page_size = 128,
                              const std::string& name = "X.IDX", int16_t buffers = 8,
                              KeyComparator compare = nullptr);
  std::string dos(const std::string& name) const { return drive_.dos(name); }
  TempDrive drive_{'T'};
};

#endif  // VORNA_TESTS_SUPPORT_BTREE_BUILDER_H_
