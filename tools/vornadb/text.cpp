#include "tools/vornadb/text.h"

#include <cstdio>

namespace {

void append_hex2(std::string* out, unsigned v) {
  static const char kDigits[] = "0123456789abcdef";
  out->push_back(kDigits[(v >> 4) & 0xF]);
  out->push_back(kDigits[v & 0xF]);
}

// Byte value as a code point, in UTF-8.
void append_latin1_as_utf8(std::string* out, unsigned char c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::string quote_for_people(const std::string& bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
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

std::string json_string(const std::string& bytes) {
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
          append_latin1_as_utf8(&out, c);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string csv_field(const std::string& bytes) {
  bool quote = !bytes.empty() && (bytes.front() == ' ' || bytes.back() == ' ');
  for (char c : bytes) {
    if (c == ',' || c == '"' || c == '\n' || c == '\r') quote = true;
  }
  std::string out;
  if (quote) out.push_back('"');
  for (unsigned char c : bytes) {
    if (c == '"') out.push_back('"');
    append_latin1_as_utf8(&out, c);
  }
  if (quote) out.push_back('"');
  return out;
}
