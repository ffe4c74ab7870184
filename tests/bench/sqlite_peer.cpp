// The SQLite peer of the whole-run benchmark: stores the records of a
// converted Vorna catalog in an SQLite database with the same indexes, in
// one transaction, with prepared statements and default pragmas.
//
//   sqlite_peer EXPORT.csv OUT.sqlite
//
// EXPORT.csv is `vornadb export DIR --format csv` of the catalog a converter
// wrote, so the peer stores exactly the records the converter stored (disks,
// files, archive members, descriptions; decoded, as export shows them), and
// reading and parsing that file stands for reading the foreign catalog.
// Prints the number of records stored.
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "tests/support/csv.h"

namespace {

struct TableSpec {
  const char* name;
  int columns;
  std::vector<const char*> indexes;  // column lists, one index each
};

// The indexes of the Vorna databases, on the columns export shows for the
// fields they are built from.
const TableSpec kTables[] = {
    {"disks",
     9,
     {"disk", "serial", "volume", "source, volume", "category, volume", "files, disk"}},
    {"files", 8, {"name", "location", "location, name", "type, name"}},
    {"members", 8, {"name", "disk, archive"}},
    {"descriptions", 6, {"name"}},
};

bool exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite_peer: %s: %s\n", sql.c_str(), message ? message : "?");
    sqlite3_free(message);
    return false;
  }
  return true;
}

bool read_line(FILE* in, std::string* line) {
  line->clear();
  char buf[4096];
  while (std::fgets(buf, sizeof buf, in) != nullptr) {
    line->append(buf);
    if (!line->empty() && line->back() == '\n') {
      line->pop_back();
      return true;
    }
  }
  return !line->empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: sqlite_peer EXPORT.csv OUT.sqlite\n");
    return 2;
  }
  FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "sqlite_peer: cannot read %s\n", argv[1]);
    return 1;
  }
  std::remove(argv[2]);
  sqlite3* db = nullptr;
  if (sqlite3_open(argv[2], &db) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite_peer: cannot open %s\n", argv[2]);
    return 1;
  }
  bool ok = true;
  for (const TableSpec& t : kTables) {
    std::string sql = std::string("CREATE TABLE ") + t.name + "(";
    for (int c = 0; c < t.columns; ++c) sql += std::string(c ? ", " : "") + "c" + std::to_string(c);
    ok = ok && exec(db, sql + ")");
  }
  ok = ok && exec(db, "BEGIN");

  std::vector<sqlite3_stmt*> inserts(sizeof kTables / sizeof kTables[0], nullptr);
  for (size_t i = 0; ok && i < inserts.size(); ++i) {
    std::string sql = std::string("INSERT INTO ") + kTables[i].name + " VALUES(";
    for (int c = 0; c < kTables[i].columns; ++c) sql += c ? ",?" : "?";
    ok = sqlite3_prepare_v2(db, (sql + ")").c_str(), -1, &inserts[i], nullptr) == SQLITE_OK;
  }
  // The indexes exist before the first row, as they do in the Vorna
  // databases, so every insert maintains them.
  std::vector<std::vector<std::string>> header_names(inserts.size());
  std::string line;
  std::vector<std::string> fields;
  long long stored = 0;
  size_t table = inserts.size();
  bool header = false;
  while (ok && read_line(in, &line)) {
    if (line.rfind("# ", 0) == 0) {
      table = inserts.size();
      for (size_t i = 0; i < inserts.size(); ++i) {
        if (line.substr(2) == kTables[i].name) table = i;
      }
      header = true;
      continue;
    }
    if (line.empty() || table == inserts.size()) continue;
    // Export writes no line break inside a field, so a line is a row.
    std::vector<std::vector<std::string>> rows = parse_csv(line);
    if (rows.empty()) continue;
    fields = std::move(rows[0]);
    if (header) {
      // Index on the columns by their export names.
      header = false;
      header_names[table] = fields;
      for (const char* columns : kTables[table].indexes) {
        std::string list;
        std::string rest = columns;
        while (!rest.empty()) {
          const size_t comma = rest.find(", ");
          const std::string name = rest.substr(0, comma);
          rest = comma == std::string::npos ? "" : rest.substr(comma + 2);
          for (size_t c = 0; c < fields.size(); ++c) {
            if (fields[c] == name) list += (list.empty() ? "c" : ", c") + std::to_string(c);
          }
        }
        static int number = 0;
        ok = ok && exec(db, "CREATE INDEX i" + std::to_string(++number) + " ON " +
                                kTables[table].name + "(" + list + ")");
      }
      continue;
    }
    sqlite3_stmt* st = inserts[table];
    for (int c = 0; c < kTables[table].columns; ++c) {
      const std::string& f = c < static_cast<int>(fields.size()) ? fields[c] : std::string();
      sqlite3_bind_text(st, c + 1, f.data(), static_cast<int>(f.size()), SQLITE_TRANSIENT);
    }
    ok = sqlite3_step(st) == SQLITE_DONE && sqlite3_reset(st) == SQLITE_OK;
    ++stored;
  }
  std::fclose(in);
  for (sqlite3_stmt* st : inserts) sqlite3_finalize(st);
  ok = ok && exec(db, "COMMIT");
  sqlite3_close(db);
  if (!ok) {
    std::fprintf(stderr, "sqlite_peer: storing the records failed\n");
    return 1;
  }
  std::printf("%lld\n", stored);
  return 0;
}
