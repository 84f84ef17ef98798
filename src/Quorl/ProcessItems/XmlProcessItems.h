// The XML document and node commands at run time. Every DOM value a command
// takes from a script is asked for the interface its step needs; a value
// that has none is reported like a value that could not be had ("%s: error
// acquiring %s"), before any DOM call. Results go to script locals only
// after the DOM calls succeeded; a failing DOM call raises the OLE
// exception and leaves the local as it was. Besides the document and node
// commands: the two blocks that stream a document from a pipe while their
// commands run, the two XSL commands and Node.IterateChilds, which walks
// the children of a node and hands each to the handler of its kind.
#pragma once
#include <array>
#include <memory>
#include <thread>

#include "Com/TypeLibs/MsXml.h"
#include "Platform/Os/Handles.h"
#include "Platform/Os/Pipes.h"
#include "Quorl/BaseProcessItems.h"
#include "Quorl/ProcessItems/ProcessingStateControl.h"
#include "Rtl/ActiveX.h"
#include "Rtl/Event.h"
#include "Rtl/FileOpen.h"
#include "Utils/RecordAllocationUtils.h"
#include "Utils/Reporter.h"
#include "Utils/RecordUtils.h"
#include "Utils/StringHashIndex.h"

namespace Quorl::ProcessItems {

using namespace Quorl;
using Rtl::UnicodeString;
using Utils::PPResultCache;

class TDocumentCreateProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TDocumentCreateProcessItem, TBaseConditionalProcessItem)
public:
    explicit TDocumentCreateProcessItem(PPResultCache DocumentResultCache) : FDocumentResultCache(DocumentResultCache) {}

protected:
    void InternalExecute() override;

private:
    PPResultCache FDocumentResultCache;
};

// Creates an element, appends it to ParentElement when given and stores it
// in the Element local when given.
class TDocumentBaseCreateElementProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TDocumentBaseCreateElementProcessItem, TBaseConditionalProcessItem)
public:
    TDocumentBaseCreateElementProcessItem(IPtr<IValueProvider> DocumentVP, IPtr<IValueProvider> ParentElementVP,
                                          PPResultCache ElementRC)
        : FDocumentVP(std::move(DocumentVP)), FParentElementVP(std::move(ParentElementVP)), FElementRC(ElementRC)
    {
    }

protected:
    void CreateElement(Com::TypeLibs::IXMLDOMDocument& Document, const UnicodeString& Name, const UnicodeString& Namespace);
    IPtr<IValueProvider> FDocumentVP, FParentElementVP;
    PPResultCache FElementRC;
};

class TDocumentStaticCreateElementProcessItem : public TDocumentBaseCreateElementProcessItem {
    RTL_CLASS(TDocumentStaticCreateElementProcessItem, TDocumentBaseCreateElementProcessItem)
public:
    TDocumentStaticCreateElementProcessItem(IPtr<IValueProvider> DocumentVP, IPtr<IValueProvider> ParentElementVP,
                                            PPResultCache ElementRC, UnicodeString Name, UnicodeString Namespace)
        : TDocumentBaseCreateElementProcessItem(std::move(DocumentVP), std::move(ParentElementVP), ElementRC),
          FName(std::move(Name)), FNamespace(std::move(Namespace))
    {
    }

protected:
    void InternalExecute() override;

private:
    UnicodeString FName, FNamespace;
};

class TDocumentVariableCreateElementProcessItem : public TDocumentBaseCreateElementProcessItem {
    RTL_CLASS(TDocumentVariableCreateElementProcessItem, TDocumentBaseCreateElementProcessItem)
public:
    TDocumentVariableCreateElementProcessItem(IPtr<IValueProvider> DocumentVP, IPtr<IValueProvider> ParentElementVP,
                                              PPResultCache ElementRC, IPtr<IValueProvider> NameVP,
                                              IPtr<IValueProvider> NamespaceVP)
        : TDocumentBaseCreateElementProcessItem(std::move(DocumentVP), std::move(ParentElementVP), ElementRC),
          FNameVP(std::move(NameVP)), FNamespaceVP(std::move(NamespaceVP))
    {
    }

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FNameVP, FNamespaceVP;
};

// Sets an attribute, replacing one of the same name.
class TElementBaseSetAttributeProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TElementBaseSetAttributeProcessItem, TBaseConditionalProcessItem)
public:
    TElementBaseSetAttributeProcessItem(IPtr<IValueProvider> ElementVP, IPtr<IValueProvider> ValueVP)
        : FElementVP(std::move(ElementVP)), FValueVP(std::move(ValueVP))
    {
    }

protected:
    void SetAttribute(Com::TypeLibs::IXMLDOMNode& Element, const UnicodeString& Name, const UnicodeString& Namespace);
    IPtr<IValueProvider> FElementVP, FValueVP;
};

class TElementStaticSetAttributeProcessItem : public TElementBaseSetAttributeProcessItem {
    RTL_CLASS(TElementStaticSetAttributeProcessItem, TElementBaseSetAttributeProcessItem)
public:
    TElementStaticSetAttributeProcessItem(IPtr<IValueProvider> ElementVP, IPtr<IValueProvider> ValueVP,
                                          UnicodeString Name, UnicodeString Namespace)
        : TElementBaseSetAttributeProcessItem(std::move(ElementVP), std::move(ValueVP)),
          FName(std::move(Name)), FNamespace(std::move(Namespace))
    {
    }

protected:
    void InternalExecute() override;

private:
    UnicodeString FName, FNamespace;
};

class TElementVariableSetAttributeProcessItem : public TElementBaseSetAttributeProcessItem {
    RTL_CLASS(TElementVariableSetAttributeProcessItem, TElementBaseSetAttributeProcessItem)
public:
    TElementVariableSetAttributeProcessItem(IPtr<IValueProvider> ElementVP, IPtr<IValueProvider> ValueVP,
                                            IPtr<IValueProvider> NameVP, IPtr<IValueProvider> NamespaceVP)
        : TElementBaseSetAttributeProcessItem(std::move(ElementVP), std::move(ValueVP)),
          FNameVP(std::move(NameVP)), FNamespaceVP(std::move(NamespaceVP))
    {
    }

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FNameVP, FNamespaceVP;
};

// A document and a file name: the base of saving and loading.
class TDocumentFileProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TDocumentFileProcessItem, TBaseConditionalProcessItem)
public:
    TDocumentFileProcessItem(IPtr<IValueProvider> DocumentVP, IPtr<IValueProvider> FileNameVP)
        : FDocumentVP(std::move(DocumentVP)), FFileNameVP(std::move(FileNameVP)) {}

protected:
    IPtr<IValueProvider> FDocumentVP, FFileNameVP;
};

class TDocumentSaveToFileProcessItem : public TDocumentFileProcessItem {
    RTL_CLASS(TDocumentSaveToFileProcessItem, TDocumentFileProcessItem)
public:
    using TDocumentFileProcessItem::TDocumentFileProcessItem;

protected:
    void InternalExecute() override;
};

class TDocumentLoadFromFileProcessItem : public TDocumentFileProcessItem {
    RTL_CLASS(TDocumentLoadFromFileProcessItem, TDocumentFileProcessItem)
public:
    using TDocumentFileProcessItem::TDocumentFileProcessItem;

protected:
    void InternalExecute() override;
};

class TDocumentSaveToStringProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TDocumentSaveToStringProcessItem, TBaseConditionalProcessItem)
public:
    TDocumentSaveToStringProcessItem(IPtr<IValueProvider> DocumentValueProvider, PPResultCache SaveToResultCache)
        : FDocumentValueProvider(std::move(DocumentValueProvider)), FSaveToResultCache(SaveToResultCache) {}

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FDocumentValueProvider;
    PPResultCache FSaveToResultCache;
};

class TDocumentSetPropertyProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TDocumentSetPropertyProcessItem, TBaseConditionalProcessItem)
public:
    TDocumentSetPropertyProcessItem(IPtr<IValueProvider> DocumentVP, IPtr<IValueProvider> NameVP,
                                    IPtr<IValueProvider> ValueVP)
        : FDocumentVP(std::move(DocumentVP)), FNameVP(std::move(NameVP)), FValueVP(std::move(ValueVP)) {}

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FDocumentVP, FNameVP, FValueVP;
};

class TNodeSelectSingleNodeProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TNodeSelectSingleNodeProcessItem, TBaseConditionalProcessItem)
public:
    TNodeSelectSingleNodeProcessItem(IPtr<IValueProvider> NodeVP, PPResultCache ReturnNodeVC,
                                     IPtr<IValueProvider> QueryStringVP)
        : FNodeVP(std::move(NodeVP)), FReturnNodeVC(ReturnNodeVC), FQueryStringVP(std::move(QueryStringVP)) {}

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FNodeVP;
    PPResultCache FReturnNodeVC;
    IPtr<IValueProvider> FQueryStringVP;
};

class TDocumentImportNodeProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TDocumentImportNodeProcessItem, TBaseConditionalProcessItem)
public:
    TDocumentImportNodeProcessItem(IPtr<IValueProvider> DocumentVP, IPtr<IValueProvider> NodeVP,
                                   IPtr<IValueProvider> DeepVP, PPResultCache ReturnNodeVC)
        : FDocumentVP(std::move(DocumentVP)), FNodeVP(std::move(NodeVP)), FDeepVP(std::move(DeepVP)),
          FReturnNodeVC(ReturnNodeVC) {}

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FDocumentVP, FNodeVP, FDeepVP;
    PPResultCache FReturnNodeVC;
};

// A node and a second value: the base of appending and setting text.
class TNodePairProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TNodePairProcessItem, TBaseConditionalProcessItem)
public:
    TNodePairProcessItem(IPtr<IValueProvider> NodeVP, IPtr<IValueProvider> SecondVP)
        : FNodeVP(std::move(NodeVP)), FSecondVP(std::move(SecondVP)) {}

protected:
    IPtr<IValueProvider> FNodeVP, FSecondVP;
};

// The second value is the child.
class TNodeAppendChildProcessItem : public TNodePairProcessItem {
    RTL_CLASS(TNodeAppendChildProcessItem, TNodePairProcessItem)
public:
    using TNodePairProcessItem::TNodePairProcessItem;

protected:
    void InternalExecute() override;
};

// The second value is the text.
class TNodeSetTextProcessItem : public TNodePairProcessItem {
    RTL_CLASS(TNodeSetTextProcessItem, TNodePairProcessItem)
public:
    using TNodePairProcessItem::TNodePairProcessItem;

protected:
    void InternalExecute() override;
};

class TNodeGetTextProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TNodeGetTextProcessItem, TBaseConditionalProcessItem)
public:
    TNodeGetTextProcessItem(IPtr<IValueProvider> NodeVP, PPResultCache ValueVC)
        : FNodeVP(std::move(NodeVP)), FValueVC(ValueVC) {}

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FNodeVP;
    PPResultCache FValueVC;
};

// ---- streaming from pipes ----------------------------------------------------------------

enum class TReadStatus : uint8_t {
    rsPendingConnectPipe,   // waiting for a writer: its first byte or its hang-up
    rsNone,                 // no read outstanding, buffer empty
    rsPending,              // waiting for the FIFO to become readable
    rsRead,                 // the buffer holds data not yet handed over
    rsDoneReading,          // the stream has ended
    rsTerminated,           // the wait for a writer was aborted
};

struct TReadBuffer {
    static constexpr uint32_t Size = 65536;
    std::array<uint8_t, Size> RecData;
    TReadStatus RecReadStatus = TReadStatus::rsPendingConnectPipe;
    uint32_t RecNumberOfBytesRead = 0;          // delivered by the last read
    uint32_t RecBufferAlreadyTransferred = 0;   // of those, handed to the document
};

// The pipe reader: a thread that hands the document's load itself as the
// stream to read, and feeds it the FIFO's bytes. It polls the FIFO together
// with the abort event (which ends a wait for a writer) and the end-read
// event (which ends any wait, as closing the server end does). It hands on
// at most MaxBytes; once the load has failed it closes the FIFO, so a
// writer that goes on gets SIGPIPE. The thread keeps why the load failed
// for the command to raise. Not reference counted: the stream lives as
// long as the reader.
class TReadOutputThread final : public Rtl::ISequentialStream {
public:
    TReadOutputThread(IPtr<Com::TypeLibs::IXMLDOMDocument> XMLDoc, Platform::Os::TInboundPipe& Pipe,
                      uint64_t MaxBytes = Rtl::MaxContentSize);
    // Ends any wait of the thread and joins it.
    ~TReadOutputThread();
    TReadOutputThread(const TReadOutputThread&) = delete;
    TReadOutputThread& operator=(const TReadOutputThread&) = delete;

    void AbortConnectionPending() { FAbortConnectionPending->SetEvent(); }
    void EndRead() { FEndRead->SetEvent(); }
    // Whether the thread ended within TimeoutMs; a set Cancel handle (not 0)
    // ends the wait early.
    bool WaitFor(uint32_t TimeoutMs, Rtl::THandle Cancel = 0);
    void Join();
    // After Join: whether the document refused bytes the pipe brought, or
    // failed with none brought (no writer, or one that wrote nothing), and
    // the document's reason.
    bool LoadFailed() const noexcept { return FLoadFailed; }
    bool NothingCame() const noexcept { return FNothingCame; }
    const UnicodeString& FailureReason() const noexcept { return FFailureReason; }
    // Whether the load failed for want of memory.
    bool OutOfMemory() const noexcept { return FOutOfMemory; }

    Rtl::HRESULT Read(void* pv, uint32_t cb, uint32_t* pcbRead) noexcept override;
    Rtl::HRESULT Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) noexcept override;
    Rtl::HRESULT QueryInterface(const Rtl::TGUID& iid, void** obj) noexcept override;
    int32_t _AddRef() noexcept override { return -1; }
    int32_t _Release() noexcept override { return -1; }

private:
    void Execute() noexcept;
    // Waits until the FIFO (and, while connecting, the abort event) is
    // readable; answers false when an event ended the wait.
    bool WaitReadable(bool Connecting) noexcept;

    IPtr<Com::TypeLibs::IXMLDOMDocument> FXMLDoc;
    Platform::Os::TInboundPipe& FPipe;
    int FReadHandle;
    uint64_t FMaxBytes;
    bool FBoundReached = false;
    std::shared_ptr<Rtl::TEvent> FAbortConnectionPending, FEndRead, FFinished;
    Platform::Os::THandleGuard FFinishedHandle;
    std::unique_ptr<TReadBuffer> FReadBuffer;
    uint64_t FDelivered = 0;   // bytes handed to the document
    bool FLoadFailed = false, FNothingCame = false, FOutOfMemory = false;
    UnicodeString FFailureReason;
    std::thread FThread;
};

// Document.StreamFromNamedPipe: another program opens the pipe by name.
class TDocumentStreamFromNamedPipeProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TDocumentStreamFromNamedPipeProcessItem, TBaseConditionalProcessItem)
public:
    TDocumentStreamFromNamedPipeProcessItem(IProcessFlowControl* ProcessFlowControl, IPtr<IValueProvider> DocumentVP,
                                            IPtr<IValueProvider> PipeNameVP,
                                            IPtr<IProcessingStateControl> ProcessingStateControl)
        : FDocumentVP(std::move(DocumentVP)), FPipeNameVP(std::move(PipeNameVP)),
          FInnerProcessItems(std::make_unique<TOwnedProcessItemList>(ProcessFlowControl)),
          FProcessingStateControl(std::move(ProcessingStateControl))
    {
    }
    TOwnedProcessItemList& InnerProcessItems() noexcept { return *FInnerProcessItems; }

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FDocumentVP, FPipeNameVP;
    TOwnedProcessItemListPtr FInnerProcessItems;
    IPtr<IProcessingStateControl> FProcessingStateControl;
};

// Document.StreamFromPipe: the write end goes to the commands in PipeHandle.
class TDocumentStreamFromPipeProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TDocumentStreamFromPipeProcessItem, TBaseConditionalProcessItem)
public:
    TDocumentStreamFromPipeProcessItem(IProcessFlowControl* ProcessFlowControl, IPtr<IValueProvider> DocumentVP,
                                       IPtr<IValueProvider> PipeNameVP, PPResultCache PipeHandle)
        : FDocumentVP(std::move(DocumentVP)), FPipeHandle(PipeHandle), FPipeNameVP(std::move(PipeNameVP)),
          FInnerProcessItems(std::make_unique<TOwnedProcessItemList>(ProcessFlowControl))
    {
    }
    TOwnedProcessItemList& InnerProcessItems() noexcept { return *FInnerProcessItems; }

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FDocumentVP;
    PPResultCache FPipeHandle;
    IPtr<IValueProvider> FPipeNameVP;
    TOwnedProcessItemListPtr FInnerProcessItems;
};

// Compiles the stylesheet into a template and stores a processor bound to
// the input and output in the Identifier local.
class TXSLProcessorCreateProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TXSLProcessorCreateProcessItem, TBaseConditionalProcessItem)
public:
    TXSLProcessorCreateProcessItem(IPtr<IValueProvider> StyleSheetVP, IPtr<IValueProvider> InputVP,
                                   IPtr<IValueProvider> OutputVP, PPResultCache ProcessorVR)
        : FProcessorVR(ProcessorVR), FStyleSheetVP(std::move(StyleSheetVP)), FOutputVP(std::move(OutputVP)),
          FInputVP(std::move(InputVP)) {}

protected:
    void InternalExecute() override;

private:
    PPResultCache FProcessorVR;
    IPtr<IValueProvider> FStyleSheetVP, FOutputVP, FInputVP;
};

// Runs a processor and stores whether it completed in the Result local.
// What an xsl:message of the transformation says without ending it goes to
// Reporter's default target as an information line.
class TXSLProcessorTransformProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TXSLProcessorTransformProcessItem, TBaseConditionalProcessItem)
public:
    TXSLProcessorTransformProcessItem(IPtr<IValueProvider> ProcessorVP, PPResultCache ResultVR,
                                      IPtr<Utils::IMultiTargetReporter> Reporter)
        : FResultVR(ResultVR), FProcessorVP(std::move(ProcessorVP)), FReporter(std::move(Reporter)) {}

protected:
    void InternalExecute() override;

private:
    PPResultCache FResultVR;
    IPtr<IValueProvider> FProcessorVP;
    IPtr<Utils::IMultiTargetReporter> FReporter;
};

// ---- Node.IterateChilds ----------------------------------------------------------

// A qualified name as two interned indexes: the namespace index in the high
// 32 bits of the key and the local-name index in the low ones, so keys
// order by namespace first. An index that was not found is -1 in its half.
struct TQNRecord {
    uint64_t RecKey;
    static constexpr uint64_t KeyOf(int32_t BaseNameIndex, int32_t NamespaceIndex) noexcept
    {
        return (static_cast<uint64_t>(static_cast<uint32_t>(NamespaceIndex)) << 32) | static_cast<uint32_t>(BaseNameIndex);
    }
    int32_t RecBaseNameIndex() const noexcept { return static_cast<int32_t>(static_cast<uint32_t>(RecKey)); }
    int32_t RecNamespaceIndex() const noexcept { return static_cast<int32_t>(static_cast<uint32_t>(RecKey >> 32)); }
};

// One OnElement handler or one of its Attribute declarations: a node of a
// search tree on RecQN, linked in key order through RecPrev and RecNext.
struct TXMLNodeRecord {
    TQNRecord RecQN;
    TXMLNodeRecord* RecNext;
    TXMLNodeRecord* RecPrev;
    TXMLNodeRecord* RecLess;
    TXMLNodeRecord* RecMore;
    PPResultCache RecNodeRC;
    TOwnedProcessItemList* RecProcessItemList;   // OnElement only; freed with the record
    TXMLNodeRecord* RecFirstChild;               // OnElement only: its Attribute records in key order
    bool RecStrictAttributes;                    // OnElement
    bool RecRequired;                            // Attribute
};
using PXMLNodeRecord = TXMLNodeRecord*;

// One attribute of the element being handled, matched by its name indexes.
struct TAttributeMappingRecord {
    TQNRecord RecQN;
    Com::TypeLibs::IXMLDOMNode* RecNode;   // a counted reference, released with the record
    TAttributeMappingRecord* RecNext;
};
using PAttributeMappingRecord = TAttributeMappingRecord*;

class TXMLNodeRecordAllocater : public Utils::TRecordAllocater {
    RTL_CLASS(TXMLNodeRecordAllocater, Utils::TRecordAllocater)
public:
    TXMLNodeRecordAllocater();
    ~TXMLNodeRecordAllocater() override { Clear(); }

protected:
    void InitializeData(void* Data) override;
    void FinalizeData(void* Data, bool Clearing) override;
};

class TAttributeMappingRecordAllocater : public Utils::TRecordAllocater {
    RTL_CLASS(TAttributeMappingRecordAllocater, Utils::TRecordAllocater)
public:
    TAttributeMappingRecordAllocater();
    ~TAttributeMappingRecordAllocater() override { Clear(); }
    // A record of Key holding its own reference to Node.
    PAttributeMappingRecord New(uint64_t Key, Com::TypeLibs::IXMLDOMNode* Node);

protected:
    void InitializeData(void* Data) override;
    void FinalizeData(void* Data, bool Clearing) override;
};

// The handlers other than OnElement, in the order of their elements.
enum class TNodeHandler : uint8_t {
    nhOtherElement,
    nhText,
    nhCDATA,
    nhEntityReference,
    nhEntity,
    nhProcessingInstruction,
    nhComment,
    nhDocumentType,
    nhNotation
};
inline constexpr size_t NodeHandlerCount = 9;

// Walks the children of a node in document order: elements go to the
// OnElement handler of their local name and namespace (found in a search
// tree on the interned name keys, kept near balance while it is built and
// balanced once more when loading ends), with the declared attributes bound
// to the handler's locals by a sort and a merge; unmatched elements go to
// OnOtherElement, other nodes to the handler of their type. It answers flow
// control as a loop does. Handler locals hold their node only while their
// handler runs.
class TNodeIterateChildsProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TNodeIterateChildsProcessItem, TBaseConditionalProcessItem)
public:
    TNodeIterateChildsProcessItem(IProcessFlowControl* ProcessFlowControl, IPtr<IValueProvider> NodeVP);
    ~TNodeIterateChildsProcessItem() override;

    // Registers an element handler, which the following AddElementAttribute
    // calls extend; answers its command list.
    IProcessItemList* GetOnElementProcessItems(const UnicodeString& BaseName, const UnicodeString& NamespaceURI,
                                               bool StrictAttributes, PPResultCache Local);
    void AddElementAttribute(const UnicodeString& BaseName, const UnicodeString& NamespaceURI, bool Required,
                             PPResultCache Local);
    // The command list of one of the other handlers; a second call for the
    // same handler raises "Invalid operation".
    IProcessItemList* GetHandlerProcessItems(TNodeHandler Handler, PPResultCache Local);

    // Balances the element index, then takes the condition as the base does.
    IPtr<IProcessItem> ProcessItemInt(const IPtr<IValueProvider>& ConditionVP) override;

    // The depth of the element index (0 when empty), for checks and measurements.
    int32_t ElementIndexDepth() const noexcept;

protected:
    void InternalExecute() override;

private:
    // The balance bookkeeping of one index.
    struct TIndexBalance {
        int32_t OptiDepth = 0, OptiMaxCount = 0, OptiThreshhold = 0, OptiPenalty = 0;
        int32_t Count = 0;
    };
    struct THandlerSlot {
        TOwnedProcessItemListPtr ProcessItems;
        PPResultCache RC = nullptr;
    };

    void FlowControlAllowed(TFlowControl FlowControl, bool& Allowed);
    void FlowControlRequest(TFlowControl FlowControl);

    // Inserts a record of Key into the index at Root with the in-order list
    // Head..Tail, keeping its balance; a key already there raises Duplicate.
    PXMLNodeRecord Insert(PXMLNodeRecord& Root, PXMLNodeRecord& Head, PXMLNodeRecord& Tail, TIndexBalance& Balance,
                          uint64_t Key, std::u16string_view Duplicate, const UnicodeString& BaseName);
    static PXMLNodeRecord BuildBalanced(PXMLNodeRecord Head, int32_t Count);
    PXMLNodeRecord FindElement(uint64_t Key) const noexcept;

    TExecuteKind HandleElement(TXMLNodeRecord& Record, const IPtr<Com::TypeLibs::IXMLDOMNode>& Child);
    TExecuteKind HandleNode(THandlerSlot& Slot, const IPtr<Rtl::IInterface>& Node);
    void BindAttributes(TXMLNodeRecord& Record, Com::TypeLibs::IXMLDOMNode& Element, PAttributeMappingRecord& Mappings);
    // Raises for an attribute no declaration names, unless it is xml:space,
    // xml:lang, xml:base or a namespace declaration.
    void CheckUnexpected(uint64_t Key, Com::TypeLibs::IXMLDOMNode& Attribute);
    [[noreturn]] void ReportMissing(const TXMLNodeRecord& Record);

    PXMLNodeRecord FOnElementRoot = nullptr, FOnElementInOrderHead = nullptr, FOnElementInOrderTail = nullptr;
    TIndexBalance FOnElementBalance;
    PXMLNodeRecord FAttributeRoot = nullptr, FAttributeInOrderTail = nullptr;
    TIndexBalance FAttributeBalance;
    PXMLNodeRecord FActiveOnElement = nullptr;

    IPtr<IValueProvider> FNodeVP;
    std::array<THandlerSlot, NodeHandlerCount> FHandlers;
    std::unique_ptr<Utils::TUnicodeStringIndexer> FBaseNameIndexer, FNamespaceIndexer;
    std::unique_ptr<TXMLNodeRecordAllocater> FXMLNodeRecordAllocater;
    std::unique_ptr<TAttributeMappingRecordAllocater> FAttributeMappingRecordAllocater;
    std::unique_ptr<Utils::TSingleLinkedListMergeSorter> FAttributeSorter;
    IProcessFlowControl* FProcessFlowControl;
    TFlowControlFace<TNodeIterateChildsProcessItem, &TNodeIterateChildsProcessItem::FlowControlRequest,
                     &TNodeIterateChildsProcessItem::FlowControlAllowed>
        FFace;
};

}  // namespace Quorl::ProcessItems
