// Index definitions for a repair: the catalog entries of the rebuilt index
// file, taken from the old index file, from the Vorna schema, or from
// --index options, each checked against the data file's dictionary.
//
// Catalog entry (one per named index): key 0, the index name, 0, then each
// key field name followed by 0; its value holds the index number in its low
// 16 bits. Names compare without regard to the case of a-z; index numbers
// 97..122 count as 65..90, which the key comparator folds them to.
#ifndef VORNA_TOOLS_REPAIR_INDEX_DEFS_H_
#define VORNA_TOOLS_REPAIR_INDEX_DEFS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "engine/db/engine.h"

struct IndexDef {
  std::string catalog_key;          // the entry's key bytes, as stored
  int32_t value = 0;                // the entry's value, as stored
  std::string name;
  int16_t number = 0;               // 0: physical order, no keys
  std::vector<int16_t> key_fields;  // dictionary positions, in key order
};

// Equality of two names without regard to the case of a-z.
bool repair_same_name(const std::string& a, const std::string& b);

// Parses the catalog entry (`key`, `value`) against the dictionary. False
// with `why` set when it is malformed, its number lies outside 0..127, a
// keyed index has no key field, or it names a field the dictionary lacks.
bool parse_catalog_entry(const std::string& key, int32_t value,
                         const std::vector<std::string>& dictionary, IndexDef* out,
                         std::string* why);

// False with `why` when two definitions share a name or an index number.
bool definitions_consistent(const std::vector<IndexDef>& defs, std::string* why);

// Definitions from DbIndexDefinition records (the Vorna schema), or from
// --index texts "NAME:FIELD[,FIELD...]" numbered 1, 2, ... in order. False
// with `why` when one does not fit the dictionary.
bool definitions_from_records(const DbIndexDefinition* records, int16_t count,
                              const std::vector<std::string>& dictionary,
                              std::vector<IndexDef>* out, std::string* why);
bool definitions_from_options(const std::vector<std::string>& options,
                              const std::vector<std::string>& dictionary,
                              std::vector<IndexDef>* out, std::string* why);

// The definitions of a database whose needed indexes `schema` gives (a
// Vorna database): each of them as the schema defines it, the old file's
// definition kept where it is the same (name, number and key fields, names
// compared without regard to the case of a-z); every other index of `old`
// kept unless its number is one a schema index uses. `notes` receives one
// line per difference: a needed index the old file lacks, one it defines
// otherwise, one of its own left out. False with `why` when the schema does
// not fit the dictionary.
bool definitions_with_schema(const std::vector<IndexDef>& old, const DbIndexDefinition* schema,
                             int16_t schema_count, const std::vector<std::string>& dictionary,
                             std::vector<IndexDef>* out, std::vector<std::string>* notes,
                             std::string* why);

// The definition in words: "NAME" number N keyed on A,B.
std::string describe_definition(const IndexDef& d, const std::vector<std::string>& dictionary);

// What could be read of an old index file without trusting its tree.
struct OldIndexFile {
  bool exists = false;
  bool unreadable = false;  // exists but cannot be opened for reading
  int64_t size = 0;
  bool header_sound = false;  // check word right and page size 512..32767
  int16_t page_size = 0;      // from a sound header, else 0
  // Catalog entries found in the pages that look like leaves, each once.
  std::vector<IndexDef> catalog;
  // Empty when `catalog` can be used; otherwise why not.
  std::string catalog_problem;
};

// Reads the host file `path`: its header, then every page that looks like a
// leaf (page size from the header when sound, else 2048), collecting the
// well-formed catalog entries. Stale copies of one entry count once; entries
// that disagree, or that do not fit the dictionary, make the catalog
// unusable (catalog_problem). Never trusts a count, offset or length.
void read_old_index_file(const std::string& path, const std::vector<std::string>& dictionary,
                         OldIndexFile* out);

#endif  // VORNA_TOOLS_REPAIR_INDEX_DEFS_H_
