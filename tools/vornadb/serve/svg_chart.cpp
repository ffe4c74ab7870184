/*
 * Builds two charts as SVG text. Both scale their bars to the largest value, taken as at least 1
 * so that empty or all-zero data never divides by zero. svg_open starts the element, and each
 * chart function appends its shapes and the closing tag.
 */
#include "tools/vornadb/serve/svg_chart.h"

#include <algorithm>
#include <cstdio>

#include "tools/vornadb/serve/html.h"

namespace {

// One decimal place, so 46.25 becomes a short coordinate. SVG needs a point as decimal mark, which
// snprintf takes from the C locale in force.
std::string num(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

uint64_t largest(const std::vector<ChartBar>& bars) {
  uint64_t m = 0;
  for (const ChartBar& b : bars) m = std::max(m, b.value);
  return m;
}

// The viewBox equals the width and height, so one unit is one pixel at natural size. The svg
// element is left open for the caller.
std::string svg_open(const std::string& title, int width, int height) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + std::to_string(width) +
         " " + std::to_string(height) + "\" width=\"" + std::to_string(width) + "\" height=\"" +
         std::to_string(height) + "\" role=\"img\"><title>" + html_escape(title) + "</title>\n";
}

}  // namespace

std::string svg_bar_chart(const std::string& title, const std::vector<ChartBar>& bars) {
  constexpr int kWidth = 640, kLabel = 130, kValue = 90, kLine = 20;
  // Three bars give 20 * 3 + 10 = 70: five pixels of margin above and below.
  const int height = kLine * static_cast<int>(bars.size()) + 10;
  const double span = kWidth - kLabel - kValue;
  const uint64_t top = std::max<uint64_t>(1, largest(bars));
  std::string out = svg_open(title, kWidth, height);
  for (size_t i = 0; i < bars.size(); ++i) {
    const ChartBar& b = bars[i];
    const double y = 5 + kLine * static_cast<double>(i);
    // With span 420, a value of 50 against a top of 200 is 105 wide. A tiny value is raised to 1
    // so that it stays visible, while zero draws nothing.
    const double w = std::max(b.value > 0 ? 1.0 : 0.0,
                              span * static_cast<double>(b.value) / static_cast<double>(top));
    out += "<text x=\"" + std::to_string(kLabel - 6) + "\" y=\"" + num(y + 14) +
           "\" text-anchor=\"end\">" + html_escape(b.label) + "</text>";
    out += "<rect class=\"bar\" x=\"" + std::to_string(kLabel) + "\" y=\"" + num(y + 3) +
           "\" width=\"" + num(w) + "\" height=\"" + std::to_string(kLine - 6) + "\"/>";
    // The longest bar ends at 130 + 420 = 550, so its text starts at 555 and has 85 pixels left.
    out += "<text x=\"" + num(kLabel + w + 5) + "\" y=\"" + num(y + 14) + "\">" +
           html_escape(b.value_text) + "</text>\n";
  }
  out += "</svg>\n";
  return out;
}

std::string svg_column_chart(const std::string& title, const std::vector<ChartBar>& columns) {
  constexpr int kWidth = 640, kHeight = 220, kBottom = 20, kTop = 16, kLeft = 10;
  const size_t n = std::max<size_t>(1, columns.size());
  const double step = static_cast<double>(kWidth - 2 * kLeft) / static_cast<double>(n);
  const double span = kHeight - kBottom - kTop;
  const uint64_t top = std::max<uint64_t>(1, largest(columns));
  // A label every few columns, so that labels never overlap (about 36
  // pixels each).
  const size_t every = std::max<size_t>(1, static_cast<size_t>(36.0 / step) + 1);
  std::string out = svg_open(title, kWidth, kHeight);
  for (size_t i = 0; i < columns.size(); ++i) {
    const ChartBar& c = columns[i];
    const double h = std::max(c.value > 0 ? 1.0 : 0.0,
                              span * static_cast<double>(c.value) / static_cast<double>(top));
    const double x = kLeft + step * static_cast<double>(i);
    // The column fills the middle 80% of its step. SVG's y grows downwards, so the top edge is 200
    // - h; the tallest column, 184 high, starts at 16.
    out += "<rect class=\"bar\" x=\"" + num(x + step * 0.1) + "\" y=\"" +
           num(kHeight - kBottom - h) + "\" width=\"" + num(step * 0.8) + "\" height=\"" +
           num(h) + "\"><title>" + html_escape(c.label + ": " + c.value_text) + "</title></rect>";
    if (i % every == 0) {
      out += "<text x=\"" + num(x + step / 2) + "\" y=\"" + std::to_string(kHeight - 5) +
             "\" text-anchor=\"middle\">" + html_escape(c.label) + "</text>";
    }
    out += "\n";
  }
  out += "<text x=\"" + std::to_string(kLeft) + "\" y=\"12\">" +
         html_escape("most: " + grouped(top)) + "</text>\n</svg>\n";
  return out;
}
