// The replacement of a set of databases' files as one unit (see replace.h).
#include "engine/journal/replace.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/dosfs.h"
#include "platform/durable.h"
#include "platform/le.h"

namespace {

constexpr char kMagic[8] = {'V', 'R', 'N', 'R', 'E', 'P', 'L', '1'};
// A list of n databases is exactly 10 + 12n + 4 bytes long: 26 for one, 206 for the full 16.
// decode_list refuses any other length.
constexpr size_t kHead = 10;    // magic and count
constexpr size_t kEntry = 12;   // name, flags, padding
constexpr size_t kCheck = 4;
constexpr size_t kMaxSet = 16;
constexpr uint8_t kFlagData = 1;
constexpr uint8_t kFlagIndex = 2;
constexpr const char* kListName = "REPAIR$R.LST";

// Purely textual, the file system is not asked: "/d/STOCK.DB" gives "/d", "/STOCK.DB" gives "/",
// and a bare "STOCK.DB" gives ".".
std::string directory_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// NAME of a NAME.DB path: the file name before its last dot; "" when it is
// not 1 to 8 characters.
std::string stem_of(const std::string& data_host) {
  // Only the last dot after the last slash ends the name, so dots in directory names do not
  // matter. The 8-character limit is what lets encode_list copy the result into its fixed field
  // unchecked.
  const size_t slash = data_host.find_last_of('/');
  std::string name = slash == std::string::npos ? data_host : data_host.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  if (name.empty() || name.size() > 8) return "";
  return name;
}

// Changes ASCII letters only and ignores the locale, so two spellings of one NAME compare equal
// the same way on every machine.
std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Detects a torn or altered list. The product wraps modulo 2^32, which is defined for unsigned
// arithmetic and part of the hash.
uint32_t fnv1a(const uint8_t* p, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 16777619u;
  }
  return h;
}

// ---- Calls, each through the platform layer or its fault switch -------------------

bool exists(const std::string& path) { return plat_exists_host(path.c_str()) == 1; }

// Callers use this on names that may never have been created, so any result from 0 up counts as
// success and only a negative one as failure.
bool remove_name(const std::string& path) { return plat_remove_host(path.c_str()) >= 0; }

// On a POSIX system rename replaces an existing target in one step, so a live name refers to
// either the old or the new file and is never missing in between. The fault switch is asked first:
// an injected failure leaves both names untouched.
bool rename_name(const std::string& from, const std::string& to) {
  if (plat_fault_hit(PLAT_OP_WRITE) != 0) return false;
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool sync_dir_of(const std::string& path) { return plat_sync_parent(path.c_str()) == 1; }

// Writes `bytes` as the new file `path`, synced. A file of that name is
// replaced.
bool write_synced(const std::string& path, const uint8_t* bytes, int32_t n) {
  if (!remove_name(path)) return false;
  const int16_t fd = plat_create_host(path.c_str());
  if (fd < 0) return false;
  // The write must take all n bytes before the sync is tried. A failing close also fails the whole
  // call, since an error can be reported as late as that.
  bool ok = plat_write(fd, bytes, n) == n && plat_sync(fd) == 1;
  if (plat_close(fd) != 0) ok = false;
  return ok;
}

// A synced copy of `from` as the new file `to`.
bool copy_synced(const std::string& from, const std::string& to) {
  PlatStream* in = plat_stream_open_host(from.c_str());
  if (in == nullptr) return false;
  const int16_t fd = plat_create_host(to.c_str());
  if (fd < 0) {
    plat_stream_close(in);
    return false;
  }
  // Static to keep 64 KiB off the stack. All calls share it, so two copies must not run at the
  // same time.
  static uint8_t buffer[1 << 16];
  bool ok = true;
  for (;;) {
    const int32_t n = plat_stream_read(in, buffer, static_cast<int32_t>(sizeof buffer));
    if (n < 0) ok = false;
    // A read of 0 bytes is the normal end of the file; a negative read or a short write ends the
    // loop with ok cleared.
    if (n <= 0 || !ok) break;
    if (plat_write(fd, buffer, n) != n) ok = false;
  }
  if (ok && plat_sync(fd) != 1) ok = false;
  if (plat_close(fd) != 0) ok = false;
  plat_stream_close(in);
  // A partial copy must not stay: put_back takes an existing .OLD or .ODB for the complete old
  // file and may rename it over the live name.
  if (!ok) remove_name(to);
  return ok;
}

// Makes `to` a second name of `from` (an earlier `to` is removed first), or
// a synced copy where the file system has no links.
bool keep_as(const std::string& from, const std::string& to) {
  if (!remove_name(to)) return false;
  if (plat_fault_hit(PLAT_OP_WRITE) != 0) return false;
  // With a link no data is copied: both names refer to the same file, and a later rename over
  // `from` takes away only that name, leaving the old content reachable as `to`.
  if (::link(from.c_str(), to.c_str()) == 0) return true;
  // These errors mean that a link cannot be made here (not supported, other device, too many
  // links), so a copy is tried. Any other error would be a real failure and is passed on.
  if (errno != EPERM && errno != EXDEV && errno != ENOTSUP && errno != EMLINK &&
      errno != ENOSYS) {
    return false;
  }
  return copy_synced(from, to);
}

// ---- The list -----------------------------------------------------------------------

struct Entry {
  std::string name;  // NAME as the data file spells it
  uint8_t flags = 0;
};

// Each name must be 1 to 8 characters, which rpl_replace checks for the whole set beforehand. The
// buffer starts zeroed, so name padding and the three spare bytes of an entry need no writing.
std::vector<uint8_t> encode_list(const std::vector<RplDatabase>& set) {
  std::vector<uint8_t> out(kHead + kEntry * set.size() + kCheck, 0);
  std::memcpy(out.data(), kMagic, sizeof kMagic);
  le_put_u16(out.data() + 8, static_cast<uint16_t>(set.size()));
  for (size_t i = 0; i < set.size(); ++i) {
    uint8_t* e = out.data() + kHead + kEntry * i;
    const std::string name = stem_of(set[i].data);
    std::memcpy(e, name.data(), name.size());
    e[8] = static_cast<uint8_t>((set[i].replace_data ? kFlagData : 0) |
                                (set[i].had_index ? kFlagIndex : 0));
  }
  // The check word covers everything before it, so it is computed last, once all entries and flags
  // are in place.
  const size_t body = out.size() - kCheck;
  le_put_u32(out.data() + body, fnv1a(out.data(), body));
  return out;
}

// Decodes a list. False when it is not one: wrong length, magic, count,
// check word, flags, padding or name bytes.
bool decode_list(const std::vector<uint8_t>& bytes, std::vector<Entry>* out) {
  // Guarantees the fixed head and one entry before the count is read. The exact length is then
  // tested against that count: a count of 2 requires 38 bytes. *out may hold some entries when a
  // later one is refused, so callers must not use it after false.
  if (bytes.size() < kHead + kEntry + kCheck) return false;
  if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return false;
  const size_t count = le_get_u16(bytes.data() + 8);
  if (count < 1 || count > kMaxSet || bytes.size() != kHead + kEntry * count + kCheck) return false;
  const size_t body = bytes.size() - kCheck;
  if (le_get_u32(bytes.data() + body) != fnv1a(bytes.data(), body)) return false;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = bytes.data() + kHead + kEntry * i;
    size_t n = 0;
    while (n < 8 && e[n] != 0) ++n;
    if (n == 0 || (e[8] & ~(kFlagData | kFlagIndex)) != 0 || e[9] != 0 || e[10] != 0 ||
        e[11] != 0) {
      return false;
    }
    // After the first zero byte the rest of the name field must be zero too, so each NAME has a
    // single encoding.
    for (size_t k = n; k < 8; ++k) {
      if (e[k] != 0) return false;
    }
    for (size_t k = 0; k < n; ++k) {
      // Refuses control characters, spaces, separators and dots, so an entry can only be a bare
      // NAME and never a path or a name with an extension.
      if (e[k] < 0x21 || e[k] == '/' || e[k] == '\\' || e[k] == '.') return false;
    }
    out->push_back({std::string(reinterpret_cast<const char*>(e), n), e[8]});
  }
  return true;
}

// Reads the list at `path`: 1 read, 0 empty (created, never written), -1 not
// readable.
int read_list(const std::string& path, std::vector<uint8_t>* out) {
  PlatStream* s = plat_stream_open_host(path.c_str());
  if (s == nullptr) return -1;
  const int32_t size = plat_stream_size(s);
  // Checked before the resize: a negative size would turn into a huge one. 4096 is well above the
  // 206 bytes of the longest list.
  bool ok = size >= 0 && size <= 4096;
  if (ok) {
    out->resize(static_cast<size_t>(size));
    ok = size == 0 || plat_stream_read(s, out->data(), size) == size;
  }
  plat_stream_close(s);
  if (!ok) return -1;
  return out->empty() ? 0 : 1;
}

// ---- Steps ---------------------------------------------------------------------------

// Step 3 for one database.
bool put_in_place(const RplDatabase& d) {
  const std::string temp_data = rpl_name(d.data, "$R.DB");
  const std::string temp_index = rpl_name(d.data, "$R.IDX");
  // The old file gets its second name before anything is renamed over the first. In the other
  // order a crash between the two would lose the old content.
  if (d.had_index && !keep_as(d.index, rpl_name(d.data, ".OLD"))) return false;
  if (d.replace_data) {
    if (!keep_as(d.data, rpl_name(d.data, ".ODB"))) return false;
    if (!rename_name(temp_data, d.data)) return false;
  } else if (!remove_name(temp_data)) {
    return false;
  }
  // The new index goes in last for this database. While its temporary name exists, put_back knows
  // that the index under the live name is still the old one.
  return rename_name(temp_index, d.index);
}

// Step 7 for one database.
bool put_back(const RplDatabase& d) {
  const std::string temp_data = rpl_name(d.data, "$R.DB");
  const std::string temp_index = rpl_name(d.data, "$R.IDX");
  // The temporary name tells how far put_in_place came. Say it stopped between its two renames
  // with replace_data set: $R.IDX still exists and is removed, the index staying as it is, while
  // $R.DB is gone, so .ODB is renamed back over the data file.
  if (exists(temp_index)) {
    if (!remove_name(temp_index)) return false;
  } else if (d.had_index) {
    const std::string old = rpl_name(d.data, ".OLD");
    // A missing .OLD is not an error: an earlier rollback that was cut short may have renamed it
    // back already.
    if (exists(old) && !rename_name(old, d.index)) return false;
  } else if (!remove_name(d.index)) {
    // There was no index before the replacement, so the one that took the name is removed rather
    // than exchanged.
    return false;
  }
  if (exists(temp_data)) {
    if (!remove_name(temp_data)) return false;
  } else if (d.replace_data) {
    const std::string old = rpl_name(d.data, ".ODB");
    if (exists(old) && !rename_name(old, d.data)) return false;
  }
  return sync_dir_of(d.data);
}

// Steps 7 and 8.
bool roll_back(const std::vector<RplDatabase>& set, const std::string& list) {
  // Counts down without letting the unsigned index pass zero: for two databases i is 1, then 0.
  // The first failure returns with the list still there, so the next rollback can start again from
  // the names.
  for (size_t i = set.size(); i-- > 0;) {
    if (!put_back(set[i])) return false;
  }
  // The list goes last, after put_back has synced the directory of each database. Removed earlier,
  // a crash would leave a half-restored set with nothing to say so.
  return remove_name(list) && sync_dir_of(list);
}

// One data file of each directory of the set, whose parent is synced for
// the directory.
std::vector<std::string> one_per_directory(const std::vector<RplDatabase>& set) {
  // Directories are compared as text. For /a/X.DB, /a/Y.DB and /b/Z.DB the result is X and Z, so
  // /a is synced once.
  std::vector<std::string> files;
  for (const RplDatabase& d : set) {
    bool seen = false;
    for (const std::string& x : files) seen = seen || directory_of(x) == directory_of(d.data);
    if (!seen) files.push_back(d.data);
  }
  return files;
}

}  // namespace

namespace {
// Shared by the whole process: while set, rpl_unfinished answers false for every database, and it
// stays set until rpl_ignore_lists(false).
bool lists_ignored = false;
}  // namespace

void rpl_ignore_lists(bool ignore) { lists_ignored = ignore; }

// Answers whether a cut-short replacement involves this database, looking only at the list in its
// own directory. A list that cannot be read or decoded counts as unfinished, since it cannot be
// shown to leave this database out; an empty one does not, because nothing is renamed before the
// list is written.
bool rpl_unfinished(const char* data_host) {
  if (lists_ignored || data_host == nullptr) return false;
  const std::string list = rpl_list_path(data_host);
  if (!exists(list)) return false;
  // A repair that is still running holds the database: the open is refused
  // as in use, not as left unfinished.
  const int32_t lock = plat_lock_host(data_host, 0);
  if (lock == PLAT_LOCK_BUSY) return false;
  // The lock was only a probe for a running repair and is given back at once, before the list is
  // read.
  plat_unlock(lock);
  std::vector<uint8_t> bytes;
  const int got = read_list(list, &bytes);
  if (got == 0) return false;
  std::vector<Entry> entries;
  if (got < 0 || !decode_list(bytes, &entries)) return true;
  const std::string stem = upper(stem_of(data_host));
  for (const Entry& e : entries) {
    if (upper(e.name) == stem) return true;
  }
  return false;
}

std::string rpl_name(const std::string& data_host, const char* tail) {
  const std::string stem = stem_of(data_host);
  if (stem.empty()) return "";
  const std::string dir = directory_of(data_host) + "/";
  // Six characters plus "$R" keep the name within eight: /d/Inventry.DB gives /d/INVENT$R.DB. The
  // other tails keep the spelling, giving /d/Inventry.OLD.
  if (tail[0] == '$') return dir + upper(stem.substr(0, 6)) + tail;
  return dir + stem + tail;
}

std::string rpl_list_path(const std::string& data_host) {
  return directory_of(data_host) + "/" + kListName;
}

// Validates the whole set before the first write, so the early returns leave the disk unchanged.
// After that a single ok flag carries the outcome through the steps: the first failure skips the
// rest, sets failed_at and leads to roll_back.
bool rpl_replace(const std::vector<RplDatabase>& set, bool keep_backups, std::string* error) {
  if (set.empty() || set.size() > kMaxSet) {
    *error = "a replacement takes 1 to 16 databases";
    return false;
  }
  for (const RplDatabase& d : set) {
    if (stem_of(d.data).empty()) {
      *error = d.data + " is not a database name of 1 to 8 characters";
      return false;
    }
  }
  const std::string list = rpl_list_path(set.back().data);
  const std::vector<uint8_t> bytes = encode_list(set);
  // Step 2: from here on every failure is rolled back.
  bool ok = write_synced(list, bytes.data(), static_cast<int32_t>(bytes.size())) &&
            sync_dir_of(list);
  std::string failed_at = "the list " + list + " cannot be written";
  for (size_t i = 0; ok && i < set.size(); ++i) {
    ok = put_in_place(set[i]);
    if (!ok) failed_at = "the new files of " + set[i].data + " cannot be put in place";
  }
  // The renames must be on disk before the list is removed. Otherwise a crash could keep the
  // removal but lose a rename, leaving a mixed set without a list to repair it from.
  for (const std::string& file : one_per_directory(set)) {
    if (ok && !sync_dir_of(file)) {
      ok = false;
      failed_at = "the directory " + directory_of(file) + " cannot be synced";
    }
  }
  if (ok) {
    // Step 5, the commit point.
    ok = remove_name(list);
    if (!ok) failed_at = "the list " + list + " cannot be removed";
  }
  if (!ok) {
    // Saved before roll_back, whose own calls may overwrite errno.
    const int host_error = errno;
    if (roll_back(set, list)) {
      *error = failed_at + " (" + std::strerror(host_error) + "); every old file is back in place";
    } else {
      *error = failed_at + ", and putting the old files back failed as well; " + list +
               " stays: run the repair again to put them back";
    }
    return false;
  }
  sync_dir_of(list);
  if (!keep_backups) {
    // Only now may the old files go: while the list existed, a rollback would have needed them.
    for (const RplDatabase& d : set) {
      remove_name(rpl_name(d.data, ".OLD"));
      if (d.replace_data) remove_name(rpl_name(d.data, ".ODB"));
    }
  }
  return true;
}

// Works in two passes, first the lists, then leftover temporary files. The order matters, because
// put_back reads the state of a replacement from whether those temporary files exist. RPL_REFUSED
// ends the call at once, but lists handled before it stay rolled back, with their lines in *notes.
RplRecovery rpl_recover(const std::vector<RplDatabase>& held, std::vector<std::string>* notes,
                        std::string* error) {
  RplRecovery result = RPL_NOTHING;
  std::vector<std::string> lists;
  for (const RplDatabase& d : held) {
    // Databases in one directory share one list path, so each list is taken up once.
    const std::string list = rpl_list_path(d.data);
    bool seen = false;
    for (const std::string& x : lists) seen = seen || x == list;
    if (!seen && exists(list)) lists.push_back(list);
  }
  for (const std::string& list : lists) {
    std::vector<uint8_t> bytes;
    const int got = read_list(list, &bytes);
    std::vector<RplDatabase> set;
    if (got == 0) {
      // Created but never written: nothing was renamed yet.
      if (!remove_name(list) || !sync_dir_of(list)) {
        *error = "cannot remove the empty " + list;
        return RPL_REFUSED;
      }
      notes->push_back("removed the empty " + list + " of a repair that was cut short");
      result = RPL_ROLLED_BACK;
      continue;
    }
    std::vector<Entry> entries;
    if (got < 0 || !decode_list(bytes, &entries)) {
      *error = list + " is not a list a repair writes (damaged, or from another program); it is "
               "left as it is: look at it, remove it, and repair again";
      return RPL_REFUSED;
    }
    // Every entry is matched before roll_back runs, so a list naming a database that is not held
    // changes no file, not even those of the databases that are held.
    for (const Entry& e : entries) {
      const RplDatabase* match = nullptr;
      int matches = 0;
      for (const RplDatabase& d : held) {
        if (upper(stem_of(d.data)) == upper(e.name)) {
          match = &d;
          ++matches;
        }
      }
      // Exactly one match is required: none means the database is not held, and two would leave
      // open which one the list means, as entries carry no directory.
      if (matches != 1) {
        *error = list + " is left by a repair that also replaced " + e.name +
                 ", which this repair does not hold; repair the catalog that repair was given";
        return RPL_REFUSED;
      }
      // Paths come from the caller and flags from the list: the flags in `held` are ignored, since
      // only the list records what that replacement set out to do.
      RplDatabase d = *match;
      d.replace_data = (e.flags & kFlagData) != 0;
      d.had_index = (e.flags & kFlagIndex) != 0;
      set.push_back(d);
    }
    if (!roll_back(set, list)) {
      *error = "putting back the files a cut-short repair replaced failed (" +
               std::string(std::strerror(errno)) + "); " + list + " stays for the next repair";
      return RPL_REFUSED;
    }
    notes->push_back("put back the files of a repair that was cut short (" + list + ")");
    result = RPL_ROLLED_BACK;
  }
  // Temporary pairs that no list names any more are leftovers: none of them
  // is a live file.
  for (const RplDatabase& d : held) {
    for (const char* tail : {"$R.IDX", "$R.DB"}) {
      const std::string temp = rpl_name(d.data, tail);
      // rpl_name gives "" for a path without a usable NAME; such a database has no temporary names
      // to look for.
      if (temp.empty() || !exists(temp)) continue;
      if (!remove_name(temp)) {
        *error = "cannot remove the leftover " + temp;
        return RPL_REFUSED;
      }
      notes->push_back("removed the leftover " + temp + " of a repair that was cut short");
      result = RPL_ROLLED_BACK;
    }
  }
  return result;
}
