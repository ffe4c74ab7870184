/*
 * Compares an open database with the table of needs chosen by `which` and sends one message for
 * each mismatch to the caller's sink. check_converter_needs walks the needed indexes first and
 * looks at the field count last. Both go through report, which sends and counts in one step, so
 * the result equals the number of messages. A mismatch does not end the walk, so one call lists
 * them all.
 */
#include "tools/vornadb/schema_check.h"

#include <string>

namespace {

// Folds only the ASCII letters, so other bytes must match exactly. Comparing sizes first keeps
// b[i] inside the string.
bool same_name(const std::string& a, const char* b) {
  if (a.size() != std::string(b).size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

void report(DbCheckSink sink, void* context, const std::string& message, int32_t* count) {
  sink(context, message.c_str());
  ++*count;
}

}  // namespace

int32_t check_converter_needs(Database* db, CatDatabase which, DbCheckSink sink, void* context) {
  const CatDatabaseNeeds& need = cat_database_needs(which);
  int32_t problems = 0;
  char** names = db_field_names(db);
  const int16_t fields = db_field_count(db);
  for (int16_t i = 0; i < need.index_count; ++i) {
    const CatIndexNeed& index = need.indexes[i];
    IndexView* view = db_index(db, index.name);
    if (view == nullptr) {
      report(sink, context,
             std::string("no index \"") + index.name + "\"; " + need.programs +
                 " need it and end with " + std::to_string(index.code) + " without it",
             &problems);
      continue;
    }
    // Field numbers count from 1 and 0 means no search field; these tests keep names[search_field
    // - 1] in range.
    if (index.search_field == 0 || names == nullptr || index.search_field > fields) continue;
    char** keys = db_key_field_names(db, view);
    const std::string wanted = names[index.search_field - 1];
    // The key must be the wanted field and nothing more: an index on "A,B" is reported even when
    // "A" is wanted. keys[1] is read only once keys[0] is known not to be the terminator.
    if (keys == nullptr || keys[0] == nullptr || !same_name(wanted, keys[0]) || keys[1] != nullptr) {
      std::string keyed;
      for (int16_t k = 0; keys != nullptr && keys[k] != nullptr; ++k) {
        keyed += (k == 0 ? "" : ",") + std::string(keys[k]);
      }
      report(sink, context,
             std::string("index \"") + index.name + "\" is keyed on " +
                 (keyed.empty() ? std::string("nothing") : keyed) + "; the converters search it by " +
                 wanted + " (field " + std::to_string(index.search_field) + ") alone",
             &problems);
    }
  }
  if (fields != need.field_count) {
    report(sink, context,
           std::to_string(fields) + " fields; the converters write records of " +
               std::to_string(need.field_count) + " fields to the Vorna " + need.label +
               " and end with " + std::to_string(need.open_code) + " on any other count",
           &problems);
  }
  return problems;
}
