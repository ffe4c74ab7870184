// bt_insert, bt_delete, bt_replace, bt_find and cursor steps, decoded from the
// input, on an index file made of the input (see fuzz_split: the index file
// first, the operations second), through two handles so that each one's
// cursor is adjusted by the other's changes; then the tree checker.
//
// Operation stream, one operation after the other until the input ends:
//   byte 0: bits 0-2 the operation, bit 3 the handle, bit 4 the duplicates
//           flag of an insertion
//   byte 1: key length n (taken modulo 64, or 255 when it is 63, to reach
//           keys too long for a page)
//   n bytes of key, then 1 byte of record address (signed)
// Operations: 0 insert, 1 delete, 2 find, 3 next, 4 previous, 5 last,
// 6 replace (the key under the cursor by the decoded one), 7 find the entry,
// then flush.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/btree/btree.h"
#include "fuzz/harness.h"

namespace {

struct Reader {
  const uint8_t* p;
  size_t left;
  bool take(size_t n, const uint8_t** out) {
    if (n > left) return false;
    *out = p;
    p += n;
    left -= n;
    return true;
  }
};

void run(BTreeHandle* handles[2], Reader in) {
  uint8_t long_key[255];
  std::memset(long_key, 'K', sizeof long_key);
  uint8_t under[2048];
  for (int steps = 0; steps < 4096; ++steps) {
    const uint8_t* head = nullptr;
    if (!in.take(2, &head)) return;
    BTreeHandle* h = handles[(head[0] >> 3) & 1];
    int16_t len = static_cast<int16_t>(head[1] % 64);
    const uint8_t* key = nullptr;
    if (len == 63) {
      len = 255;
      key = long_key;
    } else if (!in.take(static_cast<size_t>(len), &key)) {
      return;
    }
    const uint8_t* a = nullptr;
    if (!in.take(1, &a)) return;
    int32_t address = static_cast<int8_t>(a[0]);
    switch (head[0] & 7) {
      case 0:
        bt_insert(h, key, len, address, static_cast<int16_t>((head[0] >> 4) & 1));
        break;
      case 1:
        bt_delete(h, key, len, address);
        break;
      case 2:
        bt_find(h, key, len, &address);
        break;
      case 3:
        bt_next(h, &address);
        break;
      case 4:
        bt_previous(h, &address);
        break;
      case 5:
        bt_last(h, &address);
        break;
      case 6: {
        int16_t old_len = 0;
        int32_t old_address = 0;
        if (bt_key_length(h, &old_len) == 1 && old_len >= 0 &&
            old_len <= static_cast<int16_t>(sizeof under) &&
            bt_read_key(h, under, static_cast<int16_t>(sizeof under)) == 1 &&
            bt_current_address(h, &old_address) == 1) {
          bt_replace(h, under, old_len, old_address, key, len, address, 1);
        }
        break;
      }
      default:
        bt_find_entry(h, key, len, &address);
        bt_flush(h);
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input;
  const FuzzParts parts = fuzz_split(data, size);
  fuzz_write("X.IDX", parts.first, parts.first_size);
  if (bt_setup(8, 2048) != 1) return 0;
  BTreeHandle* handles[2] = {bt_open("T:\\X.IDX", nullptr), nullptr};
  if (handles[0] != nullptr) handles[1] = bt_open("T:\\X.IDX", nullptr);
  if (handles[1] != nullptr) {
    run(handles, Reader{parts.second, parts.second_size});
    bt_check_tree(handles[0], nullptr, nullptr);
  }
  for (BTreeHandle* h : handles) {
    if (h != nullptr) bt_close(h);
  }
  bt_shutdown();
  return 0;
}
