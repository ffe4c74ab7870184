#include "tools/vornadb/wildcard.h"

#include <cstddef>

namespace {

// Glob matching with one remembered star: on a mismatch the last `*` takes
// one more character and matching resumes after it. A later star never
// needs an earlier one to give back what it took, so this is complete and
// runs in O(pattern x name) at worst.
bool glob(const std::string& p, const std::string& s) {
  size_t pi = 0, si = 0;
  size_t star = std::string::npos, resume = 0;
  while (si < s.size()) {
    if (pi < p.size() &&
        (p[pi] == '?' || (p[pi] != '*' && wildcard_fold(p[pi]) == wildcard_fold(s[si])))) {
      ++pi;
      ++si;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      resume = si;
    } else if (star != std::string::npos) {
      pi = star + 1;
      si = ++resume;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace

bool wildcard_match(const std::string& pattern, const std::string& name) {
  if (glob(pattern, name)) return true;
  const size_t n = pattern.size();
  if (n >= 2 && pattern[n - 2] == '.' && pattern[n - 1] == '*' &&
      name.find('.') == std::string::npos) {
    return glob(pattern.substr(0, n - 2), name);
  }
  return false;
}

std::string wildcard_literal_prefix(const std::string& pattern) {
  return pattern.substr(0, pattern.find_first_of("*?"));
}

bool starts_with_folded(const std::string& text, const std::string& prefix) {
  if (prefix.size() > text.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (wildcard_fold(text[i]) != wildcard_fold(prefix[i])) return false;
  }
  return true;
}
