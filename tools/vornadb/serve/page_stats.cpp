// The statistics page (/stats) and /api/stats: totals, files by type, bytes
// per disk and files by year, the charts drawn as SVG with the numbers in
// tables beside them.
#include <algorithm>

#include "tools/vornadb/serve/html.h"
#include "tools/vornadb/serve/pages.h"
#include "tools/vornadb/serve/stats_scan.h"
#include "tools/vornadb/serve/svg_chart.h"
#include "tools/vornadb/text.h"

namespace {

// Bars shown at most per chart; the rest are added up as "others".
constexpr size_t kChartBars = 15;
// Disks in the table of bytes per disk; the JSON answer has up to kMaxRows.
constexpr size_t kTableDisks = 100;

// The types with the most files first. They are copied into a vector because the order wanted is
// by count, not the one that by_type keeps.
std::vector<std::pair<std::string, CatalogFigures::Tally>> types_by_files(
    const CatalogFigures& f) {
  std::vector<std::pair<std::string, CatalogFigures::Tally>> list(f.by_type.begin(),
                                                                  f.by_type.end());
  // Stable, so types with equal counts stay in the order of by_type and the page does not change
  // from one request to the next.
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a.second.files > b.second.files; });
  return list;
}

// Sorts a copy, which leaves by_disk as the scan filled it; disks with equal bytes keep their
// order there.
std::vector<CatalogFigures::Disk> disks_by_bytes(const CatalogFigures& f) {
  std::vector<CatalogFigures::Disk> list = f.by_disk;
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    return a.tally.bytes > b.tally.bytes;
  });
  return list;
}

// Writes all figures as one object. The types and the disks come in the same order as on the page,
// the years in the order of by_year. `stopped` tells a client that the totals cover only part of
// the catalog.
std::string json_figures(const CatalogFigures& f) {
  std::string out = "{\"disks\": " + std::to_string(f.disks) +
                    ", \"files\": " + std::to_string(f.files) +
                    ", \"members\": " + std::to_string(f.members) +
                    ", \"descriptions\": " + std::to_string(f.descriptions) +
                    ", \"bytes\": " + std::to_string(f.bytes) +
                    ", \"undated\": " + std::to_string(f.undated) +
                    ", \"stopped\": " + (f.stopped ? "true" : "false") + ",\n\"types\": [";
  bool first = true;
  for (const auto& [type, t] : types_by_files(f)) {
    out += std::string(first ? "\n" : ",\n") + "  {\"type\": " + json_string(type) +
           ", \"files\": " + std::to_string(t.files) + ", \"bytes\": " + std::to_string(t.bytes) +
           "}";
    first = false;
  }
  out += "],\n\"disks_by_bytes\": [";
  // The flag is used again for each list; without the reset the next list would open with a comma,
  // which is not valid JSON.
  first = true;
  const auto disks = disks_by_bytes(f);
  // Cut at kMaxRows after sorting, so it is the disks with the fewest bytes that are left out.
  for (size_t i = 0; i < disks.size() && i < kMaxRows; ++i) {
    const CatalogFigures::Disk& d = disks[i];
    out += std::string(first ? "\n" : ",\n") + "  {\"disk\": " + std::to_string(d.number) +
           ", \"volume\": " + json_string(d.volume, TextEncoding::kCp437) +
           ", \"files\": " + std::to_string(d.tally.files) +
           ", \"bytes\": " + std::to_string(d.tally.bytes) + "}";
    first = false;
  }
  out += "],\n\"years\": [";
  first = true;
  for (const auto& [year, files] : f.by_year) {
    out += std::string(first ? "\n" : ",\n") + "  {\"year\": " + std::to_string(year) +
           ", \"files\": " + std::to_string(files) + "}";
    first = false;
  }
  out += "]}\n";
  return out;
}

// The byte total is given twice, exact with grouped digits and in the short form for reading.
std::string totals_html(const CatalogFigures& f) {
  const std::pair<const char*, std::string> rows[] = {
      {"Disks", grouped(f.disks)},
      {"Files", grouped(f.files)},
      {"Files in archives", grouped(f.members)},
      {"Descriptions", grouped(f.descriptions)},
      {"Bytes of the files", grouped(f.bytes) + " (" + human_bytes(f.bytes) + ")"},
  };
  std::string out = "<table id=\"totals\"><tbody>\n";
  for (const auto& [label, value] : rows) {
    out += std::string("<tr><th>") + label + "</th><td class=\"n\">" + value + "</td></tr>\n";
  }
  return out + "</tbody></table>\n";
}

// The chart and the table under it come from the same sorted list, but only the chart is
// shortened; the table has a row for each type, those added up as "others" included.
std::string types_html(const CatalogFigures& f) {
  const auto list = types_by_files(f);
  std::vector<ChartBar> bars;
  CatalogFigures::Tally others;
  for (size_t i = 0; i < list.size(); ++i) {
    // The last bar is kept free for "others" only when it is needed. With 20 types the first 14
    // get bars of their own and the other 6 share the fifteenth; with exactly 15 each has its own.
    if (i + 1 < kChartBars || list.size() == kChartBars) {
      bars.push_back({list[i].first, list[i].second.files, grouped(list[i].second.files)});
    } else {
      others.files += list[i].second.files;
      others.bytes += list[i].second.bytes;
    }
  }
  // Zero when each type got its own bar, and then no empty "others" bar is drawn.
  if (others.files > 0) bars.push_back({"others", others.files, grouped(others.files)});
  std::string out = "<h2 id=\"types\">Files by type</h2>\n<figure>" +
                    svg_bar_chart("Files by type", bars) + "</figure>\n";
  out += "<details><summary>The numbers</summary><table><thead><tr><th>Type</th>"
         "<th class=\"n\">Files</th><th class=\"n\">Bytes</th></tr></thead><tbody>\n";
  for (const auto& [type, t] : list) {
    out += "<tr><td>" + html_escape(type) + "</td><td class=\"n\">" + grouped(t.files) +
           "</td><td class=\"n\">" + grouped(t.bytes) + "</td></tr>\n";
  }
  return out + "</tbody></table></details>\n";
}

// Unlike the types, the disks past the chart's last bar are not added up, so the sentence above
// the chart says how many there are in all. The table goes further, to kTableDisks rows.
std::string disks_html(const CatalogFigures& f) {
  const auto list = disks_by_bytes(f);
  std::vector<ChartBar> bars;
  for (size_t i = 0; i < list.size() && i < kChartBars; ++i) {
    // The label is converted to UTF-8, as the volume is kept in the catalog's own encoding while
    // the page is sent as UTF-8.
    bars.push_back({catalog_utf8(list[i].volume), list[i].tally.bytes,
                    human_bytes(list[i].tally.bytes)});
  }
  std::string out = "<h2 id=\"disks\">Bytes per disk</h2>\n";
  // With 15 disks or fewer the chart shows all of them and the sentence would say nothing.
  if (list.size() > kChartBars) {
    out += "<p>The " + std::to_string(kChartBars) + " disks with the most bytes of " +
           grouped(list.size()) + ".</p>\n";
  }
  out += "<figure>" + svg_bar_chart("Bytes per disk", bars) + "</figure>\n";
  out += "<details><summary>The numbers</summary><table><thead><tr><th class=\"n\">Disk</th>"
         "<th>Volume</th><th class=\"n\">Files</th><th class=\"n\">Bytes</th></tr></thead>"
         "<tbody>\n";
  for (size_t i = 0; i < list.size() && i < kTableDisks; ++i) {
    const CatalogFigures::Disk& d = list[i];
    out += "<tr><td class=\"n\"><a href=\"/disk/" + std::to_string(d.number) + "\">" +
           std::to_string(d.number) + "</a></td><td>" + catalog_html(d.volume) +
           "</td><td class=\"n\">" + grouped(d.tally.files) + "</td><td class=\"n\">" +
           grouped(d.tally.bytes) + "</td></tr>\n";
  }
  out += "</tbody></table>";
  if (list.size() > kTableDisks) {
    out += "<p>The " + std::to_string(kTableDisks) +
           " with the most bytes; <a href=\"/api/stats\">/api/stats</a> lists every disk.</p>";
  }
  return out + "</details>\n";
}

// Draws the years as a continuous axis, while the table below lists just the years present in
// by_year.
std::string years_html(const CatalogFigures& f) {
  std::vector<ChartBar> columns;
  // An empty map has no first or last element to read, so the loop must not be entered; the chart
  // is then drawn without columns.
  if (!f.by_year.empty()) {
    // Every year from the first to the last, the empty ones too.
    for (int y = f.by_year.begin()->first; y <= f.by_year.rbegin()->first; ++y) {
      // A year missing from by_year counts as 0. Files from 1991 and 1994 alone give four columns,
      // with 1992 and 1993 empty, so that gaps keep their true width.
      auto it = f.by_year.find(y);
      const uint64_t n = it != f.by_year.end() ? it->second : 0;
      columns.push_back({std::to_string(y), n, grouped(n)});
    }
  }
  std::string out = "<h2 id=\"years\">Files by year</h2>\n<figure>" +
                    svg_column_chart("Files by year", columns) + "</figure>\n";
  // Undated files appear in no column, so they are named here to account for the difference from
  // the total.
  if (f.undated > 0) out += "<p>" + counted(f.undated, "file") + (f.undated == 1 ? " has" : " have") + " no real date.</p>\n";
  out += "<details><summary>The numbers</summary><table><thead><tr><th>Year</th>"
         "<th class=\"n\">Files</th></tr></thead><tbody>\n";
  for (const auto& [year, files] : f.by_year) {
    out += "<tr><td>" + std::to_string(year) + "</td><td class=\"n\">" + grouped(files) +
           "</td></tr>\n";
  }
  return out + "</tbody></table></details>\n";
}

}  // namespace

// Takes no parameters: the figures are counted anew for each request, within kScanBudget. Both
// forms are written from the same CatalogFigures.
ServeResponse page_stats(CatalogSession& session, const ServeRequest&, bool json) {
  CatalogFigures figures;
  Deadline deadline(kScanBudget);
  std::string error;
  // A catalog that cannot be read is an error, but running out of time is not: the partial figures
  // are still answered, marked by the note on the page or by `stopped` in the JSON.
  if (!catalog_figures(session, &deadline, &figures, &error)) {
    return error_answer(500, "The catalog cannot be read", error, json);
  }
  if (json) return json_answer(json_figures(figures));
  ServeResponse r;
  std::string body;
  if (figures.stopped) {
    body += "<p class=\"note\">Counting ran out of time; the figures cover part of the "
            "catalog.</p>\n";
  }
  body += totals_html(figures) + types_html(figures) + disks_html(figures) + years_html(figures);
  r.body = html_page("Statistics", "", body);
  return r;
}
