// Small fakes for the engine tests: an item that runs a C++ function, a
// provider that answers whatever a function gives, readers of script
// variables, and helpers that catch a raised object or message.
#pragma once
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "CodeEval/BaseValueProviders.h"
#include "Quorl/BaseProcessItems.h"
#include "Rtl/Strings.h"
#include "support/Raised.h"

namespace enginefakes {

using namespace Utils;
using Rtl::IPtr;
using Rtl::UnicodeString;

class TFuncItem : public Rtl::TInterfacedObject, public IProcessItem {
    RTL_CLASS(TFuncItem, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, IProcessItem)
public:
    explicit TFuncItem(std::function<void()> F) : FF(std::move(F)) {}
    void Execute() override { FF(); }

private:
    std::function<void()> FF;
};

inline IPtr<IProcessItem> Do(std::function<void()> F) { return IPtr<IProcessItem>(new TFuncItem(std::move(F))); }

// Answers through the boxed request; the base converts for typed requests.
class TFuncProvider : public CodeEval::TBaseValueProvider {
    RTL_CLASS(TFuncProvider, CodeEval::TBaseValueProvider)
public:
    explicit TFuncProvider(std::function<TProviderResult(TBoxedValue&)> F) : FF(std::move(F)) {}
    using CodeEval::TBaseValueProvider::GetValue;
    TProviderResult GetValue(TBoxedValue& Value) override { return FF(Value); }

private:
    std::function<TProviderResult(TBoxedValue&)> FF;
};

inline IPtr<IValueProvider> Provide(std::function<TProviderResult(TBoxedValue&)> F)
{
    return IPtr<IValueProvider>(new TFuncProvider(std::move(F)));
}
inline IPtr<IValueProvider> Int(int64_t V)
{
    return Provide([V](TBoxedValue& Out) {
        SetInt64(Out, V);
        return sOk;
    });
}
inline IPtr<IValueProvider> Bool(bool V, TProviderResult S = sOk)
{
    return Provide([V, S](TBoxedValue& Out) {
        SetBoolean(Out, V);
        return S;
    });
}
inline IPtr<IValueProvider> Str(std::u16string V)
{
    return Provide([V](TBoxedValue& Out) {
        SetUnicodeString(Out, V);
        return sOk;
    });
}
// Answers a provider-held boolean through a reference the test changes.
inline IPtr<IValueProvider> BoolRef(const bool& V, int* Calls = nullptr)
{
    return Provide([&V, Calls](TBoxedValue& Out) {
        if (Calls) ++*Calls;
        SetBoolean(Out, V);
        return sOk;
    });
}
inline IPtr<IValueProvider> Object(Rtl::TObject* O)
{
    return Provide([O](TBoxedValue& Out) {
        SetObject(Out, O);
        return sOk;
    });
}

// A script variable outside any frame: a slot pointing at its own cache.
struct TVariable {
    TResultCache Cache;
    PResultCache Slot = &Cache;
    ~TVariable() { ClearResultCache(Cache); }
    PPResultCache Ref() noexcept { return &Slot; }
    bool HasValue() const noexcept { return Slot->RecValueStatus == sOk; }
};

// "Class: message" of what F raises; its cause becomes TestSupport::LastCause.
inline std::u16string MessageOf(const std::function<void()>& F)
{
    TestSupport::LastCause().clear();
    try {
        F();
    } catch (const Rtl::ERaise& e) {
        if (auto* ex = e.AsException()) return ex->ClassName() + u": " + TestSupport::NoteMessage(*ex);
        return e.Object() ? e.Object()->ClassName() : u"(no object)";
    } catch (const std::exception&) {
        return u"(foreign)";
    }
    return u"(nothing raised)";
}

// The raised object; a test failure when nothing was raised.
template <class F>
std::shared_ptr<Rtl::TObject> TestRaised(F&& f)
{
    auto raised = TestSupport::Raised(std::forward<F>(f));
    EXPECT_NE(raised, nullptr) << "nothing raised";
    return raised;
}

inline std::string Narrow(const std::u16string& S) { return Rtl::ToUtf8(S); }

}  // namespace enginefakes
