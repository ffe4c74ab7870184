// The Vorna catalog schema used by tests, demos and tools: creates the four
// Vorna databases with the engine and writes a "vorna.cfg" pointing at them.
//
// Databases (field names in dictionary order; named indexes numbered from 1
// in the order listed):
//   disk (8):        VOLUME RESERVED CATEGORY SERIAL VOLINFO SOURCE DISKNO
//                    PLACEHOLDER; disknondx(DISKNO) serialndx(SERIAL)
//                    volndx(VOLUME) Vornandx(SOURCE,VOLUME)
//                    catgndx(CATEGORY,VOLUME) freendx(PLACEHOLDER,DISKNO)
//   catalog (6):     FILENAME LOCATION ATTRIBUTES FIELD4 FIELD5 FIELD6;
//                    vrncatfn(FILENAME) vrncatvl(LOCATION)
//                    vrncatvf(LOCATION,FILENAME) vrncatgr(FIELD6,FILENAME)
//   member (6):      MEMBER RESERVED ATTRIBUTES DISKNO ARCHIVE ARCTYPE;
//                    "file index"(MEMBER) "disk index"(DISKNO,ARCHIVE)
//   description (4): DESCRIPTION FILENAME ATTRIBUTES FLAGS; vrnfiles(FILENAME)
// Page size 2048. Default base names VRNDESC, VRNCAT, VRNDISK, VRNMEMB.
#ifndef VORNA_TOOLS_WRITERS_VORNA_SCHEMA_H_
#define VORNA_TOOLS_WRITERS_VORNA_SCHEMA_H_

#include <cstdint>
#include <string>
#include <vector>

#include "engine/db/engine.h"

enum VornaDatabase : int16_t {
  VORNA_DESCRIPTION_DB = 0,
  VORNA_CATALOG_DB = 1,
  VORNA_DISK_DB = 2,
  VORNA_MEMBER_DB = 3,
};

constexpr int16_t VORNA_PAGE_SIZE = 2048;

// The default base name of a database ("VRNDISK").
const char* vorna_default_name(VornaDatabase which);
// Its field names, null-terminated.
const char* const* vorna_field_names(VornaDatabase which);
// Its named indexes in number order; *count receives how many there are.
const DbIndexDefinition* vorna_index_definitions(VornaDatabase which, int16_t* count);

// Creates one database at the DOS path `dos_path` (without extension) with
// the schema's fields and named indexes, leaving out the index named
// `omit_index` when it is not null (to make a database that lacks it).
// Requires the engine to be set up with pages of at least 2048 bytes (see
// vorna_engine_setup). Returns 1, or -1 with db_error set.
int16_t vorna_create_database(VornaDatabase which, const char* dos_path,
                              const char* omit_index = nullptr);

// Creates all four with their default names: the description database in
// the DOS directory `files_dir`, the others in `catalog_dir` (no trailing
// backslash; "T:" is the root of drive T). Returns 1, or -1.
int16_t vorna_create_catalog(const char* files_dir, const char* catalog_dir);

// Sets the engine up for creation (db_setup with 2048-byte pages) unless it
// is already set up with pages of at least that size. Returns 1, or -1.
int16_t vorna_engine_setup();

// The six text fields of vorna.cfg.
struct VornaConfig {
  std::string files_db_name = "VRNDESC";
  std::string files_db_dir;
  std::string catalog_db_name = "VRNCAT";
  std::string catalog_dir;
  std::string disk_db_name = "VRNDISK";
  std::string member_db_name = "VRNMEMB";
};

// The 1452 + 1706 bytes of vorna.cfg: all zero except the six fields, each
// cut to its width (a text as long as its width has no zero byte).
std::vector<uint8_t> vorna_config_bytes(const VornaConfig& config);
// Writes them to the host file `host_path`. True on success.
bool vorna_write_config(const std::string& host_path, const VornaConfig& config);

#endif  // VORNA_TOOLS_WRITERS_VORNA_SCHEMA_H_
