// Names and descriptions with the characters that trip up a catalog's
// readers: DOS accents (code page 437 bytes 0x80-0xFF), blanks inside
// names and descriptions, and the wildcard characters * and ?, which DOS
// tools refuse in file names but a catalog may still hold.
//
// sample_odd_names rewrites a generated catalog in place, deterministically
// from the seed: about one name in three (files and archive members) and
// one directory in three take an odd form, every description one of a set
// of odd texts. Names stay unique per disk (members per archive) with
// their extension, as sample_generate keeps them, and no name or directory
// part begins or ends with a blank. The listing (sample_list) shows the
// catalog as rewritten, so it stays the record of what went in.
#ifndef VORNA_TOOLS_MKCATALOG_ODD_NAMES_H_
#define VORNA_TOOLS_MKCATALOG_ODD_NAMES_H_

#include <cstdint>

#include "tools/mkcatalog/sample.h"

void sample_odd_names(uint64_t seed, SampleCatalog* catalog);

#endif  // VORNA_TOOLS_MKCATALOG_ODD_NAMES_H_
