#include "tools/repair/repair.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#include "engine/btree/build.h"
#include "platform/dosfs.h"
#include "tools/repair/data_walk.h"
#include "tools/repair/index_defs.h"

namespace {

constexpr int16_t kDefaultPageSize = 2048;
// Checker lines shown per database; the rest are counted.
constexpr size_t kProblemLines = 20;
// Bytes per write of a mended data file.
constexpr size_t kWriteChunk = 1 << 20;

std::string host_of(const std::string& dos) {
  char buffer[PLAT_MAX_HOST_PATH];
  if (plat_dos_to_host(dos.c_str(), buffer, PLAT_MAX_HOST_PATH) != 1) return "";
  return buffer;
}

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return s;
}

std::string base_name(const std::string& host) {
  const size_t slash = host.find_last_of('/');
  return slash == std::string::npos ? host : host.substr(slash + 1);
}

// Every name a repair of one database uses: DOS names for the engine, host
// paths for the renames.
struct Names {
  std::string dos;        // PREFIX\NAME
  std::string temp_dos;   // PREFIX\NAME6$R
  std::string data, index, temp_data, temp_index, old_index, old_data, dir;
};

bool make_names(const std::string& dos, Names* n, std::string* error) {
  const size_t cut = dos.find_last_of("\\:");
  const std::string prefix = cut == std::string::npos ? "" : dos.substr(0, cut + 1);
  std::string name = dos.substr(cut == std::string::npos ? 0 : cut + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  name = upper(name);
  if (name.empty() || name.size() > 8) {
    *error = "'" + dos + "' does not name a database (a DOS name of 1 to 8 characters)";
    return false;
  }
  n->dos = prefix + name;
  n->temp_dos = prefix + name.substr(0, 6) + "$R";
  n->data = host_of(n->dos + ".DB");
  n->index = host_of(n->dos + ".IDX");
  n->temp_data = host_of(n->temp_dos + ".DB");
  n->temp_index = host_of(n->temp_dos + ".IDX");
  n->old_index = host_of(n->dos + ".OLD");
  n->old_data = host_of(n->dos + ".ODB");
  if (n->data.empty() || n->index.empty() || n->temp_data.empty() || n->temp_index.empty() ||
      n->old_index.empty() || n->old_data.empty()) {
    *error = "the drive of " + dos + " is not mapped";
    return false;
  }
  n->dir = repair_directory_of(n->index);
  return true;
}

bool read_host_file(const std::string& path, std::vector<uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

struct Collector {
  std::vector<std::string> lines;
  int32_t count = 0;
};

void collect(void* context, const char* message) {
  auto* c = static_cast<Collector*>(context);
  ++c->count;
  if (c->lines.size() < kProblemLines) c->lines.push_back(message);
}

void add_problem_lines(const Collector& c, std::vector<std::string>* lines) {
  for (const std::string& l : c.lines) lines->push_back("index file: " + l);
  if (c.count > static_cast<int32_t>(c.lines.size())) {
    lines->push_back("index file: " + std::to_string(c.count - static_cast<int32_t>(c.lines.size())) +
                     " further problems");
  }
}

// The database being repaired, held open from repair_lock_database to
// repair_unlock_database: its open took the exclusive lock and rolled back a
// journal an interrupted run left, and keeping it open keeps the lock. The
// repair's own looks at it go through this handle.
struct Held {
  Database* db = nullptr;
  std::string dos;
  int16_t open_error = DB_OK;  // db_error of its open: DB_OK when the index opened
};
Held held;

// Opens the database `dos` through the engine (the held one when it is that
// database). Null when it cannot be opened at all; *usable tells whether its
// index file opened (no fall-back to physical order).
Database* open_db(const std::string& dos, bool* usable) {
  if (held.db != nullptr && dos == held.dos) {
    *usable = held.open_error == DB_OK;
    db_error = held.open_error;
    return held.db;
  }
  std::vector<char> path(dos.begin(), dos.end());
  path.push_back('\0');
  Database* db = db_open(path.data());
  *usable = db != nullptr && db_error == DB_OK;
  return db;
}

// Closes a database open_db gave, unless it is the held one.
int16_t close_db(Database* db) { return db == held.db ? 1 : db_close(db); }

// The checker's verdict on the database as it is: problems found (0: sound),
// with up to kProblemLines of them added to `lines`.
int32_t check_as_is(const std::string& dos, std::vector<std::string>* lines) {
  bool usable = false;
  Database* db = open_db(dos, &usable);
  if (db == nullptr) {
    lines->push_back("database cannot be opened (engine error " + std::to_string(db_error) + ")");
    return 1;
  }
  int32_t problems = 0;
  if (!usable) {
    lines->push_back("index file: cannot be used (engine error " + std::to_string(db_error) + ")");
    problems = 1;
  } else {
    Collector c;
    const int32_t n = db_check(db, collect, &c);
    problems = n < 0 ? 1 : std::max(n, c.count);
    if (n < 0) lines->push_back("index file: the checker could not run");
    add_problem_lines(c, lines);
  }
  close_db(db);
  return problems;
}

// True when the old index file opens as a database with an empty catalog.
bool opens_with_empty_catalog(const std::string& dos) {
  bool usable = false;
  Database* db = open_db(dos, &usable);
  if (db == nullptr) return false;
  bool empty = false;
  if (usable) {
    char** names = db_index_names(db);
    empty = names != nullptr && names[0] == nullptr;
  }
  close_db(db);
  return empty;
}

// Entries of the new index file, their keys in one arena that is sized
// before the first key goes in, so the entries can point into it.
struct Entries {
  std::vector<uint8_t> arena;
  std::vector<BtBuildEntry> items;
  void add(const uint8_t* key, size_t length, int32_t address) {
    const size_t at = arena.size();
    arena.insert(arena.end(), key, key + length);
    items.push_back({arena.data() + at, static_cast<int16_t>(length), address});
  }
};

// Visits every entry of the new index file: the catalog entries, then per
// record its key under each keyed index, per free block its two free-space
// entries. `visit(key, length, address)`; false with `error` when a key is
// longer than `longest`.
template <typename Visit>
bool for_each_entry(const std::vector<uint8_t>& data, const DataWalk& walk,
                    const std::vector<IndexDef>& defs, int32_t longest, std::string* error,
                    Visit visit) {
  for (const IndexDef& d : defs) {
    visit(reinterpret_cast<const uint8_t*>(d.catalog_key.data()), d.catalog_key.size(), d.value);
  }
  const size_t n_fields = walk.field_names.size();
  std::vector<const uint8_t*> text(n_fields);
  std::vector<size_t> text_length(n_fields);
  std::vector<uint8_t> key(static_cast<size_t>(longest) + 1);
  for (const WalkStretch& s : walk.stretches) {
    if (s.free) {
      const uint8_t by_size[3] = {0xFF, static_cast<uint8_t>(s.size >> 8),
                                  static_cast<uint8_t>(s.size)};
      const uint8_t by_address[5] = {0xFE, static_cast<uint8_t>(s.address >> 24),
                                     static_cast<uint8_t>(s.address >> 16),
                                     static_cast<uint8_t>(s.address >> 8),
                                     static_cast<uint8_t>(s.address)};
      visit(by_size, sizeof by_size, s.address);
      visit(by_address, sizeof by_address, s.size);
      continue;
    }
    // A sound record: N zero-terminated texts from address + 2.
    const uint8_t* p = data.data() + s.address + 2;
    for (size_t f = 0; f < n_fields; ++f) {
      text[f] = p;
      text_length[f] = std::strlen(reinterpret_cast<const char*>(p));
      p += text_length[f] + 1;
    }
    for (const IndexDef& d : defs) {
      if (d.number == 0) continue;
      size_t len = 1;
      for (int16_t f : d.key_fields) len += text_length[static_cast<size_t>(f)] + 1;
      if (len > static_cast<size_t>(longest)) {
        *error = "the record at " + std::to_string(s.address) + " has a key of " +
                 std::to_string(len) + " bytes for index \"" + d.name +
                 "\"; an index page holds keys of at most " + std::to_string(longest) + " bytes";
        return false;
      }
      key[0] = static_cast<uint8_t>(d.number);
      size_t at = 1;
      for (int16_t f : d.key_fields) {
        const size_t t = text_length[static_cast<size_t>(f)];
        std::memcpy(key.data() + at, text[static_cast<size_t>(f)], t + 1);
        at += t + 1;
      }
      visit(key.data(), len, s.address);
    }
  }
  return true;
}

bool gather_entries(const std::vector<uint8_t>& data, const DataWalk& walk,
                    const std::vector<IndexDef>& defs, int32_t longest, Entries* out,
                    std::string* error) {
  size_t bytes = 0;
  size_t count = 0;
  if (!for_each_entry(data, walk, defs, longest, error,
                      [&](const uint8_t*, size_t length, int32_t) {
                        bytes += length;
                        ++count;
                      })) {
    return false;
  }
  if (count > static_cast<size_t>(INT32_MAX)) {
    *error = "the database has more index entries than one index file can hold";
    return false;
  }
  out->arena.reserve(bytes);
  out->items.reserve(count);
  for_each_entry(data, walk, defs, longest, error,
                 [&](const uint8_t* key, size_t length, int32_t address) {
                   out->add(key, length, address);
                 });
  std::sort(out->items.begin(), out->items.end(), [](const BtBuildEntry& a, const BtBuildEntry& b) {
    const int16_t r = db_key_order(a.key, a.key_length, b.key, b.key_length);
    if (r != 0) return r < 0;
    return a.address < b.address;
  });
  return true;
}

// Writes the mended data file as a new file (DOS name).
bool write_new_file(const std::string& dos, const std::vector<uint8_t>& bytes) {
  const int16_t fd = plat_create_dos(dos.c_str());
  if (fd < 0) return false;
  bool ok = true;
  for (size_t at = 0; ok && at < bytes.size(); at += kWriteChunk) {
    const int32_t n = static_cast<int32_t>(std::min(kWriteChunk, bytes.size() - at));
    ok = plat_write(fd, bytes.data() + at, n) == n;
  }
  if (plat_close(fd) != 0) ok = false;
  return ok;
}

// Builds the new index file `dos`.IDX and runs the tree checker on it.
bool build_index_file(const Names& names, int16_t page_size, const Entries& entries,
                      std::vector<std::string>* lines, int32_t* pages, std::string* error) {
  const std::string index_dos = names.temp_dos + ".IDX";
  if (bt_create_file(index_dos.c_str(), page_size) != 1) {
    *error = "cannot create " + names.temp_index + " (index layer error " +
             std::to_string(bt_error) + ")";
    return false;
  }
  BTreeHandle* h = bt_open(index_dos.c_str(), db_key_order);
  if (h == nullptr) {
    *error = "cannot open " + names.temp_index + " (index layer error " +
             std::to_string(bt_error) + ")";
    return false;
  }
  bool ok = bt_build(h, entries.items.data(), static_cast<int32_t>(entries.items.size())) == 1;
  if (!ok) {
    *error = "cannot build " + names.temp_index + " (index layer error " +
             std::to_string(bt_error) + ", class " + std::to_string(bt_error_class) + ")";
  } else {
    *pages = h->tree->page_count;
    Collector c;
    const int32_t n = bt_check_tree(h, collect, &c);
    if (n != 0) {
      add_problem_lines(c, lines);
      *error = "the rebuilt index file does not pass the tree checker";
      ok = false;
    }
  }
  if (bt_close(h) != 1 && ok) {
    *error = "cannot write " + names.temp_index + " (index layer error " +
             std::to_string(bt_error) + ")";
    ok = false;
  }
  return ok;
}

void remove_temporaries(const RepairFileOps& ops, const Names& n) {
  ops.remove_file(n.temp_index);
  ops.remove_file(n.temp_data);
}

std::string plural(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

bool repair_lock_database(const std::string& dos, std::string* error) {
  std::vector<char> path(dos.begin(), dos.end());
  path.push_back('\0');
  db_set_open_mode(DB_OPEN_EXCLUSIVE);
  Database* db = db_open(path.data());
  if (db == nullptr) {
    if (db_error == DB_LOCKED) {
      *error = "the database is in use by another program (a conversion or another vornadb); "
               "run again when it has finished";
      return false;
    }
    if (db_error == DB_JOURNAL_ERROR) {
      *error = "an interrupted run left its journal beside the database, and undoing that run "
               "failed; nothing was repaired";
      return false;
    }
    // A data file the engine cannot open at all (a damaged header, a missing
    // file) has nothing to lock; the repair says why it cannot go on.
    return true;
  }
  held.db = db;
  held.dos = dos;
  held.open_error = db_error;
  return true;
}

void repair_unlock_database(const std::string&) {
  if (held.db == nullptr) return;
  Database* db = held.db;
  held = Held{};
  db_close(db);
}

RepairResult repair_database(const RepairRequest& request, const RepairFileOps& ops,
                             std::vector<std::string>* lines, std::string* error) {
  Names names;
  if (!make_names(request.dos, &names, error)) return RepairResult::kFailed;
  if (!repair_lock_database(names.dos, error)) return RepairResult::kFailed;
  struct Unlock {
    const std::string& dos;
    ~Unlock() { repair_unlock_database(dos); }
  } unlock{names.dos};

  // 1. The data file.
  std::vector<uint8_t> data;
  if (!read_host_file(names.data, &data)) {
    *error = "cannot read the data file " + names.data;
    return RepairResult::kFailed;
  }
  DataWalk walk;
  if (!walk_data_file(data, &walk, error)) {
    *error += " in " + names.data + "; without its field dictionary nothing can be rebuilt";
    return RepairResult::kFailed;
  }
  for (const WalkMend& m : walk.mends) lines->push_back("data file: " + m.what);
  const bool mend_data = !walk.mends.empty();
  if (mend_data) apply_mends(walk, &data);

  // 2. Index definitions and page size.
  OldIndexFile old;
  read_old_index_file(names.index, walk.field_names, &old);
  if (old.unreadable) {
    *error = "the index file " + names.index + " exists but cannot be read; repair replaces only "
             "an index file it can keep as a backup";
    return RepairResult::kFailed;
  }
  if (!old.exists) {
    lines->push_back("index file: missing");
  } else if (old.size == 0) {
    lines->push_back("index file: empty (0 bytes)");
  } else if (!old.header_sound) {
    lines->push_back("index file: its header page is damaged");
  }
  // A sound database is left alone, whatever could be read of its catalog.
  if (!request.force && !mend_data && old.exists) {
    if (check_as_is(names.dos, lines) == 0) return RepairResult::kSound;
  }
  std::vector<IndexDef> defs;
  std::string source;
  std::string old_reason;
  if (!old.catalog.empty() && old.catalog_problem.empty()) {
    defs = old.catalog;
    source = "the old index file";
  } else if (old.catalog.empty() && old.catalog_problem.empty() && old.header_sound &&
             opens_with_empty_catalog(names.dos)) {
    source = "the old index file (no named indexes)";
  } else if (!old.exists) {
    old_reason = "the old index file is missing";
  } else if (!old.catalog_problem.empty()) {
    old_reason = "the old index file's catalog cannot be used (" + old.catalog_problem + ")";
  } else {
    old_reason = "the old index file holds no readable catalog entry";
  }
  std::string schema_reason;
  if (source.empty()) {
    if (request.schema == nullptr) {
      schema_reason = "vorna.cfg does not name this database";
    } else if (definitions_from_records(request.schema, request.schema_count, walk.field_names,
                                        &defs, &schema_reason)) {
      source = "the Vorna schema";
    } else {
      schema_reason = "the Vorna schema does not fit its data file: " + schema_reason;
    }
  }
  if (source.empty()) {
    if (request.index_options.empty()) {
      *error = "no index definitions: " + old_reason + ", " + schema_reason +
               ", and no --index was given";
      return RepairResult::kFailed;
    }
    std::string why;
    if (!definitions_from_options(request.index_options, walk.field_names, &defs, &why)) {
      *error = "the --index definitions do not fit the data file: " + why;
      return RepairResult::kFailed;
    }
    source = "--index";
  }
  const bool options_unused = source != "--index" && !request.index_options.empty();
  std::string schema_note;
  // The old catalog of a database vorna.cfg names is compared with the
  // schema only to tell the user; the old catalog wins.
  if (request.schema != nullptr && source == "the old index file") {
    std::string missing;
    for (int16_t i = 0; i < request.schema_count; ++i) {
      bool named = false;
      for (const IndexDef& d : defs) named = named || repair_same_name(d.name, request.schema[i].name);
      if (!named) missing += std::string(missing.empty() ? "" : ", ") + request.schema[i].name;
    }
    if (!missing.empty()) {
      schema_note = "index definitions: the old index file does not name the Vorna schema's " + missing;
    }
  }
  int32_t keyed = 0;
  for (const IndexDef& d : defs) keyed += d.number != 0 ? 1 : 0;
  const std::string definitions_line =
      "index definitions: " + plural(static_cast<int64_t>(defs.size()), "index", "indexes") +
      " from " + source + (old_reason.empty() ? "" : " (" + old_reason + ")");
  const int16_t page_size = old.header_sound ? old.page_size : kDefaultPageSize;
  if (page_size > bt_page_size()) {
    *error = "the index page size " + std::to_string(page_size) +
             " is larger than the engine was set up for";
    return RepairResult::kFailed;
  }

  lines->push_back(definitions_line);
  if (!schema_note.empty()) lines->push_back(schema_note);
  if (options_unused) lines->push_back("--index not used: the definitions come from " + source);

  // 3. The entries, in the index file's order.
  Entries entries;
  if (!gather_entries(data, walk, defs, page_size - 28, &entries, error)) {
    return RepairResult::kFailed;
  }
  const std::string summary =
      plural(walk.records, "record", "records") + " under " + plural(keyed, "keyed index", "keyed indexes") +
      ", " + plural(walk.free_blocks, "free block", "free blocks") + ", " +
      plural(static_cast<int64_t>(entries.items.size()), "entry", "entries");
  if (request.dry_run) {
    if (mend_data) lines->push_back("would mend the data file");
    lines->push_back("would rebuild the index file: " + summary);
    return RepairResult::kWouldRepair;
  }

  if (repair_file_exists(names.temp_data) || repair_file_exists(names.temp_index)) {
    *error = base_name(names.temp_data) + " or " + base_name(names.temp_index) +
             " exists: a repair that was cut short leaves them; remove them if they are not "
             "yours and repair again";
    return RepairResult::kFailed;
  }

  // The temporary pair: a copy of the data file (mended, or as it is) and the
  // new index file. A copy, not a second name of the old data file: the old
  // one is held open and locked for the whole repair, and the checker's open
  // of the pair must not meet that lock.
  bool ok = write_new_file(names.temp_dos + ".DB", data);
  if (!ok) *error = "cannot write " + names.temp_data;
  int32_t pages = 0;
  if (ok) ok = build_index_file(names, page_size, entries, lines, &pages, error);
  if (ok) {
    bool usable = false;
    Database* db = open_db(names.temp_dos, &usable);
    if (db == nullptr || !usable) {
      *error = "the rebuilt database cannot be opened (engine error " + std::to_string(db_error) + ")";
      ok = false;
    } else {
      Collector c;
      const int32_t n = db_check(db, collect, &c);
      if (n != 0) {
        add_problem_lines(c, lines);
        *error = "the rebuilt database does not pass the database checker";
        ok = false;
      }
    }
    if (db != nullptr && close_db(db) != 1 && ok) {
      *error = "the rebuilt database cannot be closed (engine error " + std::to_string(db_error) + ")";
      ok = false;
    }
  }
  if (ok && (!ops.sync_file(names.temp_index) || (mend_data && !ops.sync_file(names.temp_data)))) {
    *error = "cannot sync " + names.temp_index;
    ok = false;
  }
  // 4. Backups, then one rename per file. The new files take the old ones'
  // permissions.
  const bool had_index = old.exists;
  if (ok && had_index && !repair_copy_mode(names.index, names.temp_index)) {
    lines->push_back("warning: the new index file could not take the old one's permissions");
  }
  if (ok && mend_data && !repair_copy_mode(names.data, names.temp_data)) {
    lines->push_back("warning: the mended data file could not take the old one's permissions");
  }
  if (ok && request.backup && had_index && !repair_keep_copy(ops, names.index, names.old_index)) {
    *error = "cannot keep the old index file as " + names.old_index;
    ok = false;
  }
  // The old data file keeps a second name until the end, so that it can be
  // put back when the index rename fails.
  if (ok && mend_data && !repair_keep_copy(ops, names.data, names.old_data)) {
    *error = "cannot keep the old data file as " + names.old_data;
    ok = false;
  }
  if (ok && mend_data && !ops.rename_file(names.temp_data, names.data)) {
    *error = "cannot rename " + names.temp_data + " to " + names.data;
    ok = false;
  }
  if (!ok) {
    remove_temporaries(ops, names);
    if (mend_data && !request.backup) ops.remove_file(names.old_data);
    return RepairResult::kFailed;
  }
  if (!mend_data) ops.remove_file(names.temp_data);
  if (!ops.rename_file(names.temp_index, names.index)) {
    *error = "cannot rename " + names.temp_index + " to " + names.index;
    if (mend_data && !ops.rename_file(names.old_data, names.data)) {
      *error += "; the mended data file is in place, the old one is " + names.old_data +
                ": repair again";
    }
    remove_temporaries(ops, names);
    return RepairResult::kFailed;
  }
  if (!ops.sync_directory(names.dir)) {
    lines->push_back("warning: the directory " + names.dir + " could not be synced");
  }
  if (mend_data && !request.backup) ops.remove_file(names.old_data);

  if (mend_data) {
    lines->push_back(request.backup ? "mended the data file (the old one is kept as " +
                                          base_name(names.old_data) + ")"
                                    : "mended the data file");
  }
  lines->push_back("rebuilt the index file: " + summary + ", " +
                   plural(pages + 1, "page", "pages") + " of " + std::to_string(page_size) + " bytes");
  if (request.backup && had_index) {
    lines->push_back("the old index file is kept as " + base_name(names.old_index));
  }
  return RepairResult::kRepaired;
}
