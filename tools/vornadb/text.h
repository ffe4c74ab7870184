// Rendering of database texts for people and for other programs.
//
// Record fields are byte strings in the DOS character set. For people they
// are shown between double quotes with every byte outside printable ASCII,
// and the quote and backslash themselves, written as \xNN or \" and \\.
// For CSV and JSON the bytes are written in one of three encodings (see
// TextEncoding); bytes below 0x80 are ASCII in all of them.
#ifndef VORNA_TOOLS_VORNADB_TEXT_H_
#define VORNA_TOOLS_VORNADB_TEXT_H_

#include <cstdint>
#include <string>

// How the bytes 0x80..0xFF of a DOS text are written:
//   kCp437   as the character of code page 437 they stand for, in UTF-8
//            (0x82 -> U+00E9), which is what a DOS user saw;
//   kLatin1  as the code point of the same value, in UTF-8 (0x82 -> U+0082),
//            so that the stored bytes can always be restored;
//   kRaw     as the byte itself: the only form whose output may not be
//            valid UTF-8.
enum class TextEncoding { kCp437, kLatin1, kRaw };

// "cp437", "latin1" or "raw" (any letter case); false for another name.
bool text_encoding_from_name(const std::string& name, TextEncoding* out);

// Appends the byte `c` in `encoding`.
void append_encoded(std::string* out, unsigned char c, TextEncoding encoding);

// Characters of a UTF-8 text (bytes that do not continue a sequence).
size_t utf8_length(const std::string& text);

std::string quote_for_people(const std::string& bytes);
// Bytes as two-digit lower-case hex, separated by blanks ("3f 8a 01").
std::string hex_bytes(const uint8_t* bytes, size_t n);
std::string hex_bytes(const std::string& bytes);
// JSON string literal, quotes included.
std::string json_string(const std::string& bytes,
                        TextEncoding encoding = TextEncoding::kLatin1);
// One CSV field: quoted when it holds a comma, quote, line break or a blank
// at either end.
std::string csv_field(const std::string& bytes, TextEncoding encoding = TextEncoding::kLatin1);
// Appends csv_field of the `n` bytes at `bytes` to `out`.
void append_csv_field(std::string* out, const char* bytes, size_t n, TextEncoding encoding);

#endif  // VORNA_TOOLS_VORNADB_TEXT_H_
