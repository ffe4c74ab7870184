// The realistic profile of mkcatalog: catalogs shaped like a user's disks,
// for measuring the converters the way they are used.
//
// Where the plain generator (sample.h) draws every name from two dozen
// words, this one draws them the way real disks hold them:
//   - about a quarter of the files carry one of a few dozen very common
//     names (README.TXT, SETUP.EXE, INSTALL.DAT ...), the most common far
//     more often than the rest;
//   - about half carry a name from a shared pool that grows with the
//     catalog (one name per ten files), the pool's first names far more
//     often than its last;
//   - the rest (at least a fifth of the files) carry a name found nowhere
//     else in the catalog.
// Files lie in directories of up to three levels, drawn per disk from a
// pool of about three hundred; the number of files, archives and members
// varies from disk to disk and from archive to archive around the sizes
// given; descriptions are one to five words, 5 to 30 characters; file
// sizes spread from a hundred bytes to a megabyte and more.
#ifndef VORNA_TOOLS_MKCATALOG_REALISTIC_H_
#define VORNA_TOOLS_MKCATALOG_REALISTIC_H_

#include <cstdint>
#include <string>

#include "tools/mkcatalog/sample.h"

// Generates a catalog of `size.disks` disks. Per disk the regular files
// number `size.files` on average (half to one and a half times it), the
// archives `size.archives` on average (none to twice it), and per archive
// the members `size.members` on average (one to twice it less one); about
// `size.described` percent of the files have a description. Volume names
// are made as by sample_generate. The same seed and size always give the
// same catalog. Names are unique within a disk (name and extension) and
// within an archive.
SampleCatalog sample_generate_realistic(uint64_t seed, const SampleSize& size,
                                        const std::string& prefix);

#endif  // VORNA_TOOLS_MKCATALOG_REALISTIC_H_
