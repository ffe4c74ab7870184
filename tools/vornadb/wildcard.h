// DOS wildcard patterns over catalog names.
//
// A pattern is matched against a whole name: `*` stands for any run of
// characters (also none, dots included), `?` for exactly one character, and
// every other character for itself. Letters a to z equal A to Z, exactly as
// the index key comparator folds them; no other byte is folded, so bytes
// from 0x80 up match only themselves. As on DOS, a pattern ending in ".*"
// also matches a name that has no dot at all: "README.*" finds README and
// "*.*" every name.
#ifndef VORNA_TOOLS_VORNADB_WILDCARD_H_
#define VORNA_TOOLS_VORNADB_WILDCARD_H_

#include <string>

// The byte with a to z folded to A to Z.
inline char wildcard_fold(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// True when `name` matches `pattern`.
bool wildcard_match(const std::string& pattern, const std::string& name);

// The characters of `pattern` before its first `*` or `?` (the whole
// pattern when it has none).
std::string wildcard_literal_prefix(const std::string& pattern);

// True when `text` begins with `prefix`, letters folded as above.
bool starts_with_folded(const std::string& text, const std::string& prefix);

#endif  // VORNA_TOOLS_VORNADB_WILDCARD_H_
