// Inbound pipes as FIFOs. "\\.\pipe\NAME" is the FIFO NAME in the user's
// runtime folder (XDG_RUNTIME_DIR, else a folder "tessaloom-UID" of ours, mode
// 0700, in the temporary directory); any other name is a path under the file
// layer's rules. A FIFO is made exclusively with mode 0600, so no process that
// owned the name first can read from it or write into it, and it is removed
// when its owner goes; one of this user's that a killed run left behind, which
// no pipe and no writer holds, is replaced. Calls answer Win32 codes, and a
// failure leaves the path and its reason as the OS error detail.
#pragma once
#include <cstdint>
#include <string>

#include "Platform/Os/Handles.h"
#include "Rtl/Strings.h"

namespace Platform::Os {

// The FIFO's system path of a pipe name; 123 for "\\.\pipe\" with an empty
// name or one holding "/" or "\", 5 for a runtime folder that is not ours.
uint32_t PipePath(Rtl::UnicodeStringView Name, std::string& Path);

// The server end of an inbound pipe: read-only and non-blocking.
class TInboundPipe {
public:
    TInboundPipe() = default;
    ~TInboundPipe() { Close(); }
    TInboundPipe(const TInboundPipe&) = delete;
    TInboundPipe& operator=(const TInboundPipe&) = delete;

    // 0; 183 when the name exists as anything but a FIFO of this user's
    // left behind, or as one a pipe or a writer holds; or another code.
    uint32_t Create(Rtl::UnicodeStringView Name);
    // Opens the write end (blocking writes; the read end exists, so the
    // open does not block) as a descriptor entry of the handle table.
    uint32_t OpenWriteEnd(THandle& Handle) const;
    int Descriptor() const noexcept { return FFd; }
    // Closes the server end and removes the FIFO.
    void Close() noexcept;

private:
    int FFd = -1;
    std::string FPath;
};

}  // namespace Platform::Os
