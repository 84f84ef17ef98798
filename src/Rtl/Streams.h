// The run-time library's streams: TStream with its buffer and copy helpers;
// THandleStream over a descriptor and TFileStream over a file opened
// through CreateFile; the memory streams (TCustomMemoryStream,
// TMemoryStream, TBytesStream) and TStringStream, which holds text in an
// encoding; and TStreamAdapter, a stream seen as a COM IStream. Positions
// and sizes are 64-bit; a memory stream holds at most MaxMemoryStreamSize
// bytes (EOutOfMemory beyond), and reads and writes at a negative position
// move nothing.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "Rtl/ActiveX.h"
#include "Rtl/Encoding.h"
#include "Rtl/FileOpen.h"
#include "Rtl/Interfaces.h"

namespace Rtl {

enum class TSeekOrigin : uint8_t { soBeginning, soCurrent, soEnd };
using enum TSeekOrigin;

// Mode flags of TFileStream: access in the low two bits, sharing in bits 4 to 7.
inline constexpr uint16_t fmCreate = 0xFF00;
inline constexpr uint16_t fmOpenRead = 0x0000;
inline constexpr uint16_t fmOpenWrite = 0x0001;
inline constexpr uint16_t fmOpenReadWrite = 0x0002;
inline constexpr uint16_t fmShareCompat = 0x0000;
inline constexpr uint16_t fmShareExclusive = 0x0010;
inline constexpr uint16_t fmShareDenyWrite = 0x0020;
inline constexpr uint16_t fmShareDenyRead = 0x0030;
inline constexpr uint16_t fmShareDenyNone = 0x0040;

inline constexpr int64_t MaxMemoryStreamSize = int64_t(1) << 30;

inline constexpr UnicodeStringView SFOpenErrorEx = u"Cannot open file \"%s\". %s";
inline constexpr UnicodeStringView SFCreateErrorEx = u"Cannot create file \"%s\". %s";
inline constexpr UnicodeStringView SReadError = u"Stream read error";
// The causes of a load refused by MaxContentSize: the file, its size, the bound.
inline constexpr UnicodeStringView SFileAboveLoadBound = u"The file \"%s\" holds %s, more than the %s a load takes into memory.";
inline constexpr UnicodeStringView SFileBeyondLoadBound = u"The file \"%s\" holds more than the %s a load takes into memory.";
inline constexpr UnicodeStringView SWriteError = u"Stream write error";
inline constexpr UnicodeStringView SStreamNotAssigned = u"Stream is not assigned";

class TStream : public TObject {
    RTL_CLASS_DEF(TStream, TObject, u"System.Classes")
public:
    // The bytes moved; 0 for a negative Count or a failure.
    virtual int64_t Read(void* Buffer, int64_t Count) = 0;
    virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
    // The new position, or -1 when the stream cannot move there (an origin
    // beyond soEnd among them).
    virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t Value) { Seek(Value, soBeginning); }
    virtual int64_t GetSize();
    // A negative size raises EWriteError and changes nothing.
    virtual void SetSize(int64_t NewSize);

    // Exactly Count bytes, or EReadError "Stream read error" / EWriteError
    // "Stream write error".
    void ReadBuffer(void* Buffer, int64_t Count);
    void WriteBuffer(const void* Buffer, int64_t Count);
    // Copies Count bytes from Source's position; a Count of 0 or less copies
    // all of Source from its start. Answers the bytes copied. A nil Source
    // raises EArgumentNilException "Stream is not assigned".
    int64_t CopyFrom(TStream* Source, int64_t Count);
};

// Raises EArgumentNilException when Stream is nil.
TStream& AssignedStream(TStream* Stream);

// What THandleStream is built over: the handle number scripts know, its
// descriptor, and what keeps the descriptor open while the stream lives.
struct THandleSource {
    THandle Handle = 0;
    int Fd = -1;
    std::shared_ptr<void> Keep;
};

class THandleStream : public TStream {
    RTL_CLASS_DEF(THandleStream, TStream, u"System.Classes", TCtor<THandleSource>)
public:
    explicit THandleStream(THandleSource Source);
    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    // Truncates or extends the file; a failure raises EOSError.
    void SetSize(int64_t NewSize) override;
    THandle Handle() const noexcept { return FHandle; }
    int Descriptor() const noexcept { return FFd; }
    // The handle number scripts see for this stream's descriptor, and what
    // goes with the stream (for a file stream: its entry in a handle table).
    void SetHandle(THandle Handle, std::shared_ptr<void> Keep);

protected:
    THandleStream() = default;
    int FFd = -1;

private:
    THandle FHandle = 0;
    std::shared_ptr<void> FKeep;
};

class TFileStream : public THandleStream {
    RTL_CLASS_DEF(TFileStream, THandleStream, u"System.Classes", TCtor<UnicodeString, int32_t>,
                  TCtor<UnicodeString, int32_t, uint32_t>)
public:
    // Mode as fmCreate or an access plus a share flag; Rights are the
    // permission bits of a created file (0: 0666). Failures raise
    // EFCreateError or EFOpenError with the system's text of the code.
    TFileStream(UnicodeString FileName, int32_t Mode);
    TFileStream(UnicodeString FileName, int32_t Mode, uint32_t Rights);
    // With CreateFile's Flags: FILE_FLAG_WHOLE_CONTENT opens a regular file only.
    TFileStream(UnicodeString FileName, int32_t Mode, uint32_t Rights, uint32_t Flags);
    ~TFileStream() override;
    const UnicodeString& FileName() const noexcept { return FFileName; }

private:
    UnicodeString FFileName;
    TFileHandle FFile;
};

// A whole-file save as a stream (TFileSave): what is written goes to a new
// file beside FileName, and Commit puts it in place of FileName. Freed
// without Commit, or when Commit fails, it leaves FileName as it was.
class TFileSaveStream : public THandleStream {
    RTL_CLASS(TFileSaveStream, THandleStream)
public:
    // Flags as TFileSave::Begin's. A failure raises EFCreateError with the
    // system's text of the code.
    explicit TFileSaveStream(UnicodeString FileName, uint32_t Flags = 0);
    ~TFileSaveStream() override;
    // All of Buffer; a failure (a full disk: 112) raises EFCreateError with
    // the file's name and the system's text of the code, as Commit does.
    int64_t Write(const void* Buffer, int64_t Count) override;
    // A failure raises EFCreateError.
    void Commit();
    const UnicodeString& FileName() const noexcept { return FFileName; }
    // What a file written in place is padded with (TFileSave::SetFill).
    void SetFill(std::string_view Unit) { FSave.SetFill(Unit); }

private:
    UnicodeString FFileName;
    TFileSave FSave;
};

// The whole content of a file (CreateFile's FILE_FLAG_WHOLE_CONTENT and
// ReadContent): EFOpenError "Cannot open file "%s". %s", EOutOfMemory
// beyond MaxContentSize (the cause naming the file, its size and the
// bound), EReadError "Stream read error".
std::string LoadFileContent(UnicodeStringView FileName);
// The whole content of the regular file FileName open for reading at Fd,
// raising as LoadFileContent does.
std::string LoadFileContent(UnicodeStringView FileName, int Fd);
// Bytes saved as the whole content of FileName (TFileSave, Fill padding a
// file written in place): EFCreateError "Cannot create file "%s". %s" when
// the file cannot be made, written or put in place.
void SaveFileContent(UnicodeStringView FileName, std::string_view Bytes, std::string_view Fill = {});

class TCustomMemoryStream : public TStream {
    RTL_CLASS_DEF(TCustomMemoryStream, TStream, u"System.Classes")
public:
    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    int64_t GetSize() override { return FSize; }
    void SaveToStream(TStream* Stream);
    // A whole-file save (TFileSaveStream).
    void SaveToFile(UnicodeStringView FileName);
    void* Memory() const noexcept { return FMemory; }
    int64_t DataSize() const noexcept { return FSize; }

protected:
    TCustomMemoryStream() = default;
    void SetPointer(void* Memory, int64_t Size) noexcept
    {
        FMemory = static_cast<uint8_t*>(Memory);
        FSize = Size;
    }
    int64_t FPosition = 0;

private:
    uint8_t* FMemory = nullptr;
    int64_t FSize = 0;
};

class TMemoryStream : public TCustomMemoryStream {
    RTL_CLASS_DEF(TMemoryStream, TCustomMemoryStream, u"System.Classes", TCtor<>)
public:
    TMemoryStream() = default;
    int64_t Write(const void* Buffer, int64_t Count) override;
    // Bytes gained read as zeros.
    void SetSize(int64_t NewSize) override;
    void Clear();
    void LoadFromStream(TStream* Stream);
    // The file's whole content (LoadFileContent).
    void LoadFromFile(UnicodeStringView FileName);

private:
    void Resize(int64_t NewSize);
    std::vector<uint8_t> FData;
};

class TBytesStream : public TMemoryStream {
    RTL_CLASS_DEF(TBytesStream, TMemoryStream, u"System.Classes", TCtor<>)
public:
    TBytesStream() = default;
    explicit TBytesStream(const TBytes& Bytes);
};

// Text in the bytes of an encoding. The stream keeps the very encoding it
// was given and holds it (TObject::Hold) meanwhile, so nobody frees it under
// the stream; an owned one goes with the stream.
class TStringStream : public TBytesStream {
    RTL_CLASS_DEF(TStringStream, TBytesStream, u"System.Classes", TCtor<>, TCtor<UnicodeString>,
                  TCtor<UnicodeString, TEncoding*, bool>, TCtor<UnicodeString, int32_t>)
public:
    TStringStream();
    explicit TStringStream(UnicodeString AString);
    // A nil encoding is TEncoding::Default; owning a shared one is ignored.
    TStringStream(UnicodeString AString, TEncoding* AEncoding, bool AOwnsEncoding);
    // An encoding of that code page, owned; EEncodingError "Invalid code page".
    TStringStream(UnicodeString AString, int32_t ACodePage);
    ~TStringStream() override;

    // The whole content, decoded leniently.
    UnicodeString DataString() const;
    // Up to Count bytes from the position, decoded; '' for a negative Count.
    UnicodeString ReadString(int32_t Count);
    // A character the encoding cannot hold raises EEncodingError naming its
    // 1-based position and the code page, and nothing is written (so too in
    // the constructors).
    void WriteString(UnicodeStringView AString);
    TEncoding* Encoding() const noexcept { return FEncoding; }

private:
    TEncoding* FEncoding;
    bool FOwnsEncoding = false;
    TObjectHold FHold;
};

// A stream seen as an IStream. The adapter keeps its stream's serial and
// answers E_FAIL once the stream is gone; while it owns the stream
// (ownership byte 1) it holds it, and frees it when it goes itself.
class TStreamAdapter : public TInterfacedObject, public IStream {
    RTL_CLASS_DEF(TStreamAdapter, TInterfacedObject, u"System.Classes", TCtor<TStream*, uint8_t>)
    RTL_INTERFACES(TInterfacedObject, IStream, ISequentialStream)
public:
    TStreamAdapter(TStream* Stream, uint8_t Ownership);
    ~TStreamAdapter() override;

    // The stream and its serial as the adapter was given them.
    TStream* Stream() const noexcept { return FStream; }
    uint64_t StreamSerial() const noexcept { return FSerial; }
    uint8_t StreamOwnership() const noexcept { return FOwnership; }
    void SetStreamOwnership(uint8_t Value) noexcept;

    HRESULT Read(void* pv, uint32_t cb, uint32_t* pcbRead) noexcept override;
    HRESULT Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) noexcept override;
    HRESULT Seek(int64_t dlibMove, uint32_t dwOrigin, uint64_t* plibNewPosition) noexcept override;
    HRESULT SetSize(uint64_t libNewSize) noexcept override;
    HRESULT CopyTo(IStream* stm, uint64_t cb, uint64_t* pcbRead, uint64_t* pcbWritten) noexcept override;
    HRESULT Commit(uint32_t grfCommitFlags) noexcept override;
    HRESULT Revert() noexcept override;
    HRESULT LockRegion(uint64_t libOffset, uint64_t cb, uint32_t dwLockType) noexcept override;
    HRESULT UnlockRegion(uint64_t libOffset, uint64_t cb, uint32_t dwLockType) noexcept override;
    HRESULT Stat(STATSTG* statstg, uint32_t grfStatFlag) noexcept override;
    HRESULT Clone(IStream** stm) noexcept override;

private:
    // The stream while it lives, else nullptr.
    TStream* Live() const noexcept;

    TStream* FStream;
    uint64_t FSerial;
    uint8_t FOwnership;
    TObjectHold FHold;
};

}  // namespace Rtl
