// How the tools name databases.
//
// The engine opens databases by DOS names ("Z:\VRNCAT"); the platform layer
// maps a drive letter to a host directory through VORNA_DRIVE_<LETTER>. The
// tools accept either form on the command line:
//
//   * A DOS name: anything with a drive ("D:...") or a backslash. It is handed
//     to the engine unchanged, so the drive must already be mapped (or be C:,
//     which is the host root when unmapped).
//   * A host path, e.g. /srv/cat/vrncat or ./vrncat. A trailing ".db" or
//     ".idx" is dropped. The file name part must be a DOS name of at most
//     eight characters. Its directory (which must exist) is mapped to a drive
//     letter: one that already maps exactly that directory, else the first
//     unmapped letter from Z down to D, set with setenv in this process only.
//     The database is then "<L>:\NAME".
//
// Mapping happens before the first engine call, because the platform layer
// reads the environment on every call.
#ifndef VORNA_TOOLS_VORNADB_PATHS_H_
#define VORNA_TOOLS_VORNADB_PATHS_H_

#include <cstdint>
#include <string>

// True when `arg` is written as a DOS name (drive or backslash).
bool is_dos_name(const std::string& arg);

// Turns a BASE argument into the DOS name of the database. False with
// `error` set when the directory does not exist, the name does not fit DOS,
// or no drive letter is free.
bool base_to_dos(const std::string& arg, std::string* dos, std::string* error);

// Maps an existing host directory to a drive letter as above and returns
// the letter, or 0 with `error` set.
char map_host_directory(const std::string& dir, std::string* error);

// The host file that a DOS name resolves to ("" when the drive is unmapped).
std::string dos_to_host(const std::string& dos);

// Page size stored in an index file's header (first two bytes), or 0 when
// the file cannot be read.
int32_t index_page_size(const std::string& dos_base);

// Sets the engine up once: 24 buffers of max(2048, page_size) bytes.
// Returns false with `error` set on failure.
bool engine_setup(int32_t page_size, std::string* error);

#endif  // VORNA_TOOLS_VORNADB_PATHS_H_
