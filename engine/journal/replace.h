// Replacing the files of several databases as one unit: the files of a
// rebuilt database (vornadb repair) take the place of the old ones for every
// database of the set or for none, against failed calls and against a crash
// at any moment.
//
// Names, all 8.3 names beside each database NAME.DB (NAME6: the first six
// characters of NAME):
//   NAME6$R.IDX, NAME6$R.DB   the new pair, written and synced by the caller
//                             before rpl_replace. NAME6$R.DB is the new data
//                             file when the entry says so (a mended one),
//                             else only a copy the caller checked, removed.
//   NAME.OLD, NAME.ODB        the old index file and (when the data file is
//                             replaced) the old data file: second names (or
//                             synced copies where the file system has no
//                             links) made before the new files are renamed
//                             over the old names, kept until the commit
//                             point, and after it unless the caller asks not.
//   REPAIR$R.LST              the list of the set, beside the set's last
//                             database. Its existence means "a replacement is
//                             under way": until it is removed, every name of
//                             the set can be put back.
//
// List format (integers little-endian): "VRNREPL1", count (16-bit, 1..16),
// then per database 8 bytes of NAME (zero-padded), a flag byte (1: the data
// file is replaced, 2: NAME.IDX existed) and 3 zero bytes, then a 32-bit
// check word (FNV-1a of every byte before it). It names databases, never
// paths: a list is acted on only for the databases of the set the caller
// holds, matched by NAME, so it cannot make the replacement touch any other
// file.
//
// Order of writes and syncs ("sync" forces a file's bytes to the disk, "dir"
// the directory entry of a name created, renamed or removed):
//   before rpl_replace (the caller)
//     1. write NAME6$R.DB and NAME6$R.IDX of every database, sync, dir
//   rpl_replace
//     2. create REPAIR$R.LST, write it whole, sync, dir
//     3. per database, in set order: remove NAME.OLD, make it a second name
//        of NAME.IDX (when that existed); when the data file is replaced the
//        same for NAME.ODB and NAME.DB, then rename NAME6$R.DB to NAME.DB,
//        else remove NAME6$R.DB; rename NAME6$R.IDX to NAME.IDX
//     4. dir of every directory of the set
//     5. remove REPAIR$R.LST, dir                   <- the commit point
//     6. without backups: remove NAME.OLD and NAME.ODB
//   rollback (a failed call in 2..5, or rpl_recover after a crash)
//     7. per database, in reverse order: while NAME6$R.IDX exists NAME.IDX is
//        still the old one and NAME6$R.IDX is removed; else NAME.OLD is
//        renamed back to NAME.IDX (or NAME.IDX removed when none existed).
//        The data file the same way with NAME6$R.DB and NAME.ODB. Then dir.
//     8. remove REPAIR$R.LST, dir
// Every step of the rollback finds from the names alone whether it was done,
// so a rollback cut short is finished by the next one. Every call goes
// through the platform layer or its fault switch (renames and links count as
// PLAT_OP_WRITE), so that tests can fail or crash at any of them.
//
// Requires for every call: the caller holds the exclusive lock of every
// database of the set (jnl_attach), so no other program reads a name while it
// changes, and no other repair writes the same temporary names.
#ifndef VORNA_ENGINE_JOURNAL_REPLACE_H_
#define VORNA_ENGINE_JOURNAL_REPLACE_H_

#include <string>
#include <vector>

struct RplDatabase {
  std::string data;           // host path of NAME.DB
  std::string index;          // host path of NAME.IDX (whether or not it exists)
  bool replace_data = false;  // NAME6$R.DB becomes NAME.DB
  bool had_index = false;     // NAME.IDX exists now
};

// The host path beside `data_host` (a NAME.DB path) of one of the names
// above: `tail` is "$R.DB" or "$R.IDX" (NAME6 in capitals), ".OLD" or ".ODB"
// (NAME as the data file spells it). "" when `data_host` has no file name of
// 1 to 8 characters before its extension.
std::string rpl_name(const std::string& data_host, const char* tail);

// The host path of the list beside the database `data_host`.
std::string rpl_list_path(const std::string& data_host);

// Steps 2 to 6 for `set` (1 to 16 databases, no NAME twice). True when every
// database holds its new files; false with *error when the replacement was
// rolled back (every old name as it was, the new pairs removed) or, when the
// rollback failed too, left with its list for rpl_recover (*error says so).
bool rpl_replace(const std::vector<RplDatabase>& set, bool keep_backups, std::string* error);

enum RplRecovery { RPL_NOTHING = 0, RPL_ROLLED_BACK = 1, RPL_REFUSED = -1 };

// Looks for what an interrupted replacement left beside the databases of
// `held` (their data and index paths; the flags are not used; every one
// locked by the caller): a list in
// the directory of any of them is rolled back (step 7, 8) when every NAME it
// names is one of `held`; temporary pairs that no list names are removed.
// RPL_REFUSED with *error when a list names another database or cannot be
// read (it is left as it is, with every file), or when the rollback fails.
// `note` receives a line for each thing done.
RplRecovery rpl_recover(const std::vector<RplDatabase>& held, std::vector<std::string>* notes,
                        std::string* error);

#endif  // VORNA_ENGINE_JOURNAL_REPLACE_H_
