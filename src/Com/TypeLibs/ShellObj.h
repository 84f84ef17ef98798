// The typed view of the shell link: IShellLinkW with its members in their
// published order, and the class identifier of the link object. The
// interface is not dispatch-derived: every member answers its HRESULT.
// Platform/Shell implements it.
#pragma once
#include <cstdint>

#include "Com/ComTypes.h"

namespace Com::TypeLibs {

using Rtl::TGUID;

// Flags of GetPath.
inline constexpr uint32_t SLGP_SHORTPATH = 0x1;
inline constexpr uint32_t SLGP_UNCPRIORITY = 0x2;
inline constexpr uint32_t SLGP_RAWPATH = 0x4;

struct IShellLinkW : Rtl::IInterface {
    static constexpr TGUID IID = Rtl::MakeGUID("{000214F9-0000-0000-C000-000000000046}");
    // The text getters copy at most cch - 1 characters and a terminating zero.
    // pfd (a find-data record) is not filled here and may be nil.
    virtual Rtl::HRESULT GetPath(Rtl::Char* pszFile, int32_t cch, void* pfd, uint32_t fFlags) noexcept = 0;
    // Item identifier lists have no counterpart here: both answer E_NOTIMPL.
    virtual Rtl::HRESULT GetIDList(void** ppidl) noexcept = 0;
    virtual Rtl::HRESULT SetIDList(const void* pidl) noexcept = 0;
    virtual Rtl::HRESULT GetDescription(Rtl::Char* pszName, int32_t cch) noexcept = 0;
    virtual Rtl::HRESULT SetDescription(const Rtl::Char* pszName) noexcept = 0;
    virtual Rtl::HRESULT GetWorkingDirectory(Rtl::Char* pszDir, int32_t cch) noexcept = 0;
    virtual Rtl::HRESULT SetWorkingDirectory(const Rtl::Char* pszDir) noexcept = 0;
    virtual Rtl::HRESULT GetArguments(Rtl::Char* pszArgs, int32_t cch) noexcept = 0;
    virtual Rtl::HRESULT SetArguments(const Rtl::Char* pszArgs) noexcept = 0;
    virtual Rtl::HRESULT GetHotkey(uint16_t* pwHotkey) noexcept = 0;
    virtual Rtl::HRESULT SetHotkey(uint16_t wHotkey) noexcept = 0;
    virtual Rtl::HRESULT GetShowCmd(int32_t* piShowCmd) noexcept = 0;
    virtual Rtl::HRESULT SetShowCmd(int32_t iShowCmd) noexcept = 0;
    virtual Rtl::HRESULT GetIconLocation(Rtl::Char* pszIconPath, int32_t cch, int32_t* piIcon) noexcept = 0;
    virtual Rtl::HRESULT SetIconLocation(const Rtl::Char* pszIconPath, int32_t iIcon) noexcept = 0;
    virtual Rtl::HRESULT SetRelativePath(const Rtl::Char* pszPathRel, uint32_t dwReserved) noexcept = 0;
    // hwnd is a window handle; nothing is ever shown.
    virtual Rtl::HRESULT Resolve(uint64_t hwnd, uint32_t fFlags) noexcept = 0;
    virtual Rtl::HRESULT SetPath(const Rtl::Char* pszFile) noexcept = 0;
};

inline constexpr TGUID CLSID_ShellLink = Rtl::MakeGUID("{00021401-0000-0000-C000-000000000046}");

}  // namespace Com::TypeLibs
