/*
 * Holds the layout of the four Vorna databases as constant tables and creates the databases from
 * them through the engine. A VornaDatabase value indexes kSchemas directly, and the accessors hand
 * out pointers into these static tables, so callers must not free them. Creation needs
 * vorna_engine_setup to have succeeded first. The configuration part is separate: it builds the
 * vorna.cfg bytes in memory and stores them with write_host_file.
 */
#include "tools/writers/vorna_schema.h"

#include <cstdio>
#include <cstring>

#include "engine/btree/btree.h"
#include "engine/db/engine.h"
#include "tools/writers/foreign_writers.h"

namespace {

// The closing nullptr is the end mark of each field and key list here; no count is stored beside
// them, so a new field goes before it.
const char* const kDiskFields[] = {"VOLUME", "RESERVED", "CATEGORY", "SERIAL", "VOLINFO",
                                   "SOURCE", "DISKNO",   "PLACEHOLDER", nullptr};
const char* const kCatalogFields[] = {"FILENAME", "LOCATION", "ATTRIBUTES", "FIELD4",
                                      "FIELD5",   "FIELD6",   nullptr};
const char* const kMemberFields[] = {"MEMBER", "RESERVED", "ATTRIBUTES", "DISKNO",
                                     "ARCHIVE", "ARCTYPE", nullptr};
const char* const kDescriptionFields[] = {"DESCRIPTION", "FILENAME", "ATTRIBUTES", "FLAGS",
                                          nullptr};

const char* const kDiskNo[] = {"DISKNO", nullptr};
const char* const kSerial[] = {"SERIAL", nullptr};
const char* const kVolume[] = {"VOLUME", nullptr};
const char* const kSourceVolume[] = {"SOURCE", "VOLUME", nullptr};
const char* const kCategoryVolume[] = {"CATEGORY", "VOLUME", nullptr};
const char* const kPlaceholderDiskNo[] = {"PLACEHOLDER", "DISKNO", nullptr};
const char* const kFilename[] = {"FILENAME", nullptr};
const char* const kLocation[] = {"LOCATION", nullptr};
const char* const kLocationFilename[] = {"LOCATION", "FILENAME", nullptr};
const char* const kField6Filename[] = {"FIELD6", "FILENAME", nullptr};
const char* const kMember[] = {"MEMBER", nullptr};
const char* const kDiskNoArchive[] = {"DISKNO", "ARCHIVE", nullptr};

// Each entry is the index name, its number and its key fields, in key order. The numbers are
// written out and not taken from the position, so they survive when an index is left out.
const DbIndexDefinition kDiskIndexes[] = {
    {"disknondx", 1, kDiskNo},       {"serialndx", 2, kSerial},
    {"volndx", 3, kVolume},          {"Vornandx", 4, kSourceVolume},
    {"catgndx", 5, kCategoryVolume}, {"freendx", 6, kPlaceholderDiskNo},
};
const DbIndexDefinition kCatalogIndexes[] = {
    {"vrncatfn", 1, kFilename},
    {"vrncatvl", 2, kLocation},
    {"vrncatvf", 3, kLocationFilename},
    {"vrncatgr", 4, kField6Filename},
};
const DbIndexDefinition kMemberIndexes[] = {
    {"file index", 1, kMember},
    {"disk index", 2, kDiskNoArchive},
};
const DbIndexDefinition kDescriptionIndexes[] = {{"vrnfiles", 1, kFilename}};

// One database's default name, fields and indexes. index_count must equal the length of the index
// array, since the pointer does not carry it.
struct Schema {
  const char* name;
  const char* const* fields;
  const DbIndexDefinition* indexes;
  int16_t index_count;
};

// The order must follow the VornaDatabase values, as the enum is used as the subscript.
const Schema kSchemas[] = {
    {"VRNDESC", kDescriptionFields, kDescriptionIndexes, 1},
    {"VRNCAT", kCatalogFields, kCatalogIndexes, 4},
    {"VRNDISK", kDiskFields, kDiskIndexes, 6},
    {"VRNMEMB", kMemberFields, kMemberIndexes, 2},
};

// Unlike put_text, this does not fill the rest of the field, so it relies on a buffer that is
// already zero and reaches past offset + width.
void put_field(std::vector<uint8_t>* out, size_t offset, size_t width, const std::string& text) {
  for (size_t i = 0; i < width && i < text.size(); ++i) (*out)[offset + i] = static_cast<uint8_t>(text[i]);
}

}  // namespace

const char* vorna_default_name(VornaDatabase which) { return kSchemas[which].name; }

const char* const* vorna_field_names(VornaDatabase which) { return kSchemas[which].fields; }

const DbIndexDefinition* vorna_index_definitions(VornaDatabase which, int16_t* count) {
  *count = kSchemas[which].index_count;
  return kSchemas[which].indexes;
}

int16_t vorna_engine_setup() {
  // An engine whose pages are already large enough is left as it is, so calling this again does
  // not repeat the setup.
  if (bt_page_size() >= VORNA_PAGE_SIZE) return 1;
  return db_setup(4, VORNA_PAGE_SIZE);
}

int16_t vorna_create_database(VornaDatabase which, const char* dos_path, const char* omit_index) {
  const Schema& s = kSchemas[which];
  // Eight slots cover the largest schema, which has six indexes; a schema with more than eight
  // needs a larger array.
  DbIndexDefinition indexes[8];
  int16_t count = 0;
  for (int16_t i = 0; i < s.index_count; ++i) {
    // Numbers stay those of the full schema, so a database without one
    // index still numbers the others as usual.
    if (omit_index != nullptr && strcmp(omit_index, s.indexes[i].name) == 0) continue;
    // Leaving out "volndx" packs the array to five entries numbered 1, 2, 4, 5 and 6. A name that
    // matches no index leaves out nothing.
    indexes[count++] = s.indexes[i];
  }
  return db_create(dos_path, s.fields, indexes, count, VORNA_PAGE_SIZE);
}

int16_t vorna_create_catalog(const char* files_dir, const char* catalog_dir) {
  char path[512];
  for (int16_t i = 0; i < 4; ++i) {
    const VornaDatabase which = static_cast<VornaDatabase>(i);
    snprintf(path, sizeof path, "%s\\%s", which == VORNA_DESCRIPTION_DB ? files_dir : catalog_dir,
             vorna_default_name(which));
    // Stops at the first failure; databases created before it are not removed.
    if (vorna_create_database(which, path) != 1) return -1;
  }
  return 1;
}

// The offsets and block sizes must agree with those in read_vorna_config, which takes the same
// fields back out.
std::vector<uint8_t> vorna_config_bytes(const VornaConfig& c) {
  constexpr size_t kBlock1 = 1452;
  constexpr size_t kBlock2 = 1706;
  std::vector<uint8_t> out(kBlock1 + kBlock2, 0);
  put_field(&out, 0, 9, c.files_db_name);
  put_field(&out, 9, 31, c.files_db_dir);
  put_field(&out, 40, 9, c.catalog_db_name);
  // catalog_dir is zero-terminated; keep room for the terminator.
  put_field(&out, 49, kBlock1 - 49 - 1, c.catalog_dir);
  put_field(&out, kBlock1 + 181, 9, c.disk_db_name);
  put_field(&out, kBlock1 + 190, 9, c.member_db_name);
  return out;
}

bool vorna_write_config(const std::string& host_path, const VornaConfig& config) {
  return write_host_file(host_path, vorna_config_bytes(config));
}
