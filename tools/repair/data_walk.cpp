/*
 * Reads a data file held in memory in one forward pass: first the field names, then one stretch
 * after another, each start found from the length of the stretch before. Damage past the header
 * does not fail the walk but is recorded as mends, and the stretches and counts already describe
 * the file as it will be once apply_mends has run on the same, unchanged bytes. Results are
 * appended without clearing, so the walk needs a fresh DataWalk.
 */
#include "tools/repair/data_walk.h"

#include <cstring>

#include "platform/le.h"
#include "tools/repair/index_defs.h"

namespace {

// Why the n field bytes at `p` do not hold a record of `count` fields, or ""
// when they do.
std::string record_fault(const uint8_t* p, int32_t n, int32_t count) {
  // With count 2, the seven bytes "A", 0, "B", 0, "xyz" leave pos at 4, so 3 bytes are left over
  // and the record is refused; one byte fewer would pass.
  int32_t pos = 0;
  int32_t fields = 0;
  while (fields < count && pos < n) {
    const void* z = std::memchr(p + pos, 0, static_cast<size_t>(n - pos));
    if (z == nullptr) break;
    pos = static_cast<int32_t>(static_cast<const uint8_t*>(z) - p) + 1;
    ++fields;
  }
  if (fields < count) {
    return "holds " + std::to_string(fields) + " of its " + std::to_string(count) + " fields";
  }
  if (n - pos > 2) return "has " + std::to_string(n - pos) + " bytes after its last field";
  return "";
}

}  // namespace

bool walk_data_file(const std::vector<uint8_t>& bytes, DataWalk* out, std::string* error) {
  // Positions and sizes are int32_t from here on, so the size must fit before the cast.
  if (bytes.size() > 0x7FFFFFFFu) {
    *error = "the data file is larger than a data file can be";
    return false;
  }
  const int32_t end = static_cast<int32_t>(bytes.size());
  if (end < 4) {
    *error = "the data file is shorter than its header";
    return false;
  }
  const int32_t block = le_get_i16(bytes.data());
  const int32_t count = le_get_i16(bytes.data() + 2);
  if (block < 0 || count < 1 || 4 + block > end) {
    *error = "the data-file header is damaged (" + std::to_string(block) + " name bytes, " +
             std::to_string(count) + " fields, a file of " + std::to_string(end) + " bytes)";
    return false;
  }
  int32_t pos = 4;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t start = pos;
    while (pos < 4 + block && bytes[static_cast<size_t>(pos)] != 0) ++pos;
    if (pos >= 4 + block || pos == start) {
      *error = "the data-file header is damaged (its name block holds " + std::to_string(i) +
               " usable names of " + std::to_string(count) + ")";
      return false;
    }
    std::string name(reinterpret_cast<const char*>(bytes.data() + start),
                     static_cast<size_t>(pos - start));
    for (const std::string& other : out->field_names) {
      if (repair_same_name(other, name)) {
        *error = "the data-file header is damaged (field name \"" + name + "\" appears twice)";
        return false;
      }
    }
    out->field_names.push_back(std::move(name));
    ++pos;
  }
  // Bytes of the name block after the last name are passed over, since records start at 4 + L.
  out->header_end = 4 + block;

  pos = out->header_end;
  while (pos < end) {
    const int32_t rest = end - pos;
    const int16_t word = rest >= 2 ? le_get_i16(bytes.data() + pos) : 0;
    // Widening before negating lets the word -32768 stand for a free block of 32768 bytes.
    const int32_t n = word < 0 ? -static_cast<int32_t>(word) : word;
    // At position 90 of a 100-byte file rest is 10, so a length word of 20 exceeds the 8 bytes
    // left and the file is cut to 90.
    if (rest < 2 || word == 0 || n > rest - 2) {
      std::string why = rest < 2 ? "a single byte where a length word should begin"
                        : word == 0
                            ? "a zero length word"
                            : std::string(word > 0 ? "a record" : "a free block") + " of " +
                                  std::to_string(n) + " bytes running past the end of the file";
      out->mends.push_back({WalkMend::kCut, pos, rest,
                            "at " + std::to_string(pos) + ": " + why + "; the file is cut back to " +
                                std::to_string(pos) + " bytes (" + std::to_string(rest) +
                                " bytes dropped)"});
      break;
    }
    WalkStretch s{pos, n, word < 0};
    if (!s.free) {
      const std::string fault = record_fault(bytes.data() + pos + 2, n, count);
      if (!fault.empty()) {
        s.free = true;
        out->mends.push_back({WalkMend::kMakeFree, pos, n,
                              "record at " + std::to_string(pos) + " " + fault +
                                  "; it becomes a free block of " + std::to_string(n) +
                                  " bytes"});
      }
    }
    if (s.free) {
      ++out->free_blocks;
    } else {
      ++out->records;
    }
    out->stretches.push_back(s);
    pos += 2 + n;
  }
  return true;
}

void apply_mends(const DataWalk& walk, std::vector<uint8_t>* bytes) {
  for (const WalkMend& m : walk.mends) {
    if (m.kind == WalkMend::kMakeFree) {
      // The size came from a positive 16-bit word, so its negative fits too.
      le_put_i16(bytes->data() + m.address, static_cast<int16_t>(-m.size));
    } else {
      // A cut is the last mend because the walk stops there, so the addresses of earlier mends
      // stay valid.
      bytes->resize(static_cast<size_t>(m.address));
    }
  }
}
