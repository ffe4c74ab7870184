// Why a foreign catalog file could not be opened, in words, for the
// diagnostic that ends the run.
#ifndef VORNA_READERS_OPEN_FAILURE_H_
#define VORNA_READERS_OPEN_FAILURE_H_

// Requires: `error` is errno as the failed open left it (set to 0 before
// the open, so that a refusal without a system error is told apart).
// Returns a static text: "it does not exist", "permission denied", "it is a
// directory" or the system's words for `error`.
const char* cat_open_failure_words(const char* host_path, int error);

#endif  // VORNA_READERS_OPEN_FAILURE_H_
