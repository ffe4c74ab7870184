// Which calls a whole-run fault sweep fails, and where a run's journal
// changes phase.
//
// A sweep first runs its body once with every platform call counted, then
// once per chosen call n of each operation with that call failing. The full
// sweep chooses every n. The sampled sweep (the default, so that the whole
// test suite stays fast) chooses every kFaultStride-th call, always the first
// and the last, and on both sides of every phase boundary of the journal the
// counted run went through: the first overwrite of a database's original
// bytes, the commit point (the run's .JNR removed) and the removal of each
// .JNL. Under the sanitizers the stride grows so that at most about
// kSanitizedPoints calls of an operation are chosen besides the boundaries.
//
// The boundaries are found in the counted run by a PhaseWatch: it looks at
// the files of the catalog directory before each platform call (through the
// fault switch's observer) and notes which call changed them.
#ifndef VORNA_TESTS_FAULTS_FAULT_POINTS_H_
#define VORNA_TESTS_FAULTS_FAULT_POINTS_H_

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/dosfs.h"

constexpr int32_t kFaultStride = 8;
constexpr int32_t kSanitizedPoints = 40;

// True when the environment asks for the full sweeps (VORNA_FULL_SWEEP set
// and not "0"); the CTest label full-sweep runs them so.
inline bool full_sweep_wanted() {
  const char* v = std::getenv("VORNA_FULL_SWEEP");
  return v != nullptr && v[0] != '\0' && std::strcmp(v, "0") != 0;
}

// The calls (1-based, ascending) to fail of an operation a run makes `calls`
// of, `near` the calls next to its phase boundaries (those outside 1..calls
// are dropped).
inline std::vector<int32_t> fault_points(int32_t calls, const std::set<int32_t>& near, bool full,
                                         bool sanitized) {
  std::set<int32_t> chosen;
  int32_t stride = full ? 1 : kFaultStride;
  if (!full && sanitized && calls / kSanitizedPoints + 1 > stride) {
    stride = calls / kSanitizedPoints + 1;
  }
  for (int32_t n = 1; n <= calls; n += stride) chosen.insert(n);
  if (calls > 0) chosen.insert(calls);
  for (int32_t n : near) {
    if (n >= 1 && n <= calls) chosen.insert(n);
  }
  return std::vector<int32_t>(chosen.begin(), chosen.end());
}

// ---- In the counted run -----------------------------------------------------------

// Watches the regular files directly in one host directory while a run makes
// its platform calls. A boundary is the call after which the files first
// differ from their bytes at the start within their original lengths (the
// first overwrite), or after which a .JNR or a .JNL that was there is gone.
// For each boundary it keeps, per operation, how many calls of it came up to
// and including the call that crossed it.
class PhaseWatch {
 public:
  void start(const std::string& dir) {
    dir_ = dir;
    files_.clear();
    for (const std::string& name : names()) {
      if (journal(name)) continue;
      files_.push_back(File{name, slurp(dir_ + "/" + name)});
    }
    journals_ = journals_now();
    overwritten_ = false;
    boundaries_.clear();
    for (int32_t& c : calls_) c = 0;
    last_ = -1;
  }

  // One platform call about to be made (the fault switch's observer).
  void call(PlatFaultOp op) {
    // Files change only through writes (removals count as writes) and
    // opens (creation), so only the call after one of those looks.
    if (last_ == PLAT_OP_WRITE || last_ == PLAT_OP_OPEN) look();
    calls_[op]++;
    last_ = op;
  }
  // At the end of the run: the last call may have crossed one as well.
  void finish() {
    if (last_ == PLAT_OP_WRITE || last_ == PLAT_OP_OPEN) look();
    last_ = -1;
  }

  // Per boundary, the calls of each operation made up to it.
  const std::vector<std::vector<int32_t>>& boundaries() const { return boundaries_; }

 private:
  struct File {
    std::string name;
    std::vector<uint8_t> bytes;
  };

  static bool journal(const std::string& name) {
    return name.size() > 4 && (name.compare(name.size() - 4, 4, ".JNL") == 0 ||
                               name.compare(name.size() - 4, 4, ".JNR") == 0);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    DIR* d = opendir(dir_.c_str());
    if (d == nullptr) return out;
    while (const dirent* e = readdir(d)) {
      if (e->d_type == DT_REG && e->d_name[0] != '.') out.push_back(e->d_name);
    }
    closedir(d);
    return out;
  }
  std::set<std::string> journals_now() const {
    std::set<std::string> out;
    for (const std::string& name : names()) {
      if (journal(name)) out.insert(name);
    }
    return out;
  }
  static std::vector<uint8_t> slurp(const std::string& path) {
    std::vector<uint8_t> out;
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return out;
    uint8_t buf[65536];
    ssize_t got;
    while ((got = read(fd, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + got);
    close(fd);
    return out;
  }
  bool prefix_changed() const {
    for (const File& f : files_) {
      const std::vector<uint8_t> now = slurp(dir_ + "/" + f.name);
      const size_t n = now.size() < f.bytes.size() ? now.size() : f.bytes.size();
      if (now.size() < f.bytes.size() || (n != 0 && std::memcmp(now.data(), f.bytes.data(), n) != 0)) {
        return true;
      }
    }
    return false;
  }
  void look() {
    bool crossed = false;
    if (!overwritten_ && prefix_changed()) {
      overwritten_ = true;
      crossed = true;
    }
    const std::set<std::string> now = journals_now();
    for (const std::string& name : journals_) {
      if (now.count(name) == 0) crossed = true;
    }
    journals_ = now;
    if (crossed) boundaries_.push_back(std::vector<int32_t>(calls_, calls_ + PLAT_OP_COUNT));
  }

  std::string dir_;
  std::vector<File> files_;
  std::set<std::string> journals_;
  bool overwritten_ = false;
  std::vector<std::vector<int32_t>> boundaries_;
  int32_t calls_[PLAT_OP_COUNT] = {};
  int last_ = -1;
};

// The calls next to the boundaries, per operation: for a boundary reached
// after c calls of an operation, its calls c and c + 1 (the last one before
// and the first one after it).
inline std::vector<std::set<int32_t>> near_boundaries(const std::vector<std::vector<int32_t>>& b) {
  std::vector<std::set<int32_t>> out(PLAT_OP_COUNT);
  for (const std::vector<int32_t>& counts : b) {
    for (int op = 0; op < PLAT_OP_COUNT && op < static_cast<int>(counts.size()); ++op) {
      out[static_cast<size_t>(op)].insert(counts[static_cast<size_t>(op)]);
      out[static_cast<size_t>(op)].insert(counts[static_cast<size_t>(op)] + 1);
    }
  }
  return out;
}

#endif  // VORNA_TESTS_FAULTS_FAULT_POINTS_H_
