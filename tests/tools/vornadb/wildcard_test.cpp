/*
 * Table-driven checks of the wildcard matcher and of the two prefixes taken from a pattern, the
 * literal one and the one used on the name index, ending with the case-folded prefix comparison
 * they rely on.
 */
#include "tools/vornadb/wildcard.h"

#include <gtest/gtest.h>

#include <string>

#include "tools/vornadb/name_search.h"

namespace {

struct MatchCase {
  const char* pattern;
  const char* name;
  bool matches;
};

TEST(WildcardTest, MatchesAsDosUsersExpect) {
  // In the row "*AB*AB" the second star must be able to stretch: the AB right after Y is not at
  // the end of XABYABAB, so the match has to move on to the last AB.
  const MatchCase cases[] = {
      {"PHOTO.ZIP", "PHOTO.ZIP", true},
      {"photo.zip", "PHOTO.ZIP", true},
      {"PHOTO.ZIP", "photo.zip", true},
      {"PHOTO.ZIP", "PHOTO.ZIPX", false},
      {"PHOTO.ZIP", "PHOTO.ZI", false},
      {"PHOTO*", "PHOTO", true},
      {"PHOTO*", "PHOTOS.GIF", true},
      {"PHOTO*", "PHOT", false},
      {"*.ZIP", "PHOTO.ZIP", true},
      {"*.ZIP", "PHOTO.ZIP.GIF", false},
      {"*.ZIP", "A.B.ZIP", true},
      {"*", "", true},
      {"*", "ANYTHING.AT.ALL", true},
      {"?", "A", true},
      {"?", "", false},
      {"?", "AB", false},
      {"?HOTO.ZIP", "PHOTO.ZIP", true},
      {"PHOTO.ZI?", "PHOTO.ZIP", true},
      {"PHOTO.ZI?", "PHOTO.ZI", false},
      {"*O*O*", "PHOTO", true},
      {"*O*O*O*", "PHOTO", false},
      {"P*O", "PHOTO", true},
      {"P*O", "PHOTOS", false},
      {"*AB*AB", "XABYABAB", true},
      {"**", "", true},
      {"*?*", "", false},
      // A trailing ".*" also takes a name without an extension, as on DOS.
      {"README.*", "README", true},
      {"README.*", "README.TXT", true},
      {"README.*", "READMEX", false},
      {"*.*", "README", true},
      {"*.*", "A.B", true},
      {"README.?*", "README", false},
      // Only a to z are folded, as in the index order.
      {"\xe9T\xc9", "\xe9t\xc9", true},
      {"\xe9", "\xc9", false},
      {"[", "{", false},
      {"_", "\x7f", false},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.matches)
        << "pattern '" << c.pattern << "' name '" << c.name << "'";
  }
}

// The index prefix also stops at the first dot, because a stored name may lack its extension,
// which is then kept as a file type. PHOTO.ZIP therefore has to look for PHOTO, and A.B.C* for A.
TEST(WildcardTest, IndexPrefixIsWhatEveryMatchingStoredNameBeginsWith) {
  struct PrefixCase {
    const char* pattern;
    const char* literal;
    const char* index;
  };
  const PrefixCase cases[] = {
      {"PHOTO*", "PHOTO", "PHOTO"},
      {"PHOTO.ZIP", "PHOTO.ZIP", "PHOTO"},
      {"PHOTO.*", "PHOTO.", "PHOTO"},
      {"PH?TO", "PH", "PH"},
      {"*.ZIP", "", ""},
      {"?X", "", ""},
      {"A.B.C*", "A.B.C", "A"},
  };
  for (const PrefixCase& c : cases) {
    EXPECT_EQ(wildcard_literal_prefix(c.pattern), c.literal) << c.pattern;
    EXPECT_EQ(index_prefix(c.pattern), c.index) << c.pattern;
  }
  EXPECT_TRUE(starts_with_folded("photos", "PHOTO"));
  EXPECT_TRUE(starts_with_folded("PHOTO", ""));
  EXPECT_FALSE(starts_with_folded("PHOT", "PHOTO"));
  // These two bytes differ by 0x20, as a and A do, but lie outside a to z and so stay distinct.
  EXPECT_FALSE(starts_with_folded("\xe9", "\xc9"));
}

}  // namespace
