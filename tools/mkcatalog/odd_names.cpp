#include "tools/mkcatalog/odd_names.h"

#include <set>
#include <string>

#include "tools/mkcatalog/random.h"

namespace {

// Name parts of at most 8 bytes: upper-case accents (0x90 E acute, 0x8E A
// umlaut, 0x99 O umlaut, 0x9A U umlaut, 0x80 C cedilla), lower-case ones
// that no converter upper-cases (0x82 e acute), inner blanks, * and ?. A byte
// followed by a hex digit is written in octal (\232 is 0x9A).
const char* const kOddNames[] = {"CAF\x90",    "\x8EPFEL",   "\x99L",      "\232BER",
                                 "GAR\x80ON",  "r\x82sum\x82", "MY FILE",  "NO  WAY",
                                 "A*B",        "WHAT?",      "STAR*",      "?MARK",
                                 "BRIEF A",    "*"};
// Directories of at most 13 bytes, one of them two levels deep.
const char* const kOddDirectories[] = {"\\CAF\x90",      "\\MY DOCS",   "\\A*B?",
                                       "\\DOCS\\\x8ERGER", "\\\232BER\\X Y"};
// Descriptions of at most 30 bytes: lower-case accents (0x82 e acute, 0x84
// a umlaut, 0x94 o umlaut, 0x81 u umlaut, 0x87 c cedilla, 0xA4 n tilde),
// a leading blank, double blanks, wildcard characters.
const char* const kOddDescriptions[] = {
    " Letter to Bob",         "Caf\x82 menu  for Bob",  "50% off *.TXT?",
    "R\x82sum\x82 f\x81r Bob", "Gar\x87on  \x84rger",    "what? * ok",
    "Ni\xA4o  letter",        "\x94l and *.* files",    "letter to BOB, caf\x82"};

// `name` made unique among `used` (with the extension) as sample_generate
// does it: a number replaces its last characters.
std::string unique(const std::string& name, const std::string& extension,
                   std::set<std::string>* used) {
  std::string candidate = name;
  for (int n = 2; used->count(candidate + "." + extension) != 0; ++n) {
    const std::string suffix = std::to_string(n);
    std::string stem = name.substr(0, 8 - suffix.size());
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    candidate = stem + suffix;
  }
  used->insert(candidate + "." + extension);
  return candidate;
}

}  // namespace

void sample_odd_names(uint64_t seed, SampleCatalog* catalog) {
  // A stream of its own, so that the rest of the catalog stays what the
  // seed gives without odd names.
  SampleRandom r{seed ^ 0x6F64646E616D6573ull};
  for (SampleDisk& disk : catalog->disks) {
    std::set<std::string> used;
    for (const SampleFile& f : disk.files) used.insert(f.name + "." + f.extension);
    for (SampleFile& f : disk.files) {
      if (r.one_in(3)) {
        used.erase(f.name + "." + f.extension);
        f.name = unique(r.pick(kOddNames), f.extension, &used);
      }
      if (r.one_in(3)) f.directory = r.pick(kOddDirectories);
      if (!f.description.empty()) f.description = r.pick(kOddDescriptions);
      std::set<std::string> members;
      for (const SampleMember& m : f.members) members.insert(m.name + "." + m.extension);
      for (SampleMember& m : f.members) {
        if (!r.one_in(3)) continue;
        members.erase(m.name + "." + m.extension);
        m.name = unique(r.pick(kOddNames), m.extension, &members);
      }
    }
  }
}
