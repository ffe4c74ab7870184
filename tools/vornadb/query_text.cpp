#include "tools/vornadb/query_text.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "tools/vornadb/data_scan.h"
#include "tools/vornadb/layouts.h"
#include "tools/vornadb/name_search.h"
#include "tools/vornadb/row_sort.h"
#include "tools/vornadb/wildcard.h"

namespace {

// Matching descriptions held in memory before they go to a temporary file.
constexpr size_t kMatchMemory = 1024 * 1024;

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

namespace {

// The matching descriptions of one stored name, answered together by one
// pass over the catalog files of that name.
class NameRun {
 public:
  NameRun(const VornaCatalog& cat, IndexView* files, const DiskList& disks, bool same_attributes,
          const TextTake& take, std::string* error)
      : cat_(cat),
        files_(files),
        disks_(disks),
        same_attributes_(same_attributes),
        take_(take),
        error_(error) {}

  const std::string& stored() const { return stored_; }
  bool stopped() const { return stopped_; }

  // Starts the run of another stored name.
  void start(const std::string& stored) {
    stored_ = stored;
    hits_.clear();
    seen_.clear();
  }

  // A matching description of the run's stored name; the same known name
  // and text (and, for same_attributes, attributes) once only.
  void add(const char* attributes, const std::string& description) {
    const std::string key = known_name(stored_.c_str(), attributes);
    const std::string stored_attributes = attributes != nullptr ? attributes : "";
    if (!seen_.insert(key + '\0' + description + '\0' +
                      (same_attributes_ ? stored_attributes : std::string()))
             .second) {
      return;
    }
    Hit h;
    h.key = key;
    h.attributes = stored_attributes;
    h.hit.name = user_name(stored_.c_str(), attributes);
    h.hit.description = description;
    hits_.push_back(std::move(h));
  }

  // Hands out the rows of the run's descriptions: each with every catalog
  // file of its stored name and type, or alone when there is none. The
  // index folds letters, so the run of the name may hold other spellings:
  // names are compared exactly. False on a read failure.
  bool finish() {
    if (hits_.empty()) return true;
    const char* values[] = {stored_.c_str(), nullptr};
    const bool ok = read_index_from(
        cat_.catalog, files_, "catalog", values,
        [&](char** c) {
          const char* name = c[0] != nullptr ? c[0] : "";
          if (std::strlen(name) != stored_.size() || !starts_with_folded(name, stored_)) {
            return false;
          }
          if (stored_ != name) return true;
          const std::string key = known_name(name, c[2]);
          const char* attributes = c[2] != nullptr ? c[2] : "";
          bool facts_known = false;
          FileFacts facts;
          for (Hit& h : hits_) {
            if (h.key != key || (same_attributes_ && h.attributes != attributes)) continue;
            if (!facts_known) {
              facts = file_facts(c[2]);
              facts_known = true;
            }
            h.any = true;
            TextHit row = h.hit;
            fill_file(c[1], facts, &row);
            if (!take_(row)) {
              stopped_ = true;
              return false;
            }
          }
          return true;
        },
        error_);
    if (!ok) return false;
    for (const Hit& h : hits_) {
      if (stopped_) break;
      if (!h.any && !take_(h.hit)) stopped_ = true;
    }
    hits_.clear();
    return true;
  }

 private:
  struct Hit {
    std::string key;         // the known name, untrimmed
    std::string attributes;  // of the description, as stored
    TextHit hit;             // without a file
    bool any = false;  // a file of the name was found
  };

  void fill_file(const char* location, const FileFacts& facts, TextHit* row) const {
    const DiskEntry* d = disks_.of_location(location);
    const std::string loc = location != nullptr ? location : "";
    row->has_file = true;
    row->volume = trimmed_text(loc.data(), std::min<size_t>(loc.size(), 11));
    row->has_disk = d != nullptr;
    row->disk = d != nullptr ? d->number : 0;
    row->directory = directory_of(location);
    row->has_attributes = facts.ok;
    row->date = facts.date;
    row->type = facts.type;
    row->size = facts.size;
  }

  const VornaCatalog& cat_;
  IndexView* files_;
  const DiskList& disks_;
  bool same_attributes_;
  const TextTake& take_;
  std::string* error_;
  std::string stored_;
  std::vector<Hit> hits_;
  std::set<std::string> seen_;
  bool stopped_ = false;
};

}  // namespace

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

  NameRun run(cat, files, disks, query.same_attributes, take, error);
  bool ok = true;
  // One matching description into the runs of stored names, which must
  // come one whole run after another. False to stop.
  auto feed = [&](const char* stored, const char* attributes, const std::string& description) {
    if (stored != run.stored()) {
      ok = run.finish();
      if (!ok || run.stopped()) return false;
      run.start(stored);
    }
    run.add(attributes, description);
    return true;
  };

  // In file order first, one block read at a time, the matches sorted by
  // stored name; should the data file not be read that way, through the
  // index, which keeps the records of one stored name together.
  if (!cat.description_data.empty()) {
    RowSorter matches({0}, kMatchMemory);
    PackedRow row;
    bool kept = true;
    std::string scan_error;
    const bool scanned = scan_data_records(
        cat.description_data, 4,
        [&](char** f) {
          ++counts->descriptions;
          const char* text = f[0] != nullptr ? f[0] : "";
          if (!text_matches(q, text)) return true;
          ++counts->matched;
          row.clear();
          row.add_text(f[1] != nullptr ? f[1] : "");
          row.add_text(f[2]);
          row.add_text(text);
          kept = matches.add(row.data(), row.size());
          return kept;
        },
        &scan_error);
    if (scanned && kept && matches.finish()) {
      Cell cells[3];
      std::string stored, attributes;
      const bool read = matches.each([&](const char* packed, size_t size) {
        unpack_cells(packed, size, cells, 3);
        stored.assign(cells[0].text, cells[0].size);
        const bool has_attributes = cells[1].kind == Value::kText;
        attributes.assign(has_attributes ? cells[1].text : "", has_attributes ? cells[1].size : 0);
        return feed(stored.c_str(), has_attributes ? attributes.c_str() : nullptr,
                    std::string(cells[2].text, cells[2].size));
      });
      if (!read && ok && !run.stopped()) {
        *error = "reading back the matching descriptions from a temporary file failed";
        return false;
      }
      if (ok && !run.stopped()) ok = run.finish();
      return ok;
    }
    *counts = TextCounts{};
  }
  bool read = read_whole_index(
      cat.description, by_name, "description",
      [&](char** f) {
        ++counts->descriptions;
        const char* text = f[0] != nullptr ? f[0] : "";
        if (!text_matches(q, text)) return true;
        ++counts->matched;
        return feed(f[1] != nullptr ? f[1] : "", f[2], text);
      },
      error);
  if (read && ok && !run.stopped()) ok = run.finish();
  return read && ok;
}
