/*
 * Supplies the real host operations as a table of function pointers, plus helpers that keep a
 * second copy of a file, carry over its mode and split off its directory. Failures come back as
 * false, with no message.
 */
#include "tools/repair/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

bool host_rename(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool host_link(const std::string& from, const std::string& to) {
  return ::link(from.c_str(), to.c_str()) == 0;
}

bool host_remove(const std::string& path) {
  // A file that was never there counts as removed, so callers need not test for it first.
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool sync_path(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  return ok;
}

bool host_sync_file(const std::string& path) { return sync_path(path, O_RDONLY); }

bool host_sync_directory(const std::string& dir) { return sync_path(dir, O_RDONLY | O_DIRECTORY); }

bool copy_bytes(const std::string& from, const std::string& to) {
  FILE* in = std::fopen(from.c_str(), "rb");
  if (in == nullptr) return false;
  FILE* out = std::fopen(to.c_str(), "wb");
  if (out == nullptr) {
    std::fclose(in);
    return false;
  }
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const size_t n = std::fread(buffer, 1, sizeof buffer, in);
    if (n > 0 && std::fwrite(buffer, 1, n, out) != n) ok = false;
    // A short read means end of file or an error; ferror below tells them apart.
    if (n < sizeof buffer || !ok) break;
  }
  if (std::ferror(in)) ok = false;
  std::fclose(in);
  // Closing flushes the last buffered bytes, so a full disk may show up only here.
  if (std::fclose(out) != 0) ok = false;
  return ok;
}

// The order must match RepairFileOps: rename and link have the same signature, so swapping them
// would still compile.
const RepairFileOps kHostOps = {host_rename, host_link, host_remove, host_sync_file,
                                host_sync_directory};

}  // namespace

const RepairFileOps& repair_host_file_ops() { return kHostOps; }

bool repair_file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool repair_keep_copy(const RepairFileOps& ops, const std::string& from, const std::string& to) {
  // link fails on an existing name, so the old one has to go first.
  if (!ops.remove_file(to)) return false;
  if (ops.link_file(from, to)) return true;
  if (!copy_bytes(from, to)) {
    // A partial copy must not be left to pass for a good one.
    ops.remove_file(to);
    return false;
  }
  return ops.sync_file(to);
}

bool repair_copy_mode(const std::string& from, const std::string& to) {
  struct stat st;
  return ::stat(from.c_str(), &st) == 0 && ::chmod(to.c_str(), st.st_mode & 07777) == 0;
}

std::string repair_directory_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // For "/a" the part before the slash is empty, so the root is returned.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}
