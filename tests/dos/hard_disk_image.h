// A partitioned hard-disk image as DOSBox mounts one (imgmount -t hdd): an MBR whose only
// partition, FAT16, starts at sector 63, with the cylinder-head-sector fields DOSBox takes its
// geometry from. The tree goes in with mtools, attributes with mattrib, as on the floppies.
#pragma once
#include <string>

#include "tests/e2e/fixtures.h"

namespace dos_test {

// Builds TREE in the file IMAGE. Returns "" or why it failed.
std::string build_hard_disk(const e2e::Tree &tree, const std::string &image);

}  // namespace dos_test
