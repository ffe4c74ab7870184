// The entries of a rebuilt index file sorted into the file's order in
// bounded memory: they are gathered into runs of at most a budget of bytes,
// each run sorted and, when more follow, written to an anonymous temporary
// file (gone when the sorter or the process ends, whatever happens); the
// runs are then merged as the entries are taken. A catalog whose entries fit
// the budget never touches a temporary file.
//
// Order: db_key_order on the keys, then the record address (bt_build's
// order for the index files of a database).
//
// Run file format (integers little-endian): per entry its key length
// (16-bit), its address (32-bit) and the key bytes.
#ifndef VORNA_TOOLS_REPAIR_ENTRY_SORT_H_
#define VORNA_TOOLS_REPAIR_ENTRY_SORT_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/btree/build.h"

class EntrySorter {
 public:
  // `budget`: bytes of keys and slots held in memory per run (at least 64 KiB).
  explicit EntrySorter(size_t budget);
  ~EntrySorter();
  EntrySorter(const EntrySorter&) = delete;
  EntrySorter& operator=(const EntrySorter&) = delete;

  // Adds one entry (1 to 32767 key bytes). False when a run cannot be
  // written (the sorter is then failed).
  bool add(const uint8_t* key, int16_t length, int32_t address);
  // Ends the adding. False when the last run cannot be written.
  bool finish();
  // The next entry in order, its key valid until the next call: 1, 0 after
  // the last, -1 when a run cannot be read.
  int16_t next(BtBuildEntry* e);

  int64_t count() const { return count_; }
  int32_t runs_written() const { return static_cast<int32_t>(runs_.size()); }

 private:
  struct Slot {
    size_t at;
    int16_t length;
    int32_t address;
  };
  struct Run {
    FILE* file = nullptr;
    std::string key;
    int32_t address = 0;
    bool done = false;
  };
  void sort_memory();
  bool spill();
  bool advance(Run* r);
  bool less(const Run& a, const Run& b) const;

  size_t budget_;
  std::vector<uint8_t> arena_;
  std::vector<Slot> slots_;
  std::vector<Run> runs_;
  std::vector<size_t> heap_;  // indexes of runs_, the least on top
  size_t served_ = 0;         // of slots_, when nothing was spilled
  int64_t count_ = 0;
  bool failed_ = false;
  bool merging_ = false;
};

#endif  // VORNA_TOOLS_REPAIR_ENTRY_SORT_H_
