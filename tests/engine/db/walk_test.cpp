// The read-only data-file walk on hand-made files: how each kind of stretch
// and damaged place is classified, and which headers are refused.
#include "engine/db/walk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A data file with the fields A and B and the given stretches appended.
Bytes data_file(const std::vector<Bytes>& stretches) {
  // Two little-endian words come first, the size of the name block (4) and the number of fields
  // (2), then the zero-ended names. The header takes 8 bytes, so the first stretch lies at address
  // 8.
  Bytes b = {4, 0, 2, 0, 'A', 0, 'B', 0};
  for (const Bytes& s : stretches) b.insert(b.end(), s.begin(), s.end());
  return b;
}

// The word goes in low byte first, so -3 becomes FD FF. It is not checked against the body, which
// lets a case announce 40 bytes and supply three.
Bytes stretch(int16_t word, const std::string& body) {
  const uint16_t w = static_cast<uint16_t>(word);
  Bytes b = {static_cast<uint8_t>(w & 0xFF), static_cast<uint8_t>(w >> 8)};
  for (char c : body) b.push_back(static_cast<uint8_t>(c));
  return b;
}

Bytes record(const std::string& body) { return stretch(static_cast<int16_t>(body.size()), body); }

// The name depends only on the process id, so each call overwrites the file of the one before;
// callers finish with one file before writing the next. Empty input still creates a file, of zero
// length.
std::string write_temp(const Bytes& bytes) {
  const std::string path = testing::TempDir() + "walk_test_" + std::to_string(getpid()) + ".db";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f != nullptr) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

TEST(DbWalk, EachStretchIsClassifiedAndATornTailEndsTheWalk) {
  // The explicit length keeps the zero bytes inside the literal; without it the string would end
  // after "x".
  const std::string ab("x\0yy\0", 5);
  struct Case {
    const char* what;
    std::vector<Bytes> stretches;
    std::vector<DbStretchKind> kinds;
    // Stays 0 where no torn tail is expected. 15 is the 8-byte header plus one sound record, a
    // 2-byte word and 5 bytes of body.
    int32_t torn_at;  // address of the torn tail, if any
  } cases[] = {
      {"sound records and a free block", {record(ab), stretch(-3, "zzz"), record(ab)},
       {DB_STRETCH_RECORD, DB_STRETCH_FREE, DB_STRETCH_RECORD}, 0},
      {"two left-over bytes are allowed", {record(ab + "??")}, {DB_STRETCH_RECORD}, 0},
      {"three left-over bytes make a broken record", {record(ab + "???"), record(ab)},
       {DB_STRETCH_BROKEN, DB_STRETCH_RECORD}, 0},
      {"too few fields make a broken record", {record(std::string("x\0y", 3)), record(ab)},
       {DB_STRETCH_BROKEN, DB_STRETCH_RECORD}, 0},
      {"one stray byte at the end", {record(ab), Bytes{7}}, {DB_STRETCH_RECORD, DB_STRETCH_TORN},
       15},
      {"a zero length word", {record(ab), stretch(0, ""), record(ab)},
       {DB_STRETCH_RECORD, DB_STRETCH_TORN}, 15},
      {"a record running past the end", {record(ab), stretch(40, "abc")},
       {DB_STRETCH_RECORD, DB_STRETCH_TORN}, 15},
      {"a free block running past the end", {stretch(-40, "abc")}, {DB_STRETCH_TORN}, 8},
      {"the largest length word", {stretch(-32768, "abc")}, {DB_STRETCH_TORN}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = write_temp(data_file(c.stretches));
    DbWalk walk;
    std::string error;
    ASSERT_TRUE(db_walk_open(path.c_str(), &walk, &error)) << error;
    EXPECT_EQ(walk.field_names, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(walk.header_end, 8);
    std::vector<DbStretchKind> kinds;
    DbStretch s;
    // A torn tail is itself handed out with result 1, and only the call after it ends the loop.
    while (db_walk_next(&walk, &s) == 1) {
      kinds.push_back(s.kind);
      if (s.kind == DB_STRETCH_RECORD) {
        // Must stop the test here, since the lines below index into the fields.
        ASSERT_EQ(s.texts.size(), 2u);
        EXPECT_EQ(std::string(s.texts[0]), "x");
        // The length of "yy" leaves out its zero byte.
        EXPECT_EQ(s.lengths[1], 2);
      }
      if (s.kind == DB_STRETCH_TORN) {
        EXPECT_EQ(s.address, c.torn_at);
      }
      if (s.kind == DB_STRETCH_BROKEN || s.kind == DB_STRETCH_TORN) {
        EXPECT_FALSE(s.fault.empty());
      }
    }
    // Also proves that nothing follows a torn tail: the sound record after the zero length word
    // must not show up.
    EXPECT_EQ(kinds, c.kinds);
    db_walk_close(&walk);
    std::remove(path.c_str());
  }
}

TEST(DbWalk, ADamagedHeaderIsRefused) {
  // The words are read as signed: FF FF is a name block of -1 bytes, and FF 7F announces 32767
  // names in a block of 4 bytes.
  const std::vector<Bytes> headers = {
      {},                                // empty
      {4, 0},                            // shorter than a header
      {40, 0, 2, 0, 'A', 0, 'B', 0},     // name block beyond the file
      {0xFF, 0xFF, 2, 0, 'A', 0},        // negative name block
      {4, 0, 3, 0, 'A', 0, 'B', 0},      // fewer names than announced
      {4, 0, 0xFF, 0x7F, 'A', 0, 'B', 0},  // far more names than the block holds
      {4, 0, 2, 0, 'A', 0, 'a', 0},      // one name twice, letter case aside
      {3, 0, 2, 0, 0, 'B', 0},           // an empty name
      {0, 0, 0, 0},                      // no fields
  };
  for (const Bytes& h : headers) {
    const std::string path = write_temp(h);
    DbWalk walk;
    std::string error;
    EXPECT_FALSE(db_walk_open(path.c_str(), &walk, &error)) << h.size();
    // Only the word "data" is required, so the rest of the message may change freely.
    EXPECT_NE(error.find("data"), std::string::npos) << error;
    std::remove(path.c_str());
  }
  DbWalk walk;
  std::string error;
  EXPECT_FALSE(db_walk_open("/nonexistent/x.db", &walk, &error));
}

}  // namespace
