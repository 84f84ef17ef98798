// The rendering of typed answers for the provider tests.
#include "CodeEval/ProviderFakes.h"

namespace fakes {

namespace {
// Turns the answer to any typed request into text, so that tests can compare answers of different
// types as strings. Ask makes the request on the provider and passes status, value and a small
// converter to Render, which runs the converter only for a status that delivers a value and
// otherwise writes "-", so an untouched default never looks like an answer.
template <class T>
TAnswer Render(TProviderResult s, const T& v, UnicodeString (*text)(const T&))
{
    return {s, IsValueDelivered(s) ? text(v) : UnicodeString(u"-")};
}
}  // namespace

// The type of the local v selects the GetValue overload. Each case makes just one call, which
// tests that count calls rely on.
TAnswer Ask(IValueProvider& P, Req R)
{
    switch (R) {
    // Render's type argument is written out because it cannot be deduced from a lambda; once it is
    // fixed, the captureless lambda converts to the function pointer.
    case Req::Bool: { bool v = false; auto s = P.GetValue(v); return Render<bool>(s, v, [](const bool& x) { return UnicodeString(x ? u"True" : u"False"); }); }
    case Req::Ptr: { TTypedPointer v{}; auto s = P.GetValue(v); return Render<TTypedPointer>(s, v, [](const TTypedPointer& x) { return Rtl::IntToHex(reinterpret_cast<uintptr_t>(x.Pointer), 1); }); }
    case Req::U32: { uint32_t v = 0; auto s = P.GetValue(v); return Render<uint32_t>(s, v, [](const uint32_t& x) { return Rtl::UIntToStr(x); }); }
    case Req::U64: { uint64_t v = 0; auto s = P.GetValue(v); return Render<uint64_t>(s, v, [](const uint64_t& x) { return Rtl::UIntToStr(x); }); }
    case Req::I32: { int32_t v = 0; auto s = P.GetValue(v); return Render<int32_t>(s, v, [](const int32_t& x) { return Rtl::IntToStr(x); }); }
    case Req::I64: { int64_t v = 0; auto s = P.GetValue(v); return Render<int64_t>(s, v, [](const int64_t& x) { return Rtl::IntToStr(x); }); }
    case Req::Curr: { Rtl::Currency v{}; auto s = P.GetValue(v); return Render<Rtl::Currency>(s, v, [](const Rtl::Currency& x) { return u"raw " + Rtl::IntToStr(x.raw); }); }
    // Seventeen significant digits tell any two different doubles apart, while 2.5 still prints as
    // 2.5.
    case Req::Ext: { double v = 0; auto s = P.GetValue(v); return Render<double>(s, v, [](const double& x) { return Rtl::Format(u"%.17g", {x}); }); }
    // The cast to uint8_t keeps bytes above 127 positive: 0x80 gives #128 even where char is
    // signed.
    case Req::AChar: { Rtl::AnsiChar v = 0; auto s = P.GetValue(v); return Render<Rtl::AnsiChar>(s, v, [](const Rtl::AnsiChar& x) { return u"#" + Rtl::IntToStr(uint8_t(x)); }); }
    case Req::WChar: { Rtl::Char v = 0; auto s = P.GetValue(v); return Render<Rtl::Char>(s, v, [](const Rtl::Char& x) { return UnicodeString(1, x); }); }
    case Req::AStr: { Rtl::AnsiString v; auto s = P.GetValue(v); return Render<Rtl::AnsiString>(s, v, [](const Rtl::AnsiString& x) { return u"A:" + Rtl::AnsiToUnicode(x); }); }
    case Req::UStr: { UnicodeString v; auto s = P.GetValue(v); return Render<UnicodeString>(s, v, [](const UnicodeString& x) { return x; }); }
    case Req::Class:
    case Req::ClassInst:
    case Req::ClassNoInst: {
        Rtl::TClass v = nullptr;
        // ClassInst passes true and ClassNoInst false; Class uses the overload without the flag.
        auto s = R == Req::Class ? P.GetValue(v) : P.GetValue(v, R == Req::ClassInst);
        return Render<Rtl::TClass>(s, v, [](const Rtl::TClass& x) { return x ? UnicodeString(x->Name) : UnicodeString(u"nil"); });
    }
    case Req::Obj: { Rtl::TObject* v = nullptr; auto s = P.GetValue(v); return Render<Rtl::TObject*>(s, v, [](Rtl::TObject* const& x) { return x ? x->ClassName() : UnicodeString(u"nil"); }); }
    case Req::Intf: { Rtl::IPtr<Rtl::IInterface> v; auto s = P.GetValue(v); return Render<Rtl::IPtr<Rtl::IInterface>>(s, v, [](const Rtl::IPtr<Rtl::IInterface>& x) { return UnicodeString(x ? u"intf" : u"nil"); }); }
    }
    return {eInvalidOperation, u"?"};
}

}  // namespace fakes
