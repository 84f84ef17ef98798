// A block device's file-system identifier and label, read by libblkid: the
// volumes module (tessaloom-volumes.so), loaded by the first probe.
#pragma once
#include <string>

namespace Platform::Os {

// Uuid and Label of the file system on Device; HasLabel tells an empty label
// from none. Leaves them as they are when the device cannot be probed.
void ProbeVolume(const std::string& Device, std::string& Uuid, std::string& Label, bool& HasLabel);

}  // namespace Platform::Os
