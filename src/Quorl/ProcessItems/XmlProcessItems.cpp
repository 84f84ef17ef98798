// Run-time work of the XML document and node commands, the XSL commands
// and the node child iteration.
#include "Quorl/ProcessItems/XmlProcessItems.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "Platform/Msxml/Msxml.h"
#include "Platform/Os/Pipes.h"

#include "Quorl/ProcessItems/ValueRequests.h"
#include "Quorl/ProcessItems/XmlProcessItemsCnst.h"
#include "Utils/VarRecConversions.h"
#include "Xml/XMLUtils.h"

namespace Quorl::ProcessItems {

using namespace Com::TypeLibs;
using Com::OleVariant;
using Utils::TResultCache;

namespace {

constexpr std::u16string_view XMLDoc = u"XMLDoc";

UnicodeString AskString(IValueProvider& Provider, const Rtl::TObject& Item, std::u16string_view Name)
{
    UnicodeString value;
    Acquire(Provider, value, Item, Name);
    return value;
}

// An optional provider's string; empty when there is none.
UnicodeString AskOptionalString(const IPtr<IValueProvider>& Provider, const Rtl::TObject& Item, std::u16string_view Name)
{
    return Provider ? AskString(*Provider, Item, Name) : UnicodeString();
}

// Value is complete before the old content is cleared, so a caller whose source raises leaves the
// local as it was. An empty text is a value too and gets status sOk.
void StoreString(PPResultCache Local, UnicodeString Value)
{
    TResultCache& cache = **Local;
    Utils::ClearResultCache(cache);
    Utils::SetUnicodeString(cache.RecValue, std::move(Value));
    cache.RecValueStatus = Utils::sOk;
}

}  // namespace

void TDocumentCreateProcessItem::InternalExecute()
{
    StoreInterface(FDocumentResultCache, IPtr<Rtl::IInterface>(CoDOMDocument60::Create()));
}

// Serves both create-element commands, which differ in where name and namespace come from. The
// local is written last: when the parent cannot be had or refuses the child, the exception leaves
// it untouched.
void TDocumentBaseCreateElementProcessItem::CreateElement(IXMLDOMDocument& Document, const UnicodeString& Name,
                                                          const UnicodeString& Namespace)
{
    // createNode is used because it takes a namespace, which createElement does not. Without a
    // parent provider the new element stays outside the tree until the script appends it.
    IPtr<IXMLDOMNode> element = Document.createNode(OleVariant(int32_t{NODE_ELEMENT}), Name, Namespace);
    if (FParentElementVP) AskInterface<IXMLDOMNode>(*FParentElementVP, *this, u"ParentElement")->appendChild(element.get());
    if (FElementRC) StoreInterface(FElementRC, IPtr<Rtl::IInterface>(element));
}

void TDocumentStaticCreateElementProcessItem::InternalExecute()
{
    CreateElement(*AskInterface<IXMLDOMDocument>(*FDocumentVP, *this, XMLDoc), FName, FNamespace);
}

void TDocumentVariableCreateElementProcessItem::InternalExecute()
{
    IPtr<IXMLDOMDocument> document = AskInterface<IXMLDOMDocument>(*FDocumentVP, *this, XMLDoc);
    const UnicodeString name = AskString(*FNameVP, *this, u"Name");
    CreateElement(*document, name, AskOptionalString(FNamespaceVP, *this, u"Namespace"));
}

// Completes the attribute before attaching it: a value that cannot be read raises while the
// element is still unchanged. An attribute of the same name and namespace already on the element
// is replaced by setNamedItem.
void TElementBaseSetAttributeProcessItem::SetAttribute(IXMLDOMNode& Element, const UnicodeString& Name,
                                                      const UnicodeString& Namespace)
{
    IPtr<IXMLDOMDocument> document = Element.Get_ownerDocument();
    // A document node has no owner document and ends here, since there is nothing to create the
    // attribute with.
    if (!document) Com::OleError(Rtl::E_INVALIDARG);
    IPtr<IXMLDOMNode> attribute = document->createNode(OleVariant(int32_t{NODE_ATTRIBUTE}), Name, Namespace);
    attribute->Set_text(AskString(*FValueVP, *this, u"Value"));
    IPtr<IXMLDOMNamedNodeMap> attributes = Element.Get_attributes();
    // The map is nil for node types that carry no attributes, such as text.
    if (!attributes) Com::OleError(Rtl::E_FAIL);
    attributes->setNamedItem(attribute.get());
}

void TElementStaticSetAttributeProcessItem::InternalExecute()
{
    SetAttribute(*AskInterface<IXMLDOMNode>(*FElementVP, *this, u"Element"), FName, FNamespace);
}

void TElementVariableSetAttributeProcessItem::InternalExecute()
{
    IPtr<IXMLDOMNode> element = AskInterface<IXMLDOMNode>(*FElementVP, *this, u"Element");
    const UnicodeString name = AskString(*FNameVP, *this, u"Name");
    SetAttribute(*element, name, AskOptionalString(FNamespaceVP, *this, u"Namespace"));
}

void TDocumentSaveToFileProcessItem::InternalExecute()
{
    IPtr<IXMLDOMDocument> document = AskInterface<IXMLDOMDocument>(*FDocumentVP, *this, XMLDoc);
    document->save(OleVariant(AskString(*FFileNameVP, *this, u"Filename")));
}

void TDocumentLoadFromFileProcessItem::InternalExecute()
{
    IPtr<IXMLDOMDocument> document = AskInterface<IXMLDOMDocument>(*FDocumentVP, *this, XMLDoc);
    const UnicodeString filename = AskString(*FFileNameVP, *this, u"Filename");
    // A parse failure comes back as false, not as an exception, so all that follows is the failure
    // path.
    if (document->load(OleVariant(filename))) return;
    // The parser's reason and place go beside the message.
    UnicodeString cause;
    if (const IPtr<IXMLDOMParseError> error = document->Get_parseError()) {
        cause = error->Get_reason();
        if (error->Get_line() > 0)
            cause += Rtl::Format(u" (line %d, column %d)", {error->Get_line(), error->Get_linepos()});
    }
    Rtl::RaiseWithCause<EXmlProcessItem>(std::move(cause), u"Error loading xml file \"" + filename + u"\"");
}

void TDocumentSaveToStringProcessItem::InternalExecute()
{
    StoreString(FSaveToResultCache, AskInterface<IXMLDOMDocument>(*FDocumentValueProvider, *this, XMLDoc)->Get_xml());
}

void TDocumentSetPropertyProcessItem::InternalExecute()
{
    IPtr<IXMLDOMDocument2> document = AskInterface<IXMLDOMDocument2>(*FDocumentVP, *this, XMLDoc);
    const UnicodeString name = AskString(*FNameVP, *this, u"Name");
    Utils::TBoxedValueGuard boxed;
    OleVariant value;
    Acquire(*FValueVP, boxed.Value, *this, u"Value");
    // The value is fetched in whatever kind its expression has, so a kind without a Variant
    // counterpart shows up here. It is reported like a value that could not be acquired, with the
    // kind in the cause.
    if (Utils::BoxedValueToOleVariant(boxed.Value, value) != Utils::sOk)
        RaiseErrorAcquiring(*this, u"Value", CodeEval::KindWithArticle(boxed.Value.VType) + u" that no Variant can hold");
    document->setProperty(name, value);
}

void TNodeSelectSingleNodeProcessItem::InternalExecute()
{
    IPtr<IXMLDOMNode> node = AskInterface<IXMLDOMNode>(*FNodeVP, *this, u"Node");
    // A query without a match yields nil, and StoreInterface then leaves the local without a
    // value; no match is thus no error here.
    StoreInterface(FReturnNodeVC, IPtr<Rtl::IInterface>(node->selectSingleNode(AskString(*FQueryStringVP, *this, u"queryString"))));
}

void TDocumentImportNodeProcessItem::InternalExecute()
{
    IPtr<IXMLDOMDocument3> document = AskInterface<IXMLDOMDocument3>(*FDocumentVP, *this, XMLDoc);
    IPtr<IXMLDOMNode> node = AskInterface<IXMLDOMNode>(*FNodeVP, *this, u"Node");
    bool deep = false;
    Acquire(*FDeepVP, deep, *this, u"Deep");
    // importNode makes a copy that belongs to this document and has no parent yet; the source node
    // stays where it is. With deep true the descendants are copied as well.
    StoreInterface(FReturnNodeVC, IPtr<Rtl::IInterface>(document->importNode(node.get(), deep)));
}

void TNodeAppendChildProcessItem::InternalExecute()
{
    IPtr<IXMLDOMNode> node = AskInterface<IXMLDOMNode>(*FNodeVP, *this, u"Node");
    // A child that already has a parent is moved, not copied: the DOM takes it out of its old
    // place first.
    node->appendChild(AskInterface<IXMLDOMNode>(*FSecondVP, *this, u"ChildNode").get());
}

void TNodeSetTextProcessItem::InternalExecute()
{
    IPtr<IXMLDOMNode> node = AskInterface<IXMLDOMNode>(*FNodeVP, *this, u"Node");
    node->Set_text(AskString(*FSecondVP, *this, u"Value"));
}

void TNodeGetTextProcessItem::InternalExecute()
{
    StoreString(FValueVC, AskInterface<IXMLDOMNode>(*FNodeVP, *this, u"Node")->Get_text());
}

// ---- XSL ---------------------------------------------------------------------------------

void TXSLProcessorCreateProcessItem::InternalExecute()
{
    IPtr<IXMLDOMNode> stylesheet = AskInterface<IXMLDOMNode>(*FStyleSheetVP, *this, u"Stylesheet");
    IPtr<IXMLDOMNode> input = AskInterface<IXMLDOMNode>(*FInputVP, *this, u"Input");
    // A document receives the result tree, a stream its text.
    IPtr<Rtl::IInterface> output;
    Acquire(*FOutputVP, output, *this, u"Output");
    // The document interface is tried first, so an object that offers both counts as a document.
    // The queried pointer replaces the original, so the processor receives the interface that was
    // found.
    if (IPtr<IXMLDOMDocument> document = output.Query<IXMLDOMDocument>())
        output = IPtr<Rtl::IInterface>(document);
    else if (IPtr<Rtl::IStream> stream = output.Query<Rtl::IStream>())
        output = IPtr<Rtl::IInterface>(stream);
    else
        RaiseErrorAcquiring(*this, u"Output", output ? CodeEval::SCauseOtherInterface : CodeEval::SCauseNil);
    IPtr<IXSLTemplate> xslTemplate = CoXSLTemplate60::Create();
    // The template needs its stylesheet before createProcessor can answer a processor. Input and
    // output are merely attached here; the work is done by TXSLProcessorTransformProcessItem.
    xslTemplate->Set_stylesheet(stylesheet.get());
    IPtr<IXSLProcessor> processor = xslTemplate->createProcessor();
    processor->Set_input(OleVariant(IPtr<Rtl::IInterface>(input)));
    processor->Set_output(OleVariant(output));
    StoreInterface(FProcessorVR, IPtr<Rtl::IInterface>(processor));
}

void TXSLProcessorTransformProcessItem::InternalExecute()
{
    const IPtr<IXSLProcessor> processor = AskInterface<IXSLProcessor>(*FProcessorVP, *this, u"Processor");
    // Message texts go to the reporter as normal information. A false result raises nothing; it is
    // stored for the script to test.
    const bool done = Platform::Msxml::TransformWithMessages(*processor, [&](const UnicodeString& Text) {
        FReporter->Information(Utils::DefaultTargetIndex, Text, Utils::TMarkupKind::mkNormal);
    });
    TResultCache& cache = **FResultVR;
    Utils::ClearResultCache(cache);
    Utils::SetBoolean(cache.RecValue, done);
    cache.RecValueStatus = Utils::sOk;
}

// ---- Node.IterateChilds: records -------------------------------------------------------

namespace {

constexpr uint32_t NodeRecordPageSize = 1024;

// Keys are 64 bits wide, so their difference cannot serve as the answer: 4294967297 and 1 differ
// by 4294967296, which cut to 32 bits is 0. The order must be the one Insert builds, because
// BindAttributes merges the two lists.
int32_t CompareMappings(const void* Item1, const void* Item2)
{
    const uint64_t a = static_cast<const TAttributeMappingRecord*>(Item1)->RecQN.RecKey;
    const uint64_t b = static_cast<const TAttributeMappingRecord*>(Item2)->RecQN.RecKey;
    return a < b ? -1 : a > b ? 1 : 0;
}

// Node queried as I, or EIntfCastError.
template <class I>
IPtr<Rtl::IInterface> QueryAs(IXMLDOMNode* Node)
{
    IPtr<I> intf = IPtr<IXMLDOMNode>(Node).Query<I>();
    if (!intf) Rtl::Raise<Rtl::EIntfCastError>(Rtl::UnicodeString(Rtl::SIntfCastError));
    return IPtr<Rtl::IInterface>(intf);
}

// The handler and the interface of each node type that has one.
struct TNodeTypeRow {
    DOMNodeType Type;
    TNodeHandler Handler;
    IPtr<Rtl::IInterface> (*Query)(IXMLDOMNode*);
};
// Elements are not listed because InternalExecute looks them up by name. A child whose type has no
// row is passed over.
constexpr TNodeTypeRow NodeTypeRows[] = {
    {NODE_TEXT, TNodeHandler::nhText, QueryAs<IXMLDOMText>},
    {NODE_CDATA_SECTION, TNodeHandler::nhCDATA, QueryAs<IXMLDOMCDATASection>},
    {NODE_ENTITY_REFERENCE, TNodeHandler::nhEntityReference, QueryAs<IXMLDOMEntityReference>},
    {NODE_ENTITY, TNodeHandler::nhEntity, QueryAs<IXMLDOMEntity>},
    {NODE_PROCESSING_INSTRUCTION, TNodeHandler::nhProcessingInstruction, QueryAs<IXMLDOMProcessingInstruction>},
    {NODE_COMMENT, TNodeHandler::nhComment, QueryAs<IXMLDOMComment>},
    {NODE_DOCUMENT_TYPE, TNodeHandler::nhDocumentType, QueryAs<IXMLDOMDocumentType>},
    {NODE_NOTATION, TNodeHandler::nhNotation, QueryAs<IXMLDOMNotation>},
};

// A handler local holding Value; a nil Value is an empty interface, not a missing value.
void StoreHandlerValue(PPResultCache Local, const IPtr<Rtl::IInterface>& Value)
{
    TResultCache& cache = **Local;
    Utils::ClearResultCache(cache);
    Utils::SetInterface(cache.RecValue, Value.get());
    cache.RecValueStatus = Utils::sOk;
}

}  // namespace

TXMLNodeRecordAllocater::TXMLNodeRecordAllocater()
    : TRecordAllocater(sizeof(TXMLNodeRecord), NodeRecordPageSize, Utils::TRecordAlignment::alNativeSize,
                       Utils::TRecordPoolLevel::plGlobal)
{
}

// Zeroed memory gives a new record null links, a null block list and false flags. Insert relies on
// this: it does not set RecLess or RecMore.
void TXMLNodeRecordAllocater::InitializeData(void* Data) { std::memset(Data, 0, sizeof(TXMLNodeRecord)); }

// Records serve for elements and attributes alike; an attribute's list pointer is null, and
// deleting it does nothing. The exchange leaves null behind, so finalizing the same record twice
// deletes the list once.
void TXMLNodeRecordAllocater::FinalizeData(void* Data, bool)
{
    auto* record = static_cast<PXMLNodeRecord>(Data);
    delete std::exchange(record->RecProcessItemList, nullptr);
}

TAttributeMappingRecordAllocater::TAttributeMappingRecordAllocater()
    : TRecordAllocater(sizeof(TAttributeMappingRecord), NodeRecordPageSize, Utils::TRecordAlignment::alNativeSize,
                       Utils::TRecordPoolLevel::plGlobal)
{
}

// The record keeps a plain pointer, so the node's reference is counted by hand: taken here, given
// back in FinalizeData. BindAttributes links the record into its list.
PAttributeMappingRecord TAttributeMappingRecordAllocater::New(uint64_t Key, IXMLDOMNode* Node)
{
    auto* record = static_cast<PAttributeMappingRecord>(TRecordAllocater::New());
    record->RecQN.RecKey = Key;
    if (Node) Node->_AddRef();
    record->RecNode = Node;
    return record;
}

void TAttributeMappingRecordAllocater::InitializeData(void* Data) { std::memset(Data, 0, sizeof(TAttributeMappingRecord)); }

void TAttributeMappingRecordAllocater::FinalizeData(void* Data, bool)
{
    if (IXMLDOMNode* node = std::exchange(static_cast<PAttributeMappingRecord>(Data)->RecNode, nullptr)) node->_Release();
}

// ---- Node.IterateChilds: loading -------------------------------------------------------

TNodeIterateChildsProcessItem::TNodeIterateChildsProcessItem(IProcessFlowControl* ProcessFlowControl,
                                                             IPtr<IValueProvider> NodeVP)
    : FNodeVP(std::move(NodeVP)),
      FXMLNodeRecordAllocater(std::make_unique<TXMLNodeRecordAllocater>()),
      FAttributeMappingRecordAllocater(std::make_unique<TAttributeMappingRecordAllocater>()),
      FAttributeSorter(std::make_unique<Utils::TSingleLinkedListMergeSorter>(offsetof(TAttributeMappingRecord, RecNext),
                                                                             CompareMappings)),
      FProcessFlowControl(ProcessFlowControl),
      FFace(*this)
{
    // CheckUnexpected relies on the fixed namespace indices of this indexer: 0 for no namespace, 1
    // for the XML namespace, 2 for namespace declarations.
    Xml::CreateXmlNamespaceIndexers(FBaseNameIndexer, FNamespaceIndexer);
}

TNodeIterateChildsProcessItem::~TNodeIterateChildsProcessItem() = default;

// The records form a search tree by key and, at the same time, a doubly linked list in ascending
// order. Root, Head, Tail and Balance belong together; the same code serves the element index and
// the attributes of the active element.
PXMLNodeRecord TNodeIterateChildsProcessItem::Insert(PXMLNodeRecord& Root, PXMLNodeRecord& Head, PXMLNodeRecord& Tail,
                                                     TIndexBalance& Balance, uint64_t Key, std::u16string_view Duplicate,
                                                     const UnicodeString& BaseName)
{
    int32_t depth = 0;
    PXMLNodeRecord* link = &Root;
    // Going right makes the node passed the nearest smaller key, going left the nearest larger
    // one. With 10 at the root and 20 to its right, key 15 ends with predecessor 10, successor 20
    // and link at the RecLess of 20, so the descent also yields the place in the list.
    PXMLNodeRecord predecessor = nullptr, successor = nullptr;
    while (PXMLNodeRecord node = *link) {
        ++depth;
        if (Key < node->RecQN.RecKey) {
            successor = node;
            link = &node->RecLess;
        } else if (Key > node->RecQN.RecKey) {
            predecessor = node;
            link = &node->RecMore;
        } else {
            // Raised before a record is allocated, so a duplicate leaves tree, list and count as
            // they were.
            Rtl::Raise<EQuorl>(Rtl::Format(Duplicate, {BaseName}));
        }
    }
    auto* record = static_cast<PXMLNodeRecord>(FXMLNodeRecordAllocater->New());
    record->RecQN.RecKey = Key;
    *link = record;
    record->RecPrev = predecessor;
    record->RecNext = successor;
    (predecessor ? predecessor->RecNext : Head) = record;
    (successor ? successor->RecPrev : Tail) = record;

    // Near balance without rebalancing on every insertion: the depth beyond
    // what the count needs accumulates, and past a threshold the index is
    // rebuilt from its in-order list.
    if (++Balance.Count > Balance.OptiMaxCount) {
        // One more permitted level doubles the count it covers: when OptiDepth becomes 3,
        // OptiMaxCount is 8 and the threshold 24. The arithmetic is done in 64 bits and capped, as
        // three times 1 << 30 would not fit an int32_t.
        ++Balance.OptiDepth;
        const int64_t maxCount = Balance.OptiDepth >= 30 ? INT32_MAX : int64_t{1} << Balance.OptiDepth;
        Balance.OptiMaxCount = static_cast<int32_t>(maxCount);
        Balance.OptiThreshhold = static_cast<int32_t>(std::min<int64_t>(3 * maxCount, INT32_MAX));
    }
    // depth is the number of records passed on the way down. With OptiDepth 3, a record placed
    // below five others adds 2 to the penalty, while one placed below three adds nothing.
    if (depth > Balance.OptiDepth) {
        Balance.OptiPenalty += depth - Balance.OptiDepth;
        if (Balance.OptiPenalty > Balance.OptiThreshhold) {
            Balance.OptiPenalty = 0;
            // Rebuilding changes the tree links alone: the records stay at their addresses, so the
            // list and the pointer returned below remain valid.
            Root = BuildBalanced(Head, Balance.Count);
        }
    }
    return record;
}

// Turns the first Count records of the list at Head into a tree of least depth and answers its
// root, leaving the list links alone. Of 7 records the fourth becomes the root with 3 on each
// side; of 4 the second, with 1 on the left and 2 on the right.
PXMLNodeRecord TNodeIterateChildsProcessItem::BuildBalanced(PXMLNodeRecord Head, int32_t Count)
{
    // This test precedes any use of Head, which is null for an empty index and to the right of the
    // last record.
    if (Count <= 0) return nullptr;
    const int32_t middle = (Count - 1) / 2;
    PXMLNodeRecord root = Head;
    for (int32_t i = 0; i < middle; ++i) root = root->RecNext;
    root->RecLess = BuildBalanced(Head, middle);
    root->RecMore = BuildBalanced(root->RecNext, Count - middle - 1);
    return root;
}

IProcessItemList* TNodeIterateChildsProcessItem::GetOnElementProcessItems(const UnicodeString& BaseName,
                                                                          const UnicodeString& NamespaceURI,
                                                                          bool StrictAttributes, PPResultCache Local)
{
    const uint64_t key = TQNRecord::KeyOf(FBaseNameIndexer->IndexOf(BaseName), FNamespaceIndexer->IndexOf(NamespaceURI));
    PXMLNodeRecord record = Insert(FOnElementRoot, FOnElementInOrderHead, FOnElementInOrderTail, FOnElementBalance, key,
                                   SElementAlreadyRegistered, BaseName);
    // The record owns the list and FinalizeData deletes it; the caller gets a borrowed pointer to
    // fill.
    record->RecProcessItemList = new TOwnedProcessItemList(&FFace);
    record->RecNodeRC = Local;
    record->RecStrictAttributes = StrictAttributes;
    // From here AddElementAttribute works on this element, so its attributes must be added before
    // the next element is registered. Root, tail and balance of the former element's attributes
    // are dropped, since they serve insertion alone; the finished list stays reachable through
    // that record's RecFirstChild.
    FActiveOnElement = record;
    FAttributeRoot = FAttributeInOrderTail = nullptr;
    FAttributeBalance = {};
    return record->RecProcessItemList;
}

void TNodeIterateChildsProcessItem::AddElementAttribute(const UnicodeString& BaseName, const UnicodeString& NamespaceURI,
                                                        bool Required, PPResultCache Local)
{
    if (!FActiveOnElement) Rtl::Raise<EQuorl>(SHandlerInvalidOperation);
    const uint64_t key = TQNRecord::KeyOf(FBaseNameIndexer->IndexOf(BaseName), FNamespaceIndexer->IndexOf(NamespaceURI));
    // The element's own RecFirstChild is the head of the list, so it points at the attribute with
    // the smallest key, where BindAttributes starts its merge.
    PXMLNodeRecord record = Insert(FAttributeRoot, FActiveOnElement->RecFirstChild, FAttributeInOrderTail,
                                   FAttributeBalance, key, SAttributeAlreadyRegistered, BaseName);
    record->RecNodeRC = Local;
    record->RecRequired = Required;
}

IProcessItemList* TNodeIterateChildsProcessItem::GetHandlerProcessItems(TNodeHandler Handler, PPResultCache Local)
{
    // A handler can be registered once; a second request raises and leaves the first list in
    // place. HandleNode writes through RC without a test, so Local must point to a cache.
    THandlerSlot& slot = FHandlers[static_cast<size_t>(Handler)];
    if (slot.ProcessItems) Rtl::Raise<EQuorl>(SHandlerInvalidOperation);
    slot.ProcessItems = std::make_unique<TOwnedProcessItemList>(&FFace);
    slot.RC = Local;
    return slot.ProcessItems.get();
}

// Registration is over at this point, so one last rebuild gives the lookups the least depth,
// whatever imbalance Insert had still tolerated.
IPtr<IProcessItem> TNodeIterateChildsProcessItem::ProcessItemInt(const IPtr<IValueProvider>& ConditionVP)
{
    FOnElementBalance.OptiPenalty = 0;
    FOnElementRoot = BuildBalanced(FOnElementInOrderHead, FOnElementBalance.Count);
    return TBaseConditionalProcessItem::ProcessItemInt(ConditionVP);
}

// Counts levels with the root as 1, where Insert counts the records above a new one. An empty
// index answers 0; seven records after ProcessItemInt give 3. The explicit stack avoids recursion
// in a tree that may be lopsided.
int32_t TNodeIterateChildsProcessItem::ElementIndexDepth() const noexcept
{
    int32_t deepest = 0;
    std::vector<std::pair<PXMLNodeRecord, int32_t>> pending;
    if (FOnElementRoot) pending.emplace_back(FOnElementRoot, 1);
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        if (node->RecLess) pending.emplace_back(node->RecLess, depth + 1);
        if (node->RecMore) pending.emplace_back(node->RecMore, depth + 1);
    }
    return deepest;
}

// Break and Continue end here; Exit and the re-raise go on to the owner.
void TNodeIterateChildsProcessItem::FlowControlAllowed(TFlowControl FlowControl, bool& Allowed)
{
    if (FlowControl == fcBreak || FlowControl == fcContinue)
        Allowed = true;
    else if (FProcessFlowControl)
        FProcessFlowControl->FlowControlAllowed(FlowControl, Allowed);
}

void TNodeIterateChildsProcessItem::FlowControlRequest(TFlowControl FlowControl)
{
    // Break and Continue need no passing on, because the kind the block returns already steers the
    // loop in InternalExecute.
    if (FlowControl != fcBreak && FlowControl != fcContinue && FProcessFlowControl)
        FProcessFlowControl->FlowControlRequest(FlowControl);
}

// ---- Node.IterateChilds: run time ------------------------------------------------------

PXMLNodeRecord TNodeIterateChildsProcessItem::FindElement(uint64_t Key) const noexcept
{
    // Compares keys in the same order as Insert; an unknown key runs off a leaf and answers
    // nullptr.
    PXMLNodeRecord node = FOnElementRoot;
    while (node && node->RecQN.RecKey != Key) node = Key < node->RecQN.RecKey ? node->RecLess : node->RecMore;
    return node;
}

void TNodeIterateChildsProcessItem::InternalExecute()
{
    IPtr<IXMLDOMNode> node = AskInterface<IXMLDOMNode>(*FNodeVP, *this, u"Element");
    // The next sibling is asked for after the handler has run, so nodes a handler inserts behind
    // the current child are visited, and a child it removes from the tree has no sibling left and
    // ends the loop.
    for (IPtr<IXMLDOMNode> child = node->Get_firstChild(); child; child = child->Get_nextSibling()) {
        TExecuteKind kind = ekNormal;
        const DOMNodeType type = child->Get_nodeType();
        if (type == NODE_ELEMENT) {
            PXMLNodeRecord record = nullptr;
            int32_t ns = -1, bn = -1;
            // Both parts of the name must be known before a key is made; otherwise the lookup is
            // skipped and the element counts as an unregistered one.
            if (FNamespaceIndexer->GetIndex(child->Get_namespaceURI(), ns) && FBaseNameIndexer->GetIndex(child->Get_baseName(), bn))
                record = FindElement(TQNRecord::KeyOf(bn, ns));
            if (record) {
                kind = HandleElement(*record, child);
            } else {
                THandlerSlot& other = FHandlers[static_cast<size_t>(TNodeHandler::nhOtherElement)];
                // An element nobody handles is an error, with its namespace named when it has one.
                // Other node types without a handler are passed over silently.
                if (!other.ProcessItems) {
                    const UnicodeString uri = child->Get_namespaceURI();
                    if (uri.empty()) Rtl::Raise<EQuorl>(Rtl::Format(SElementNotExpected, {child->Get_baseName()}));
                    Rtl::Raise<EQuorl>(Rtl::Format(SElementOfNamespaceNotExpected, {child->Get_baseName(), uri}));
                }
                kind = HandleNode(other, QueryAs<IXMLDOMElement>(child.get()));
            }
        } else {
            for (const TNodeTypeRow& row : NodeTypeRows)
                if (row.Type == type) {
                    THandlerSlot& slot = FHandlers[static_cast<size_t>(row.Handler)];
                    if (slot.ProcessItems) kind = HandleNode(slot, row.Query(child.get()));
                    break;
                }
        }
        if (TAbstractLoopProcessItem::EndsLoop(kind)) break;
    }
}

TExecuteKind TNodeIterateChildsProcessItem::HandleNode(THandlerSlot& Slot, const IPtr<Rtl::IInterface>& Node)
{
    StoreHandlerValue(Slot.RC, Node);
    // The block's result is computed before the destructor runs, so the local is filled for the
    // whole block and emptied on return and exception alike.
    struct TEmpty {
        PPResultCache Local;
        ~TEmpty() { Utils::ClearResultCache(**Local); }
    } empty{Slot.RC};
    return Slot.ProcessItems->Execute();
}

TExecuteKind TNodeIterateChildsProcessItem::HandleElement(TXMLNodeRecord& Record, const IPtr<IXMLDOMNode>& Child)
{
    StoreHandlerValue(Record.RecNodeRC, QueryAs<IXMLDOMElement>(Child.get()));
    // Whatever ends the handling, the locals are emptied and the mappings go back.
    struct TCleanUp {
        TNodeIterateChildsProcessItem& Item;
        TXMLNodeRecord& Record;
        // The guard owns this list. BindAttributes fills it by reference, so mappings made before
        // a raise are released too.
        PAttributeMappingRecord Mappings = nullptr;
        ~TCleanUp()
        {
            // Runs over the declared attributes whether bound or not, so that no value of this
            // child reaches the next one.
            for (PXMLNodeRecord a = Record.RecFirstChild; a; a = a->RecNext) Utils::ClearResultCache(**a->RecNodeRC);
            while (PAttributeMappingRecord m = Mappings) {
                Mappings = m->RecNext;
                Item.FAttributeMappingRecordAllocater->Release(m);
            }
            Utils::ClearResultCache(**Record.RecNodeRC);
        }
    } cleanUp{*this, Record};
    // Attributes are checked and bound before the block starts, so a missing or unexpected one
    // raises without a command of the block having run.
    BindAttributes(Record, *Child, cleanUp.Mappings);
    return Record.RecProcessItemList->Execute();
}

void TNodeIterateChildsProcessItem::BindAttributes(TXMLNodeRecord& Record, IXMLDOMNode& Element,
                                                   PAttributeMappingRecord& Mappings)
{
    // The matching has three steps: gather the attributes with known names, sort them by key,
    // merge them with the declared list. The merge replaces a search for each attribute.
    const bool strict = Record.RecStrictAttributes;
    if (IPtr<IXMLDOMNamedNodeMap> attributes = Element.Get_attributes()) {
        while (IPtr<IXMLDOMNode> attribute = attributes->nextNode()) {
            int32_t ns = -1, bn = -1;
            // A part that is unknown stays -1. Such an attribute can match no declaration, so it
            // gets no mapping and is looked at in strict mode alone.
            if (FNamespaceIndexer->GetIndex(attribute->Get_namespaceURI(), ns) &&
                FBaseNameIndexer->GetIndex(attribute->Get_baseName(), bn)) {
                PAttributeMappingRecord mapping = FAttributeMappingRecordAllocater->New(TQNRecord::KeyOf(bn, ns), attribute.get());
                mapping->RecNext = Mappings;
                Mappings = mapping;
            } else if (strict) {
                CheckUnexpected(TQNRecord::KeyOf(bn, ns), *attribute);
            }
        }
    }
    // Records were pushed at the front as they came, so two or more need sorting. The new head is
    // written back to Mappings, or the caller's guard would release just part of the list.
    if (Mappings && Mappings->RecNext) Mappings = static_cast<PAttributeMappingRecord>(FAttributeSorter->Sort(Mappings));

    // Both lists ascend by key: one pass pairs them.
    PAttributeMappingRecord mapping = Mappings;
    PXMLNodeRecord declared = Record.RecFirstChild;
    // For a required attribute ReportMissing raises, so the store is reached for optional ones:
    // their local gets an empty interface the block can test.
    const auto lacking = [this](const TXMLNodeRecord& Declared) {
        if (Declared.RecRequired) ReportMissing(Declared);
        StoreHandlerValue(Declared.RecNodeRC, IPtr<Rtl::IInterface>());
    };
    // With mappings 3, 7, 9 and declarations 5, 7, the pass finds 3 unexpected, 5 lacking and 7
    // bound, and 9 remains for the last loop. Without strict, 3 and 9 are passed over.
    while (mapping && declared) {
        if (mapping->RecQN.RecKey == declared->RecQN.RecKey) {
            StoreHandlerValue(declared->RecNodeRC, QueryAs<IXMLDOMAttribute>(mapping->RecNode));
            mapping = mapping->RecNext;
            declared = declared->RecNext;
        } else if (mapping->RecQN.RecKey < declared->RecQN.RecKey) {
            if (strict) CheckUnexpected(mapping->RecQN.RecKey, *mapping->RecNode);
            mapping = mapping->RecNext;
        } else {
            lacking(*declared);
            declared = declared->RecNext;
        }
    }
    for (; declared; declared = declared->RecNext) lacking(*declared);
    // Every leftover is checked: one that passes (xml:lang) must not hide a later one.
    if (strict)
        for (; mapping; mapping = mapping->RecNext) CheckUnexpected(mapping->RecQN.RecKey, *mapping->RecNode);
}

// Returning means the attribute is tolerated. The key is taken apart into its two indices again;
// an unknown namespace has index -1 and lands in the default branch, whose message names the
// namespace.
void TNodeIterateChildsProcessItem::CheckUnexpected(uint64_t Key, IXMLDOMNode& Attribute)
{
    const TQNRecord name{Key};
    switch (name.RecNamespaceIndex()) {
    case 0:
        Rtl::Raise<EQuorl>(Rtl::Format(SAttributeNotExpected, {Attribute.Get_baseName()}));
    case 1:   // xml:space, xml:lang, xml:base pass; other names of the XML namespace do not
        if (name.RecBaseNameIndex() != -1) return;
        break;
    case 2:   // namespace declarations
        return;
    default:
        break;
    }
    Rtl::Raise<EQuorl>(Rtl::Format(SAttributeOfNamespaceNotExpected, {Attribute.Get_baseName(), Attribute.Get_namespaceURI()}));
}

void TNodeIterateChildsProcessItem::ReportMissing(const TXMLNodeRecord& Record)
{
    // The names come from the indexers, because a missing attribute has no node to ask.
    const UnicodeString baseName = FBaseNameIndexer->ToString(Record.RecQN.RecBaseNameIndex());
    const int32_t ns = Record.RecQN.RecNamespaceIndex();
    if (ns == 0) Rtl::Raise<EQuorl>(Rtl::Format(SAttributeMissing, {baseName}));
    Rtl::Raise<EQuorl>(Rtl::Format(SAttributeOfNamespaceMissing, {baseName, FNamespaceIndexer->ToString(ns)}));
}

// ---- streaming from pipes ----------------------------------------------------------------

namespace {

constexpr Rtl::HRESULT E_PENDING = static_cast<Rtl::HRESULT>(0x8000000Au);
constexpr Rtl::HRESULT STG_E_MEDIUMFULL = static_cast<Rtl::HRESULT>(0x80030070u);

void CheckPipe(uint32_t Code)
{
    if (Code != 0) Rtl::RaiseOSErrorWithDetail(Code);
}

// A document that refused what came through the pipe fails the command;
// so does one that got nothing, where NothingFails.
void CheckLoaded(const TReadOutputThread& Reader, const UnicodeString& PipeName, bool NothingFails)
{
    // The reader's fields are read without a lock, so its thread must have been joined before, as
    // Finish does.
    const bool failed = Reader.LoadFailed() || (NothingFails && Reader.NothingCame());
    // Memory that ran out on the reader's thread is the script's EOutOfMemory.
    if (failed && Reader.OutOfMemory()) Rtl::Raise<Rtl::EOutOfMemory>(Rtl::SOutOfMemory);
    if (failed) Rtl::Raise<EXmlProcessItem>(u"Error loading xml from pipe \"" + PipeName + u"\": " + Reader.FailureReason());
}

}  // namespace

TReadOutputThread::TReadOutputThread(IPtr<IXMLDOMDocument> XMLDoc, Platform::Os::TInboundPipe& Pipe, uint64_t MaxBytes)
    : FXMLDoc(std::move(XMLDoc)), FPipe(Pipe), FReadHandle(Pipe.Descriptor()), FMaxBytes(MaxBytes),
      FAbortConnectionPending(std::make_shared<Rtl::TEvent>(true, false)),
      FEndRead(std::make_shared<Rtl::TEvent>(true, false)), FFinished(std::make_shared<Rtl::TEvent>(true, false)),
      FFinishedHandle(Platform::Os::AddEvent(FFinished)), FReadBuffer(std::make_unique<TReadBuffer>())
{
    // Started in the body rather than in the initializer list, so that the events and the buffer
    // Execute uses exist before the thread runs.
    FThread = std::thread([this] { Execute(); });
}

TReadOutputThread::~TReadOutputThread()
{
    // Both events are set before the join: either kind of wait in WaitReadable then ends, and the
    // join does not depend on a writer.
    AbortConnectionPending();
    EndRead();
    Join();
}

void TReadOutputThread::Join()
{
    if (FThread.joinable()) FThread.join();
}

bool TReadOutputThread::WaitFor(uint32_t TimeoutMs, Rtl::THandle Cancel)
{
    const Rtl::THandle handles[] = {FFinishedHandle.Get()};
    int index = -1;
    // True for the finished event alone; a timeout and a signalled Cancel both give false.
    return Platform::Os::WaitForMultipleHandles(handles, TimeoutMs, index, Cancel) == Rtl::TWaitResult::wrSignaled &&
           index == 0;
}

void TReadOutputThread::Execute() noexcept
{
    bool loaded = false;
    try {
        FReadBuffer->RecReadStatus = TReadStatus::rsPendingConnectPipe;
        // load pulls the data: the parser calls Read on this thread, so parsing goes on while the
        // writer still writes. The cast through ISequentialStream picks the same interface pointer
        // that QueryInterface answers.
        IPtr<Rtl::IInterface> stream(static_cast<Rtl::IInterface*>(static_cast<Rtl::ISequentialStream*>(this)));
        loaded = FXMLDoc->load(OleVariant(stream));
        if (!loaded) FFailureReason = FXMLDoc->Get_parseError()->Get_reason();
    } catch (const Rtl::ERaise& e) {
        // An exception that left this noexcept function would end the process. It becomes a field
        // instead, and CheckLoaded raises on the command's thread.
        if (const Rtl::Exception* error = e.AsException()) FFailureReason = error->Message();
    } catch (const std::bad_alloc&) {
        FOutOfMemory = true;
    } catch (...) {
    }
    // A failed load is split by whether bytes came: 120 bytes of malformed text set FLoadFailed, a
    // pipe without a byte sets FNothingCame, which just one of the two pipe commands treats as an
    // error.
    FLoadFailed = !loaded && FDelivered > 0;
    FNothingCame = !loaded && FDelivered == 0;
    // When the bound stopped the stream, the parser's reason would describe the consequence, so
    // this text takes its place.
    if (FBoundReached) FFailureReason = u"More than " + Rtl::SizeText(FMaxBytes) + u" came through the pipe.";
    if (FFailureReason.empty()) FFailureReason = u"The document could not be loaded.";
    // Nothing more is read for a document that failed: a writer that goes on
    // finds the pipe closed instead of being read without end.
    if (!loaded) FPipe.Close();
    // Set last, so whoever waits for it finds the result fields written and, after a failure, the
    // pipe closed.
    FFinished->SetEvent();
}

bool TReadOutputThread::WaitReadable(bool Connecting) noexcept
{
    // The abort event is polled while connecting alone: once a writer is there, aborting the
    // connection must not cut off its data.
    pollfd fds[] = {{FReadHandle, POLLIN, 0}, {FEndRead->Handle(), POLLIN, 0}, {FAbortConnectionPending->Handle(), POLLIN, 0}};
    for (;;) {
        if (::poll(fds, Connecting ? 3 : 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A writer that came before the abort has connected; the end-read
        // event ends any wait, like closing the server end.
        if (fds[1].revents) return false;
        // A writer's hang-up also counts as readable; the read that follows then answers 0 bytes.
        if (fds[0].revents) return true;
        if (Connecting && fds[2].revents) return false;
    }
}

// Fills the caller's buffer through a state machine whose state and leftover bytes stay in
// FReadBuffer between calls. With cb 100 and chunks of 60 and 70, the first call takes 60 and 40
// bytes and leaves 30, which the next call takes before it reads the pipe again.
Rtl::HRESULT TReadOutputThread::Read(void* pv, uint32_t cb, uint32_t* pcbRead) noexcept
{
    TReadBuffer& b = *FReadBuffer;
    uint32_t copied = 0;
    for (;;) {
        switch (b.RecReadStatus) {
        case TReadStatus::rsPendingConnectPipe:
            if (!WaitReadable(true)) {
                // This state is final: later calls answer E_PENDING as well, without waiting
                // again.
                b.RecReadStatus = TReadStatus::rsTerminated;
                return E_PENDING;
            }
            b.RecReadStatus = TReadStatus::rsNone;
            break;
        case TReadStatus::rsNone: {
            // Set for the case that bytes arrive; the branches below replace it when the read
            // brought none.
            b.RecReadStatus = TReadStatus::rsRead;
            const ssize_t n = ::read(FReadHandle, b.RecData.data(), TReadBuffer::Size);
            if (n > 0) {
                b.RecNumberOfBytesRead = static_cast<uint32_t>(n);
            } else if (n == 0) {
                b.RecReadStatus = TReadStatus::rsDoneReading;   // every writer has gone
            } else if (errno == EAGAIN) {
                b.RecReadStatus = TReadStatus::rsPending;
            } else if (errno == EINTR) {
                b.RecReadStatus = TReadStatus::rsNone;
            } else {
                b.RecReadStatus = TReadStatus::rsTerminated;
                return Rtl::E_FAIL;
            }
            // Reached with a full request when the last chunk was used up exactly. The request is
            // complete, and what the read just found is kept in the state for the next call.
            if (copied == cb) {
                if (pcbRead) *pcbRead = copied;
                return Rtl::S_OK;
            }
            break;
        }
        case TReadStatus::rsPending:
            // The end-read event stands for the server end being closed: the
            // stream ends with what has arrived.
            b.RecReadStatus = WaitReadable(false) ? TReadStatus::rsNone : TReadStatus::rsDoneReading;
            break;
        case TReadStatus::rsRead: {
            const uint32_t wanted = cb - copied;
            const uint32_t held = b.RecNumberOfBytesRead - b.RecBufferAlreadyTransferred;
            if (wanted == 0) {
                if (pcbRead) *pcbRead = copied;
                return Rtl::S_OK;
            }
            const uint32_t take = wanted < held ? wanted : held;
            if (take == 0) {
                b.RecReadStatus = TReadStatus::rsDoneReading;
                break;
            }
            // Compared as a remainder, which cannot wrap because FDelivered stays within
            // FMaxBytes. With a bound of 1000 and 990 delivered, a piece of 20 bytes fails and
            // none of it is copied.
            if (take > FMaxBytes - FDelivered) {
                FBoundReached = true;
                b.RecReadStatus = TReadStatus::rsTerminated;
                return Rtl::E_FAIL;
            }
            std::memcpy(static_cast<uint8_t*>(pv) + copied, b.RecData.data() + b.RecBufferAlreadyTransferred, take);
            copied += take;
            FDelivered += take;
            b.RecBufferAlreadyTransferred += take;
            if (b.RecBufferAlreadyTransferred == b.RecNumberOfBytesRead) {
                // Position and count go back to zero together, since rsRead takes their difference
                // as the number of bytes held.
                b.RecBufferAlreadyTransferred = 0;
                b.RecNumberOfBytesRead = 0;
                b.RecReadStatus = TReadStatus::rsNone;
            } else {
                if (pcbRead) *pcbRead = copied;
                return Rtl::S_OK;
            }
            break;
        }
        case TReadStatus::rsDoneReading:
            if (pcbRead) *pcbRead = copied;
            // Fewer bytes than asked for mark the end: with cb 100 and 60 bytes received the
            // answer is 60 and S_FALSE, and the next call gives 0 and S_FALSE.
            return copied == cb ? Rtl::S_OK : Rtl::S_FALSE;
        case TReadStatus::rsTerminated: return E_PENDING;
        }
    }
}

Rtl::HRESULT TReadOutputThread::Write(const void*, uint32_t, uint32_t*) noexcept { return STG_E_MEDIUMFULL; }

// No reference is counted here: the pipe commands keep the reader on their stack, and its
// destructor joins the thread before the object goes.
Rtl::HRESULT TReadOutputThread::QueryInterface(const Rtl::TGUID& iid, void** obj) noexcept
{
    if (iid == Rtl::ISequentialStream::IID) {
        *obj = static_cast<Rtl::ISequentialStream*>(this);
        return Rtl::S_OK;
    }
    if (iid == Rtl::IInterface::IID) {
        *obj = static_cast<Rtl::IInterface*>(static_cast<Rtl::ISequentialStream*>(this));
        return Rtl::S_OK;
    }
    *obj = nullptr;
    return Rtl::E_NOINTERFACE;
}

void TDocumentStreamFromNamedPipeProcessItem::InternalExecute()
{
    IPtr<IXMLDOMDocument> document = AskInterface<IXMLDOMDocument>(*FDocumentVP, *this, XMLDoc);
    const UnicodeString name = AskString(*FPipeNameVP, *this, u"PipeName");
    Platform::Os::TInboundPipe pipe;
    CheckPipe(pipe.Create(name));
    // Declared after the pipe: the reader has ended before the pipe closes.
    TReadOutputThread reader(document, pipe);
    // Finish does its work once: after the block in the normal case, from the destructor when the
    // block raises. As end is declared after reader, it runs before the reader is destroyed.
    struct TEnd {
        TReadOutputThread& Reader;
        Rtl::THandle CloseEvent;
        bool Done = false;
        void Finish()
        {
            if (std::exchange(Done, true)) return;
            // Releases a reader still waiting for a first writer; one that is connected reads on
            // to the end of the stream.
            Reader.AbortConnectionPending();
            // Without limit, unless the run is closed: then the reader's
            // outstanding read ends as well.
            if (!Reader.WaitFor(Rtl::INFINITE, CloseEvent)) Reader.EndRead();
            Reader.Join();
        }
        ~TEnd() { Finish(); }
    } end{reader, FProcessingStateControl ? FProcessingStateControl->GetCloseEvent() : 0};
    // The pipe exists and is being read before the block runs, so its commands can connect by
    // name, and the reader drains the pipe while they write.
    const TExecuteKind kind = FInnerProcessItems->Execute();
    end.Finish();
    // No writer may ever have come. A flow request passes on unchecked.
    if (kind == ekNormal) CheckLoaded(reader, name, false);
}

void TDocumentStreamFromPipeProcessItem::InternalExecute()
{
    IPtr<IXMLDOMDocument> document = AskInterface<IXMLDOMDocument>(*FDocumentVP, *this, XMLDoc);
    const UnicodeString name = AskString(*FPipeNameVP, *this, u"PipeName");
    Platform::Os::TInboundPipe pipe;
    CheckPipe(pipe.Create(name));
    Rtl::THandle writeHandle = 0;
    // The command's own write end makes a writer exist before the reader starts, and its handle is
    // what the block finds in the local.
    CheckPipe(pipe.OpenWriteEnd(writeHandle));
    Platform::Os::THandleGuard writeEnd(writeHandle);
    TResultCache& local = **FPipeHandle;
    Utils::ClearResultCache(local);
    Utils::SetUInt64(local.RecValue, static_cast<uint64_t>(writeHandle));
    local.RecValueStatus = Utils::sOk;
    TReadOutputThread reader(document, pipe);
    struct TEnd {
        TReadOutputThread& Reader;
        // Held by reference so that Finish can close the write end; while it is open the reader
        // sees no end of the stream.
        Platform::Os::THandleGuard& WriteEnd;
        bool Done = false;
        void Finish()
        {
            if (std::exchange(Done, true)) return;
            // The reader sees the end of the stream once every writer closed;
            // one that holds on is cut off after a second.
            WriteEnd.Reset();
            Reader.WaitFor(1000);
            // Without effect on a load that has finished. Otherwise Read ends the stream with what
            // has arrived, and the document is judged on that.
            Reader.EndRead();
            Reader.Join();
        }
        ~TEnd() { Finish(); }
    } end{reader, writeEnd};
    const TExecuteKind kind = FInnerProcessItems->Execute();
    end.Finish();
    // The command held a write end itself: the pipe was there to be written,
    // and an empty stream is a document that is not there, as an empty file
    // is. A Break, Continue or Exit among the commands passes on unchecked:
    // they left before any writer needed to write.
    if (kind == ekNormal) CheckLoaded(reader, name, true);
}

}  // namespace Quorl::ProcessItems
