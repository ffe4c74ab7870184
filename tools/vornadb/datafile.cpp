/*
 * Loads the whole file into memory and splits it into field names and stretches with one moving
 * offset. Header faults fail the call, while a fault further on ends the walk but keeps the
 * stretches found so far.
 */
#include "tools/vornadb/datafile.h"

#include <fstream>
#include <iterator>

#include "platform/le.h"

bool read_data_file(const std::string& path, DataFile* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  // Offsets are kept as int32_t from here on, so a larger size could not be represented.
  if (bytes.size() > 0x7FFFFFFFu) {
    *error = path + " is larger than a data file can be";
    return false;
  }
  const int32_t size = static_cast<int32_t>(bytes.size());
  if (size < 4) {
    *error = path + ": header is short";
    return false;
  }
  const int32_t block_len = le_get_u16(bytes.data());
  const int32_t count = le_get_i16(bytes.data() + 2);
  if (count < 0 || 4 + block_len > size) {
    *error = path + ": header announces more than the file holds";
    return false;
  }
  int32_t pos = 4;
  // Each name must end in a zero inside the name block. With L = 5 and N = 2, the bytes "A", 0,
  // "BC", 0 give A and BC, and the records start at offset 9.
  for (int32_t i = 0; i < count; ++i) {
    int32_t start = pos;
    while (pos < 4 + block_len && bytes[static_cast<size_t>(pos)] != 0) ++pos;
    if (pos >= 4 + block_len) {
      *error = path + ": field dictionary holds fewer names than announced";
      return false;
    }
    out->field_names.emplace_back(reinterpret_cast<const char*>(bytes.data() + start),
                                  static_cast<size_t>(pos - start));
    ++pos;
  }
  pos = 4 + block_len;
  while (pos < size) {
    if (size - pos < 2) {
      out->damage = "one stray byte at offset " + std::to_string(pos);
      break;
    }
    int16_t word = le_get_i16(bytes.data() + pos);
    // Widened before negating, because 32768 does not fit in 16 bits.
    int32_t n = word < 0 ? -static_cast<int32_t>(word) : word;
    // Compared by subtraction, as pos + 2 + n could overflow near the size limit. A zero word is
    // neither a record nor a free block.
    if (word == 0 || n > size - pos - 2) {
      out->damage = "bad length word " + std::to_string(word) + " at offset " + std::to_string(pos);
      break;
    }
    DataStretch s;
    s.address = pos;
    s.free = word < 0;
    s.size = n;
    if (!s.free) {
      int32_t p = pos + 2;
      const int32_t end = pos + 2 + n;
      // A record may yield fewer than N texts, and a last text without its zero ends at the
      // record's end.
      while (p < end && static_cast<int32_t>(s.fields.size()) < count) {
        int32_t f = p;
        while (p < end && bytes[static_cast<size_t>(p)] != 0) ++p;
        s.fields.emplace_back(reinterpret_cast<const char*>(bytes.data() + f),
                              static_cast<size_t>(p - f));
        ++p;
      }
    }
    out->stretches.push_back(std::move(s));
    // Moves by the length word, not by where the texts ended: a word of -6 at offset 9 leads to
    // offset 17.
    pos += 2 + n;
  }
  return true;
}
