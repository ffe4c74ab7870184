#include "tools/vornadb/query_text.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "tools/vornadb/layouts.h"
#include "tools/vornadb/name_search.h"
#include "tools/vornadb/wildcard.h"

namespace {

// The text in `encoding` with letters a to z folded, as it is compared.
std::string folded(const std::string& bytes, TextEncoding encoding) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) append_encoded(&out, static_cast<unsigned char>(c), encoding);
  for (char& c : out) c = wildcard_fold(c);
  return out;
}

std::string folded_word(const std::string& word) {
  std::string out = word;
  for (char& c : out) c = wildcard_fold(c);
  return out;
}

// The part of a location after its 11 volume characters.
std::string directory_of(const char* location) {
  if (location == nullptr) return "";
  const std::string l = location;
  return l.size() > 11 ? l.substr(11) : "";
}

}  // namespace

std::vector<std::string> text_words(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t e = i;
    while (e < text.size() && text[e] != ' ' && text[e] != '\t') ++e;
    if (e > i) words.push_back(text.substr(i, e - i));
    i = e;
  }
  return words;
}

bool text_matches(const TextQuery& query, const std::string& description) {
  if (query.words.empty()) return false;
  const std::string text = folded(description, query.encoding);
  for (const std::string& w : query.words) {
    if (text.find(folded_word(w)) == std::string::npos) return false;
  }
  return true;
}

bool query_text(const VornaCatalog& cat, const DiskList& disks, const TextQuery& query,
                const TextTake& take, TextCounts* counts, std::string* error) {
  *counts = TextCounts{};
  IndexView* by_name = require_index(cat.description, "description", "vrnfiles", error);
  if (by_name == nullptr || !require_field_count(cat.description, "description", 4, error)) {
    return false;
  }
  IndexView* files = require_index(cat.catalog, "catalog", "vrncatfn", error);
  if (files == nullptr || !require_field_count(cat.catalog, "catalog", 6, error)) return false;
  // The words folded once; a description is folded once per record.
  TextQuery q = query;
  for (std::string& w : q.words) w = folded_word(w);

  std::string current_name;          // stored name and type of the last match
  std::set<std::string> texts_seen;  // its descriptions reported
  bool stopped = false;
  bool ok = true;
  bool read = read_whole_index(
      cat.description, by_name, "description",
      [&](char** f) {
        ++counts->descriptions;
        const std::string description = f[0] != nullptr ? f[0] : "";
        if (!text_matches(q, description)) return true;
        ++counts->matched;
        const char* stored = f[1] != nullptr ? f[1] : "";
        const std::string key = known_name(stored, f[2]);
        if (key != current_name) {
          current_name = key;
          texts_seen.clear();
        }
        if (!texts_seen.insert(description).second) return true;
        TextHit hit;
        hit.name = user_name(stored, f[2]);
        hit.description = description;
        // Every catalog file of the stored name and type. The index folds
        // letters, so the run may hold other spellings: compared exactly.
        const char* values[] = {stored, nullptr};
        const size_t stored_size = std::strlen(stored);
        bool any = false;
        ok = read_index_from(
            cat.catalog, files, "catalog", values,
            [&](char** c) {
              const char* name = c[0] != nullptr ? c[0] : "";
              if (std::strlen(name) != stored_size || !starts_with_folded(name, stored)) {
                return false;
              }
              if (known_name(name, c[2]) != key) return true;
              const FileFacts facts = file_facts(c[2]);
              any = true;
              TextHit row = hit;
              row.has_file = true;
              const char* location = c[1];
              const DiskEntry* d = disks.of_location(location);
              const std::string loc = location != nullptr ? location : "";
              row.volume = trimmed_text(loc.data(), std::min<size_t>(loc.size(), 11));
              row.has_disk = d != nullptr;
              row.disk = d != nullptr ? d->number : 0;
              row.directory = directory_of(location);
              row.has_attributes = facts.ok;
              row.date = facts.date;
              row.type = facts.type;
              row.size = facts.size;
              if (!take(row)) {
                stopped = true;
                return false;
              }
              return true;
            },
            error);
        if (!ok) return false;
        if (!any && !stopped && !take(hit)) stopped = true;
        return !stopped;
      },
      error);
  return read && ok;
}
