/*
 * Finds vorna.cfg in a host directory and cuts its two fixed blocks into six strings. The file is
 * read whole and its length tested before a field is taken, so the caller's struct stays untouched
 * on failure.
 */
#include "tools/vornadb/vorna_config.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "platform/dosfs.h"

namespace {

constexpr size_t kBlock1 = 1452;
constexpr size_t kBlock2 = 1706;

std::string field(const std::vector<uint8_t>& bytes, size_t offset, size_t width) {
  std::string s;
  // Stops at the width, the end of the data or a zero byte, so a text that fills its field needs
  // no terminator.
  for (size_t i = offset; i < offset + width && i < bytes.size() && bytes[i] != 0; ++i) {
    s.push_back(static_cast<char>(bytes[i]));
  }
  return s;
}

}  // namespace

std::string vorna_config_path(const std::string& dir) {
  char host[PLAT_MAX_HOST_PATH];
  if (plat_resolve_host((dir + "/vorna.cfg").c_str(), host, sizeof host) != 1) return "";
  struct stat st;
  return stat(host, &st) == 0 ? std::string(host) : std::string();
}

bool read_vorna_config(const std::string& path, VornaConfigFields* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + " does not exist or cannot be read";
    return false;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (bytes.size() < kBlock1 + kBlock2) {
    *error = path + " is shorter than its two blocks (" + std::to_string(kBlock1 + kBlock2) +
             " bytes)";
    return false;
  }
  out->files_db_name = field(bytes, 0, 9);
  out->files_db_dir = field(bytes, 9, 31);
  out->catalog_db_name = field(bytes, 40, 9);
  // This field takes the rest of block 1: 1452 - 49 = 1403 bytes.
  out->catalog_dir = field(bytes, 49, kBlock1 - 49);
  out->disk_db_name = field(bytes, kBlock1 + 181, 9);
  out->member_db_name = field(bytes, kBlock1 + 190, 9);
  return true;
}
