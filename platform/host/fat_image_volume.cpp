// FAT disk images as volumes (in progress).
#include "platform/host/volume.h"

namespace host {

std::unique_ptr<Volume> open_fat_image(const std::string &, int, std::string &why) {
  why = "disk images are not supported yet";
  return nullptr;
}

}  // namespace host
