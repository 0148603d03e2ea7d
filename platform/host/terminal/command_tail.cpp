// Arguments back into one command tail, quoted the way the program's own parameter parser
// splits them again.
#include "platform/host/terminal/command_tail.h"

#include "platform/host/names/code_page.h"

namespace host {

bool build_command_tail(const std::vector<std::string_view> &arguments, std::string &tail,
                        bool long_names) {
  tail.clear();
  std::string converted;
  const size_t longest = long_names ? longest_long_command_tail : longest_command_tail;
  for (size_t i = 0; i < arguments.size(); i++) {
    converted.clear();
    if (long_names)
      converted.assign(arguments[i]);
    else
      utf8_to_cp437(arguments[i], converted);
    if (i > 0) tail += ' ';
    bool quote = converted.empty() || converted.find_first_of(" \t") != std::string::npos;
    char mark = converted.find('"') != std::string::npos ? '\'' : '"';
    if (quote) tail += mark;
    tail += converted;
    if (quote) tail += mark;
    if (tail.size() > longest) return false;
  }
  return true;
}

}  // namespace host
