// vornadb find --text, tree and dupes on catalogs converted from mkcatalog
// samples of all three formats with odd names, every answer checked row for
// row against what mkcatalog listed (see odd_catalogs.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <tuple>
#include <map>
#include <string>
#include <vector>

#include "tests/tools/odd_catalogs.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;
using tools::HeldCatalog;
using tools::HeldCopy;

// Folds only the bytes a to z, so an accented letter keeps its case: in UTF-8 a small and a
// capital e acute stay different, and a search for one doesn't match the other.
std::string folded_az(const std::string& s) { return tools::upper_az(s); }

// True when the description holds every word, compared as the user reads
// it (code page 437 in UTF-8) with letters a to z folded.
bool holds_words(const std::string& text, const std::vector<std::string>& words) {
  // The stored DOS bytes become UTF-8 first because the words arrive in UTF-8; an accent compared
  // byte for byte in the two encodings would not match.
  const std::string shown = folded_az(tools::cp437_utf8(text));
  for (const std::string& w : words) {
    // A plain substring test: a word may sit inside a longer one, the order of the words doesn't
    // matter, and * and ? stand for themselves.
    if (shown.find(folded_az(w)) == std::string::npos) return false;
  }
  // Without this, a search with no words would pass the loop untouched and match every
  // description.
  return !words.empty();
}

std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::string w;
  // The added blank closes the last word. Runs of blanks give no empty words, so "  bob   letter "
  // yields just bob and letter.
  for (char c : text + " ") {
    if (c == ' ') {
      if (!w.empty()) words.push_back(w);
      w.clear();
    } else {
      w.push_back(c);
    }
  }
  return words;
}

// With `same`, only the files with the description's date and size (the
// type is in the name).
Rows expected_text_rows(const HeldCatalog& held, const std::string& text, bool same) {
  const std::vector<std::string> words = split_words(text);
  std::set<std::vector<std::string>> seen;
  Rows rows;
  for (const tools::HeldDescription& d : held.descriptions) {
    // Without `same`, date and size stay blank in the key, so descriptions that share name and
    // text count as one; with it, those that differ in date or size each give their own rows.
    const std::vector<std::string> key = {d.name, d.text, same ? d.date : "",
                                          same ? std::to_string(d.size) : ""};
    // The word test comes first, so only matching descriptions enter `seen`; a repeated key is
    // skipped because its files were already listed.
    if (!holds_words(d.text, words) || !seen.insert(key).second) continue;
    bool any = false;
    for (const HeldCopy& f : held.files) {
      if (f.name != d.name || (same && (f.date != d.date || f.size != d.size))) continue;
      any = true;
      rows.push_back({d.name, d.text, f.volume, std::to_string(f.disk), f.directory, f.date,
                      f.type, std::to_string(f.size)});
    }
    // A description that no file fits still gives one row, with the six file columns blank.
    if (!any) rows.push_back({d.name, d.text, "", "", "", "", "", ""});
  }
  // Conversion must come before the sort, since the caller sorts the command's rows as UTF-8. Byte
  // 0x81 precedes 0x82 in the DOS text, but their UTF-8 forms, C3 BC and C3 A9, sort the other way
  // round.
  rows = tools::shown_rows(rows);
  std::sort(rows.begin(), rows.end());
  return rows;
}

class QueriesTest : public tools::OddCatalogsTest {};

TEST_F(QueriesTest, WordSearchFindsEveryDescribedFileOfTheName) {
  // Words in UTF-8 as a user types them; the catalogs hold the DOS bytes.
  const char* const searches[] = {
      "bob",           "LETTER bob",  "caf\xc3\xa9",  "CAF\xc3\xa9 menu", "*.TXT?", "50%",
      "what? *",       "\xc3\xa4rger", "ni\xc3\xb1o",  "r\xc3\xa9sum\xc3\xa9 bob",  "catalog only",
      "*.*",           "  bob   letter ", "caf\xc3\x89", "nothing-like-this"};
  // Counts the runs that expect at least one row, so that the test can't pass on samples in which
  // the searches find nothing.
  size_t found_somewhere = 0;
  for (const HeldCatalog& held : catalogs_) {
    for (const char* text : searches) {
      SCOPED_TRACE(held.dir + ": " + text);
      for (bool same : {false, true}) {
        std::vector<std::string> args = {"find", "--text", text, held.dir};
        if (same) args.push_back("--same-attributes");
        int status = -1;
        Rows rows = csv_rows(args, &status);
        // Both sides are sorted, so this test checks which rows come out and how often, but not
        // their order.
        std::sort(rows.begin(), rows.end());
        const Rows expected = expected_text_rows(held, text, same);
        EXPECT_EQ(rows, expected) << same;
        EXPECT_EQ(status, expected.empty() ? 1 : 0);
        if (!expected.empty()) ++found_somewhere;
      }
    }
  }
  // The samples hold what the searches are about (Kalmetrix has no
  // descriptions at all).
  EXPECT_GE(found_somewhere, 24u);
}

// The tree of one disk as the rows vornadb tree --format csv writes:
// kind, disk, volume, directory, depth, name, archive, date, type, size,
// files, bytes.
Rows expected_tree(const HeldCatalog& held, const tools::HeldDisk& disk) {
  struct Directory {
    std::vector<const HeldCopy*> files;
    std::map<std::string, Directory> children;
    // Totals for the directory and everything beneath it, not just for the files directly in it.
    uint64_t files_below = 0, bytes_below = 0;
  };
  Directory root;
  uint64_t disk_files = 0, disk_bytes = 0;
  for (const HeldCopy& f : held.files) {
    if (f.disk != disk.number) continue;
    Directory* d = &root;
    // Holds the path from the root down to the current directory. The pointers stay valid while
    // children are added, because a std::map doesn't move its elements.
    std::vector<Directory*> chain = {d};
    std::string part;
    // The added backslash closes the last part. "\DOCS\OLD" gives DOCS and OLD; the empty part
    // before the leading backslash is skipped, so "\" alone stays at the root.
    for (char c : f.directory + "\\") {
      if (c != '\\') {
        part.push_back(c);
        continue;
      }
      if (!part.empty()) {
        d = &d->children[part];
        chain.push_back(d);
      }
      part.clear();
    }
    d->files.push_back(&f);
    // A file in \DOCS\OLD counts once each for the root, DOCS and OLD.
    for (Directory* up : chain) {
      up->files_below += 1;
      up->bytes_below += f.size;
    }
    ++disk_files;
    disk_bytes += f.size;
  }
  const std::string number = std::to_string(disk.number);
  Rows rows = {{"disk", number, disk.volume, "", "", "", "", "", "", "", std::to_string(disk_files),
                std::to_string(disk_bytes)}};
  std::function<void(const Directory&, const std::string&, const std::string&, int)> walk =
      [&](const Directory& d, const std::string& path, const std::string& name, int depth) {
        rows.push_back({"directory", number, disk.volume, path, std::to_string(depth), name, "", "",
                        "", "", std::to_string(d.files_below), std::to_string(d.bytes_below)});
        // A copy, since the directory is const here. Files sort by their stored DOS bytes, as the
        // map of children does, because the rows turn into UTF-8 only at the end.
        std::vector<const HeldCopy*> files = d.files;
        std::sort(files.begin(), files.end(),
                  [](const HeldCopy* a, const HeldCopy* b) { return a->name < b->name; });
        for (const HeldCopy* f : files) {
          rows.push_back({"file", number, disk.volume, path, std::to_string(depth), f->name, "",
                          f->date, f->type, std::to_string(f->size), "", ""});
          for (const HeldCopy& m : held.members) {
            // The directory must match too, as archives of the same name may lie in several
            // directories of a disk. Members follow their archive in listing order, at the same
            // depth.
            if (m.disk != disk.number || m.archive_name != f->name || m.directory != f->directory) {
              continue;
            }
            rows.push_back({"member", number, disk.volume, path, std::to_string(depth), m.name,
                            f->name, m.date, m.type, std::to_string(m.size), "", ""});
          }
        }
        for (const auto& [part, child] : d.children) {
          // The root's path already ends in a backslash; joining with another would give "\\DOCS"
          // instead of "\DOCS".
          walk(child, path == "\\" ? "\\" + part : path + "\\" + part, part, depth + 1);
        }
      };
  walk(root, "\\", "\\", 0);
  return tools::shown_rows(rows);
}

TEST_F(QueriesTest, TreeShowsEachDiskAsTheListingHasIt) {
  size_t members = 0;
  for (const HeldCatalog& held : catalogs_) {
    for (const tools::HeldDisk& disk : held.disks) {
      SCOPED_TRACE(held.dir + " " + disk.volume);
      int status = -1;
      // Volume names in another letter case still match.
      const Rows rows = csv_rows({"tree", tools::lower_az(disk.volume), held.dir}, &status);
      EXPECT_EQ(status, 0);
      const Rows expected = expected_tree(held, disk);
      // Compared unsorted, so the order of directories, files and members is checked as well.
      EXPECT_EQ(rows, expected);
      for (const auto& r : expected) members += r[0] == "member";
    }
  }
  EXPECT_GT(members, 20u);
}

TEST_F(QueriesTest, TreeOfOneDirectoryAndOfSeveralDisks) {
  for (const HeldCatalog& held : catalogs_) {
    SCOPED_TRACE(held.dir);
    // Every disk, one tree after another.
    Rows all;
    for (const tools::HeldDisk& disk : held.disks) {
      const Rows one = expected_tree(held, disk);
      all.insert(all.end(), one.begin(), one.end());
    }
    int status = -1;
    EXPECT_EQ(csv_rows({"tree", "*", held.dir}, &status), all);
    // One directory: its rows of the whole tree, on the disks that have it,
    // named with / and in lower case.
    for (const std::string& path : {std::string("\\MY DOCS"), std::string("\\DOCS"),
                                    std::string("\\A*B?"), std::string("\\")}) {
      Rows expected;
      for (const tools::HeldDisk& disk : held.disks) {
        Rows one = expected_tree(held, disk);
        Rows under;
        // Row 0 is the disk's own row, whose directory column is blank, so the filter starts after
        // it.
        for (size_t i = 1; i < one.size(); ++i) {
          const std::string& dir = one[i][3];
          // The backslash added to the prefix lets \DOCS take in \DOCS\OLD but not \DOCS2.
          if (path == "\\" || dir == path || dir.rfind(path + "\\", 0) == 0) under.push_back(one[i]);
        }
        if (under.empty()) continue;
        // The disk row is taken over unchanged: its totals still cover the whole disk, and depths
        // still count from the root.
        expected.push_back(one[0]);
        expected.insert(expected.end(), under.begin(), under.end());
      }
      std::string typed = tools::lower_az(path);
      std::replace(typed.begin(), typed.end(), '\\', '/');
      // The path goes in with a trailing slash, as "/my docs/"; for the root that makes "//".
      const Rows rows = csv_rows({"tree", "*", held.dir, "--path", typed + "/"}, &status);
      EXPECT_EQ(rows, expected) << path;
      EXPECT_EQ(status, expected.empty() ? 1 : 0) << path;
    }
  }
}

// The copies found more than once, grouped as vornadb dupes --format csv
// writes them: group, name, copies, extra_bytes, kind, disk, volume,
// directory, archive, date, size.
Rows expected_dupes(const HeldCatalog& held, bool by_size, bool members, uint64_t min_size) {
  std::vector<const HeldCopy*> copies;
  for (const HeldCopy& f : held.files) copies.push_back(&f);
  if (members) {
    for (const HeldCopy& m : held.members) copies.push_back(&m);
  }
  std::map<std::pair<std::string, uint64_t>, std::vector<const HeldCopy*>> groups;
  for (const HeldCopy* c : copies) {
    // Copies below the minimum drop out before grouping, so they can't make up a pair. When
    // grouping by name alone, the size in the key is 0 and copies of different sizes share a
    // group.
    if (c->size >= min_size) groups[{folded_az(c->name), by_size ? c->size : 0}].push_back(c);
  }
  struct Group {
    uint64_t extra;
    std::pair<std::string, uint64_t> key;
    std::vector<const HeldCopy*> copies;
  };
  std::vector<Group> found;
  for (auto& [key, list] : groups) {
    if (list.size() < 2) continue;
    uint64_t sum = 0, largest = 0;
    for (const HeldCopy* c : list) {
      sum += c->size;
      largest = std::max(largest, c->size);
    }
    // Orders by disk, then files before members, then by directory or archive name; the last step
    // only compares two of the same kind.
    std::sort(list.begin(), list.end(), [](const HeldCopy* a, const HeldCopy* b) {
      const std::string& pa = a->member ? a->archive : a->directory;
      const std::string& pb = b->member ? b->archive : b->directory;
      return std::tie(a->disk, a->member, pa) < std::tie(b->disk, b->member, pb);
    });
    // The extra bytes are what remains after setting aside the largest copy: sizes 100, 100 and 40
    // give 240 - 100 = 140.
    found.push_back({sum - largest, key, list});
  }
  // Must be stable: groups with equal extra bytes keep the map's order, by name and then size.
  // With Telvanto's sizes all 0, that alone orders the groups.
  std::stable_sort(found.begin(), found.end(),
                   [](const Group& a, const Group& b) { return a.extra > b.extra; });
  Rows rows;
  for (size_t g = 0; g < found.size(); ++g) {
    for (const HeldCopy* c : found[g].copies) {
      // Groups are numbered from 1 in their final order, and each row repeats its group's number,
      // name, count and extra bytes.
      rows.push_back({std::to_string(g + 1), found[g].copies[0]->name,
                      std::to_string(found[g].copies.size()), std::to_string(found[g].extra),
                      c->member ? "member" : "file", std::to_string(c->disk), c->volume,
                      c->member ? "" : c->directory, c->member ? c->archive : "", c->date,
                      std::to_string(c->size)});
    }
  }
  return tools::shown_rows(rows);
}

TEST_F(QueriesTest, DupesGroupTheCopiesLargestFirst) {
  struct Case {
    std::vector<std::string> args;
    bool by_size, members;
    uint64_t min_size;
  };
  const Case cases[] = {
      {{}, false, false, 0},
      {{"--by", "name+size"}, true, false, 0},
      {{"--members"}, false, true, 0},
      {{"--members", "--by", "name+size", "--min-size", "150000"}, true, true, 150000},
  };
  for (const HeldCatalog& held : catalogs_) {
    for (const Case& c : cases) {
      std::vector<std::string> args = {"dupes", held.dir};
      args.insert(args.end(), c.args.begin(), c.args.end());
      // The argument count, 0, 2, 1 or 5, is enough to tell which case failed.
      SCOPED_TRACE(held.dir + " " + std::to_string(c.args.size()));
      int status = -1;
      const Rows rows = csv_rows(args, &status);
      const Rows expected = expected_dupes(held, c.by_size, c.members, c.min_size);
      EXPECT_EQ(rows, expected);
      EXPECT_EQ(status, expected.empty() ? 1 : 0);
      // Only Telvanto's sizes, all 0, leave nothing above --min-size.
      EXPECT_EQ(expected.empty(), held.format == tools::Format::kTelvanto && c.min_size > 0);
    }
  }
}

}  // namespace
