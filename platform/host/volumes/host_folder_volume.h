// What the rest of the host layer may know of a folder volume beyond the Volume interface.
#pragma once
#include <string_view>

#include "platform/host/volumes/volume.h"

namespace host {

// The entry of LISTING (a folder volume's listing) whose host name is NAME, or -1.
long find_host_name(const Listing &listing, std::string_view name);
// The open descriptor of DIR, a directory of a folder volume, for calls relative to it.
int folder_descriptor(const Directory &dir);

}  // namespace host
