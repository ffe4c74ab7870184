// The parts of a repair on hand-made bytes: how the data-file walk classifies
// each kind of damaged stretch and header, and which catalog entries and
// --index texts make index definitions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/repair/data_walk.h"
#include "tools/repair/index_defs.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A data file with the fields A and B and the given stretches appended.
Bytes data_file(const std::vector<Bytes>& stretches) {
  // The header is two little-endian words, the length of the name block (4) and the number of
  // fields (2), followed by the zero-ended names. It takes 8 bytes, so the first stretch begins at
  // offset 8.
  Bytes b = {4, 0, 2, 0, 'A', 0, 'B', 0};
  for (const Bytes& s : stretches) b.insert(b.end(), s.begin(), s.end());
  return b;
}

// The length word is given apart from the body, so a case can announce a length that the body does
// not have. A positive word heads a record and a negative one a free block: -3 is stored as FD FF.
Bytes stretch(int16_t word, const std::string& body) {
  const uint16_t w = static_cast<uint16_t>(word);
  Bytes b = {static_cast<uint8_t>(w & 0xFF), static_cast<uint8_t>(w >> 8)};
  for (char c : body) b.push_back(static_cast<uint8_t>(c));
  return b;
}

// Here the length word agrees with the body, so whatever damage there is lies in the fields
// themselves.
Bytes record(const std::string& body) { return stretch(static_cast<int16_t>(body.size()), body); }

// A sound record made from ab takes 7 bytes, 2 for the length word and 5 for the texts "x" and
// "yy" with their zeros. A cut right after the first record therefore leaves 8 + 7 = 15 bytes, and
// a cut before any stretch leaves the 8 bytes of the header.
TEST(RepairWalk, EachDamagedStretchBecomesAFreeBlockOrACut) {
  const std::string ab("x\0yy\0", 5);
  struct Case {
    const char* what;
    std::vector<Bytes> stretches;
    size_t stretches_kept;
    size_t free_blocks;
    std::vector<WalkMend::Kind> mends;
    int32_t cut_at;  // kCut: expected new size
  } cases[] = {
      {"sound records and a free block", {record(ab), stretch(-3, "zzz"), record(ab)}, 3, 1, {}, 0},
      {"two left-over bytes are allowed", {record(ab + "??")}, 1, 0, {}, 0},
      {"three left-over bytes make a free block", {record(ab + "???"), record(ab)}, 2, 1,
       {WalkMend::kMakeFree}, 0},
      {"too few fields make a free block", {record(std::string("x\0y", 3)), record(ab)}, 2, 1,
       {WalkMend::kMakeFree}, 0},
      {"one stray byte at the end is cut", {record(ab), Bytes{7}}, 1, 0, {WalkMend::kCut}, 15},
      {"a zero length word cuts the rest", {record(ab), stretch(0, ""), record(ab)}, 1, 0,
       {WalkMend::kCut}, 15},
      {"a record running past the end is cut", {record(ab), stretch(40, "abc")}, 1, 0,
       {WalkMend::kCut}, 15},
      {"a free block running past the end is cut", {stretch(-40, "abc")}, 0, 0, {WalkMend::kCut},
       8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DataWalk walk;
    std::string error;
    Bytes bytes = data_file(c.stretches);
    ASSERT_TRUE(walk_data_file(bytes, &walk, &error)) << error;
    EXPECT_EQ(walk.field_names, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(walk.stretches.size(), c.stretches_kept);
    EXPECT_EQ(static_cast<size_t>(walk.free_blocks), c.free_blocks);
    // This must stop the test on a mismatch, because the loop below indexes walk.mends by the
    // expected count.
    ASSERT_EQ(walk.mends.size(), c.mends.size());
    for (size_t i = 0; i < c.mends.size(); ++i) EXPECT_EQ(walk.mends[i].kind, c.mends[i]);
    apply_mends(walk, &bytes);
    if (!c.mends.empty() && c.mends[0] == WalkMend::kCut) {
      EXPECT_EQ(bytes.size(), static_cast<size_t>(c.cut_at));
    }
    // The mended bytes walk cleanly into the same stretches.
    DataWalk again;
    ASSERT_TRUE(walk_data_file(bytes, &again, &error));
    EXPECT_TRUE(again.mends.empty());
    // The first walk already counts a broken record as a free block and leaves out what is cut, so
    // its totals must hold for the mended bytes too.
    EXPECT_EQ(again.stretches.size(), walk.stretches.size());
    EXPECT_EQ(again.free_blocks, walk.free_blocks);
  }
}

TEST(RepairWalk, ADamagedHeaderIsRefused) {
  // Each header breaks one rule, and no records follow it, so the refusal can only come from the
  // header.
  const std::vector<Bytes> headers = {
      {4, 0},                            // shorter than a header
      {40, 0, 2, 0, 'A', 0, 'B', 0},     // name block beyond the file
      {4, 0, 3, 0, 'A', 0, 'B', 0},      // fewer names than announced
      {4, 0, 2, 0, 'A', 0, 'a', 0},      // one name twice, letter case aside
      {3, 0, 2, 0, 0, 'B', 0},           // an empty name
      {0, 0, 0, 0},                      // no fields
  };
  for (const Bytes& h : headers) {
    DataWalk walk;
    std::string error;
    EXPECT_FALSE(walk_data_file(h, &walk, &error)) << h.size();
    EXPECT_NE(error.find("data"), std::string::npos) << error;
  }
}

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

}  // namespace
