// The XML command loaders: the element table of the document, node and XSL
// commands with the start handlers that compile each element's attributes
// into its process item, and the grammar and handlers of Node.IterateChilds.
#include "Quorl/Loaders/XmlLoaders.h"

#include <vector>

#include "IdentReg/MsXmlTypes.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "Quorl/Loaders/ElementDeclaration.h"
#include "Quorl/Loaders/QuorlingScopes.h"
#include "Xml/Consts.h"
#include "Xml/Exceptions.h"

namespace Quorl::Loaders {

using namespace Xml;
using namespace Quorl::ProcessItems;
using Utils::bxBoolean;
using Utils::bxInterface;
using Utils::bxUnicodeString;
using Utils::bxVariant;

// The elements are described as rows and declared by one loop. A row ties each attribute name to
// the loader field in which the start handler will look for it, so a new command needs a field, a
// row and a handler that agree with each other.
void TMSXMLProcessItemsXMLLoader::InitializeStates(TXMLStateHandler& H, TSubStateRecord& Sub)
{
    using L = TMSXMLProcessItemsXMLLoader;
    // One element of the grammar. Start is called when the element opens, and whether End is set
    // decides in the loop below if the element accepts commands inside.
    struct TElementRow {
        UnicodeStringView Name;
        UnicodeStringView Description;
        // The pointer leads to a member of this loader and is written by the loop below; the text
        // beside it is the attribute's name in the script.
        std::vector<std::pair<PXmlAttribute*, UnicodeStringView>> Attributes;   // Condition first
        TElementEvent Start;
        TElementEvent End{};   // set for the blocks, which hold commands
    };
    // These names must be references. The rows take addresses through them, and with copies the
    // loop would fill locals while the handlers would find the loader's fields still null.
    auto& create = FDocumentCreateAttributes;
    auto& element = FDocumentCreateElementAttributes;
    auto& attribute = FElementSetAttributeAttributes;
    auto& save = FDocumentSaveToFileAttributes;
    auto& load = FDocumentLoadFromFileAttributes;
    auto& named = FDocumentStreamFromNamedPipeAttributes;
    auto& piped = FDocumentStreamFromPipeAttributes;
    auto& setText = FNodeSetTextAttributes;
    auto& getText = FNodeGetTextAttributes;
    auto& property = FDocumentSetPropertyAttributes;
    auto& append = FNodeAppendChildAttributes;
    auto& import = FDocumentImportNodeAttributes;
    auto& select = FNodeSelectSingleNodeAttributes;
    auto& toString = FDocumentSaveToStringAttributes;
    auto& xslCreate = FXSLProcessorCreateAttributes;
    auto& xslTransform = FXSLProcessorTransformAttributes;
    // The family's elements in declaration order. The two pipe blocks stand
    // after Document.LoadFromFile and the two XSLProcessor elements at the end.
    const TElementRow rows[] = {
        {u"Document.Create",
         u"Creates an empty XML document and stores it in variable Identifier.", {{&create.Condition, u"Condition"}, {&create.Identifier, u"Identifier"}},
         TElementEvent::Of<&L::DocumentCreateStart>(this)},
        {u"Document.CreateElement",
         u"Creates an element named Name (or NameExpression) in a document, appended to ParentElement when given.",
         {{&element.Condition, u"Condition"}, {&element.Element, u"Element"}, {&element.Document, u"Document"},
          {&element.ParentElement, u"ParentElement"}, {&element.Name, u"Name"}, {&element.Namespace, u"Namespace"},
          {&element.NameExpression, u"NameExpression"}, {&element.NamespaceExpression, u"NamespaceExpression"}},
         TElementEvent::Of<&L::DocumentCreateElementStart>(this)},
        {u"Element.SetAttribute",
         u"Sets an attribute, named Name (or NameExpression), of an element to Value.",
         {{&attribute.Condition, u"Condition"}, {&attribute.Element, u"Element"}, {&attribute.Value, u"Value"},
          {&attribute.Name, u"Name"}, {&attribute.Namespace, u"Namespace"},
          {&attribute.NameExpression, u"NameExpression"}, {&attribute.NamespaceExpression, u"NamespaceExpression"}},
         TElementEvent::Of<&L::ElementSetAttributeStart>(this)},
        {u"Document.SaveToFile",
         u"Saves a document to a file.",
         {{&save.Condition, u"Condition"}, {&save.Document, u"Document"}, {&save.Filename, u"Filename"}},
         TElementEvent::Of<&L::DocumentSaveToFileStart>(this)},
        {u"Document.LoadFromFile",
         u"Loads a document from a file.",
         {{&load.Condition, u"Condition"}, {&load.Document, u"Document"}, {&load.Filename, u"Filename"}},
         TElementEvent::Of<&L::DocumentLoadFromFileStart>(this)},
        {u"Document.StreamFromNamedPipe",
         u"Loads a document from what a program writes into the named pipe PipeName while its commands run.",
         {{&named.Condition, u"Condition"}, {&named.Document, u"Document"}, {&named.PipeName, u"PipeName"}},
         TElementEvent::Of<&L::DocumentStreamFromNamedPipeStart>(this), TElementEvent::Of<&L::StreamFromNamedPipeEnd>(this)},
        {u"Document.StreamFromPipe",
         u"Loads a document from a pipe whose write end, named PipeHandle, its commands hand to a program.",
         {{&piped.Condition, u"Condition"}, {&piped.Document, u"Document"}, {&piped.PipeName, u"PipeName"},
          {&piped.PipeHandle, u"PipeHandle"}},
         TElementEvent::Of<&L::DocumentStreamFromPipeStart>(this), TElementEvent::Of<&L::StreamFromPipeEnd>(this)},
        {u"Node.setText",
         u"Sets the text of a node.", {{&setText.Condition, u"Condition"}, {&setText.Node, u"Node"}, {&setText.Value, u"Value"}},
         TElementEvent::Of<&L::NodeSetTextStart>(this)},
        {u"Node.getText",
         u"Stores the text of a node in variable Value.", {{&getText.Condition, u"Condition"}, {&getText.Node, u"Node"}, {&getText.Value, u"Value"}},
         TElementEvent::Of<&L::NodeGetTextStart>(this)},
        {u"Document.setProperty",
         u"Sets a property of a document, such as \"SelectionLanguage\".",
         {{&property.Condition, u"Condition"}, {&property.Document, u"Document"}, {&property.Name, u"Name"},
          {&property.Value, u"Value"}},
         TElementEvent::Of<&L::DocumentSetPropertyStart>(this)},
        {u"Node.appendChild",
         u"Appends ChildNode as the last child of Node.",
         {{&append.Condition, u"Condition"}, {&append.Node, u"Node"}, {&append.ChildNode, u"ChildNode"}},
         TElementEvent::Of<&L::NodeAppendChildStart>(this)},
        {u"Document.importNode",
         u"Copies a node of another document into this one; ReturnNode receives the copy.",
         {{&import.Condition, u"Condition"}, {&import.Document, u"Document"}, {&import.Node, u"Node"},
          {&import.ReturnNode, u"ReturnNode"}, {&import.Deep, u"Deep"}},
         TElementEvent::Of<&L::DocumentImportNodeStart>(this)},
        {u"Node.selectSingleNode",
         u"Stores in ReturnNode the first node an XPath query selects; with none it leaves ReturnNode without a value.",
         {{&select.Condition, u"Condition"}, {&select.Node, u"Node"}, {&select.ReturnNode, u"ReturnNode"},
          {&select.QueryString, u"queryString"}},
         TElementEvent::Of<&L::NodeSelectSingleNodeStart>(this)},
        {u"Document.SaveToString",
         u"Stores the text of a document in variable Identifier.",
         {{&toString.Condition, u"Condition"}, {&toString.Document, u"Document"}, {&toString.Identifier, u"Identifier"}},
         TElementEvent::Of<&L::DocumentSaveToStringStart>(this)},
        {u"XSLProcessor.Create",
         u"Creates an XSL processor for a style sheet, with its input and output documents, in variable Identifier.",
         {{&xslCreate.Condition, u"Condition"}, {&xslCreate.StyleSheet, u"StyleSheet"}, {&xslCreate.Output, u"Output"},
          {&xslCreate.Input, u"Input"}, {&xslCreate.Identifier, u"Identifier"}},
         TElementEvent::Of<&L::XSLProcessorCreateStart>(this)},
        {u"XSLProcessor.Transform",
         u"Runs an XSL processor's transformation; Result receives whether it completed.",
         {{&xslTransform.Condition, u"Condition"}, {&xslTransform.Processor, u"Processor"},
          {&xslTransform.Result, u"Result"}},
         TElementEvent::Of<&L::XSLProcessorTransformStart>(this)},
    };
    // The rows are needed only during this loop: what lasts is the declared grammar and the
    // attribute handles written into the loader's fields.
    for (const TElementRow& row : rows) {
        TXmlAttributeList list;
        H.InitAttributeList(list);
        // The handle returned for each name goes through the row's pointer into the loader. For
        // Document.Create, the first pass sets Condition and the second Identifier in
        // FDocumentCreateAttributes.
        for (const auto& [field, name] : row.Attributes) *field = H.AddAttribute(list, name);
        H.FinalizeAttributeList(list);
        // Both states start afresh for each row and receive the inside of the element just
        // declared: in stands behind its start, out before its end.
        PXMLState in = nullptr, out = nullptr;
        DeclareCommandOf(XmlNamespace, H, Sub, row.Name, row.Description, list, row.Start, row.End, in, out);
        // For the two pipe blocks the general command grammar is linked in between the start and
        // end of the element; sopOptional lets a block be empty. It must follow the declaration,
        // which supplies in and out. As the linked grammar is the one these elements are declared
        // in, blocks can be nested.
        if (row.End) H.SubStateTransition(in, out, Sub, {sopOptional});
    }
}

// This block declares no variable, so it opens no private scope, only the item's command list.
// StreamFromNamedPipeEnd closes just that one.
void TMSXMLProcessItemsXMLLoader::DocumentStreamFromNamedPipeStart(TElementContext& Context)
{
    const auto& a = FDocumentStreamFromNamedPipeAttributes;
    IProcessBlockControl& control = *FProcessBlockControl;
    IPtr<IValueProvider> document = GetValueProviderFromAttribute(Context, a.Document, bxInterface, Required);
    IPtr<IValueProvider> pipeName = GetValueProviderFromAttribute(Context, a.PipeName, bxUnicodeString, Required);
    auto* item = new TDocumentStreamFromNamedPipeProcessItem(control.GetProcessFlowControl(), document, pipeName,
                                                             IPtr<IProcessingStateControl>(FProcessingStateControl));
    // The item is placed in the enclosing list before its own list becomes the target; the other
    // way round it would be added to itself.
    AddProcessItem(Context, a.Condition, item, GetStackInfo(Context));
    control.EnterProcessItemTargetScope(&item->InnerProcessItems());
}

// Differs from the named pipe in that it declares a variable, PipeHandle, through which the inner
// commands reach the write end. That is why it needs a private scope, and an end handler of its
// own to close it.
void TMSXMLProcessItemsXMLLoader::DocumentStreamFromPipeStart(TElementContext& Context)
{
    const auto& a = FDocumentStreamFromPipeAttributes;
    IProcessBlockControl& control = *FProcessBlockControl;
    // Opened before the handle variable is declared, so that the name exists only for the commands
    // of this block.
    control.EnterPrivateItemsScope({spiIdentifierRegister, spiTempVariablesRegister});
    // Document and pipe name are compiled before PipeHandle is declared, so their expressions
    // cannot refer to the handle.
    IPtr<IValueProvider> document = GetValueProviderFromAttribute(Context, a.Document, bxInterface, Required);
    IPtr<IValueProvider> pipeName = GetValueProviderFromAttribute(Context, a.PipeName, bxUnicodeString, Required);
    // The variable is typed as a handle over a native unsigned integer, wide enough for a Windows
    // handle on 32-bit and 64-bit systems alike. Its cache goes to the item, which shares it with
    // the inner commands.
    const PPResultCache pipeHandle = GetTempVariableFromAttribute(
        Context, a.PipeHandle,
        static_cast<PRegistrationBaseRecord>(control.GetSTR()->GetTHandle(&IdentReg::TypeInfoNativeUInt)), Required);
    auto* item = new TDocumentStreamFromPipeProcessItem(control.GetProcessFlowControl(), document, pipeName, pipeHandle);
    AddProcessItem(Context, a.Condition, item, GetStackInfo(Context));
    control.EnterProcessItemTargetScope(&item->InnerProcessItems());
}

// Leaves one scope, matching the start handler that entered one. It cannot be exchanged with
// StreamFromPipeEnd, which would also close a private scope this block never opened.
void TMSXMLProcessItemsXMLLoader::StreamFromNamedPipeEnd(TElementContext&)
{
    FProcessBlockControl->LeaveProcessItemTargetScope();
}

// Closes the command list first and the private scope second, the reverse of the order in which
// DocumentStreamFromPipeStart opened them.
void TMSXMLProcessItemsXMLLoader::StreamFromPipeEnd(TElementContext&)
{
    FProcessBlockControl->LeaveProcessItemTargetScope();
    FProcessBlockControl->LeavePrivateItemsScope(false);
}

namespace {

// NameExpression is required only without Name: when it is missing too,
// the reader's error for it says so as its cause.
template <class F>
IPtr<IValueProvider> NameExpressionOrBoth(F Compile)
{
    // The attribute has to be read inside this try block, which is why callers pass a lambda and
    // not a finished provider.
    try {
        return Compile();
    } catch (const Rtl::ERaise& raised) {
        // Only the reader's error for a missing attribute gets the added cause. As yields null for
        // another class of exception, and the test on the end of the message leaves out other
        // reader errors, so a faulty NameExpression that is present keeps its own report.
        if (auto* error = raised.As<EXmlStateHandler>(); error && error->Message().ends_with(SAttributeNotFound))
            error->SetCause(u"neither Name nor NameExpression is given: Name is the name as written, "
                            u"NameExpression an expression that computes it");
        // The bare throw passes on the exception being handled, so its type is kept and the caller
        // sees the error with the cause just set.
        throw;
    }
}

}  // namespace

void TMSXMLProcessItemsXMLLoader::DocumentCreateStart(TElementContext& Context)
{
    // The variable is the only place where the new document goes, so Identifier is required.
    const PPResultCache local = GetLocalFromAttribute(Context, FDocumentCreateAttributes.Identifier, Required);
    AddProcessItem(Context, FDocumentCreateAttributes.Condition, new TDocumentCreateProcessItem(local), GetStackInfo(Context));
}

// The element name comes in two forms. Name is text fixed while loading and leads to the static
// item; NameExpression is compiled and leads to the variable item. Namespace is read only beside
// Name, and NamespaceExpression only beside NameExpression.
void TMSXMLProcessItemsXMLLoader::DocumentCreateElementStart(TElementContext& Context)
{
    const auto& a = FDocumentCreateElementAttributes;
    // The variable is optional because an element that is appended to ParentElement can be reached
    // through the document without it.
    const PPResultCache element = GetLocalFromAttribute(Context, a.Element, Optional);
    IPtr<IValueProvider> document = GetValueProviderFromAttribute(Context, a.Document, bxInterface, Required);
    IPtr<IValueProvider> parent = GetValueProviderFromAttribute(Context, a.ParentElement, bxInterface, Optional);
    UnicodeString name, ns;
    TBaseProcessItem* item = nullptr;
    // Name takes precedence: when it is present, NameExpression is not looked at. Name="item"
    // therefore gives a static item even if an expression stands beside it.
    if (Context.AttributeValue(a.Name, name, Optional) == TAttributeReturnValue::arOk) {
        // The return value is ignored on purpose of the Optional mode: without the attribute, ns
        // stays the empty string it was constructed as.
        Context.AttributeValue(a.Namespace, ns, Optional);
        item = new TDocumentStaticCreateElementProcessItem(std::move(document), std::move(parent), element, name, ns);
    } else {
        // NameExpression is read as required because this branch is reached only when Name is
        // absent, so one of the two must be there.
        IPtr<IValueProvider> nameVP = NameExpressionOrBoth(
            [&] { return GetValueProviderFromAttribute(Context, a.NameExpression, bxUnicodeString, Required); });
        IPtr<IValueProvider> nsVP = GetValueProviderFromAttribute(Context, a.NamespaceExpression, bxUnicodeString, Optional);
        // document and parent are moved in both branches, yet just one branch runs, so each
        // provider is given away once and must not be used after this point.
        item = new TDocumentVariableCreateElementProcessItem(std::move(document), std::move(parent), element,
                                                             std::move(nameVP), std::move(nsVP));
    }
    AddProcessItem(Context, a.Condition, item, GetStackInfo(Context));
}

// Follows the same choice between a fixed and a computed name as DocumentCreateElementStart, with
// the same pairing of the namespace attributes.
void TMSXMLProcessItemsXMLLoader::ElementSetAttributeStart(TElementContext& Context)
{
    const auto& a = FElementSetAttributeAttributes;
    IPtr<IValueProvider> element = GetValueProviderFromAttribute(Context, a.Element, bxInterface, Required);
    // The value is compiled as a variant and not as text, so a number or a Boolean reaches the
    // item with its own type.
    IPtr<IValueProvider> value = GetValueProviderFromAttribute(Context, a.Value, bxVariant, Required);
    UnicodeString name, ns;
    TBaseProcessItem* item = nullptr;
    if (Context.AttributeValue(a.Name, name, Optional) == TAttributeReturnValue::arOk) {
        Context.AttributeValue(a.Namespace, ns, Optional);
        // The static and the variable item take their arguments in the same order: element, value,
        // name, namespace. Only the last two change from text to providers.
        item = new TElementStaticSetAttributeProcessItem(std::move(element), std::move(value), name, ns);
    } else {
        IPtr<IValueProvider> nameVP = NameExpressionOrBoth(
            [&] { return GetValueProviderFromAttribute(Context, a.NameExpression, bxUnicodeString, Required); });
        IPtr<IValueProvider> nsVP = GetValueProviderFromAttribute(Context, a.NamespaceExpression, bxUnicodeString, Optional);
        item = new TElementVariableSetAttributeProcessItem(std::move(element), std::move(value), std::move(nameVP),
                                                           std::move(nsVP));
    }
    AddProcessItem(Context, a.Condition, item, GetStackInfo(Context));
}

// Serves the commands that take two required inputs and store nothing in a variable. First and
// Second reach the constructor of TItem in this order, so a call must list the attributes as that
// constructor expects them.
template <class TItem>
void TMSXMLProcessItemsXMLLoader::AddPairItem(TElementContext& Context, PXmlAttribute Condition, PXmlAttribute First,
                                              Utils::TBoxedValueKind FirstKind, PXmlAttribute Second,
                                              Utils::TBoxedValueKind SecondKind)
{
    // Two separate statements fix the order in which the attributes are compiled; inside the
    // constructor call C++ would leave it open, and with it which of two errors is reported first.
    IPtr<IValueProvider> first = GetValueProviderFromAttribute(Context, First, FirstKind, Required);
    IPtr<IValueProvider> second = GetValueProviderFromAttribute(Context, Second, SecondKind, Required);
    AddProcessItem(Context, Condition, new TItem(std::move(first), std::move(second)), GetStackInfo(Context));
}

// Serves the commands that read one object and store one result. Value is an expression yielding
// an interface, while Local names the variable that receives the result; both are required.
template <class TItem>
void TMSXMLProcessItemsXMLLoader::AddValueAndLocalItem(TElementContext& Context, PXmlAttribute Condition,
                                                       PXmlAttribute Value, PXmlAttribute Local)
{
    IPtr<IValueProvider> value = GetValueProviderFromAttribute(Context, Value, bxInterface, Required);
    const PPResultCache local = GetLocalFromAttribute(Context, Local, Required);
    AddProcessItem(Context, Condition, new TItem(std::move(value), local), GetStackInfo(Context));
}

void TMSXMLProcessItemsXMLLoader::DocumentSaveToFileStart(TElementContext& Context)
{
    const auto& a = FDocumentSaveToFileAttributes;
    AddPairItem<TDocumentSaveToFileProcessItem>(Context, a.Condition, a.Document, bxInterface, a.Filename, bxUnicodeString);
}

// Document is an input expression and not a variable to fill, so the file is loaded into a
// document that exists already, such as one from Document.Create.
void TMSXMLProcessItemsXMLLoader::DocumentLoadFromFileStart(TElementContext& Context)
{
    const auto& a = FDocumentLoadFromFileAttributes;
    AddPairItem<TDocumentLoadFromFileProcessItem>(Context, a.Condition, a.Document, bxInterface, a.Filename, bxUnicodeString);
}

// Value is compiled as text, unlike the Value of Element.SetAttribute, which remains a variant.
void TMSXMLProcessItemsXMLLoader::NodeSetTextStart(TElementContext& Context)
{
    const auto& a = FNodeSetTextAttributes;
    AddPairItem<TNodeSetTextProcessItem>(Context, a.Condition, a.Node, bxInterface, a.Value, bxUnicodeString);
}

// Here Value names the variable that receives the text, whereas in Node.setText the attribute of
// the same name is an expression.
void TMSXMLProcessItemsXMLLoader::NodeGetTextStart(TElementContext& Context)
{
    const auto& a = FNodeGetTextAttributes;
    AddValueAndLocalItem<TNodeGetTextProcessItem>(Context, a.Condition, a.Node, a.Value);
}

void TMSXMLProcessItemsXMLLoader::DocumentSetPropertyStart(TElementContext& Context)
{
    const auto& a = FDocumentSetPropertyAttributes;
    IPtr<IValueProvider> document = GetValueProviderFromAttribute(Context, a.Document, bxInterface, Required);
    IPtr<IValueProvider> name = GetValueProviderFromAttribute(Context, a.Name, bxUnicodeString, Required);
    // A variant is needed because the type depends on the property: in MSXML, SelectionLanguage
    // takes a string and ProhibitDTD a Boolean.
    IPtr<IValueProvider> value = GetValueProviderFromAttribute(Context, a.Value, bxVariant, Required);
    AddProcessItem(Context, a.Condition,
                   new TDocumentSetPropertyProcessItem(std::move(document), std::move(name), std::move(value)),
                   GetStackInfo(Context));
}

// Both inputs are interfaces, so exchanging them would still compile and only show at run time;
// the parent has to stand first.
void TMSXMLProcessItemsXMLLoader::NodeAppendChildStart(TElementContext& Context)
{
    const auto& a = FNodeAppendChildAttributes;
    AddPairItem<TNodeAppendChildProcessItem>(Context, a.Condition, a.Node, bxInterface, a.ChildNode, bxInterface);
}

void TMSXMLProcessItemsXMLLoader::DocumentImportNodeStart(TElementContext& Context)
{
    const auto& a = FDocumentImportNodeAttributes;
    IPtr<IValueProvider> document = GetValueProviderFromAttribute(Context, a.Document, bxInterface, Required);
    IPtr<IValueProvider> node = GetValueProviderFromAttribute(Context, a.Node, bxInterface, Required);
    // The variable is required because an imported copy has no parent yet. Without it the script
    // could not reach the node to place it with Node.appendChild.
    const PPResultCache returnNode = GetLocalFromAttribute(Context, a.ReturnNode, Required);
    // Deep has no default and must be written: true copies the descendants too, false the node by
    // itself. Note that the constructor takes it before returnNode, not in the order read here.
    IPtr<IValueProvider> deep = GetValueProviderFromAttribute(Context, a.Deep, bxBoolean, Required);
    AddProcessItem(Context, a.Condition,
                   new TDocumentImportNodeProcessItem(std::move(document), std::move(node), std::move(deep), returnNode),
                   GetStackInfo(Context));
}

void TMSXMLProcessItemsXMLLoader::NodeSelectSingleNodeStart(TElementContext& Context)
{
    const auto& a = FNodeSelectSingleNodeAttributes;
    IPtr<IValueProvider> node = GetValueProviderFromAttribute(Context, a.Node, bxInterface, Required);
    const PPResultCache returnNode = GetLocalFromAttribute(Context, a.ReturnNode, Required);
    // The attribute is spelled queryString in the script, with a small first letter, as bound in
    // InitializeStates. The query is an expression, so it can be put together when the command
    // runs.
    IPtr<IValueProvider> query = GetValueProviderFromAttribute(Context, a.QueryString, bxUnicodeString, Required);
    AddProcessItem(Context, a.Condition, new TNodeSelectSingleNodeProcessItem(std::move(node), returnNode, std::move(query)),
                   GetStackInfo(Context));
}

void TMSXMLProcessItemsXMLLoader::DocumentSaveToStringStart(TElementContext& Context)
{
    const auto& a = FDocumentSaveToStringAttributes;
    // The document is the value read and Identifier the variable written, in the order
    // AddValueAndLocalItem expects.
    AddValueAndLocalItem<TDocumentSaveToStringProcessItem>(Context, a.Condition, a.Document, a.Identifier);
}

// The attributes are read with Output before Input, but the constructor takes input before output.
// Both are interface providers, so the compiler would not notice an exchange.
void TMSXMLProcessItemsXMLLoader::XSLProcessorCreateStart(TElementContext& Context)
{
    const auto& a = FXSLProcessorCreateAttributes;
    IPtr<IValueProvider> stylesheet = GetValueProviderFromAttribute(Context, a.StyleSheet, bxInterface, Required);
    IPtr<IValueProvider> output = GetValueProviderFromAttribute(Context, a.Output, bxInterface, Required);
    IPtr<IValueProvider> input = GetValueProviderFromAttribute(Context, a.Input, bxInterface, Required);
    const PPResultCache processor = GetLocalFromAttribute(Context, a.Identifier, Required);
    AddProcessItem(Context, a.Condition,
                   new TXSLProcessorCreateProcessItem(std::move(stylesheet), std::move(input), std::move(output), processor),
                   GetStackInfo(Context));
}

void TMSXMLProcessItemsXMLLoader::XSLProcessorTransformStart(TElementContext& Context)
{
    const auto& a = FXSLProcessorTransformAttributes;
    IPtr<IValueProvider> processor = GetValueProviderFromAttribute(Context, a.Processor, bxInterface, Required);
    const PPResultCache result = GetLocalFromAttribute(Context, a.Result, Required);
    // The reporter is fetched while loading and stored in the item, so the transformation has
    // somewhere to report to besides the Result variable.
    AddProcessItem(Context, a.Condition,
                   new TXSLProcessorTransformProcessItem(std::move(processor), result, FProcessBlockControl->GetReporter({rsReport})),
                   GetStackInfo(Context));
}

// ---- Node.IterateChilds ------------------------------------------------------------------

namespace {

using TInterfaceGetter = IdentReg::TStructuredTypeIdentifierRegistration::DT (
    IdentReg::TStructuredTypeIdentifierRegistration::*)(IdentReg::PInterfaceTypeInfo);

// The handlers after OnElement, in their order in the element: name, the
// type of the Node local and the handler it registers.
struct THandlerRow {
    UnicodeStringView Name;
    // A pointer to a member function, so that each row can name the registration method for its
    // own node interface; InterfaceType calls it with Type.
    TInterfaceGetter Getter;
    IdentReg::PInterfaceTypeInfo Type;
    // Used twice: it tells the process item which handler is registered, and its number is the
    // index into FHandlerNodeAttributes.
    TNodeHandler Handler;
    UnicodeStringView Description;
};
using R = IdentReg::TStructuredTypeIdentifierRegistration;
// The order of the rows is the order the elements must have in a script. It must also match the
// numbers of TNodeHandler: InitializeStates binds the Node attribute by row position, while
// HandlerStart looks it up by the value of Handler. The rows lie in static storage because the
// grammar keeps their addresses as transition data.
const THandlerRow HandlerRows[NodeHandlerCount] = {
    {u"OnOtherElement", &R::GetIXMLDOMNode, &IdentReg::TypeInfoIXMLDOMNode, TNodeHandler::nhOtherElement,
     u"Runs for a child element no OnElement handles, named Node inside."},
    {u"OnText", &R::GetIXMLDOMText, &IdentReg::TypeInfoIXMLDOMText, TNodeHandler::nhText,
     u"Runs for a text child, named Node inside."},
    {u"OnCDATA", &R::GetIXMLDOMCDATASection, &IdentReg::TypeInfoIXMLDOMCDATASection, TNodeHandler::nhCDATA,
     u"Runs for a CDATA section child, named Node inside."},
    {u"OnEntityReference", &R::GetIXMLDOMEntityReference, &IdentReg::TypeInfoIXMLDOMEntityReference,
     TNodeHandler::nhEntityReference, u"Runs for an entity reference child, named Node inside."},
    {u"OnEntity", &R::GetIXMLDOMEntity, &IdentReg::TypeInfoIXMLDOMEntity, TNodeHandler::nhEntity,
     u"Runs for an entity child, named Node inside."},
    {u"OnProcessingInstruction", &R::GetIXMLDOMProcessingInstruction, &IdentReg::TypeInfoIXMLDOMProcessingInstruction,
     TNodeHandler::nhProcessingInstruction, u"Runs for a processing instruction child, named Node inside."},
    {u"OnComment", &R::GetIXMLDOMComment, &IdentReg::TypeInfoIXMLDOMComment, TNodeHandler::nhComment,
     u"Runs for a comment child, named Node inside."},
    {u"OnDocumentType", &R::GetIXMLDOMDocumentType, &IdentReg::TypeInfoIXMLDOMDocumentType, TNodeHandler::nhDocumentType,
     u"Runs for a document type child, named Node inside."},
    {u"OnNotation", &R::GetIXMLDOMNotation, &IdentReg::TypeInfoIXMLDOMNotation, TNodeHandler::nhNotation,
     u"Runs for a notation child, named Node inside."},
};

PRegistrationBaseRecord InterfaceType(IProcessBlockControl& Control, TInterfaceGetter Getter,
                                      IdentReg::PInterfaceTypeInfo Type)
{
    // The parentheses around the member access are needed, since a call binds more tightly than
    // the ->* operator.
    return static_cast<PRegistrationBaseRecord>((Control.GetSTR()->*Getter)(Type));
}

}  // namespace

// Inside Node.IterateChilds come OnElement elements, then the other handlers in table order, each
// optional. Inside OnElement come Attribute elements, then an optional Block. Each element is a
// transition between two states, and the states created by one declaration are where the next one
// starts.
void TNodeIterateChildsProcessItemXMLLoader::InitializeStates(TXMLStateHandler& H, TSubStateRecord& Sub)
{
    using L = TNodeIterateChildsProcessItemXMLLoader;
    TXmlAttributeList list;
    auto& iterate = FNodeIterateChildsAttributes;
    DeclareAttributeList(H, list, {{&iterate.Node, u"Node"}, {&iterate.Condition, u"Condition"}});
    // These receive the states just inside the element; the handler declarations below fill the
    // way from iterateIn to iterateOut.
    PXMLState iterateIn = nullptr, iterateOut = nullptr;
    DeclareCommandOf(XmlNamespace, H, Sub, u"Node.IterateChilds",
                     u"Walks the children of a node in order and runs the handler for each child's kind.", list,
                     TElementEvent::Of<&L::NodeIterateChildsStart>(this),
                     TElementEvent::Of<&L::NodeIterateChildsEnd>(this), iterateIn, iterateOut, {});

    auto& element = FOnElementAttributes;
    DeclareAttributeList(H, list, {{&element.BaseName, u"baseName"}, {&element.NamespaceURI, u"namespaceURI"},
                                   {&element.Node, u"Node"}, {&element.StrictAttributes, u"StrictAttributes"}});
    // afterElements starts as null and is created by the transition below through opCreateToState.
    // It is the state from which the table handlers go on, so an OnElement cannot follow one of
    // them.
    PXMLState afterElements = nullptr, elementIn = nullptr, elementOut = nullptr;
    // OnElement may be repeated, once for each name to handle, or be absent. It shares HandlerEnd
    // with the table handlers because its start handler opens the same two scopes.
    H.ElementTransition(XmlNamespace, u"OnElement", list, iterateIn, afterElements, elementIn, elementOut,
                        TElementEvent::Of<&L::OnElementStart>(this), TElementEvent::Of<&L::HandlerEnd>(this),
                        {opCreateToState, opRepeating, opOptional}, nullptr,
                        u"Handles child elements named baseName in namespace namespaceURI, named Node inside.");
    auto& attribute = FAttributeAttributes;
    DeclareAttributeList(H, list, {{&attribute.BaseName, u"baseName"}, {&attribute.NamespaceURI, u"namespaceURI"},
                                   {&attribute.Node, u"Node"}, {&attribute.Required, u"Required"}});
    PXMLState afterAttributes = nullptr, attributeIn = nullptr, attributeOut = nullptr;
    // Attribute elements lead from elementIn to afterAttributes, where Block begins. Their
    // variables are thus declared before the commands that use them are read. There is no end
    // handler, as AttributeStart opens no scope.
    H.ElementTransition(XmlNamespace, u"Attribute", list, elementIn, afterAttributes, attributeIn, attributeOut,
                        TElementEvent::Of<&L::AttributeStart>(this), {},
                        {opCreateToState, opSingleIntermediate, opRepeating, opOptional}, nullptr,
                        u"Binds an attribute of the handled element, named baseName, to a variable named Node.");
    TXmlAttributeList none = NoAttributes(H);
    // Block has no events of its own: OnElementStart has already directed commands into the
    // handler's list, and HandlerEnd closes it when OnElement ends.
    DeclareBodyElement(H, Sub, XmlNamespace, u"Block", u"Holds the commands of an OnElement handler.", none,
                       afterAttributes, elementOut, {}, {}, {opOptional});

    // Chains the handlers: from is the state behind the previous handler, beginning behind the
    // OnElement elements.
    PXMLState from = afterElements;
    for (size_t i = 0; i < NodeHandlerCount; ++i) {
        const bool last = i + 1 == NodeHandlerCount;
        DeclareAttributeList(H, list, {{&FHandlerNodeAttributes[i], u"Node"}});
        // Only the last handler ends in a state that exists already, the inner end of
        // Node.IterateChilds. The others pass null together with opCreateToState and get a new
        // state back in to.
        PXMLState to = last ? iterateOut : nullptr;
        // opOptional lets a handler be left out, so an iteration that holds only OnText passes
        // over all the others and is still complete.
        Xml::TTransitionOptions options{opSingleIntermediate, opOptional};
        if (!last) options.Include(opCreateToState);
        // The row's address goes along as data so that one pair of handlers can serve all rows.
        // The const is cast away for the parameter's type only; HandlerStart reads the row as
        // const.
        DeclareBodyElement(H, Sub, XmlNamespace, HandlerRows[i].Name, HandlerRows[i].Description, list, from, to,
                           TElementEvent::Of<&L::HandlerStart>(this),
                           TElementEvent::Of<&L::HandlerEnd>(this), options, const_cast<THandlerRow*>(&HandlerRows[i]));
        // Must come after the declaration, which is what puts the new state into to. With rows 0
        // and 1, the state behind OnOtherElement becomes the start of OnText.
        from = to;
    }
}

// Starts the item but does not add it yet: the handlers read inside are first registered with it,
// and NodeIterateChildsEnd then adds it. Until that point FData carries item, condition and script
// position.
void TNodeIterateChildsProcessItemXMLLoader::NodeIterateChildsStart(TElementContext& Context)
{
    // A handler's commands may contain another Node.IterateChilds, which uses the same FData. The
    // outer values are therefore put aside before the first field is written, and LeaveBackup
    // brings them back.
    EnterBackup(FData, true);
    const auto& a = FNodeIterateChildsAttributes;
    IPtr<IValueProvider> node = GetValueProviderFromAttribute(Context, a.Node, bxInterface, Required);
    FData.RecCondition = GetValueProviderFromAttribute(Context, a.Condition, bxBoolean, Optional);
    // The script position is taken here because it should be that of the opening element. FData
    // owns it until the end handler releases it.
    FData.RecScriptStackInfo.reset(GetStackInfo(Context));
    FData.RecProcessItem = IPtr<TNodeIterateChildsProcessItem>(
        new TNodeIterateChildsProcessItem(FProcessBlockControl->GetProcessFlowControl(), std::move(node)));
}

void TNodeIterateChildsProcessItemXMLLoader::NodeIterateChildsEnd(TElementContext&)
{
    // The condition is applied only now, when the item is finished, and the result is what goes
    // into the enclosing list. By this time each handler has left its target scope, so the
    // enclosing list is the target again.
    IPtr<IProcessItem> item = FData.RecProcessItem->ProcessItemInt(FData.RecCondition);
    FProcessBlockControl->AddProcessItem(item, FData.RecScriptStackInfo.release());
    // This has to be last, as the lines above still read the item, the condition and the position
    // of this level.
    LeaveBackup(FData);
}

// Registers a handler for one element name and directs the commands that follow into its list.
// Private scope and command list remain open until HandlerEnd, so they also cover the Attribute
// elements and the Block.
void TNodeIterateChildsProcessItemXMLLoader::OnElementStart(TElementContext& Context)
{
    IProcessBlockControl& control = *FProcessBlockControl;
    const auto& a = FOnElementAttributes;
    control.EnterPrivateItemsScope({spiIdentifierRegister, spiTempVariablesRegister});
    // Without a Node attribute the variable is called Node. Nested iterations can each use that
    // default, because each declares it in a private scope of its own.
    const PPResultCache node = GetTempVariableFromAttributeDefault(
        Context, a.Node, InterfaceType(control, &R::GetIXMLDOMNode, &IdentReg::TypeInfoIXMLDOMNode), u"Node");
    UnicodeString baseName, namespaceURI;
    // Stays false when StrictAttributes is not written; likewise namespaceURI stays empty.
    bool strict = false;
    // Names are constant expressions, settled while loading, because the item needs them now to
    // set up the handler; they cannot depend on values of the run.
    GetConstExpressionValueFromAttribute(Context, a.BaseName, baseName, Required);
    GetConstExpressionValueFromAttribute(Context, a.NamespaceURI, namespaceURI, Optional);
    GetConstExpressionValueFromAttribute(Context, a.StrictAttributes, strict, Optional);
    control.EnterProcessItemTargetScope(FData.RecProcessItem->GetOnElementProcessItems(baseName, namespaceURI, strict, node));
}

// Adds a bound attribute to the OnElement being read. The call to the item names no element, so it
// has to happen while that OnElement is the current one.
void TNodeIterateChildsProcessItemXMLLoader::AttributeStart(TElementContext& Context)
{
    IProcessBlockControl& control = *FProcessBlockControl;
    const auto& a = FAttributeAttributes;
    UnicodeString baseName, namespaceURI;
    bool required = false;
    // Read before the variable is declared because it supplies the default name: baseName "id"
    // without a Node attribute gives a variable called id.
    GetConstExpressionValueFromAttribute(Context, a.BaseName, baseName, Required);
    GetConstExpressionValueFromAttribute(Context, a.NamespaceURI, namespaceURI, Optional);
    // No scope is opened here, so the variable falls into the one from OnElementStart. It is
    // visible in the Block that follows and ends with the OnElement element.
    const PPResultCache node = GetTempVariableFromAttributeDefault(
        Context, a.Node, InterfaceType(control, &R::GetIXMLDOMAttribute, &IdentReg::TypeInfoIXMLDOMAttribute), baseName);
    GetConstExpressionValueFromAttribute(Context, a.Required, required, Optional);
    FData.RecProcessItem->AddElementAttribute(baseName, namespaceURI, required, node);
}

// One start handler for all rows of HandlerRows: the row passed as data gives the handler to
// register and the interface type of its Node variable.
void TNodeIterateChildsProcessItemXMLLoader::HandlerStart(TElementContext& Context)
{
    IProcessBlockControl& control = *FProcessBlockControl;
    const auto& row = *static_cast<const THandlerRow*>(Context.Data());
    // The number of the handler selects the Node attribute that InitializeStates bound for the row
    // at the same position.
    const size_t index = static_cast<size_t>(row.Handler);
    control.EnterPrivateItemsScope({spiIdentifierRegister, spiTempVariablesRegister});
    const PPResultCache node = GetTempVariableFromAttributeDefault(Context, FHandlerNodeAttributes[index],
                                                                   InterfaceType(control, row.Getter, row.Type), u"Node");
    // The item returns the command list for this kind of node and learns the variable to fill; the
    // commands read next go into that list.
    control.EnterProcessItemTargetScope(FData.RecProcessItem->GetHandlerProcessItems(row.Handler, node));
}

// Ends OnElement as well as the table handlers. Both start handlers enter the private scope first
// and the command list second, so the list is left first here; a change to the scopes in one of
// them has to be made in all three.
void TNodeIterateChildsProcessItemXMLLoader::HandlerEnd(TElementContext&)
{
    FProcessBlockControl->LeaveProcessItemTargetScope();
    FProcessBlockControl->LeavePrivateItemsScope(false);
}

}  // namespace Quorl::Loaders
