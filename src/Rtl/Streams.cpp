// The streams over descriptors, files and memory, the string stream and the
// stream adapter. Descriptor calls retry on EINTR; a memory stream checks
// every size it is asked for before it allocates.
#include "Rtl/Streams.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Rtl/Exceptions.h"
#include "Rtl/Format.h"
#include "Rtl/ScriptObjectOwnership.h"

namespace Rtl {

namespace {

// Upper bound of one chunk in CopyFrom and CopyTo. CopyTo also relies on it to fit a chunk's
// length into the 32-bit count of IStream::Write.
constexpr int64_t CopyBufferSize = int64_t(1) << 20;
constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);
constexpr HRESULT STG_E_REVERTED = static_cast<HRESULT>(0x80030102u);
constexpr uint32_t STGTY_STREAM = 2;

// The share flags of Delphi's share-mode index (Mode and $F0) shr 4.
constexpr uint32_t ShareModes[] = {0, 0, FILE_SHARE_READ, FILE_SHARE_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE};

// Opens FileName as TFileStream's Mode asks; raises its error.
TFileHandle OpenForMode(const UnicodeString& FileName, int32_t Mode, uint32_t Rights, uint32_t Flags)
{
    // All eight bits of fmCreate must be set, so a mode with only some of them counts as an open.
    // The sharing bits stay free beside it: 0xFF20 creates with share index 2.
    const bool create = (Mode & fmCreate) == fmCreate;
    // fmShareDenyNone (0x40) gives index 4, the last entry of ShareModes. 0x50 gives 5, which
    // fails the range test below and leaves code at 87 without any call.
    const uint32_t shareIndex = static_cast<uint32_t>(Mode & 0xF0) >> 4;
    const uint32_t access = static_cast<uint32_t>(Mode & 3);
    TFileHandle file;
    uint32_t code = 87;   // an access or share flag of no meaning
    ClearOSErrorDetail();
    // A create takes read and write access whatever the low two bits say, and only a create passes
    // Rights on. An open needs an access of 0 to 2; 3 is refused.
    if (create) {
        if (shareIndex < std::size(ShareModes))
            code = CreateFile(FileName, GENERIC_READ | GENERIC_WRITE, ShareModes[shareIndex], CREATE_ALWAYS, Rights, file, Flags);
    } else if (access <= 2 && shareIndex < std::size(ShareModes)) {
        constexpr uint32_t Accesses[] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE};
        code = CreateFile(FileName, Accesses[access], ShareModes[shareIndex], OPEN_EXISTING, 0, file, Flags);
    }
    if (code != 0) {
        const UnicodeString text = Format(create ? SFCreateErrorEx : SFOpenErrorEx, {FileName, SysErrorMessage(code)});
        if (create) RaiseWithCause<EFCreateError>(TakeOSErrorDetail(code), text);
        RaiseWithCause<EFOpenError>(TakeOSErrorDetail(code), text);
    }
    return file;
}

// The result is true whenever the call returns, since a refused size raises. A size of exactly
// MaxMemoryStreamSize passes.
bool CheckedSize(int64_t Size)
{
    if (Size < 0) Raise<EWriteError>(SWriteError);
    if (Size > MaxMemoryStreamSize) Raise<EOutOfMemory>(SOutOfMemory);
    return true;
}

}  // namespace

// --- TStream -------------------------------------------------------------------------------

TStream& AssignedStream(TStream* Stream)
{
    if (!Stream) Raise<EArgumentNilException>(SStreamNotAssigned);
    return *Stream;
}

// Finds the size by moving to the end and back, so the position moves for a moment. A stream that
// cannot seek answers -1, which CopyFrom and LoadFromStream take as nothing to copy.
int64_t TStream::GetSize()
{
    const int64_t pos = Seek(0, soCurrent);
    const int64_t size = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return size;
}

// Only checks the size: a stream that does not override this accepts any other size and stays as
// it is. THandleStream calls it for the check alone.
void TStream::SetSize(int64_t NewSize)
{
    if (NewSize < 0) Raise<EWriteError>(SWriteError);
}

void TStream::ReadBuffer(void* Buffer, int64_t Count)
{
    // Makes a single Read call, so a short read is an error even though its bytes are consumed:
    // with 10 asked and 4 left, the 4 are taken and EReadError follows. A negative Count raises
    // too, as no answer of 0 or more equals it.
    if (Count != 0 && Read(Buffer, Count) != Count) Raise<EReadError>(SReadError);
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count)
{
    if (Count != 0 && Write(Buffer, Count) != Count) Raise<EWriteError>(SWriteError);
}

int64_t TStream::CopyFrom(TStream* Source, int64_t Count)
{
    TStream& source = AssignedStream(Source);
    if (Count <= 0) {
        // GetSize returns to the position it found, so rewinding first means that the loop below
        // starts at the first byte.
        source.SetPosition(0);
        Count = source.GetSize();
    }
    if (Count <= 0) return 0;
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min(Count, CopyBufferSize)));
    int64_t left = Count;
    while (left > 0) {
        const int64_t n = std::min(left, CopyBufferSize);
        // A source that ends before Count raises here, and the chunks already written stay in this
        // stream. A copy of 2.5 MiB runs as 1, 1 and 0.5 MiB.
        source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        left -= n;
    }
    return Count;
}

// --- THandleStream ---------------------------------------------------------------------------

THandleStream::THandleStream(THandleSource Source)
    : FFd(Source.Fd), FHandle(Source.Handle), FKeep(std::move(Source.Keep))
{
}

// Changes the number shown to scripts and the keeper, not FFd: reads and writes go on over the
// same descriptor. The earlier keeper is let go by the assignment.
void THandleStream::SetHandle(THandle Handle, std::shared_ptr<void> Keep)
{
    FHandle = Handle;
    FKeep = std::move(Keep);
}

int64_t THandleStream::Read(void* Buffer, int64_t Count)
{
    if (Count <= 0 || FFd < 0) return 0;
    ssize_t n;
    // The cap matters where ssize_t is narrower than 64 bits, since read's result must be able to
    // express the count.
    do n = ::read(FFd, Buffer, static_cast<size_t>(std::min<int64_t>(Count, SSIZE_MAX)));
    while (n < 0 && errno == EINTR);
    // An error looks like the end of the file to the caller; ReadBuffer turns both into EReadError
    // when bytes are missing.
    return n < 0 ? 0 : n;
}

int64_t THandleStream::Write(const void* Buffer, int64_t Count)
{
    if (Count <= 0 || FFd < 0) return 0;
    ssize_t n;
    do n = ::write(FFd, Buffer, static_cast<size_t>(std::min<int64_t>(Count, SSIZE_MAX)));
    while (n < 0 && errno == EINTR);
    // A partial write is answered as its count and is not continued here; WriteBuffer raises for
    // it.
    return n < 0 ? 0 : n;
}

int64_t THandleStream::Seek(int64_t Offset, TSeekOrigin Origin)
{
    // SEEK_DATA and SEEK_HOLE follow SEEK_END: only the three origins pass.
    constexpr int Whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    // The enumerator's value is the index into Whence, so the two must keep the same order.
    const auto origin = static_cast<size_t>(Origin);
    if (FFd < 0 || origin >= std::size(Whence)) return -1;
    const off_t r = ::lseek(FFd, static_cast<off_t>(Offset), Whence[origin]);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

void THandleStream::SetSize(int64_t NewSize)
{
    // Raises for a negative size before the file is touched.
    TStream::SetSize(NewSize);
    if (::ftruncate(FFd, static_cast<off_t>(NewSize)) != 0) RaiseOSErrorFromErrno(errno);
    // ftruncate leaves the file offset alone. Without this step, a stream at 100 cut to 40 would
    // write its next bytes at 100 and leave a gap of zeros before them.
    if (Position() > NewSize) Seek(NewSize, soBeginning);
}

// --- TFileStream --------------------------------------------------------------------------------

TFileStream::TFileStream(UnicodeString FileName, int32_t Mode) : TFileStream(std::move(FileName), Mode, 0) {}

TFileStream::TFileStream(UnicodeString FileName, int32_t Mode, uint32_t Rights)
    : TFileStream(std::move(FileName), Mode, Rights, 0)
{
}

// FFileName is declared before FFile and so is set before OpenForMode reads it; swapping the two
// members would pass an unset name.
TFileStream::TFileStream(UnicodeString FileName, int32_t Mode, uint32_t Rights, uint32_t Flags)
    : FFileName(std::move(FileName)), FFile(OpenForMode(FFileName, Mode, Rights, Flags))
{
    // The descriptor is borrowed: FFile stays its owner and closes it in the destructor.
    FFd = FFile.Fd();
}

TFileStream::~TFileStream()
{
    // Forgotten before the close, because the system may give the same number to the next file
    // opened.
    FFd = -1;
    FFile.Close();
}

// --- TFileSaveStream ----------------------------------------------------------------------------

TFileSaveStream::TFileSaveStream(UnicodeString FileName, uint32_t Flags) : FFileName(std::move(FileName))
{
    if (const uint32_t code = FSave.Begin(FFileName, Flags))
        Raise<EFCreateError>(Format(SFCreateErrorEx, {FFileName, SysErrorMessage(code)}));
    FFd = FSave.Fd();
}

TFileSaveStream::~TFileSaveStream() { FFd = -1; }

// Goes through FSave, not the descriptor, and either takes all of Count or raises, so callers see
// no partial count. After Commit it answers 0, which makes WriteBuffer raise EWriteError.
int64_t TFileSaveStream::Write(const void* Buffer, int64_t Count)
{
    if (Count <= 0 || FFd < 0) return 0;
    // A failure names the file, as one of Commit does.
    if (const uint32_t code = FSave.Write({static_cast<const char*>(Buffer), static_cast<size_t>(Count)}))
        Raise<EFCreateError>(Format(SFCreateErrorEx, {FFileName, SysErrorMessage(code)}));
    return Count;
}

void TFileSaveStream::Commit()
{
    // Dropped before the outcome is known: after a failed Commit, too, the stream reads and writes
    // nothing more.
    FFd = -1;
    ClearOSErrorDetail();
    if (const uint32_t code = FSave.Commit())
        RaiseWithCause<EFCreateError>(TakeOSErrorDetail(code), Format(SFCreateErrorEx, {FFileName, SysErrorMessage(code)}));
}

namespace {

// The content read by Read (ReadContent's codes), raising for a failure as
// LoadFileContent does; Claimed is the size the file gave.
template <class TRead>
std::string ContentOf(UnicodeStringView FileName, int64_t Claimed, TRead&& Read)
{
    std::string bytes;
    if (const uint32_t code = Read(bytes)) {
        if (code == 8) {
            // The bound, not the heap, refused: say so, or the message blames memory that is there.
            const UnicodeString bound = SizeText(MaxContentSize), name(FileName);
            // A size known to be above the bound is named. Otherwise the size claimed did not show
            // the excess, as when it is 0 because fstat failed, and the message gives only the
            // bound.
            RaiseWithCause<EOutOfMemory>(Claimed > MaxContentSize
                                             ? Format(SFileAboveLoadBound, {name, SizeText(static_cast<uint64_t>(Claimed)), bound})
                                             : Format(SFileBeyondLoadBound, {name, bound}),
                                         SOutOfMemory);
        }
        Raise<EReadError>(SReadError);
    }
    return bytes;
}

}  // namespace

std::string LoadFileContent(UnicodeStringView FileName)
{
    TFileHandle file;
    ClearOSErrorDetail();
    if (const uint32_t code = CreateFile(FileName, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0, file,
                                         FILE_FLAG_WHOLE_CONTENT))
        RaiseWithCause<EFOpenError>(TakeOSErrorDetail(code), Format(SFOpenErrorEx, {UnicodeString(FileName), SysErrorMessage(code)}));
    // Claimed serves the wording of the error only; the reading itself is bounded by ReadContent.
    return ContentOf(FileName, file.ContentSize(), [&](std::string& Bytes) { return ReadContent(file, Bytes); });
}

std::string LoadFileContent(UnicodeStringView FileName, int Fd)
{
    struct stat st {};
    const int64_t claimed = ::fstat(Fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
    return ContentOf(FileName, claimed, [&](std::string& Bytes) { return ReadContent(Fd, Bytes); });
}

void SaveFileContent(UnicodeStringView FileName, std::string_view Bytes, std::string_view Fill)
{
    TFileSaveStream file{UnicodeString(FileName)};
    // Set before the first write. If WriteBuffer or Commit raises, the local stream is destroyed
    // without a successful Commit.
    file.SetFill(Fill);
    file.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    file.Commit();
}

// --- memory streams -----------------------------------------------------------------------------

int64_t TCustomMemoryStream::Read(void* Buffer, int64_t Count)
{
    // Seek does not clamp, so the position may be negative or past the end; both read nothing.
    if (FPosition < 0 || Count <= 0 || FPosition >= FSize) return 0;
    const int64_t n = std::min(Count, FSize - FPosition);
    std::memmove(Buffer, FMemory + FPosition, static_cast<size_t>(n));   // a stream may read into itself
    FPosition += n;
    return n;
}

int64_t TCustomMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin)
{
    int64_t base;
    switch (Origin) {
    case soBeginning: base = 0; break;
    case soCurrent: base = FPosition; break;
    case soEnd: base = FSize; break;
    default: return FPosition;
    }
    // An overflow needs base and Offset of the same sign, so Offset's sign tells which limit to
    // stop at. From position 10, a move by INT64_MAX ends at INT64_MAX, where a write is refused.
    if (__builtin_add_overflow(base, Offset, &FPosition)) FPosition = Offset < 0 ? INT64_MIN : INT64_MAX;
    return FPosition;
}

void TCustomMemoryStream::SaveToStream(TStream* Stream)
{
    TStream& target = AssignedStream(Stream);
    // An empty stream may have a null buffer, and nothing would be written anyway. Otherwise the
    // bytes go in at the target's current position, which is not rewound.
    if (FSize == 0) return;
    if (&target == this) {
        // The buffer moves as the stream grows: write a copy.
        const std::vector<uint8_t> copy(FMemory, FMemory + FSize);
        target.WriteBuffer(copy.data(), static_cast<int64_t>(copy.size()));
        return;
    }
    target.WriteBuffer(FMemory, FSize);
}

void TCustomMemoryStream::SaveToFile(UnicodeStringView FileName)
{
    TFileSaveStream file{UnicodeString(FileName)};
    SaveToStream(&file);
    // Reached only when all the bytes were written; an exception before it leaves the save
    // uncommitted.
    file.Commit();
}

// Resizing the vector may move its bytes, so the base's pointer and size are renewed with it. Any
// other change to FData needs the same, as in Clear. The position is left to the caller.
void TMemoryStream::Resize(int64_t NewSize)
{
    CheckedSize(NewSize);
    FData.resize(static_cast<size_t>(NewSize));
    SetPointer(FData.empty() ? nullptr : FData.data(), NewSize);
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count)
{
    if (FPosition < 0 || Count <= 0) return 0;
    int64_t end;
    // Checked before anything changes, so a refused write leaves content and position alone. At 4
    // bytes below the bound, a Count of 4 fits and 5 raises.
    if (__builtin_add_overflow(FPosition, Count, &end) || end > MaxMemoryStreamSize) Raise<EOutOfMemory>(SOutOfMemory);
    const auto* bytes = static_cast<const uint8_t*>(Buffer);
    std::vector<uint8_t> copy;
    if (!FData.empty() && bytes >= FData.data() && bytes < FData.data() + FData.size()) {
        // Bytes of this stream: copied before the buffer may move.
        copy.assign(bytes, bytes + Count);
        bytes = copy.data();
    }
    // Grows only: a write inside the content keeps what follows it. A gap is filled with zeros, so
    // with size 4 and position 10, writing 2 bytes gives size 12 with bytes 4 to 9 zero.
    if (end > GetSize()) Resize(end);
    std::memcpy(FData.data() + FPosition, bytes, static_cast<size_t>(Count));
    FPosition = end;
    return Count;
}

void TMemoryStream::SetSize(int64_t NewSize)
{
    const int64_t pos = FPosition;
    Resize(NewSize);
    // The position is pulled back to the new end but not moved otherwise. A refused size has
    // raised in Resize before this.
    if (pos > NewSize) FPosition = NewSize;
}

void TMemoryStream::Clear()
{
    // Swapping with a temporary gives the memory back, which FData.clear() need not do. The base's
    // pointer would then dangle, hence the SetPointer that follows.
    std::vector<uint8_t>().swap(FData);
    SetPointer(nullptr, 0);
    FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream* Stream)
{
    TStream& source = AssignedStream(Stream);
    source.SetPosition(0);
    const int64_t count = source.GetSize();
    if (&source == this) {
        FPosition = count;   // its own content, as it is
        return;
    }
    SetSize(count < 0 ? 0 : count);
    // Reads straight into the buffer, so this stream's position does not advance: it stays where
    // SetSize left it. A source that falls short raises once the old content is already replaced.
    if (count > 0) source.ReadBuffer(Memory(), count);
}

void TMemoryStream::LoadFromFile(UnicodeStringView FileName)
{
    // The whole file is in hand before the stream changes, so a failed load keeps the old content.
    const std::string bytes = LoadFileContent(FileName);
    SetSize(static_cast<int64_t>(bytes.size()));
    if (!bytes.empty()) std::memcpy(Memory(), bytes.data(), bytes.size());
}

TBytesStream::TBytesStream(const TBytes& Bytes)
{
    if (!Bytes.empty()) WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    // The write left the position at the end; readers are to start at the first byte.
    SetPosition(0);
}

// --- TStringStream ------------------------------------------------------------------------------

TStringStream::TStringStream() : TStringStream(UnicodeString(), nullptr, false) {}

TStringStream::TStringStream(UnicodeString AString) : TStringStream(std::move(AString), nullptr, false) {}

// The default encoding and the standard ones are not owned, whatever AOwnsEncoding says. If
// WriteString raises here, construction is incomplete and the destructor does not run, so a given
// encoding is not freed.
TStringStream::TStringStream(UnicodeString AString, TEncoding* AEncoding, bool AOwnsEncoding)
    : FEncoding(AEncoding ? AEncoding : TEncoding::Default()),
      FOwnsEncoding(AEncoding && AOwnsEncoding && !TEncoding::IsStandardEncoding(AEncoding)),
      FHold(FEncoding)
{
    WriteString(AString);
    SetPosition(0);
}

TStringStream::TStringStream(UnicodeString AString, int32_t ACodePage)
    : TStringStream(UnicodeString(), TEncoding::GetEncoding(static_cast<uint32_t>(ACodePage)), true)
{
    // Constructed already: a text the code page cannot hold runs the
    // destructor, which frees the encoding.
    WriteString(AString);
    SetPosition(0);
}

TStringStream::~TStringStream()
{
    // The stream's own hold must go first, or HoldCount would still count it and an owned encoding
    // would not be deleted.
    FHold.Reset();
    // An encoding someone else still holds stays.
    if (FOwnsEncoding && TObject::HoldCount(FEncoding) == 0 && TObject::IsAlive(FEncoding)) delete FEncoding;
}

UnicodeString TStringStream::DataString() const
{
    // Memory() may be null for an empty stream, so an empty literal stands in. The position is
    // neither used nor moved.
    const auto* bytes = static_cast<const char*>(Memory());
    return FEncoding->GetString(std::string_view(bytes ? bytes : "", static_cast<size_t>(DataSize())));
}

// Count is in bytes, not characters: in UTF-8 a Count of 1 cuts a two-byte character, and the next
// read starts with its second byte.
UnicodeString TStringStream::ReadString(int32_t Count)
{
    const int64_t size = GetSize();
    if (Count <= 0 || FPosition < 0 || FPosition >= size) return {};
    const int64_t n = std::min<int64_t>(Count, size - FPosition);
    const auto* bytes = static_cast<const char*>(Memory()) + FPosition;
    FPosition += n;
    return FEncoding->GetString(std::string_view(bytes, static_cast<size_t>(n)));
}

void TStringStream::WriteString(UnicodeStringView AString)
{
    TBytes bytes;
    size_t failAt = 0;
    // Encodes into a buffer of its own first, so a failure leaves the stream untouched. The bytes
    // then go in at the current position, over what is there.
    if (!FEncoding->TryGetBytes(AString, bytes, failAt))
        Raise<EEncodingError>(Format(SUnencodableText, {static_cast<int64_t>(failAt + 1), FEncoding->EncodingName()}));
    if (!bytes.empty()) WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// --- TStreamAdapter -------------------------------------------------------------------------------

TStreamAdapter::TStreamAdapter(TStream* Stream, uint8_t Ownership)
    : FStream(Stream), FSerial(Stream ? Stream->Serial() : 0), FOwnership(Ownership)
{
    // Takes the hold when the ownership byte is 1; the initialiser above has only recorded the
    // byte.
    SetStreamOwnership(Ownership);
}

TStreamAdapter::~TStreamAdapter()
{
    // Released first, so that the adapter's own hold is not what makes FreeScriptObject refuse.
    // The catch below is needed because an exception leaving a destructor ends the program.
    FHold.Reset();
    if (FOwnership != 1 || !Live()) return;
    try {
        FreeScriptObject(FStream);   // refused when someone else keeps it
    } catch (...) {
    }
}

TStream* TStreamAdapter::Live() const noexcept
{
    // The serial is checked beside the address, as a newer object may have been created where the
    // stream was.
    return FStream && TObject::IsAlive(FStream, FSerial) ? FStream : nullptr;
}

void TStreamAdapter::SetStreamOwnership(uint8_t Value) noexcept
{
    FOwnership = Value;
    if (Value == 1) {
        // An existing hold is kept, so setting 1 twice is harmless. For a stream already gone, the
        // byte is recorded without a hold.
        if (!FHold.Object() && Live()) FHold = TObjectHold(FStream);
    } else {
        FHold.Reset();
    }
}

HRESULT TStreamAdapter::Read(void* pv, uint32_t cb, uint32_t* pcbRead) noexcept
{
    // Zeroed first, so that each failure below reports no bytes moved.
    if (pcbRead) *pcbRead = 0;
    TStream* s = Live();
    if (!s || (!pv && cb)) return E_FAIL;
    try {
        // A short read, even of 0 bytes, is still S_OK; the caller learns of it from pcbRead
        // alone. An exception must become E_FAIL here, since leaving a noexcept method would end
        // the program.
        const int64_t n = s->Read(pv, cb);
        if (pcbRead) *pcbRead = static_cast<uint32_t>(n);
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT TStreamAdapter::Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) noexcept
{
    if (pcbWritten) *pcbWritten = 0;
    TStream* s = Live();
    if (!s || (!pv && cb)) return E_FAIL;
    try {
        // A short write is S_OK as well, which is why CopyTo compares the count besides the
        // result.
        const int64_t n = s->Write(pv, cb);
        if (pcbWritten) *pcbWritten = static_cast<uint32_t>(n);
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT TStreamAdapter::Seek(int64_t dlibMove, uint32_t dwOrigin, uint64_t* plibNewPosition) noexcept
{
    TStream* s = Live();
    if (!s) return E_FAIL;
    // The IStream origins 0 to 2 have the values of TSeekOrigin, so the cast below holds once
    // larger ones are refused.
    if (dwOrigin > STREAM_SEEK_END) return STG_E_INVALIDFUNCTION;
    try {
        const int64_t pos = s->Seek(dlibMove, static_cast<TSeekOrigin>(dwOrigin));
        if (pos < 0) return E_FAIL;
        if (plibNewPosition) *plibNewPosition = static_cast<uint64_t>(pos);
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT TStreamAdapter::SetSize(uint64_t libNewSize) noexcept
{
    TStream* s = Live();
    // A larger size would turn negative in the cast below.
    if (!s || libNewSize > static_cast<uint64_t>(INT64_MAX)) return E_FAIL;
    try {
        s->SetSize(static_cast<int64_t>(libNewSize));
        // Read back because TStream::SetSize accepts a size without applying it in a stream that
        // has no override.
        return s->GetSize() == static_cast<int64_t>(libNewSize) ? S_OK : E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT TStreamAdapter::CopyTo(IStream* stm, uint64_t cb, uint64_t* pcbRead, uint64_t* pcbWritten) noexcept
{
    if (pcbRead) *pcbRead = 0;
    if (pcbWritten) *pcbWritten = 0;
    TStream* s = Live();
    if (!s || !stm) return E_FAIL;
    try {
        // A cb of 0 gives an empty buffer and skips the loop, ending in S_OK with both counts 0. A
        // huge cb allocates 1 MiB at most and copies until the stream ends.
        std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(cb, CopyBufferSize)));
        uint64_t read = 0, written = 0;
        while (read < cb) {
            const auto want = static_cast<int64_t>(std::min<uint64_t>(cb - read, buffer.size()));
            const int64_t n = s->Read(buffer.data(), want);
            if (n <= 0) break;
            read += static_cast<uint64_t>(n);
            uint32_t done = 0;
            const HRESULT hr = stm->Write(buffer.data(), static_cast<uint32_t>(n), &done);
            written += done;
            // Bytes taken from the stream count as read even when the target refuses them. With
            // 100 read and 60 accepted, the counts are 100 and 60, and an S_OK from the target
            // becomes E_FAIL.
            if (hr != S_OK || done != static_cast<uint32_t>(n)) {
                if (pcbRead) *pcbRead = read;
                if (pcbWritten) *pcbWritten = written;
                return hr != S_OK ? hr : E_FAIL;
            }
            // A short read is taken as the end of the stream and saves a further call.
            if (n < want) break;
        }
        if (pcbRead) *pcbRead = read;
        if (pcbWritten) *pcbWritten = written;
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

// The adapter buffers nothing itself, so there is nothing to flush and the flags are ignored.
HRESULT TStreamAdapter::Commit(uint32_t) noexcept { return Live() ? S_OK : E_FAIL; }
// As in the calls around it, a stream that is gone takes precedence and gives E_FAIL.
HRESULT TStreamAdapter::Revert() noexcept { return Live() ? STG_E_REVERTED : E_FAIL; }
HRESULT TStreamAdapter::LockRegion(uint64_t, uint64_t, uint32_t) noexcept
{
    return Live() ? STG_E_INVALIDFUNCTION : E_FAIL;
}
HRESULT TStreamAdapter::UnlockRegion(uint64_t, uint64_t, uint32_t) noexcept
{
    return Live() ? STG_E_INVALIDFUNCTION : E_FAIL;
}

HRESULT TStreamAdapter::Stat(STATSTG* statstg, uint32_t) noexcept
{
    TStream* s = Live();
    if (!s || !statstg) return E_FAIL;
    try {
        *statstg = STATSTG{};
        statstg->type = STGTY_STREAM;
        const int64_t size = s->GetSize();
        // A stream that cannot tell its size answers a negative one, which would become a huge
        // number if cast to unsigned.
        statstg->cbSize = size < 0 ? 0 : static_cast<uint64_t>(size);
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT TStreamAdapter::Clone(IStream** stm) noexcept
{
    // Cleared before either answer, so the caller is not left with a stale pointer to release.
    if (stm) *stm = nullptr;
    return Live() ? E_NOTIMPL : E_FAIL;
}

}  // namespace Rtl
