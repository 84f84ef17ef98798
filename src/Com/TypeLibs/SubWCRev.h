// The typed view of the working-copy revision object: its interface with
// the nineteen members in their declared order, its class identifier and
// its creator. Every member answers an HRESULT; a failure leaves its text
// as the thread's error information. Platform/Svn implements it.
#pragma once
#include <cstdint>

#include "Com/ComTypes.h"
#include "Com/OleVariant.h"
#include "Com/TypeLibs/MsXml.h"   // the creator steps (TCoClassCreator)

namespace Com::TypeLibs {

struct ISubWCRev : virtual IDispatch {
    static constexpr TGUID IID = Rtl::MakeGUID("{2F5EA5B0-4DE7-4F96-8E6B-FC0C37D9C0D6}");
    // The flags are VARIANT_BOOLs: -1 for True, 0 for False.
    virtual Rtl::HRESULT GetWCInfo(const Rtl::Char* wcPath, int16_t folders, int16_t externals) noexcept = 0;
    virtual Rtl::HRESULT GetWCInfo2(const Rtl::Char* wcPath, int16_t folders, int16_t externals,
                                    int16_t externalsNoMixed) noexcept = 0;
    virtual Rtl::HRESULT Get_Revision(OleVariant* Value) noexcept = 0;
    virtual Rtl::HRESULT Get_MinRev(OleVariant* Value) noexcept = 0;
    virtual Rtl::HRESULT Get_MaxRev(OleVariant* Value) noexcept = 0;
    virtual Rtl::HRESULT Get_Date(OleVariant* Value) noexcept = 0;
    virtual Rtl::HRESULT Get_Url(OleVariant* Value) noexcept = 0;
    virtual Rtl::HRESULT Get_Author(OleVariant* Value) noexcept = 0;
    virtual Rtl::HRESULT Get_HasModifications(int16_t* Value) noexcept = 0;
    virtual Rtl::HRESULT Get_HasUnversioned(int16_t* Value) noexcept = 0;
    virtual Rtl::HRESULT Get_HasMixedRevisions(int16_t* Value) noexcept = 0;
    virtual Rtl::HRESULT Get_HaveExternalsAllFixedRevision(int16_t* Value) noexcept = 0;
    virtual Rtl::HRESULT Get_IsWcTagged(int16_t* Value) noexcept = 0;
    virtual Rtl::HRESULT Get_IsSvnItem(int16_t* Value) noexcept = 0;
    virtual Rtl::HRESULT Get_NeedsLocking(int16_t* Value) noexcept = 0;
    virtual Rtl::HRESULT Get_IsLocked(int16_t* Value) noexcept = 0;
    virtual Rtl::HRESULT Get_LockCreationDate(OleVariant* Value) noexcept = 0;
    virtual Rtl::HRESULT Get_LockOwner(OleVariant* Value) noexcept = 0;
    virtual Rtl::HRESULT Get_LockComment(OleVariant* Value) noexcept = 0;
};

inline constexpr TGUID CLASS_SubWCRev = Rtl::MakeGUID("{F26E2640-0CFF-43DC-8325-575A3261D885}");

// The creator scripts name: a run-time class without fields, never instantiated.
struct CoSubWCRev : Rtl::TObject, TCoClassCreator<CLASS_SubWCRev, ISubWCRev> {
    RTL_CLASS(CoSubWCRev, Rtl::TObject)
};

}  // namespace Com::TypeLibs
