// Arguments back into one command tail, quoted the way the program's own parameter parser
// splits them again.
#include "platform/host/terminal/command_tail.h"

#include "platform/host/names/code_page.h"

namespace host {

namespace {

// Whether a double quote at AT of TEXT may open (OPENING) or close a quoted part: one that
// opens stands first or behind a backslash or the drive's colon, one that closes stands last,
// before a backslash or behind one.
bool quote_bounds_a_part(std::string_view text, size_t at, bool opening) {
  if (opening) return at == 0 || text[at - 1] == '\\' || text[at - 1] == ':';
  return at + 1 == text.size() || text[at + 1] == '\\' || text[at - 1] == '\\';
}

// Long names as a Windows command line takes them: double quotes around the whole file
// specification or around whole parts of it ("C:\Program Files\*.txt",
// C:\"Program Files"\*.txt) group and are dropped. Only when every quote of TEXT pairs up so:
// a host name can hold a quote (say "hi".txt), and such text stays as it is.
void drop_grouping_quotes(std::string &text) {
  size_t open = std::string::npos;
  size_t pairs = 0;
  for (size_t at = 0; at < text.size(); at++) {
    if (text[at] != '"') continue;
    if (open == std::string::npos) {
      if (!quote_bounds_a_part(text, at, true)) return;
      open = at;
    } else {
      if (!quote_bounds_a_part(text, at, false)) return;
      open = std::string::npos;
      pairs++;
    }
  }
  if (open != std::string::npos || pairs == 0) return;
  std::string dropped;
  for (char c : text)
    if (c != '"') dropped += c;
  text = std::move(dropped);
}

}  // namespace

bool build_command_tail(const std::vector<std::string_view> &arguments, std::string &tail,
                        bool long_names, std::string *why) {
  tail.clear();
  std::string converted;
  const size_t longest = long_names ? longest_long_command_tail : longest_command_tail;
  for (size_t i = 0; i < arguments.size(); i++) {
    converted.clear();
    if (long_names) {
      converted.assign(arguments[i]);
      drop_grouping_quotes(converted);
    } else {
      utf8_to_cp437(arguments[i], converted);
    }
    if (i > 0) tail += ' ';
    bool quote = converted.empty() || converted.find_first_of(" \t") != std::string::npos;
    char mark = converted.find('"') != std::string::npos ? '\'' : '"';
    // Quoted in either kind, the other kind's quote would end it early and another name would
    // be searched for. Only the first argument is the program's.
    if (i == 0 && quote && converted.find('\'') != std::string::npos &&
        converted.find('"') != std::string::npos) {
      if (why)
        *why =
            "the file specification holds blanks and both kinds of quote, which a command tail "
            "cannot carry: put ? in place of one of them";
      return false;
    }
    if (quote) tail += mark;
    tail += converted;
    if (quote) tail += mark;
    if (tail.size() > longest) {
      if (why) *why = "command line too long";
      return false;
    }
  }
  return true;
}

}  // namespace host
