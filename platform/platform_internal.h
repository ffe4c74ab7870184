// Pieces of the platform layer that its files share (dosfs.cpp, streams.cpp):
// the fault-injection switch every call consults, and the positional read
// every transfer is built on. Not for use outside platform/.
#ifndef VORNA_PLATFORM_PLATFORM_INTERNAL_H_
#define VORNA_PLATFORM_PLATFORM_INTERNAL_H_

#include <cstdint>

#include "platform/dosfs.h"

namespace plat_internal {

enum FaultResult : int16_t { FAULT_NONE = 0, FAULT_FAIL = 1, FAULT_SHORT = 2 };

// True while any fault is armed or counting is on. The only thing a call tests
// when fault injection is off.
extern bool g_fault_on;
// Counts the call of `op` and tells whether it is to misbehave.
FaultResult fault_slow(PlatFaultOp op);

// What the call of `op` being made is to do; costs one predictable branch
// while fault injection is off.
inline FaultResult fault(PlatFaultOp op) {
  if (__builtin_expect(!g_fault_on, 1)) return FAULT_NONE;
  return fault_slow(op);
}

// Largest value a position may have: positions are 32-bit signed.
constexpr int64_t kMaxPosition = INT32_MAX;

// Reads up to n bytes at `offset` with as many pread calls as it takes (one,
// unless interrupted or at the end of the file): the count, or -1.
int32_t read_at(int hfd, int64_t offset, void* buf, int32_t n);

}  // namespace plat_internal

#endif  // VORNA_PLATFORM_PLATFORM_INTERNAL_H_
