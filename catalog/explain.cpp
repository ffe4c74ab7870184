// Engine codes in words and the causes of a failed open, with their fixes.
//
// The path rules mirror the engine's canonical names: an optional drive
// letter and colon, a directory of at most 63 characters as written and 64
// once made absolute (with its leading and trailing backslash), a name of at
// most 8 characters and an extension of at most 3. A relative directory
// starts at the drive's current directory; the platform layer gives it from
// the working directory for the current drive and as the root for every
// other drive.
#include "catalog/explain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/btree/btree.h"
#include "engine/db/engine.h"
#include "platform/dosfs.h"

namespace {

// Turns engine and index-layer codes, and a DOS path that cannot be used, into one line of text
// with a remedy where one is known. cat_explain_open_failure tries the most specific cause first:
// a journal, then the shape of the path, then the data file on the host, and last the plain words
// for the code. cat_explain_index_failure does a shorter version of this for the index file. The
// path checks follow the current drive, the working directory and the VORNA_DRIVE_ variables, so
// an answer holds only for the environment it was asked in. The detail for index failures comes
// from the global bt_error, which must still belong to the failure being explained.
constexpr int32_t kMaxGivenDirectory = 63;
constexpr int32_t kMaxDirectory = 64;
constexpr int32_t kMaxName = 8;
constexpr int32_t kMaxExtension = 3;

bool is_sep(char c) { return c == '\\' || c == '/'; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// A drive letter the user could map: V when it is free (the letter the
// documentation uses), else the first free one from Z down to D.
char free_letter() {
  // V, then Z down to D without V: 23 letters in order of preference. A, B and C are not in the
  // list and so are not suggested.
  const char order[] = "VZYXWUTSRQPONMLKJIHGFED";
  for (const char* l = order; *l != '\0'; ++l) {
    char name[] = "VORNA_DRIVE_?";
    // Index 12 is the '?' in the template, so the name becomes VORNA_DRIVE_V on the first pass. A
    // variable that is set but empty still counts as taken, because getenv returns null only for
    // an unset one.
    name[12] = *l;
    if (getenv(name) == nullptr) return *l;
  }
  // Reached only when all 23 variables are set; the messages need some letter to print.
  return 'V';
}

void working_directory(char* out, size_t size) {
  // The result goes straight into messages, so a failed getcwd leaves readable words there instead
  // of an undefined buffer.
  if (getcwd(out, size) == nullptr) snprintf(out, size, "the working directory");
}

// Asks the platform layer to resolve the root of the drive, such as "D:\", so the answer follows
// the same mapping as the real file names.
bool drive_mapped(char drive) {
  char root[4] = {drive, ':', '\\', '\0'};
  char host[PLAT_MAX_HOST_PATH];
  return plat_dos_to_host(root, host, sizeof host) == 1;
}

}  // namespace

// `size` must be at least 1 and `out` must not overlap `dos_path`. The first snprintf cuts a long
// path to fit, which keeps `length` below `size` and the remaining room for `ext` at one byte or
// more.
void cat_database_file_name(const char* dos_path, const char* ext, char* out, size_t size) {
  snprintf(out, size, "%s", dos_path);
  char* last = out;
  for (char* p = out; *p != '\0'; ++p) {
    // Finds the start of the last component so that a dot in a directory name is left alone:
    // "D:\OLD.V1\CAT" with ".DB" gives "D:\OLD.V1\CAT.DB", not "D:\OLD.DB".
    if (is_sep(*p) || *p == ':') last = p + 1;
  }
  char* dot = strrchr(last, '.');
  if (dot != nullptr) *dot = '\0';
  const size_t length = strlen(out);
  snprintf(out + length, size - length, "%s", ext);
}

namespace {

// Why the file `host` of a database cannot be opened for reading and
// writing; false when nothing is found against it.
bool file_problem(const char* host, const char* what, char* out, size_t size) {
  struct stat st;
  if (stat(host, &st) != 0) {
    char dir[PLAT_MAX_HOST_PATH];
    snprintf(dir, sizeof dir, "%s", host);
    char* slash = strrchr(dir, '/');
    // For a file directly under "/", the slash is the first character and cutting there would
    // leave an empty directory name; such a path gets the "there is no" message instead.
    if (slash != nullptr && slash != dir) *slash = '\0';
    struct stat dst;
    if (slash != nullptr && slash != dir && stat(dir, &dst) != 0) {
      snprintf(out, size, "the directory %s does not exist", dir);
    } else {
      snprintf(out, size, "there is no %s %s", what, host);
    }
    return true;
  }
  // Must come before the access test: a directory can be readable and writable and would otherwise
  // pass as usable.
  if (S_ISDIR(st.st_mode)) {
    snprintf(out, size, "%s is a directory, not a %s", host, what);
    return true;
  }
  // Writing is asked for as well as reading, so a data file that can only be read is reported
  // here.
  if (access(host, R_OK | W_OK) != 0) {
    snprintf(out, size, "%s may not be read and written (%s)", host, strerror(errno));
    return true;
  }
  return false;
}

}  // namespace

// Returns constant strings, never null. The default text carries no number; cat_engine_error_words
// recognises it by comparing the string and adds the code, so both places must change together and
// no named code may use the same words.
const char* cat_engine_error_text(int16_t code) {
  switch (code) {
    case DB_OK: return "no error";
    case DB_BAD_DATABASE: return "not an open database";
    case DB_BAD_INDEX: return "not an index of this database";
    case DB_ALREADY_OPEN: return "the database is open already under another name";
    case DB_NO_CURRENT_RECORD: return "the index stands on no record";
    case DB_NO_MEMORY: return "not enough memory";
    case DB_NOT_KEYED: return "the index has no key fields";
    case DB_IO_ERROR: return "reading or writing the data file failed, or its header is damaged";
    case DB_NO_SUCH_INDEX: return "no index of that name";
    case DB_INDEX_LAYER_ERROR: return "the index file failed";
    case DB_CANNOT_OPEN_DATA: return "the data file cannot be opened";
    case DB_KEY_TOO_LONG: return "a key is too long for the index file";
    case DB_INDEX_FILE_ERROR: return "the index file cannot be used";
    case DB_BAD_PATH: return "the name is not a DOS path the engine can use";
    case DB_ALREADY_SET_UP: return "the engine is set up already";
    case DB_CREATE_ERROR:
      return "the database cannot be created: a file of it exists, or its definition is wrong";
    case DB_BAD_RECORD: return "the record cannot be stored";
    case DB_LOCKED:
      return "the database is in use by another program (a conversion); run again when it has "
             "finished";
    case DB_JOURNAL_ERROR:
      return "an interrupted run left its journal beside the database, and undoing that run "
             "failed";
    case DB_JOURNAL_REFUSED:
      return "a journal beside the database cannot be trusted; nothing was changed";
    case DB_JOURNAL_DAMAGED:
      return "the damaged journal of an interrupted run lies beside the database, which may "
             "hold part of that run";
    case DB_JOURNAL_READ_ONLY:
      return "an interrupted run left its journal beside the database, and undoing it needs "
             "write access this user does not have";
    case DB_REPAIR_UNFINISHED:
      return "a repair that was cut short left REPAIR$R.LST beside the database, which may hold "
             "part of that repair; nothing was read. Run vornadb repair on the catalog again to "
             "put its old files back";
    default: return "engine error";
  }
}

// Its default text is matched by string in cat_engine_error_words as well, under the same rule as
// the engine table.
const char* cat_index_error_text(int16_t code) {
  switch (code) {
    case BT_E_NONE: return "no error";
    case BT_E_OPEN: return "the index file cannot be opened or made";
    case BT_E_NOT_SET_UP: return "the index layer is not set up";
    case BT_E_POOL: return "the page pool cannot be made or changed";
    case BT_E_NO_MEMORY: return "not enough memory";
    case BT_E_FIX: return "a page of the index file cannot be read";
    case BT_E_NEW_PAGE: return "no page can be added to the index file";
    case BT_E_WRITE: return "a page of the index file cannot be written";
    case BT_E_UNFIX: return "a page of the index file cannot be released";
    case BT_E_FLUSH: return "the index file cannot be written back";
    case BT_E_CLOSE: return "the index file cannot be closed";
    case BT_E_BAD_HEADER: return "the header page of the index file is damaged";
    case BT_E_PAGE_SIZE: return "the page size of the index file does not fit the engine's pages";
    case BT_E_BAD_FILE: return "not an open index file";
    case BT_E_BAD_HANDLE: return "not an open index handle";
    case BT_E_BAD_INDEX: return "a page of the index file is damaged";
    case BT_E_DUPLICATE: return "an equal key is in the index already";
    case BT_E_EXISTS: return "the same entry is in the index already";
    case BT_E_EMPTY: return "the index is empty";
    case BT_E_DAMAGED: return "the index file is damaged";
    case BT_E_NOT_FOUND: return "the entry is not in the index";
    case BT_E_KEY_TOO_LONG: return "a key is too long for the pages of the index file";
    case BT_E_FILE_DAMAGED: return "the index file was left damaged by a change that failed part-way";
    default: return "index layer error";
  }
}

void cat_engine_error_words(int16_t code, char* out, size_t size) {
  const char* text = cat_engine_error_text(code);
  // `n` is the length the full text needs, which may exceed what was written. The detail is
  // appended only when `n` is below `size`; after a cut text, `out + n` would point past the end
  // of the buffer.
  int n = strcmp(text, "engine error") == 0 ? snprintf(out, size, "engine error %d", code)
                                            : snprintf(out, size, "%s", text);
  // Only these two codes stand for a failure in the layer below. For other codes bt_error may be
  // left from something else, so it is not shown.
  if ((code == DB_INDEX_LAYER_ERROR || code == DB_INDEX_FILE_ERROR) && bt_error != BT_E_NONE &&
      n > 0 && static_cast<size_t>(n) < size) {
    const char* detail = cat_index_error_text(bt_error);
    if (strcmp(detail, "index layer error") == 0) {
      snprintf(out + n, size - static_cast<size_t>(n), ": index layer error %d", bt_error);
    } else {
      snprintf(out + n, size - static_cast<size_t>(n), ": %s", detail);
    }
  }
}

bool cat_path_problem(const char* path, char* out, size_t size) {
  out[0] = '\0';
  const int32_t length = static_cast<int32_t>(strlen(path));
  for (int32_t i = 0; i < length; ++i) {
    // A colon is accepted only at index 1. "C:A:B" is refused for the one at index 3, and ":CAT"
    // for the one at index 0.
    if (path[i] == ':' && i != 1) {
      snprintf(out, size, "\"%s\" has a ':' that does not follow a drive letter", path);
      return true;
    }
  }
  // Without a drive prefix the name belongs to the current drive; `rest` stays 0 and the directory
  // starts at the first character.
  char drive = upper(plat_current_drive());
  int32_t rest = 0;
  if (length >= 2 && path[1] == ':') {
    drive = upper(path[0]);
    rest = 2;
    if (drive < 'A' || drive > 'Z') {
      snprintf(out, size, "\"%c:\" in \"%s\" is not a drive", path[0], path);
      return true;
    }
  }
  // Checked before the lengths and the current directory, since neither helps the user while the
  // drive leads nowhere.
  if (!drive_mapped(drive)) {
    snprintf(out, size,
             "drive %c: is not mapped; set VORNA_DRIVE_%c to the host directory that is %c:\\ "
             "(export VORNA_DRIVE_%c=/its/host/directory)",
             drive, drive, drive, drive);
    return true;
  }
  int32_t last_sep = -1;
  for (int32_t i = rest; i < length; ++i) {
    if (is_sep(path[i])) last_sep = i;
  }
  // The directory keeps its trailing separator, because the limits count it. "C:DATA\CAT" has
  // `rest` 2 and its separator at 6, so `dir_end` is 7, the directory is "DATA\" with 5 characters
  // and the tail is "CAT".
  const int32_t dir_end = last_sep < 0 ? rest : last_sep + 1;
  const char* dir = path + rest;
  int32_t dir_length = dir_end - rest;
  const char* tail = path + dir_end;
  const char* dot = strrchr(tail, '.');
  // The name runs to the last dot of the tail, so earlier dots count as part of it: "A.B.C" has a
  // name of 3 characters and an extension of 1.
  const int32_t name_length =
      static_cast<int32_t>(dot != nullptr ? dot - tail : static_cast<ptrdiff_t>(strlen(tail)));
  if (name_length > kMaxName) {
    snprintf(out, size, "the name \"%.*s\" has %d characters; a DOS name has at most %d",
             name_length, tail, name_length, kMaxName);
    return true;
  }
  if (dot != nullptr && static_cast<int32_t>(strlen(dot + 1)) > kMaxExtension) {
    snprintf(out, size, "the extension \"%s\" has more than %d characters", dot + 1,
             kMaxExtension);
    return true;
  }
  const char letter = free_letter();
  // Tests the directory as written, before the current directory is added. It also bounds
  // `dir_length` to 63 for everything below, including the `with` buffer.
  if (dir_length > kMaxGivenDirectory) {
    snprintf(out, size,
             "its directory \"%.*s\" has %d characters; a DOS directory has at most %d: map a "
             "drive to a host directory further down (VORNA_DRIVE_%c=...) and name the "
             "database from that drive",
             dir_length, dir, dir_length, kMaxGivenDirectory, letter);
    return true;
  }
  // An absolute directory is already complete, and at most 63 characters cannot exceed the limit
  // of 64, so the working directory does not matter.
  if (dir_length > 0 && is_sep(dir[0])) return false;

  char cwd[PLAT_MAX_HOST_PATH];
  working_directory(cwd, sizeof cwd);
  char current[PLAT_MAX_HOST_PATH];
  if (plat_current_dir(drive, current, sizeof current) != 1) {
    snprintf(out, size,
             "the working directory %s lies outside every mapped drive, so the relative name "
             "\"%s\" has no DOS directory to start from: map a drive to it (export "
             "VORNA_DRIVE_%c=%s) and run again there",
             cwd, path, letter, cwd);
    return true;
  }
  // "\" current "\" (just "\" for the root), then the leading ".\" and "..\".
  int32_t prefix = 1 + (current[0] != '\0' ? static_cast<int32_t>(strlen(current)) + 1 : 0);
  // Counts the directories in `current`: one for the first character and one for each backslash,
  // so "WORK\CAT" is 2 and the root is 0. It is the number of "..\" steps that can still be taken.
  int32_t depth = 0;
  for (const char* p = current; *p != '\0'; ++p) {
    if (p == current || *p == '\\') ++depth;
  }
  for (;;) {
    // Only leading ".\" and "..\" are folded; the loop stops at the first other component, and
    // dots after it are counted as written. With "WORK\CAT" current, "..\X\" drops CAT, leaving a
    // prefix of 6 and "X\", 8 characters in all.
    if (dir_length >= 2 && dir[0] == '.' && is_sep(dir[1])) {
      dir += 2;
      dir_length -= 2;
    } else if (dir_length >= 3 && dir[0] == '.' && dir[1] == '.' && is_sep(dir[2])) {
      if (depth == 0) {
        snprintf(out, size, "\"..\" in \"%s\" climbs above the root of drive %c:", path, drive);
        return true;
      }
      // Drop the last directory of the current one.
      const char* cut = strrchr(current, '\\');
      // No backslash means a single directory is left, so going up from it reaches the root.
      if (cut == nullptr) {
        current[0] = '\0';
      } else {
        current[cut - current] = '\0';
      }
      --depth;
      // Must follow each cut, since `prefix` measures the shortened `current`.
      prefix = 1 + (current[0] != '\0' ? static_cast<int32_t>(strlen(current)) + 1 : 0);
      dir += 3;
      dir_length -= 3;
    } else {
      break;
    }
  }
  const int32_t total = prefix + dir_length;
  // Exactly 64 passes: a current directory of 62 characters and a bare name give 1 + 62 + 1 = 64,
  // while 63 characters give 65 and are refused.
  if (total > kMaxDirectory) {
    // Room for the fixed words, the quotes and the terminator around at most 63 characters. It
    // stays empty for a bare name, and the sentence still reads on.
    char with[kMaxGivenDirectory + 16] = "";
    if (dir_length > 0) snprintf(with, sizeof with, " with \"%.*s\"", dir_length, dir);
    // The working directory explains the depth only on the current drive; for another drive the
    // message leaves it out.
    if (drive == upper(plat_current_drive())) {
      snprintf(out, size,
               "too deep for DOS: the working directory %s is the DOS directory %c:\\%s, "
               "which%s has %d characters with its backslashes where DOS allows %d; map it to "
               "a drive of its own (export VORNA_DRIVE_%c=%s) and run again there",
               cwd, drive, current, with, total, kMaxDirectory, letter, cwd);
    } else {
      snprintf(out, size,
               "its directory on drive %c: has %d characters with its backslashes, and DOS "
               "allows %d",
               drive, total, kMaxDirectory);
    }
    return true;
  }
  return false;
}

namespace {

// True when the last component of `path` ends in an extension the journal
// files have (.JNL, .JNR, .JBD), letters compared without case.
bool names_a_journal(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* name = slash != nullptr ? slash + 1 : path;
  const char* dot = std::strrchr(name, '.');
  // The length covers the dot and three letters, which also makes the four-character comparison
  // below stay inside the string. Only the last extension counts: "CAT.JNL.OLD" is not a journal.
  if (dot == nullptr || std::strlen(dot) != 4) return false;
  const char* kinds[] = {".JNL", ".JNR", ".JBD"};
  for (const char* kind : kinds) {
    bool same = true;
    for (int i = 0; i < 4; ++i) same = same && upper(dot[i]) == kind[i];
    if (same) return true;
  }
  return false;
}

// The journal refusals: the file, why, and what to do. True when `code` is
// one of them.
bool journal_problem(int16_t code, char* out, size_t size) {
  const char* path = db_journal_problem_path();
  const char* reason = db_journal_problem_reason();
  // Without a recorded file there is nothing to name, so the caller goes on to its other
  // explanations.
  if (path[0] == '\0') return false;
  switch (code) {
    case DB_JOURNAL_REFUSED:
      // The same code covers two files with opposite remedies, and only the extension of the
      // reported path tells them apart: a journal may be removed under the stated condition,
      // anything else must be replaced.
      if (!names_a_journal(path)) {
        // The database's own file (a link, or not a regular file): removing
        // it would lose the database.
        snprintf(out, size,
                 "an interrupted run left its journal beside the database, and %s, the file it "
                 "would be undone in, cannot be used: %s. Nothing was changed. Put the file "
                 "itself there in place of what is there now, then run again",
                 path, reason);
        return true;
      }
      snprintf(out, size,
               "the journal %s cannot be trusted: %s. Nothing was changed and it was left in "
               "place. If no conversion of this catalog was interrupted, remove it; if one was, "
               "undo it by opening the catalog through its directory (vornadb check DIR), whose "
               "vorna.cfg names the databases of the run",
               path, reason);
      return true;
    case DB_JOURNAL_DAMAGED:
      snprintf(out, size,
               "not recovered: %s is the damaged journal of an interrupted run over this "
               "database, which may hold part of that run; nothing writes to it until that file "
               "is dealt with: check the database (vornadb check), repair it (repair) or restore "
               "it from a backup, then remove %s",
               path, path);
      return true;
    case DB_JOURNAL_READ_ONLY:
      snprintf(out, size,
               "not recovered: an interrupted run left its journal beside the database, and "
               "undoing it needs write access to %s (%s); nothing was read. Run any vornadb "
               "command or conversion once as a user who may write there, or copy the catalog "
               "to where you may",
               path, reason);
      return true;
    case DB_JOURNAL_ERROR:
      snprintf(out, size,
               "an interrupted run left its journal beside the database, and undoing that run "
               "failed at %s (%s); the journal stays, and the next open tries again",
               path, reason);
      return true;
    // A recorded path alone is not enough; any other code leaves `out` untouched and lets the
    // caller continue.
    default:
      return false;
  }
}

}  // namespace

void cat_explain_open_failure(const char* dos_path, int16_t code, char* out, size_t size) {
  if (journal_problem(code, out, size)) return;
  // Only these two codes can come from the name itself. When no path problem is found, `out` has
  // been emptied and a later step fills it.
  if ((code == DB_BAD_PATH || code == DB_CANNOT_OPEN_DATA) &&
      cat_path_problem(dos_path, out, size)) {
    return;
  }
  // Reached with a path that passed the DOS rules, so the host file is examined next. Only the
  // data file is looked at; the index file has its own function below.
  if (code == DB_CANNOT_OPEN_DATA) {
    char data[PLAT_MAX_HOST_PATH];
    cat_database_file_name(dos_path, ".DB", data, sizeof data);
    char host[PLAT_MAX_HOST_PATH];
    if (plat_dos_to_host(data, host, sizeof host) == 1 &&
        file_problem(host, "data file", out, size)) {
      return;
    }
  }
  // The fallback for every case not explained above, including a DB_BAD_PATH for which no path
  // problem was found, so `out` always ends up filled.
  cat_engine_error_words(code, out, size);
}

void cat_explain_index_failure(const char* dos_path, int16_t code, char* out, size_t size) {
  char index[PLAT_MAX_HOST_PATH];
  cat_database_file_name(dos_path, ".IDX", index, sizeof index);
  char host[PLAT_MAX_HOST_PATH];
  // A name that does not resolve to a host path skips the file test and gets the words for the
  // code, as does an index file that exists but cannot be used.
  if (plat_dos_to_host(index, host, sizeof host) == 1) {
    struct stat st;
    if (stat(host, &st) != 0) {
      snprintf(out, size, "there is no index file %s", host);
      return;
    }
  }
  cat_engine_error_words(code, out, size);
}
