// vorna.cfg for the tools, read by the catalog layer's one reader
// (cat_load_config), so that every program finds and reads it alike.
#include "tools/vornadb/vorna_config.h"

#include <sys/stat.h>

#include <vector>

#include "catalog/catalog.h"
#include "platform/dosfs.h"

namespace {

std::string field(const CatalogConfig& config, CatConfigField which) {
  // Room for the whole first block plus a terminating zero. The returned std::string is built
  // before this buffer is destroyed.
  std::vector<char> text(static_cast<size_t>(CAT_BLOCK1_SIZE) + 1);
  return cat_config_field(config, which, text.data());
}

}  // namespace

std::string vorna_config_path(const std::string& dir) {
  char host[PLAT_MAX_HOST_PATH];
  if (plat_resolve_host((dir + "/vorna.cfg").c_str(), host, sizeof host) != 1) return "";
  // A resolved name alone is not enough: stat must also find it, or the result is empty.
  struct stat st;
  return stat(host, &st) == 0 ? std::string(host) : std::string();
}

bool read_vorna_config(const std::string& path, VornaConfigFields* out, std::string* error) {
  // Static, so every call overwrites the same storage and calls must not overlap; results stay
  // valid because field() returns separate strings.
  static CatalogConfig config;
  const int16_t code = cat_load_config(path.c_str(), &config);
  if (code != 0) {
    *error = path + " " + cat_config_problem(code);
    return false;
  }
  // Reached only after a successful load, so on failure the caller's fields keep their previous
  // values.
  out->files_db_name = field(config, CAT_CFG_FILES_DB_NAME);
  out->files_db_dir = field(config, CAT_CFG_FILES_DB_DIR);
  out->catalog_db_name = field(config, CAT_CFG_CATALOG_DB_NAME);
  out->catalog_dir = field(config, CAT_CFG_CATALOG_DIR);
  out->disk_db_name = field(config, CAT_CFG_DISK_DB_NAME);
  out->member_db_name = field(config, CAT_CFG_MEMBER_DB_NAME);
  return true;
}
