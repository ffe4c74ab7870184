/*
 * Finds out which indexes a rebuilt index file should have. Definitions come from the leaf pages
 * of the old index file, from DbIndexDefinition records or from command-line options, and
 * definitions_with_schema joins old ones with those of the schema. Whatever the source, each
 * passes through parse_catalog_entry as a catalog key, so the same rules on names, numbers and
 * fields hold for all, and each finished list is checked by definitions_consistent. Key fields are
 * held as positions in the data file's dictionary, so one dictionary has to be used throughout.
 * Failures come back as a sentence for the user.
 */
#include "tools/repair/index_defs.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "platform/le.h"

namespace {

// Page sizes an index file of a repair may have (those vornadb create
// makes); a header stating another is damaged.
constexpr int16_t kMinPageSize = 512;

// Folds ASCII letters only and ignores the locale; other bytes must match exactly.
char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Numbers 97 to 122 fold to 65 to 90, so indexes 65 and 97 count as having the same number.
int16_t fold_number(int16_t n) { return (n >= 'a' && n <= 'z') ? static_cast<int16_t>(n - 32) : n; }

int16_t field_position(const std::vector<std::string>& dictionary, const std::string& name) {
  for (size_t i = 0; i < dictionary.size(); ++i) {
    if (repair_same_name(dictionary[i], name)) return static_cast<int16_t>(i);
  }
  return -1;
}

// Empty parts are kept, and even an empty text gives one part: "A,,B" yields A, an empty part and
// B. add_definition then rejects the empty field name instead of passing over it.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t p = text.find(sep, start);
    parts.push_back(text.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) return parts;
    start = p + 1;
  }
}

// Builds the key that parse_catalog_entry takes apart: a zero byte, the name, a zero byte, then
// each field with a zero byte after it. BYNAME on NAME takes 1 + 6 + 1 + 4 + 1 = 13 bytes.
std::string catalog_key(const std::string& name, const std::vector<std::string>& fields) {
  std::string key(1, '\0');
  key += name;
  key.push_back('\0');
  for (const std::string& f : fields) {
    key += f;
    key.push_back('\0');
  }
  return key;
}

bool add_definition(const std::string& name, int16_t number, const std::vector<std::string>& fields,
                    const std::vector<std::string>& dictionary, std::vector<IndexDef>* out,
                    std::string* why) {
  // Zero bytes separate the parts of the key, so one inside a name, or an empty name, would shift
  // the boundaries when the key is parsed. Hence these checks come before the key is built.
  for (const std::string& f : fields) {
    if (f.empty() || f.find('\0') != std::string::npos) {
      *why = "index \"" + name + "\" has an empty key field name";
      return false;
    }
  }
  if (name.empty() || name.find('\0') != std::string::npos) {
    *why = "an index has an empty name";
    return false;
  }
  IndexDef d;
  if (!parse_catalog_entry(catalog_key(name, fields), number, dictionary, &d, why)) return false;
  out->push_back(std::move(d));
  return true;
}

// A leaf whose slots and key bytes are laid out as the index layer lays
// them out: keys packed in slot order from the key-area start to the page
// end, a slot sharing its predecessor's bytes with the same offset and
// length. Entries are taken only from such pages, never from a damaged one.
bool leaf_layout_sound(const uint8_t* p, int32_t count, int32_t ps) {
  // The page head is 16 bytes and each slot 8: key offset, key length and a 4-byte value. The
  // slots must end before the key area begins.
  if (count < 1 || 16 + count * 8 > ps) return false;
  int32_t expect = le_get_i16(p + 14);
  if (expect < 16 + count * 8 || expect > ps) return false;
  int32_t prev_off = -1, prev_len = -1;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t off = le_get_i16(p + 16 + i * 8);
    const int32_t len = le_get_i16(p + 16 + i * 8 + 2);
    if (len < 1) return false;
    // A shared key takes no new room, so the expected offset stays where it is.
    if (off == prev_off && len == prev_len) continue;
    if (off != expect || off + len > ps) return false;
    expect = off + len;
    prev_off = off;
    prev_len = len;
  }
  // With the keys packed without gaps, the last must end at the page end. In a 512-byte page, keys
  // of 10 and 20 bytes start at 482 and 492 and end at 512. A page that passes has each key wholly
  // inside it, which scan_pages relies on when it reads them.
  return expect == ps;
}

}  // namespace

bool repair_same_name(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

bool parse_catalog_entry(const std::string& key, int32_t value,
                         const std::vector<std::string>& dictionary, IndexDef* out,
                         std::string* why) {
  // The shortest key is three bytes: the leading zero, a one-letter name and its terminator.
  if (key.size() < 3 || key[0] != '\0') {
    *why = "a catalog entry is malformed";
    return false;
  }
  const size_t name_end = key.find('\0', 1);
  if (name_end == std::string::npos || name_end == 1) {
    *why = "a catalog entry has no terminated index name";
    return false;
  }
  // Filling starts before the remaining checks, so after a false return *out is partly set and
  // must be dropped, as both callers here do with their local definition.
  out->catalog_key = key;
  out->value = value;
  out->name = key.substr(1, name_end - 1);
  // The number is the low half of the value: 0x00020005 gives 5. The whole value is kept beside
  // it. A low half above 0x7FFF turns negative and is refused below.
  out->number = static_cast<int16_t>(value & 0xFFFF);
  out->key_fields.clear();
  if (out->number < 0 || out->number > 127) {
    *why = "index \"" + out->name + "\" has the number " + std::to_string(out->number) +
           ", outside 0 to 127";
    return false;
  }
  size_t pos = name_end + 1;
  // Ensures that the search in the loop below finds a terminator for each field, so z is always a
  // valid position.
  if (pos < key.size() && key.back() != '\0') {
    *why = "index \"" + out->name + "\" has an unterminated key field name";
    return false;
  }
  std::vector<int16_t> fields;
  while (pos < key.size()) {
    const size_t z = key.find('\0', pos);
    const std::string field = key.substr(pos, z - pos);
    const int16_t at = field_position(dictionary, field);
    if (at < 0) {
      *why = "index \"" + out->name + "\" names the field \"" + field +
             "\", which the data file does not have";
      return false;
    }
    fields.push_back(at);
    pos = z + 1;
  }
  // Number 0 stands for physical order and is the one number that may come without fields.
  if (out->number != 0 && fields.empty()) {
    *why = "keyed index \"" + out->name + "\" has no key fields";
    return false;
  }
  // A physical-order entry keys nothing; its field names are only checked.
  if (out->number != 0) out->key_fields = std::move(fields);
  return true;
}

// Compares each definition with those before it, so the message about a shared number names the
// earlier index first. Names are compared without regard to case.
bool definitions_consistent(const std::vector<IndexDef>& defs, std::string* why) {
  for (size_t i = 0; i < defs.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (repair_same_name(defs[i].name, defs[j].name)) {
        *why = "two indexes are named \"" + defs[i].name + "\"";
        return false;
      }
      if (fold_number(defs[i].number) == fold_number(defs[j].number)) {
        *why = "indexes \"" + defs[j].name + "\" and \"" + defs[i].name + "\" share the number " +
               std::to_string(defs[i].number);
        return false;
      }
    }
  }
  return true;
}

bool definitions_from_records(const DbIndexDefinition* records, int16_t count,
                              const std::vector<std::string>& dictionary,
                              std::vector<IndexDef>* out, std::string* why) {
  out->clear();
  for (int16_t i = 0; i < count; ++i) {
    std::vector<std::string> fields;
    // The field list ends at a null pointer; a null list means no fields, which passes only for
    // number 0.
    for (int32_t k = 0; records[i].key_fields != nullptr && records[i].key_fields[k] != nullptr;
         ++k) {
      fields.push_back(records[i].key_fields[k]);
    }
    if (!add_definition(records[i].name, records[i].number, fields, dictionary, out, why)) {
      return false;
    }
  }
  return definitions_consistent(*out, why);
}

bool definitions_from_options(const std::vector<std::string>& options,
                              const std::vector<std::string>& dictionary,
                              std::vector<IndexDef>* out, std::string* why) {
  out->clear();
  // Options are numbered from 1 in the order given, as 0 is the physical order, so 127 of them
  // reach the highest number allowed.
  if (options.size() > 127) {
    *why = "at most 127 indexes";
    return false;
  }
  int16_t number = 1;
  for (const std::string& s : options) {
    // The last colon divides, so an index name may contain colons itself: "A:B:NAME" is index A:B
    // on the field NAME.
    const size_t colon = s.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == s.size()) {
      *why = "--index wants NAME:FIELD[,FIELD...], got '" + s + "'";
      return false;
    }
    if (!add_definition(s.substr(0, colon), number++, split(s.substr(colon + 1), ','), dictionary,
                        out, why)) {
      return false;
    }
  }
  return definitions_consistent(*out, why);
}

// Gives, for example, "BYNAME" number 2 keyed on NAME,SIZE. The positions must come from this same
// dictionary, since they are used without a range check.
std::string describe_definition(const IndexDef& d, const std::vector<std::string>& dictionary) {
  std::string keys;
  for (int16_t f : d.key_fields) {
    keys += (keys.empty() ? "" : ",") + dictionary[static_cast<size_t>(f)];
  }
  return "\"" + d.name + "\" number " + std::to_string(d.number) +
         (keys.empty() ? std::string(" (physical order)") : " keyed on " + keys);
}

// The schema wins each conflict. The result lists the schema's indexes first, in schema order,
// then the old file's additional ones whose numbers are still free; notes tells the user about
// each departure from the old file.
bool definitions_with_schema(const std::vector<IndexDef>& old, const DbIndexDefinition* schema,
                             int16_t schema_count, const std::vector<std::string>& dictionary,
                             std::vector<IndexDef>* out, std::vector<std::string>* notes,
                             std::string* why) {
  std::vector<IndexDef> needed;
  if (!definitions_from_records(schema, schema_count, dictionary, &needed, why)) return false;
  out->clear();
  for (const IndexDef& s : needed) {
    const IndexDef* same = nullptr;
    for (const IndexDef& o : old) {
      if (repair_same_name(o.name, s.name)) same = &o;
    }
    if (same == nullptr) {
      // With no old definitions at all, a note for each schema index would say nothing useful, so
      // none is made.
      if (!old.empty()) {
        notes->push_back("index definitions: " + describe_definition(s, dictionary) +
                         " is missing from the old index file; it is taken from the Vorna schema");
      }
      out->push_back(s);
    } else if (same->number != s.number || same->key_fields != s.key_fields) {
      notes->push_back("index definitions: the old index file has " +
                       describe_definition(*same, dictionary) + "; the Vorna schema's " +
                       describe_definition(s, dictionary) + " is used");
      out->push_back(s);
    } else {
      // The old definition is taken rather than the equal schema one, which keeps its catalog key
      // and full value as they stood in the file.
      out->push_back(*same);
    }
  }
  for (const IndexDef& o : old) {
    bool named = false, number_taken = false;
    for (const IndexDef& s : needed) {
      named = named || repair_same_name(o.name, s.name);
      number_taken = number_taken || fold_number(o.number) == fold_number(s.number);
    }
    if (named) continue;
    // If the schema uses number 3 for BYDATE, an old index MINE with number 3 is dropped with a
    // note, while one with the unused number 9 is carried over.
    if (number_taken) {
      notes->push_back("index definitions: the old index file's " +
                       describe_definition(o, dictionary) +
                       " is left out: the Vorna schema gives its number to another index");
      continue;
    }
    out->push_back(o);
  }
  // Still needed after the merge, because two additional old indexes may clash with each other.
  return definitions_consistent(*out, why);
}

namespace {

// Collects the catalog entries of the leaves of `f` read as pages of `ps`
// bytes. The number of well-formed leaves seen goes to *leaves.
void scan_pages(FILE* f, int32_t ps, const std::vector<std::string>& dictionary,
                std::vector<IndexDef>* found, std::string* problem, int32_t* leaves) {
  *leaves = 0;
  std::vector<uint8_t> page(static_cast<size_t>(ps));
  // Begins at the second page, as the first holds the file header. A short page at the end fails
  // the full read and ends the scan.
  if (std::fseek(f, ps, SEEK_SET) != 0) return;
  while (std::fread(page.data(), 1, page.size(), f) == page.size()) {
    const uint8_t* p = page.data();
    if (le_get_i32(p) != -1) continue;  // not a leaf
    const int32_t count = le_get_i16(p + 12);
    if (!leaf_layout_sound(p, count, ps)) continue;
    ++*leaves;
    for (int32_t i = 0; i < count; ++i) {
      const uint8_t* slot = p + 16 + i * 8;
      const int32_t off = le_get_i16(slot);
      const int32_t len = le_get_i16(slot + 2);
      // Catalog keys start with a zero byte; entries with another first byte are passed over
      // without being called a problem.
      if (p[off] != 0) continue;
      const std::string key(reinterpret_cast<const char*>(p + off), static_cast<size_t>(len));
      const int32_t value = le_get_i32(slot + 4);
      bool seen = false;
      // An entry found again with the same key and value counts once. The same key with a
      // different value is kept, so that definitions_consistent later reports the doubled name.
      for (const IndexDef& d : *found) seen = seen || (d.catalog_key == key && d.value == value);
      if (seen) continue;
      IndexDef d;
      std::string why;
      if (!parse_catalog_entry(key, value, dictionary, &d, &why)) {
        // The first problem is the one reported; the scan goes on to collect what else can be
        // read.
        if (problem->empty()) *problem = why;
        continue;
      }
      found->push_back(std::move(d));
    }
  }
}

}  // namespace

void read_old_index_file(const std::string& path, const std::vector<std::string>& dictionary,
                         OldIndexFile* out) {
  struct stat st;
  // For a file that is not there *out is left as the caller passed it.
  if (::stat(path.c_str(), &st) != 0) return;
  out->exists = true;
  // Anything but a regular file, such as a directory or a pipe, is reported as unreadable without
  // being opened.
  FILE* f = S_ISREG(st.st_mode) ? std::fopen(path.c_str(), "rb") : nullptr;
  if (f == nullptr) {
    out->unreadable = true;
    return;
  }
  if (std::fseek(f, 0, SEEK_END) == 0) out->size = std::ftell(f);
  std::rewind(f);
  std::vector<uint8_t> header(26, 0);
  int16_t stated = 0;
  if (std::fread(header.data(), 1, header.size(), f) == header.size()) {
    uint16_t x = 0;
    // The header is 13 words, and the last must equal the exclusive or of the 12 before it. The
    // first word is the page size, which stays in stated even when this check fails.
    for (int i = 0; i < 12; ++i) x = static_cast<uint16_t>(x ^ le_get_u16(header.data() + 2 * i));
    stated = le_get_i16(header.data());
    if (x == le_get_u16(header.data() + 24) && stated >= kMinPageSize) {
      out->header_sound = true;
      out->page_size = stated;
    }
  }
  // A damaged header may still state the right page size; otherwise the
  // usual sizes are tried in turn. The first size at which any page reads
  // as a well-formed leaf is the file's.
  std::vector<int32_t> sizes;
  if (out->header_sound) {
    sizes.push_back(out->page_size);
  } else {
    if (stated >= kMinPageSize) sizes.push_back(stated);
    for (int32_t ps : {2048, 512, 1024, 4096, 8192, 16384}) {
      if (ps != stated) sizes.push_back(ps);
    }
  }
  std::vector<IndexDef> found;
  std::string problem;
  for (int32_t ps : sizes) {
    int32_t leaves = 0;
    // Cleared for each size, so that entries and complaints from a wrong guess do not mix with
    // those of the next.
    found.clear();
    problem.clear();
    scan_pages(f, ps, dictionary, &found, &problem, &leaves);
    if (leaves > 0) break;
  }
  std::fclose(f);
  std::string why;
  // A problem from the scan takes precedence, and the clash check runs only without one.
  if (problem.empty() && !definitions_consistent(found, &why)) problem = why;
  // The entries are handed over even when there is a problem, so a caller must look at
  // catalog_problem before relying on them.
  out->catalog = std::move(found);
  out->catalog_problem = problem;
}
