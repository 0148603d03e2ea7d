// The recording machine behind platform.h for the core's own tests.
#include "tests/core/fake_platform.h"

namespace fake {

// Routes the platform calls to one shared machine: its replaceable functions give the answers, its
// strings collect output and errors. Terminating jumps back into run_until_terminate, so
// dos_terminate may be called only while that function is running. What one run leaves in the
// machine stays until a test resets it.
Machine machine;
std::jmp_buf terminated;

int run_until_terminate(const std::function<void()> &body) {
  // The first return is 0 and runs the body; the jump returns 1 and skips it.
  if (setjmp(terminated) == 0) body();
  return machine.exit_code;
}

}  // namespace fake

using fake::machine;

extern "C" {

// An unknown drive changes nothing and reports nothing; dos_get_current_disk then still gives the
// old one.
void dos_select_disk(u8 drive) {
  if (machine.drive_exists(drive)) machine.current_drive = drive;
}
u8 dos_get_current_disk() { return machine.current_drive; }
u16 dos_get_current_directory(u8, u8 *area) { return machine.current_directory(area); }
u16 dos_change_directory(const u8 *path) { return machine.change_directory(path); }
void dos_set_dta(DTA *dta) { machine.dta = dta; }
u16 dos_find_first(const u8 *pattern, u8 mask) { return machine.find_first(pattern, mask); }
u16 dos_find_next() { return machine.find_next(); }
void dos_display_output(u8 character) { machine.output.push_back(static_cast<char>(character)); }
void dos_display_text(const u8 *text, u16 count) {
  for (u16 i = 0; i < count; i++) dos_display_output(text[i]);
}
void dos_display_asciiz(const u8 *text) {
  for (; *text != 0; text++) dos_display_output(*text);
}
void dos_write_error(const u8 *text, u16 count) {
  machine.errors.append(reinterpret_cast<const char *>(text), count);
}
void dos_terminate(u8 return_code) {
  machine.exit_code = return_code;
  std::longjmp(fake::terminated, 1);
}
bool bios_key_waiting() { return machine.key_waiting(); }
const char *platform_drive_advice(u8) { return "what the fake platform advises"; }
}
