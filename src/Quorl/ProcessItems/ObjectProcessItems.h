// Commands that create, fill, scope and free objects: DataObject.Create
// makes an object of a script data class into a variable, DataObject.SetField
// sets one field of a data object, Object.Use and DataObject.Use bind an
// object to a variable for the length of a block and free it afterwards, and
// Free frees the object an expression gives or a variable holds. Freeing goes
// through the script's ownership rules: an object the script does not own is
// refused, and a refusal or a failing free never replaces an exception that
// is already on its way.
#pragma once
#include "IdentReg/DataClass.h"
#include "Quorl/BaseProcessItems.h"

namespace Quorl::ProcessItems {

using namespace Quorl;
using IdentReg::TBasicFieldManagement;
using IdentReg::TDataClassType;
using Utils::PPResultCache;

// `DataObject.Create`: a new object of the class into the variable. The
// variable does not own it: it lives until freed, at the latest when the
// run's script data is released.
class TDataObjectCreateProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TDataObjectCreateProcessItem, TBaseConditionalProcessItem)
public:
    // Refusal: why the variable's declared type cannot hold the object, as
    // an assignment's cause says it; empty when it can.
    TDataObjectCreateProcessItem(TDataClassType* DataClass, PPResultCache IdentifierVR, Rtl::UnicodeString Refusal = {}) noexcept
        : FDataClass(DataClass), FIdentifierVR(IdentifierVR), FRefusal(std::move(Refusal)) {}

protected:
    // A refused store raises as an assignment does, before any object is
    // made; the variable keeps what it held.
    void InternalExecute() override;

private:
    TDataClassType* FDataClass;
    PPResultCache FIdentifierVR;
    Rtl::UnicodeString FRefusal;
};

// `DataObject.SetField`: the object's class must be exactly the field's class.
class TDataObjectSetFieldProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TDataObjectSetFieldProcessItem, TBaseConditionalProcessItem)
public:
    TDataObjectSetFieldProcessItem(TBasicFieldManagement* FieldManagement, const IPtr<IValueProvider>& DataObjectVP,
                                   const IPtr<IValueProvider>& ValueVP)
        : FFieldManagement(FieldManagement), FDataObjectVP(DataObjectVP), FValueVP(ValueVP) {}

protected:
    void InternalExecute() override;

private:
    TBasicFieldManagement* FFieldManagement;
    IPtr<IValueProvider> FDataObjectVP;
    IPtr<IValueProvider> FValueVP;
};

// `Object.Use`: the object of Expression, of MinimalClass or a descendant, in
// the variable while the block runs; afterwards, whatever happened (also when
// the class test failed), the variable is emptied and the object freed.
// Break leaves the block; Exit passes on.
class TObjectUseProcessItem : public TConditionalBreakableBlockProcessItem {
    RTL_CLASS(TObjectUseProcessItem, TConditionalBreakableBlockProcessItem)
public:
    TObjectUseProcessItem(IProcessFlowControl* ProcessFlowControl, const IPtr<IValueProvider>& ObjectVP,
                          PPResultCache ObjectRC, Rtl::TClass MinimalClass)
        : TConditionalBreakableBlockProcessItem(ProcessFlowControl), FObjectVP(ObjectVP), FObjectRC(ObjectRC),
          FMinimalClass(MinimalClass) {}

protected:
    void InternalExecute() override;
    // Raises the class-test error when Obj does not fit.
    virtual void CheckClass(Rtl::TObject& Obj);

    IPtr<IValueProvider> FObjectVP;
    PPResultCache FObjectRC;

private:
    Rtl::TClass FMinimalClass;
};

// `Object.Use` over a data class: the object must be a data object of
// MinimalClass or a descendant.
class TDataObjectUseProcessItem : public TObjectUseProcessItem {
    RTL_CLASS(TDataObjectUseProcessItem, TObjectUseProcessItem)
public:
    TDataObjectUseProcessItem(IProcessFlowControl* ProcessFlowControl, const IPtr<IValueProvider>& ObjectVP,
                              PPResultCache ObjectRC, TDataClassType* MinimalClass)
        : TObjectUseProcessItem(ProcessFlowControl, ObjectVP, ObjectRC, nullptr), FMinimalDataClass(MinimalClass) {}

protected:
    void CheckClass(Rtl::TObject& Obj) override;

private:
    TDataClassType* FMinimalDataClass;
};

// `Free` with an expression: frees the object it answers; nil, or no
// object, frees nothing.
class TFreeProcessItemExpression : public TBaseConditionalProcessItem {
    RTL_CLASS(TFreeProcessItemExpression, TBaseConditionalProcessItem)
public:
    explicit TFreeProcessItemExpression(const IPtr<IValueProvider>& AValueProvider) : FValueProvider(AValueProvider) {}

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FValueProvider;
};

// `Free` with a variable: frees the object it holds, then empties it in
// every case (another kind of content is released, never freed).
class TFreeProcessItemIdentifier : public TBaseConditionalProcessItem {
    RTL_CLASS(TFreeProcessItemIdentifier, TBaseConditionalProcessItem)
public:
    explicit TFreeProcessItemIdentifier(PPResultCache AResultCache) noexcept : FResultCache(AResultCache) {}

protected:
    void InternalExecute() override;

private:
    PPResultCache FResultCache;
};

}  // namespace Quorl::ProcessItems
