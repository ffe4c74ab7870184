// Rendering of database texts for people and for other programs.
//
// Record fields are byte strings in the DOS character set. For people they
// are shown between double quotes with every byte outside printable ASCII,
// and the quote and backslash themselves, written as \xNN or \" and \\.
// For CSV and JSON each byte becomes the Unicode code point of the same
// value (bytes 0x80..0xFF as U+0080..U+00FF), written in UTF-8, so that the
// original bytes can always be restored.
#ifndef VORNA_TOOLS_VORNADB_TEXT_H_
#define VORNA_TOOLS_VORNADB_TEXT_H_

#include <cstdint>
#include <string>

std::string quote_for_people(const std::string& bytes);
// Bytes as two-digit lower-case hex, separated by blanks ("3f 8a 01").
std::string hex_bytes(const uint8_t* bytes, size_t n);
std::string hex_bytes(const std::string& bytes);
// JSON string literal, quotes included.
std::string json_string(const std::string& bytes);
// One CSV field: quoted when it holds a comma, quote, line break or a blank
// at either end.
std::string csv_field(const std::string& bytes);

#endif  // VORNA_TOOLS_VORNADB_TEXT_H_
