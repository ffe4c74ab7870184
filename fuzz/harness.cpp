#include "fuzz/harness.h"

#include <setjmp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <vector>

#include "catalog/catalog.h"
#include "engine/db/engine.h"
#include "platform/dosfs.h"
#include "tests/support/converter_main.h"
#include "tools/writers/vorna_schema.h"

// The linker sends every call of these functions to the __wrap_ versions
// below (see fuzz/CMakeLists.txt); __real_ names the original.
extern "C" [[noreturn]] void __real_exit(int code);
extern "C" PlatStream* __real__Z21plat_stream_open_hostPKc(const char* host_path);
extern "C" PlatStream* __real__Z20plat_stream_open_dosPKc(const char* dos_name);
extern "C" int16_t __real__Z17plat_stream_closeP10PlatStream(PlatStream* s);
extern "C" void* __real__ZnamRKSt9nothrow_t(size_t n, const std::nothrow_t& tag);
extern "C" void __real__ZdaPv(void* p);

namespace {

namespace fs = std::filesystem;

std::string scratch;
std::string home;  // the working directory of the fuzzer
std::vector<std::pair<std::string, std::vector<uint8_t>>> catalog_files;

// What a converter run holds that the end of its process would release: its
// read streams and the blocks its readers allocate. Tracked only while a body
// runs; a fixed table, so that tracking itself allocates nothing.
constexpr int kTracked = 64;
bool running = false;
jmp_buf run_end;
int run_status = 0;
PlatStream* streams[kTracked];
void* blocks[kTracked];

template <typename T>
void track(T** table, T* item) {
  if (!running || item == nullptr) return;
  for (int i = 0; i < kTracked; ++i) {
    if (table[i] == nullptr) {
      table[i] = item;
      return;
    }
  }
}

template <typename T>
void untrack(T** table, T* item) {
  for (int i = 0; i < kTracked; ++i) {
    if (table[i] == item) table[i] = nullptr;
  }
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void remove_scratch() {
  std::error_code ec;
  if (!scratch.empty()) fs::remove_all(scratch, ec);
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz harness: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" void __wrap_exit(int code) {
  if (running) {
    running = false;
    run_status = code;
    longjmp(run_end, 1);
  }
  __real_exit(code);
}

extern "C" PlatStream* __wrap__Z21plat_stream_open_hostPKc(const char* host_path) {
  PlatStream* s = __real__Z21plat_stream_open_hostPKc(host_path);
  track(streams, s);
  return s;
}

extern "C" PlatStream* __wrap__Z20plat_stream_open_dosPKc(const char* dos_name) {
  PlatStream* s = __real__Z20plat_stream_open_dosPKc(dos_name);
  track(streams, s);
  return s;
}

extern "C" int16_t __wrap__Z17plat_stream_closeP10PlatStream(PlatStream* s) {
  untrack(streams, s);
  return __real__Z17plat_stream_closeP10PlatStream(s);
}

extern "C" void* __wrap__ZnamRKSt9nothrow_t(size_t n, const std::nothrow_t& tag) {
  void* p = __real__ZnamRKSt9nothrow_t(n, tag);
  track(blocks, p);
  return p;
}

extern "C" void __wrap__ZdaPv(void* p) {
  if (p != nullptr) untrack(blocks, p);
  __real__ZdaPv(p);
}

void fuzz_init() {
  if (!scratch.empty()) return;
  const char* base = "/dev/shm";
  if (access(base, W_OK) != 0) {
    base = std::getenv("TMPDIR");
    if (base == nullptr || *base == '\0') base = "/tmp";
  }
  std::string pattern = std::string(base) + "/vorna-fuzz-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) fail("cannot make the scratch directory");
  scratch = buf.data();
  std::atexit(remove_scratch);
  char cwd[PLAT_MAX_HOST_PATH];
  if (getcwd(cwd, sizeof cwd) == nullptr) fail("cannot read the working directory");
  home = cwd;
  // Drive C as well, so that no DOS name an input holds reaches the host's
  // own files.
  setenv("VORNA_DRIVE_C", scratch.c_str(), 1);
  setenv("VORNA_DRIVE_T", scratch.c_str(), 1);
  // A small page pool (unless the run sets another): inputs are small, so
  // with the default budget no page would ever be evicted or written back
  // before the close, and every close would walk thousands of empty
  // buffers. 64 KiB keeps eviction and write-back in play on every input.
  setenv("VORNA_CACHE_BYTES", "64K", 0);
  if (std::freopen("/dev/null", "w", stdout) == nullptr) fail("cannot silence standard output");

  if (vorna_engine_setup() != 1 || vorna_create_catalog("T:", "T:") != 1) {
    fail("cannot create the Vorna catalog");
  }
  db_close_all();
  VornaConfig config;
  config.files_db_dir = "T:";
  config.catalog_dir = "T:";
  if (!vorna_write_config(scratch + "/vorna.cfg", config)) fail("cannot write vorna.cfg");
  // The catalog was made through drive T, not relative to the working
  // directory; its files are kept as made.
  for (const auto& entry : fs::directory_iterator(scratch)) {
    const std::string name = entry.path().filename().string();
    catalog_files.emplace_back(name, read_file(entry.path().string()));
  }
  fuzz_reset();
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_init();
  return 0;
}

void fuzz_reset() {
  db_close_all();
  plat_fault_clear();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(scratch, ec)) {
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
  }
}

FuzzInput::FuzzInput() {
  fuzz_reset();
  if (chdir(scratch.c_str()) != 0) fail("cannot enter the scratch directory");
}

FuzzInput::~FuzzInput() {
  db_close_all();
  plat_fault_clear();
  if (chdir(home.c_str()) != 0) fail("cannot return to the working directory");
}

bool fuzz_write(const std::string& name, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen((scratch + "/" + name).c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

void fuzz_restore_catalog() {
  for (const auto& [name, bytes] : catalog_files) {
    if (!fuzz_write(name, bytes.data(), bytes.size())) fail("cannot restore the Vorna catalog");
  }
}

int fuzz_run(void (*body)()) {
  for (int i = 0; i < kTracked; ++i) {
    streams[i] = nullptr;
    blocks[i] = nullptr;
  }
  int status = -1;
  running = true;
  if (setjmp(run_end) == 0) {
    body();
  } else {
    status = run_status;
  }
  running = false;
  for (int i = 0; i < kTracked; ++i) {
    if (streams[i] != nullptr) __real__Z17plat_stream_closeP10PlatStream(streams[i]);
    if (blocks[i] != nullptr) __real__ZdaPv(blocks[i]);
    streams[i] = nullptr;
    blocks[i] = nullptr;
  }
  return status;
}

namespace {

char program_name[] = "converter";
char catalog_argument[] = "OLD";
char* converter_argv[] = {program_name, catalog_argument, nullptr};
CatProgram program_to_run = CAT_KALMCONV;

void convert() { run_converter_main(program_to_run, converter_argv); }

}  // namespace

int fuzz_convert(int16_t program) {
  program_to_run = static_cast<CatProgram>(program);
  return fuzz_run(convert);
}

FuzzParts fuzz_split(const uint8_t* data, size_t size) {
  if (size < 2) return FuzzParts{data, 0, data, 0};
  size_t first = static_cast<size_t>(data[0]) | (static_cast<size_t>(data[1]) << 8);
  if (first > size - 2) first = size - 2;
  return FuzzParts{data + 2, first, data + 2 + first, size - 2 - first};
}

void fuzz_write_database(const uint8_t* data, size_t size) {
  const FuzzParts parts = fuzz_split(data, size);
  fuzz_write("F.DB", parts.first, parts.first_size);
  fuzz_write("F.IDX", parts.second, parts.second_size);
  if (db_setup(8, 2048) != 1) fail("cannot set the engine up");
}

Database* fuzz_open_database(const uint8_t* data, size_t size) {
  fuzz_write_database(data, size);
  char path[] = "T:\\F";
  return db_open(path);
}
