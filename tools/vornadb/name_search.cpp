#include "tools/vornadb/name_search.h"

#include <algorithm>
#include <cstring>

#include "catalog/catalog.h"
#include "tools/vornadb/catalog_access.h"
#include "tools/vornadb/layouts.h"
#include "tools/vornadb/ordered_scan.h"
#include "tools/vornadb/wildcard.h"

namespace {

// The byte strings in the order the index key comparator gives texts of
// one key field: bytes compared after folding, as unsigned values, a text
// before every longer text it begins.
bool folded_less(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(wildcard_fold(x)) <
           static_cast<unsigned char>(wildcard_fold(y));
  });
}

// The prefixes to position at, in index order, none beginning with another
// (its run lies inside the other's).
std::vector<std::string> prefix_runs(const std::vector<std::string>& patterns) {
  std::vector<std::string> prefixes;
  for (const std::string& p : patterns) prefixes.push_back(index_prefix(p));
  std::sort(prefixes.begin(), prefixes.end(), folded_less);
  std::vector<std::string> runs;
  for (const std::string& p : prefixes) {
    if (runs.empty() || !starts_with_folded(p, runs.back())) runs.push_back(p);
  }
  return runs;
}

bool matches_any(const std::vector<std::string>& patterns, const std::string& name) {
  for (const std::string& p : patterns) {
    if (wildcard_match(p, name)) return true;
  }
  return false;
}

// Reads the run of `view` whose names begin with `prefix` (all of it for
// the empty prefix), or, with `whole`, all of `view` whatever its key.
// *stopped when `take` asked to stop.
bool read_run(const NameSource& source, IndexView* view, const std::string& prefix, bool whole,
              const std::vector<std::string>& patterns, const NameTake& take, SearchCounts* counts,
              bool* stopped, std::string* error) {
  const char* values[] = {whole ? nullptr : prefix.c_str(), nullptr};
  ++counts->runs;
  return read_index_from(
      source.db, view, source.label, values,
      [&](char** fields) {
        ++counts->entries;
        const char* stored = fields[source.name_field] != nullptr ? fields[source.name_field] : "";
        if (!whole && !starts_with_folded(stored, prefix)) return false;
        if (matches_any(patterns, known_name(stored, fields[source.attributes_field])) &&
            !take(fields)) {
          *stopped = true;
          return false;
        }
        return true;
      },
      error);
}

// A quick test that rules out most names before their attributes are
// decoded: every run of a pattern's characters between its wildcards and
// dots must stand in the known name (letters folded), and a run without a
// dot that is longer than every type name cannot stand in the type part
// (".ZIP"): it must stand in the stored name.
class StoredNameFilter {
 public:
  explicit StoredNameFilter(const std::vector<std::string>& patterns) {
    size_t longest_type = 0;
    for (int16_t code = 1; code < 1024; ++code) {
      const char* type = cat_file_type_name(code);
      if (type != nullptr) longest_type = std::max(longest_type, std::strlen(type));
    }
    for (const std::string& p : patterns) {
      std::vector<std::string> runs;
      std::string run;
      for (char c : p + "*") {
        if (c == '*' || c == '?' || c == '.') {
          if (run.size() > longest_type) runs.push_back(run);
          run.clear();
        } else {
          run.push_back(wildcard_fold(c));
        }
      }
      // A pattern with no such run may match any name.
      if (runs.empty()) {
        all_ = true;
        return;
      }
      runs_.push_back(runs);
    }
  }

  // False only when no pattern can match a name stored as `stored`.
  bool may_match(const char* stored) const {
    if (all_) return true;
    for (const std::vector<std::string>& runs : runs_) {
      bool all_found = true;
      for (const std::string& r : runs) {
        if (!holds_folded(stored, r)) {
          all_found = false;
          break;
        }
      }
      if (all_found) return true;
    }
    return false;
  }

 private:
  // True when `text` holds `run` (folded, not empty), letters folded.
  static bool holds_folded(const char* text, const std::string& run) {
    const char first = run[0];
    for (; *text != '\0'; ++text) {
      if (wildcard_fold(*text) != first) continue;
      size_t i = 1;
      while (i < run.size() && text[i] != '\0' && wildcard_fold(text[i]) == run[i]) ++i;
      if (i == run.size()) return true;
    }
    return false;
  }

  bool all_ = false;
  std::vector<std::vector<std::string>> runs_;
};

// Matches held in memory before they go to a temporary file.
constexpr size_t kMatchMemory = 8 * 1024 * 1024;

// The whole of `view` read in file order: kDone, kUseIndex or kFailed.
ScanOutcome scan_whole(const NameSource& source, IndexView* view,
                       const std::vector<std::string>& patterns, const NameTake& take,
                       SearchCounts* counts, std::string* error) {
  int64_t records = 0;
  StoredNameFilter filter(patterns);
  // The name and the attributes decide; the record's other fields are split
  // only for the matches.
  RecordGate gate;
  gate.fields = static_cast<int16_t>(std::max(source.name_field, source.attributes_field) + 1);
  gate.pass = [&](char** fields) {
    ++records;
    const char* stored = fields[source.name_field] != nullptr ? fields[source.name_field] : "";
    if (!filter.may_match(stored)) return false;
    return matches_any(patterns, known_name(stored, fields[source.attributes_field]));
  };
  const ScanOutcome outcome = scan_in_index_order(
      source.db, view, source.data_path, [](char**) { return true; }, take, kMatchMemory,
      source.label, error, &gate);
  if (outcome != ScanOutcome::kUseIndex) counts->entries += records;
  return outcome;
}

}  // namespace

bool name_source(Database* db, const char* label, const char* index_name, int16_t name_field,
                 int16_t attributes_field, NameSource* out, std::string* error) {
  *out = NameSource{};
  out->db = db;
  out->label = label;
  out->name_field = name_field;
  out->attributes_field = attributes_field;
  if (db_field_count(db) <= std::max(name_field, attributes_field)) {
    *error = std::string("the ") + label + " database has too few fields (" +
             std::to_string(db_field_count(db)) + ")";
    return false;
  }
  IndexView* view = db_index(db, index_name);
  if (view != nullptr && db_index_number(db, view) > 0) {
    char** keys = db_key_field_names(db, view);
    char** fields = db_field_names(db);
    if (keys != nullptr && keys[0] != nullptr && fields != nullptr &&
        std::string(keys[0]) == fields[name_field]) {
      out->name_index = view;
      return true;
    }
  }
  // Every keyed index holds one entry per record.
  for (char** n = db_index_names(db); n != nullptr && *n != nullptr; ++n) {
    IndexView* other = db_index(db, *n);
    if (other != nullptr && db_index_number(db, other) > 0) {
      out->any_order = other;
      return true;
    }
  }
  *error = std::string("the ") + label + " database has no index to read it by";
  return false;
}

std::string known_name(const char* stored, const char* attributes) {
  std::string name = stored != nullptr ? stored : "";
  Attributes a;
  if (attributes != nullptr && decode_attributes(attributes, &a)) {
    const char* type = a.type != FILE_TYPE_NONE ? cat_file_type_name(a.type) : nullptr;
    if (type != nullptr) name += std::string(".") + type;
  }
  return name;
}

std::string index_prefix(const std::string& pattern) {
  std::string prefix = wildcard_literal_prefix(pattern);
  return prefix.substr(0, prefix.find('.'));
}

bool search_names(const NameSource& source, const std::vector<std::string>& patterns,
                  const NameTake& take, SearchCounts* counts, std::string* error) {
  bool stopped = false;
  IndexView* whole = source.name_index != nullptr ? source.name_index : source.any_order;
  const std::vector<std::string> runs =
      source.name_index != nullptr ? prefix_runs(patterns) : std::vector<std::string>{""};
  if (runs.size() == 1 && runs[0].empty()) {
    const ScanOutcome scanned = scan_whole(source, whole, patterns, take, counts, error);
    if (scanned != ScanOutcome::kUseIndex) return scanned == ScanOutcome::kDone;
  }
  if (source.name_index == nullptr) {
    return read_run(source, source.any_order, "", true, patterns, take, counts, &stopped, error);
  }
  for (const std::string& prefix : runs) {
    if (!read_run(source, source.name_index, prefix, false, patterns, take, counts, &stopped,
                  error)) {
      return false;
    }
    if (stopped) return true;
  }
  return true;
}
