/*
 * Splits a command line into positionals, flags and option values in one left-to-right pass,
 * checking each dashed word against the grammar the command passes in. Values collect per option
 * name in a map, from which lookups return either the last one or the full list. The number and
 * format helpers work on text the parse has stored and leave the wording of errors to the caller.
 * When parsing fails, the output keeps what was stored before the bad word.
 */
#include "tools/vornadb/cli.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {
bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}
// Has static storage so that all() can return a reference even for an option that was not given.
const std::vector<std::string> kNoValues;
}  // namespace

bool CliArgs::has_flag(const std::string& name) const { return contains(flags, name); }

std::string CliArgs::value(const std::string& name, const std::string& fallback) const {
  auto it = values.find(name);
  if (it == values.end() || it->second.empty()) return fallback;
  return it->second.back();
}

const std::vector<std::string>& CliArgs::all(const std::string& name) const {
  auto it = values.find(name);
  return it == values.end() ? kNoValues : it->second;
}

bool CliArgs::has(const std::string& name) const { return values.count(name) != 0; }

bool cli_parse(int argc, char** argv, int first, const CliGrammar& grammar, CliArgs* out,
               std::string* error) {
  bool options_done = false;
  for (int i = first; i < argc; ++i) {
    std::string arg = argv[i];
    // A lone "-" and an empty argument are shorter than two characters, so they count as
    // positional, as does everything after "--".
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      out->positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      out->help = true;
      continue;
    }
    std::string name = arg;
    std::string inline_value;
    bool has_inline = false;
    // Long options split at the first '=': "--index=a=b" gives the name "--index" and the value
    // "a=b".
    size_t eq = arg.find('=');
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      inline_value = arg.substr(eq + 1);
      has_inline = true;
    }
    // A flag written with "=value" fails this test and, unless it is also a value option, ends up
    // reported as unknown.
    if (contains(grammar.flags, name) && !has_inline) {
      out->flags.push_back(name);
    } else if (contains(grammar.value_options, name)) {
      if (has_inline) {
        out->values[name].push_back(inline_value);
      } else if (i + 1 < argc) {
        // The next word is taken whatever it looks like: "--index --raw" makes "--raw" the index
        // name.
        out->values[name].push_back(argv[++i]);
      } else {
        *error = "option " + name + " needs a value";
        return false;
      }
    } else {
      *error = "unknown option " + arg;
      return false;
    }
  }
  return true;
}

bool cli_number(const std::string& text, long min, long max, long* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  // errno catches overflow and *end catches trailing text such as "12x". `out` is written on
  // success alone, so a caller's preset default survives a failure.
  if (errno != 0 || end == nullptr || *end != '\0' || v < min || v > max) return false;
  *out = v;
  return true;
}

std::string cli_format(const CliArgs& args) {
  std::string format = args.value("--format", "table");
  for (char& c : format) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return format;
}
