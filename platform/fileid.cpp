// Host identity of files (device and inode).
#include "platform/fileid.h"

#include <sys/stat.h>

#include "platform/dosfs.h"

namespace {

// Always returns 1, so both lookups can pass its result straight on as their success.
int16_t fill(const struct stat& st, PlatFileId* id) {
  id->device = static_cast<uint64_t>(st.st_dev);
  id->inode = static_cast<uint64_t>(st.st_ino);
  id->known = 1;
  return 1;
}

}  // namespace

int16_t plat_file_id_dos(const char* dos_name, PlatFileId* id) {
  *id = PlatFileId{0, 0, 0};
  if (dos_name == nullptr) return -1;
  char host[PLAT_MAX_HOST_PATH];
  if (plat_dos_to_host(dos_name, host, sizeof host) != 1) return -1;
  struct stat st;
  // stat follows symbolic links, so a link and its target get the same identity.
  if (stat(host, &st) != 0) return -1;
  return fill(st, id);
}

int16_t plat_file_id_fd(int16_t fd, PlatFileId* id) {
  *id = PlatFileId{0, 0, 0};
  const int hfd = plat_host_descriptor(fd);
  struct stat st;
  if (hfd < 0 || fstat(hfd, &st) != 0) return -1;
  return fill(st, id);
}

bool plat_same_file(const PlatFileId& a, const PlatFileId& b) {
  // Failed lookups all leave device 0 and inode 0; without the known checks, two of them would
  // compare as the same file.
  return a.known == 1 && b.known == 1 && a.device == b.device && a.inode == b.inode;
}
