/*
 * Loads the disk records into one vector, with two maps holding positions in it, so a volume or a
 * number leads to its disk. Loading and lookup trim volumes with the same helper, which makes them
 * comparable as map keys. Pointers handed out go into the vector, so another load invalidates
 * them.
 */
#include "tools/vornadb/query_disks.h"

#include <cstring>

#include "catalog/catalog.h"
#include "tools/vornadb/layouts.h"
#include "tools/vornadb/name_search.h"

std::string trimmed_text(const char* s, size_t n) {
  // For " AB " with n = 4, b stops at 1 and n at 3, giving 2 bytes; all blanks end with b == n, an
  // empty text.
  size_t b = 0;
  while (b < n && s[b] == ' ') ++b;
  while (n > b && s[n - 1] == ' ') --n;
  return std::string(s + b, n - b);
}

FileFacts file_facts(const char* attributes) {
  FileFacts f;
  Attributes a;
  if (attributes == nullptr || !decode_attributes(attributes, &a)) return f;
  f.ok = true;
  f.date = date_text(a.year, a.month, a.day);
  f.type = a.type == FILE_TYPE_NONE ? "" : type_text(a.type);
  f.size = a.size;
  return f;
}

std::string user_name(const char* stored, const char* attributes) {
  const std::string name = known_name(stored, attributes);
  return trimmed_text(name.data(), name.size());
}

bool DiskList::load(Database* disk_db, std::string* error) {
  disks_.clear();
  by_volume_.clear();
  by_number_.clear();
  IndexView* view = require_index(disk_db, "disk", "disknondx", error);
  if (view == nullptr || !require_field_count(disk_db, "disk", 8, error)) return false;
  return read_whole_index(
      disk_db, view, "disk",
      [&](char** f) {
        DiskEntry d;
        if (!decode_decimal(f[6], &d.number)) return true;
        const char* volume = f[0] != nullptr ? f[0] : "";
        d.volume = trimmed_text(volume, std::strlen(volume));
        // The size before push_back is the new entry's position; emplace keeps an existing key, so
        // the first disk wins.
        by_volume_.emplace(d.volume, disks_.size());
        by_number_.emplace(d.number, disks_.size());
        disks_.push_back(std::move(d));
        return true;
      },
      error);
}

const DiskEntry* DiskList::of_location(const char* location) const {
  if (location == nullptr) return nullptr;
  // A location shorter than 11 characters ends the count at its terminator.
  const size_t n = strnlen(location, 11);
  const auto it = by_volume_.find(trimmed_text(location, n));
  return it != by_volume_.end() ? &disks_[it->second] : nullptr;
}

const DiskEntry* DiskList::of_number(uint32_t number) const {
  const auto it = by_number_.find(number);
  return it != by_number_.end() ? &disks_[it->second] : nullptr;
}
