// The DOS services the machine answers, as the program calls them. They stand above the
// machine because one answer is no answer: a drive that is mapped but cannot be used ends the
// run here, with one message naming it, before the program sees anything.
#include "platform/host/services.h"

#include "platform/host/machine/drive_table.h"
#include "platform/host/machine/long_names.h"
#include "platform/host/machine/paths.h"
#include "platform/host/machine/searches.h"
#include "platform/host/terminal/console.h"
#include "platform/platform.h"

namespace host {

uint16_t answer(uint16_t result) {
  if (result == drive_refused) {
    const Refusal &refusal = last_refusal();
    refuse(refusal.subject, refusal.why);
  }
  return result;
}

}  // namespace host

using host::answer;

extern "C" {

void dos_select_disk(u8 drive) { answer(host::select_drive(drive)); }

u8 dos_get_current_disk() { return host::current_drive_number(); }

u16 dos_get_current_directory(u8 drive, u8 *area) {
  return answer(host::get_current_directory(drive, area));
}

u16 dos_change_directory(const u8 *path) { return answer(host::change_directory(path)); }

void dos_set_dta(DTA *dta) { host::set_search_record(dta); }

u16 dos_find_first(const u8 *pattern, u8 mask) { return answer(host::find_first(pattern, mask)); }

u16 dos_find_next() { return answer(host::find_next()); }

u16 dos_long_find_first(const u8 *pattern, u8 mask, u8 required, LONGFINDDATA *record,
                        u16 *handle) {
  return answer(host::long_find_first(pattern, mask, required, record, handle));
}

u16 dos_long_find_next(u16 handle, LONGFINDDATA *record) {
  return answer(host::long_find_next(handle, record));
}

void dos_long_find_close(u16 handle) { host::long_find_close(handle); }

u16 dos_long_change_directory(const u8 *path) { return answer(host::long_change_directory(path)); }

u16 dos_long_get_current_directory(u8 drive, u8 *area) {
  return answer(host::long_get_current_directory(drive, area));
}
}
