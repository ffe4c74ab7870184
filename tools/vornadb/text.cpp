/*
 * Converts DOS bytes to quoted text, hex, JSON and CSV, each function appending to or returning a
 * string and keeping no state between calls. append_encoded settles how one byte is written, and
 * json_string calls it for bytes that need no escape. The CSV path makes the same choice itself,
 * with tables built on first use, so that a field needing no conversion can be copied whole. A
 * change to an encoding must therefore be made in both places.
 */
#include "tools/vornadb/text.h"

#include <cstdio>

namespace {

void append_hex2(std::string* out, unsigned v) {
  static const char kDigits[] = "0123456789abcdef";
  out->push_back(kDigits[(v >> 4) & 0xF]);
  out->push_back(kDigits[v & 0xF]);
}

// The characters of code page 437 for the bytes 0x80..0xFF.
const uint16_t kCp437High[128] = {
    // 0x80
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    // 0x90
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    // 0xA0
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    // 0xB0
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    // 0xC0
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    // 0xD0
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // 0xE0
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    // 0xF0
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Writes one to three bytes, enough for code points up to 0xFFFF; the highest in kCp437High is
// 0x25A0. For example 0x00E9 becomes C3 A9 and 0x2592 becomes E2 96 92. There is no four-byte
// form, so a larger value must not be passed.
void append_utf8(std::string* out, uint32_t code_point) {
  if (code_point < 0x80) {
    out->push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

}  // namespace

// On an unknown name `*out` keeps its old value, so a default set by the caller survives.
bool text_encoding_from_name(const std::string& name, TextEncoding* out) {
  std::string lower = name;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "cp437") {
    *out = TextEncoding::kCp437;
  } else if (lower == "latin1") {
    *out = TextEncoding::kLatin1;
  } else if (lower == "raw") {
    *out = TextEncoding::kRaw;
  } else {
    return false;
  }
  return true;
}

void append_encoded(std::string* out, unsigned char c, TextEncoding encoding) {
  if (c < 0x80 || encoding == TextEncoding::kRaw) {
    out->push_back(static_cast<char>(c));
  } else if (encoding == TextEncoding::kCp437) {
    append_utf8(out, kCp437High[c - 0x80]);
  } else {
    // In latin1 the byte is its own code point, so 0x82 becomes C2 82.
    append_utf8(out, c);
  }
}

size_t utf8_length(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) {
    // Continuation bytes have the form 10xxxxxx, so C3 A9 counts as one character. Raw output can
    // hold such bytes on their own, and those are not counted.
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string quote_for_people(const std::string& bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      // Exactly two digits follow, so a line feed becomes \x0a and a digit after it stays readable
      // as a separate character.
      out += "\\x";
      append_hex2(&out, c);
    }
  }
  out.push_back('"');
  return out;
}

std::string hex_bytes(const uint8_t* bytes, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i != 0) out.push_back(' ');
    append_hex2(&out, bytes[i]);
  }
  return out;
}

std::string hex_bytes(const std::string& bytes) {
  return hex_bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string json_string(const std::string& bytes, TextEncoding encoding) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          append_hex2(&out, c);
        } else {
          append_encoded(&out, c, encoding);
        }
    }
  }
  out.push_back('"');
  return out;
}

namespace {

// What a byte asks of a CSV field: kQuoteIt for the bytes that make the
// field quoted (a comma, quote or line break), kByByte for the bytes that
// are not copied as they are (a quote, which is doubled, and, unless the
// encoding is raw, the bytes 0x80..0xFF).
constexpr uint8_t kQuoteIt = 1;
constexpr uint8_t kByByte = 2;
// Has its own bit because whether a high byte can be copied depends on the encoding, which is
// known only per call.
constexpr uint8_t kHigh = 4;

// Holds the class of each byte value and the ready UTF-8 of the high half of code page 437. Three
// chars per entry suffice because append_utf8 writes no more; the entries are not terminated, so
// cp437_length must go with them. Latin1 has no table here and is computed when needed.
struct CsvTables {
  uint8_t byte_class[256];
  // UTF-8 of the bytes 0x80..0xFF under cp437 and latin1.
  char cp437[128][3];
  uint8_t cp437_length[128];
  CsvTables() {
    for (int c = 0; c < 256; ++c) {
      byte_class[c] = c >= 0x80 ? kHigh : 0;
    }
    byte_class[static_cast<unsigned char>(',')] = kQuoteIt;
    byte_class[static_cast<unsigned char>('\n')] = kQuoteIt;
    byte_class[static_cast<unsigned char>('\r')] = kQuoteIt;
    byte_class[static_cast<unsigned char>('"')] = kQuoteIt | kByByte;
    for (int c = 0; c < 128; ++c) {
      std::string s;
      append_utf8(&s, kCp437High[c]);
      cp437_length[c] = static_cast<uint8_t>(s.size());
      for (size_t i = 0; i < s.size(); ++i) cp437[c][i] = s[i];
    }
  }
};

const CsvTables& csv_tables() {
  // A local static is built once, on the first call, even when several threads make it together.
  static const CsvTables tables;
  return tables;
}

}  // namespace

void append_csv_field(std::string* out, const char* bytes, size_t n, TextEncoding encoding) {
  const CsvTables& t = csv_tables();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
  uint8_t seen = 0;
  // Gathers the classes of all bytes in one pass, so both decisions below are made for the whole
  // field. For a,b the result is 1: quoted, but copied in one piece. With a quote in the field it
  // has both 1 and 2 set, and the bytes go one by one.
  for (size_t i = 0; i < n; ++i) seen |= t.byte_class[p[i]];
  // The test of n keeps p[0] and p[n - 1] from being read in an empty field, which is written as
  // nothing at all, without quotes.
  const bool quote = (seen & kQuoteIt) != 0 || (n != 0 && (p[0] == ' ' || p[n - 1] == ' '));
  // The mask is 2 for raw and 6 otherwise, so high bytes force the slow loop only when they must
  // be converted.
  const uint8_t by_byte = kByByte | (encoding == TextEncoding::kRaw ? 0 : kHigh);
  if (quote) out->push_back('"');
  if ((seen & by_byte) == 0) {
    out->append(bytes, n);
  } else {
    for (size_t i = 0; i < n; ++i) {
      const unsigned char c = p[i];
      // Adds the first of the two quotes; the branch below writes the byte itself. The field is
      // sure to be enclosed, since a quote also carries kQuoteIt.
      if (c == '"') out->push_back('"');
      if (c < 0x80 || encoding == TextEncoding::kRaw) {
        out->push_back(static_cast<char>(c));
      } else if (encoding == TextEncoding::kCp437) {
        out->append(t.cp437[c - 0x80], t.cp437_length[c - 0x80]);
      } else {
        append_utf8(out, c);
      }
    }
  }
  if (quote) out->push_back('"');
}

std::string csv_field(const std::string& bytes, TextEncoding encoding) {
  std::string out;
  append_csv_field(&out, bytes.data(), bytes.size(), encoding);
  return out;
}
