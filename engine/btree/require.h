// Checks of the index layer's assumptions in a debug-check build.
//
// Configured with -DVORNA_DEBUG_CHECKS=ON, BT_REQUIRE(condition) ends the
// process with a message on standard error naming the condition, its file
// and line, when the condition is false. In the normal build the condition
// is compiled but never evaluated, so it costs nothing: the fast forms state
// their Requires with it, and the changed releases of marked nodes re-check
// the layout with it (node_sound.h).
#ifndef VORNA_ENGINE_BTREE_REQUIRE_H_
#define VORNA_ENGINE_BTREE_REQUIRE_H_

#if defined(VORNA_DEBUG_CHECKS) && VORNA_DEBUG_CHECKS
constexpr bool bt_debug_checks = true;
#else
constexpr bool bt_debug_checks = false;
#endif

[[noreturn]] void bt_requirement_failed(const char* condition, const char* file, int line);

#define BT_REQUIRE(condition)                                         \
  do {                                                                \
    if (bt_debug_checks && !(condition)) {                            \
      bt_requirement_failed(#condition, __FILE__, __LINE__);          \
    }                                                                 \
  } while (0)

#endif  // VORNA_ENGINE_BTREE_REQUIRE_H_
