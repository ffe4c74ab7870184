// Shared by the fuzz targets: a scratch directory that stands for drives C
// and T and is the working directory, the pristine empty Vorna catalog, runs
// of converter code that end the process (cat_exit) caught and undone, and
// the reset between inputs.
//
// fuzz_init runs once, from the LLVMFuzzerInitialize the harness defines for
// every target, and every input
// runs inside a FuzzInput, so that nothing of one input - engine state, open
// files, armed faults, files on the drive - is seen by the next, and the
// fuzzer's own relative paths (corpus, artifacts) keep their meaning.
#ifndef VORNA_FUZZ_HARNESS_H_
#define VORNA_FUZZ_HARNESS_H_

#include <cstddef>
#include <cstdint>
#include <string>

// Makes the scratch directory (under /dev/shm when it can, else $TMPDIR or
// /tmp; removed at exit), maps drives C and T to it, sends standard output and the programs' standard error to
// /dev/null (sanitizer and fuzzer reports still reach the terminal) and keeps
// the bytes of an empty Vorna catalog for fuzz_restore_catalog. Ends the
// process when any of this fails.
void fuzz_init();

// Closes the engine (db_close_all), disarms every fault and removes every file
// in the scratch directory.
void fuzz_reset();

// One input: the constructor resets (fuzz_reset) and makes the scratch
// directory the working directory, where the converters look for vorna.cfg
// and the foreign catalog; the destructor closes the engine and returns to
// the directory the fuzzer runs in.
class FuzzInput {
 public:
  FuzzInput();
  ~FuzzInput();
  FuzzInput(const FuzzInput&) = delete;
  FuzzInput& operator=(const FuzzInput&) = delete;
};

// Writes `size` bytes as the file `name` of the scratch directory. False on
// failure.
bool fuzz_write(const std::string& name, const uint8_t* data, size_t size);

// Writes the empty Vorna catalog (VRNDESC, VRNCAT, VRNDISK, VRNMEMB at T:\)
// and its vorna.cfg into the scratch directory.
void fuzz_restore_catalog();

// Runs `body` as a converter's main sequence runs: when it ends the process
// through exit (cat_exit does), the end is caught, the streams and blocks the
// body left open or allocated - which the end of a process would release -
// are released, and the exit status is returned. -1 when `body` returns.
int fuzz_run(void (*body)());

// Runs one converter's main sequence on the Vorna catalog and vorna.cfg in
// the scratch directory, with the foreign catalog "OLD" there (its files
// written by the caller): configuration, engine set-up, the databases, the
// reader, cat_exit. Returns the exit status (fuzz_run).
int fuzz_convert(int16_t program);

// An input cut in two: the first two bytes (little-endian) give the length of
// the first part (at most what follows), the second part is the rest. An
// input shorter than two bytes gives two empty parts.
struct FuzzParts {
  const uint8_t* first;
  size_t first_size;
  const uint8_t* second;
  size_t second_size;
};
FuzzParts fuzz_split(const uint8_t* data, size_t size);

// Writes the input's two parts as the data file T:\F.DB and the index file
// T:\F.IDX (in the scratch directory F.DB and F.IDX) and sets the engine up
// with 8 buffers of 2048 bytes.
void fuzz_write_database(const uint8_t* data, size_t size);

// fuzz_write_database, then opens the database T:\F: its handle, or null
// when db_open refuses it.
struct Database;
Database* fuzz_open_database(const uint8_t* data, size_t size);

#endif  // VORNA_FUZZ_HARNESS_H_
