// --dry-run: a conversion into a temporary copy of the Vorna databases.
//
// Before each database is opened, its data and index files are copied into
// a directory of the run's own under TMPDIR (/tmp when unset), and the
// platform layer resolves every DOS name in the database's directory into
// that copy instead (plat_redirect_directory). The engine then opens, locks,
// journals and writes the copies only; the live files are only read, so a
// dry run needs nothing but read permission on them and leaves every byte
// as it was. The copy is removed when the run ends (cat_exit).
//
// A database with the journals of an interrupted run beside it is not
// copied: undoing that run is a change of the live files, which a dry run
// never makes. The run ends with the database's open code instead and says
// how to undo the interrupted run first.
#ifndef VORNA_CATALOG_DRY_RUN_H_
#define VORNA_CATALOG_DRY_RUN_H_

#include <cstdint>

// True while a dry run has its temporary copy.
bool cat_dry_run_active();

// Requires cat_options.dry_run. Copies the files of the database at
// `dos_path` (as vorna.cfg names it, without extension) into the run's
// temporary directory and redirects its directory there. `shown` names the
// database in diagnostics; a copy that cannot be made ends the run with
// `code`.
void cat_dry_run_prepare(const char* dos_path, const char* shown, int16_t code);

// Until the next cat_dry_run_prepare, DOS names resolve to the live files
// again (for naming a database in diagnostics as the user knows it).
void cat_dry_run_suspend();

// Removes the temporary copy and the redirections; nothing when there is
// none. Called by cat_exit after the databases are closed.
void cat_dry_run_finish();

#endif  // VORNA_CATALOG_DRY_RUN_H_
