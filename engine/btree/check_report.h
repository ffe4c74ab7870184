// One line of a checker's report, formatted for its sink.
#ifndef VORNA_ENGINE_BTREE_CHECK_REPORT_H_
#define VORNA_ENGINE_BTREE_CHECK_REPORT_H_

#include <cstdarg>
#include <cstdio>

#include "engine/btree/btree.h"

// Formats `format` with `args` into a line of at most 255 characters (longer
// ones are cut) and passes it to `sink`. Requires a sink.
inline void bt_check_line(BtCheckSink sink, void* context, const char* format, va_list args) {
  char line[256];
  std::vsnprintf(line, sizeof line, format, args);
  sink(context, line);
}

#endif  // VORNA_ENGINE_BTREE_CHECK_REPORT_H_
