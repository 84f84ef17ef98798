// The data-object and object commands, and the one way they free objects.
#include "Quorl/ProcessItems/ObjectProcessItems.h"

#include <exception>

#include "CodeEval/Exceptions.h"
#include "Quorl/ProcessItems/ObjectProcessItemsCnst.h"
#include "Rtl/ScriptObjectOwnership.h"

namespace Quorl::ProcessItems {

using namespace Utils;
using IdentReg::TDataObject;
using Rtl::UnicodeString;
using Rtl::FreeScriptObject;
using enum Rtl::TScriptFreeCheck;

namespace {

[[noreturn]] void RaiseItemError(const Rtl::TObject& Item, std::u16string_view Message, const UnicodeString& A,
                                 const UnicodeString& B)
{
    Rtl::Raise<EXmlProcessItem>(Rtl::Format(Message, {Item.ClassName(), A, B}));
}

// Frees Obj for Item: an object the script does not own raises; whatever
// freeing raises passes on. An object no longer alive (freed by the block,
// say) is left alone.
void FreeFor(const Rtl::TObject& Item, Rtl::TObject* Obj, uint64_t Serial)
{
    if (!Rtl::TObject::IsAlive(Obj, Serial)) return;
    const UnicodeString className = Obj->ClassName();
    switch (FreeScriptObject(Obj)) {
    case sfcFree:
    case sfcNotAlive: return;
    case sfcHostObject:
    case sfcReferenced:
    case sfcOwned:
        Rtl::Raise<EXmlProcessItem>(Rtl::Format(SObjectNotOwnedByScript, {Item.ClassName(), className}));
    }
}

// Stores Obj in the variable: the old content is released, never freed.
void StoreObject(PPResultCache Variable, Rtl::TObject* Obj) noexcept
{
    TResultCache& cache = **Variable;
    ClearResultCache(cache);
    SetObject(cache.RecValue, Obj);
    cache.RecValueStatus = sOk;
}

}  // namespace

// ---- DataObject.Create / SetField ---------------------------------------------------------

void TDataObjectCreateProcessItem::InternalExecute()
{
    if (!FRefusal.empty()) Rtl::RaiseWithCause<CodeEval::EInvalidAssignment>(FRefusal, CodeEval::SCouldNotRetrieveValidValue);
    StoreObject(FIdentifierVR, FDataClass->NewObject());
}

void TDataObjectSetFieldProcessItem::InternalExecute()
{
    auto* dataObject =
        static_cast<TDataObject*>(&AcquireObject(*FDataObjectVP, TDataObject::StaticClass(), *this, u"DataObject"));
    TDataClassType* fieldClass = FFieldManagement->DataClassType();
    if (dataObject->DataClassType() != fieldClass)
        RaiseItemError(*this, SFieldBelongsToOtherClass, fieldClass->DataClassName(),
                       dataObject->DataClassType()->DataClassName());
    FFieldManagement->SetValue(dataObject, FValueVP);
}

// ---- Object.Use / DataObject.Use ----------------------------------------------------------

void TObjectUseProcessItem::InternalExecute()
{
    Rtl::TObject* obj = nullptr;
    Acquire(*FObjectVP, obj, *this, u"Expression");
    if (!obj) Rtl::Raise<EXmlProcessItem>(Rtl::Format(SObjectIsNil, {ClassName()}));
    // A freed object reads as unusable, never as an object to use or free.
    if (!Rtl::TObject::IsAlive(obj)) RaiseErrorAcquiring(*this, u"Expression", CodeEval::SCauseFreedObject);
    const uint64_t serial = obj->Serial();
    std::exception_ptr error;
    try {
        CheckClass(*obj);
        StoreObject(FObjectRC, obj);
        TConditionalBreakableBlockProcessItem::InternalExecute();
    } catch (...) {
        error = std::current_exception();
    }
    Unbind(**FObjectRC);
    try {
        FreeFor(*this, obj, serial);
    } catch (...) {
        if (!error) throw;   // the first exception is the one that passes on
    }
    if (error) std::rethrow_exception(error);
}

void TObjectUseProcessItem::CheckClass(Rtl::TObject& Obj)
{
    if (FMinimalClass && !Obj.InheritsFrom(FMinimalClass))
        RaiseItemError(*this, SObjectOfClassExpected, UnicodeString(FMinimalClass->Name), Obj.ClassName());
}

void TDataObjectUseProcessItem::CheckClass(Rtl::TObject& Obj)
{
    if (!Obj.InheritsFrom(TDataObject::StaticClass()))
        RaiseItemError(*this, SObjectOfClassExpected, FMinimalDataClass->DataClassName(), Obj.ClassName());
    TDataClassType* dataClass = static_cast<TDataObject&>(Obj).DataClassType();
    if (!dataClass->InheritsFromDataObjectClass(FMinimalDataClass))
        RaiseItemError(*this, SObjectOfClassExpected, FMinimalDataClass->DataClassName(), dataClass->DataClassName());
}

// ---- Free -----------------------------------------------------------------------------------

void TFreeProcessItemExpression::InternalExecute()
{
    Rtl::TObject* obj = nullptr;
    if (FValueProvider->GetValue(obj) == sOk && obj && Rtl::TObject::IsAlive(obj)) FreeFor(*this, obj, obj->Serial());
}

void TFreeProcessItemIdentifier::InternalExecute()
{
    TResultCache& cache = **FResultCache;
    Rtl::TObject* obj = nullptr;
    uint64_t serial = 0;
    if (cache.RecValueStatus == sOk && cache.RecValue.VType == bxObject) {
        obj = cache.RecValue.VObject.Instance;
        serial = cache.RecValue.VObject.Serial;   // tells a freed object (or another at its address) apart
    }
    ClearResultCache(cache);
    if (obj) FreeFor(*this, obj, serial);
}

}  // namespace Quorl::ProcessItems
