// A collection of images searched in one run (--images).
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/terminal/result_forms.h"

namespace host {

// Runs the DOS program in this process with ENVIRONMENT (its drive variables) and the command
// tail TAIL, to its end: it never returns.
using ProgramRunner = void (*)(const std::vector<std::string> &environment,
                               const std::string &tail);

// OPERANDS: the file specification, then image files, archives and folders (searched for
// images by content). The specification runs once for each image as its drive (its own drive
// letter, else C:), through RUN in a child process; the inputs are taken in byte order of
// their host paths, the images of an archive in archive order, and searched side by side on
// every core. Each line is "HOST::MEMBER::D:\PATH" or, for an image on its own or the one
// stream of a compressed file, "HOST::D:\PATH"; in HOST and MEMBER a '\' or ':' is escaped with
// '\' and a control byte is \xNN, so "::" stands only between the parts. Returns the status of
// the whole collection.
// LINE_END is what ends each line of the searches (a NUL with --null), LONG_NAMES whether the
// specification is read as --lfn reads it. In FORM host_path a line is HOST[::MEMBER]::/PATH,
// the path inside the image; in FORM json the object's "image" is the host path and "member"
// the member's name.
int run_collection(const std::vector<std::string_view> &operands, ProgramRunner run, char line_end,
                   bool long_names, ResultForm form);

}  // namespace host
