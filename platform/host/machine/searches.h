// Find first and find next over the host drives.
#pragma once
#include <cstdint>

#include "platform/platform.h"

namespace host {

// Forgets every search (a new drive table invalidates them).
void reset_searches();
// The same for the long-name searches.
void reset_long_searches();

// Where find first and find next keep their state and answer: DTA, or the default record for
// null.
void set_search_record(DTA *dta);
// The first entry that PATTERN (a DOS path whose last part may hold wildcards) names with
// attributes MASK allows, into the search record: DOS_OK, or a DOS error number (or
// drive_refused).
uint16_t find_first(const uint8_t *pattern, uint8_t mask);
// The next entry of the search in the record: DOS_OK, or DOS_NO_MORE_FILES.
uint16_t find_next();

}  // namespace host
