// The command-line routines call no service; anything that does is a fault of the target.
#include "platform/platform.h"

extern "C" {
// Each stub gives the linker a definition and stops the process at the call itself, whatever the
// arguments, so a fuzzer reports the input that led there.
void dos_select_disk(u8) { __builtin_trap(); }
// No return value is needed, since __builtin_trap does not come back to the caller.
u8 dos_get_current_disk() { __builtin_trap(); }
u16 dos_get_current_directory(u8, u8 *) { __builtin_trap(); }
u16 dos_change_directory(const u8 *) { __builtin_trap(); }
void dos_set_dta(DTA *) { __builtin_trap(); }
u16 dos_find_first(const u8 *, u8) { __builtin_trap(); }
u16 dos_find_next() { __builtin_trap(); }
void dos_display_output(u8) { __builtin_trap(); }
void dos_display_text(const u8 *, u16) { __builtin_trap(); }
void dos_display_asciiz(const u8 *) { __builtin_trap(); }
void dos_write_error(const u8 *, u16) { __builtin_trap(); }
void dos_terminate(u8) { __builtin_trap(); }
bool bios_key_waiting() { __builtin_trap(); }
// Traps as well, although the DOS services answer null here, so even asking for advice ends the
// run.
const char *platform_drive_advice(u8) { __builtin_trap(); }
}
