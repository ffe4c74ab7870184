/*
 * Builds a catalog in memory whose names recur from disk to disk while others occur once. A pool
 * of names and a pool of directories are drawn first and serve the whole catalog; each disk then
 * takes a few directories and fills up with files and archives in mixed order, and draw_name
 * supplies the names of files and archive members alike. All draws come from one SampleRandom
 * stream, so adding, dropping or moving a draw changes everything after it for the same seed. The
 * pooled names are pointers into a string vector that sample_generate_realistic keeps alive until
 * it returns.
 */
#include "tools/mkcatalog/realistic.h"

#include <cmath>
#include <set>
#include <vector>

#include "tools/mkcatalog/random.h"

namespace {

// Owns nothing: the pointers lead to literals in kCommon or to strings in the storage of
// pooled_names.
struct Name {
  const char* name;
  const char* extension;
};

// The names nearly every disk of a collection holds somewhere, the most
// common first.
const Name kCommon[] = {
    {"README", "TXT"},   {"SETUP", "EXE"},    {"INSTALL", "EXE"},  {"FILE_ID", "DIZ"},
    {"INSTALL", "DAT"},  {"README", ""},      {"READ", "ME"},      {"LICENSE", "TXT"},
    {"ORDER", "FRM"},    {"REGISTER", "TXT"}, {"WHATSNEW", "TXT"}, {"VENDOR", "DOC"},
    {"CONFIG", "SYS"},   {"AUTOEXEC", "BAT"}, {"COMMAND", "COM"},  {"SETUP", "INF"},
    {"INSTALL", "BAT"},  {"GO", "BAT"},       {"MANUAL", "DOC"},   {"HISTORY", "TXT"},
    {"DESC", "SDI"},     {"MOUSE", "COM"},    {"UNZIP", "EXE"},    {"SETUP", "INI"},
    {"PKUNZIP", "EXE"},  {"HELP", "TXT"},     {"INDEX", "TXT"},    {"NEWS", "TXT"},
    {"SHAREWAR", "TXT"}, {"CATALOG", "TXT"},  {"MAIN", "EXE"},     {"DRIVER", "SYS"},
    {"UPDATE", "TXT"},   {"FONTS", "DAT"},    {"SOUND", "CFG"},    {"PATCH", "EXE"},
    {"DISK1", "ID"},     {"DEMO", "EXE"},     {"BBS", "AD"},       {"FILES", "BBS"},
};

// Syllables of the pooled and the one-off names.
const char* const kSyllables[] = {
    "AB",  "AC", "AD",  "AL",  "AM",  "AN",  "AR",  "BA",  "BE",  "BI",  "BO",  "CA",
    "CO",  "CU", "DA",  "DE",  "DI",  "DO",  "EL",  "EM",  "EN",  "ER",  "FA",  "FI",
    "FO",  "GA", "GE",  "GO",  "HA",  "HE",  "IN",  "IS",  "KA",  "KE",  "LA",  "LE",
    "LI",  "LO", "MA",  "ME",  "MI",  "MO",  "NA",  "NE",  "NO",  "OR",  "PA",  "PE",
    "PI",  "PO", "RA",  "RE",  "RO",  "SA",  "SE",  "SI",  "SO",  "TA",  "TE",  "TI",
    "TO",  "TR", "UN",  "VA",  "VE",  "VI",  "WA",  "WI",  "ZA",  "ZE",  "CH",  "ST",
    "GR",  "PR", "QU",  "X",   "Z",   "K",   "MED", "NET", "DOS", "WIN", "CAD", "PIX",
    "SYS", "VGA", "EGA", "MOD", "SND", "GFX", "TXT", "ZIP", "ED",  "PRO", "MAX", "TEK"};

// Extensions of ordinary files, the common ones several times.
const char* const kExtensions[] = {"EXE", "EXE", "EXE", "COM", "TXT", "TXT", "TXT", "DOC",
                                   "DOC", "DAT", "DAT", "BAT", "SYS", "GIF", "GIF", "PCX",
                                   "BMP", "BAS", "C",   "H",   "PAS", "ASM", "OBJ", "LIB",
                                   "OVL", "DRV", "CFG", "INI", "HLP", "MOD", "VOC", "WAV",
                                   "MID", "FNT", "WK1", "DBF", "NDX", "BAK", "",    "ME"};
// Repeats act as weights, as in kExtensions: three of the eight entries are ZIP, so 3 archives in
// 8 get it on average.
const char* const kArchiveExtensions[] = {"ZIP", "ZIP", "ZIP", "LZH", "ARC", "ARJ", "ARJ", "ZOO"};

// Top levels and lower levels of the directory pool.
const char* const kTopDirectories[] = {"GAMES", "UTIL",  "DOCS",  "WINDOWS", "DOS",   "TEMP",
                                       "PROGS", "PICS",  "SOUND", "SRC",     "BIN",   "WORD",
                                       "DATA",  "TOOLS", "NET",   "FONTS",   "BBS",   "MISC"};
const char* const kLowerDirectories[] = {"SYSTEM", "DRIVERS", "SAVE",  "DATA",  "HELP",  "LIB",
                                         "INCLUDE", "OLD",    "NEW",   "BACKUP", "LEVELS", "MAPS",
                                         "DEMO",   "GIF",     "DOC",   "SETUP", "EXAMPLE", "TMP"};

const char* const kWords[] = {
    "Text",      "editor",   "Chess",    "game",     "Printer",  "driver",  "for",
    "the",       "and",      "with",     "Budget",   "1993",     "Scanned", "photo",
    "Install",   "program",  "Sound",    "samples",  "Maze",     "Recipe",  "database",
    "Shareware", "version",  "v1.2",     "v2.0",     "v3.1",     "Demo",    "Adventure",
    "Arcade",    "Space",    "shooter",  "Disk",     "cache",    "utility", "Menu",
    "system",    "Letter",   "to",       "Bob",      "Tax",      "return",  "Font",
    "collection", "VGA",     "graphics", "Music",    "player",   "MOD",     "files",
    "Modem",     "terminal", "BBS",      "door",     "Word",     "puzzle",  "Card",
    "games",     "Screen",   "saver",    "Virus",    "scanner",  "Backup",  "Source",
    "code",      "in",       "C",        "Pascal",   "library",  "Address", "book",
    "Calendar",  "Checkbook", "manager", "Flight",   "simulator", "Paint",  "Clip",
    "art",       "Mouse",    "Update",   "patch",    "Registered", "copy",  "old"};

// Joins one to four syllables, stopping at the first that would exceed max_length. With a limit of
// 8, MED, NET and DOS give MEDNET, since the third would make nine letters. max_length must be at
// least 1.
std::string syllable_name(SampleRandom* r, size_t max_length) {
  std::string name;
  const int64_t parts = r->range(1, 4);
  for (int64_t i = 0; i < parts; ++i) {
    const std::string s = r->pick(kSyllables);
    if (name.size() + s.size() > max_length) break;
    name += s;
  }
  // Reached when the first syllable is already too long, as AB is for a limit of 1.
  if (name.empty()) name = "A";
  return name;
}

// The pooled names: letters only, so that they never equal a one-off name
// (which ends in digits); drawn once per catalog.
std::vector<Name> pooled_names(SampleRandom* r, size_t count, std::vector<std::string>* storage) {
  // `storage` must be empty on entry, since the second loop indexes it from 0, and must stay alive
  // and unchanged as long as the pool is used.
  storage->reserve(count * 2);
  std::vector<Name> pool;
  pool.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    storage->push_back(syllable_name(r, 8));
    storage->push_back(r->pick(kExtensions));
  }
  // The pointers are taken only after the last push_back, because a vector that grows moves its
  // strings and can leave earlier c_str() results dangling. Even entries are names, odd ones
  // extensions.
  for (size_t i = 0; i < count; ++i) {
    pool.push_back({(*storage)[2 * i].c_str(), (*storage)[2 * i + 1].c_str()});
  }
  return pool;
}

// A name found nowhere else: letters and the running number of one-off
// names, eight characters at most.
std::string one_off_name(SampleRandom* r, uint64_t* counter) {
  const std::string digits = std::to_string((*counter)++);
  // The letters get what the digits leave of eight places: number 12 leaves six, as in MEDNET12.
  // Syllables hold no digits, so different numbers cannot give equal names.
  return syllable_name(r, digits.size() < 7 ? 8 - digits.size() : 1) + digits;
}

// Returns 300 different paths: the root, the top directories, then children of paths already in
// the pool, which is how deeper levels arise.
std::vector<std::string> directory_pool(SampleRandom* r) {
  std::vector<std::string> pool;
  pool.push_back("\\");
  for (const char* top : kTopDirectories) pool.push_back(std::string("\\") + top);
  while (pool.size() < 300) {
    // Index 0 is the root and is skipped, since appending to it would give a double backslash. The
    // skewed draw favours the early entries, the top directories.
    std::string dir = pool[1 + r->skewed(pool.size() - 1)];
    const std::string lower =
        r->range(0, 1) == 0 ? std::string(r->pick(kLowerDirectories)) : syllable_name(r, 8);
    // \UTIL\DRIVERS has exactly 13 characters and stays; \GAMES\DRIVERS has 14 and is drawn again.
    dir += "\\" + lower;
    // A Durmond directory field holds 13 characters.
    if (dir.size() > 13) continue;
    bool known = false;
    for (const std::string& d : pool) known = known || d == dir;
    if (!known) pool.push_back(dir);
  }
  return pool;
}

// Gives up to five words within 30 characters. "Registered collection" has 21, so "simulator" with
// its blank would make 31 and ends the text there.
std::string description(SampleRandom* r) {
  std::string text;
  const int64_t words = r->range(1, 5);
  for (int64_t i = 0; i < words; ++i) {
    const std::string w = r->pick(kWords);
    if (text.size() + (text.empty() ? 0 : 1) + w.size() > 30) break;
    if (!text.empty()) text += ' ';
    text += w;
  }
  // Lengthens very short texts: "C" becomes "C files".
  if (text.size() < 5) text += " files";
  return text;
}

SampleDate random_date(SampleRandom* r) {
  SampleDate d;
  d.year = static_cast<int>(r->range(1985, 1996));
  d.month = static_cast<int>(r->range(1, 12));
  // Stopping at 28 makes the day valid in every month, February included.
  d.day = static_cast<int>(r->range(1, 28));
  return d;
}

// Sizes from about a hundred bytes to a few megabytes, evenly on a log scale.
uint32_t file_size(SampleRandom* r) {
  // The exponent runs from 4.6 to 14.6, or about 99 bytes to 2.19 million. The middle, 9.6, is
  // about 14,800, so half the files are smaller than that.
  return static_cast<uint32_t>(std::exp(4.6 + r->unit() * 10.0));
}

// One instance serves all disks, so pooled names recur between them and the one-off number never
// restarts within a catalog.
struct NameSource {
  std::vector<Name> pool;
  uint64_t one_offs = 1;
};

// A name and extension for a file, unique among `used`; archives keep an
// archive extension.
void draw_name(SampleRandom* r, NameSource* names, bool archive, std::set<std::string>* used,
               std::string* name, std::string* extension) {
  // A taken name is drawn again in full, including its kind. The loop can always get out, because
  // the one-off branch brings a new number each time.
  for (;;) {
    const uint64_t kind = r->next() % 100;
    // Of 100 draws for a file about 25 are common names, 53 pooled and 22 one-off. Archives skip
    // the first branch, so their pooled share is 78.
    if (kind < 25 && !archive) {
      const Name& n = kCommon[r->skewed(sizeof kCommon / sizeof kCommon[0])];
      *name = n.name;
      *extension = n.extension;
    } else if (kind < 78) {
      const Name& n = names->pool[r->skewed(names->pool.size())];
      *name = n.name;
      *extension = archive ? r->pick(kArchiveExtensions) : n.extension;
    } else {
      *name = one_off_name(r, &names->one_offs);
      *extension = archive ? r->pick(kArchiveExtensions) : r->pick(kExtensions);
    }
    // The extension is part of the key, so README.TXT and README without one can share a disk.
    // Directories are not, so a name does not recur in another directory of it.
    if (used->insert(*name + "." + *extension).second) return;
  }
}

// An average of `mean` varied from half to one and a half times it.
int32_t around(SampleRandom* r, int32_t mean) {
  // Integer halving gives 3 to 7 for a mean of 5, and always 1 for a mean of 1.
  if (mean <= 0) return 0;
  return static_cast<int32_t>(r->range(mean - mean / 2, mean + mean / 2));
}

}  // namespace

SampleCatalog sample_generate_realistic(uint64_t seed, const SampleSize& size,
                                        const std::string& prefix) {
  // The constant separates this stream from the one sample_odd_names starts from the same seed.
  SampleRandom r{seed ^ 0x5EA1157Cull};
  SampleCatalog c;
  c.categories = {"Games", "Utilities", "Documents", "Pictures", "Sound", "Programming",
                  "Windows", "Business"};
  const uint64_t files = static_cast<uint64_t>(size.disks) *
                         static_cast<uint64_t>(size.files + size.archives);
  std::vector<std::string> storage;
  NameSource names;
  // A tenth of the expected files and archives, but at least 200 names: 3 disks of 6 entries still
  // get 200, while 1000 disks of 60 get 6000.
  names.pool = pooled_names(&r, files / 10 < 200 ? 200 : files / 10, &storage);
  const std::vector<std::string> directories = directory_pool(&r);

  c.disks.reserve(static_cast<size_t>(size.disks));
  for (int32_t i = 0; i < size.disks; ++i) {
    SampleDisk disk;
    disk.volume = sample_volume_name(prefix, size.disks, i);
    disk.byte_count = static_cast<uint32_t>(r.range(360, 1440)) * 1024u;
    disk.disk_value = static_cast<uint32_t>(r.next());
    // Indexes c.categories, with -1 as the one value that names none of them.
    disk.category = static_cast<int16_t>(r.range(-1, static_cast<int64_t>(c.categories.size()) - 1));
    disk.date = random_date(&r);
    // A disk uses a few directories of the pool.
    std::vector<std::string> disk_dirs;
    const int64_t dir_count = r.range(1, 5);
    // The same directory may be drawn twice, so a disk can use fewer than dir_count. At least one
    // is always there for the files to pick from.
    for (int64_t d = 0; d < dir_count; ++d) disk_dirs.push_back(directories[r.skewed(directories.size())]);
    std::set<std::string> used;
    int32_t files_left = around(&r, size.files);
    // Zero to twice the given number, which averages to it, so some disks have no archives.
    int32_t archives_left = size.archives > 0 ? static_cast<int32_t>(r.range(0, 2 * size.archives)) : 0;
    while (files_left + archives_left > 0) {
      // Picks an archive in proportion to what is left, which spreads them among the files: with 4
      // files and 1 archive to go, the chance is 1 in 5. Once one kind runs out, the other follows
      // without a draw.
      const bool archive =
          archives_left > 0 &&
          (files_left == 0 || r.range(0, files_left + archives_left - 1) < archives_left);
      SampleFile f;
      draw_name(&r, &names, archive, &used, &f.name, &f.extension);
      f.directory = disk_dirs[static_cast<size_t>(r.range(0, dir_count - 1))];
      f.size = file_size(&r);
      f.date = random_date(&r);
      // The draw is 0 to 99, so 0 percent describes no file and 100 percent every one.
      if (r.range(0, 99) < size.described) f.description = description(&r);
      if (archive) {
        // Members have a set of their own, so an archive may hold a README.TXT although the disk
        // has one too.
        std::set<std::string> member_names;
        // One to twice the given number less one: 3 gives 1 to 5, averaging 3, and an archive is
        // empty only if the size asks for no members.
        const int32_t members =
            size.members > 0 ? static_cast<int32_t>(r.range(1, 2 * size.members - 1)) : 0;
        for (int32_t m = 0; m < members; ++m) {
          SampleMember member;
          draw_name(&r, &names, false, &member_names, &member.name, &member.extension);
          member.size = file_size(&r);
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
