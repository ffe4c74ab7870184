#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"
#include "engine/pagecache/pagecache.h"
#include "platform/dosfs.h"
#include "platform/le.h"
#include "tests/support/btree_builder.h"

namespace {

class Layer : public IndexFileTest {
 protected:
  // A header page of `page_size` bytes with the given words; the check word is
  // right unless `bad_check`.
  std::vector<uint8_t> header(int16_t page_size, int32_t root = 0, bool bad_check = false) {
    std::vector<uint8_t> b(static_cast<size_t>(page_size > 26 ? page_size : 26), 0);
    le_put_i16(b.data(), page_size);
    le_put_i32(b.data() + 2, root);
    uint16_t x = 0;
    for (int i = 0; i < 12; ++i) x ^= le_get_u16(b.data() + 2 * i);
    le_put_u16(b.data() + 24, static_cast<uint16_t>(bad_check ? x ^ 1 : x));
    return b;
  }
  void expect_nothing_open() {
    EXPECT_EQ(bt_trees, nullptr);
    EXPECT_EQ(bt_handles, nullptr);
    EXPECT_EQ(pc_files, nullptr);
  }
};

TEST_F(Layer, SetupDefaultsAndMinimums) {
  struct Case {
    int16_t count, page_size, want_count, want_page_size;
  } cases[] = {
      // Counts below the most pages one operation fixes at once are raised to it.
      {0, 0, 5, 512},    {1, 2048, 5, 2048}, {3, 20, 5, 512},  {-7, -5, 5, 512},
      {6, 26, 6, 26},    {4, 25, 5, 512},    {5, 100, 5, 100}, {9, 32767, 9, 32767},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(bt_setup(c.count, c.page_size), 1) << c.count << "," << c.page_size;
    EXPECT_EQ(bt_buffer_count(), c.want_count);
    EXPECT_EQ(bt_operation, BT_OP_BUFFER_COUNT);
    EXPECT_EQ(bt_page_size(), c.want_page_size);
    EXPECT_EQ(bt_operation, BT_OP_PAGE_SIZE);
    ASSERT_EQ(bt_shutdown(), 1);
    EXPECT_EQ(bt_page_size(), 0);
    EXPECT_EQ(bt_buffer_count(), 0);
  }
}

TEST_F(Layer, SecondSetupRefusedAndShutdownTwice) {
  ASSERT_EQ(bt_setup(6, 1024), 1);
  EXPECT_EQ(bt_setup(8, 512), -1);
  EXPECT_EQ(bt_operation, BT_OP_SETUP);
  EXPECT_EQ(bt_error, BT_E_POOL);
  EXPECT_EQ(bt_error_class, 4);
  EXPECT_EQ(bt_page_size(), 1024);
  EXPECT_EQ(bt_buffer_count(), 6);
  ASSERT_EQ(bt_shutdown(), 1);
  EXPECT_EQ(bt_shutdown(), -1);
  EXPECT_EQ(bt_error, BT_E_NOT_SET_UP);
  EXPECT_EQ(bt_error_class, 3);
}

TEST_F(Layer, CallsBeforeSetup) {
  EXPECT_EQ(bt_open(dos("X.IDX").c_str(), nullptr), nullptr);
  EXPECT_EQ(bt_operation, BT_OP_OPEN);
  EXPECT_EQ(bt_error, BT_E_NOT_SET_UP);
  EXPECT_EQ(bt_error_class, 2);
  EXPECT_EQ(bt_add_buffers(3), 0);
  EXPECT_EQ(bt_error_class, 4);
  EXPECT_EQ(bt_remove_buffers(3), 0);
  EXPECT_EQ(bt_error, BT_E_NOT_SET_UP);
  EXPECT_EQ(bt_create_file(dos("X.IDX").c_str(), 512), -1);
  EXPECT_EQ(bt_error, BT_E_NOT_SET_UP);
  EXPECT_FALSE(drive_.exists("X.IDX"));
}

TEST_F(Layer, SetupPoolFailureLeavesLayerDown) {
  plat_fault_arm(PLAT_OP_ALLOC, 2, PLAT_FAULT_FAIL);  // the pool, then the slab of its buffers
  EXPECT_EQ(bt_setup(4, 512), -1);
  EXPECT_EQ(bt_error, BT_E_NO_MEMORY);
  EXPECT_EQ(bt_error_class, 4);
  EXPECT_EQ(bt_page_size(), 0);
  EXPECT_EQ(pc_pools, nullptr);
}

TEST_F(Layer, BufferCounts) {
  ASSERT_EQ(bt_setup(5, 512), 1);
  EXPECT_EQ(bt_add_buffers(20), 20);
  EXPECT_EQ(bt_buffer_count(), 25);
  EXPECT_EQ(bt_remove_buffers(100), 20);  // never below the minimum
  EXPECT_EQ(bt_buffer_count(), 5);
  EXPECT_EQ(bt_remove_buffers(1), 0);
  EXPECT_EQ(bt_buffer_count(), 5);

  // The 20 removed wait for reuse; the memory for more cannot be had.
  plat_fault_arm(PLAT_OP_ALLOC, 1, PLAT_FAULT_FAIL);
  EXPECT_EQ(bt_add_buffers(22), 20);  // the pool got fewer than asked for
  EXPECT_EQ(bt_operation, BT_OP_ADD_BUFFERS);
  EXPECT_EQ(bt_error, BT_E_NO_MEMORY);
  EXPECT_EQ(bt_error_class, 4);
  EXPECT_EQ(bt_buffer_count(), 25);
}

TEST_F(Layer, CreatedFileHoldsTheEmptyHeader) {
  ASSERT_EQ(bt_setup(4, 512), 1);
  ASSERT_EQ(bt_create_file(dos("E.IDX").c_str(), 512), 1);
  std::vector<uint8_t> bytes = drive_.read("E.IDX");
  ASSERT_EQ(bytes.size(), 512u);
  std::vector<uint8_t> want(512, 0);
  want[1] = 0x02;
  want[25] = 0x02;
  EXPECT_EQ(bytes, want);
  expect_nothing_open();

  // The file must not exist yet; its page size must fit the layer's.
  EXPECT_EQ(bt_create_file(dos("E.IDX").c_str(), 512), -1);
  EXPECT_EQ(bt_error, BT_E_OPEN);
  EXPECT_EQ(bt_error_class, 2);
  EXPECT_EQ(drive_.read("E.IDX"), want);
  EXPECT_EQ(bt_create_file(dos("F.IDX").c_str(), 1024), -1);
  EXPECT_EQ(bt_error, BT_E_PAGE_SIZE);
  EXPECT_FALSE(drive_.exists("F.IDX"));

  // A smaller page size than the layer's is fine.
  ASSERT_EQ(bt_create_file(dos("S.IDX").c_str(), 64), 1);
  BTreeHandle* h = bt_open(dos("S.IDX").c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->tree->page_size, 64);
  EXPECT_EQ(h->tree->root, 0);
  EXPECT_EQ(drive_.read("S.IDX").size(), 64u);
}

TEST_F(Layer, CreateFileHeaderWriteFailure) {
  ASSERT_EQ(bt_setup(4, 512), 1);
  plat_fault_arm(PLAT_OP_WRITE, 2, PLAT_FAULT_FAIL);  // the first page, then the header
  EXPECT_EQ(bt_create_file(dos("E.IDX").c_str(), 512), -1);
  EXPECT_EQ(bt_error, BT_E_WRITE);
  EXPECT_EQ(bt_error_class, 9);
  plat_fault_clear();
  expect_nothing_open();
}

// A mapped drive and C: name one host file: both names share one descriptor,
// so inserts through either keep one header and one set of pages.
TEST_F(Layer, OneFileUnderADriveAndUnderCIsOneTree) {
  ASSERT_EQ(bt_setup(8, 512), 1);
  ASSERT_EQ(bt_create_file(dos("CAT.IDX").c_str(), 512), 1);
  std::string via_c = "C:" + drive_.host("CAT.IDX");
  for (char& c : via_c) {
    if (c == '/') c = '\\';
  }
  BTreeHandle* a = bt_open(dos("CAT.IDX").c_str(), nullptr);
  BTreeHandle* b = bt_open(via_c.c_str(), nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr) << via_c;
  EXPECT_EQ(a->tree, b->tree);
  for (int i = 0; i < 300; ++i) {
    const std::string ka = "A" + std::to_string(i * 7919 % 1000);
    const std::string kb = "B" + std::to_string(i * 104729 % 1000);
    ASSERT_EQ(bt_insert(a, reinterpret_cast<const uint8_t*>(ka.data()),
                        static_cast<int16_t>(ka.size()), i, 1), 1);
    ASSERT_EQ(bt_insert(b, reinterpret_cast<const uint8_t*>(kb.data()),
                        static_cast<int16_t>(kb.size()), i, 1), 1);
  }
  ASSERT_EQ(bt_close(a), 1);
  EXPECT_EQ(bt_check_tree(b, [](void*, const char* m) { ADD_FAILURE() << m; }, nullptr), 0);
  ASSERT_EQ(bt_close(b), 1);
  expect_nothing_open();
}

TEST_F(Layer, OpenTwiceSharesOneDescriptor) {
  ASSERT_EQ(bt_setup(4, 512), 1);
  ASSERT_EQ(bt_create_file(dos("X.IDX").c_str(), 512), 1);
  const std::string name = dos("X.IDX");
  BTreeHandle* a = bt_open(name.c_str(), nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->compare, bt_default_compare);
  EXPECT_EQ(a->cursor_state, BT_BEFORE_FIRST);
  EXPECT_EQ(a->cursor_page, -1);
  EXPECT_EQ(a->cursor_index, -1);
  // A change held only in memory: a second open must not read the header.
  a->tree->page_count = 7;
  a->tree->height = 3;
  KeyComparator other = [](const uint8_t*, int16_t, const uint8_t*, int16_t) -> int16_t {
    return 0;
  };
  BTreeHandle* b = bt_open(name.c_str(), other);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->tree, b->tree);
  EXPECT_EQ(b->compare, other);
  EXPECT_EQ(a->tree->open_count, 2);
  EXPECT_EQ(b->tree->page_count, 7);
  EXPECT_STREQ(a->tree->name, name.c_str());

  // Closing the first writes the header, the file stays open.
  ASSERT_EQ(bt_close(a), 1);
  EXPECT_EQ(bt_operation, BT_OP_CLOSE);
  std::vector<uint8_t> bytes = drive_.read("X.IDX");
  EXPECT_EQ(le_get_i32(bytes.data() + 6), 7);
  EXPECT_EQ(le_get_i16(bytes.data() + 22), 3);
  EXPECT_EQ(le_get_u16(bytes.data() + 24), 512 ^ 7 ^ 3);
  EXPECT_EQ(b->tree->open_count, 1);
  EXPECT_NE(pc_files, nullptr);
  EXPECT_EQ(bt_close(a), -1);  // no longer a handle
  EXPECT_EQ(bt_error, BT_E_BAD_HANDLE);
  EXPECT_EQ(bt_error_class, 10);

  ASSERT_EQ(bt_close(b), 1);
  expect_nothing_open();
  BTreeHandle* c = bt_open(name.c_str(), nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->tree->page_count, 7);  // read back from the header page
  // Another spelling of the same file shares its descriptor: files are told
  // apart by the host's identity, not by the text of their names.
  BTreeHandle* d = bt_open("t:\\x.idx", nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->tree, c->tree);
  EXPECT_EQ(c->tree->open_count, 2);
}

TEST_F(Layer, HeaderWriteKeepsUnusedBytes) {
  ASSERT_EQ(bt_setup(4, 128), 1);
  std::vector<uint8_t> page = header(128);
  page[100] = 0x77;
  drive_.write("X.IDX", page);
  BTreeHandle* h = bt_open(dos("X.IDX").c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  h->tree->root = 0x12345678;
  ASSERT_EQ(bt_flush(h), 1);
  std::vector<uint8_t> bytes = drive_.read("X.IDX");
  EXPECT_EQ(bytes[100], 0x77);
  EXPECT_EQ(le_get_i32(bytes.data() + 2), 0x12345678);
  EXPECT_EQ(le_get_u16(bytes.data() + 24), 128 ^ 0x5678 ^ 0x1234);
}

TEST_F(Layer, RefusedFilesLeaveNothingOpen) {
  ASSERT_EQ(bt_setup(4, 512), 1);
  drive_.write("BAD.IDX", header(512, 3, /*bad_check=*/true));
  drive_.write("BIG.IDX", header(1024));
  drive_.write("TINY.IDX", header(10));  // a correct check word, but no room for a header
  struct Case {
    const char* name;
    int16_t code, error_class;
  } cases[] = {
      {"BAD.IDX", BT_E_BAD_HEADER, 7},
      {"BIG.IDX", BT_E_PAGE_SIZE, 2},
      {"TINY.IDX", BT_E_BAD_HEADER, 7},
      {"NONE.IDX", BT_E_OPEN, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bt_open(dos(c.name).c_str(), nullptr), nullptr) << c.name;
    EXPECT_EQ(bt_error, c.code) << c.name;
    EXPECT_EQ(bt_error_class, c.error_class) << c.name;
    expect_nothing_open();
  }
}

TEST_F(Layer, OpenFailuresThroughFaults) {
  ASSERT_EQ(bt_setup(4, 512), 1);
  ASSERT_EQ(bt_create_file(dos("X.IDX").c_str(), 512), 1);
  const std::string name = dos("X.IDX");
  struct Case {
    const char* what;
    PlatFaultOp op;
    int32_t nth;
    int16_t code, error_class;
  } cases[] = {
      {"descriptor", PLAT_OP_ALLOC, 1, BT_E_NO_MEMORY, 6},
      {"name copy", PLAT_OP_ALLOC, 2, BT_E_NO_MEMORY, 6},
      {"handle", PLAT_OP_ALLOC, 3, BT_E_NO_MEMORY, 11},
      {"open", PLAT_OP_OPEN, 1, BT_E_OPEN, 2},
      {"header fix", PLAT_OP_READ, 2, BT_E_FIX, 7},  // the page-size word, then page 0
  };
  for (const Case& c : cases) {
    plat_fault_arm(c.op, c.nth, PLAT_FAULT_FAIL);
    EXPECT_EQ(bt_open(name.c_str(), nullptr), nullptr) << c.what;
    EXPECT_EQ(bt_error, c.code) << c.what;
    EXPECT_EQ(bt_error_class, c.error_class) << c.what;
    plat_fault_clear();
    expect_nothing_open();
  }
  // A failed second open leaves the shared descriptor as it was.
  BTreeHandle* a = bt_open(name.c_str(), nullptr);
  ASSERT_NE(a, nullptr);
  plat_fault_arm(PLAT_OP_ALLOC, 1, PLAT_FAULT_FAIL);
  EXPECT_EQ(bt_open(name.c_str(), nullptr), nullptr);
  EXPECT_EQ(bt_error_class, 11);
  plat_fault_clear();
  EXPECT_EQ(a->tree->open_count, 1);
  EXPECT_EQ(bt_check_handle(a), 1);
  EXPECT_EQ(bt_close(a), 1);
  expect_nothing_open();
}

TEST_F(Layer, FlushFailures) {
  BTreeHandle* h = make_tree(bt_test_entries({"A", "B", "C"}), {.per_leaf = 2}, 512);
  ASSERT_NE(h, nullptr);
  // Header write alone fails: code 8, class 8. The header page on the file
  // is made to differ from the tree's fields, so that the flush writes it (a
  // header that holds them already is not written again).
  ASSERT_TRUE(bt_test_edit_page(h, 0, [](uint8_t* p) { p[24] ^= 1; }));
  plat_fault_arm(PLAT_OP_WRITE, 1, PLAT_FAULT_FAIL);
  EXPECT_EQ(bt_flush(h), -1);
  EXPECT_EQ(bt_operation, BT_OP_FLUSH);
  EXPECT_EQ(bt_error, BT_E_WRITE);
  EXPECT_EQ(bt_error_class, 8);
  plat_fault_clear();

  // A dirty page whose write fails: code 10, class 49, the header write's
  // own failure does not replace it, and the page stays dirty.
  ASSERT_EQ(bt_set_next(h, 1, 2), 1);
  plat_fault_arm(PLAT_OP_WRITE, 1, PLAT_FAULT_FAIL, /*repeat=*/1);
  EXPECT_EQ(bt_flush(h), -1);
  EXPECT_EQ(bt_error, BT_E_FLUSH);
  EXPECT_EQ(bt_error_class, 49);
  // Closing fails at its flush and leaves the handle open.
  EXPECT_EQ(bt_close(h), -1);
  EXPECT_EQ(bt_operation, BT_OP_CLOSE);
  EXPECT_EQ(bt_error, BT_E_FLUSH);
  EXPECT_EQ(bt_check_handle(h), 1);
  plat_fault_clear();
  EXPECT_EQ(bt_flush(h), 1);
  EXPECT_EQ(bt_error, 0);
  EXPECT_EQ(bt_error_class, 0);
}

TEST_F(Layer, ShutdownClosesEveryHandleEvenWhenAFlushFails) {
  BTreeHandle* a = make_tree(bt_test_entries({"A", "B", "C"}), {.per_leaf = 2}, 512, "A.IDX");
  ASSERT_NE(a, nullptr);
  BTreeHandle* a2 = bt_open(dos("A.IDX").c_str(), nullptr);
  BTreeHandle* b = make_tree(bt_test_entries({"X"}), {}, 512, "B.IDX");
  ASSERT_NE(b, nullptr);
  ASSERT_NE(a2, nullptr);
  ASSERT_EQ(bt_set_next(a, 1, 2), 1);  // a dirty page of A.IDX
  // A header of B.IDX that differs from its tree's, so that its close
  // writes the header.
  ASSERT_TRUE(bt_test_edit_page(b, 0, [](uint8_t* p) { p[24] ^= 1; }));
  plat_fault_arm(PLAT_OP_WRITE, 1, PLAT_FAULT_FAIL, /*repeat=*/1);
  EXPECT_EQ(bt_shutdown(), -1);
  EXPECT_EQ(bt_operation, BT_OP_SHUTDOWN);
  // B.IDX is newest and closes first: its header write fails.
  EXPECT_EQ(bt_error, BT_E_WRITE);
  EXPECT_EQ(bt_error_class, 8);
  plat_fault_clear();
  expect_nothing_open();
  EXPECT_EQ(pc_pools, nullptr);
  EXPECT_EQ(bt_page_size(), 0);
  // Handles that were open are refused afterwards.
  int32_t address = 0;
  for (BTreeHandle* h : {a, a2, b}) {
    EXPECT_EQ(bt_next(h, &address), -1);
    EXPECT_EQ(bt_error, BT_E_BAD_HANDLE);
    EXPECT_EQ(bt_error_class, 10);
  }
  EXPECT_EQ(bt_flush(a), -1);
  EXPECT_EQ(bt_error, BT_E_BAD_HANDLE);
}

TEST_F(Layer, ShutdownWritesHeadersAndRefusesHandles) {
  BTreeHandle* h = make_tree(bt_test_entries({"A", "B", "C"}), {.per_leaf = 2}, 512);
  ASSERT_NE(h, nullptr);
  h->tree->free_head = 9;
  ASSERT_EQ(bt_shutdown(), 1);
  EXPECT_EQ(bt_error, 0);
  EXPECT_EQ(le_get_i32(drive_.read("X.IDX").data() + 18), 9);
  int32_t address = 0;
  EXPECT_EQ(bt_current_address(h, &address), -1);
  EXPECT_EQ(bt_operation, BT_OP_ADDRESS);
  EXPECT_EQ(bt_error, BT_E_BAD_HANDLE);
  EXPECT_EQ(bt_error_class, 10);
}

TEST_F(Layer, HandleAndFileChecks) {
  BTreeHandle* h = make_tree({}, {}, 512);
  ASSERT_NE(h, nullptr);
  BTreeHandle fake = *h;
  EXPECT_EQ(bt_check_handle(&fake), 0);
  EXPECT_EQ(bt_error, BT_E_BAD_HANDLE);
  EXPECT_EQ(bt_error_class, 10);
  TreeDescriptor* real = h->tree;
  TreeDescriptor copy = *real;
  h->tree = &copy;  // a handle naming a descriptor that is not open
  EXPECT_EQ(bt_check_handle(h), 0);
  EXPECT_EQ(bt_error, BT_E_BAD_FILE);
  EXPECT_EQ(bt_error_class, 10);
  EXPECT_EQ(bt_read_header(&copy), -1);
  EXPECT_EQ(bt_error_class, 7);
  EXPECT_EQ(bt_write_header(&copy), -1);
  EXPECT_EQ(bt_error, BT_E_BAD_FILE);
  EXPECT_EQ(bt_error_class, 8);
  h->tree = real;
  EXPECT_EQ(bt_check_handle(h), 1);
  // The handle just found open is refused once it is closed.
  ASSERT_EQ(bt_close(h), 1);
  EXPECT_EQ(bt_check_handle(h), 0);
  EXPECT_EQ(bt_error, BT_E_BAD_HANDLE);
}

TEST_F(Layer, KeyFits) {
  struct Case {
    int16_t pool_page_size, length, expected;
  } cases[] = {
      {512, 484, 1}, {512, 485, 0}, {512, 0, 1}, {512, -1, 0}, {512, INT16_MIN, 0},
      {28, 0, 1},    {28, 1, 0},
      {26, 0, 0},    {27, 0, 0},    {26, -1, 0},  // no key fits such a pool
  };
  for (const Case& c : cases) {
    ASSERT_EQ(bt_setup(4, c.pool_page_size), 1);
    bt_error = 33;
    EXPECT_EQ(bt_key_fits(c.length), c.expected) << c.pool_page_size << "/" << c.length;
    EXPECT_EQ(bt_error, 33);  // sets no error
    ASSERT_EQ(bt_shutdown(), 1);
  }
}

}  // namespace

namespace {

// A new index file is made durable before creation reports success: the
// file, then its directory entry; a failed sync fails the creation.
TEST_F(Layer, CreateFileSyncsTheFileAndItsDirectory) {
  ASSERT_EQ(bt_setup(4, 512), 1);
  plat_fault_count_only();
  ASSERT_EQ(bt_create_file(dos("S.IDX").c_str(), 512), 1);
  EXPECT_EQ(plat_fault_calls(PLAT_OP_SYNC), 2);
  for (int32_t n : {1, 2}) {
    SCOPED_TRACE("failing sync " + std::to_string(n));
    const std::string name = "S" + std::to_string(n) + ".IDX";
    plat_fault_arm(PLAT_OP_SYNC, n, PLAT_FAULT_FAIL);
    EXPECT_EQ(bt_create_file(dos(name).c_str(), 512), -1);
    EXPECT_EQ(bt_error, BT_E_FLUSH);
    EXPECT_EQ(bt_error_class, 2);
    plat_fault_clear();
  }
  expect_nothing_open();
}

}  // namespace
