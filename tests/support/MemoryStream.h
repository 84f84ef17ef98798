// In-memory streams for tests and benchmarks. TMemoryStream is an
// ISequentialStream that reads the bytes it keeps, or a view of bytes that
// outlive it (no copy per benchmark pass), in pieces of at most Piece
// bytes, so that readers meet every split.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "Rtl/ActiveX.h"
#include "Rtl/Interfaces.h"

namespace TestSupport {

class TMemoryStream : public Rtl::TInterfacedObject, public Rtl::ISequentialStream {
    RTL_CLASS(TMemoryStream, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, Rtl::ISequentialStream)
public:
    struct TView {
        std::string_view Bytes;
    };

    explicit TMemoryStream(std::string Bytes, uint32_t Piece = UINT32_MAX)
        : FOwned(std::move(Bytes)), FBytes(FOwned), FPiece(Piece)
    {
    }
    explicit TMemoryStream(TView View, uint32_t Piece = UINT32_MAX) : FBytes(View.Bytes), FPiece(Piece) {}

    Rtl::HRESULT Read(void* pv, uint32_t cb, uint32_t* pcbRead) noexcept override
    {
        const size_t n = std::min<size_t>({cb, FPiece, FBytes.size() - FPos});
        std::copy_n(FBytes.data() + FPos, n, static_cast<char*>(pv));
        FPos += n;
        *pcbRead = static_cast<uint32_t>(n);
        return Rtl::S_OK;
    }
    Rtl::HRESULT Write(const void*, uint32_t, uint32_t*) noexcept override { return Rtl::E_NOTIMPL; }

private:
    std::string FOwned;
    std::string_view FBytes;
    uint32_t FPiece;
    size_t FPos = 0;
};

// An in-memory IStream that keeps what is written to it (Bytes) and
// reads it back from the start; positioning is not offered.
class TSinkStream : public Rtl::TInterfacedObject, public Rtl::IStream {
    RTL_CLASS(TSinkStream, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, Rtl::IStream, Rtl::ISequentialStream)
public:
    std::string Bytes;

    Rtl::HRESULT Read(void* pv, uint32_t cb, uint32_t* pcbRead) noexcept override
    {
        const size_t n = std::min<size_t>(cb, Bytes.size() - FRead);
        std::copy_n(Bytes.data() + FRead, n, static_cast<char*>(pv));
        FRead += n;
        if (pcbRead) *pcbRead = static_cast<uint32_t>(n);
        return Rtl::S_OK;
    }
    Rtl::HRESULT Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) noexcept override
    {
        Bytes.append(static_cast<const char*>(pv), cb);
        if (pcbWritten) *pcbWritten = cb;
        return Rtl::S_OK;
    }
    Rtl::HRESULT Seek(int64_t, uint32_t, uint64_t*) noexcept override { return Rtl::E_NOTIMPL; }
    Rtl::HRESULT SetSize(uint64_t) noexcept override { return Rtl::E_NOTIMPL; }
    Rtl::HRESULT CopyTo(Rtl::IStream*, uint64_t, uint64_t*, uint64_t*) noexcept override { return Rtl::E_NOTIMPL; }
    Rtl::HRESULT Commit(uint32_t) noexcept override { return Rtl::S_OK; }
    Rtl::HRESULT Revert() noexcept override { return Rtl::E_NOTIMPL; }
    Rtl::HRESULT LockRegion(uint64_t, uint64_t, uint32_t) noexcept override { return Rtl::E_NOTIMPL; }
    Rtl::HRESULT UnlockRegion(uint64_t, uint64_t, uint32_t) noexcept override { return Rtl::E_NOTIMPL; }
    Rtl::HRESULT Stat(Rtl::STATSTG*, uint32_t) noexcept override { return Rtl::E_NOTIMPL; }
    Rtl::HRESULT Clone(Rtl::IStream**) noexcept override { return Rtl::E_NOTIMPL; }

private:
    size_t FRead = 0;
};

}  // namespace TestSupport
