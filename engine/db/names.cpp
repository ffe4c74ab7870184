// Canonical file names of a database.
//
// A caller's DOS path becomes one upper-case name of at most 77 characters:
//   drive      "X:" from the path, or the current drive
//   directory  the path's directory; a relative one is made absolute with the
//              drive's current directory, leading ".\" dropped and leading
//              "..\" climbing one level each (never above the root); at most
//              63 characters as given and 64 once absolute
//   name       at most 8 characters
//   extension  at most 4 characters including the dot
// The extension is then replaced by ".DB" for the data file and ".IDX" for
// the index file. Two paths name the same database exactly when their
// canonical ".DB" names are equal.
#include <cstring>

#include "engine/db/db_internal.h"
#include "platform/dosfs.h"

namespace {

constexpr int32_t kMaxGivenDirectory = 63;
constexpr int32_t kMaxDirectory = 64;
constexpr int32_t kMaxName = 8;
constexpr int32_t kMaxExtension = 4;
constexpr int32_t kMaxCanonical = 77;

bool is_sep(char c) { return c == '\\' || c == '/'; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Appends `n` bytes of `s` to `out` (capacity `cap` including the
// terminator), '/' turned into '\' and letters upper-cased. False when it
// does not fit.
bool append(char* out, int32_t* len, int32_t cap, const char* s, int32_t n) {
  if (*len + n + 1 > cap) return false;
  for (int32_t i = 0; i < n; ++i) out[(*len)++] = is_sep(s[i]) ? '\\' : upper(s[i]);
  out[*len] = '\0';
  return true;
}

// Replaces the extension of `name` (searching back from the end, never past
// a separator) by `ext`.
void replace_extension(char* name, const char* ext) {
  int32_t len = static_cast<int32_t>(std::strlen(name));
  int32_t cut = len;
  for (int32_t i = len - 1; i >= 0 && !is_sep(name[i]); --i) {
    if (name[i] == '.') {
      cut = i;
      break;
    }
  }
  std::strcpy(name + cut, ext);
}

}  // namespace

int16_t db_canonical_names(const char* path, char* data_name, char* index_name) {
  if (path == nullptr) return -1;
  const int32_t path_len = static_cast<int32_t>(std::strlen(path));

  // Drive. A ':' is allowed only as the second character, after a letter.
  char drive;
  int32_t rest = 0;
  for (int32_t i = 0; i < path_len; ++i) {
    if (path[i] == ':' && i != 1) return -1;
  }
  if (path_len >= 2 && path[1] == ':') {
    drive = upper(path[0]);
    if (drive < 'A' || drive > 'Z') return -1;
    rest = 2;
  } else {
    drive = upper(plat_current_drive());
  }

  // Directory: up to and including the last separator; a trailing "." or
  // ".." belongs to it as well.
  int32_t last_sep = -1;
  for (int32_t i = rest; i < path_len; ++i) {
    if (is_sep(path[i])) last_sep = i;
  }
  int32_t dir_end = last_sep < 0 ? rest : last_sep + 1;  // one past the directory
  const char* tail = path + dir_end;
  const bool dots = std::strcmp(tail, ".") == 0 || std::strcmp(tail, "..") == 0;
  if (dots && last_sep >= 0) dir_end = path_len;
  tail = path + dir_end;
  const char* dir = path + rest;
  int32_t dir_len = dir_end - rest;
  if (dir_len > kMaxGivenDirectory) return -1;

  char directory[kMaxDirectory + 1];
  int32_t directory_len = 0;
  if (dir_len > 0 && is_sep(dir[0])) {
    if (!append(directory, &directory_len, sizeof directory, dir, dir_len)) return -1;
  } else {
    char current[PLAT_MAX_HOST_PATH];
    if (plat_current_dir(drive, current, sizeof current) != 1) return -1;
    // prefix: "\" current "\" (just "\" for the root), climbed by "..\".
    char prefix[PLAT_MAX_HOST_PATH + 2];
    int32_t prefix_len = 0;
    prefix[prefix_len++] = '\\';
    prefix[prefix_len] = '\0';
    int32_t current_len = static_cast<int32_t>(std::strlen(current));
    if (current_len > 0) {
      if (!append(prefix, &prefix_len, sizeof prefix, current, current_len)) return -1;
      if (!append(prefix, &prefix_len, sizeof prefix, "\\", 1)) return -1;
    }
    for (;;) {
      if (dir_len >= 2 && dir[0] == '.' && is_sep(dir[1])) {
        dir += 2;
        dir_len -= 2;
      } else if (dir_len >= 3 && dir[0] == '.' && dir[1] == '.' && is_sep(dir[2])) {
        if (prefix_len <= 1) return -1;  // already at the root
        // Drop the last directory: back to the separator before it.
        int32_t i = prefix_len - 2;
        while (i > 0 && prefix[i] != '\\') --i;
        prefix_len = i + 1;
        prefix[prefix_len] = '\0';
        dir += 3;
        dir_len -= 3;
      } else {
        break;
      }
    }
    if (prefix_len + dir_len > kMaxDirectory) return -1;
    if (!append(directory, &directory_len, sizeof directory, prefix, prefix_len)) return -1;
    if (!append(directory, &directory_len, sizeof directory, dir, dir_len)) return -1;
  }

  // Name and extension of the text after the directory.
  const int32_t tail_len = path_len - dir_end;
  int32_t dot = -1;
  for (int32_t i = 0; i < tail_len; ++i) {
    if (tail[i] == '.') dot = i;
  }
  int32_t name_len = dot < 0 ? tail_len : dot;
  int32_t ext_len = dot < 0 ? 0 : tail_len - dot;
  if (ext_len == 1) ext_len = 0;  // a dot that ends the text
  if (dots) name_len = ext_len = 0;  // "." and ".." name nothing
  if (name_len > kMaxName || ext_len > kMaxExtension) return -1;

  char canonical[kMaxCanonical + 1];
  int32_t len = 0;
  if (!append(canonical, &len, sizeof canonical, &drive, 1) ||
      !append(canonical, &len, sizeof canonical, ":", 1) ||
      !append(canonical, &len, sizeof canonical, directory, directory_len) ||
      !append(canonical, &len, sizeof canonical, tail, name_len) ||
      !append(canonical, &len, sizeof canonical, tail + name_len, ext_len)) {
    return -1;
  }

  std::memcpy(data_name, canonical, static_cast<size_t>(len) + 1);
  std::memcpy(index_name, canonical, static_cast<size_t>(len) + 1);
  replace_extension(data_name, ".DB");
  replace_extension(index_name, ".IDX");
  return 1;
}
