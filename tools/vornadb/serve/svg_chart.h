// Charts drawn by the server as inline SVG, so that the pages need no script
// and show the same in every browser. Labels are escaped here; each chart
// carries a title for screen readers, and the pages print the numbers in a
// table beside it for text browsers.
#ifndef VORNA_TOOLS_VORNADB_SERVE_SVG_CHART_H_
#define VORNA_TOOLS_VORNADB_SERVE_SVG_CHART_H_

#include <cstdint>
#include <string>
#include <vector>

struct ChartBar {
  std::string label;  // UTF-8, unescaped
  uint64_t value = 0;
  std::string value_text;  // shown at the bar's end, UTF-8, unescaped
};

// Horizontal bars, one line each, longest value the full width.
std::string svg_bar_chart(const std::string& title, const std::vector<ChartBar>& bars);

// Vertical columns side by side (years), labels under every few columns.
std::string svg_column_chart(const std::string& title, const std::vector<ChartBar>& columns);

#endif  // VORNA_TOOLS_VORNADB_SERVE_SVG_CHART_H_
