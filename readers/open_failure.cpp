// Why a foreign catalog file could not be opened (see open_failure.h).
#include "readers/open_failure.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/dosfs.h"

const char* cat_open_failure_words(const char* host_path, int error) {
  if (plat_exists_host(host_path) != 1) return "it does not exist";
  char resolved[PLAT_MAX_HOST_PATH];
  struct stat st;
  if (plat_resolve_host(host_path, resolved, sizeof resolved) == 1 &&
      stat(resolved, &st) == 0 && !S_ISREG(st.st_mode)) {
    return S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file";
  }
  if (error == EACCES || error == EPERM) return "permission denied";
  if (error == 0) return "it cannot be opened";
  return strerror(error);
}
