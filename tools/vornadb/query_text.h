// Word search over the descriptions of a Vorna catalog: which described
// files hold every word, and where every file of the described name is.
//
// A description matches when it contains each word as a run of characters
// (not only whole words: "letter" finds "letters"), letters a to z equal to
// A to Z exactly as the catalog's index folds them and no other character
// folded. Both the words and the description are compared as text decoded
// in one encoding (TextEncoding, cp437 as export writes by default): the
// words come from the command line in UTF-8, the description's bytes
// 0x80-0xFF are turned into the characters they stand for first, so that
// "café" finds the DOS bytes 63 61 66 82. Wildcard characters in a word
// are plain characters. Words are separated by blanks; an empty word list
// matches nothing.
//
// The description database is read whole in the order of "vrnfiles" (by
// stored name: PHOTO.ZIP and PHOTO.GIF share the key PHOTO). The matching
// descriptions of one stored name are gathered, the same known name and
// text once only (durmconv writes one description per file, so one text
// may come many times), and answered together by one pass over the catalog
// files of that stored name through "vrncatfn", each file going with the
// descriptions of its known name (stored name and type: PHOTO.ZIP, not
// PHOTO.GIF). Memory does not grow with the catalog: one record at a time
// and the distinct matching texts of one stored name.
#ifndef VORNA_TOOLS_VORNADB_QUERY_TEXT_H_
#define VORNA_TOOLS_VORNADB_QUERY_TEXT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/vornadb/catalog_access.h"
#include "tools/vornadb/query_disks.h"
#include "tools/vornadb/text.h"

struct TextQuery {
  std::vector<std::string> words;  // see text_words
  TextEncoding encoding = TextEncoding::kCp437;
  // Only the files whose attributes (date, type and size, as stored) are
  // those of the description: the file each description was written for.
  // durmconv writes a description for every file, with that file's
  // attributes, so that on its catalogs every file of a common name would
  // otherwise come once for each of the name's descriptions; telvconv
  // writes one per name with the attributes all its files share.
  bool same_attributes = false;
};

// The words of one argument: split at blanks, empty ones dropped.
std::vector<std::string> text_words(const std::string& text);

// True when `description` (stored bytes) holds every word of `query`.
bool text_matches(const TextQuery& query, const std::string& description);

// One answer row: a matching description and one file of its name. A
// description whose name no catalog file has gives one row with
// has_file false.
struct TextHit {
  std::string name;         // as the user knows it (PHOTO.ZIP), blanks trimmed
  std::string description;  // stored bytes
  bool has_file = false;
  // The file (when has_file):
  std::string volume;     // blanks trimmed; from the location
  bool has_disk = false;  // a disk has that volume
  uint32_t disk = 0;
  std::string directory;  // the location after its 11 volume characters
  bool has_attributes = false;  // the file's attributes could be decoded
  std::string date;             // YYYY-MM-DD; "" when not a calendar date
  std::string type;             // "" for none
  uint32_t size = 0;
};

struct TextCounts {
  int64_t descriptions = 0;  // description records read
  int64_t matched = 0;       // of them matching (duplicates included)
};

// Called for each row, the rows of one stored name in the order of the
// catalog's name index; false stops.
using TextTake = std::function<bool(const TextHit& hit)>;

// Answers `query` on the open catalog `cat` (disks: its disk list). False
// with `error` set when a database lacks its index or cannot be read; rows
// handed out before that stay handed out.
bool query_text(const VornaCatalog& cat, const DiskList& disks, const TextQuery& query,
                const TextTake& take, TextCounts* counts, std::string* error);

#endif  // VORNA_TOOLS_VORNADB_QUERY_TEXT_H_
