/*
 * Builds an invented disk catalog in memory from one random stream and then hands it to a
 * foreign-format writer or prints it as text. sample_generate fills a SampleCatalog disk by disk.
 * sample_write picks one of three converters, each of which copies the neutral catalog into the
 * structures of its format and calls that format's writer. sample_list walks the same catalog and
 * blanks the values the chosen format does not carry, so a change to what a writer stores needs
 * the matching change there. Because all values come from one SampleRandom in sequence, adding,
 * dropping or reordering a draw changes everything generated after it for a given seed.
 */
#include "tools/mkcatalog/sample.h"

#include <set>

#include "tools/mkcatalog/random.h"
#include "tools/writers/foreign_writers.h"

namespace {

// No word is longer than seven characters, so each fits the eight-character name part with room
// for a one-digit suffix.
const char* const kWords[] = {"README", "SETUP",  "INSTALL", "NOTES",  "LETTER", "REPORT",
                              "BUDGET", "PHOTO",  "SCORES",  "DRIVER", "CONFIG", "TOOLS",
                              "MUSIC",  "SOUND",  "PRINT",   "BACKUP", "EDITOR", "CHESS",
                              "MAZE",   "PAINT",  "INVOICE", "RECIPE", "ATLAS",  "CLOCK"};
// TXT and EXE stand twice and so take four of the twelve places; the empty entry yields files
// without an extension.
const char* const kExtensions[] = {"TXT", "DOC", "EXE", "COM", "BAT", "SYS",
                                   "GIF", "DAT", "BAS", "",    "TXT", "EXE"};
// ZOO has no kind of its own in durmond_kind and is written there as DURMOND_OTHER_ARCHIVE.
const char* const kArchiveExtensions[] = {"ZIP", "ZIP", "LZH", "ARC", "ARJ", "ZOO"};
const char* const kDirectories[] = {"\\", "\\UTIL", "\\GAMES", "\\DOCS", "\\PICS", "\\SRC"};
const char* const kDescriptions[] = {"Text editor",     "Letter To Bob",   "Chess game",
                                     "Printer driver",  "Budget for 1993", "Scanned photo",
                                     "Install program", "Sound samples",   "Maze game",
                                     "Recipe database"};
const char* const kCategories[] = {"Games", "Utilities", "Documents", "Pictures"};

// Days stop at 28 so that any month, February included, gives a valid date.
SampleDate random_date(SampleRandom* r) {
  SampleDate d;
  d.year = static_cast<int>(r->range(1985, 1999));
  d.month = static_cast<int>(r->range(1, 12));
  d.day = static_cast<int>(r->range(1, 28));
  return d;
}

// A name part unique among `used` (with the extension): a word, with a
// number appended when the word is taken.
std::string unique_name(SampleRandom* r, const std::string& extension, std::set<std::string>* used) {
  // The word is drawn once and clashes are settled by counting, so a clash uses up no extra random
  // numbers.
  std::string word = r->pick(kWords);
  std::string name = word;
  // The dot goes into the set even for an empty extension, so README.TXT and README.DOC may stand
  // side by side while a second README.TXT becomes README2.TXT.
  for (int n = 2; used->count(name + "." + extension) != 0; ++n) {
    std::string suffix = std::to_string(n);
    // The word gives way to the number to stay within eight characters: INSTALL with 2 is
    // INSTALL2, with 10 it is INSTAL10.
    name = word.substr(0, 8 - suffix.size()) + suffix;
  }
  used->insert(name + "." + extension);
  return name;
}

// Longer text passes through uncut, so the caller has to keep it within the field's width.
std::string fill_blanks(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string date_text(const SampleDate& d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

std::string with_extension(const std::string& name, const std::string& extension) {
  return extension.empty() ? name : name + "." + extension;
}

uint8_t durmond_kind(const std::string& extension) {
  if (extension == "ZIP") return DURMOND_ZIP;
  if (extension == "LZH") return DURMOND_LZH;
  if (extension == "ARC") return DURMOND_ARC;
  if (extension == "ARJ") return DURMOND_ARJ;
  return DURMOND_OTHER_ARCHIVE;
}

int32_t durmond_number(const SampleDate& d) { return durmond_date(d.year, d.month, d.day); }

// Works in two passes, since file entries refer to directories by number: the directory table is
// gathered first, in order of first appearance, and the entries are built after it.
bool write_kalmetrix(const std::string& base, const SampleCatalog& catalog) {
  KalmetrixCatalog k;
  k.categories = catalog.categories;
  for (const SampleDisk& disk : catalog.disks) {
    for (const SampleFile& f : disk.files) {
      bool known = false;
      for (const std::string& d : k.directories) known = known || d == f.directory;
      if (!known) k.directories.push_back(f.directory);
    }
  }
  auto directory_index = [&](const std::string& dir) {
    for (size_t i = 0; i < k.directories.size(); ++i) {
      if (k.directories[i] == dir) return static_cast<uint16_t>(i);
    }
    // Not reached for the files below, because the first pass entered the directory of each of
    // them.
    return static_cast<uint16_t>(0);
  };
  // Files are passed without their disk and members without their archive, so the order of the
  // entries carries that link: a disk, then its files, each archive directly followed by its
  // members.
  for (const SampleDisk& disk : catalog.disks) {
    k.entries.push_back(kalmetrix_disk(disk.volume, disk.byte_count, disk.category,
                                       dos_date(disk.date.year, disk.date.month, disk.date.day),
                                       disk.disk_value));
    for (const SampleFile& f : disk.files) {
      k.entries.push_back(kalmetrix_file(f.name, f.extension, directory_index(f.directory), f.size,
                                         dos_stamp(f.date.year, f.date.month, f.date.day)));
      for (const SampleMember& m : f.members) {
        k.entries.push_back(kalmetrix_member(m.name, m.extension, m.size,
                                             dos_stamp(m.date.year, m.date.month, m.date.day)));
      }
    }
  }
  return kalmetrix_write(base, k);
}

bool write_durmond(const std::string& base, const SampleCatalog& catalog) {
  DurmondCatalog d;
  for (const SampleDisk& disk : catalog.disks) {
    DurmondDisk dd;
    // Blank-filled like the file records' volume field, so that both name
    // the disk the same way.
    dd.volume = fill_blanks(disk.volume, 11);
    dd.date_number = durmond_number(disk.date);
    dd.disk_value = disk.disk_value;
    // Counts regular files and archives but not archive members, although members get records of
    // their own below. The field is 16-bit, so a disk should have no more than 32767 files.
    dd.file_count = static_cast<int16_t>(disk.files.size());
    dd.byte_count = disk.byte_count;
    d.disks.push_back(dd);
    for (const SampleFile& f : disk.files) {
      DurmondFile df;
      df.name_field = durmond_name(f.name, f.extension);
      df.directory = f.directory;
      df.volume = fill_blanks(disk.volume, 11);
      df.size = f.size;
      df.date_number = durmond_number(f.date);
      df.kind = DURMOND_REGULAR;
      df.description = f.description;
      d.files.push_back(df);
      std::string archive = with_extension(f.name, f.extension);
      // The archive field gets the full name when that fits eight characters, otherwise the name
      // part alone: MAZE.ZIP has exactly eight and stays, CHESS.ZIP has nine and becomes CHESS.
      if (archive.size() > 8) archive = f.name;
      for (const SampleMember& m : f.members) {
        DurmondFile dm;
        dm.name_field = durmond_name(m.name, m.extension);
        dm.directory = f.directory;
        dm.volume = fill_blanks(disk.volume, 11);
        dm.archive = archive;
        dm.size = m.size;
        dm.date_number = durmond_number(m.date);
        // The kind follows the extension of the archive that holds the member, not the member's
        // own.
        dm.kind = durmond_kind(f.extension);
        d.files.push_back(dm);
      }
    }
  }
  return durmond_write(base, d);
}

bool write_telvanto(const std::string& base, const SampleCatalog& catalog) {
  TelvantoCatalog t;
  for (const SampleDisk& disk : catalog.disks) {
    TelvantoDisk td;
    td.volume = fill_blanks(disk.volume, 11);
    // Division drops a partial kilobyte; sample_generate makes whole multiples of 1024, so its
    // sizes come through exactly.
    td.size_kb = static_cast<int16_t>(disk.byte_count / 1024);
    for (const SampleFile& f : disk.files) {
      TelvantoFile tf;
      // Twelve is eight for the name, one for the dot and three for the extension.
      tf.name = fill_blanks(with_extension(f.name, f.extension), 12);
      tf.described = !f.description.empty();
      tf.description = f.description;
      td.files.push_back(tf);
    }
    t.disks.push_back(td);
  }
  return telvanto_write(base, t);
}

}  // namespace

const char* sample_default_prefix(SampleFormat format) {
  switch (format) {
    case SampleFormat::kKalmetrix: return "KALM";
    case SampleFormat::kDurmond: return "DURM";
    case SampleFormat::kTelvanto: return "TELV";
  }
  return "DISK";
}

SampleCatalog sample_generate(uint64_t seed, const SampleSize& size, const std::string& prefix) {
  SampleRandom r{seed};
  SampleCatalog c;
  for (const char* name : kCategories) c.categories.push_back(name);
  for (int32_t i = 0; i < size.disks; ++i) {
    SampleDisk disk;
    disk.volume = sample_volume_name(prefix, size.disks, i);
    // Drawn in kilobytes from 360 to 1440, so the largest disk has 1440 * 1024 = 1474560 bytes.
    disk.byte_count = static_cast<uint32_t>(r.range(360, 1440)) * 1024u;
    disk.disk_value = static_cast<uint32_t>(r.next());
    // With four categories the range is -1 to 3: an index into the category list, or -1 for none.
    disk.category = static_cast<int16_t>(r.range(-1, static_cast<int64_t>(c.categories.size()) - 1));
    disk.date = random_date(&r);
    // One set serves the whole disk, so a name is not repeated even in another directory.
    std::set<std::string> used;
    // Archives stand at random places among the regular files.
    int32_t files_left = size.files, archives_left = size.archives;
    while (files_left + archives_left > 0) {
      // An archive is chosen with the chance archives_left out of all that are left, which spreads
      // the archives evenly and still ends with exactly the numbers asked for. With 5 files and 1
      // archive left the draw is 0 to 5 and only 0 gives the archive. Once one kind has run out,
      // the other is taken without a draw.
      bool archive = archives_left > 0 && (files_left == 0 || r.range(0, files_left + archives_left - 1) < archives_left);
      SampleFile f;
      f.extension = archive ? r.pick(kArchiveExtensions) : r.pick(kExtensions);
      f.name = unique_name(&r, f.extension, &used);
      f.directory = r.pick(kDirectories);
      f.size = static_cast<uint32_t>(r.range(1, 400000));
      f.date = random_date(&r);
      // The draw of 0 to 99 makes the percentage exact at its ends: 0 describes no file and 100
      // describes each one.
      if (r.range(0, 99) < size.described) f.description = r.pick(kDescriptions);
      if (archive) {
        // A fresh set per archive, so a member may share its name with a file of the disk or a
        // member of another archive.
        std::set<std::string> member_names;
        for (int32_t m = 0; m < size.members; ++m) {
          SampleMember member;
          member.extension = r.pick(kExtensions);
          member.name = unique_name(&r, member.extension, &member_names);
          member.size = static_cast<uint32_t>(r.range(1, 200000));
          member.date = random_date(&r);
          f.members.push_back(member);
        }
        --archives_left;
      } else {
        --files_left;
      }
      disk.files.push_back(f);
    }
    c.disks.push_back(disk);
  }
  return c;
}

std::string sample_volume_name(const std::string& prefix, int32_t disks, int32_t index) {
  int digits = 3;
  // 999 disks leave three digits, 1000 give four and 10000 give five.
  for (int32_t n = disks; n >= 1000; n /= 10) ++digits;
  // With three digits at most eight characters of the prefix remain.
  std::string stem = prefix.substr(0, prefix.size() + digits > 11 ? 11 - digits : prefix.size());
  std::string number = std::to_string(index + 1);
  // Needs an index from 0 to disks - 1, so that the number is never longer than the digits counted
  // for it. Prefix KALM, 3 disks and index 0 give KALM001.
  return stem + std::string(static_cast<size_t>(digits) - number.size(), '0') + number;
}

bool sample_write(SampleFormat format, const std::string& base, const SampleCatalog& catalog) {
  switch (format) {
    case SampleFormat::kKalmetrix: return write_kalmetrix(base, catalog);
    case SampleFormat::kDurmond: return write_durmond(base, catalog);
    case SampleFormat::kTelvanto: return write_telvanto(base, catalog);
  }
  return false;
}

void sample_list(FILE* out, SampleFormat format, const SampleCatalog& catalog) {
  const bool kalmetrix = format == SampleFormat::kKalmetrix;
  const bool telvanto = format == SampleFormat::kTelvanto;
  for (const SampleDisk& disk : catalog.disks) {
    std::string category = kalmetrix ? std::to_string(disk.category) : "";
    std::string value = telvanto ? "" : std::to_string(disk.disk_value);
    // The text made by date_text is a temporary that lives until the whole fprintf call has ended,
    // so its c_str may be passed directly.
    std::fprintf(out, "disk\t%s\t%u\t%s\t%s\t%s\n", disk.volume.c_str(), disk.byte_count,
                 value.c_str(), telvanto ? "" : date_text(disk.date).c_str(), category.c_str());
    for (const SampleFile& f : disk.files) {
      std::string size = telvanto ? "" : std::to_string(f.size);
      std::fprintf(out, "file\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", disk.volume.c_str(),
                   f.name.c_str(), f.extension.c_str(), telvanto ? "" : f.directory.c_str(),
                   size.c_str(), telvanto ? "" : date_text(f.date).c_str(),
                   kalmetrix ? "" : f.description.c_str());
      if (telvanto) continue;
      for (const SampleMember& m : f.members) {
        std::fprintf(out, "member\t%s\t%s\t%s\t%s\t%s\t%u\t%s\n", disk.volume.c_str(),
                     f.name.c_str(), f.extension.c_str(), m.name.c_str(), m.extension.c_str(),
                     m.size, date_text(m.date).c_str());
      }
    }
  }
}
