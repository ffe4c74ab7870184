// A small command-line parser shared by the tool programs.
//
// A command line is split into positional arguments, flags ("--raw") and
// options that take a value ("--index NAME" or "--index=NAME"). Options may
// be repeated; every value is kept in order. "--" ends option parsing.
// Unknown options are an error, so a mistyped option never passes silently.
#ifndef VORNA_TOOLS_VORNADB_CLI_H_
#define VORNA_TOOLS_VORNADB_CLI_H_

#include <map>
#include <string>
#include <vector>

struct CliGrammar {
  std::vector<std::string> flags;          // e.g. "--raw"
  std::vector<std::string> value_options;  // e.g. "--index"
};

struct CliArgs {
  std::vector<std::string> positional;
  std::map<std::string, std::vector<std::string>> values;
  std::vector<std::string> flags;
  bool help = false;  // "--help" or "-h" was given

  bool has_flag(const std::string& name) const;
  // The last value of an option, or `fallback` when it was not given.
  std::string value(const std::string& name, const std::string& fallback = "") const;
  const std::vector<std::string>& all(const std::string& name) const;
  bool has(const std::string& name) const;
};

// Parses argv[first..argc). Returns false with `error` set on an unknown
// option or a missing option value.
bool cli_parse(int argc, char** argv, int first, const CliGrammar& grammar, CliArgs* out,
               std::string* error);

// Parses a decimal number in [min, max]; false when the text is not one.
bool cli_number(const std::string& text, long min, long max, long* out);

// The value of --format in `args` in lower case ("CSV" -> "csv"), or "table"
// when it was not given. The caller checks the result against the names it
// accepts, so an unknown value stays a usage error.
std::string cli_format(const CliArgs& args);

#endif  // VORNA_TOOLS_VORNADB_CLI_H_
