#include "tools/repair/repair.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/btree/btree.h"
#include "engine/btree/build.h"
#include "engine/db/walk.h"
#include "engine/journal/journal.h"
#include "engine/journal/replace.h"
#include "platform/dosfs.h"
#include "platform/durable.h"
#include "platform/le.h"
#include "tools/repair/entry_sort.h"
#include "tools/repair/index_defs.h"

namespace {

constexpr int16_t kDefaultPageSize = 2048;
// Checker lines shown per database; the rest are counted.
constexpr size_t kProblemLines = 20;
constexpr size_t kMaxDatabases = 8;
// Bytes per write of a data file's copy.
constexpr size_t kCopyBuffer = 1 << 16;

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

std::string plural(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Every name a repair of one database uses: DOS names for the engine, host
// paths for the files.
struct Names {
  std::string dos;       // PREFIX\NAME
  std::string temp_dos;  // PREFIX\NAME6$R
  std::string data, index, temp_data, temp_index, old_index, old_data;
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
  if (n->data.empty() || n->index.empty()) {
    *error = "the drive of " + dos + " is not mapped";
    return false;
  }
  n->temp_data = rpl_name(n->data, "$R.DB");
  n->temp_index = rpl_name(n->data, "$R.IDX");
  n->old_index = rpl_name(n->data, ".OLD");
  n->old_data = rpl_name(n->data, ".ODB");
  return true;
}

// Gives `to` the permission bits of `from`. True on success.
bool copy_mode(const std::string& from, const std::string& to) {
  struct stat st;
  return ::stat(from.c_str(), &st) == 0 && ::chmod(to.c_str(), st.st_mode & 07777) == 0;
}

// ---- Problems reported by the checkers ---------------------------------------------

struct Collector {
  std::vector<std::string> lines;
  int32_t count = 0;
};

void collect(void* context, const char* message) {
  auto* c = static_cast<Collector*>(context);
  ++c->count;
  if (c->lines.size() < kProblemLines) c->lines.push_back(message);
}

void add_problem_lines(const Collector& c, const char* where, std::vector<std::string>* lines) {
  for (const std::string& l : c.lines) lines->push_back(std::string(where) + l);
  if (c.count > static_cast<int32_t>(c.lines.size())) {
    lines->push_back(where + std::to_string(c.count - static_cast<int32_t>(c.lines.size())) +
                     " further problems");
  }
}

// The database checker and the request's extra check on the open `db`:
// problems found (0: sound).
int32_t check_open(Database* db, const RepairRequest& request, const char* where,
                   std::vector<std::string>* lines) {
  Collector c;
  const int32_t n = db_check(db, collect, &c);
  if (n < 0) {
    lines->push_back(std::string(where) + "the checker could not run");
    return 1;
  }
  if (request.extra_check != nullptr) request.extra_check(db, request.which, collect, &c);
  add_problem_lines(c, where, lines);
  return std::max(n, c.count);
}

// ---- Locks ------------------------------------------------------------------------------

// A database held from the start of the repair to its end: opened
// exclusively through the engine (which rolled back a journal an interrupted
// run left), or, when the engine cannot open it, attached to the journal
// alone for its lock. The repair's own looks at it go through this handle.
struct Held {
  Database* db = nullptr;
  int16_t slot = -1;           // the journal slot when db is null
  int16_t open_error = DB_OK;  // db_error of the open: DB_OK when its index opened
};

// db_open for a repair. An open for writing gives the pool the budget of a
// conversion, which inserts through the index layer; a repair only reads
// pages to check them and writes its index file as a stream, so it keeps
// the readers' budget (VORNA_CACHE_BYTES still sets it) and its peak memory
// stays flat in the size of the catalog.
Database* open_for_repair(char* dos) {
  Database* db = db_open(dos);
  const int16_t code = db_error;
  bt_set_budget_from_environment();
  db_error = code;
  return db;
}

bool lock_database(const Names& n, Held* held, std::string* error, bool* busy) {
  std::vector<char> path(n.dos.begin(), n.dos.end());
  path.push_back('\0');
  db_set_open_mode(DB_OPEN_EXCLUSIVE);
  held->db = open_for_repair(path.data());
  held->open_error = db_error;
  int16_t code = JNL_OK;
  if (held->db == nullptr && db_error != DB_LOCKED && db_error != DB_JOURNAL_ERROR) {
    // A data file the engine cannot open (a damaged header, a missing file):
    // its lock is taken all the same, when there is a file to lock.
    if (plat_exists_host(n.data.c_str()) != 1) return true;
    held->slot = jnl_attach(n.data.c_str(), n.index.c_str(), 1, &code);
    if (held->slot >= 0) return true;
  }
  if (held->db != nullptr) return true;
  if (db_error == DB_LOCKED || code == JNL_LOCKED) {
    *busy = true;
    *error = "the database is in use by another program (a conversion or another vornadb); "
             "run again when it has finished";
  } else {
    *error = "an interrupted run left its journal beside the database, and undoing that run "
             "failed; nothing was repaired";
  }
  return false;
}

void unlock_database(Held* held) {
  if (held->db != nullptr) db_close(held->db);
  if (held->slot >= 0) jnl_detach(held->slot, 0);
  *held = Held{};
}

// ---- Entries of the new index file --------------------------------------------------

// Bytes of entries a repair holds in memory at once; more go to sorted
// runs in temporary files (entry_sort.h).
constexpr size_t kSortBudget = 16u << 20;

// The entry source of bt_build_stream: the sorter's entries in order.
int16_t next_sorted(void* context, BtBuildEntry* e) {
  return static_cast<EntrySorter*>(context)->next(e);
}

bool add_free_entries(int32_t address, int32_t size, EntrySorter* out) {
  const uint8_t by_size[3] = {0xFF, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
  const uint8_t by_address[5] = {0xFE, static_cast<uint8_t>(address >> 24),
                                 static_cast<uint8_t>(address >> 16),
                                 static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
  return out->add(by_size, sizeof by_size, address) &&
         out->add(by_address, sizeof by_address, size);
}

// The keys of one sound record under every keyed index. False with *error
// when one is longer than `longest`.
bool add_record_entries(const DbStretch& s, const std::vector<IndexDef>& defs, int32_t longest,
                        std::vector<uint8_t>* key, EntrySorter* out, std::string* error) {
  for (const IndexDef& d : defs) {
    if (d.number == 0) continue;
    size_t len = 1;
    for (int16_t f : d.key_fields) len += static_cast<size_t>(s.lengths[static_cast<size_t>(f)]) + 1;
    if (len > static_cast<size_t>(longest)) {
      *error = "the record at " + std::to_string(s.address) + " has a key of " +
               std::to_string(len) + " bytes for index \"" + d.name +
               "\"; an index page holds keys of at most " + std::to_string(longest) + " bytes";
      return false;
    }
    key->resize(len);
    (*key)[0] = static_cast<uint8_t>(d.number);
    size_t at = 1;
    for (int16_t f : d.key_fields) {
      const size_t t = static_cast<size_t>(s.lengths[static_cast<size_t>(f)]);
      std::memcpy(key->data() + at, s.texts[static_cast<size_t>(f)], t + 1);
      at += t + 1;
    }
    if (!out->add(key->data(), static_cast<int16_t>(len), s.address)) {
      *error = "the entries cannot be sorted (a temporary file cannot be written)";
      return false;
    }
  }
  return true;
}

// ---- One database -------------------------------------------------------------------

struct Prepared {
  Names names;
  Held held;
  RepairResult state = RepairResult::kFailed;  // kRepaired: the new pair is ready
  bool mend_data = false;
  bool had_index = false;
  bool built = false;  // a temporary pair may exist
  std::string done_line;
};

// What the first walk found: the mends it asks for and the counts.
struct DataScan {
  std::vector<std::string> field_names;
  std::vector<std::string> mends;
  int32_t records = 0;
  int32_t free_blocks = 0;
};

bool scan_data(const Names& n, DataScan* scan, std::string* error) {
  DbWalk walk;
  if (!db_walk_open(n.data.c_str(), &walk, error)) {
    if (plat_exists_host(n.data.c_str()) != 1) {
      *error = "cannot read the data file " + n.data;
    } else {
      *error += " in " + n.data + "; without its field dictionary nothing can be rebuilt";
    }
    return false;
  }
  scan->field_names = walk.field_names;
  DbStretch s;
  int16_t r;
  while ((r = db_walk_next(&walk, &s)) == 1) {
    const std::string at = std::to_string(s.address);
    if (s.kind == DB_STRETCH_TORN) {
      scan->mends.push_back("at " + at + ": " + s.fault + "; the file is cut back to " + at +
                            " bytes (" + std::to_string(s.size) + " bytes dropped)");
    } else if (s.kind == DB_STRETCH_BROKEN) {
      scan->mends.push_back("record at " + at + " " + s.fault + "; it becomes a free block of " +
                            std::to_string(s.size) + " bytes");
      ++scan->free_blocks;
    } else if (s.kind == DB_STRETCH_FREE) {
      ++scan->free_blocks;
    } else {
      ++scan->records;
    }
  }
  db_walk_close(&walk);
  if (r < 0) *error = s.fault + " (" + n.data + ")";
  return r == 0;
}

// The data file's new copy, written through a buffer of its own.
struct CopyOut {
  int16_t fd = -1;  // -1: no copy is made
  std::vector<uint8_t> buffer;
  bool ok = true;
  void put(const uint8_t* p, size_t n) {
    if (fd < 0 || !ok) return;
    if (buffer.size() + n > kCopyBuffer) flush();
    buffer.insert(buffer.end(), p, p + n);
  }
  void flush() {
    if (fd < 0 || !ok || buffer.empty()) return;
    ok = plat_write(fd, buffer.data(), static_cast<int32_t>(buffer.size())) ==
         static_cast<int32_t>(buffer.size());
    buffer.clear();
  }
};

// The second walk: every entry of the new index file and, unless `copy_fd`
// is -1, the data file's mended copy written to it.
bool gather_entries(const Names& n, const std::vector<IndexDef>& defs, int32_t longest,
                    int16_t copy_fd, EntrySorter* out, std::string* error) {
  for (const IndexDef& d : defs) {
    out->add(reinterpret_cast<const uint8_t*>(d.catalog_key.data()),
             static_cast<int16_t>(d.catalog_key.size()), d.value);
  }
  DbWalk walk;
  if (!db_walk_open(n.data.c_str(), &walk, error)) return false;
  CopyOut copy;
  copy.fd = copy_fd;
  copy.put(walk.header.data(), walk.header.size());
  bool ok = true;
  DbStretch s;
  std::vector<uint8_t> key;
  int16_t r = 0;
  while (ok && (r = db_walk_next(&walk, &s)) == 1 && s.kind != DB_STRETCH_TORN) {
    const bool free_block = s.kind != DB_STRETCH_RECORD;
    if (free_block) {
      ok = add_free_entries(s.address, s.size, out);
      if (!ok) *error = "the entries cannot be sorted (a temporary file cannot be written)";
    } else {
      ok = add_record_entries(s, defs, longest, &key, out, error);
    }
    uint8_t word[2];
    le_put_i16(word, static_cast<int16_t>(free_block ? -s.size : s.size));
    copy.put(word, 2);
    copy.put(s.body, static_cast<size_t>(s.size));
  }
  db_walk_close(&walk);
  copy.flush();
  if (ok && !copy.ok) {
    *error = "cannot write " + n.temp_data;
    ok = false;
  }
  if (ok && r < 0) {
    *error = s.fault + " (" + n.data + ")";
    ok = false;
  }
  if (ok && !out->finish()) {
    *error = "the entries cannot be sorted (a temporary file cannot be written)";
    ok = false;
  }
  if (ok && out->count() > INT32_MAX) {
    *error = "the database has more index entries than one index file can hold";
    ok = false;
  }
  return ok;
}

// Builds the new index file from the entries and runs the tree checker on it.
bool build_index_file(const Names& n, int16_t page_size, EntrySorter* entries,
                      std::vector<std::string>* lines, int32_t* pages, std::string* error) {
  const std::string index_dos = n.temp_dos + ".IDX";
  if (bt_create_file(index_dos.c_str(), page_size) != 1) {
    *error = "cannot create " + n.temp_index + " (index layer error " + std::to_string(bt_error) + ")";
    return false;
  }
  BTreeHandle* h = bt_open(index_dos.c_str(), db_key_order);
  if (h == nullptr) {
    *error = "cannot open " + n.temp_index + " (index layer error " + std::to_string(bt_error) + ")";
    return false;
  }
  bool ok = bt_build_stream(h, next_sorted, entries) == 1;
  if (!ok) {
    *error = "cannot build " + n.temp_index + " (index layer error " + std::to_string(bt_error) +
             ", class " + std::to_string(bt_error_class) + ")";
  } else {
    *pages = h->tree->page_count;
    Collector c;
    if (bt_check_tree(h, collect, &c) != 0) {
      add_problem_lines(c, "rebuilt index file: ", lines);
      *error = "the rebuilt index file does not pass the tree checker";
      ok = false;
    }
  }
  if (bt_close(h) != 1 && ok) {
    *error = "cannot write " + n.temp_index + " (index layer error " + std::to_string(bt_error) + ")";
    ok = false;
  }
  return ok;
}

// The checkers on the new pair, then both files and their directory synced.
bool verify_and_sync(const Names& n, const RepairRequest& request, std::vector<std::string>* lines,
                     std::string* error) {
  std::vector<char> path(n.temp_dos.begin(), n.temp_dos.end());
  path.push_back('\0');
  Database* db = open_for_repair(path.data());
  bool ok = db != nullptr && db_error == DB_OK;
  if (!ok) {
    *error = "the rebuilt database cannot be opened (engine error " + std::to_string(db_error) + ")";
  } else if (check_open(db, request, "rebuilt database: ", lines) != 0) {
    *error = "the rebuilt database does not pass the database checker and the schema check";
    ok = false;
  }
  if (db != nullptr && db_close(db) != 1 && ok) {
    *error = "the rebuilt database cannot be closed (engine error " + std::to_string(db_error) + ")";
    ok = false;
  }
  for (const std::string& file : {n.temp_data, n.temp_index}) {
    if (!ok) break;
    const int16_t fd = plat_open_rw_host(file.c_str());
    ok = fd >= 0 && plat_sync(fd) == 1;
    if (fd >= 0 && plat_close(fd) != 0) ok = false;
    if (!ok) *error = "cannot sync " + file;
  }
  if (ok && plat_sync_parent(n.temp_index.c_str()) != 1) {
    *error = "cannot sync the directory of " + n.temp_index;
    ok = false;
  }
  return ok;
}

// The index definitions of the rebuilt file, with the lines that say where
// they come from. `confirmed_empty`: the engine opened the old index file and
// found no named index in it. False with *error when there are none to be had.
bool choose_definitions(const RepairRequest& request, const Names& n, const OldIndexFile& old,
                        bool confirmed_empty, const std::vector<std::string>& dictionary,
                        std::vector<IndexDef>* defs, std::vector<std::string>* lines,
                        std::string* error) {
  std::string old_reason;
  if (!old.exists) {
    old_reason = "the old index file is missing";
  } else if (!old.catalog_problem.empty()) {
    old_reason = "the old index file's catalog cannot be used (" + old.catalog_problem + ")";
  } else if (old.catalog.empty() && !confirmed_empty) {
    old_reason = "the old index file holds no readable catalog entry";
  }
  const bool old_usable = old.catalog_problem.empty() && (!old.catalog.empty() || confirmed_empty);
  std::string source;
  std::vector<std::string> notes;
  if (request.schema != nullptr) {
    std::string why;
    const std::vector<IndexDef> from_old = old_usable ? old.catalog : std::vector<IndexDef>{};
    if (!definitions_with_schema(from_old, request.schema, request.schema_count, dictionary, defs,
                                 &notes, &why)) {
      *error = "the Vorna schema does not fit the data file of " + n.dos + ": " + why;
      return false;
    }
    source = from_old.empty() ? "the Vorna schema" : "the old index file and the Vorna schema";
  } else if (old_usable) {
    *defs = old.catalog;
    source = defs->empty() ? "the old index file (no named indexes)" : "the old index file";
  } else if (request.index_options.empty()) {
    *error = "no index definitions: " + old_reason +
             ", vorna.cfg does not name this database, and no --index was given";
    return false;
  } else {
    std::string why;
    if (!definitions_from_options(request.index_options, dictionary, defs, &why)) {
      *error = "the --index definitions do not fit the data file: " + why;
      return false;
    }
    source = "--index";
  }
  lines->push_back("index definitions: " +
                   plural(static_cast<int64_t>(defs->size()), "index", "indexes") + " from " +
                   source + (old_reason.empty() ? "" : " (" + old_reason + ")"));
  for (const std::string& l : notes) lines->push_back(l);
  if (source != "--index" && !request.index_options.empty()) {
    lines->push_back("--index not used: the definitions come from " + source);
  }
  return true;
}

// Steps 3 and 4 for one database whose lock is held.
void prepare_one(const RepairRequest& request, Prepared* p, RepairOutcome* out) {
  std::vector<std::string>* lines = &out->lines;
  const Names& n = p->names;
  DataScan scan;
  if (!scan_data(n, &scan, &out->error)) return;
  for (const std::string& m : scan.mends) lines->push_back("data file: " + m);
  p->mend_data = !scan.mends.empty();

  OldIndexFile old;
  read_old_index_file(n.index, scan.field_names, &old);
  if (old.unreadable) {
    out->error = "the index file " + n.index + " exists but cannot be read; repair replaces only "
                 "an index file it can keep as a backup";
    return;
  }
  p->had_index = old.exists;
  if (!old.exists) {
    lines->push_back("index file: missing");
  } else if (old.size == 0) {
    lines->push_back("index file: empty (0 bytes)");
  } else if (!old.header_sound) {
    lines->push_back("index file: its header page is damaged");
  }
  // A sound database is left alone.
  if (!request.force && !p->mend_data && old.header_sound && p->held.db != nullptr) {
    if (p->held.open_error == DB_OK && check_open(p->held.db, request, "index file: ", lines) == 0) {
      p->state = RepairResult::kSound;
      return;
    }
    if (p->held.open_error != DB_OK) {
      lines->push_back("index file: cannot be used (engine error " +
                       std::to_string(p->held.open_error) + ")");
    }
  }
  bool confirmed_empty = false;
  if (p->held.db != nullptr && p->held.open_error == DB_OK && old.header_sound) {
    char** names = db_index_names(p->held.db);
    confirmed_empty = names != nullptr && names[0] == nullptr;
  }
  std::vector<IndexDef> defs;
  if (!choose_definitions(request, n, old, confirmed_empty, scan.field_names, &defs, lines,
                          &out->error)) {
    return;
  }
  const int16_t page_size = old.header_sound ? old.page_size : kDefaultPageSize;
  if (page_size > bt_page_size()) {
    out->error = "the index page size " + std::to_string(page_size) +
                 " is larger than the engine was set up for";
    return;
  }
  int32_t keyed = 0;
  for (const IndexDef& d : defs) keyed += d.number != 0 ? 1 : 0;

  int16_t copy_fd = -1;
  if (!request.dry_run) {
    p->built = true;
    copy_fd = plat_create_host(n.temp_data.c_str());
    if (copy_fd < 0) {
      out->error = "cannot create " + n.temp_data;
      return;
    }
  }
  EntrySorter entries(kSortBudget);
  bool ok = gather_entries(n, defs, page_size - 28, copy_fd, &entries, &out->error);
  if (copy_fd >= 0 && plat_close(copy_fd) != 0 && ok) {
    out->error = "cannot write " + n.temp_data;
    ok = false;
  }
  if (!ok) return;
  const std::string summary =
      plural(scan.records, "record", "records") + " under " +
      plural(keyed, "keyed index", "keyed indexes") + ", " +
      plural(scan.free_blocks, "free block", "free blocks") + ", " +
      plural(entries.count(), "entry", "entries");
  if (request.dry_run) {
    if (p->mend_data) lines->push_back("would mend the data file");
    lines->push_back("would rebuild the index file: " + summary);
    p->state = RepairResult::kWouldRepair;
    return;
  }
  int32_t pages = 0;
  if (!build_index_file(n, page_size, &entries, lines, &pages, &out->error)) return;
  if (!verify_and_sync(n, request, lines, &out->error)) return;
  // The new files take the old ones' permissions.
  if (p->had_index && !copy_mode(n.index, n.temp_index)) {
    lines->push_back("warning: the new index file could not take the old one's permissions");
  }
  if (p->mend_data && !copy_mode(n.data, n.temp_data)) {
    lines->push_back("warning: the mended data file could not take the old one's permissions");
  }
  p->done_line = "rebuilt the index file: " + summary + ", " + plural(pages + 1, "page", "pages") +
                 " of " + std::to_string(page_size) + " bytes";
  p->state = RepairResult::kRepaired;
}

// The lines of a database whose new files are in place.
void report_replaced(const RepairRequest& request, const Prepared& p, RepairOutcome* out) {
  if (p.mend_data) {
    out->lines.push_back(request.backup ? "mended the data file (the old one is kept as " +
                                              base_name(p.names.old_data) + ")"
                                        : "mended the data file");
  }
  out->lines.push_back(p.done_line);
  if (request.backup && p.had_index) {
    out->lines.push_back("the old index file is kept as " + base_name(p.names.old_index));
  }
  out->result = RepairResult::kRepaired;
}

// Steps 1 and 2: every database locked, leftovers dealt with. False when the
// repair cannot go on (each outcome then says why).
bool lock_all(const std::vector<RepairRequest>& requests, std::vector<Prepared>* prepared,
              std::vector<RepairOutcome>* outcomes, bool* again) {
  std::string stop;
  *again = false;
  for (size_t i = 0; i < requests.size(); ++i) {
    Prepared& p = (*prepared)[i];
    RepairOutcome& o = (*outcomes)[i];
    if (!make_names(requests[i].dos, &p.names, &o.error) ||
        !lock_database(p.names, &p.held, &o.error, &o.busy)) {
      stop = o.error;
      break;
    }
  }
  if (stop.empty()) {
    std::vector<RplDatabase> held;
    for (const Prepared& p : *prepared) held.push_back({p.names.data, p.names.index});
    std::string error;
    const RplRecovery r = rpl_recover(held, &(*outcomes)[0].lines, &error);
    if (r == RPL_REFUSED) stop = error;
    // The files put back are not those the engine opened: open them again.
    *again = r == RPL_ROLLED_BACK;
  }
  if (stop.empty()) return true;
  for (RepairOutcome& o : *outcomes) {
    if (o.error.empty()) o.error = "not started: " + stop;
  }
  return false;
}

void remove_new_pair(const Prepared& p) {
  if (!p.built) return;
  plat_remove_host(p.names.temp_index.c_str());
  plat_remove_host(p.names.temp_data.c_str());
}

// Step 5: the new pairs in place, or every one removed.
void replace_all(const std::vector<RepairRequest>& requests, std::vector<Prepared>* prepared,
                 std::vector<RepairOutcome>* outcomes) {
  std::string failed_name;
  std::vector<RplDatabase> set;
  for (size_t i = 0; i < prepared->size(); ++i) {
    const Prepared& p = (*prepared)[i];
    if (p.state == RepairResult::kFailed && failed_name.empty()) failed_name = requests[i].dos;
    if (p.state == RepairResult::kRepaired) {
      set.push_back({p.names.data, p.names.index, p.mend_data, p.had_index});
    }
  }
  std::string error;
  if (failed_name.empty() && !set.empty() && !rpl_replace(set, requests[0].backup, &error)) {
    failed_name = "-";
  }
  for (size_t i = 0; i < prepared->size(); ++i) {
    Prepared& p = (*prepared)[i];
    RepairOutcome& o = (*outcomes)[i];
    if (p.state != RepairResult::kRepaired) {
      o.result = p.state;
      if (p.state == RepairResult::kFailed) remove_new_pair(p);
      continue;
    }
    if (failed_name.empty()) {
      report_replaced(requests[i], p, &o);
      continue;
    }
    remove_new_pair(p);
    o.result = RepairResult::kFailed;
    o.error = failed_name == "-" ? error
                                 : "nothing was replaced: " + failed_name +
                                       " of the same repair cannot be repaired";
  }
}

}  // namespace

std::vector<RepairOutcome> repair_databases(const std::vector<RepairRequest>& requests) {
  std::vector<RepairOutcome> outcomes(requests.size());
  if (requests.empty()) return outcomes;
  if (requests.size() > kMaxDatabases) {
    for (RepairOutcome& o : outcomes) o.error = "at most 8 databases per repair";
    return outcomes;
  }
  std::vector<Prepared> prepared(requests.size());
  // The databases of a replacement that was cut short are opened to be put
  // back (lock_all): the lists that keep every other program out do not
  // keep the repair out.
  rpl_ignore_lists(true);
  bool again = false;
  bool locked = lock_all(requests, &prepared, &outcomes, &again);
  if (locked && again) {
    for (Prepared& p : prepared) unlock_database(&p.held);
    jnl_end_run();
    locked = lock_all(requests, &prepared, &outcomes, &again);
  }
  if (locked) {
    for (size_t i = 0; i < requests.size(); ++i) {
      RepairRequest r = requests[i];
      r.dry_run = requests[0].dry_run;
      r.force = requests[0].force;
      r.backup = requests[0].backup;
      prepare_one(r, &prepared[i], &outcomes[i]);
    }
    replace_all(requests, &prepared, &outcomes);
  }
  for (Prepared& p : prepared) unlock_database(&p.held);
  jnl_end_run();
  rpl_ignore_lists(false);
  return outcomes;
}

RepairResult repair_database(const RepairRequest& request, std::vector<std::string>* lines,
                             std::string* error) {
  std::vector<RepairOutcome> o = repair_databases({request});
  *lines = o[0].lines;
  *error = o[0].error;
  return o[0].result;
}
