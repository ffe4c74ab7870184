// Three Vorna catalogs, each converted from one mkcatalog sample with odd
// names (DOS accents, blanks, wildcard characters), and what each must hold
// worked out from mkcatalog's own listing by the converters' rules: the
// oracle for the tests of vornadb find --text, tree and dupes.
#ifndef VORNA_TESTS_TOOLS_ODD_CATALOGS_H_
#define VORNA_TESTS_TOOLS_ODD_CATALOGS_H_

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/tools/tools_fixture.h"

namespace tools {

enum class Format { kKalmetrix, kDurmond, kTelvanto };

// A regular file or an archive member as the Vorna catalog holds it; texts
// are the stored bytes.
struct HeldCopy {
  bool member = false;
  int disk = 0;
  std::string volume;
  std::string directory;  // file: the location after the volume
  std::string archive;    // member: the archive name of its record
  std::string archive_name;  // member: the archive's name as the user knows it
  std::string name;          // as the user knows it (PHOTO.ZIP)
  std::string stored;        // field 1
  std::string type;          // "" for none
  std::string date;
  uint64_t size = 0;
};

struct HeldDescription {
  std::string stored;  // the file name it is keyed by
  std::string name;    // as the user knows it
  std::string text;
  std::string date;    // the attributes of the file it was written for
  uint64_t size = 0;
};

struct HeldDisk {
  int number = 0;
  std::string volume;
};

struct HeldCatalog {
  std::string dir;  // below the drive root
  Format format = Format::kKalmetrix;
  std::vector<HeldDisk> disks;
  std::vector<HeldCopy> files;    // in listing order
  std::vector<HeldCopy> members;  // in listing order
  std::vector<HeldDescription> descriptions;
};

inline std::string upper_az(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}
inline std::string lower_az(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}
inline std::string without_blanks(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c != ' ') out.push_back(c);
  }
  return out;
}
inline std::string trim_right(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The file types the converters know by extension.
inline bool known_type(const std::string& ext) {
  static const std::set<std::string> kTypes = {"ZIP", "PAK", "COM", "LZH", "EXE", "ARC", "SDN",
                                               "GIF", "ARJ", "TXT", "DOC", "ZOO", "BAT", "SYS"};
  return kTypes.count(ext) != 0;
}
inline bool member_archive(const std::string& ext) {
  return ext == "ZIP" || ext == "LZH" || ext == "ARC" || ext == "ARJ";
}

// The bytes a DOS text holds, in UTF-8 as code page 437 shows them: only
// the accents mkcatalog --odd-names writes.
inline std::string cp437_utf8(const std::string& bytes) {
  static const std::map<unsigned char, const char*> kAccents = {
      {0x80, "\xc3\x87"}, {0x81, "\xc3\xbc"}, {0x82, "\xc3\xa9"}, {0x84, "\xc3\xa4"},
      {0x87, "\xc3\xa7"}, {0x8E, "\xc3\x84"}, {0x90, "\xc3\x89"}, {0x94, "\xc3\xb6"},
      {0x99, "\xc3\x96"}, {0x9A, "\xc3\x9c"}, {0xA4, "\xc3\xb1"}};
  std::string out;
  for (unsigned char c : bytes) {
    auto it = kAccents.find(c);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (it != kAccents.end()) {
      out += it->second;
    } else {
      ADD_FAILURE() << "byte " << static_cast<int>(c) << " is not in the test's table";
    }
  }
  return out;
}

// Rows of stored bytes as CSV in code page 437 shows them.
inline std::vector<std::vector<std::string>> shown_rows(std::vector<std::vector<std::string>> rows) {
  for (std::vector<std::string>& row : rows) {
    for (std::string& cell : row) cell = cp437_utf8(cell);
  }
  return rows;
}

// Splits a tab-separated line.
inline std::vector<std::string> tab_fields(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return out;
    start = tab + 1;
  }
}

// What converting the catalog that mkcatalog listed in `listing` puts into
// an empty Vorna catalog.
inline HeldCatalog held_from_listing(Format format, const std::string& listing) {
  HeldCatalog held;
  held.format = format;
  const bool kalm = format == Format::kKalmetrix;
  const bool durm = format == Format::kDurmond;
  const bool telv = format == Format::kTelvanto;
  std::set<std::string> described;  // telvconv: stored names with a description
  HeldCopy archive;
  bool archive_kept = false;
  for (const std::string& line : split_lines(listing)) {
    const std::vector<std::string> f = tab_fields(line);
    if (f[0] == "disk") {
      held.disks.push_back({static_cast<int>(held.disks.size()) + 1, f[1]});
      continue;
    }
    HeldCopy c;
    c.disk = held.disks.back().number;
    c.volume = f[1];
    const bool member = f[0] == "member";
    const std::string name = member ? f[4] : f[2];
    const std::string ext = member ? f[5] : f[3];
    std::string full = ext.empty() ? name : name + "." + ext;
    if (durm) full = without_blanks(full);
    if (telv) full = trim_right(full);
    c.name = upper_az(full);
    c.type = known_type(ext) ? ext : "";
    c.stored = c.type.empty() ? c.name : c.name.substr(0, c.name.size() - 4);
    c.date = telv ? "1992-05-31" : (member ? f[7] : f[6]);
    c.size = telv ? 0 : std::stoull(member ? f[6] : f[5]);
    if (member) {
      if (!archive_kept) continue;
      c.member = true;
      // The archive's name part as the source spells it.
      c.archive = f[2];
      c.archive_name = archive.name;
      c.directory = archive.directory;
      held.members.push_back(c);
      continue;
    }
    c.directory = kalm ? f[4] : telv ? "\\" : f[4];
    if (durm) {
      while (!c.directory.empty() && c.directory.front() == ' ') c.directory.erase(0, 1);
      c.directory = trim_right(c.directory);
    }
    held.files.push_back(c);
    archive = c;
    archive_kept = !telv && member_archive(ext);
    const std::string description = f[7];
    if (durm) {
      held.descriptions.push_back(
          {c.stored, c.name,
           trim_right(description).empty() ? "catalog only" : lower_az(trim_right(description)),
           c.date, c.size});
    } else if (telv && !description.empty() && described.insert(c.stored).second) {
      held.descriptions.push_back({c.stored, c.name, lower_az(description), c.date, c.size});
    }
  }
  return held;
}

// The three catalogs: "kal", "dur" and "tel" below the drive root, each
// with its listing, converted into an empty Vorna catalog of its own; the
// Kalmetrix and Durmond ones get their first two disks a second time.
class OddCatalogsTest : public VornadbTest {
 protected:
  void SetUp() override {
    struct Source {
      Format format;
      const char* dir;
      const char* mkcatalog;
      const char* converter;
      const char* seed;
    };
    const Source sources[] = {
        {Format::kKalmetrix, "kal", "kalmetrix", VORNA_KALMCONV, "11"},
        {Format::kDurmond, "dur", "durmond", VORNA_DURMCONV, "12"},
        {Format::kTelvanto, "tel", "telvanto", VORNA_TELVCONV, "13"},
    };
    for (const Source& s : sources) {
      const std::string dir = drive_.host(s.dir);
      ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
      tools::Run r = run_program(VORNA_VORNADB, {"create-catalog", "."}, dir, drive_.root());
      ASSERT_EQ(r.status, 0) << r.err;
      r = run_program(VORNA_MKCATALOG,
                      {s.mkcatalog, "src", "--odd-names", "--seed", s.seed, "--disks", "5",
                       "--files", "14", "--archives", "3", "--members", "4", "--described", "70",
                       "--list", "src.lst"},
                      dir, drive_.root());
      ASSERT_EQ(r.status, 0) << r.err;
      r = run_program(s.converter, {"src"}, dir, drive_.root());
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      std::string listing = slurp(dir + "/src.lst");
      // The first two disks once more under other volume names: copies of
      // the same size (Telvanto's are all 0 anyway).
      if (s.format != Format::kTelvanto) {
        r = run_program(VORNA_MKCATALOG,
                        {s.mkcatalog, "again", "--odd-names", "--seed", s.seed, "--disks", "2",
                         "--files", "14", "--archives", "3", "--members", "4", "--described",
                         "70", "--prefix", "AGAIN", "--list", "again.lst"},
                        dir, drive_.root());
        ASSERT_EQ(r.status, 0) << r.err;
        r = run_program(s.converter, {"again"}, dir, drive_.root());
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        listing += slurp(dir + "/again.lst");
      }
      catalogs_.push_back(held_from_listing(s.format, listing));
      catalogs_.back().dir = s.dir;
    }
  }

  // The CSV rows (header dropped) of a vornadb command on a catalog, its
  // texts in code page 437 (the default), as the user reads them.
  std::vector<std::vector<std::string>> csv_rows(std::vector<std::string> args, int* status) {
    args.insert(args.end(), {"--format", "csv"});
    tools::Run r = vornadb(args);
    *status = r.status;
    std::vector<std::vector<std::string>> rows = parse_csv(r.out);
    if (!rows.empty()) rows.erase(rows.begin());
    return rows;
  }

  std::vector<HeldCatalog> catalogs_;
};

}  // namespace tools

#endif  // VORNA_TESTS_TOOLS_ODD_CATALOGS_H_
