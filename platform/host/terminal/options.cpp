// The option table and the reader of the Linux command line.
#include "platform/host/terminal/options.h"

#include <cstddef>

namespace host {

namespace {

// Flag setters ignore the value and the reason: read_options refuses a value given to a row
// without a value_name before it gets here, so they cannot fail.
bool set_help(Options &options, std::string_view, std::string &) {
  options.help = true;
  return true;
}

bool set_version(Options &options, std::string_view, std::string &) {
  options.version = true;
  return true;
}

bool set_images(Options &options, std::string_view, std::string &) {
  options.images = true;
  return true;
}

// Splits a value such as "c=/tmp" into the pair ('C', "/tmp"). The second half stays a view into
// the argument's text, so that text must outlive options. "C=" passes, with an empty second half.
bool add_drive(Options &options, std::string_view value, std::string &why) {
  char letter = value.empty() ? 0 : value[0];
  if (letter >= 'a' && letter <= 'z') letter = char(letter - 0x20);
  // The size test stands before value[1], so a lone "C" is refused without reading past its end.
  // An empty value has already failed the letter test, as 0.
  if (letter < 'A' || letter > 'Z' || value.size() < 2 || value[1] != '=') {
    why = "'" + std::string(value) + "': not LETTER=FOLDER or LETTER=IMAGE[@N]";
    return false;
  }
  options.drives.emplace_back(letter, value.substr(2));
  return true;
}

bool set_long_names(Options &options, std::string_view, std::string &) {
  options.long_names = true;
  return true;
}

// One line end a run: a reader of NUL-ended paths takes LF-ended ones as one long path.
bool set_line_end(Options &options, LineEnd end, std::string &why) {
  // Repeating the same option passes; only the opposite one is refused. After --null, --lf arrives
  // with end == LineEnd::lf, so the message names '--null', the one given earlier.
  if (options.line_end_given && options.line_end != end) {
    why = std::string("not together with '") + (end == LineEnd::nul ? "--lf" : "--null") +
          "': lines end in one way";
    return false;
  }
  options.line_end = end;
  options.line_end_given = true;
  return true;
}

bool set_null(Options &options, std::string_view, std::string &why) {
  return set_line_end(options, LineEnd::nul, why);
}

bool set_lf(Options &options, std::string_view, std::string &why) {
  return set_line_end(options, LineEnd::lf, why);
}

// One output form a run: each JSON object carries the host path already, and a line in both
// forms at once could be read by neither kind of reader.
bool set_form(Options &options, ResultForm form, std::string &why) {
  // ResultForm::printed doubles as "none chosen yet", so no separate flag is kept as for line
  // ends.
  if (options.form != ResultForm::printed && options.form != form) {
    why = "not together with '--" + std::string(form == ResultForm::json ? "host-paths" : "json") +
          "': each JSON object holds the host path (host_path, or image and image_path)";
    return false;
  }
  options.form = form;
  return true;
}

bool set_host_paths(Options &options, std::string_view, std::string &why) {
  return set_form(options, ResultForm::host_path, why);
}

bool set_json(Options &options, std::string_view, std::string &why) {
  return set_form(options, ResultForm::json, why);
}

// The character '0' makes -0 the short form of --null, while a plain 0 means the row has no short
// name.
const OptionRow program_table[] = {
    {'h', "help", nullptr, set_help},    {'V', "version", nullptr, set_version},
    {0, "images", nullptr, set_images},  {0, "drive", "L=VALUE", add_drive},
    {0, "lfn", nullptr, set_long_names}, {'0', "null", nullptr, set_null},
    {0, "lf", nullptr, set_lf},          {0, "host-paths", nullptr, set_host_paths},
    {0, "json", nullptr, set_json},
};

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

std::string long_form(const OptionRow &row) { return std::string("--") + row.long_name; }

std::string name_of(const OptionRow &row) {
  return row.long_name ? long_form(row) : std::string("-") + row.short_name;
}

// Turns a setter's bare reason into the whole message. It names the long form where there is one,
// so a refused -0 is reported as '--null'.
bool apply(const OptionRow &row, Options &options, std::string_view value, std::string &error) {
  std::string why;
  if (row.apply(options, value, why)) return true;
  error = "option " + quoted(name_of(row)) + ": " + why;
  return false;
}

}  // namespace

bool read_options(const std::vector<std::string_view> &arguments, Options &options,
                  std::string &error) {
  return read_options(program_table, sizeof program_table / sizeof *program_table, arguments,
                      options, error);
}

// Options are applied as they are met: on failure, those before the bad one are already recorded,
// while the operands are left untouched.
bool read_options(const OptionRow *table, size_t rows,
                  const std::vector<std::string_view> &arguments, Options &options,
                  std::string &error) {
  const OptionRow *end = table + rows;
  size_t i = 0;
  for (; i < arguments.size(); i++) {
    std::string_view arg = arguments[i];
    if (arg == "--") {
      i++;
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') break;

    if (arg[1] == '-') {
      std::string_view body = arg.substr(2);
      size_t equals = body.find('=');
      // Only the first '=' splits, so "--drive=C=/tmp" gives the name "drive" and the value
      // "C=/tmp". With no '=', equals is npos and the whole body is the name.
      std::string_view name = body.substr(0, equals);
      const OptionRow *row = nullptr;
      for (const OptionRow *r = table; r != end; r++)
        if (r->long_name && name == r->long_name) row = r;
      if (!row) {
        // The 2 covers the leading dashes; a "=VALUE" part is left out of the message.
        error = "unknown option " + quoted(arg.substr(0, 2 + name.size()));
        return false;
      }
      std::string_view value;
      if (row->value_name) {
        if (equals != std::string_view::npos) {
          value = body.substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
          // The next argument is taken whatever it begins with, even "--", and the increment keeps
          // it from being read again as an option.
          value = arguments[++i];
        } else {
          error = "option " + quoted(long_form(*row)) + " needs a value (" + row->value_name + ")";
          return false;
        }
      } else if (equals != std::string_view::npos) {
        error = "option " + quoted(long_form(*row)) + " takes no value";
        return false;
      }
      if (!apply(*row, options, value, error)) return false;
      continue;
    }

    // One or more short options: -hV, or one taking a value as -xVALUE or -x VALUE.
    for (size_t at = 1; at < arg.size(); at++) {
      const OptionRow *row = nullptr;
      // The test against 0 keeps rows without a short name from matching a NUL byte.
      for (const OptionRow *r = table; r != end; r++)
        if (r->short_name != 0 && r->short_name == arg[at]) row = r;
      if (!row) {
        // A byte of a longer UTF-8 character is not shown alone.
        bool ascii = static_cast<unsigned char>(arg[at]) < 0x80;
        error = "unknown option " + quoted(ascii ? std::string("-") + arg[at] : std::string(arg));
        return false;
      }
      std::string_view value;
      if (row->value_name) {
        if (at + 1 < arg.size()) {
          value = arg.substr(at + 1);
        } else if (i + 1 < arguments.size()) {
          value = arguments[++i];
        } else {
          error = "option " + quoted(std::string("-") + row->short_name) + " needs a value (" +
                  row->value_name + ")";
          return false;
        }
        if (!apply(*row, options, value, error)) return false;
        // The value used up the rest of this argument, or the next one, so no letters remain to be
        // read here.
        break;
      }
      if (!apply(*row, options, value, error)) return false;
    }
  }
  // Here i is past "--", at the first operand, or at the end, which leaves operands empty.
  options.operands.assign(arguments.begin() + std::ptrdiff_t(i), arguments.end());
  return true;
}

}  // namespace host
