// The parts of a repair on hand-made definitions: which catalog entries and
// --index texts make index definitions, and how the old file's definitions
// and the Vorna schema's are put together.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/repair/index_defs.h"

namespace {

// A catalog key is a zero byte, the index name, and then the field names, each ended by a zero.
// The explicit string lengths keep those embedded zeros. Field names match in any letter case and
// become positions in the dictionary, so city, name gives {1, 0}.
TEST(RepairDefinitions, CatalogEntriesAndIndexOptionsAreCheckedAgainstTheDictionary) {
  const std::vector<std::string> dictionary = {"NAME", "CITY"};
  struct Case {
    std::string key;
    int32_t value;
    bool ok;
    std::vector<int16_t> fields;
  } cases[] = {
      {std::string("\0byname\0NAME\0", 13), 1, true, {0}},
      {std::string("\0both\0city\0name\0", 16), 0x00050002, true, {1, 0}},  // number in low bits
      {std::string("\0phys\0", 6), 0, true, {}},                         // physical order
      {std::string("\0nokeys\0", 8), 3, false, {}},
      {std::string("\0x\0NOSUCH\0", 10), 1, false, {}},
      {std::string("\0x\0NAME", 7), 1, false, {}},  // unterminated field name
      {std::string("\0", 1), 1, false, {}},
      {std::string("\0unnamed", 8), 1, false, {}},
      {std::string("\0x\0NAME\0", 8), 128, false, {}},
      {std::string("\0x\0NAME\0", 8), 0xFFFF, false, {}},
  };
  for (const Case& c : cases) {
    IndexDef d;
    std::string why;
    EXPECT_EQ(parse_catalog_entry(c.key, c.value, dictionary, &d, &why), c.ok) << why;
    if (c.ok) {
      EXPECT_EQ(d.key_fields, c.fields);
    }
  }

  std::vector<IndexDef> defs;
  std::string why;
  ASSERT_TRUE(definitions_from_options({"byname:NAME", "by city:CITY,NAME"}, dictionary, &defs, &why))
      << why;
  ASSERT_EQ(defs.size(), 2u);
  // Indexes made from options are numbered from 1 in the order given, so the second one gets 2.
  EXPECT_EQ(defs[1].number, 2);
  EXPECT_EQ(defs[1].catalog_key, std::string("\0by city\0CITY\0NAME\0", 19));
  // Index names that differ only in letter case count as the same name.
  EXPECT_FALSE(definitions_from_options({"a:NAME", "A:CITY"}, dictionary, &defs, &why));
  // The trailing comma leaves an empty field name, which is refused.
  EXPECT_FALSE(definitions_from_options({"a:NAME,"}, dictionary, &defs, &why));

  // Numbers 97..122 fold to 65..90: two such indexes share one run of keys.
  IndexDef x, y;
  // Each entry is valid by itself, so only the check over the whole set can find the clash.
  ASSERT_TRUE(parse_catalog_entry(std::string("\0x\0NAME\0", 8), 'a', dictionary, &x, &why));
  ASSERT_TRUE(parse_catalog_entry(std::string("\0y\0CITY\0", 8), 'A', dictionary, &y, &why));
  EXPECT_FALSE(definitions_consistent({x, y}, &why));
}

// The schema's needed indexes always win: one the old file lacks is added,
// one it defines otherwise is replaced, one of its own is kept unless its
// number is a schema index's; each difference is a note.
TEST(RepairDefinitions, TheSchemaGivesEveryNeededIndexAndTheOldFileKeepsItsOwn) {
  const std::vector<std::string> dictionary = {"NAME", "CITY", "ZIP"};
  const char* const kName[] = {"NAME", nullptr};
  const char* const kCity[] = {"CITY", nullptr};
  const DbIndexDefinition schema[] = {{"byname", 1, kName}, {"bycity", 2, kCity}};
  const auto def = [&](const std::string& key, int32_t value) {
    IndexDef d;
    std::string why;
    EXPECT_TRUE(parse_catalog_entry(key, value, dictionary, &d, &why)) << why;
    return d;
  };
  const IndexDef same = def(std::string("\0BYNAME\0name\0", 13), 1);  // letter case aside
  const IndexDef other_keys = def(std::string("\0bycity\0ZIP\0", 12), 2);
  const IndexDef own = def(std::string("\0byzip\0ZIP\0", 11), 5);
  const IndexDef clash = def(std::string("\0zip2\0ZIP\0", 10), 2);
  struct Case {
    const char* what;
    std::vector<IndexDef> old;
    std::vector<std::string> names;  // of the result, in order
    size_t notes;
  } cases[] = {
      {"nothing old", {}, {"byname", "bycity"}, 0},
      {"the same, and one missing", {same}, {"BYNAME", "bycity"}, 1},
      {"one defined otherwise", {same, other_keys}, {"BYNAME", "bycity"}, 1},
      {"one of its own kept", {same, own}, {"BYNAME", "bycity", "byzip"}, 1},
      {"one of its own on a schema number", {same, clash}, {"BYNAME", "bycity"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<IndexDef> out;
    std::vector<std::string> notes;
    std::string why;
    ASSERT_TRUE(definitions_with_schema(c.old, schema, 2, dictionary, &out, &notes, &why)) << why;
    std::vector<std::string> names;
    for (const IndexDef& d : out) names.push_back(d.name);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(notes.size(), c.notes);
    EXPECT_EQ(out[1].key_fields, std::vector<int16_t>{1});
  }
  // A schema naming a field the data file lacks does not fit.
  std::vector<IndexDef> out;
  std::vector<std::string> notes;
  std::string why;
  EXPECT_FALSE(definitions_with_schema({}, schema, 2, {"NAME"}, &out, &notes, &why));
}

}  // namespace
