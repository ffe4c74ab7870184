// mkcatalog: writes sample or synthetic disk catalogs in the three foreign
// formats, for trying and measuring the converters.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/version.h"
#include "tools/mkcatalog/odd_names.h"
#include "tools/mkcatalog/realistic.h"
#include "tools/mkcatalog/sample.h"

namespace {

// main itself sets only the seed's default. The size defaults come with SampleSize and the prefix
// from sample_default_prefix, so the values quoted here have to be changed together with those.
// The exit codes listed at the end are the ones main and usage return.
const char kHelp[] =
    "usage: mkcatalog FORMAT BASE [--seed N] [--disks N] [--files N]\n"
    "                 [--archives N] [--members N] [--described PERCENT]\n"
    "                 [--prefix TEXT] [--profile plain|realistic] [--odd-names]\n"
    "                 [--list FILE] [--force]\n"
    "       mkcatalog --version\n\n"
    "Writes a disk catalog in FORMAT under the host base name BASE, the name a\n"
    "converter takes as its argument:\n"
    "  kalmetrix  BASE.db and BASE1.db   (for kalmconv)\n"
    "  durmond    BASE.sum and BASE.dta  (for durmconv)\n"
    "  telvanto   BASE.QX7               (for telvconv)\n\n"
    "The catalog is generated from the seed and the size; the same values always\n"
    "give the same catalog. Defaults give a small sample.\n"
    "  --seed N          seed of the generator (default 1)\n"
    "  --disks N         number of disks (default 3)\n"
    "  --files N         regular files per disk, archives not counted (default 5)\n"
    "  --archives N      archives per disk (default 1)\n"
    "  --members N       files inside each archive (default 3)\n"
    "  --described P     percentage of files with a description (default 50)\n"
    "  --prefix TEXT     volume names are TEXT and a number (default KALM, DURM\n"
    "                    or TELV by format, so the three samples can go into one\n"
    "                    Vorna catalog)\n"
    "  --profile P       plain (the default): names from two dozen words, the\n"
    "                    sizes exactly as given; realistic: names the way real\n"
    "                    disks hold them (a few very common ones, a long tail\n"
    "                    of names found once), directories of up to three\n"
    "                    levels, and files per disk, archives per disk and\n"
    "                    members per archive varying around the sizes given\n"
    "  --odd-names       give about one name and directory in three, and every\n"
    "                    description, DOS accents (bytes 0x80-0xFF), blanks\n"
    "                    inside, or the wildcard characters * and ?\n"
    "  --list FILE       also write what the catalog holds as tab-separated lines\n"
    "                    (\"-\" for standard output; a value the format does not\n"
    "                    hold is empty):\n"
    "                      disk VOLUME BYTES VALUE DATE CATEGORY\n"
    "                      file VOLUME NAME EXT DIRECTORY SIZE DATE DESCRIPTION\n"
    "                      member VOLUME ARCHIVE ARCHIVE-EXT NAME EXT SIZE DATE\n"
    "Each format holds what it can: Kalmetrix has no descriptions; Telvanto has\n"
    "no directories, dates, sizes or archive members (its files all land in the\n"
    "root directory, dated 31 May 1992). Archives are ZIP, LZH, ARC, ARJ or ZOO;\n"
    "the converters record no members of ZOO archives.\n\n"
    "  --force           overwrite catalog files (and the --list FILE) that\n"
    "                    exist already; without it nothing is written then\n\n"
    "Exit status: 0 success, 1 a file exists already or could not be written,\n"
    "2 usage error.\n";

// Hands back the exit status, so that main can leave with "return usage(...)" at the point where
// an argument fails.
int usage(const std::string& message) {
  std::fprintf(stderr, "mkcatalog: %s\nTry 'mkcatalog --help'.\n", message.c_str());
  return 2;
}

// Reads the whole of `text` as a decimal number in [min, max], both ends included. On failure *out
// keeps its old value, so a caller may pass a variable that already holds a default, as main does
// with the seed.
bool number(const char* text, long long min, long long max, long long* out) {
  // Without this check an empty value, as in "--disks=", would pass as 0: strtoll converts
  // nothing, returns 0 and leaves `end` on the terminating zero.
  if (text == nullptr || *text == '\0') return false;
  // strtoll sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would make a good number look bad.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  // Three kinds of bad text end here: "12x" stops at the x, "abc" stops at its first letter, and a
  // number too large for 64 bits sets errno.
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  *out = v;
  return true;
}

// The files a catalog of `format` consists of, as suffixes of its base name.
std::vector<const char*> catalog_suffixes(SampleFormat format) {
  // The check for existing files in main relies on this list, so it has to name the files
  // sample_write creates for the format.
  switch (format) {
    case SampleFormat::kKalmetrix:
      // The second suffix continues the base name itself: BASE "GAMES" gives GAMES.db and
      // GAMES1.db.
      return {".db", "1.db"};
    case SampleFormat::kDurmond:
      return {".sum", ".dta"};
    case SampleFormat::kTelvanto:
    default:
      return {".QX7"};
  }
}

}  // namespace

// Works in a fixed order: read all arguments, check them together, look for existing files,
// generate the catalog in memory, write it, then write the list. Every usage error therefore
// returns before a file is opened for writing.
int main(int argc, char** argv) {
  std::string positional[2];
  int positional_count = 0;
  long long seed = 1;
  SampleSize size;
  std::string prefix;
  std::string list;
  bool prefix_given = false;
  bool force = false;
  bool odd_names = false;
  bool realistic = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Acts as soon as it is reached, so arguments after it are not looked at, while a bad one
    // before it has already been reported.
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("mkcatalog (Vorna catalog converters) %s\n", CAT_VERSION);
      return 0;
    }
    // Options without a value are matched whole and must be handled before the value step below,
    // which would otherwise swallow the next argument.
    if (arg == "--force") {
      force = true;
      continue;
    }
    if (arg == "--odd-names") {
      odd_names = true;
      continue;
    }
    // rfind with position 0 tests only the start of the argument. A word with a single dash, other
    // than -h, thus counts as FORMAT or BASE.
    if (arg.rfind("--", 0) != 0) {
      if (positional_count == 2) return usage("too many arguments");
      positional[positional_count++] = arg;
      continue;
    }
    std::string value;
    // Accepts both "--disks=5" and "--disks 5". The split is at the first equals sign, so a value
    // may contain further ones, and a separate value is taken as it stands, which lets "--list -"
    // through.
    size_t eq = arg.find('=');
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return usage("option " + arg + " needs a value");
    }
    long long v = 0;
    const char* text = value.c_str();
    if (arg == "--seed") {
      // The upper bound is the largest signed 64-bit number and negatives are refused, so the
      // later casts to uint64_t keep the value.
      if (!number(text, 0, 0x7FFFFFFFFFFFFFFFll, &seed)) return usage("bad --seed");
    } else if (arg == "--disks") {
      // The bounds given to number in this and the following size options also make the narrowing
      // to int32_t lossless.
      if (!number(text, 0, 99999, &v)) return usage("--disks must be 0 to 99999");
      size.disks = static_cast<int32_t>(v);
    } else if (arg == "--files") {
      if (!number(text, 0, 5000, &v)) return usage("--files must be 0 to 5000");
      size.files = static_cast<int32_t>(v);
    } else if (arg == "--archives") {
      if (!number(text, 0, 1000, &v)) return usage("--archives must be 0 to 1000");
      size.archives = static_cast<int32_t>(v);
    } else if (arg == "--members") {
      if (!number(text, 0, 1000, &v)) return usage("--members must be 0 to 1000");
      size.members = static_cast<int32_t>(v);
    } else if (arg == "--described") {
      if (!number(text, 0, 100, &v)) return usage("--described must be 0 to 100");
      size.described = static_cast<int32_t>(v);
    } else if (arg == "--prefix") {
      if (value.empty() || value.size() > 8) return usage("--prefix must have 1 to 8 characters");
      prefix = value;
      // Options may come before FORMAT, and the default prefix depends on the format, so the
      // choice has to wait until the loop is over.
      prefix_given = true;
    } else if (arg == "--profile") {
      if (value != "plain" && value != "realistic") return usage("--profile must be plain or realistic");
      realistic = value == "realistic";
    } else if (arg == "--list") {
      list = value;
    } else {
      return usage("unknown option " + arg);
    }
  }
  if (positional_count != 2) return usage("give FORMAT and BASE");
  SampleFormat format;
  if (positional[0] == "kalmetrix") {
    format = SampleFormat::kKalmetrix;
  } else if (positional[0] == "durmond") {
    format = SampleFormat::kDurmond;
  } else if (positional[0] == "telvanto") {
    format = SampleFormat::kTelvanto;
  } else {
    return usage("FORMAT must be kalmetrix, durmond or telvanto");
  }
  // A Telvanto disk entry holds at most 65535 files.
  if (format == SampleFormat::kTelvanto && size.files + size.archives > 65535) {
    return usage("a Telvanto disk holds at most 65535 files");
  }
  if (!prefix_given) prefix = sample_default_prefix(format);

  // Nothing is written when a file of the catalog, or the list, is there
  // already and --force was not given.
  if (!force) {
    std::vector<std::string> files;
    for (const char* suffix : catalog_suffixes(format)) files.push_back(positional[1] + suffix);
    // "-" stands for standard output and is not a file name to look for.
    if (!list.empty() && list != "-") files.push_back(list);
    for (const std::string& file : files) {
      struct stat st;
      if (stat(file.c_str(), &st) == 0) {
        std::fprintf(stderr, "mkcatalog: %s exists already; give --force to overwrite it\n",
                     file.c_str());
        return 1;
      }
    }
  }
  SampleCatalog catalog = realistic
                              ? sample_generate_realistic(static_cast<uint64_t>(seed), size, prefix)
                              : sample_generate(static_cast<uint64_t>(seed), size, prefix);
  // Must come before both sample_write and sample_list, so that the files and the list show the
  // same rewritten names.
  if (odd_names) sample_odd_names(static_cast<uint64_t>(seed), &catalog);
  // The list comes after the catalog, so if only the list fails the exit status is 1 while the
  // catalog files remain.
  if (!sample_write(format, positional[1], catalog)) {
    std::fprintf(stderr, "mkcatalog: cannot write the catalog files of %s\n",
                 positional[1].c_str());
    return 1;
  }
  if (!list.empty()) {
    FILE* out = list == "-" ? stdout : std::fopen(list.c_str(), "w");
    if (out == nullptr) {
      std::fprintf(stderr, "mkcatalog: cannot write %s\n", list.c_str());
      return 1;
    }
    sample_list(out, format, catalog);
    // Output is buffered, so a full disk may show only when the buffer is flushed; ferror adds
    // failures from earlier writes.
    bool ok = std::fflush(out) == 0 && !std::ferror(out);
    // fclose stands first in the condition so that the file is closed even when `ok` is already
    // false. Standard output is left open.
    if (out != stdout) ok = std::fclose(out) == 0 && ok;
    if (!ok) {
      std::fprintf(stderr, "mkcatalog: cannot write %s\n", list.c_str());
      return 1;
    }
  }
  return 0;
}
