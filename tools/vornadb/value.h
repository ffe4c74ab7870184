// One decoded catalog value as the commands that print catalog rows hold it
// (export, find): a text, a number, or null for a field that could not be
// decoded.
#ifndef VORNA_TOOLS_VORNADB_VALUE_H_
#define VORNA_TOOLS_VORNADB_VALUE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tools/vornadb/text.h"

struct Value {
  enum Kind { kNull, kText, kNumber } kind = kNull;
  std::string text;
  uint64_t number = 0;
};

// A text value; null for a null pointer.
Value text_value(const char* s);
Value text_value(const std::string& s);
Value number_value(uint64_t n);

// Appends the date, type and size columns decoded from a zero-run encoded
// FileAttributes field (three nulls when it cannot be decoded). The type is
// null for a file without one, as every "none" is.
void add_attribute_values(const char* text, std::vector<Value>* row);

// A text as the table form shows it: printable ASCII as is, control bytes
// as \xNN; bytes 0x80..0xFF in `encoding` (UTF-8) except where that gives
// a control character (latin1 0x80..0x9F), and as \xNN for kRaw, so that
// the table itself stays printable.
std::string plain_text(const std::string& bytes, TextEncoding encoding = TextEncoding::kRaw);

#endif  // VORNA_TOOLS_VORNADB_VALUE_H_
