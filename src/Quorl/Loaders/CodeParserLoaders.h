// The loader of the code-element examination commands (namespace
// "urn:schemas-qel-quorling-codeparser"): CodeElement.Examine and
// CodeElement.ExamineChildElements, each with one or more On elements (a
// blank-separated list of element type names, without their "et", in exact
// case) and one Else. The examine element being read is a loader field kept
// in a backup scope, so examine elements nest inside their own handlers.
#pragma once
#include <memory>

#include "Quorl/Loaders/CoreLoaders.h"
#include "Quorl/ProcessItems/CodeParserProcessItems.h"
#include "Utils/StringHashIndex.h"

namespace Quorl::Loaders {

inline constexpr Rtl::UnicodeStringView CodeParserNamespace = u"urn:schemas-qel-quorling-codeparser";

// The element type names without "et".
class TElementTypesIndexer : public Utils::TEnumItemSetIndexer<ProcessItems::TElementTypes> {
    RTL_CLASS(TElementTypesIndexer, Utils::TEnumItemSetIndexer<ProcessItems::TElementTypes>)
public:
    TElementTypesIndexer();
};

class TCodeParserProcessItemXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TCodeParserProcessItemXMLLoader, TAbstractProcessItemXMLLoader)
public:
    TCodeParserProcessItemXMLLoader();
    ~TCodeParserProcessItemXMLLoader() override;
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;

private:
    void ExamineChildElementsStart(Xml::TElementContext& Context);
    void ExamineChildElementsEnd(Xml::TElementContext& Context);
    void ExamineStart(Xml::TElementContext& Context);
    void ExamineEnd(Xml::TElementContext& Context);
    void OnStart(Xml::TElementContext& Context);
    void ElseStart(Xml::TElementContext& Context);
    void HandlerEnd(Xml::TElementContext& Context);
    void AddExamine(Xml::TElementContext& Context, ProcessItems::TBaseExamineProcessItem* Item, Xml::PXmlAttribute Condition);

    struct TCodeElementExamineChildElementsAttributes {
        Xml::PXmlAttribute Condition, Element, ChildElement;
    } FCodeElementExamineChildElementsAttributes{};
    struct TCodeElementExamineAttributes {
        Xml::PXmlAttribute Condition, Element;
    } FCodeElementExamineAttributes{};
    struct TOnAttributes {
        Xml::PXmlAttribute ElementTypes;
    } FOnAttributes{};

    ProcessItems::TBaseExamineProcessItem* FBaseCodeElementExamine = nullptr;
    std::unique_ptr<TElementTypesIndexer> FElementTypesIndexer;
};

}  // namespace Quorl::Loaders
