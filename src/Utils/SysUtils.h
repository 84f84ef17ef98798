// Operating-system helpers: Win32 error codes and the system form of paths
// for the file layer, the user name, the program's and modules' paths,
// temporary files, a path classifier with relative-path expansion, the
// long-path prefix, a file comparison, the program's file version, system
// shutdown behind a replaceable backend, and small lifetime helpers for
// reference-counted interfaces. Path-name routines treat "/" exactly as "\".
// Failures of system calls raise Rtl::EOSError with a Win32 error code.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Rtl/Exceptions.h"
#include "Rtl/Interfaces.h"
#include "Rtl/Types.h"

namespace Utils {

using Rtl::UnicodeString;
using Rtl::UnicodeStringView;

enum class TCompareFileResult : uint8_t {
    cfEqual,
    cfDifferent,
    cfSourceNotFound,
    cfTargetNotFound,
    cfTargetAndSourceNotFound,
};
using enum TCompareFileResult;

// Flags answered by GetPathKind.
inline constexpr uint8_t pkRooted = 1;         // a drive root or a share was seen
inline constexpr uint8_t pkCurrentDir = 2;     // a name relative to a current directory
inline constexpr uint8_t pkRelative = 4;       // to be joined to a base directory
inline constexpr uint8_t pkNetwork = 8;        // \\server, \\?\UNC\server
inline constexpr uint8_t pkDevice = 16;        // \\.\...
inline constexpr uint8_t pkInvalid = 32;       // alone when answered
inline constexpr uint8_t pkDotSegment = 64;    // a "." or ".." segment before a separator
inline constexpr uint8_t pkLongPrefix = 128;   // \\?\...

// The Win32 codes and texts live in Rtl beside EOSError.
using Rtl::RaiseOSError;
using Rtl::RaiseOSErrorFromErrno;
using Rtl::Win32ErrorFromErrno;

UnicodeString GetCurrentUserName();

// Module 0 is the program; any other value is an address inside a loaded
// shared object (a module's load address, as a module handle is).
UnicodeString GetModuleFileNameStr(Rtl::THandle Module);
UnicodeString GetApplicationFileName();
// The program's directory with a trailing "/", computed once.
UnicodeString GetApplicationPath();
UnicodeString GetApplicationFilePath(UnicodeStringView FileName);
// The module's directory followed by RelativeName, without a leading "\\?\".
UnicodeString GetModuleRelativePath(Rtl::THandle Module, UnicodeStringView RelativeName);

// The temporary directory, canonical, with a trailing "/"; empty when it
// cannot be had.
UnicodeString GetTempDirectory();
// Creates a new empty file (mode 0600) in the temporary directory and
// answers its full name.
UnicodeString CreateTempFileName();

// The flags of the Windows classification, but that a character Windows
// refuses in a name is an ordinary one, and that pkRelative (with
// pkCurrentDir) follows Linux: set for every name not led by a delimiter or
// a drive (Rtl::IsRelativeName), "x" and ".git" included, and clear for
// every other ("/../x" is rooted).
uint8_t GetPathKind(UnicodeStringView Path) noexcept;
// Base + Path when Path is relative (pkRelative), else Path.
UnicodeString ExpandRelativePath(UnicodeStringView Base, UnicodeStringView Path);
UnicodeString AddLongPathPrefix(UnicodeStringView Path);

// Files of different sizes differ unread; where a size says nothing (0, or
// a file without blocks, as the kernel's pseudo-files are) the contents are
// compared to their ends.
TCompareFileResult CompareFiles(UnicodeStringView Source, UnicodeStringView Target);
// The read buffer CompareFiles uses for a file of this size.
uint32_t CompareFilesBufferSize(uint64_t FileSize) noexcept;

// The program's version as four 16-bit words, major in the highest.
uint64_t GetFileVersion() noexcept;
// Fmt formatted with major, minor, release and build as four integers.
UnicodeString FormatFileVersion(UnicodeStringView Fmt);

// --- Shutdown ----------------------------------------------------------------

// What actually powers the machine off. Tests install a fake.
class IShutdownBackend {
public:
    virtual ~IShutdownBackend() = default;
    // Raises Rtl::EOSError when the shutdown cannot be started.
    virtual void Shutdown(const UnicodeString& Message, uint32_t Timeout, bool ForceAppsClosed) = 0;
};

// Runs a program with an argument array, never through a shell, and
// answers its exit status, or -1 when it could not be run to an end.
using TCommandRunner = std::function<int(const std::vector<std::string>& Argv)>;

// The system backend: asks logind (through busctl) to schedule the power-off
// with the message as wall message; when that fails, runs
// `systemctl poweroff`, which has no delay. Runner defaults to running the
// program as a child of ours (Platform::Os::RunProgram).
std::shared_ptr<IShutdownBackend> CreateSystemShutdownBackend(TCommandRunner Runner = {});

// Installs a backend and answers the previous one; nullptr restores the
// system backend.
std::shared_ptr<IShutdownBackend> SetShutdownBackend(std::shared_ptr<IShutdownBackend> Backend);
// Starts a shutdown of the local machine after Timeout seconds.
void ShutdownWindows(const UnicodeString& Message, uint32_t Timeout, bool ForceAppsClosed);

// --- Reference holders -------------------------------------------------------

// Lets an object drop the interface references it holds, to break cycles.
struct IReleaseReferences : Rtl::IInterface {
    static constexpr Rtl::TGUID IID = Rtl::MakeGUID("{E3989627-8A6A-400D-AEB6-31984779FE41}");
    virtual void ReleaseReferences() = 0;
};

using TInterfaceRefIndexes = int32_t;   // 0..15
inline constexpr int32_t InterfaceRefBlockSize = 16;

template <class I>
struct TInterfaceRefBlock {
    I* RecInterfaces[InterfaceRefBlockSize];
    int32_t RecCount;
    TInterfaceRefBlock* RecNext;
};
using TInterfaceRef = TInterfaceRefBlock<Rtl::IInterface>;
using TReleaseInterfaceRef = TInterfaceRefBlock<IReleaseReferences>;

// Keeps one reference per TakeRef until destroyed.
class TReferenceTaker : public Rtl::TObject {
    RTL_CLASS(TReferenceTaker, Rtl::TObject)
public:
    TReferenceTaker() = default;
    ~TReferenceTaker() override;
    void TakeRef(Rtl::IInterface* Intf);

private:
    TInterfaceRef* FInterfaceRefHead = nullptr;
};

// Keeps one reference per TakeRef; when destroyed, first asks every kept
// object to release its references, then releases them.
class TReleaseReferenceContainer : public Rtl::TObject {
    RTL_CLASS(TReleaseReferenceContainer, Rtl::TObject)
public:
    TReleaseReferenceContainer() = default;
    ~TReleaseReferenceContainer() override;
    void TakeRef(IReleaseReferences* Intf);

private:
    TReleaseInterfaceRef* FInterfaceRefHead = nullptr;
};

// Implements IInterface without counting: the owner frees it explicitly.
class TOwnedInterfacedObject : public Rtl::TNoRefCountObject {
    RTL_CLASS(TOwnedInterfacedObject, Rtl::TNoRefCountObject)
};

}  // namespace Utils
