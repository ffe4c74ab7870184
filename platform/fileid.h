// Host identity of files: two names (a DOS name through a mapped drive and
// another through C:, or two spellings that resolve alike) name the same file
// exactly when the host reports the same device and inode for both. Open
// files are matched by identity, never by the text of their names.
#ifndef VORNA_PLATFORM_FILEID_H_
#define VORNA_PLATFORM_FILEID_H_

#include <cstdint>

struct PlatFileId {
  uint64_t device;
  uint64_t inode;
  int16_t known;  // 1 when device and inode were read; 0 for "no identity"
};

// The identity of the existing file that `dos_name` resolves to (see
// plat_dos_to_host). Returns 1 and fills *id, or -1 with id->known = 0 when
// the name does not resolve or names nothing the host can report on.
int16_t plat_file_id_dos(const char* dos_name, PlatFileId* id);

// The identity of the file behind descriptor `fd`. Returns 1 and fills *id,
// or -1 with id->known = 0 when the host cannot report on it.
int16_t plat_file_id_fd(int16_t fd, PlatFileId* id);

// True when both identities are known and equal.
bool plat_same_file(const PlatFileId& a, const PlatFileId& b);

#endif  // VORNA_PLATFORM_FILEID_H_
