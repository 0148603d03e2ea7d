// The Linux command line read as Unix tools read it: options first, then the DOS command tail.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host/terminal/console.h"

namespace host {

// What the options asked for. An option added to the table in options.cpp keeps its value here.
struct Options {
  bool help = false;
  bool version = false;
  bool images = false;  // the operands are a file specification and a collection to search
  // --drive L=VALUE, in the order given: as DIRSCAN_DRIVE_L=VALUE, and before it.
  std::vector<std::pair<char, std::string_view>> drives;
  bool long_names = false;      // --lfn
  bool line_end_given = false;  // --null or --lf
  LineEnd line_end = LineEnd::crlf;
  ResultForm form = ResultForm::printed;  // --host-paths, --json
  // The arguments after the options: the DOS command tail is built from them.
  std::vector<std::string_view> operands;
};

// One row of the option table. An option has a short name, a long name or both; one that takes
// a value gets it as --name=VALUE, --name VALUE, -xVALUE or -x VALUE. A repeatable option's
// apply sees every occurrence; the others may be given more than once, the last one counting.
struct OptionRow {
  char short_name;         // 0 when there is none
  const char *long_name;   // without the leading --; nullptr when there is none
  const char *value_name;  // nullptr for a flag
  // Records the option in OPTIONS; false with WHY set when VALUE is not one it takes.
  bool (*apply)(Options &options, std::string_view value, std::string &why);
};

// Reads ARGUMENTS (argv without argv[0]). Every argument that begins with '-' is an option, up
// to "--" or to the first argument that does not ("-" alone is not); from there on every
// argument is an operand. False with ERROR set (a whole message line, without the program's
// name) for an option not in the table, a value missing, given to a flag, or refused.
bool read_options(const std::vector<std::string_view> &arguments, Options &options,
                  std::string &error);
// The same with another table (the tests' own).
bool read_options(const OptionRow *table, size_t rows,
                  const std::vector<std::string_view> &arguments, Options &options,
                  std::string &error);

// The second line under every refused command line.
constexpr const char *help_pointer = "Try 'dirscan --help' for more information.";

}  // namespace host
