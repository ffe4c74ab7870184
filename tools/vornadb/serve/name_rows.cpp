/*
 * Searches three databases of the catalog by name, one after another, and decodes each kept match
 * into a Row. A small table holds what differs between them: the index to walk, the field with the
 * name, the ExportRows method that packs a record and the list that takes the rows. Offset and
 * limit count afresh for each database, but the deadline is shared, so running out of time in one
 * leaves the later ones unsearched.
 */
#include "tools/vornadb/serve/name_rows.h"

#include "tools/vornadb/name_search.h"

namespace {

struct Source {
  Database* db;
  const char* label;
  const char* index;
  int16_t name_field;
  void (ExportRows::*build)(char**, PackedRow*);
  FoundRows* out;
};

}  // namespace

bool find_by_name(CatalogSession& session, const std::vector<std::string>& patterns,
                  size_t offset, size_t limit, const NameFilter& keep, Deadline* deadline,
                  NameFinds* out, std::string* error) {
  const VornaCatalog& cat = session.catalog();
  const Source sources[] = {
      {cat.catalog, "catalog", "vrncatfn", 0, &ExportRows::file, &out->files},
      {cat.member, "archive-member", "file index", 0, &ExportRows::member, &out->members},
      {cat.description, "description", "vrnfiles", 1, &ExportRows::description,
       &out->descriptions},
  };
  PackedRow packed;
  for (const Source& s : sources) {
    NameSource source;
    if (!name_source(s.db, s.label, s.index, s.name_field, 2, &source, error)) return false;
    size_t matched = 0;
    SearchCounts counts;
    const bool ok = search_names(
        source, patterns,
        [&](char** f) {
          if (deadline->passed()) {
            out->stopped = true;
            return false;
          }
          if (keep && !keep(known_name(f[s.name_field], f[2]))) return true;
          // With offset 10 the matches numbered 0 to 9 are dropped and the eleventh is the first
          // one kept.
          if (matched++ < offset) return true;
          // Tested before adding, so `more` is set only when a match beyond the limit really
          // exists.
          if (s.out->rows.size() >= limit) {
            s.out->more = true;
            return false;
          }
          (session.rows().*s.build)(f, &packed);
          Row row = unpack_values(packed.data(), packed.size());
          // A description's name is shown as the name is known, with the
          // extension its type stands for.
          if (s.out == &out->descriptions) {
            row[col::kDescName] = text_value(known_name(f[s.name_field], f[2]));
          }
          s.out->rows.push_back(std::move(row));
          return true;
        },
        &counts, error);
    if (!ok) return false;
    if (out->stopped) break;
  }
  return true;
}
