#include "tools/vornadb/serve/catalog_read.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tools/vornadb/commands.h"
#include "tools/vornadb/paths.h"
#include "tools/vornadb/vorna_config.h"

namespace {

OpenTrouble trouble_of(int16_t code) {
  if (code == DB_LOCKED) return OpenTrouble::kBusy;
  if (code == DB_JOURNAL_ERROR || code == DB_JOURNAL_REFUSED || code == DB_JOURNAL_READ_ONLY) {
    return OpenTrouble::kJournal;
  }
  return OpenTrouble::kBroken;
}

bool exists(const std::string& host) {
  struct stat st;
  return !host.empty() && stat(host.c_str(), &st) == 0;
}

// True while another program holds the data file `host` for writing (the
// engine's lock: flock, exclusive for writers). The probe's own shared lock
// goes with its descriptor.
bool held_by_writer(const std::string& host) {
  const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int rc;
  do {
    rc = flock(fd, LOCK_SH | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  const bool busy = rc != 0 && errno == EWOULDBLOCK;
  close(fd);
  return busy;
}

// An open would undo an interrupted run (and so write) when a journal lies
// beside a database that no writer holds: the engine rolls such a run back
// at the open of any of its databases, readers' opens too. The server only
// reads, so it looks first and leaves that to a command the user runs. A
// journal beside a database a writer holds belongs to the running writer:
// busy. kNone when neither.
OpenTrouble journal_left(const std::vector<std::string>& dos_paths, std::string* error) {
  OpenTrouble found = OpenTrouble::kNone;
  for (const std::string& dos : dos_paths) {
    const std::string data = dos_to_host(dos + ".DB");
    if (held_by_writer(data)) {
      *error = "the database " + dos + " is in use by another program";
      return OpenTrouble::kBusy;
    }
    for (const char* extension : {".JNL", ".JNR"}) {
      const std::string journal = dos_to_host(dos + extension);
      if (found == OpenTrouble::kNone && exists(journal)) {
        *error = "the journal " + journal + " lies beside the database " + dos;
        found = OpenTrouble::kJournal;
      }
    }
  }
  return found;
}

}  // namespace

CatalogSession::~CatalogSession() {
  if (open_) db_close_all();
}

bool CatalogSession::open(const std::string& dir, OpenTrouble* trouble, std::string* error) {
  *trouble = OpenTrouble::kBroken;
  const std::string cfg_path = vorna_config_path(dir);
  VornaConfigFields cfg;
  if (cfg_path.empty()) {
    *error = "there is no vorna.cfg in " + dir;
    return false;
  }
  if (!read_vorna_config(cfg_path, &cfg, error) || !enter_catalog_directory(dir, error)) {
    return false;
  }
  struct Source {
    const char* label;
    std::string path;
    Database** db;
  };
  const Source sources[] = {{"disk", cfg.disk_path(), &cat_.disk},
                            {"catalog", cfg.catalog_path(), &cat_.catalog},
                            {"archive-member", cfg.member_path(), &cat_.member},
                            {"description", cfg.description_path(), &cat_.description}};
  const std::vector<std::string> paths = {cfg.disk_path(), cfg.catalog_path(), cfg.member_path(),
                                          cfg.description_path()};
  *trouble = journal_left(paths, error);
  if (*trouble != OpenTrouble::kNone) return false;
  *trouble = OpenTrouble::kBroken;
  declare_run_databases(paths);
  int32_t page_size = 2048;
  for (const Source& s : sources) page_size = std::max(page_size, index_page_size(s.path));
  db_set_open_mode(DB_OPEN_SHARED);
  if (!engine_setup(page_size, error)) return false;
  open_ = true;
  files_.clear();
  for (const Source& s : sources) {
    bool physical = false;
    std::string why;
    *s.db = open_database(s.path, &physical, &why);
    const int16_t code = db_error;
    if (*s.db == nullptr || physical) {
      *trouble = trouble_of(code);
      *error = "the " + std::string(s.label) + " database: " + why;
      db_close_all();
      open_ = false;
      cat_ = VornaCatalog{};
      return false;
    }
    files_.push_back(dos_to_host(s.path + ".DB"));
    files_.push_back(dos_to_host(s.path + ".IDX"));
  }
  IndexView* by_number = require_index(cat_.disk, "disk", "disknondx", error);
  if (by_number == nullptr || !require_field_count(cat_.disk, "disk", 8, error) ||
      !require_field_count(cat_.catalog, "catalog", 6, error) ||
      !require_field_count(cat_.member, "archive-member", 6, error) ||
      !require_field_count(cat_.description, "description", 4, error)) {
    return false;
  }
  disks_.clear();
  by_number_.clear();
  PackedRow packed;
  const bool ok = read_whole_index(
      cat_.disk, by_number, "disk",
      [&](char** f) {
        rows_.disk(f, &packed);
        disks_.push_back(unpack_values(packed.data(), packed.size()));
        const Row& r = disks_.back();
        if (cell_is_number(r, col::kDiskNumber)) {
          by_number_.emplace(static_cast<uint32_t>(cell_number(r, col::kDiskNumber)),
                             disks_.size() - 1);
        }
        return true;
      },
      error);
  if (!ok) *trouble = trouble_of(db_error);
  else *trouble = OpenTrouble::kNone;
  return ok;
}

const Row* CatalogSession::disk(uint32_t number) const {
  auto it = by_number_.find(number);
  return it != by_number_.end() ? &disks_[it->second] : nullptr;
}
