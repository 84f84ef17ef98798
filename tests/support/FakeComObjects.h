// COM objects for the tests of the COM bindings: one object with a dual
// interface, whose members answer an HRESULT and leave error information
// when it fails, and a non-dispatch interface, whose answer is the result.
// It records what it was handed (raw arguments, whether a text came as
// null) and how often it ran.
#pragma once
#include "Com/ComTypes.h"
#include "Com/OleVariant.h"

namespace TestSupport {

struct IFakeDual : virtual Com::IDispatch {
    static constexpr Rtl::TGUID IID = Rtl::MakeGUID("{5B0B7C56-3F0E-4A51-9D62-1E7A4C2B9F01}");
    virtual Rtl::HRESULT Take(int32_t Enum, uint8_t Byte, int16_t Flag, const Com::OleVariant& Value,
                              const Rtl::Char* Wide, const Rtl::Char* Text) noexcept = 0;
    virtual Rtl::HRESULT Get_Mode(uint32_t* Value) noexcept = 0;
    virtual Rtl::HRESULT Set_Mode(int32_t Value) noexcept = 0;
    // Writes 7, then answers Answer.
    virtual Rtl::HRESULT Fetch(Com::OleVariant* Value) noexcept = 0;
    virtual Rtl::HRESULT Get_Nothing(Rtl::IInterface** Value) noexcept = 0;
    virtual Rtl::HRESULT Get_Empty(Com::OleVariant* Value) noexcept = 0;
    virtual Rtl::HRESULT Link(IFakeDual* Other) noexcept = 0;
};

struct IFakeRaw : Rtl::IInterface {
    static constexpr Rtl::TGUID IID = Rtl::MakeGUID("{5B0B7C56-3F0E-4A51-9D62-1E7A4C2B9F02}");
    // Writes 7, then answers Answer.
    virtual Rtl::HRESULT FetchRaw(int32_t* Value) noexcept = 0;
};

class TFakeComObject : public Rtl::TInterfacedObject, public IFakeDual, public IFakeRaw {
    RTL_CLASS(TFakeComObject, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, IFakeDual, Com::IDispatch, IFakeRaw)
public:
    int Calls = 0;
    Rtl::HRESULT Answer = Rtl::S_OK;
    Rtl::UnicodeString ErrorText = u"the fake failed";
    int32_t Enum = 0;
    uint8_t Byte = 0;
    int16_t Flag = 0;
    Com::OleVariant Value;
    bool WideIsNull = false, TextIsNull = false;
    Rtl::UnicodeString Wide, Text;
    uint32_t Mode = 0;
    IFakeDual* Other = nullptr;

    Rtl::HRESULT Take(int32_t E, uint8_t B, int16_t F, const Com::OleVariant& V, const Rtl::Char* W,
                      const Rtl::Char* T) noexcept override
    {
        Enum = E;
        Byte = B;
        Flag = F;
        Value = V;
        WideIsNull = !W;
        TextIsNull = !T;
        Wide = W ? W : u"";
        Text = T ? T : u"";
        return Ran();
    }
    Rtl::HRESULT Get_Mode(uint32_t* V) noexcept override
    {
        *V = Mode;
        return Ran();
    }
    Rtl::HRESULT Set_Mode(int32_t V) noexcept override
    {
        Mode = static_cast<uint32_t>(V);
        return Ran();
    }
    Rtl::HRESULT Fetch(Com::OleVariant* V) noexcept override
    {
        *V = int32_t{7};
        return Ran();
    }
    Rtl::HRESULT Get_Nothing(Rtl::IInterface** V) noexcept override
    {
        *V = nullptr;
        return Ran();
    }
    Rtl::HRESULT Get_Empty(Com::OleVariant* V) noexcept override
    {
        *V = Com::OleVariant();
        return Ran();
    }
    Rtl::HRESULT Link(IFakeDual* O) noexcept override
    {
        Other = O;
        return Ran();
    }
    Rtl::HRESULT FetchRaw(int32_t* V) noexcept override
    {
        *V = 7;
        ++Calls;
        return Answer;   // no error information: nobody checks it
    }

private:
    Rtl::HRESULT Ran() noexcept
    {
        ++Calls;
        if (Com::Failed(Answer)) Com::SetErrorInfo({ErrorText, u"Fake", {}, 0});
        return Answer;
    }
};

}  // namespace TestSupport
