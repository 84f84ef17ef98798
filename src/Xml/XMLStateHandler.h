// The XML state machine on which all script loading stands. A grammar of
// states and transitions (element start and end, free rides, shared
// sub-states entered and left through a context stack, hashed start lookups)
// is declared in code; TXMLStateHandler then accepts a document only as far
// as that grammar allows, calling the loaders' events with a TElementContext
// from which they read typed attributes. States, transitions and the other
// records come from pooled record allocators. TElementMapper does the namespace
// work: prefix bindings, interning of names into integer indexes, and the
// descriptions of elements used in every message.
#pragma once
#include <cstdint>
#include <memory>
#include <new>
#include <span>

#include "Rtl/Sets.h"
#include "Utils/AttributeObserver.h"
#include "Utils/RecordAllocationUtils.h"
#include "Utils/RecordUtils.h"
#include "Utils/StringHashIndex.h"
#include "Xml/XMLUtils.h"

namespace Xml {

class TElementContext;
class TXMLStateHandler;
class TTransitionHashList;

// A method of an object, trivially copyable so that it can sit in a pooled
// record; empty means unassigned.
template <class... A>
class TMethod {
public:
    constexpr TMethod() noexcept = default;
    template <auto M, class T>
    static TMethod Of(T* obj) noexcept
    {
        return TMethod(obj, [](void* o, A... a) { (static_cast<T*>(o)->*M)(a...); });
    }
    static TMethod Of(void (*fn)(void*, A...), void* data) noexcept { return TMethod(data, fn); }
    explicit operator bool() const noexcept { return FThunk != nullptr; }
    void operator()(A... a) const { FThunk(FObject, a...); }

private:
    constexpr TMethod(void* o, void (*t)(void*, A...)) noexcept : FObject(o), FThunk(t) {}
    void* FObject = nullptr;
    void (*FThunk)(void*, A...) = nullptr;
};

using TElementEvent = TMethod<TElementContext&>;
using TCharacterEvent = TMethod<const Char*, int32_t>;
using TExceptionEvent = TMethod<Rtl::TObject*>;

struct TXMLState;
struct TTransition;
struct TContext;
struct TElementStackRecord;
struct TXmlAttribute;
struct TElementMapperBucketRecord;
using PXMLState = TXMLState*;
using PTransition = TTransition*;
using PContext = TContext*;
using PElementStackRecord = TElementStackRecord*;
using PXmlAttribute = TXmlAttribute*;
using PElementMapperBucketRecord = TElementMapperBucketRecord*;

enum class TTransitionKind : uint8_t {
    tkStartElement,   // matches a start tag
    tkStartLookup,    // heads a state's hashed start transitions
    tkFreeRide,       // empty move to RecToState
    tkEnterSubstate,  // pushes a context, continues in the sub-state entry
    tkExitSubstate,   // pops a context, continues where it says
    tkEndElement,     // matches an end tag
};

// The grammar's records are many: their fields are laid out without padding.
struct TXMLState {
    PTransition RecTransitionHead;
    PContext RecProcessingContext;
    TCharacterEvent RecCharacterEvent;
    TExceptionEvent RecExceptionEvent;  // assigned by loaders on the record
    int32_t RecSuccessiveStartTransitions;
    bool RecProcessing;               // guards the search against cycles
    bool RecCascadeCharacterEvent;
};

struct TTransition {
    PTransition RecNextStateTransition;
    PXMLState RecToState;
    PTransition RecExitTransition;
    TElementEvent RecEvent;
    union {
        PXmlAttribute RecAttributeHead;               // of a start transition
        TTransitionHashList* RecTransitionHashList;   // of a start-lookup transition
    };
    void* RecData;
    // Of a start transition: one line on the element, for the reference.
    const Char* RecDescriptionText;
    int32_t RecNamespaceIndex;
    int32_t RecElementNameIndex;
    uint32_t RecDescriptionSize;
    TTransitionKind RecTransitionKind;

    Rtl::UnicodeStringView Description() const noexcept { return {RecDescriptionText, RecDescriptionSize}; }
};

struct TContext {
    PContext RecParentContext;
    PTransition RecExitTransition;
};

struct TElementStackRecord {
    int32_t RecNamespaceIndex;
    int32_t RecElementIndex;
    TCharacterEvent RecCharacterEvent;
    bool RecCascadeCharacterEvent;
    TExceptionEvent RecExceptionEvent;
    PElementStackRecord RecPrevious;
    PElementMapperBucketRecord RecNamespacePrefixesHead;
};

struct TXmlAttribute {
    PXmlAttribute RecNext;
    int32_t RecAttributeIndex;  // among the SAX attributes of the element; -1 when absent
    int32_t RecNamespaceIndex;
    int32_t RecNameIndex;
    // Namespace index in the low half, name index in the high half.
    int64_t RecKey() const noexcept
    {
        return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(RecNameIndex)) << 32) |
                                    static_cast<uint32_t>(RecNamespaceIndex));
    }
};

struct TXmlAttributeList {
    PXmlAttribute RecHead = nullptr;
};

struct TSubStateRecord {
    PXMLState RecEntry = nullptr;
    PXMLState RecExit = nullptr;
};

struct TElementMapperBucketRecord {
    uint32_t RecHashValue;
    int32_t RecNamespaceIndex;
    Char* RecPrefix;   // RecPrefixBuf up to 8 characters, else an owned heap copy
    int32_t RecPrefixLn;
    Char RecPrefixBuf[8];
    int32_t RecAttribIndex;  // bucket of the prefix; -1 for a default declaration
    PElementMapperBucketRecord RecPrev;
    PElementMapperBucketRecord RecNext;
    PElementMapperBucketRecord RecReleaseNext;
};

// Option sets; each member's bit is its ordinal's (opOptional 1, opRepeating 2, ...).
enum class TTransitionOption : uint8_t {
    opOptional,            // the element may be left out
    opRepeating,           // it may repeat
    opSingleIntermediate,  // its content entry and exit are one state
    opUseSuppliedStates,   // the caller's content states are used
    opCreateToState,       // ToState is created
    opRepeatSubstate,      // it repeats on its own
};
using enum TTransitionOption;
using TTransitionOptions = Rtl::TSet<TTransitionOption, 8>;

enum class TSubstateOption : uint8_t { sopOptional, sopRepeating };
using enum TSubstateOption;
using TSubstateOptions = Rtl::TSet<TSubstateOption, 8>;

// Which attribute failures raise instead of being answered.
enum class TRaiseErrorType : uint8_t { reNotFound, reConvert, reUnexpected };
using enum TRaiseErrorType;
using TRaiseErrorTypes = Rtl::TSet<TRaiseErrorType, 8>;

enum class TAttributeReturnValue : uint8_t { arOk, arNotFound, arConvertError };

// Pooled records of one kind (64 KB pages, native alignment, global pool),
// each handed out zeroed.
template <class T>
class TZeroedRecordAllocater : public Utils::TRecordAllocater {
    RTL_CLASS(TZeroedRecordAllocater, Utils::TRecordAllocater)
public:
    TZeroedRecordAllocater()
        : TRecordAllocater(sizeof(T), 65536, Utils::TRecordAlignment::alNativeSize, Utils::TRecordPoolLevel::plGlobal)
    {
    }
    T* New() { return static_cast<T*>(TRecordAllocater::New()); }
    void Release(T* Data) { TRecordAllocater::Release(Data); }

protected:
    void InitializeData(void* Data) override { ::new (Data) T{}; }
};

using TXMLStateRecordAllocater = TZeroedRecordAllocater<TXMLState>;
using TXmlAttributeRecordAllocater = TZeroedRecordAllocater<TXmlAttribute>;
using TContextRecordAllocater = TZeroedRecordAllocater<TContext>;
using TElementStackRecordAllocater = TZeroedRecordAllocater<TElementStackRecord>;

// Transitions; a start-lookup transition owns its hash list, which goes with it.
class TTransitionRecordAllocater : public TZeroedRecordAllocater<TTransition> {
    RTL_CLASS(TTransitionRecordAllocater, TZeroedRecordAllocater<TTransition>)
public:
    ~TTransitionRecordAllocater() override { Clear(); }
    PTransition NewStartLookupTransition(TTransitionHashList* TransitionHashList);

protected:
    void FinalizeData(void* Data, bool Clearing) override;
};

// Prefix bindings; a prefix longer than the inline buffer is a heap copy
// that goes with the record.
class TElementMapperBucketRecordAllocater : public TZeroedRecordAllocater<TElementMapperBucketRecord> {
    RTL_CLASS(TElementMapperBucketRecordAllocater, TZeroedRecordAllocater<TElementMapperBucketRecord>)
public:
    ~TElementMapperBucketRecordAllocater() override { Clear(); }

protected:
    void FinalizeData(void* Data, bool Clearing) override;
};

// Start transitions of one state by (namespace index, element-name index).
class TTransitionHashList {
public:
    // Takes over the run of transitions chained from initTransitions.
    TTransitionHashList(PTransition initTransitions, int32_t initCount);
    void AddTransition(PTransition transition);
    bool FindTransition(int32_t namespaceIndex, int32_t elementNameIndex, PTransition& transition) const;
    uint32_t BucketCount() const noexcept { return FHashListCount; }
    // Each transition of the list, bucket by bucket.
    template <class F>
    void ForEach(F Fn) const
    {
        for (uint32_t i = 0; i < FHashListCount; ++i)
            for (PTransition t = FTransitionsArray[i]; t; t = t->RecNextStateTransition) Fn(t);
    }
    uint32_t ItemCount() const noexcept { return FItemCount; }

private:
    uint32_t Bucket(int32_t ns, int32_t name) const noexcept;
    void Rebuild(uint32_t bucketCount);
    void Append(PTransition t);
    std::unique_ptr<PTransition[]> FTransitionsArray;
    uint32_t FHashListCount = 0;
    uint32_t FItemCount = 0;
};

class TElementMapper {
public:
    explicit TElementMapper(TXmlAttributeRecordAllocater& xmlAttributeRecordAllocater);
    ~TElementMapper();
    TElementMapper(const TElementMapper&) = delete;
    TElementMapper& operator=(const TElementMapper&) = delete;

    // Indexes of local names and namespace URIs, added when new.
    int32_t ElementIndex(UnicodeStringView name);
    int32_t NamespaceIndex(UnicodeStringView name);
    // The name of an index; empty for an index never handed out.
    UnicodeString ElementName(int32_t index) const;
    UnicodeString NamespaceName(int32_t index) const;

    // Prefix length 0 is the default namespace.
    PElementMapperBucketRecord PushMapping(const Char* prefix, int32_t prefixLn, const Char* uri, int32_t uriLn);
    void PopMapping(const Char* prefix, int32_t prefixLn);
    void LeaveNamespacePrefixes(PElementMapperBucketRecord head);
    // Drops every binding in force.
    void Reset();

    // Pushes the element's declarations (answering their chain) and lists
    // its other attributes, resolved, in reverse document order.
    PElementMapperBucketRecord ProcessAtrributes(ISAXAttributes& attributes, PXmlAttribute& attributeHead);
    void GetQNameIndexes(const Char* qName, int32_t qNameLn, int32_t& namespaceIndex, int32_t& elementNameIndex);
    void GetQNameIndexesNoDefaultNS(const Char* qName, int32_t qNameLn, int32_t& namespaceIndex,
                                    int32_t& elementNameIndex);
    UnicodeString GetElementDescription(int32_t namespaceIndex, int32_t elementNameIndex) const;

private:
    void Resolve(const Char* qName, int32_t qNameLn, bool useDefault, int32_t& ns, int32_t& name);
    void ResolveAnew(const Char* qName, int32_t n, bool useDefault, int32_t& ns, int32_t& name);
    PElementMapperBucketRecord FindPrefix(const Char* prefix, int32_t prefixLn, uint32_t hash) const;
    void Unlink(PElementMapperBucketRecord rec) noexcept;
    void ReleaseRecord(PElementMapperBucketRecord rec);

    static constexpr int kHashSlots = 1229;
    // The latest names resolved, good while the bindings in force stay as they
    // were: a document repeats a few names many times.
    struct TResolved {
        uint64_t Version = 0;        // of FBindingsVersion; 0: unused
        bool UseDefault = false;
        UnicodeString QName;
        int32_t Namespace = 0;
        int32_t Name = 0;
    };
    static constexpr size_t kResolvedKept = 4;
    TResolved FResolved[kResolvedKept];
    size_t FNextResolved = 0;
    uint64_t FBindingsVersion = 1;   // grows with every change of the bindings
    TXmlAttributeRecordAllocater& FXmlAttributeRecordAllocater;
    TElementMapperBucketRecordAllocater FElementMapperBucketRecordAllocater;
    std::unique_ptr<Utils::TUnicodeStringIndexer> FBaseNameIndexer;
    std::unique_ptr<Utils::TUnicodeStringIndexer> FNamespaceIndexer;
    // The namespace asked for last: a grammar and a document name a few many times.
    UnicodeString FLastNamespace;
    int32_t FLastNamespaceIndex = -1;
    PElementMapperBucketRecord FActiveDefaultNamespace = nullptr;
    PElementMapperBucketRecord FElementMapperHashSlots[kHashSlots] = {};
};

// What every start and end event receives: the element, its attributes
// (readable during a start event only) and the transition's data.
class TElementContext {
public:
    explicit TElementContext(TXMLStateHandler* xmlStateHandler) : FXMLStateHandler(xmlStateHandler) {}

    int32_t ElementIndex() const noexcept { return FBaseNameIndex; }
    int32_t NamespaceIndex() const noexcept { return FNamespaceIndex; }
    TXMLStateHandler* XMLStateHandler() const noexcept { return FXMLStateHandler; }
    PXmlAttribute AttributeHead() const noexcept { return FAttributeHead; }
    void* Data() const noexcept { return FData; }

    TAttributeReturnValue AttributeValue(PXmlAttribute attribute, const Char*& value, int32_t& valueLn,
                                         TRaiseErrorTypes raiseErrorOn);
    TAttributeReturnValue AttributeValue(PXmlAttribute attribute, UnicodeString& value, TRaiseErrorTypes raiseErrorOn);
    TAttributeReturnValue AttributeValue(PXmlAttribute attribute, int32_t& value, TRaiseErrorTypes raiseErrorOn);
    TAttributeReturnValue AttributeValue(PXmlAttribute attribute, bool& value, TRaiseErrorTypes raiseErrorOn);
    TAttributeReturnValue AttributeValue(PXmlAttribute attribute, int32_t& index,
                                         std::span<const UnicodeStringView> valueList, TRaiseErrorTypes raiseErrorOn);
    // Blank-separated words of valueList, their mapping values combined by OR.
    TAttributeReturnValue AttributeValueMappingFlagsChk(PXmlAttribute attribute, uint32_t& flags,
                                                        std::span<const UnicodeStringView> valueList,
                                                        std::span<const uint32_t> mapping,
                                                        TRaiseErrorTypes raiseErrorOn);
    // Blank-separated item names of the indexer, each added to the caller's
    // set; the set is not cleared first.
    TAttributeReturnValue AttributeValueSet(PXmlAttribute attribute, void* setVar,
                                            Utils::TBaseEnumItemSetIndexer& baseEnumItemSetIndexer,
                                            TRaiseErrorTypes raiseErrorOn);

    // reUnexpected raises only for an attribute without namespace.
    void AttributeError(PXmlAttribute attribute, TRaiseErrorType errorKind);
    [[noreturn]] void AttributeError(PXmlAttribute attribute, UnicodeStringView errormsg);
    UnicodeString GetElementDescription() const;

private:
    friend class TXMLStateHandler;
    TAttributeReturnValue Failure(PXmlAttribute attribute, TRaiseErrorType kind, TRaiseErrorTypes raiseErrorOn);
    // The reading itself, untold.
    TAttributeReturnValue RawValue(PXmlAttribute attribute, const Char*& value, int32_t& valueLn,
                                   TRaiseErrorTypes raiseErrorOn);
    // Tells the thread's attribute observer, if any, of a read.
    static void Note(PXmlAttribute attribute, Utils::TAttributeRead read, TRaiseErrorTypes raiseErrorOn,
                     std::span<const UnicodeStringView> values = {}, const int64_t* absentValue = nullptr);
    // Calls takeWord for each blank-separated word; the first it refuses
    // ends the reading with the conversion failure.
    template <class F>
    TAttributeReturnValue ReadWords(PXmlAttribute attribute, TRaiseErrorTypes raiseErrorOn, F takeWord);

    ISAXAttributes* FSaxAttributes = nullptr;
    int32_t FBaseNameIndex = -1;
    int32_t FNamespaceIndex = -1;
    TXMLStateHandler* FXMLStateHandler;
    PXmlAttribute FAttributeHead = nullptr;
    void* FData = nullptr;
};

class TXMLStateHandler : public TSAXHandler {
    RTL_CLASS(TXMLStateHandler, TSAXHandler)
public:
    // Elements open at once beyond this are refused: what a document builds
    // from them is freed and walked along their nesting.
    static constexpr int32_t MaxElementDepth = 10000;

    TXMLStateHandler();
    ~TXMLStateHandler() override;

    // Declares the grammar through InitializeStates; once only.
    void Init();
    TElementMapper& ElementMapper() noexcept { return *FElementMapper; }
    const TElementMapper& ElementMapper() const noexcept { return *FElementMapper; }
    // The state before the root element, from which the grammar can be walked.
    PXMLState StartState() const noexcept { return FStartState; }

    // Grammar declaration.
    PXMLState CreateState();
    void CreateSubStates(TSubStateRecord& subStateRecord);
    void InitAttributeList(TXmlAttributeList& attributeList) noexcept { attributeList.RecHead = nullptr; }
    PXmlAttribute AddAttribute(TXmlAttributeList& attributeList, UnicodeStringView elementName,
                               UnicodeStringView ns = {});
    void FinalizeAttributeList(TXmlAttributeList& attributeList) noexcept;
    void ElementTransition(UnicodeStringView ns, UnicodeStringView elementName, TXmlAttributeList& attributeList,
                           PXMLState fromState, PXMLState& toState, PXMLState& intermediateEntryState,
                           PXMLState& intermediateExitState, TElementEvent startEvent, TElementEvent endEvent,
                           TTransitionOptions options, void* data = nullptr, UnicodeStringView description = {});
    void SubStateTransition(PXMLState fromState, PXMLState toState, PXMLState subStateEntry, PXMLState subStateExit,
                            TSubstateOptions substateOptions);
    void SubStateTransition(PXMLState fromState, PXMLState toState, const TSubStateRecord& subStateRecord,
                            TSubstateOptions substateOptions);
    void AddCharacterEvent(PXMLState state, TCharacterEvent characterEvent, bool cascade) noexcept;
    PTransition FreeRideTransition(PXMLState fromState, PXMLState toState);
    void MakeRepeating(PXMLState fromState, PXMLState toState, PXMLState& subStateEntryState,
                       PXMLState& subStateExitState);
    PTransition StartElementTransition(UnicodeStringView ns, UnicodeStringView elementName,
                                       TXmlAttributeList& attributeList, PXMLState fromState, PXMLState toState,
                                       TElementEvent event, void* data);
    PTransition EndElementTransition(UnicodeStringView ns, UnicodeStringView elementName, PXMLState fromState,
                                     PXMLState toState, TElementEvent event, void* data);

    // SAX content handler.
    HRESULT startDocument() override;
    HRESULT endDocument() override;
    HRESULT startPrefixMapping(const Char* prefix, int32_t prefixLn, const Char* uri, int32_t uriLn) override;
    HRESULT endPrefixMapping(const Char* prefix, int32_t prefixLn) override;
    HRESULT startElement(const Char* uri, int32_t uriLn, const Char* localName, int32_t localNameLn,
                         const Char* qName, int32_t qNameLn, ISAXAttributes& attributes) override;
    HRESULT endElement(const Char* uri, int32_t uriLn, const Char* localName, int32_t localNameLn,
                       const Char* qName, int32_t qNameLn) override;
    HRESULT characters(const Char* chars, int32_t charsLn) override;
    HRESULT ignorableWhitespace(const Char* chars, int32_t charsLn) override;

protected:
    void HandleParseFailure(Rtl::TObject* exceptionObject, bool& handled) override;
    // Raise EUnexpectedElement with the element's description.
    virtual void UnexpectedStartElement(TElementContext& context);
    virtual void UnexpectedEndElement(TElementContext& context);
    // The whole grammar; the root element leads from startState to endState.
    virtual void InitializeStates(PXMLState startState, PXMLState endState) = 0;

private:
    PTransition NewTransition(TTransitionKind kind, PXMLState toState);
    void LinkTransition(PXMLState state, PTransition transition);
    PTransition SearchTransition(PXMLState state, int32_t ns, int32_t name, bool endElement);
    // What the content still needs in the current state before the end tag
    // of (ns, name) is accepted: the elements of the way to it with the
    // fewest elements, the first with the others that would do as well;
    // empty when no such way is found within a bound.
    UnicodeString NeededBeforeEnd(int32_t ns, int32_t name) const;
    // Runs the transition's event, if any, with the transition's data.
    void FireTransition(PTransition transition);
    // Inside a catch block of an element event: hands the exception on wrapped
    // in an E whose message is message with describe() and the location.
    template <class E, class F>
    HRESULT HandleElementException(UnicodeStringView message, F describe) noexcept;
    void MatchAttributes(PXmlAttribute found, PXmlAttribute declared);
    void ReleaseAttributes(PXmlAttribute head) noexcept;
    void ClearElementStack(Rtl::TObject* exceptionObject) noexcept;
    void ClearContexts() noexcept;

    Utils::TSingleLinkedListMergeSorter FAttributeSorter;
    TXmlAttributeRecordAllocater FXmlAttributeRecordAllocater;
    std::unique_ptr<TElementMapper> FElementMapper;
    TElementStackRecordAllocater FElementStackRecordAllocater;
    TElementContext FElementContext;
    TXMLStateRecordAllocater FStateRecordAllocater;
    TTransitionRecordAllocater FTransitionRecordAllocater;
    TContextRecordAllocater FContextRecordAllocater;
    PXMLState FStartState = nullptr;
    PXMLState FEndState = nullptr;
    PXMLState FCurrentState = nullptr;
    PContext FCurrentContext = nullptr;
    PElementStackRecord FElementStackRecord = nullptr;
    int32_t FElementDepth = 0;   // records on the element stack
    int32_t FSearchDepth = 0;
    bool FInitialized = false;
};

}  // namespace Xml
