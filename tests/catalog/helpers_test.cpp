/*
 * Checks the catalog helpers one routine at a time: file types, zero-run encoding, packed dates,
 * fitted texts and in-place text edits. Most tests walk a table of inputs and expected results,
 * and some compare against printf formats or undo the step to get the input back. The routines
 * write into memory the caller supplies, so the buffers are sized tightly or filled with a marker
 * byte to expose a write too many. The tests share no state and can run in any order. The local
 * helpers wrap a call and turn its buffer into a comparable string, byte vector or date.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/catalog.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs an in-place text routine on a copy of `in` held in a buffer of `room`
// bytes (at least the text and its terminator).
template <typename F>
std::string in_place(const std::string& in, F f, size_t room = 0) {
  // The buffer can be larger than the text because some routines lengthen it: padding "DISK1" to
  // 11 needs 12 bytes, not 6.
  std::vector<char> buf(std::max(room, in.size() + 1), '\0');
  std::memcpy(buf.data(), in.c_str(), in.size() + 1);
  char* result = f(buf.data());
  // In-place routines must hand back the pointer they were given, so that calls can be nested.
  EXPECT_EQ(result, buf.data());
  // The copy ends at the first zero byte, so whatever a routine leaves behind its new terminator
  // is not compared.
  return std::string(buf.data());
}

// ---- File types ---------------------------------------------------------------------

TEST(CatFileType, MatchesExactlyThreeCharactersCaseSensitively) {
  struct Case {
    const char* name;
    int16_t code;
    // What stays in the buffer after the call: a recognised extension is cut off together with its
    // dot, anything else is left as it was.
    const char* left;
  } cases[] = {
      {"GAME.EXE", FILE_TYPE_EXE, "GAME"},
      {"GAME.exe", FILE_TYPE_NONE, "GAME.exe"},  // lower case is not typed
      {"README", FILE_TYPE_NONE, "README"},
      {"A.ZIPX", FILE_TYPE_NONE, "A.ZIPX"},  // longer extension
      {"A.ZI", FILE_TYPE_NONE, "A.ZI"},      // shorter extension
      {"A.", FILE_TYPE_NONE, "A."},
      {"A.B.ZIP", FILE_TYPE_NONE, "A.B.ZIP"},  // the first dot counts
      {"A.Z.P", FILE_TYPE_NONE, "A.Z.P"},
      {"X.ZIP", FILE_TYPE_ZIP, "X"},
      {".BAT", FILE_TYPE_BAT, ""},
      {"CONFIG.SYS", FILE_TYPE_SYS, "CONFIG"},
      {"X.TXT ", FILE_TYPE_NONE, "X.TXT "},
      {"", FILE_TYPE_NONE, ""},
  };
  for (const Case& c : cases) {
    // A writable copy per case, because cat_file_type shortens the name it is given.
    std::string buf = c.name;
    EXPECT_EQ(cat_file_type(buf.data()), c.code) << c.name;
    EXPECT_STREQ(buf.c_str(), c.left) << c.name;
  }
  EXPECT_EQ(cat_file_type(nullptr), FILE_TYPE_NONE);
}

TEST(CatFileType, EveryCodeRoundTripsThroughItsName) {
  const char* want[] = {nullptr, "ZIP", "PAK", "COM", "LZH", "EXE", "ARC", "SDN",
                        "GIF",   "ARJ", "TXT", "DOC", "ZOO", "BAT", "SYS"};
  // The code is the index into `want`, so a new file type needs its name at the matching position
  // and a higher upper bound here.
  for (int16_t code = 0; code <= 14; ++code) {
    const char* name = cat_file_type_name(code);
    if (code == 0) {
      EXPECT_EQ(name, nullptr);
      continue;
    }
    ASSERT_NE(name, nullptr) << code;
    EXPECT_STREQ(name, want[code]);
    // Going back from name to code shows that both directions use the same table order.
    std::string file = std::string("F.") + name;
    EXPECT_EQ(cat_file_type(file.data()), code) << file;
  }
  EXPECT_EQ(cat_file_type_name(15), nullptr);
  EXPECT_EQ(cat_file_type_name(-1), nullptr);

  // Starts and ends one past the valid codes, so that out-of-range values are also shown to be no
  // archives. PAK, SDN and ZOO are archive names too, but do not count as member archives.
  for (int16_t code = -1; code <= 15; ++code) {
    bool archive = code == FILE_TYPE_ZIP || code == FILE_TYPE_LZH || code == FILE_TYPE_ARC ||
                   code == FILE_TYPE_ARJ;
    EXPECT_EQ(cat_is_member_archive(code), archive ? 1 : 0) << code;
  }
}

// ---- Zero-run encoding ----------------------------------------------------------------

Bytes encode(const Bytes& block) {
  // Exactly 2n + 1 bytes, so the sanitizer build catches a write beyond.
  Bytes out(2 * block.size() + 1, 0xEE);
  uint8_t* r = cat_zero_run_encode(block.data(), static_cast<int16_t>(block.size()), out.data());
  EXPECT_EQ(r, out.data());
  // The encoder returns the start of its output and not a length. An encoded text holds no zero
  // byte of its own, so the first zero is the terminator.
  size_t len = 0;
  while (len < out.size() && out[len] != 0) ++len;
  EXPECT_LT(len, out.size()) << "no terminator";
  out.resize(len);
  return out;
}

Bytes zeros(size_t n) { return Bytes(n, 0); }

// The rules behind the table: a run of zeros becomes 0x80 and a count from 1 to 127, a literal
// 0x80 is doubled, and other bytes stand for themselves. A longer run is split, so 130 zeros give
// 80 7F (127) and 80 03 (3). A single zero or 0x80 takes two bytes, hence the worst case of 2n
// plus the terminator.
TEST(CatZeroRun, EncodesTheDocumentedExamples) {
  struct Case {
    const char* what;
    Bytes block;
    Bytes text;
  } cases[] = {
      {"attributes", {0x3F, 0x8A, 0x01, 0, 0, 0, 0}, {0x3F, 0x8A, 0x01, 0x80, 0x04}},
      {"zero then escape byte", {0x00, 0x80}, {0x80, 0x01, 0x80, 0x80}},
      {"number 42", {0x2A, 0, 0, 0}, {0x2A, 0x80, 0x03}},
      {"130 zeros", zeros(130), {0x80, 0x7F, 0x80, 0x03}},
      {"volume info",
       {0x41, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0xC8, 0x07, 0x1F, 0x05},
       {0x41, 0x80, 0x04, 0x05, 0x80, 0x03, 0xC8, 0x07, 0x1F, 0x05}},
      {"empty block", {}, {}},
      {"127 zeros", zeros(127), {0x80, 0x7F}},
      {"128 zeros", zeros(128), {0x80, 0x7F, 0x80, 0x01}},
      {"254 zeros", zeros(254), {0x80, 0x7F, 0x80, 0x7F}},
      {"all escape bytes (worst case)", {0x80, 0x80, 0x80}, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80}},
      {"zeros between", {1, 0, 0, 2, 0, 3}, {1, 0x80, 2, 2, 0x80, 1, 3}},
      {"high bytes kept", {0x7F, 0x81, 0xFF}, {0x7F, 0x81, 0xFF}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode(c.block), c.text) << c.what;

    // Decoding restores the block exactly.
    Bytes text = c.text;
    text.push_back(0);
    // Four bytes more than needed, so the returned count must come from the text and not from the
    // room offered.
    Bytes back(c.block.size() + 4, 0xEE);
    int16_t got = cat_zero_run_decode(text.data(), back.data(), static_cast<int16_t>(back.size()));
    EXPECT_EQ(got, static_cast<int16_t>(c.block.size())) << c.what;
    // A negative result would become a huge size in the cast, so it is raised to 0 first.
    back.resize(static_cast<size_t>(std::max<int16_t>(got, 0)));
    EXPECT_EQ(back, c.block) << c.what;
  }
}

TEST(CatZeroRun, DecodeStaysWithinBlockAndStopsAtBadEscapes) {
  struct Case {
    const char* what;
    Bytes text;  // without terminator
    int16_t room;
    // Its size is also the expected return value. In the first case 0x7F asks for 127 zeros, but
    // only three fit after 0x41.
    Bytes block;
  } cases[] = {
      {"run cut at the end of the block", {0x41, 0x80, 0x7F}, 4, {0x41, 0, 0, 0}},
      {"plain bytes cut", {1, 2, 3, 4, 5}, 3, {1, 2, 3}},
      {"escape before terminator", {0x41, 0x80}, 8, {0x41}},
      {"escape before a byte above 127", {0x41, 0x80, 0x81, 0x42}, 8, {0x41}},
      {"no room", {0x41}, 0, {}},
  };
  for (const Case& c : cases) {
    Bytes text = c.text;
    text.push_back(0);
    // Exactly `room` bytes, with nothing spare to hide a write past the end.
    Bytes block(static_cast<size_t>(c.room));
    int16_t got = cat_zero_run_decode(text.data(), block.data(), c.room);
    // Stops the test on a mismatch, since the count is used as a size in the resize below.
    ASSERT_EQ(got, static_cast<int16_t>(c.block.size())) << c.what;
    block.resize(static_cast<size_t>(got));
    EXPECT_EQ(block, c.block) << c.what;
  }
}

// ---- Dates and FileAttributes -----------------------------------------------------------

struct Date {
  int16_t day, month, year;
  bool operator==(const Date&) const = default;
};

Date date_of(const uint8_t attrs[7]) {
  Date d{};
  cat_attr_date(attrs, &d.day, &d.month, &d.year);
  return d;
}

// Packs a DOS date: year offset from bit 9, month from bit 5, day from bit 0. 31 May 1992 gives 12
// << 9 | 5 << 5 | 31 = 0x18BF.
constexpr uint16_t dos_date(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

std::ostream& operator<<(std::ostream& os, const Date& d) {
  return os << d.day << "." << d.month << "." << d.year;
}

// A decimal date counts 50000000 per year since 1980, 3200000 per month and 100000 per day.
// 619112345 holds 12 years, then 5 months in the remaining 19112345, then 31 days in 3112345; the
// last 12345 is ignored. The block keeps only five bits of the year, so offset 32 reads back as
// 1980 and offset 127 as 31, which is 2011.
TEST(CatDates, EachSourceGivesDayMonthYear) {
  struct Case {
    const char* what;
    void (*convert)(uint8_t attrs[7]);
    Date want;
  } cases[] = {
      {"decimal 619,112,345",
       [](uint8_t a[7]) { cat_date_from_decimal(619112345, a); }, {31, 5, 1992}},
      {"decimal zero", [](uint8_t a[7]) { cat_date_from_decimal(0, a); }, {0, 0, 1980}},
      {"decimal year 2011",
       [](uint8_t a[7]) { cat_date_from_decimal(31 * 50000000 + 12 * 3200000 + 1 * 100000, a); },
       {1, 12, 2011}},
      {"decimal year offset 32 wraps",
       [](uint8_t a[7]) { cat_date_from_decimal(32 * 50000000 + 5 * 3200000 + 31 * 100000, a); },
       {31, 5, 1980}},
      {"dos date", [](uint8_t a[7]) { cat_date_from_dos_date(dos_date(1992, 5, 31), a); },
       {31, 5, 1992}},
      {"dos date year offset 32 wraps",
       [](uint8_t a[7]) { cat_date_from_dos_date(dos_date(2012, 2, 29), a); }, {29, 2, 1980}},
      {"dos date year offset 33",
       [](uint8_t a[7]) { cat_date_from_dos_date(dos_date(2013, 1, 2), a); }, {2, 1, 1981}},
      {"dos stamp ignores the time",
       [](uint8_t a[7]) {
         // The date is the upper half of the stamp; setting each bit of the lower half shows that
         // the time does not leak into it.
         cat_date_from_dos_stamp((static_cast<uint32_t>(dos_date(1992, 5, 31)) << 16) | 0xFFFF, a);
       },
       {31, 5, 1992}},
      {"dos stamp year offset 127",
       [](uint8_t a[7]) { cat_date_from_dos_stamp(0xFFFFFFFFu, a); }, {31, 15, 1980 + 31}},
  };
  for (const Case& c : cases) {
    uint8_t attrs[7] = {};
    c.convert(attrs);
    EXPECT_EQ(date_of(attrs), c.want) << c.what;
    // Type bits, the top bits of W and the size bytes are untouched.
    uint8_t full[7] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Starting from all ones also proves that old date bits are cleared and not merely ORed with
    // the new ones.
    c.convert(full);
    EXPECT_EQ(full[0] & 0xE0, 0xE0) << c.what;  // type bits 5..7
    EXPECT_EQ(full[1] & 0x01, 0x01) << c.what;  // type bit 8
    EXPECT_EQ(full[2] & 0xFC, 0xFC) << c.what;  // bits 18..23
    for (int i = 3; i < 7; ++i) EXPECT_EQ(full[i], 0xFF) << c.what;
    EXPECT_EQ(date_of(full), c.want) << c.what;
  }
}

// The first three bytes form a little-endian number: day in bits 0 to 4, type in 5 to 8, month in
// 9 to 12, year offset in 13 to 17. Here 31 | 1 << 5 | 5 << 9 | 12 << 13 = 0x018A3F, stored as 3F
// 8A 01.
TEST(CatDates, ZipFileOfMay1992EncodesAsDocumented) {
  uint8_t attrs[7] = {};
  cat_date_from_dos_date(dos_date(1992, 5, 31), attrs);
  cat_set_type_and_size(attrs, FILE_TYPE_ZIP, 0);
  EXPECT_EQ(Bytes(attrs, attrs + 7), (Bytes{0x3F, 0x8A, 0x01, 0, 0, 0, 0}));
  EXPECT_EQ(encode(Bytes(attrs, attrs + 7)), (Bytes{0x3F, 0x8A, 0x01, 0x80, 0x04}));

  // Type and size change nothing else; the date written after them neither.
  cat_set_type_and_size(attrs, FILE_TYPE_SYS, 0x12345678u);
  // Type 14 is binary 1110: its low three bits give 0xC0 in the first byte and its top bit sets
  // bit 0 of the second. The size follows with its lowest byte first.
  EXPECT_EQ(Bytes(attrs, attrs + 7), (Bytes{0xDF, 0x8B, 0x01, 0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(date_of(attrs), (Date{31, 5, 1992}));
  cat_date_from_decimal(0, attrs);
  EXPECT_EQ(Bytes(attrs, attrs + 7), (Bytes{0xC0, 0x01, 0x00, 0x78, 0x56, 0x34, 0x12}));
}

// ---- Text routines --------------------------------------------------------------------

struct TextCase {
  std::string in;
  std::string out;
};

TEST(CatText, FitBlanksCutsOrFills) {
  struct Case {
    std::string in;
    int16_t width;
    std::string out;
  } cases[] = {
      {"DISK1", 11, "DISK1      "},
      {"VERYLONGNAME1", 11, "VERYLONGNAM"},
      {"", 3, "   "},
      {"ABC", 3, "ABC"},
      {"ABC", 0, ""},
      {"ABC", -1, ""},
  };
  for (const Case& c : cases) {
    // Room for the padded text and its terminator; a negative width counts as 0 and must yield an
    // empty text.
    size_t room = static_cast<size_t>(std::max<int16_t>(c.width, 0)) + 1;
    EXPECT_EQ(in_place(c.in, [&](char* t) { return cat_fit_blanks(t, c.width); }, room), c.out)
        << c.in << "/" << c.width;
  }
}

// The fitted texts, locations and decimals stand in for printf formats in
// the readers; each must give exactly the bytes the format gives.
TEST(CatText, FittedLocationAndDecimalMatchTheirPrintfFormats) {
  const char* const texts[] = {"", "A", "DISK1", "ELEVENCHARS", "TWELVECHARSX", "A B  "};
  // With the 11-character name in front, the lengths 0, 1, 11 and 27 make some locations fit and
  // others be cut at the sizes below.
  const char* const directories[] = {"", "\\", "\\GAMES\\DOOM", "\\A\\VERY\\LONG\\DIRECTORY\\PATH"};
  for (const char* t : texts) {
    for (int16_t width : {int16_t{0}, int16_t{3}, int16_t{11}, int16_t{12}}) {
      for (bool left : {true, false}) {
        char want[32];
        // The width pads and the precision cuts, so the format gives exactly `width` characters
        // for short and long texts alike.
        snprintf(want, sizeof want, left ? "%-*.*s" : "%*.*s", width, width, t);
        char got[32];
        memset(got, 'X', sizeof got);
        EXPECT_EQ(cat_put_fitted(got, t, width, left), got + width);
        // cat_put_fitted writes no terminator and returns the position after its last character,
        // so the length is given here.
        EXPECT_EQ(std::string(got, static_cast<size_t>(width)), want) << t << "/" << width;
        EXPECT_EQ(got[width], 'X') << "no byte written past the width";
      }
    }
    for (const char* d : directories) {
      for (size_t size : {size_t{12}, size_t{20}, size_t{26}, size_t{82}}) {
        for (bool left : {true, false}) {
          char want[82];
          // snprintf keeps at most size - 1 characters and a terminator; cat_location must cut at
          // the same place.
          snprintf(want, size, left ? "%-11.11s%s" : "%11.11s%s", t, d);
          // One byte more than the largest size, so that got[size] exists for the marker check.
          char got[83];
          memset(got, 'X', sizeof got);
          EXPECT_EQ(cat_location(got, size, t, left, d), got);
          EXPECT_STREQ(got, want) << t << "|" << d << "|" << size;
          EXPECT_EQ(got[size], 'X') << "no byte written past the buffer";
        }
      }
    }
  }
  // INT32_MIN is the delicate value, because its magnitude does not fit an int32_t.
  for (int32_t v : {0, 1, 9, 10, 14, 99, 100, -1, -10, 32767, -32768, INT32_MAX, INT32_MIN}) {
    char want[16];
    snprintf(want, sizeof want, "%d", v);
    char got[16];
    EXPECT_EQ(cat_decimal(v, got), got);
    EXPECT_STREQ(got, want);
  }
}

TEST(CatText, CopyTextStopsAtTheFirstZeroOrTheFieldEnd) {
  struct Case {
    Bytes field;
    int32_t n;
    std::string out;
  } cases[] = {
      {{'A', 'B', 0, 'C'}, 4, "AB"},    // the bytes after the zero do not count
      {{'A', 'B', 'C', 'D'}, 4, "ABCD"},  // no zero byte: the whole field, no byte beyond
      {{'A', 'B', 'C', 'D'}, 2, "AB"},  // cut at n
      {{0, 'A'}, 2, ""},
      {{'A'}, 0, ""},
  };
  for (const Case& c : cases) {
    // Filled with 'X', so a terminator that was not written shows up as extra characters in the
    // comparison.
    std::vector<char> out(static_cast<size_t>(c.n) + 1, 'X');
    EXPECT_EQ(cat_copy_text(c.field.data(), c.n, out.data()), out.data());
    EXPECT_EQ(std::string(out.data()), c.out) << c.n;
  }
}

// Squeezing drops blanks, and a dot with no extension after it. Case changes touch only ASCII
// letters, so 0xE4 and 0xC4 keep their values.
TEST(CatText, TrimSqueezeCutAndCase) {
  struct Group {
    const char* routine;
    char* (*f)(char*);
    std::vector<TextCase> cases;
  } groups[] = {
      {"trim_right", cat_trim_right, {{"AB  ", "AB"}, {"   ", ""}, {"", ""}, {" A B ", " A B"}}},
      {"trim_left", cat_trim_left, {{"  AB ", "AB "}, {"   ", ""}, {"", ""}, {"A  ", "A  "}}},
      {"squeeze_name",
       cat_squeeze_name,
       {{"README  .   ", "README"},
        {"PROG    .BAS", "PROG.BAS"},
        {"        .   ", ""},
        {"", ""},
        {"A       .B  XYZ", "A.B"},  // only the first 12 characters count
        {"AB . C", "AB.C"},
        {"AB", "AB"}}},
      {"cut_at_dot", cat_cut_at_dot, {{"NAME.TXT", "NAME"}, {"NAME", "NAME"}, {".X", ""}}},
      {"upper", cat_upper, {{"game.Exe-1~z", "GAME.EXE-1~Z"}, {"\xE4x", "\xE4X"}}},
      {"lower", cat_lower, {{"GAME.eXE-1@Z", "game.exe-1@z"}, {"\xC4X", "\xC4x"}}},
  };
  for (const Group& g : groups) {
    for (const TextCase& c : g.cases) {
      EXPECT_EQ(in_place(c.in, g.f), c.out) << g.routine << " \"" << c.in << "\"";
    }
    // Each of these routines must pass a null pointer through.
    EXPECT_EQ(g.f(nullptr), nullptr) << g.routine;
  }
}

}  // namespace
