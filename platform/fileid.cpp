// Host identity of files (device and inode).
#include "platform/fileid.h"

#include <sys/stat.h>

#include "platform/dosfs.h"

int16_t plat_file_id_dos(const char* dos_name, PlatFileId* id) {
  id->device = 0;
  id->inode = 0;
  id->known = 0;
  if (dos_name == nullptr) return -1;
  char host[PLAT_MAX_HOST_PATH];
  if (plat_dos_to_host(dos_name, host, sizeof host) != 1) return -1;
  struct stat st;
  if (stat(host, &st) != 0) return -1;
  id->device = static_cast<uint64_t>(st.st_dev);
  id->inode = static_cast<uint64_t>(st.st_ino);
  id->known = 1;
  return 1;
}

bool plat_same_file(const PlatFileId& a, const PlatFileId& b) {
  return a.known == 1 && b.known == 1 && a.device == b.device && a.inode == b.inode;
}
