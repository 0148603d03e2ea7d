// Find first and find next over the host drives.
#pragma once

namespace host {

// Forgets every search (a new drive table invalidates them).
void reset_searches();

}  // namespace host
