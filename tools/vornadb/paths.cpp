/*
 * Turns the database names people type into the DOS names the engine opens, and prepares the
 * engine's buffers. base_to_dos passes a DOS name through and splits a host path into directory
 * and name, leaving the directory to map_host_directory. The mapping is kept in the process
 * environment, so later calls find it again and the platform layer can resolve it. index_page_size
 * goes the other way, from DOS name to host file, so a host path must have passed through
 * base_to_dos first. Its result can go straight to engine_setup, which brings it into range.
 */
#include "tools/vornadb/paths.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "catalog/explain.h"
#include "engine/db/engine.h"
#include "platform/dosfs.h"
#include "platform/le.h"

namespace {

std::string env_name(char letter) { return std::string("VORNA_DRIVE_") + letter; }

// Folds only a to z, so the result does not depend on the locale. The length test comes first
// because the subtraction in the index would wrap for a text shorter than the suffix.
bool ends_with_nocase(const std::string& s, const std::string& suffix) {
  if (s.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    char a = s[s.size() - suffix.size() + i];
    char b = suffix[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

// A DOS name part: 1..8 characters, none of them a separator, dot, colon,
// blank or control character.
bool valid_dos_name(const std::string& name) {
  if (name.empty() || name.size() > 8) return false;
  // Reading the bytes as unsigned keeps values from 0x80 up above the blank, so they are accepted
  // rather than taken for control characters.
  for (unsigned char c : name) {
    if (c <= ' ' || c == '.' || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?') {
      return false;
    }
  }
  return true;
}

}  // namespace

bool is_dos_name(const std::string& arg) {
  if (arg.find('\\') != std::string::npos) return true;
  if (arg.size() >= 2 && arg[1] == ':') {
    char c = arg[0];
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  }
  return false;
}

char map_host_directory(const std::string& dir, std::string* error) {
  std::error_code ec;
  // The canonical form resolves symbolic links, "." and "..", so that two spellings of one
  // directory compare equal below.
  std::filesystem::path canonical = std::filesystem::canonical(dir.empty() ? "." : dir, ec);
  if (ec || !std::filesystem::is_directory(canonical, ec)) {
    *error = "directory " + dir + " does not exist";
    return 0;
  }
  std::string target = canonical.string();
  // A letter that already maps this directory is reused.
  for (char l = 'Z'; l >= 'D'; --l) {
    const char* v = std::getenv(env_name(l).c_str());
    if (v == nullptr) continue;
    std::filesystem::path mapped = std::filesystem::canonical(v, ec);
    if (!ec && mapped.string() == target) return l;
  }
  // A new letter is taken only after the whole range was searched for an existing mapping; in a
  // single pass, a free Z would hide a mapping already held by Y. A variable that is set counts as
  // taken even when its directory is gone.
  for (char l = 'Z'; l >= 'D'; --l) {
    if (std::getenv(env_name(l).c_str()) == nullptr) {
      setenv(env_name(l).c_str(), target.c_str(), 1);
      return l;
    }
  }
  *error = "no free drive letter (VORNA_DRIVE_D to VORNA_DRIVE_Z are all set)";
  return 0;
}

bool base_to_dos(const std::string& arg, std::string* dos, std::string* error) {
  if (arg.empty()) {
    *error = "empty database name";
    return false;
  }
  if (is_dos_name(arg)) {
    *dos = arg;
    return true;
  }
  std::string path = arg;
  // At most one extension is dropped: "cat.db.idx" becomes "cat.db", which the name check then
  // refuses for its dot.
  if (ends_with_nocase(path, ".idx")) {
    path.resize(path.size() - 4);
  } else if (ends_with_nocase(path, ".db")) {
    path.resize(path.size() - 3);
  }
  size_t slash = path.find_last_of('/');
  // The slash stays with the directory, so "/vrncat" gives "/" and not an empty text, which
  // map_host_directory would read as the current directory.
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Checked before the mapping, so a bad name uses up no drive letter.
  if (!valid_dos_name(name)) {
    *error = "'" + name + "' is not a DOS database name (1 to 8 characters, no dot)";
    return false;
  }
  char letter = map_host_directory(dir, error);
  if (letter == 0) return false;
  *dos = std::string(1, letter) + ":\\" + name;
  return true;
}

std::string dos_to_host(const std::string& dos) {
  char host[PLAT_MAX_HOST_PATH];
  if (plat_dos_to_host(dos.c_str(), host, PLAT_MAX_HOST_PATH) != 1) return "";
  return host;
}

// Reads the header with plain file calls, so it needs no engine and can run before engine_setup.
int32_t index_page_size(const std::string& dos_base) {
  std::string host = dos_to_host(dos_base + ".IDX");
  if (host.empty()) return 0;
  FILE* f = std::fopen(host.c_str(), "rb");
  if (f == nullptr) return 0;
  uint8_t b[2];
  size_t n = std::fread(b, 1, 2, f);
  std::fclose(f);
  if (n != 2) return 0;
  // The value is signed: bytes 00 08 give 2048, while a second byte of 0x80 or more gives a
  // negative size, which engine_setup raises to its minimum.
  return le_get_i16(b);
}

bool engine_setup(int32_t page_size, std::string* error) {
  // This also covers the 0 that index_page_size returns for an unreadable file. The upper bound is
  // the largest int16_t, so the cast below keeps the value.
  if (page_size < 2048) page_size = 2048;
  if (page_size > 32767) page_size = 32767;
  if (db_setup(4, static_cast<int16_t>(page_size)) != 1) {
    char words[512];
    cat_engine_error_words(db_error, words, sizeof words);
    *error = std::string("the database engine cannot be set up (") + words + ")";
    return false;
  }
  // 24 buffers, as the converters have, and then the cache budget.
  bt_add_buffers(20);
  return true;
}
