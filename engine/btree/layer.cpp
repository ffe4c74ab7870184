// The frame of the index layer: set-up and shutdown of the page pool, opening
// and closing index files as handles, flushing, the header page, the handle
// and file checks, and the creation of new, empty index files.
//
// Layer invariants:
//   - the layer is set up exactly while bt_pool is not null; bt_layer_page_size
//     and bt_layer_buffers are 0 while it is not;
//   - every open BTreeHandle is in bt_handles and names a TreeDescriptor in
//     bt_trees; a descriptor's open count is the number of handles naming it,
//     and it is released (its CacheFile closed) with its last handle;
//   - one descriptor per file: names are matched by the host's identity of
//     the file they resolve to (device and inode), so two names of one file
//     share it; the descriptor's order is the comparator of its first open.
//
// Header page (page 0), little-endian:
//   0 page size 16 | 2 root 32 | 6 page count 32 | 10 first leaf 32 |
//   14 last leaf 32 | 18 free-list head 32 | 22 height 16 | 24 check word 16
//   (exclusive-or of the twelve 16-bit words at offsets 0..22) | 26.. unused,
//   zero when initialised and left as found when rewritten.
#include <cstdint>
#include <cstring>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"
#include "engine/pagecache/pagecache.h"
#include "engine/pagecache/registry.h"
#include "platform/dosfs.h"
#include "platform/durable.h"
#include "platform/le.h"

int16_t bt_operation = 0;
int16_t bt_error = 0;
int16_t bt_error_class = 0;

PagePool* bt_pool = nullptr;
int16_t bt_layer_page_size = 0;
int16_t bt_layer_buffers = 0;
HandleRegistry bt_trees = nullptr;
HandleRegistry bt_handles = nullptr;
void (*bt_fix_observer)() = nullptr;
// Cleared where their records leave their registries (release_handle,
// release_tree).
const BTreeHandle* bt_live_handle = nullptr;
const TreeDescriptor* bt_live_tree = nullptr;

namespace {

// First failure of a multi-step operation.
struct FirstFailure {
  int16_t code = 0;
  int16_t error_class = 0;
  void note(int16_t c, int16_t k) {
    if (code == 0) {
      code = c;
      error_class = k;
    }
  }
  void note_current() { note(bt_error, bt_error_class); }
};

uint16_t header_check_word(const uint8_t* page) {
  uint16_t x = 0;
  for (int i = 0; i < 12; ++i) x = static_cast<uint16_t>(x ^ le_get_u16(page + 2 * i));
  return x;
}

void put_header(uint8_t* page, const TreeDescriptor* t) {
  le_put_i16(page + 0, t->page_size);
  le_put_i32(page + 2, t->root);
  le_put_i32(page + 6, t->page_count);
  le_put_i32(page + 10, t->first_leaf);
  le_put_i32(page + 14, t->last_leaf);
  le_put_i32(page + 18, t->free_head);
  le_put_i16(page + 22, t->height);
  le_put_u16(page + 24, header_check_word(page));
}

// Takes a handle out of the list and frees it (code 15, class 12 when it is
// not in the list).
int16_t release_handle(BTreeHandle* h) {
  if (registry_remove(bt_handles, &h->link) != 1) {
    bt_fail(BT_E_BAD_HANDLE, 12);
    return -1;
  }
  if (bt_live_handle == h) bt_live_handle = nullptr;
  plat_free(h);
  return 1;
}

// Takes a descriptor out of the list and frees it with its name (code 14,
// class 10 when it is not in the list).
int16_t release_tree(TreeDescriptor* t) {
  if (registry_remove(bt_trees, &t->link) != 1) {
    bt_fail(BT_E_BAD_FILE, 10);
    return -1;
  }
  if (bt_live_tree == t) bt_live_tree = nullptr;
  plat_free(t->name);
  plat_free(t);
  return 1;
}

// The part of bt_close after a flush (successful, or ignored by shutdown):
// release the handle, and the file with its last handle. Failures go to
// `first`.
void finish_close(BTreeHandle* h, FirstFailure* first) {
  TreeDescriptor* t = h->tree;
  if (release_handle(h) != 1) first->note_current();
  t->open_count = static_cast<int16_t>(t->open_count - 1);
  if (t->open_count <= 0) {
    if (pc_close_file(t->file) != 1) first->note(BT_E_CLOSE, 18);
    t->file = nullptr;
    if (release_tree(t) != 1) first->note_current();
  }
}

int16_t finish(const FirstFailure& first) {
  bt_error = first.code;
  bt_error_class = first.error_class;
  return first.code != 0 ? -1 : 1;
}

char* copy_name(const char* name) {
  const size_t n = std::strlen(name);
  char* copy = static_cast<char*>(plat_alloc(n + 1));
  if (copy != nullptr) std::memcpy(copy, name, n + 1);
  return copy;
}

}  // namespace

// ---- Checks --------------------------------------------------------------------------

int16_t bt_check_tree_descriptor(TreeDescriptor* t) {
  if (t == nullptr || t != bt_live_tree) {
    if (registry_contains(bt_trees, t) != 1) {
      bt_fail(BT_E_BAD_FILE, 10);
      return 0;
    }
    bt_live_tree = t;
  }
  return 1;
}

int16_t bt_check_handle_full(BTreeHandle* h) {
  if (h == nullptr || h != bt_live_handle) {
    if (registry_contains(bt_handles, h) != 1) {
      bt_fail(BT_E_BAD_HANDLE, 10);
      return 0;
    }
    bt_live_handle = h;
  }
  return bt_check_tree_descriptor(h->tree);
}

// ---- Header page -----------------------------------------------------------------------

int16_t bt_read_header(TreeDescriptor* t) {
  if (bt_check_tree_descriptor(t) != 1) {
    bt_error_class = 7;
    return -1;
  }
  // A page too small to hold the header fields cannot be a header page; the
  // page cache would read fewer bytes than are checked here.
  if (t->file == nullptr || t->file->page_size < BT_HEADER_FIELDS) {
    bt_fail(BT_E_BAD_HEADER, 7);
    return -1;
  }
  uint8_t* page = pc_fix(t->file, 0).data;
  if (page == nullptr) {
    bt_fail(BT_E_FIX, 7);
    return -1;
  }
  if (header_check_word(page) != le_get_u16(page + 24)) {
    pc_release(t->file, page, PC_UNCHANGED);
    bt_fail(BT_E_BAD_HEADER, 7);
    return -1;
  }
  t->page_size = le_get_i16(page + 0);
  t->root = le_get_i32(page + 2);
  t->page_count = le_get_i32(page + 6);
  t->first_leaf = le_get_i32(page + 10);
  t->last_leaf = le_get_i32(page + 14);
  t->free_head = le_get_i32(page + 18);
  t->height = le_get_i16(page + 22);
  if (pc_release(t->file, page, PC_UNCHANGED) != 1) {
    bt_fail(BT_E_UNFIX, 7);
    return -1;
  }
  return 1;
}

int16_t bt_write_header(TreeDescriptor* t) {
  if (bt_check_tree_descriptor(t) != 1) {
    bt_error_class = 8;
    return -1;
  }
  uint8_t* page = pc_fix(t->file, 0).data;
  if (page == nullptr) {
    bt_fail(BT_E_FIX, 8);
    return -1;
  }
  // A header that holds these fields already is left as it is: a file that
  // was only read is not written at its close.
  uint8_t fields[BT_HEADER_FIELDS];
  put_header(fields, t);
  if (std::memcmp(page, fields, sizeof fields) == 0) {
    if (pc_release(t->file, page, PC_UNCHANGED) != 1) {
      bt_fail(BT_E_UNFIX, 8);
      return -1;
    }
    return 1;
  }
  std::memcpy(page, fields, sizeof fields);
  if (pc_release(t->file, page, PC_WRITE_NOW) != 1) {
    bt_fail(BT_E_WRITE, 8);
    return -1;
  }
  return 1;
}

int16_t bt_init_header(TreeDescriptor* t, int16_t page_size) {
  t->page_size = page_size;
  t->root = 0;
  t->page_count = 0;
  t->first_leaf = 0;
  t->last_leaf = 0;
  t->free_head = 0;
  t->height = 0;
  uint8_t* page = pc_fix_new_page(t->file, 0);
  if (page == nullptr) {
    bt_fail(BT_E_NEW_PAGE, 9);
    return -1;
  }
  put_header(page, t);
  if (pc_release(t->file, page, PC_WRITE_NOW) != 1) {
    bt_fail(BT_E_WRITE, 9);
    return -1;
  }
  return 1;
}

// ---- Set-up and shutdown ----------------------------------------------------------------

int16_t bt_setup(int16_t buffer_count, int16_t page_size) {
  bt_operation = BT_OP_SETUP;
  if (bt_pool != nullptr) {
    bt_fail(BT_E_POOL, 4);
    return -1;
  }
  if (buffer_count == 0) buffer_count = 5;
  if (page_size == 0) page_size = 512;
  if (buffer_count < BT_MIN_BUFFERS) buffer_count = BT_MIN_BUFFERS;
  if (page_size < BT_HEADER_FIELDS) page_size = 512;
  PagePool* pool = pc_create_pool(page_size, buffer_count);
  if (pool == nullptr) {
    bt_fail(BT_E_NO_MEMORY, 4);
    return -1;
  }
  bt_pool = pool;
  bt_layer_page_size = page_size;
  bt_layer_buffers = buffer_count;
  return 1;
}

int16_t bt_shutdown() {
  bt_operation = BT_OP_SHUTDOWN;
  bt_error = 0;
  bt_error_class = 0;
  if (bt_pool == nullptr) {
    bt_fail(BT_E_NOT_SET_UP, 3);
    return -1;
  }
  FirstFailure first;
  while (bt_handles != nullptr) {
    BTreeHandle* h = reinterpret_cast<BTreeHandle*>(bt_handles);
    // A handle whose flush fails is closed all the same, so the walk ends.
    if (bt_flush(h) != 1) first.note_current();
    finish_close(h, &first);
  }
  bt_operation = BT_OP_SHUTDOWN;
  if (pc_destroy_pool(bt_pool) != 1) first.note(BT_E_POOL, 5);
  bt_pool = nullptr;
  bt_layer_page_size = 0;
  bt_layer_buffers = 0;
  return finish(first);
}

int16_t bt_page_size() {
  bt_operation = BT_OP_PAGE_SIZE;
  return bt_layer_page_size;
}

int16_t bt_buffer_count() {
  bt_operation = BT_OP_BUFFER_COUNT;
  return bt_layer_buffers;
}

int16_t bt_add_buffers(int16_t count) {
  bt_operation = BT_OP_ADD_BUFFERS;
  if (bt_pool == nullptr) {
    bt_fail(BT_E_NOT_SET_UP, 4);
    return 0;
  }
  const int16_t k = pc_add_buffers(bt_pool, count);
  if (k != count) bt_fail(BT_E_NO_MEMORY, 4);
  bt_layer_buffers = static_cast<int16_t>(bt_layer_buffers + k);
  return k;
}

int16_t bt_remove_buffers(int16_t count) {
  bt_operation = BT_OP_REMOVE_BUFFERS;
  if (bt_pool == nullptr) {
    bt_fail(BT_E_NOT_SET_UP, 4);
    return 0;
  }
  if (bt_layer_buffers - count < BT_MIN_BUFFERS) {
    count = static_cast<int16_t>(bt_layer_buffers - BT_MIN_BUFFERS);
  }
  const int16_t k = pc_remove_buffers(bt_pool, count);
  bt_layer_buffers = static_cast<int16_t>(bt_layer_buffers - k);
  return k;
}

void bt_set_budget_from_environment() {
  if (bt_pool != nullptr) pc_set_budget(bt_pool, pc_budget_from_environment());
}

void bt_set_writer_budget_from_environment() {
  if (bt_pool != nullptr) pc_set_budget(bt_pool, pc_writer_budget_from_environment());
}

// ---- Open, flush, close ------------------------------------------------------------------

BTreeHandle* bt_open(const char* name, KeyComparator compare) {
  bt_operation = BT_OP_OPEN;
  bt_error = 0;
  bt_error_class = 0;
  if (compare == nullptr) compare = bt_default_compare;
  if (bt_pool == nullptr) {
    bt_fail(BT_E_NOT_SET_UP, 2);
    return nullptr;
  }
  if (name == nullptr) {
    bt_fail(BT_E_OPEN, 2);
    return nullptr;
  }

  // The same file under another name (a mapped drive and C:, another
  // spelling) must share the one descriptor, or two cached headers and two
  // sets of pages would overwrite each other. A name whose file the host
  // cannot report on is matched by its text; opening it fails below anyway.
  PlatFileId identity;
  plat_file_id_dos(name, &identity);
  TreeDescriptor* t = nullptr;
  for (RegistryNode* n = bt_trees; n != nullptr; n = n->next) {
    TreeDescriptor* d = reinterpret_cast<TreeDescriptor*>(n);
    const bool same = identity.known == 1 ? plat_same_file(d->identity, identity)
                                          : std::strcmp(d->name, name) == 0;
    if (same) {
      t = d;
      break;
    }
  }
  bool made = false;
  if (t == nullptr) {
    t = static_cast<TreeDescriptor*>(plat_alloc(sizeof(TreeDescriptor)));
    char* copy = t != nullptr ? copy_name(name) : nullptr;
    if (copy == nullptr) {
      plat_free(t);
      bt_fail(BT_E_NO_MEMORY, 6);
      return nullptr;
    }
    std::memset(t, 0, sizeof(TreeDescriptor));
    t->name = copy;
    t->file = nullptr;
    t->order = compare;
    t->identity = identity;
    registry_add(bt_trees, &t->link);
    made = true;
  }

  BTreeHandle* h = static_cast<BTreeHandle*>(plat_alloc(sizeof(BTreeHandle)));
  if (h == nullptr) {
    if (made) release_tree(t);
    bt_fail(BT_E_NO_MEMORY, 11);
    return nullptr;
  }
  std::memset(h, 0, sizeof(BTreeHandle));
  h->tree = t;
  h->compare = compare;
  h->cursor_state = BT_BEFORE_FIRST;
  h->cursor_page = -1;
  h->cursor_index = -1;
  registry_add(bt_handles, &h->link);

  if (t->open_count == 0) {
    t->file = pc_open_file(name, bt_pool);
    if (t->file == nullptr) {
      const int16_t code = pc_error == PC_PAGE_TOO_BIG ? BT_E_PAGE_SIZE : BT_E_OPEN;
      release_handle(h);
      release_tree(t);
      bt_fail(code, 2);
      return nullptr;
    }
    if (bt_read_header(t) != 1) {
      const int16_t code = bt_error;
      const int16_t error_class = bt_error_class;
      pc_close_file(t->file);
      t->file = nullptr;
      release_handle(h);
      release_tree(t);
      bt_fail(code, error_class);
      return nullptr;
    }
  }
  t->open_count = static_cast<int16_t>(t->open_count + 1);
  return h;
}

int16_t bt_flush(BTreeHandle* h) {
  bt_operation = BT_OP_FLUSH;
  bt_error = 0;
  bt_error_class = 0;
  if (bt_check_handle(h) != 1) return -1;
  FirstFailure first;
  // A file marked damaged keeps the header page of its last sound state:
  // writing the header of a torn tree would make the damage look sound.
  if (h->tree->damaged != 0) first.note(BT_E_FILE_DAMAGED, 49);
  if (pc_flush_file(h->tree->file) != 1) first.note(BT_E_FLUSH, 49);
  if (h->tree->damaged == 0 && bt_write_header(h->tree) != 1) first.note_current();
  return finish(first);
}

int16_t bt_close(BTreeHandle* h) {
  bt_operation = BT_OP_CLOSE;
  bt_error = 0;
  bt_error_class = 0;
  if (bt_check_handle(h) != 1) return -1;
  const bool damaged = h->tree->damaged != 0;
  if (bt_flush(h) != 1 && !damaged) {
    bt_operation = BT_OP_CLOSE;
    return -1;
  }
  // A damaged file is closed all the same (nothing more can be written to
  // it), and the close reports the damage.
  bt_operation = BT_OP_CLOSE;
  FirstFailure first;
  if (damaged) first.note(BT_E_FILE_DAMAGED, 10);
  finish_close(h, &first);
  return finish(first);
}

// ---- Creating an index file ------------------------------------------------------------

// The new file first gets one page holding only its page-size word, so that
// the page cache, which takes the page size from the file's first word, can
// open it; the header of the empty tree is then written through the cache
// with a descriptor that lives only for this call.
int16_t bt_create_file(const char* name, int16_t page_size) {
  if (bt_pool == nullptr) {
    bt_fail(BT_E_NOT_SET_UP, 2);
    return -1;
  }
  if (page_size > bt_layer_page_size || page_size < BT_HEADER_FIELDS) {
    bt_fail(BT_E_PAGE_SIZE, 2);
    return -1;
  }
  if (name == nullptr) {
    bt_fail(BT_E_OPEN, 2);
    return -1;
  }
  uint8_t* first_page = static_cast<uint8_t*>(plat_alloc(static_cast<size_t>(page_size)));
  if (first_page == nullptr) {
    bt_fail(BT_E_NO_MEMORY, 2);
    return -1;
  }
  std::memset(first_page, 0, static_cast<size_t>(page_size));
  le_put_i16(first_page, page_size);

  const int16_t fd = plat_create_dos(name);
  if (fd < 0) {
    plat_free(first_page);
    bt_fail(BT_E_OPEN, 2);
    return -1;
  }
  const bool written = plat_write(fd, first_page, page_size) == page_size;
  plat_free(first_page);
  const bool closed = plat_close(fd) == 0;
  if (!written || !closed) {
    bt_fail(BT_E_OPEN, 2);
    return -1;
  }

  CacheFile* file = pc_open_file(name, bt_pool);
  if (file == nullptr) {
    bt_fail(pc_error == PC_PAGE_TOO_BIG ? BT_E_PAGE_SIZE : BT_E_OPEN, 2);
    return -1;
  }
  TreeDescriptor t;
  std::memset(&t, 0, sizeof(t));
  t.file = file;
  const int16_t r = bt_init_header(&t, page_size);
  // Once creation returns, the file, its header and its name in the
  // directory survive a power cut.
  char host[PLAT_MAX_HOST_PATH];
  const bool synced = r == 1 && plat_sync(file->descriptor) == 1 &&
                      plat_dos_to_host(name, host, sizeof host) == 1 &&
                      plat_sync_parent(host) == 1;
  if (pc_close_file(file) != 1 && r == 1) {
    bt_fail(BT_E_CLOSE, 18);
    return -1;
  }
  if (r == 1 && !synced) {
    bt_fail(BT_E_FLUSH, 2);
    return -1;
  }
  return r;
}
