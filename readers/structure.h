// The whole-file structure test each reader makes before it writes or
// prints anything: is the foreign catalog of the program's kind at all?
//
// A test reads the whole file once and counts what the format rules out:
// stored offsets and runs outside the file, counts the file's size cannot
// hold, entries that break the record layout the format implies. It refuses
// only what no writer of the format can have produced: a file whose
// entries, all or most of them, break rules that every entry a writer
// makes keeps (see each rule beside its test). What the conversion
// handles on purpose - an empty catalog, one cut short, a few inconsistent
// entries - is not refused; each such place gets one warning line on
// standard error, and the conversion then runs exactly as it did without
// the test.
//
// When a refused file reads consistently as one of the other two kinds,
// the refusal names the program to use. The refusal ends the run with
// CAT_EXIT_WRONG_KIND and one line on standard error that says why.
//
// A read that fails during a test makes the test give no verdict: the
// reader then meets the failure itself and ends as it always did.
#ifndef VORNA_READERS_STRUCTURE_H_
#define VORNA_READERS_STRUCTURE_H_

#include <cstdint>

struct PlatStream;

struct CatVerdict {
  bool refused = false;
  char reason[512] = {};  // "not a Telvanto catalog: 45 of 45 disk entries point outside the file"
  static constexpr int kMaxWarnings = 6;
  int warnings = 0;
  char warning[kMaxWarnings][400] = {};
};

// The tests. `shown` is the file's name as the user gave it (for messages).
// Each seeks the stream to its start first; its position afterwards is
// unspecified, so the reader seeks back before it reads.
void cat_check_kalmetrix(PlatStream* catalog, const char* shown, CatVerdict* v);
void cat_check_durmond(PlatStream* summary, const char* summary_shown, PlatStream* list,
                       const char* list_shown, CatVerdict* v);
void cat_check_telvanto(PlatStream* catalog, const char* shown, CatVerdict* v);

// Strict recognisers of the other kinds, for naming the program to use:
// true only when every entry of the file keeps the kind's rules and the
// file holds at least one disk (summary, file list: one record).
bool cat_reads_as_kalmetrix(PlatStream* s);
bool cat_reads_as_telvanto(PlatStream* s);
bool cat_reads_as_durmond_list(PlatStream* s);
bool cat_reads_as_durmond_summary(PlatStream* s);

// Acts on a verdict: a refusal (with, when one of `files` reads as another
// kind, the program to use) ends the run with CAT_EXIT_WRONG_KIND; else each
// warning is written on standard error. `files` are the catalog's streams
// (null entries are skipped). Seeks nothing back.
void cat_apply_verdict(const CatVerdict& v, PlatStream* const* files, const char* const* shown,
                       int count);

#endif  // VORNA_READERS_STRUCTURE_H_
