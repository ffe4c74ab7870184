// The Vorna configuration file "vorna.cfg": two raw blocks read whole, and
// accessors for the six text fields the converters use.
//
// File layout (no header, no byte-order conversion; nothing is validated):
//   offset 0     block 1, 1452 bytes
//   offset 1452  block 2, 1706 bytes
//   offset 3158  anything; ignored
// Fields, offsets relative to their block:
//   block 1 @0   files_db_name    width 9
//   block 1 @9   files_db_dir     width 31
//   block 1 @40  catalog_db_name  width 9
//   block 1 @49  catalog_dir      zero-terminated (at most to the end of block 1)
//   block 2 @181 disk_db_name     width 9
//   block 2 @190 member_db_name   width 9
// A field normally ends with a zero byte inside its width; one that does not
// is taken up to its width, so a damaged file can never make a read run past
// its field.
#include <cstring>

#include "catalog/catalog.h"
#include "platform/dosfs.h"

CatalogConfig cat_config;

namespace {

constexpr const char* kConfigName = "vorna.cfg";

// Reads exactly n bytes unless the file ends first; the count read, or -1.
int32_t read_block(PlatStream* s, uint8_t* block, int32_t n) {
  int32_t got = 0;
  while (got < n) {
    const int32_t r = plat_stream_read(s, block + got, n - got);
    if (r < 0) return -1;
    if (r == 0) break;
    got += r;
  }
  return got;
}

void fail(int16_t code, const char* what) {
  char host[PLAT_MAX_HOST_PATH];
  if (plat_resolve_host(kConfigName, host, sizeof host) != 1) strcpy(host, "?");
  cat_diagnose("the configuration file %s (%s) %s", kConfigName, host, what);
  cat_exit(code);
}

}  // namespace

int16_t cat_load_config(const char* path, CatalogConfig* out) {
  if (plat_exists_host(path) != 1) return 1;
  PlatStream* s = plat_stream_open_host(path);
  if (s == nullptr) return 2;
  int16_t code = 0;
  if (read_block(s, out->block1, CAT_BLOCK1_SIZE) != CAT_BLOCK1_SIZE) {
    code = 3;
  } else if (read_block(s, out->block2, CAT_BLOCK2_SIZE) != CAT_BLOCK2_SIZE) {
    code = 4;
  }
  plat_stream_close(s);
  return code;
}

const char* cat_config_problem(int16_t code) {
  switch (code) {
    case 1: return "does not exist";
    case 2: return "cannot be opened for reading";
    case 3: return "is shorter than its first block (1452 bytes)";
    case 4: return "is shorter than its two blocks (1452 + 1706 bytes)";
    default: return "can be read";
  }
}

void cat_read_config() {
  const int16_t code = cat_load_config(kConfigName, &cat_config);
  if (code == 1) fail(1, "does not exist in the current directory");
  if (code != 0) fail(code, cat_config_problem(code));
}

char* cat_config_field(const CatalogConfig& config, CatConfigField field, char* out) {
  switch (field) {
    case CAT_CFG_FILES_DB_NAME: return cat_copy_text(config.block1, 9, out);
    case CAT_CFG_FILES_DB_DIR: return cat_copy_text(config.block1 + 9, 31, out);
    case CAT_CFG_CATALOG_DB_NAME: return cat_copy_text(config.block1 + 40, 9, out);
    case CAT_CFG_CATALOG_DIR: return cat_copy_text(config.block1 + 49, CAT_BLOCK1_SIZE - 49, out);
    case CAT_CFG_DISK_DB_NAME: return cat_copy_text(config.block2 + 181, 9, out);
    case CAT_CFG_MEMBER_DB_NAME: return cat_copy_text(config.block2 + 190, 9, out);
  }
  out[0] = '\0';
  return out;
}

const char* cat_files_db_name() {
  static char text[9 + 1];
  return cat_config_field(cat_config, CAT_CFG_FILES_DB_NAME, text);
}

const char* cat_files_db_dir() {
  static char text[31 + 1];
  return cat_config_field(cat_config, CAT_CFG_FILES_DB_DIR, text);
}

const char* cat_catalog_db_name() {
  static char text[9 + 1];
  return cat_config_field(cat_config, CAT_CFG_CATALOG_DB_NAME, text);
}

const char* cat_catalog_dir() {
  static char text[CAT_BLOCK1_SIZE - 49 + 1];
  return cat_config_field(cat_config, CAT_CFG_CATALOG_DIR, text);
}

const char* cat_disk_db_name() {
  static char text[9 + 1];
  return cat_config_field(cat_config, CAT_CFG_DISK_DB_NAME, text);
}

const char* cat_member_db_name() {
  static char text[9 + 1];
  return cat_config_field(cat_config, CAT_CFG_MEMBER_DB_NAME, text);
}
