// The COM interface bindings: rows of the runtime class kernel
// (UtilClassWrappers.h) whose Self is an interface queried for the type
// its row names. A member's call reaches Self as F.As<I>(), interface
// arguments as F.ArgAs<I>(k), WideString and LPWSTR texts as F.Rows[k].W
// (null for an empty WideString), WordBool as -1 or 0 in I32 and OleVariant
// arguments as V. A dual member that answers an HRESULT leaves it in
// F.HResult (a failure raises the OLE exception before any output is
// written); a non-dispatch member answers it as its Int32 result. The
// co-class creators are two rows per class, made by COM_CO_CLASS_ROWS.
#pragma once
#include "CodeUnits/UtilClassWrappers.h"
#include "Utils/VarRecConversions.h"

namespace CodeUnits::ComBindings {

using namespace UtilClassWrappers;

// A variant result: every variant is delivered, Empty and Null as variant holders.
inline void SetVariantResult(TFrame& F, const Com::OleVariant& V)
{
    Utils::ClearBoxedValue(F.Boxed);
    Utils::VariantToBoxedValue(V, F.Boxed, true);
}

// A new object of the co-class, locally or on the machine row 1 names,
// delivered as the co-class's default interface.
template <class Co>
void CoCreate(TFrame& F)
{
    F.Result.Intf = Co::Create();
}
template <class Co>
void CoCreateRemote(TFrame& F)
{
    F.Result.Intf = Co::CreateRemote(F.Rows[1].Str());
}

}  // namespace CodeUnits::ComBindings

// The Create and CreateRemote rows of co-class Class (a run-time class with
// TCoClassCreator's members), registered under its qualifier Class; Prefix
// is the Self row's type name and the binding classes' prefix.
#define COM_CO_CLASS_ROWS(Class, Prefix, ResultType)                                                                \
    {mkClassFunction, u"Create", u"" Prefix "CreateFunction", Utils::bxInterface, u"" #Class, ResultType,           \
     {SelfRow(Utils::bxClass, u"" Prefix)}, &CodeUnits::ComBindings::CoCreate<Class>},                              \
    {mkClassFunction, u"CreateRemote", u"" Prefix "CreateRemoteFunction", Utils::bxInterface, u"" #Class, ResultType, \
     {SelfRow(Utils::bxClass, u"" Prefix), In(u"MachineName", Utils::bxUnicodeString, u"string")},                  \
     &CodeUnits::ComBindings::CoCreateRemote<Class>}
