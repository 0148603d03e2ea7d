// Result lines in the forms other tools read: a match's host path (what cp and rm take), or
// the match as one JSON object. Each is made from the line as the program printed it and the
// entry the last find gave. The one unit that knows these forms, for every kind of run.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace host {

enum class ResultForm : uint8_t { printed, host_path, json };

// Appends to OUT the line PRINTED (its bytes without their end: UTF-8 with LONG_NAMES, else
// code page 437) in FORM, for the entry the last find gave. False, with nothing appended, for a
// line the form leaves out: a volume label or a device name has no host path (it is no file a
// tool could open), so it has no host-path line; it still counts as found.
bool format_result(ResultForm form, std::string_view printed, bool long_names, std::string &out);

// Appends TEXT to OUT as a JSON string, quotes included. Valid UTF-8 stays as it is; a byte
// that is not part of valid UTF-8 becomes the escape \udcXX of its value XX (80h to FFh), so
// that nothing is lost: Python reads it back with the 'surrogateescape' error handler.
void append_json_string(std::string_view text, std::string &out);

}  // namespace host
