// Progress of a long run: one line on standard error, rewritten in place.
//
// A conversion of a large catalog, or a check or export of large databases,
// runs for many seconds. While it does, one line on standard error tells
// how far it is ("kalmconv: 120000 entries read, 2400 disks added, 24% of
// the file, 61000/s": entries or records read, disks added, how much of the
// foreign catalog file was read, entries read per second). The line is drawn when standard
// error is a terminal; VORNA_PROGRESS=0 turns it off, VORNA_PROGRESS=1 on
// whatever standard error is (so that it can be tested through a pipe). It
// is rewritten at most ten times a second and erased before the program
// ends, so that what stays on the screen is exactly the program's output.
// Standard output never carries any of it.
//
// When standard output is the terminal too, the program's own lines must
// not land behind the progress line: standard output is then fully
// buffered while progress is shown, and every progress call that finds
// output waiting erases the line and writes the output out first.
//
// The line is written as a carriage return, the text, and blanks over what
// is left of a longer previous text; it is erased with a carriage return,
// blanks over the whole text and a carriage return. It is cut to the
// terminal's width less one column so that it never wraps.
//
// Cost: a call with progress off is one test of a flag; with it on, a count
// and, every 64 calls, a look at the clock.
#ifndef VORNA_CATALOG_PROGRESS_H_
#define VORNA_CATALOG_PROGRESS_H_

#include <cstdint>

struct PlatStream;

// A converter's reader has read one foreign entry or record from `source`
// (null when the position in the file means nothing). The line names the
// program by its argv[0] and shows the percentage of `source` read.
void cat_progress_entry(PlatStream* source);

// A disk record was added to the Vorna catalog.
void cat_progress_disk();

// A tool has read one record for `task` ("vornadb export").
void cat_progress_record(const char* task);

// A tool has started a step that gives no counts ("vornadb check: T:\VRNCAT,
// 2 of 4"); the text is shown as it is, at once.
void cat_progress_task(const char* text);

// Erases the line if it is drawn and writes out standard output. The counts
// stay, so progress may go on afterwards. Also registered to run at exit.
void cat_progress_end();

#endif  // VORNA_CATALOG_PROGRESS_H_
