// Any command tail of 0 to 126 bytes through the parameter list, the removal of leading blanks
// and the split into drive, path and name. The parts go into areas of exactly their declared
// size, so the sanitizer sees any byte written past one.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "cmdline/cmdline.h"
#include "program/program.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::string text_of(const u8 *s) {
  return std::string(reinterpret_cast<const char *>(s + 1), s[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 126) size = 126;
  auto psp = std::make_unique<PSP>();
  std::memset(psp.get(), 0, sizeof(PSP));
  psp->COMMANDTAIL[0] = static_cast<u8>(size);
  std::memcpy(psp->COMMANDTAIL + 1, data, size);
  psp->COMMANDTAIL[1 + size] = '\r';
  PSPADDRESS = psp.get();
  PARMCOUNT = 0xFF;
  std::memset(PARMLIST, 0xCC, sizeof PARMLIST);

  std::string tail(reinterpret_cast<const char *>(data), size);
  for (char &c : tail)
    if (c == '\t') c = ' ';

  u8 count = PARAMCOUNT();
  check(PARAMSTRING(0).RESULT == 0);
  check(PARAMSTRING(static_cast<u8>(count + 1)).RESULT == 0);
  size_t used = 0;
  for (u8 n = 1; n <= count; n++) {
    PARAMETER p = PARAMSTRING(n);
    check(p.RESULT == n);
    // Every parameter lies inside the list, one behind the other, and is a piece of the tail.
    check(p.ADDRESS == PARMLIST + used);
    used += 1 + p.ADDRESS[0];
    check(used <= sizeof PARMLIST);
    check(used <= size + 1);
    check(tail.find(text_of(p.ADDRESS)) != std::string::npos);
  }
  if (count == 0) return 0;

  PASCALSTRING *parameter = PARAMSTRING(1).ADDRESS;
  std::string first = text_of(parameter);
  while (parameter[0] != 0 && parameter[1] == BLANK) DELETECHAR(parameter, 1, 1);
  std::string stripped = text_of(parameter);
  check(first.substr(first.find_first_not_of(' ') == std::string::npos
                         ? first.size()
                         : first.find_first_not_of(' ')) == stripped);

  // Heap areas of the exact sizes the program declares.
  auto drive = std::make_unique<u8[]>(DRIVEAREASIZE);
  auto path = std::make_unique<u8[]>(PATHAREASIZE);
  auto name = std::make_unique<u8[]>(FNAMEAREASIZE);
  bool fits = PARSEFILENAME(parameter, drive.get(), path.get(), name.get());

  // The split worked out independently.
  size_t drive_length = 0;
  if (!stripped.empty() && stripped[0] == ':')
    drive_length = 1;
  else if (stripped.size() >= 2 && stripped[1] == ':')
    drive_length = 2;
  size_t last_backslash = stripped.rfind('\\');
  size_t path_length = last_backslash == std::string::npos || last_backslash < drive_length
                           ? 0
                           : last_backslash + 1 - drive_length;
  size_t name_length = stripped.size() - drive_length - path_length;
  check(fits == (path_length <= PATHAREASIZE - 2 && name_length <= FNAMEAREASIZE - 2));
  if (fits) {
    check(text_of(drive.get()) == stripped.substr(0, drive_length));
    check(text_of(path.get()) == stripped.substr(drive_length, path_length));
    check(text_of(name.get()) == stripped.substr(drive_length + path_length));
  }
  return 0;
}
