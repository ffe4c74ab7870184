/*
 * Turns command arguments into database targets in the order given, a catalog directory giving
 * four and any other argument one. The working directory changes only after the loop, and the
 * configured databases are declared last.
 */
#include "tools/vornadb/targets.h"

#include <sys/stat.h>

#include "tools/vornadb/commands.h"
#include "tools/vornadb/paths.h"
#include "tools/vornadb/vorna_config.h"

namespace {

// stat follows symbolic links, so a link to a directory counts; a path that cannot be read does
// not.
bool is_directory(const std::string& arg) {
  struct stat st;
  return stat(arg.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool resolve_targets(const char* command, const std::vector<std::string>& args,
                     std::vector<DatabaseTarget>* out, int* status) {
  std::string error;
  std::string catalog_dir;
  for (const std::string& arg : args) {
    // The DOS name test comes first, so such a name is taken as a database even when a directory
    // of that name exists.
    if (!is_dos_name(arg) && is_directory(arg)) {
      // vorna.cfg is found whatever its letter case, as the converters find it.
      const std::string cfg_path = vorna_config_path(arg);
      if (cfg_path.empty()) {
        report_error("no vorna.cfg in " + arg);
        *status = kExitFailed;
        return false;
      }
      // catalog_dir doubles as the "already seen" mark; it is never set to an empty text, since
      // stat fails on one.
      if (!catalog_dir.empty()) {
        *status = usage_error(command, "at most one catalog directory");
        return false;
      }
      catalog_dir = arg;
      VornaConfigFields cfg;
      if (!read_vorna_config(cfg_path, &cfg, &error)) {
        report_error(error);
        *status = kExitFailed;
        return false;
      }
      out->push_back({cfg.description_path(), cfg.description_path(), true, VORNA_DESCRIPTION_DB});
      out->push_back({cfg.catalog_path(), cfg.catalog_path(), true, VORNA_CATALOG_DB});
      out->push_back({cfg.disk_path(), cfg.disk_path(), true, VORNA_DISK_DB});
      out->push_back({cfg.member_path(), cfg.member_path(), true, VORNA_MEMBER_DB});
      continue;
    }
    std::string dos;
    if (!base_to_dos(arg, &dos, &error)) {
      report_error(error);
      *status = kExitFailed;
      return false;
    }
    out->push_back({arg, dos});
  }
  // Entering the directory any earlier would make the remaining relative arguments resolve against
  // the wrong place.
  if (!catalog_dir.empty() && !enter_catalog_directory(catalog_dir, &error)) {
    report_error(error);
    *status = kExitFailed;
    return false;
  }
  // A run of the converters spans the four databases of vorna.cfg: an
  // interrupted one is undone over exactly those.
  std::vector<std::string> run;
  // Databases named one by one are left out; without a catalog directory the list declared is
  // empty.
  for (const DatabaseTarget& t : *out) {
    if (t.in_config) run.push_back(t.dos);
  }
  declare_run_databases(run);
  return true;
}
