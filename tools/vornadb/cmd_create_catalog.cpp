// vornadb create-catalog: an empty Vorna catalog a conversion can run on.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/dosfs.h"
#include "tools/vornadb/cli.h"
#include "tools/vornadb/commands.h"
#include "tools/vornadb/paths.h"
#include "tools/writers/vorna_schema.h"

namespace {

const char kHelp[] =
    "usage: vornadb create-catalog DIR [--dos-dir TEXT]\n\n"
    "Creates a new, empty Vorna catalog in the host directory DIR (made when\n"
    "missing): the four databases and a vorna.cfg that points at them, so that\n"
    "kalmconv, durmconv and telvconv can be run from DIR.\n\n"
    "  VRNDISK  disk database, 8 fields: VOLUME RESERVED CATEGORY SERIAL VOLINFO\n"
    "           SOURCE DISKNO PLACEHOLDER\n"
    "           indexes disknondx(DISKNO) serialndx(SERIAL) volndx(VOLUME)\n"
    "           Vornandx(SOURCE,VOLUME) catgndx(CATEGORY,VOLUME)\n"
    "           freendx(PLACEHOLDER,DISKNO)\n"
    "  VRNCAT   catalog database, 6 fields: FILENAME LOCATION ATTRIBUTES FIELD4\n"
    "           FIELD5 FIELD6\n"
    "           indexes vrncatfn(FILENAME) vrncatvl(LOCATION)\n"
    "           vrncatvf(LOCATION,FILENAME) vrncatgr(FIELD6,FILENAME)\n"
    "  VRNMEMB  archive-member database, 6 fields: MEMBER RESERVED ATTRIBUTES\n"
    "           DISKNO ARCHIVE ARCTYPE\n"
    "           indexes \"file index\"(MEMBER) \"disk index\"(DISKNO,ARCHIVE)\n"
    "  VRNDESC  description database, 4 fields: DESCRIPTION FILENAME ATTRIBUTES\n"
    "           FLAGS\n"
    "           index vrnfiles(FILENAME)\n"
    "Index files have 2048-byte pages.\n\n"
    "vorna.cfg names the databases' directory as \".\" (the directory the\n"
    "converters run in), so DIR can be used as it is or mapped to a drive. The\n"
    "converters build each database path from that directory, a backslash and\n"
    "the name, and a DOS directory holds at most 63 characters: when DIR lies\n"
    "deep in the host tree, map it to a drive (VORNA_DRIVE_V=DIR) before running\n"
    "a converter from it. --dos-dir writes another DOS directory instead, e.g.\n"
    "--dos-dir V: for a catalog that is always used through drive V.\n\n"
    "Refuses to touch a DIR that already holds vorna.cfg or any of the databases.\n";

}  // namespace

int cmd_create_catalog(int argc, char** argv) {
  CliGrammar grammar{{}, {"--dos-dir"}};
  CliArgs args;
  int early = kExitOk;
  if (!begin_command("create-catalog", argc, argv, grammar, kHelp, &args, &early)) return early;
  std::string error;
  if (args.positional.size() != 1) return usage_error("create-catalog", "give exactly one DIR");
  const std::string dir = args.positional[0];
  // The default applies when the option is absent; "--dos-dir=" stores an empty value, which the
  // next test rejects.
  const std::string dos_dir = args.value("--dos-dir", ".");
  // The text goes into both directory fields of vorna.cfg. The narrower, files_db_dir, is 31 bytes
  // wide in the layout that vornadb config prints, so 30 characters leave room for the terminating
  // zero.
  if (dos_dir.empty() || dos_dir.size() > 30) {
    return usage_error("create-catalog", "--dos-dir must have 1 to 30 characters");
  }

  std::error_code ec;
  // Makes missing parent directories as well and accepts a directory that is already there. This
  // form sets `ec` instead of throwing.
  std::filesystem::create_directories(dir, ec);
  const std::string cfg_path = dir + "/vorna.cfg";
  struct stat st;
  // Tested before a drive is mapped or a database made, so a refused catalog is left as it was.
  if (stat(cfg_path.c_str(), &st) == 0) {
    report_error(cfg_path + " exists already; not touching that catalog");
    return kExitFailed;
  }
  // The converters make "." absolute with the DOS current directory of DIR,
  // which must fit 63 characters with its backslashes. Judged before this
  // run maps DIR to a drive of its own.
  bool too_deep = false;
  // Just "." depends on where DIR lies in the host tree; any other --dos-dir is written as given,
  // and its length was checked above.
  if (dos_dir == ".") {
    char saved[PLAT_MAX_HOST_PATH];
    char current[PLAT_MAX_HOST_PATH];
    // The DOS current directory follows the process's working directory, so the process steps into
    // DIR to ask for it and then back out. If either step fails the depth is not judged and no
    // note is printed.
    if (getcwd(saved, sizeof saved) != nullptr && chdir(dir.c_str()) == 0) {
      // One of the 63 characters goes to a backslash, leaving 62 for the rest: a text of 62 still
      // fits and one of 63 does not. A directory that cannot be expressed at all counts as too
      // deep as well.
      too_deep = plat_current_dir(plat_current_drive(), current, sizeof current) != 1 ||
                 std::strlen(current) > 62;
      // Going on from the wrong directory would make a relative DIR and cfg_path mean another
      // place, so the command ends here.
      if (chdir(saved) != 0) {
        report_error("cannot return to " + std::string(saved));
        return kExitFailed;
      }
    }
  }
  char letter = map_host_directory(dir, &error);
  if (letter == 0) {
    report_error(error);
    return kExitFailed;
  }
  // Nothing is created when any of the eight files is there already.
  const std::string drive = std::string(1, letter) + ":";
  // Looks for both files of each database through the mapped drive, for example V:\VRNDISK.DB when
  // the letter is V, and stops at the first one found. Even a single leftover file is reason to
  // refuse.
  for (VornaDatabase which : {VORNA_DESCRIPTION_DB, VORNA_CATALOG_DB, VORNA_DISK_DB,
                              VORNA_MEMBER_DB}) {
    for (const char* ext : {".DB", ".IDX"}) {
      std::string host = dos_to_host(drive + "\\" + vorna_default_name(which) + ext);
      if (!host.empty() && stat(host.c_str(), &st) == 0) {
        report_error(host + " exists already; not touching that catalog");
        return kExitFailed;
      }
    }
  }
  if (vorna_engine_setup() != 1) {
    report_error("the database engine cannot be set up (" + db_error_name(db_error) + ")");
    return kExitFailed;
  }
  // Both directories are the drive mapped for this run, so the databases are created through a
  // short path however deep DIR lies. That letter never reaches vorna.cfg, which gets `dos_dir`
  // instead.
  int16_t rc = vorna_create_catalog(drive.c_str(), drive.c_str());
  // Saved before db_close_all, which may replace the global error code that the message needs.
  int16_t code = db_error;
  db_close_all();
  if (rc != 1) {
    report_error("cannot create the databases in " + dir + " (" +
                 (code == DB_CREATE_ERROR ? std::string("a database exists already")
                                          : db_error_name(code)) +
                 ")");
    return kExitFailed;
  }
  // Written last, so that vorna.cfg appears only once all four databases have been created. Just
  // the two directories are set; the other members keep their defaults.
  VornaConfig cfg;
  cfg.files_db_dir = dos_dir;
  cfg.catalog_dir = dos_dir;
  if (!vorna_write_config(cfg_path, cfg)) {
    report_error("cannot write " + cfg_path);
    return kExitFailed;
  }
  std::printf("created an empty Vorna catalog in %s\n", dir.c_str());
  // The catalog is complete at this point, so a deep directory earns a note and not a failure. The
  // suggested mapping uses the absolute path because a relative one would depend on where the
  // converter is started.
  if (too_deep) {
    std::printf(
        "note: as a DOS directory %s is too long for the converters; map it to a drive\n"
        "      before running one there, e.g. export VORNA_DRIVE_V=%s\n",
        dir.c_str(), std::filesystem::absolute(dir, ec).string().c_str());
  }
  return kExitOk;
}
