/*
 * Turns decoded catalog fields into row cells and makes stored text printable. A Value starts out
 * null and changes kind only once there is content, so failed decoding simply leaves the default.
 */
#include "tools/vornadb/value.h"

#include "catalog/catalog.h"

#include "tools/vornadb/layouts.h"
#include "tools/vornadb/text.h"

Value text_value(const char* s) {
  Value v;
  if (s != nullptr) {
    v.kind = Value::kText;
    v.text = s;
  }
  return v;
}

// Goes through c_str(), so the text ends at its first zero byte; an empty string gives empty text,
// not null.
Value text_value(const std::string& s) { return text_value(s.c_str()); }

Value number_value(uint64_t n) {
  Value v;
  v.kind = Value::kNumber;
  v.number = n;
  return v;
}

void add_attribute_values(const char* text, std::vector<Value>* row) {
  Attributes a;
  if (text != nullptr && decode_attributes(text, &a)) {
    const std::string date = date_text(a.year, a.month, a.day);
    row->push_back(date.empty() ? Value{} : text_value(date));
    // A file without a type has no value here, shown as every "none" is.
    row->push_back(a.type == FILE_TYPE_NONE ? Value{} : text_value(type_text(a.type)));
    row->push_back(number_value(a.size));
  } else {
    // Three nulls match the three pushes above, keeping later columns aligned.
    row->insert(row->end(), 3, Value{});
  }
}

std::string plain_text(const std::string& bytes, TextEncoding encoding) {
  std::string out;
  for (unsigned char c : bytes) {
    // Byte 0x81 is a letter in kCp437 but a control in latin1, where it becomes \x81.
    bool control = c < 0x20 || c == 0x7F ||
                   (c >= 0x80 && c < 0xA0 && encoding != TextEncoding::kCp437);
    if (!control && (c < 0x80 || encoding != TextEncoding::kRaw)) {
      append_encoded(&out, c, encoding);
    } else {
      out += "\\x" + hex_bytes(&c, 1);
    }
  }
  return out;
}
