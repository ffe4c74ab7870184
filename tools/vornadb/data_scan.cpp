#include "tools/vornadb/data_scan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/le.h"

namespace {

// Bytes read at once.
constexpr size_t kBlock = 1024 * 1024;

// A file read forward through one buffer.
class Reader {
 public:
  explicit Reader(std::FILE* f) : f_(f), buffer_(kBlock + 65536) {}

  // Makes at least `n` bytes (n <= 65536) available at data(); false when
  // the file ends first (available() tells how many there are).
  bool want(size_t n) {
    if (end_ - at_ >= n) return true;
    std::memmove(buffer_.data(), buffer_.data() + at_, end_ - at_);
    end_ -= at_;
    at_ = 0;
    while (end_ < n) {
      const size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, f_);
      if (got == 0) return false;
      end_ += got;
    }
    return true;
  }
  uint8_t* data() { return buffer_.data() + at_; }
  size_t available() const { return end_ - at_; }
  void skip(size_t n) { at_ += n; }
  bool failed() const { return std::ferror(f_) != 0; }

 private:
  std::FILE* f_;
  std::vector<uint8_t> buffer_;
  size_t at_ = 0;
  size_t end_ = 0;
};

}  // namespace

bool scan_data_records(const std::string& host_path, int16_t field_count,
                       const std::function<bool(char** fields)>& take, std::string* error) {
  return scan_data_records_at(
      host_path, field_count, [&](int64_t, char** fields) { return take(fields); }, error);
}

bool scan_data_records_at(const std::string& host_path, int16_t field_count,
                          const std::function<bool(int64_t address, char** fields)>& take,
                          std::string* error, const RecordGate* gate) {
  std::FILE* f = std::fopen(host_path.c_str(), "rb");
  if (f == nullptr) {
    *error = "cannot read " + host_path;
    return false;
  }
  Reader in(f);
  bool ok = true;
  auto damaged = [&](const std::string& what) {
    *error = host_path + ": " + what;
    ok = false;
  };
  if (!in.want(4) || le_get_i16(in.data() + 2) != field_count) {
    damaged("the header does not announce " + std::to_string(field_count) + " fields");
  }
  int64_t offset = 0;
  if (ok) {
    // The dictionary is skipped in pieces: its length word may say 65535.
    size_t left = 4 + static_cast<size_t>(le_get_u16(in.data()));
    while (ok && left > 0) {
      const size_t piece = left < 4096 ? left : 4096;
      if (!in.want(piece)) damaged("the field dictionary is cut short");
      in.skip(piece);
      left -= piece;
      offset += static_cast<int64_t>(piece);
    }
  }
  std::vector<char> record;
  std::vector<char*> fields(static_cast<size_t>(field_count < 0 ? 0 : field_count) + 1);
  while (ok) {
    if (!in.want(2)) {
      if (in.available() != 0) damaged("one stray byte at offset " + std::to_string(offset));
      break;
    }
    const int16_t word = le_get_i16(in.data());
    const size_t n = word < 0 ? static_cast<size_t>(-static_cast<int32_t>(word))
                              : static_cast<size_t>(word);
    if (word == 0 || !in.want(2 + n)) {
      damaged("bad length word " + std::to_string(word) + " at offset " + std::to_string(offset));
      break;
    }
    if (word > 0) {
      // The fields, each ended by its zero byte: read where they lie when
      // the record's last byte is one, else from a copy with one added.
      char* base = reinterpret_cast<char*>(in.data()) + 2;
      if (base[n - 1] != '\0') {
        record.assign(base, base + n);
        record.push_back('\0');
        base = record.data();
      }
      const size_t count = fields.size() - 1;
      size_t p = 0;
      size_t i = 0;
      auto split_to = [&](size_t end) {
        for (; i < end; ++i) {
          if (p < n) {
            fields[i] = base + p;
            p += std::strlen(base + p) + 1;
          } else {
            fields[i] = nullptr;
          }
        }
      };
      bool passed = true;
      if (gate != nullptr) {
        // The gate's fields (at most the record's), the later ones null.
        const size_t first =
            gate->fields <= 0 ? 0 : std::min(static_cast<size_t>(gate->fields), count);
        split_to(first);
        for (size_t j = first; j <= count; ++j) fields[j] = nullptr;
        passed = gate->pass(fields.data());
      }
      if (passed) {
        split_to(count);
        fields.back() = nullptr;
        if (!take(offset, fields.data())) break;
      }
    }
    in.skip(2 + n);
    offset += static_cast<int64_t>(2 + n);
  }
  if (ok && in.failed()) damaged("reading failed");
  std::fclose(f);
  return ok;
}
