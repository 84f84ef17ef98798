// A block device's file-system identifier and label, read by libblkid: the
// volumes module (tessaloom-volumes.so), loaded by the first probe.
#pragma once
#include <string>

namespace Platform::Os {

// Uuid and Label of the file system on Device; HasLabel tells an empty label
// from none. Answers whether the device could be read (a device without a
// file system that libblkid knows is read, and has neither); when it could
// not, they are left as they are.
bool ProbeVolume(const std::string& Device, std::string& Uuid, std::string& Label, bool& HasLabel);

}  // namespace Platform::Os
