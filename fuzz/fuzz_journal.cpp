// Recovery from arbitrary journals: the input's two parts are written as the
// database journal VRNCAT.JNL and the run journal VRNCAT.JNR beside the empty
// Vorna catalog (with vorna.cfg and an unrelated file beside it), the four
// databases are declared as the run's, and VRNCAT is opened, which undoes
// whatever run the journals describe, refuses them or keeps a damaged one.
// Whatever the journals say, every file but VRNCAT's own data and index file
// and its journals stays byte for byte as it was, those two never grow, and
// nothing else appears but the kept journal VRNCAT.JBD; any of that breaking
// is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/db/engine.h"
#include "fuzz/harness.h"

namespace {

namespace fs = std::filesystem;

std::map<std::string, std::vector<char>> files_here() {
  std::map<std::string, std::vector<char>> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(".", ec)) {
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().string()] =
        std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input;
  fuzz_restore_catalog();
  static const uint8_t kOther[] = "an unrelated file beside the catalog\n";
  fuzz_write("OTHER.TXT", kOther, sizeof kOther - 1);
  const FuzzParts parts = fuzz_split(data, size);
  // An empty part stands for no such file.
  if (parts.first_size > 0) fuzz_write("VRNCAT.JNL", parts.first, parts.first_size);
  if (parts.second_size > 0) fuzz_write("VRNCAT.JNR", parts.second, parts.second_size);
  const auto before = files_here();

  if (db_setup(8, 2048) != 1) std::abort();
  const char* const run[] = {"T:\\VRNDESC", "T:\\VRNCAT", "T:\\VRNDISK", "T:\\VRNMEMB"};
  if (db_declare_run_databases(run, 4) != 1) std::abort();
  char path[] = "T:\\VRNCAT";
  db_open(path);
  db_close_all();
  db_declare_run_databases(nullptr, 0);

  const auto after = files_here();
  const std::set<std::string> own = {"VRNCAT.DB", "VRNCAT.IDX", "VRNCAT.JNL", "VRNCAT.JNR"};
  for (const auto& [name, bytes] : before) {
    const auto now = after.find(name);
    if (own.count(name) == 0) {
      if (now == after.end() || now->second != bytes) __builtin_trap();  // another file changed
    } else if ((name == "VRNCAT.DB" || name == "VRNCAT.IDX") &&
               (now == after.end() || now->second.size() > bytes.size())) {
      __builtin_trap();  // the database's own file went or grew
    }
  }
  for (const auto& [name, bytes] : after) {
    if (before.count(name) == 0 && name != "VRNCAT.JBD") __builtin_trap();  // a file appeared
  }
  return 0;
}
