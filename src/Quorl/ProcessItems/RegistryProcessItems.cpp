// Run steps of the registry commands. SetValue converts the script's value
// by the data type: text as UTF-16 (or as code page 1252 text of the value's
// own kind, written with the ANSI call), binary as the value's bytes, a
// double word from the integer kinds within range. GetValue reads text with
// a growing buffer and double words as bxUInt32; a missing value empties the
// local.
#include "Quorl/ProcessItems/RegistryProcessItems.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Rtl/Exceptions.h"
#include "Rtl/Format.h"
#include "Utils/VarRecConversions.h"

namespace Quorl::ProcessItems {

using namespace Platform::Registry;
using namespace Utils;
using Rtl::UnicodeString;

namespace {

void StoreInt32(PPResultCache Local, int32_t Value) noexcept
{
    TResultCache& cache = **Local;
    ClearResultCache(cache);
    SetInt32(cache.RecValue, Value);
    cache.RecValueStatus = sOk;
}

void CheckCode(uint32_t Code)
{
    if (Code != ERROR_SUCCESS) Rtl::RaiseOSError(Code);
}

[[noreturn]] void RaiseUnsupported() { Rtl::Raise<EXmlProcessItem>(UnicodeString(SUnsupportedDatatype)); }

}  // namespace

// ---- key blocks ------------------------------------------------------------------------

TAbstractOpenKeyProcessItem::TAbstractOpenKeyProcessItem(IProcessFlowControl* ProcessFlowControl, uint32_t ADesiredSecurity,
                                                         PPResultCache AReturnIdentifier, TOnErrorKind AOnErrorKind)
    : FDesiredSecurity(ADesiredSecurity), FInnerProcessItems(std::make_unique<TOwnedProcessItemList>(ProcessFlowControl)),
      FOnErrorKind(AOnErrorKind), FReturnIdentifier(AReturnIdentifier)
{
}

void TAbstractOpenKeyProcessItem::StoreReturn(uint32_t Code) noexcept
{
    if (FReturnIdentifier) StoreInt32(FReturnIdentifier, static_cast<int32_t>(Code));
}

void TAbstractOpenKeyProcessItem::InternalExecute()
{
    HKEY key = 0;
    Rtl::ClearOSErrorDetail();
    const uint32_t r = OpenKey(key);
    if (r != ERROR_SUCCESS) {
        if (FOnErrorKind == oeRaiseException) Rtl::RaiseOSErrorWithDetail(r);
        StoreReturn(r);
        return;
    }
    // The key this run opened is closed, and the outer run's key (0 outside
    // any run) put back, however the children end.
    struct TRestore {
        TAbstractOpenKeyProcessItem& Item;
        HKEY Opened, Outer;
        ~TRestore()
        {
            RegCloseKey(Opened);
            Item.FSubKey = Outer;
        }
    } restore{*this, key, std::exchange(FSubKey, key)};
    StoreReturn(ERROR_SUCCESS);
    FInnerProcessItems->Execute();
}

uint32_t TOpenRootKeyProcessItem::OpenKey(HKEY& Key) { return RegOpenKeyExW(FKey, u"", 0, FDesiredSecurity, Key); }

uint32_t TOpenKeyProcessItem::OpenKey(HKEY& Key)
{
    UnicodeString name;
    Acquire(*FSubKeyNameExpressionProvider, name, *this, u"SubKeyName");
    if (!FKeyProcessItem) Rtl::Raise<EXmlProcessItem>(UnicodeString(SOpenKeyWithoutKeyContext));
    return RegOpenKeyExW(FKeyProcessItem->SubKey(), name, 0, FDesiredSecurity, Key);
}

// ---- values ------------------------------------------------------------------------------

UnicodeString TBaseRegistryValueProcessItem::ValueName()
{
    UnicodeString name;
    Acquire(*FValueNameProvider, name, *this, u"ValueName");
    return name;
}

void TBaseRegistryValueProcessItem::RaiseConverting() const
{
    Rtl::Raise<EXmlProcessItem>(Rtl::Format(SErrorConverting, {ClassName()}));
}

uint32_t TBaseRegistryValueProcessItem::Size32(size_t Bytes) const
{
    if (Bytes > UINT32_MAX) RaiseConverting();
    return static_cast<uint32_t>(Bytes);
}

namespace {

// The bytes of a text with its terminating zero; none for an empty text.
template <class TText>
size_t TextBytes(const TText& Text) noexcept
{
    return Text.empty() ? 0 : (Text.size() + 1) * sizeof(typename TText::value_type);
}

}  // namespace

void TRegistrySetValueProcessItem::InternalExecute()
{
    const UnicodeString name = ValueName();
    TBoxedValueGuard guard;
    Acquire(*FValueValueProvider, guard.Value, *this, u"Value");
    const TBoxedValue& v = guard.Value;
    const HKEY key = Key();
    switch (FDataType) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        switch (v.VType) {
        case bxWideChar:
        case bxUnicodeString: {
            const UnicodeString text = v.VType == bxWideChar ? UnicodeString(1, v.VWideChar) : BoxedUnicodeString(v);
            CheckCode(RegSetValueExW(key, name, FDataType, text.c_str(), Size32(TextBytes(text))));
            return;
        }
        case bxBoolean:
        case bxInt32:
        case bxInt64:
        case bxCurrency:
        case bxExtended:
        case bxAnsiChar:
        case bxAnsiString:
        case bxUInt32:
        case bxUInt64: {
            // Only the text goes to code page 1252: the name stays as given.
            // Integer literals and sums are unsigned kinds, which the ANSI
            // conversion refuses: they are written as their decimal text.
            Rtl::AnsiString text;
            if (v.VType == bxUInt32) text = std::to_string(v.VUInt32);
            else if (v.VType == bxUInt64) text = std::to_string(v.VUInt64);
            else if (BoxedValueToAnsiString(v, text, basoAll) != sOk) RaiseConverting();
            CheckCode(RegSetValueExA(key, name, FDataType, text.c_str(), Size32(TextBytes(text))));
            return;
        }
        default: RaiseConverting();
        }
    case REG_BINARY: {
        // The value's bytes as stored.
        const void* data = &v.VInt64;
        size_t size = 0;
        double extended = 0;
        switch (v.VType) {
        case bxBoolean: size = 1; data = &v.VBoolean; break;
        case bxInt32: size = 4; data = &v.VInt32; break;
        case bxInt64: size = 8; data = &v.VInt64; break;
        case bxCurrency: size = 8; data = &v.VCurrency; break;
        case bxExtended: extended = v.VExtended; size = 8; data = &extended; break;
        case bxAnsiChar: size = 1; data = &v.VAnsiChar; break;
        case bxWideChar: size = 2; data = &v.VWideChar; break;
        case bxAnsiString: data = BoxedAnsiString(v).data(); size = BoxedAnsiString(v).size(); break;
        case bxUnicodeString: data = BoxedUnicodeString(v).data(); size = BoxedUnicodeString(v).size() * 2; break;
        default: RaiseConverting();
        }
        CheckCode(RegSetValueExW(key, name, REG_BINARY, data, Size32(size)));
        return;
    }
    case REG_DWORD: {
        uint32_t dword = 0;
        switch (v.VType) {
        case bxUInt32: dword = v.VUInt32; break;
        case bxUInt64: if (v.VUInt64 > UINT32_MAX) RaiseConverting(); dword = static_cast<uint32_t>(v.VUInt64); break;
        case bxInt32: if (v.VInt32 < 0) RaiseConverting(); dword = static_cast<uint32_t>(v.VInt32); break;
        case bxInt64: if (v.VInt64 < 0 || v.VInt64 > UINT32_MAX) RaiseConverting(); dword = static_cast<uint32_t>(v.VInt64); break;
        default: RaiseConverting();
        }
        CheckCode(RegSetValueExW(key, name, REG_DWORD, &dword, sizeof dword));
        return;
    }
    default: RaiseUnsupported();
    }
}

void TRegistryGetValueProcessItem::InternalExecute()
{
    const UnicodeString name = ValueName();
    TResultCache& local = **FValue;
    const HKEY key = Key();
    uint32_t type = FDataType;
    if (type == REG_NONE) {
        const uint32_t r = RegQueryValueExW(key, name, &type, nullptr, nullptr);
        if (r == ERROR_FILE_NOT_FOUND) return ClearResultCache(local);
        CheckCode(r);
        if (type == REG_NONE) RaiseConverting();
    }
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
        std::vector<Rtl::Char> buffer(512);
        uint32_t size = 1024;
        for (;;) {
            uint32_t stored = REG_NONE;
            const uint32_t r = RegQueryValueExW(key, name, &stored, buffer.data(), &size);
            // The answer first: a missing value reports no type.
            if (r == ERROR_FILE_NOT_FOUND) return ClearResultCache(local);
            if (r != ERROR_SUCCESS && r != ERROR_MORE_DATA) Rtl::RaiseOSError(r);
            if (stored == REG_NONE) return ClearResultCache(local);
            if (stored != REG_SZ && stored != REG_EXPAND_SZ) RaiseConverting();
            if (r == ERROR_MORE_DATA) {
                buffer.assign(size / 2 + 1, 0);
                size = static_cast<uint32_t>(std::min<size_t>(buffer.size() * 2, UINT32_MAX));
                continue;
            }
            size_t units = size / 2;
            if (units && buffer[units - 1] == 0) --units;
            UnicodeString text(buffer.data(), units);
            ClearResultCache(local);
            SetUnicodeString(local.RecValue, std::move(text));
            local.RecValueStatus = sOk;
            return;
        }
    }
    case REG_DWORD: {
        uint32_t stored = REG_NONE, dword = 0, size = sizeof dword;
        const uint32_t r = RegQueryValueExW(key, name, &stored, &dword, &size);
        if (r == ERROR_FILE_NOT_FOUND) return ClearResultCache(local);
        // A value longer than a double word is one of another type: no double word either.
        if (r != ERROR_MORE_DATA) CheckCode(r);
        if (stored != REG_DWORD || size != sizeof dword) RaiseConverting();
        ClearResultCache(local);
        SetUInt32(local.RecValue, dword);
        local.RecValueStatus = sOk;
        return;
    }
    default: RaiseUnsupported();
    }
}

}  // namespace Quorl::ProcessItems
