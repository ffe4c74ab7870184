// CSV as vornadb export writes it, read back by the tests and by the SQLite
// peer of the benchmarks. Needs nothing but the standard library.
#ifndef VORNA_TESTS_SUPPORT_CSV_H_
#define VORNA_TESTS_SUPPORT_CSV_H_

#include <string>
#include <vector>

// Splits CSV text (RFC 4180 quoting, LF line ends) into rows of fields.
inline std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false, any = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field.push_back('"');
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field.push_back(c);
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
      any = true;
    } else if (c == ',') {
      row.push_back(field);
      field.clear();
      any = true;
    } else if (c == '\n') {
      row.push_back(field);
      rows.push_back(row);
      row.clear();
      field.clear();
      any = false;
    } else {
      field.push_back(c);
      any = true;
    }
  }
  if (any) {
    row.push_back(field);
    rows.push_back(row);
  }
  return rows;
}

#endif  // VORNA_TESTS_SUPPORT_CSV_H_
