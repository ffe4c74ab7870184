// Reading "vorna.cfg" for the tools: the six text fields that name the four
// Vorna databases, and the database paths built from them as the converters
// build them (directory, one backslash, name). The file is read by the
// catalog layer's reader, cat_load_config (its layout is written down in
// catalog/config.cpp).
#ifndef VORNA_TOOLS_VORNADB_VORNA_CONFIG_H_
#define VORNA_TOOLS_VORNADB_VORNA_CONFIG_H_

#include <string>

struct VornaConfigFields {
  std::string files_db_name, files_db_dir;
  std::string catalog_db_name, catalog_dir;
  std::string disk_db_name, member_db_name;

  // DOS paths of the four databases.
  std::string description_path() const { return files_db_dir + "\\" + files_db_name; }
  std::string catalog_path() const { return catalog_dir + "\\" + catalog_db_name; }
  std::string disk_path() const { return catalog_dir + "\\" + disk_db_name; }
  std::string member_path() const { return catalog_dir + "\\" + member_db_name; }
};

// The host path of the vorna.cfg in the host directory `dir`, its name
// matched without regard to letter case as the converters match it; "" when
// there is none.
std::string vorna_config_path(const std::string& dir);

// Reads the host file `path` (its name's letter case does not matter, as for
// the converters). False with `error` set when it is missing, cannot be
// opened or is shorter than both blocks.
bool read_vorna_config(const std::string& path, VornaConfigFields* out, std::string* error);

#endif  // VORNA_TOOLS_VORNADB_VORNA_CONFIG_H_
