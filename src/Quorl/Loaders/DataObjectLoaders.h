// The loaders of the commands that work on values and objects directly:
// DataObject.Create and DataObject.SetField (an object of a script data
// class, one of its fields), Object.Use (a body run with an object tested
// against a minimal class and held in a variable), Execute (one statement of
// the expression language) and Variable (a variable declared in the middle
// of a block, optionally with an initial assignment each time its place is
// run).
#pragma once
#include "Quorl/Loaders/CoreLoaders.h"
#include "Quorl/Loaders/ProcessBlockXMLLoader.h"

namespace Quorl::Loaders {

struct TDataObjectCreateAttributes {
    Xml::PXmlAttribute Condition, Identifier, DataClass;
};

struct TDataObjectSetFieldAttributes {
    Xml::PXmlAttribute Condition, DataObject, Identifier, Value;
};

// `DataObject.Create` and `DataObject.SetField`.
class TDataObjectProcessItemXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TDataObjectProcessItemXMLLoader, TAbstractProcessItemXMLLoader)
public:
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;

private:
    void CreateStart(Xml::TElementContext& Context);
    void SetFieldStart(Xml::TElementContext& Context);

    TDataObjectCreateAttributes FDataObjectCreateAttributes{};
    TDataObjectSetFieldAttributes FDataObjectSetFieldAttributes{};
};

struct TObjectUseAttributes {
    Xml::PXmlAttribute Condition, LocalVariable, TypeAttrib, Identifier, Expression;
};

// `Object.Use` over a class or a data class; its commands form the body.
class TObjectUseProcessItemXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TObjectUseProcessItemXMLLoader, TAbstractProcessItemXMLLoader)
public:
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;

private:
    void UseStart(Xml::TElementContext& Context);
    void UseEnd(Xml::TElementContext& Context);

    TObjectUseAttributes FObjectUseAttributes{};
};

struct TExecuteAttributes {
    Xml::PXmlAttribute Statement, Condition;
};

// `Execute`: the compiled statement is the command.
class TExecuteStatementProcessItemXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TExecuteStatementProcessItemXMLLoader, TAbstractProcessItemXMLLoader)
public:
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;

private:
    void ExecuteStart(Xml::TElementContext& Context);

    TExecuteAttributes FExecuteAttributes{};
};

struct TVariableAttributes {
    Xml::PXmlAttribute Identifier, TypeAttrib, Init, Condition, DisabledChecks;
};

// `Variable` as a command: declared in the current scope from the element
// on; with Init, an assignment step stands at the element's place.
class TVariableStatementProcessItemXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TVariableStatementProcessItemXMLLoader, TAbstractProcessItemXMLLoader)
public:
    // Neither is owned: the process-block loader passes itself and its indexer.
    TVariableStatementProcessItemXMLLoader(TProcessBlockXMLLoader& ProcessBlockXMLLoader,
                                           TValueStatusChecksIndexer& ValueStatusChecksIndexer) noexcept
        : FProcessBlockXMLLoader(ProcessBlockXMLLoader), FValueStatusChecksIndexer(ValueStatusChecksIndexer) {}
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;

private:
    void VariableStart(Xml::TElementContext& Context);

    TVariableAttributes FVariableAttributes{};
    TProcessBlockXMLLoader& FProcessBlockXMLLoader;
    TValueStatusChecksIndexer& FValueStatusChecksIndexer;
};

}  // namespace Quorl::Loaders
