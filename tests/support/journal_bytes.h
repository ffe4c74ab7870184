// Test support for crafting journal files byte by byte with the journal's
// own encoders: a database journal's header and stretches, and a run
// journal listing journals.
//
//   std::vector<uint8_t> j = journal_header_bytes(run, 5, -1, jnr, victim, "");
//   append_journal_stretch(&j, run, {0, 0, {'P', 'W', 'N', 'E', 'D'}});
//   std::vector<uint8_t> r = run_journal_bytes(run, {jnl});
#ifndef VORNA_TESTS_SUPPORT_JOURNAL_BYTES_H_
#define VORNA_TESTS_SUPPORT_JOURNAL_BYTES_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/journal/journal_format.h"

// Old bytes of one of the two files a journal covers.
struct JournalStretch {
  int16_t file;  // 0 data, 1 index
  int32_t offset;
  std::vector<uint8_t> bytes;
};

// The header of a journal of run `run` naming the run journal `run_path`
// and the two files, with their original lengths (-1: the file is not
// covered); empty when the encoder refuses it.
inline std::vector<uint8_t> journal_header_bytes(uint64_t run, int32_t data_length,
                                                 int32_t index_length,
                                                 const std::string& run_path,
                                                 const std::string& data_path,
                                                 const std::string& index_path) {
  static JnlHeader h;
  h.run_number = run;
  h.length[0] = data_length;
  h.length[1] = index_length;
  snprintf(h.run_path, sizeof h.run_path, "%s", run_path.c_str());
  snprintf(h.file_path[0], sizeof h.file_path[0], "%s", data_path.c_str());
  snprintf(h.file_path[1], sizeof h.file_path[1], "%s", index_path.c_str());
  std::vector<uint8_t> out(3 * PLAT_MAX_HOST_PATH + 64);
  const int32_t n = jnl_encode_header(h, out.data(), static_cast<int32_t>(out.size()));
  out.resize(static_cast<size_t>(n > 0 ? n : 0));
  return out;
}

// Appends the stretch `s` of run `run` (its record head, then its bytes).
inline void append_journal_stretch(std::vector<uint8_t>* journal, uint64_t run,
                                   const JournalStretch& s) {
  uint8_t head[JNL_RECORD_HEAD];
  jnl_encode_record_head(head, run, s.file, s.offset, static_cast<int32_t>(s.bytes.size()),
                         s.bytes.data());
  journal->insert(journal->end(), head, head + JNL_RECORD_HEAD);
  journal->insert(journal->end(), s.bytes.begin(), s.bytes.end());
}

// A run journal of run `run` listing the journals `entries` (host paths).
inline std::vector<uint8_t> run_journal_bytes(uint64_t run,
                                              const std::vector<std::string>& entries) {
  std::vector<uint8_t> out(JNL_RUN_HEAD);
  jnl_encode_run_head(out.data(), run);
  for (const std::string& e : entries) {
    uint8_t entry[PLAT_MAX_HOST_PATH + 8];
    const int32_t n = jnl_encode_run_entry(run, e.c_str(), entry, sizeof entry);
    out.insert(out.end(), entry, entry + n);
  }
  return out;
}

#endif  // VORNA_TESTS_SUPPORT_JOURNAL_BYTES_H_
