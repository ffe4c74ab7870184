// The SQLite peer of the realistic benchmark (tests/bench/realistic_run.sh):
// does a converter's work against SQLite. It stores the same raw field bytes
// per record as the converter stored, into four tables carrying the same 13
// indexes (made before the first row), and makes the same look-ups (one per
// disk by volume, and for Telvanto one per described file by file name), in
// one transaction, with prepared statements and SQLite's default pragmas and
// page cache.
//
//   sqlite_converter_peer OPS OUT.sqlite
//
// OPS is the converter's work as a stream of operations in the converter's
// order, written by tests/bench/peer_ops.py from the converted catalog:
//   'I' table count (count x: u16 length, bytes)   store a record
//   'L' table length bytes                         look a key up
// (table: 0 descriptions, 1 files, 2 disks, 3 members; one byte each, the
// count one byte, lengths little-endian). Reading the stream stands for
// reading the foreign catalog. Prints the records stored and the look-ups
// made.
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct TableSpec {
  const char* name;
  int columns;
  std::vector<std::vector<int>> indexes;  // column positions, one index each
  int lookup_column;                      // the column an 'L' searches; -1 none
};

// The four Vorna databases: their fields in dictionary order and their named
// indexes, by field position.
const TableSpec kTables[] = {
    {"descriptions", 4, {{1}}, 1},
    {"files", 6, {{0}, {1}, {1, 0}, {5, 0}}, -1},
    {"disks", 8, {{6}, {3}, {0}, {5, 0}, {2, 0}, {7, 6}}, 0},
    {"members", 6, {{0}, {3, 4}}, -1},
};
constexpr int kTableCount = 4;

bool exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite_converter_peer: %s: %s\n", sql.c_str(), message ? message : "?");
    sqlite3_free(message);
    return false;
  }
  return true;
}

struct Reader {
  FILE* in;
  bool byte(int* out) {
    const int c = std::getc(in);
    if (c == EOF) return false;
    *out = c;
    return true;
  }
  bool field(std::string* out) {
    int lo = 0, hi = 0;
    if (!byte(&lo) || !byte(&hi)) return false;
    const size_t n = static_cast<size_t>(lo | hi << 8);
    out->resize(n);
    return n == 0 || std::fread(out->data(), 1, n, in) == n;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: sqlite_converter_peer OPS OUT.sqlite\n");
    return 2;
  }
  FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "sqlite_converter_peer: cannot read %s\n", argv[1]);
    return 1;
  }
  std::remove(argv[2]);
  sqlite3* db = nullptr;
  if (sqlite3_open(argv[2], &db) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite_converter_peer: cannot open %s\n", argv[2]);
    return 1;
  }
  bool ok = true;
  int index_number = 0;
  for (const TableSpec& t : kTables) {
    std::string sql = std::string("CREATE TABLE ") + t.name + "(";
    for (int c = 0; c < t.columns; ++c) sql += std::string(c ? ", " : "") + "c" + std::to_string(c);
    ok = ok && exec(db, sql + ")");
    for (const std::vector<int>& columns : t.indexes) {
      std::string list;
      for (int c : columns) list += (list.empty() ? "c" : ", c") + std::to_string(c);
      ok = ok && exec(db, "CREATE INDEX i" + std::to_string(++index_number) + " ON " + t.name +
                              "(" + list + ")");
    }
  }
  ok = ok && exec(db, "BEGIN");
  sqlite3_stmt* inserts[kTableCount] = {};
  sqlite3_stmt* lookups[kTableCount] = {};
  for (int i = 0; ok && i < kTableCount; ++i) {
    std::string sql = std::string("INSERT INTO ") + kTables[i].name + " VALUES(";
    for (int c = 0; c < kTables[i].columns; ++c) sql += c ? ",?" : "?";
    ok = sqlite3_prepare_v2(db, (sql + ")").c_str(), -1, &inserts[i], nullptr) == SQLITE_OK;
    if (ok && kTables[i].lookup_column >= 0) {
      sql = std::string("SELECT rowid FROM ") + kTables[i].name + " WHERE c" +
            std::to_string(kTables[i].lookup_column) + " = ?";
      ok = sqlite3_prepare_v2(db, sql.c_str(), -1, &lookups[i], nullptr) == SQLITE_OK;
    }
  }
  Reader r{in};
  std::vector<std::string> fields(8);
  long long stored = 0, looked_up = 0, found = 0;
  int op = 0;
  while (ok && r.byte(&op)) {
    int table = 0;
    ok = r.byte(&table) && table < kTableCount;
    if (!ok) break;
    if (op == 'L') {
      sqlite3_stmt* st = lookups[table];
      ok = st != nullptr && r.field(&fields[0]);
      if (!ok) break;
      sqlite3_bind_blob(st, 1, fields[0].data(), static_cast<int>(fields[0].size()),
                        SQLITE_STATIC);
      const int step = sqlite3_step(st);
      found += step == SQLITE_ROW;
      ok = (step == SQLITE_ROW || step == SQLITE_DONE) && sqlite3_reset(st) == SQLITE_OK;
      ++looked_up;
      continue;
    }
    int count = 0;
    ok = op == 'I' && r.byte(&count) && count == kTables[table].columns;
    sqlite3_stmt* st = inserts[table];
    for (int c = 0; ok && c < count; ++c) {
      ok = r.field(&fields[static_cast<size_t>(c)]);
      const std::string& f = fields[static_cast<size_t>(c)];
      sqlite3_bind_blob(st, c + 1, f.data(), static_cast<int>(f.size()), SQLITE_STATIC);
    }
    ok = ok && sqlite3_step(st) == SQLITE_DONE && sqlite3_reset(st) == SQLITE_OK;
    ++stored;
  }
  std::fclose(in);
  for (int i = 0; i < kTableCount; ++i) {
    sqlite3_finalize(inserts[i]);
    sqlite3_finalize(lookups[i]);
  }
  ok = ok && exec(db, "COMMIT");
  sqlite3_close(db);
  if (!ok) {
    std::fprintf(stderr, "sqlite_converter_peer: storing the records failed\n");
    return 1;
  }
  std::printf("%lld records, %lld look-ups (%lld found)\n", stored, looked_up, found);
  return 0;
}
