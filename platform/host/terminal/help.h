// What `dirscan --help` and `dirscan --version` print; the host answers them itself, before
// the program sees a command line.
#pragma once

namespace host {
const char *help_text();
const char *version_text();
}  // namespace host
