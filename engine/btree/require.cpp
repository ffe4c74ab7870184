// The end of a debug-check build's run whose assumption failed (require.h).
#include "engine/btree/require.h"

#include <cstdio>
#include <cstdlib>

void bt_requirement_failed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "index layer: requirement failed at %s:%d: %s\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}
