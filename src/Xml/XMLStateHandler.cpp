// The state machine's grammar building, transition search and SAX events;
// the element mapper's prefix bindings and name interning; the element
// context's typed attribute readers.
#include "Xml/XMLStateHandler.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "Rtl/Strings.h"
#include "Rtl/Format.h"
#include "Utils/HashUtils.h"
#include "Xml/Consts.h"
#include "Xml/Exceptions.h"

namespace Xml {

using Rtl::E_FAIL;
using Rtl::S_OK;

namespace {

// A run of up to eight start transitions stays a plain linked list; the ninth in a row makes
// LinkTransition move the run into a hash list.
constexpr int32_t kStartTransitionsBeforeHashing = 8;
// Bounds the recursion of SearchTransition through free rides and sub-states.
constexpr int32_t kMaxSearchDepth = 4096;

// The first prime of the shared table not below n; n itself past the table.
uint32_t PrimeAtLeast(uint64_t n)
{
    // The first hit is the smallest fitting prime as long as the table is in ascending order.
    for (uint32_t p : Utils::GrowPrimes)
        if (p >= n) return p;
    // Sizes beyond 32 bits are capped, so the cast cannot wrap to a small or zero bucket count.
    return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

[[noreturn]] void RaiseStateHandler(UnicodeStringView message) { Rtl::Raise<EXmlStateHandler>(UnicodeString(message)); }

// Compares instead of subtracting, because the difference of two 64-bit keys need not fit the
// 32-bit result. MatchAttributes walks both of its lists in this order, so the two must agree.
int32_t CompareAttributeKeys(const void* item1, const void* item2)
{
    const int64_t k1 = static_cast<const TXmlAttribute*>(item1)->RecKey();
    const int64_t k2 = static_cast<const TXmlAttribute*>(item2)->RecKey();
    return k1 < k2 ? -1 : k1 > k2 ? 1 : 0;
}

}  // namespace

// --- Record allocators ------------------------------------------------------------

PTransition TTransitionRecordAllocater::NewStartLookupTransition(TTransitionHashList* TransitionHashList)
{
    // The new record takes over the hash list, and FinalizeData deletes it. If New throws, the
    // list still belongs to the caller.
    PTransition t = New();
    t->RecTransitionKind = TTransitionKind::tkStartLookup;
    t->RecTransitionHashList = TransitionHashList;
    return t;
}

void TTransitionRecordAllocater::FinalizeData(void* Data, bool)
{
    auto* t = static_cast<PTransition>(Data);
    // Records of the other kinds own no hash list, so there is nothing to delete for them.
    if (t->RecTransitionKind != TTransitionKind::tkStartLookup) return;
    delete t->RecTransitionHashList;
    t->RecTransitionHashList = nullptr;
}

void TElementMapperBucketRecordAllocater::FinalizeData(void* Data, bool)
{
    auto* rec = static_cast<PElementMapperBucketRecord>(Data);
    // Prefixes of up to eight characters lie in the record's own buffer and must not be deleted;
    // longer ones were allocated by PushMapping.
    if (rec->RecPrefix && rec->RecPrefix != rec->RecPrefixBuf) delete[] rec->RecPrefix;
    rec->RecPrefix = nullptr;
}

// --- TTransitionHashList -------------------------------------------------------

TTransitionHashList::TTransitionHashList(PTransition initTransitions, int32_t initCount)
{
    // A count of at least one keeps the number of buckets above zero, which Bucket divides by.
    const uint64_t count = initCount > 0 ? static_cast<uint64_t>(initCount) : 1;
    // About three buckets per expected transition: nine expected ones ask for a prime of at least
    // 27.
    FHashListCount = PrimeAtLeast(3 * count);
    FTransitionsArray = std::make_unique<PTransition[]>(FHashListCount);
    for (PTransition t = initTransitions; t;) {
        // Append clears the link, so the successor has to be read first.
        PTransition next = t->RecNextStateTransition;
        Append(t);
        ++FItemCount;
        t = next;
    }
    // initCount is just a hint. If the chain turns out longer, the table grows once more than two
    // thirds of the buckets' number is reached: with 29 buckets, 19 items pass (57 against 58) and
    // 20 do not (60 against 58).
    if (3ull * FItemCount > 2ull * FHashListCount) Rebuild(PrimeAtLeast(3ull * FItemCount));
}

uint32_t TTransitionHashList::Bucket(int32_t ns, int32_t name) const noexcept
{
    // Unsigned arithmetic lets the products wrap around with a defined result; the hash merely has
    // to be the same for adding and finding.
    const uint32_t h = static_cast<uint32_t>(ns) * 2654435761u + static_cast<uint32_t>(name) * 1487996239u;
    return h % FHashListCount;
}

// Puts the transition at the end of its bucket. The constructor and Rebuild pass transitions in
// their existing order, so of two with the same key the one that came first is still found first.
void TTransitionHashList::Append(PTransition t)
{
    t->RecNextStateTransition = nullptr;
    PTransition* slot = &FTransitionsArray[Bucket(t->RecNamespaceIndex, t->RecElementNameIndex)];
    while (*slot) slot = &(*slot)->RecNextStateTransition;
    *slot = t;
}

void TTransitionHashList::Rebuild(uint32_t bucketCount)
{
    // The new array is allocated before anything is changed, so a failed allocation leaves the
    // table as it was.
    std::unique_ptr<PTransition[]> old = std::make_unique<PTransition[]>(bucketCount);
    old.swap(FTransitionsArray);
    const uint32_t oldCount = FHashListCount;
    // Append computes buckets from this count, so it must be set before the first record is moved.
    FHashListCount = bucketCount;
    for (uint32_t i = 0; i < oldCount; ++i)
        for (PTransition t = old[i]; t;) {
            // Append overwrites the link that leads to the rest of the old bucket.
            PTransition next = t->RecNextStateTransition;
            Append(t);
            t = next;
        }
}

// Adds in front of the bucket, so the transition added last wins over an earlier one with the same
// key. That is the order LinkTransition gives the plain list too.
void TTransitionHashList::AddTransition(PTransition transition)
{
    PTransition& slot = FTransitionsArray[Bucket(transition->RecNamespaceIndex, transition->RecElementNameIndex)];
    transition->RecNextStateTransition = slot;
    slot = transition;
    ++FItemCount;
    // Rebuild replaces the array that slot refers into, so slot must not be used after this. The
    // factor 3ull makes the comparison 64 bits wide and keeps it from overflowing.
    if (3ull * FItemCount > 2ull * FHashListCount) Rebuild(PrimeAtLeast(3ull * FItemCount));
}

// Returns the first transition in the bucket whose two indexes both match; different keys can
// share a bucket. On a miss, transition is set to null.
bool TTransitionHashList::FindTransition(int32_t namespaceIndex, int32_t elementNameIndex,
                                         PTransition& transition) const
{
    for (PTransition t = FTransitionsArray[Bucket(namespaceIndex, elementNameIndex)]; t; t = t->RecNextStateTransition)
        if (t->RecNamespaceIndex == namespaceIndex && t->RecElementNameIndex == elementNameIndex) {
            transition = t;
            return true;
        }
    transition = nullptr;
    return false;
}

// --- TElementMapper ----------------------------------------------------------------

TElementMapper::TElementMapper(TXmlAttributeRecordAllocater& xmlAttributeRecordAllocater)
    : FXmlAttributeRecordAllocater(xmlAttributeRecordAllocater)
{
    // ResolveAnew counts on the namespace indexer giving 0 to names without a namespace and 1 to
    // the xml prefix's namespace.
    CreateXmlNamespaceIndexers(FBaseNameIndexer, FNamespaceIndexer);
}

TElementMapper::~TElementMapper() { Reset(); }

int32_t TElementMapper::ElementIndex(UnicodeStringView name) { return FBaseNameIndexer->IndexOf(name); }
// Remembers the last namespace looked up, since the same one tends to be asked for many times in a
// row. A negative FLastNamespaceIndex means nothing is remembered yet.
int32_t TElementMapper::NamespaceIndex(UnicodeStringView name)
{
    if (FLastNamespaceIndex >= 0 && name == FLastNamespace) return FLastNamespaceIndex;
    const int32_t index = FNamespaceIndexer->IndexOf(name);
    FLastNamespace.assign(name);
    FLastNamespaceIndex = index;
    return index;
}

// An index out of range gives an empty string instead of an error, so descriptions for messages
// can be built from indexes that were not filled in.
UnicodeString TElementMapper::ElementName(int32_t index) const
{
    if (index < 0 || index >= FBaseNameIndexer->ItemCount()) return {};
    return FBaseNameIndexer->ToString(index);
}

UnicodeString TElementMapper::NamespaceName(int32_t index) const
{
    if (index < 0 || index >= FNamespaceIndexer->ItemCount()) return {};
    return FNamespaceIndexer->ToString(index);
}

// Binds a prefix, or the default namespace if prefixLn is not positive, by putting a record in
// front of its list. The newest binding therefore hides older ones of the same prefix until it is
// unlinked. The caller has to see to its removal, through PopMapping or through a chain given to
// LeaveNamespacePrefixes.
PElementMapperBucketRecord TElementMapper::PushMapping(const Char* prefix, int32_t prefixLn, const Char* uri,
                                                       int32_t uriLn)
{
    // Looked up before the record is taken, so that a failure here leaves no record behind.
    const int32_t ns = NamespaceIndex(UnicodeStringView(uri, uriLn > 0 ? uriLn : 0));
    PElementMapperBucketRecord rec = FElementMapperBucketRecordAllocater.New();
    // Names that Resolve has kept were resolved under the old bindings; a new version number makes
    // them stale.
    ++FBindingsVersion;
    rec->RecNamespaceIndex = ns;
    if (prefixLn <= 0) {
        // The value -1 tells Unlink that the record is in the default namespace list and not in a
        // hash slot.
        rec->RecAttribIndex = -1;
        rec->RecNext = FActiveDefaultNamespace;
        if (FActiveDefaultNamespace) FActiveDefaultNamespace->RecPrev = rec;
        FActiveDefaultNamespace = rec;
        return rec;
    }
    rec->RecHashValue = Utils::CaseSensitiveCharsHash(prefix, prefixLn);
    rec->RecPrefixLn = prefixLn;
    // A two-character prefix fits the record's buffer; one of nine characters needs its own
    // allocation.
    if (prefixLn <= 8) {
        rec->RecPrefix = rec->RecPrefixBuf;
    } else {
        try {
            rec->RecPrefix = new Char[prefixLn];
        } catch (...) {
            // The record is not in any list yet, so it has to be given back here before the
            // exception goes on.
            FElementMapperBucketRecordAllocater.Release(rec);
            throw;
        }
    }
    std::copy(prefix, prefix + prefixLn, rec->RecPrefix);
    // The slot number is kept, so Unlink finds the list head without hashing the prefix again.
    rec->RecAttribIndex = static_cast<int32_t>(rec->RecHashValue % kHashSlots);
    PElementMapperBucketRecord& slot = FElementMapperHashSlots[rec->RecAttribIndex];
    rec->RecNext = slot;
    if (slot) slot->RecPrev = rec;
    slot = rec;
    return rec;
}

// Takes a record out of its list from any position, and moves the head if it was the first. The
// record's own links are left as they were, so callers release it straight afterwards.
void TElementMapper::Unlink(PElementMapperBucketRecord rec) noexcept
{
    ++FBindingsVersion;
    PElementMapperBucketRecord& head =
        rec->RecAttribIndex < 0 ? FActiveDefaultNamespace : FElementMapperHashSlots[rec->RecAttribIndex];
    if (rec->RecPrev)
        rec->RecPrev->RecNext = rec->RecNext;
    else
        head = rec->RecNext;
    if (rec->RecNext) rec->RecNext->RecPrev = rec->RecPrev;
}

void TElementMapper::ReleaseRecord(PElementMapperBucketRecord rec) { FElementMapperBucketRecordAllocater.Release(rec); }

// Removes the innermost binding of the prefix. A prefix that is not bound raises an exception,
// unlike a missing default.
void TElementMapper::PopMapping(const Char* prefix, int32_t prefixLn)
{
    if (prefixLn <= 0) {
        // Popping a default that is not there is ignored.
        if (PElementMapperBucketRecord rec = FActiveDefaultNamespace) {
            Unlink(rec);
            ReleaseRecord(rec);
        }
        return;
    }
    PElementMapperBucketRecord rec = FindPrefix(prefix, prefixLn, Utils::CaseSensitiveCharsHash(prefix, prefixLn));
    if (!rec) RaiseStateHandler(SInvalidPrefix);
    Unlink(rec);
    ReleaseRecord(rec);
}

// Ends the declarations of one element, following the RecReleaseNext chain that ProcessAtrributes
// built. The chain starts with the last declaration, so bindings go in the reverse order of their
// making.
void TElementMapper::LeaveNamespacePrefixes(PElementMapperBucketRecord head)
{
    while (head) {
        // Read before the release, after which the record must not be touched.
        PElementMapperBucketRecord next = head->RecReleaseNext;
        Unlink(head);
        ReleaseRecord(head);
        head = next;
    }
}

void TElementMapper::Reset()
{
    while (FActiveDefaultNamespace) {
        PElementMapperBucketRecord rec = FActiveDefaultNamespace;
        Unlink(rec);
        ReleaseRecord(rec);
    }
    for (auto& slot : FElementMapperHashSlots)
        while (slot) {
            PElementMapperBucketRecord rec = slot;
            Unlink(rec);
            ReleaseRecord(rec);
        }
}

// Compares hash and length before the characters, to pass over most other prefixes cheaply. hash
// must be CaseSensitiveCharsHash of the same prefix. The newest binding comes first in the slot,
// so inner declarations hide outer ones.
PElementMapperBucketRecord TElementMapper::FindPrefix(const Char* prefix, int32_t prefixLn, uint32_t hash) const
{
    for (PElementMapperBucketRecord rec = FElementMapperHashSlots[hash % kHashSlots]; rec; rec = rec->RecNext)
        if (rec->RecHashValue == hash && rec->RecPrefixLn == prefixLn &&
            std::equal(prefix, prefix + prefixLn, rec->RecPrefix))
            return rec;
    return nullptr;
}

// Splits the attributes of a start tag into namespace declarations, which are bound at once and
// returned as a chain, and ordinary attributes, which go to attributeHead. The attribute list
// comes out in reverse document order, so startElement sorts it. If anything raises, both lists
// are undone and attributeHead stays as it was.
PElementMapperBucketRecord TElementMapper::ProcessAtrributes(ISAXAttributes& attributes, PXmlAttribute& attributeHead)
{
    PElementMapperBucketRecord declarations = nullptr;
    PXmlAttribute list = nullptr;
    try {
        int32_t count = 0;
        if (attributes.getLength(count) != S_OK) RaiseStateHandler(SInvalidOperation);
        for (int32_t i = 0; i < count; ++i) {
            const Char* qName = nullptr;
            int32_t qNameLn = 0;
            if (attributes.getQName(i, qName, qNameLn) != S_OK) RaiseStateHandler(SInvalidOperation);
            const UnicodeStringView name(qName, qNameLn > 0 ? qNameLn : 0);
            // The reader reports the xmlns attributes like any others, so they are recognised here
            // by name.
            const bool isDefault = name == u"xmlns";
            if (isDefault || name.starts_with(u"xmlns:")) {
                const Char* uri = nullptr;
                int32_t uriLn = 0;
                if (attributes.getValue(i, uri, uriLn) != S_OK) RaiseStateHandler(SInvalidOperation);
                // Six is the length of the text before the prefix: xmlns:ab has eight characters,
                // which leaves a prefix of two starting at qName + 6.
                const int32_t prefixLn = isDefault ? 0 : static_cast<int32_t>(name.size()) - 6;
                PElementMapperBucketRecord rec = PushMapping(isDefault ? nullptr : qName + 6, prefixLn, uri, uriLn);
                rec->RecReleaseNext = declarations;
                declarations = rec;
            } else {
                PXmlAttribute a = FXmlAttributeRecordAllocater.New();
                // The position in the SAX list is kept instead of the text; RawValue fetches the
                // value through it when an event asks.
                a->RecAttributeIndex = i;
                a->RecNext = list;
                list = a;
            }
        }
        // Declarations apply to every attribute of the element, wherever they stand.
        for (PXmlAttribute a = list; a; a = a->RecNext) {
            const Char* qName = nullptr;
            int32_t qNameLn = 0;
            if (attributes.getQName(a->RecAttributeIndex, qName, qNameLn) != S_OK) RaiseStateHandler(SInvalidOperation);
            // An attribute without a prefix belongs to no namespace, even where a default
            // namespace is in force.
            GetQNameIndexesNoDefaultNS(qName, qNameLn, a->RecNamespaceIndex, a->RecNameIndex);
        }
    } catch (...) {
        // The caller has received neither list yet, so both must be given back here, or the
        // bindings would outlive the element.
        LeaveNamespacePrefixes(declarations);
        while (list) {
            PXmlAttribute next = list->RecNext;
            FXmlAttributeRecordAllocater.Release(list);
            list = next;
        }
        throw;
    }
    attributeHead = list;
    return declarations;
}

// Answers from a small set of recently resolved names if possible. A kept name counts just while
// the bindings are unchanged and for the same useDefault, because an unprefixed name can mean one
// namespace for an element and none for an attribute.
void TElementMapper::Resolve(const Char* qName, int32_t qNameLn, bool useDefault, int32_t& ns, int32_t& name)
{
    const int32_t n = qNameLn > 0 ? qNameLn : 0;
    const UnicodeStringView key(qName, size_t(n));
    for (const TResolved& r : FResolved)
        if (r.Version == FBindingsVersion && r.UseDefault == useDefault && r.QName == key) {
            ns = r.Namespace;
            name = r.Name;
            return;
        }
    // May raise for an unknown prefix, in which case nothing is kept.
    ResolveAnew(qName, n, useDefault, ns, name);
    // The entries are reused in turn, so the oldest one is replaced.
    TResolved& r = FResolved[FNextResolved++ % kResolvedKept];
    r.Version = FBindingsVersion;
    r.UseDefault = useDefault;
    r.QName.assign(key);
    r.Namespace = ns;
    r.Name = name;
}

// Splits a qualified name at its first usable colon and looks up both parts. For a:b:c the prefix
// is a and the local name b:c.
void TElementMapper::ResolveAnew(const Char* qName, int32_t n, bool useDefault, int32_t& ns, int32_t& name)
{
    // The bounds leave out a colon at either end: in ":b" or "ab:" there is no prefix or no local
    // name, so the whole text is taken as an unprefixed name.
    for (int32_t i = 1; i < n - 1; ++i) {
        if (qName[i] != u':') continue;
        const uint32_t hash = Utils::CaseSensitiveCharsHash(qName, i);
        // The bindings are asked first, so a declared binding of xml goes before the built-in one.
        if (PElementMapperBucketRecord rec = FindPrefix(qName, i, hash))
            ns = rec->RecNamespaceIndex;
        else if (UnicodeStringView(qName, i) == u"xml")
            ns = 1;  // bound by definition
        else
            RaiseStateHandler(SInvalidPrefix);
        name = ElementIndex(UnicodeStringView(qName + i + 1, n - i - 1));
        return;
    }
    name = ElementIndex(UnicodeStringView(qName, n));
    // An unprefixed name gets the innermost default namespace if the caller wants it and one is
    // bound, and otherwise index 0, no namespace.
    ns = useDefault && FActiveDefaultNamespace ? FActiveDefaultNamespace->RecNamespaceIndex : 0;
}

// For element names, to which the default namespace applies.
void TElementMapper::GetQNameIndexes(const Char* qName, int32_t qNameLn, int32_t& namespaceIndex,
                                     int32_t& elementNameIndex)
{
    Resolve(qName, qNameLn, true, namespaceIndex, elementNameIndex);
}

// For attribute names, to which the default namespace does not apply.
void TElementMapper::GetQNameIndexesNoDefaultNS(const Char* qName, int32_t qNameLn, int32_t& namespaceIndex,
                                                int32_t& elementNameIndex)
{
    Resolve(qName, qNameLn, false, namespaceIndex, elementNameIndex);
}

UnicodeString TElementMapper::GetElementDescription(int32_t namespaceIndex, int32_t elementNameIndex) const
{
    const UnicodeString ns = NamespaceName(namespaceIndex);
    // Without a namespace name, the shorter text that mentions just the element is used.
    if (ns.empty()) return Rtl::Format(SElementDescription, {ElementName(elementNameIndex)});
    return Rtl::Format(SElementDescriptionNS, {ElementName(elementNameIndex), ns});
}

// --- TElementContext ------------------------------------------------------------------

UnicodeString TElementContext::GetElementDescription() const
{
    return FXMLStateHandler->ElementMapper().GetElementDescription(FNamespaceIndex, FBaseNameIndex);
}

// Raises an exception that names the attribute, the element being handled and the reason. It does
// not return.
void TElementContext::AttributeError(PXmlAttribute attribute, UnicodeStringView errormsg)
{
    const TElementMapper& mapper = FXMLStateHandler->ElementMapper();
    Rtl::Raise<EXmlStateHandler>(Rtl::Format(
        SAttributeError, {mapper.GetElementDescription(attribute->RecNamespaceIndex, attribute->RecNameIndex),
                          GetElementDescription(), errormsg}));
}

void TElementContext::AttributeError(PXmlAttribute attribute, TRaiseErrorType errorKind)
{
    switch (errorKind) {
    // AttributeError with a text does not return, so this case and the next need no break.
    case reNotFound: AttributeError(attribute, SAttributeNotFound);
    case reConvert: AttributeError(attribute, SAttributeNotConverted);
    case reUnexpected:
        // An unexpected attribute is an error if it has no namespace. One from some namespace is
        // passed over, and the call returns to MatchAttributes.
        if (attribute->RecNamespaceIndex == 0) AttributeError(attribute, SAttributeNotExpected);
        break;
    }
}

// The single place where a failed read becomes either an exception or a result code. It raises if
// the caller listed this kind in raiseErrorOn; with a null attribute there is nothing to describe,
// so the code is returned.
TAttributeReturnValue TElementContext::Failure(PXmlAttribute attribute, TRaiseErrorType kind,
                                               TRaiseErrorTypes raiseErrorOn)
{
    if (attribute && raiseErrorOn.Contains(kind)) AttributeError(attribute, kind);
    return kind == reNotFound ? TAttributeReturnValue::arNotFound : TAttributeReturnValue::arConvertError;
}

// Tells the observer, if one is set, how an attribute is about to be read. The typed readers call
// this before they read, so absent attributes are noted as well. values may refer to a list that
// lives no longer than this call.
void TElementContext::Note(PXmlAttribute attribute, Utils::TAttributeRead read, TRaiseErrorTypes raiseErrorOn,
                           std::span<const UnicodeStringView> values, const int64_t* absentValue)
{
    if (Utils::IAttributeObserver* observer = Utils::AttributeObserver())
        observer->AttributeRead(attribute, read, raiseErrorOn.Contains(reNotFound), values, absentValue);
}

TAttributeReturnValue TElementContext::AttributeValue(PXmlAttribute attribute, const Char*& value, int32_t& valueLn,
                                                      TRaiseErrorTypes raiseErrorOn)
{
    Note(attribute, Utils::TAttributeRead::arText, raiseErrorOn);
    return RawValue(attribute, value, valueLn, raiseErrorOn);
}

// The common way to the text for all typed readers. The characters belong to the attribute list of
// the start tag, so they must be used or copied before the event returns. An index of -1 means the
// current tag lacks the attribute.
TAttributeReturnValue TElementContext::RawValue(PXmlAttribute attribute, const Char*& value, int32_t& valueLn,
                                                TRaiseErrorTypes raiseErrorOn)
{
    // Outside a start event there is no attribute list to read from.
    if (!attribute || attribute->RecAttributeIndex < 0 || !FSaxAttributes)
        return Failure(attribute, reNotFound, raiseErrorOn);
    // A value the list cannot deliver is treated as present and empty, so callers get a usable
    // pointer and length.
    if (FSaxAttributes->getValue(attribute->RecAttributeIndex, value, valueLn) != S_OK || valueLn < 0) {
        value = u"";
        valueLn = 0;
    }
    return TAttributeReturnValue::arOk;
}

TAttributeReturnValue TElementContext::AttributeValue(PXmlAttribute attribute, UnicodeString& value,
                                                      TRaiseErrorTypes raiseErrorOn)
{
    Note(attribute, Utils::TAttributeRead::arText, raiseErrorOn);
    const Char* p = nullptr;
    int32_t n = 0;
    TAttributeReturnValue r = RawValue(attribute, p, n, raiseErrorOn);
    // value is left alone if the attribute is missing, so a default set by the caller stays.
    if (r == TAttributeReturnValue::arOk) value.assign(p, n);
    return r;
}

TAttributeReturnValue TElementContext::AttributeValue(PXmlAttribute attribute, int32_t& value,
                                                      TRaiseErrorTypes raiseErrorOn)
{
    // Taken before the read, since the value the caller passes in is what remains if the attribute
    // is absent.
    const int64_t absent = value;
    Note(attribute, Utils::TAttributeRead::arInteger, raiseErrorOn, {}, &absent);
    const Char* p = nullptr;
    int32_t n = 0;
    TAttributeReturnValue r = RawValue(attribute, p, n, raiseErrorOn);
    if (r != TAttributeReturnValue::arOk) return r;
    int64_t v = 0;
    // The text must be a whole number and also fit 32 bits: 3000000000 parses as a 64-bit number
    // but is above INT32_MAX, so it counts as not converted.
    const bool ok = Rtl::ValInt64(UnicodeStringView(p, n), v) == 0 && v >= INT32_MIN && v <= INT32_MAX;
    value = static_cast<int32_t>(v);
    return ok ? r : Failure(attribute, reConvert, raiseErrorOn);
}

TAttributeReturnValue TElementContext::AttributeValue(PXmlAttribute attribute, bool& value,
                                                      TRaiseErrorTypes raiseErrorOn)
{
    const int64_t absent = value;
    Note(attribute, Utils::TAttributeRead::arBoolean, raiseErrorOn, {}, &absent);
    const Char* p = nullptr;
    int32_t n = 0;
    TAttributeReturnValue r = RawValue(attribute, p, n, raiseErrorOn);
    if (r != TAttributeReturnValue::arOk) return r;
    // The comparison is exact: "True" or " 1" is a conversion failure, and value then keeps what
    // the caller put in.
    const UnicodeStringView s(p, n);
    if (s == u"1" || s == u"true")
        value = true;
    else if (s == u"0" || s == u"false")
        value = false;
    else
        return Failure(attribute, reConvert, raiseErrorOn);
    return r;
}

// Gives the position of the text in valueList: with the list a, b the text b sets index to 1. If
// the attribute is missing or the text is not in the list, index keeps the caller's value.
TAttributeReturnValue TElementContext::AttributeValue(PXmlAttribute attribute, int32_t& index,
                                                      std::span<const UnicodeStringView> valueList,
                                                      TRaiseErrorTypes raiseErrorOn)
{
    const int64_t absent = index;
    Note(attribute, Utils::TAttributeRead::arKeyword, raiseErrorOn, valueList, &absent);
    const Char* p = nullptr;
    int32_t n = 0;
    TAttributeReturnValue r = RawValue(attribute, p, n, raiseErrorOn);
    if (r != TAttributeReturnValue::arOk) return r;
    const UnicodeStringView s(p, n);
    for (size_t i = 0; i < valueList.size(); ++i)
        if (valueList[i] == s) {
            index = static_cast<int32_t>(i);
            return r;
        }
    return Failure(attribute, reConvert, raiseErrorOn);
}

// Hands the words of the text to takeWord one by one and stops at the first it refuses; the
// effects of earlier words stay. An empty text has no words and counts as read. For " ab  c" the
// words are ab, from 1 to 3, and c, from 5 to the end.
template <class F>
TAttributeReturnValue TElementContext::ReadWords(PXmlAttribute attribute, TRaiseErrorTypes raiseErrorOn, F takeWord)
{
    const Char* p = nullptr;
    int32_t n = 0;
    TAttributeReturnValue r = RawValue(attribute, p, n, raiseErrorOn);
    if (r != TAttributeReturnValue::arOk) return r;
    const UnicodeStringView text(p, n);
    size_t i = 0;
    while (i < text.size()) {
        // Skips one space at a time, so leading, trailing and repeated spaces produce no empty
        // words.
        if (text[i] == u' ') {
            ++i;
            continue;
        }
        size_t end = text.find(u' ', i);
        if (end == UnicodeStringView::npos) end = text.size();
        if (!takeWord(text.substr(i, end - i))) return Failure(attribute, reConvert, raiseErrorOn);
        i = end;
    }
    return r;
}

// Combines the flags of all words in the text: with the words a, b mapped to 1, 4, the text "a b"
// gives 5. A word that is not in the list, or has no entry in mapping, is a conversion failure.
TAttributeReturnValue TElementContext::AttributeValueMappingFlagsChk(PXmlAttribute attribute, uint32_t& flags,
                                                                     std::span<const UnicodeStringView> valueList,
                                                                     std::span<const uint32_t> mapping,
                                                                     TRaiseErrorTypes raiseErrorOn)
{
    Note(attribute, Utils::TAttributeRead::arKeywords, raiseErrorOn, valueList);
    // Cleared before the read, so an absent attribute gives 0 and not the caller's earlier value.
    flags = 0;
    return ReadWords(attribute, raiseErrorOn, [&](UnicodeStringView word) {
        const auto hit = std::find(valueList.begin(), valueList.end(), word);
        const auto at = static_cast<size_t>(hit - valueList.begin());
        if (hit == valueList.end() || at >= mapping.size()) return false;
        flags |= mapping[at];
        return true;
    });
}

// Adds the items named in the text to the set at setVar. The set is not cleared here, so items
// already in it stay.
TAttributeReturnValue TElementContext::AttributeValueSet(PXmlAttribute attribute, void* setVar,
                                                         Utils::TBaseEnumItemSetIndexer& baseEnumItemSetIndexer,
                                                         TRaiseErrorTypes raiseErrorOn)
{
    // The list of names serves the observer alone, so it is not built when there is none.
    if (Utils::AttributeObserver()) {
        std::vector<UnicodeStringView> names;
        for (const Utils::TEnumItem& item : baseEnumItemSetIndexer.Items()) names.push_back(item.RecName);
        Note(attribute, Utils::TAttributeRead::arNames, raiseErrorOn, names);
    }
    return ReadWords(attribute, raiseErrorOn, [&](UnicodeStringView word) {
        return baseEnumItemSetIndexer.TryAddToSet(setVar, word.data(), static_cast<int32_t>(word.size()));
    });
}

// --- TXMLStateHandler -----------------------------------------------------------------

TXMLStateHandler::TXMLStateHandler()
    : FAttributeSorter(offsetof(TXmlAttribute, RecNext), CompareAttributeKeys),
      FElementMapper(std::make_unique<TElementMapper>(FXmlAttributeRecordAllocater)), FElementContext(this)
{
}

// Gives the open elements and contexts back while the allocators and the element mapper still
// exist. With a null exception object no exception events are called.
TXMLStateHandler::~TXMLStateHandler()
{
    ClearElementStack(nullptr);
    ClearContexts();
}

// Creates the start and end state and has InitializeStates build the grammar between them. It must
// run once before the first parse; a second call raises, and startDocument refuses to work without
// it.
void TXMLStateHandler::Init()
{
    if (FInitialized) Rtl::Raise<EXmlStateHandler>(Rtl::Format(SAlreadyInitialized, {ClassName()}));
    FInitialized = true;
    FStartState = CreateState();
    FEndState = CreateState();
    InitializeStates(FStartState, FEndState);
}

PXMLState TXMLStateHandler::CreateState() { return FStateRecordAllocater.New(); }

// Makes the two ends of a sub-state that can be entered from several places; the context made on
// entry remembers where to go on after the exit.
void TXMLStateHandler::CreateSubStates(TSubStateRecord& subStateRecord)
{
    subStateRecord.RecEntry = CreateState();
    subStateRecord.RecExit = CreateState();
}

// Declares an attribute that a start transition may accept. The record is also how an event later
// reads the value, since MatchAttributes fills in its index for each matching tag. New records go
// in front, so the list needs FinalizeAttributeList before it is used in a transition.
PXmlAttribute TXMLStateHandler::AddAttribute(TXmlAttributeList& attributeList, UnicodeStringView elementName,
                                             UnicodeStringView ns)
{
    PXmlAttribute a = FXmlAttributeRecordAllocater.New();
    // Not present until a start tag has been matched.
    a->RecAttributeIndex = -1;
    a->RecNamespaceIndex = FElementMapper->NamespaceIndex(ns);
    a->RecNameIndex = FElementMapper->ElementIndex(elementName);
    a->RecNext = attributeList.RecHead;
    attributeList.RecHead = a;
    return a;
}

// Sorts by the same key as the attributes found in a document, which the merge in MatchAttributes
// depends on.
void TXMLStateHandler::FinalizeAttributeList(TXmlAttributeList& attributeList) noexcept
{
    attributeList.RecHead = static_cast<PXmlAttribute>(FAttributeSorter.Sort(attributeList.RecHead));
}

// With cascade set, elements nested in this one inherit the character event until one of them
// brings its own.
void TXMLStateHandler::AddCharacterEvent(PXMLState state, TCharacterEvent characterEvent, bool cascade) noexcept
{
    state->RecCharacterEvent = characterEvent;
    state->RecCascadeCharacterEvent = cascade;
}

PTransition TXMLStateHandler::NewTransition(TTransitionKind kind, PXMLState toState)
{
    PTransition t = FTransitionRecordAllocater.New();
    t->RecTransitionKind = kind;
    t->RecToState = toState;
    return t;
}

// Puts a transition in front of the state's list, so those linked last are tried first. Long runs
// of start transitions are gathered in one lookup transition, which keeps their place among the
// others.
void TXMLStateHandler::LinkTransition(PXMLState state, PTransition transition)
{
    if (transition->RecTransitionKind != TTransitionKind::tkStartElement) {
        // Another kind of transition ends the run. Hashing across it would change the order in
        // which transitions are tried.
        state->RecSuccessiveStartTransitions = 0;
    } else if (++state->RecSuccessiveStartTransitions > kStartTransitionsBeforeHashing) {
        PTransition head = state->RecTransitionHead;
        // From the tenth transition of a run on, the head is already the lookup and just takes the
        // new one in.
        if (head && head->RecTransitionKind == TTransitionKind::tkStartLookup) {
            head->RecTransitionHashList->AddTransition(transition);
            return;
        }
        // The run of start transitions linked last moves into a new hash list.
        PTransition last = head;
        // Seven steps from the head lead to the eighth transition. The counter guarantees that
        // these eight are all start transitions.
        for (int32_t i = 1; i < kStartTransitionsBeforeHashing; ++i) last = last->RecNextStateTransition;
        PTransition rest = last->RecNextStateTransition;
        // The run is cut off here, because the hash list takes over everything its chain leads to.
        last->RecNextStateTransition = nullptr;
        auto list = std::make_unique<TTransitionHashList>(head, state->RecSuccessiveStartTransitions);
        list->AddTransition(transition);
        // The pointer is passed with get and given up afterwards, so the list is still freed if
        // taking the record throws.
        PTransition lookup = FTransitionRecordAllocater.NewStartLookupTransition(list.get());
        list.release();   // owned by the lookup transition from here on
        lookup->RecNextStateTransition = rest;
        state->RecTransitionHead = lookup;
        return;
    }
    transition->RecNextStateTransition = state->RecTransitionHead;
    state->RecTransitionHead = transition;
}

// Links two states without consuming anything; SearchTransition passes through to toState while it
// looks for a tag.
PTransition TXMLStateHandler::FreeRideTransition(PXMLState fromState, PXMLState toState)
{
    PTransition t = NewTransition(TTransitionKind::tkFreeRide, toState);
    LinkTransition(fromState, t);
    return t;
}

// Enters a sub-state from fromState and comes out at toState. The enter transition carries its
// exit transition, which the context keeps, so one sub-state can be used from several places and
// still return to the right one.
void TXMLStateHandler::SubStateTransition(PXMLState fromState, PXMLState toState, PXMLState subStateEntry,
                                          PXMLState subStateExit, TSubstateOptions substateOptions)
{
    PXMLState continuation = toState;
    if (substateOptions.Contains(sopRepeating)) {
        // A repeated sub-state exits to an extra state, from which free rides lead both back to
        // fromState and on to toState.
        continuation = CreateState();
        FreeRideTransition(continuation, fromState);
        FreeRideTransition(continuation, toState);
    }
    PTransition exit = NewTransition(TTransitionKind::tkExitSubstate, continuation);
    PTransition enter = NewTransition(TTransitionKind::tkEnterSubstate, subStateEntry);
    enter->RecExitTransition = exit;
    LinkTransition(fromState, enter);
    LinkTransition(subStateExit, exit);
    // The free ride lets the whole sub-state be skipped.
    if (substateOptions.Contains(sopOptional)) FreeRideTransition(fromState, toState);
}

void TXMLStateHandler::SubStateTransition(PXMLState fromState, PXMLState toState,
                                          const TSubStateRecord& subStateRecord, TSubstateOptions substateOptions)
{
    SubStateTransition(fromState, toState, subStateRecord.RecEntry, subStateRecord.RecExit, substateOptions);
}

// Puts a loop inside a sub-state: a free ride leads from its exit back to its entry, so the
// content can come again before the sub-state is left for toState. The loop stays within its own
// context and adds no way back to fromState.
void TXMLStateHandler::MakeRepeating(PXMLState fromState, PXMLState toState, PXMLState& subStateEntryState,
                                     PXMLState& subStateExitState)
{
    subStateEntryState = CreateState();
    subStateExitState = CreateState();
    SubStateTransition(fromState, toState, subStateEntryState, subStateExitState, {});
    FreeRideTransition(subStateExitState, subStateEntryState);
}

// The transition takes over the attribute records and the caller's list is emptied, so the same
// list variable can be filled again for the next element.
PTransition TXMLStateHandler::StartElementTransition(UnicodeStringView ns, UnicodeStringView elementName,
                                                     TXmlAttributeList& attributeList, PXMLState fromState,
                                                     PXMLState toState, TElementEvent event, void* data)
{
    PTransition t = NewTransition(TTransitionKind::tkStartElement, toState);
    t->RecNamespaceIndex = FElementMapper->NamespaceIndex(ns);
    t->RecElementNameIndex = FElementMapper->ElementIndex(elementName);
    t->RecEvent = event;
    t->RecData = data;
    t->RecAttributeHead = attributeList.RecHead;
    attributeList.RecHead = nullptr;
    LinkTransition(fromState, t);
    return t;
}

PTransition TXMLStateHandler::EndElementTransition(UnicodeStringView ns, UnicodeStringView elementName,
                                                   PXMLState fromState, PXMLState toState, TElementEvent event,
                                                   void* data)
{
    PTransition t = NewTransition(TTransitionKind::tkEndElement, toState);
    t->RecNamespaceIndex = FElementMapper->NamespaceIndex(ns);
    t->RecElementNameIndex = FElementMapper->ElementIndex(elementName);
    t->RecEvent = event;
    t->RecData = data;
    LinkTransition(fromState, t);
    return t;
}

// Builds the start and end transitions of one element: fromState, start tag, intermediate states
// for the content, end tag, target. The options add skipping and repeating around this path.
void TXMLStateHandler::ElementTransition(UnicodeStringView ns, UnicodeStringView elementName,
                                         TXmlAttributeList& attributeList, PXMLState fromState, PXMLState& toState,
                                         PXMLState& intermediateEntryState, PXMLState& intermediateExitState,
                                         TElementEvent startEvent, TElementEvent endEvent,
                                         TTransitionOptions options, void* data, UnicodeStringView description)
{
    // Has to come first, since endTarget and the free rides below use toState.
    if (options.Contains(opCreateToState)) toState = CreateState();
    PXMLState endTarget = toState;
    // Skips the element. It starts from the outer fromState, so it must be linked before the
    // repeating branch replaces that variable.
    if (options.Contains(opOptional) && fromState != toState) FreeRideTransition(fromState, toState);
    if (options.Contains(opRepeating)) {
        // With opRepeatSubstate the element hangs between the ends of a looping sub-state;
        // otherwise a plain free ride leads from toState back to fromState.
        if (options.Contains(opRepeatSubstate)) {
            PXMLState entry, exit;
            MakeRepeating(fromState, toState, entry, exit);
            fromState = entry;
            endTarget = exit;
        } else {
            FreeRideTransition(toState, fromState);
        }
    }
    // Supplied states let several elements share their content, or an element contain itself.
    // Otherwise new ones are made; with opSingleIntermediate entry and exit are the same state, so
    // the element can end without content.
    if (!options.Contains(opUseSuppliedStates)) {
        intermediateEntryState = CreateState();
        intermediateExitState = intermediateEntryState;
        if (!options.Contains(opSingleIntermediate)) intermediateExitState = CreateState();
    }
    PTransition start =
        StartElementTransition(ns, elementName, attributeList, fromState, intermediateEntryState, startEvent, data);
    // Just the pointer and size are kept, so the text must live as long as the grammar, as a
    // literal does.
    start->RecDescriptionText = description.data();
    start->RecDescriptionSize = static_cast<uint32_t>(description.size());
    start->RecExitTransition =
        EndElementTransition(ns, elementName, intermediateExitState, endTarget, endEvent, data);
}

// Looks depth first for the transition that accepts a tag, passing through free rides and
// sub-state borders. On a hit FCurrentContext is left as the match requires, with sub-states
// entered or left on the way; on a miss or an exception it is put back.
PTransition TXMLStateHandler::SearchTransition(PXMLState state, int32_t ns, int32_t name, bool endElement)
{
    // A state already being searched in the same context means a loop of free rides, which would
    // lead nowhere new. In another context the same state may be searched again, which recursive
    // grammars need.
    if (!state || (state->RecProcessing && state->RecProcessingContext == FCurrentContext)) return nullptr;
    // A grammar that enters sub-states without end finds nothing rather than
    // exhausting the stack.
    if (FSearchDepth >= kMaxSearchDepth) return nullptr;
    // Puts back the earlier marks instead of clearing them, because an outer search of the same
    // state in another context may still be running. It works on every way out, exceptions
    // included.
    struct TGuard {
        TXMLStateHandler& H;
        PXMLState S;
        bool Processing;
        PContext Context;
        ~TGuard()
        {
            S->RecProcessing = Processing;
            S->RecProcessingContext = Context;
            --H.FSearchDepth;
        }
    } guard{*this, state, state->RecProcessing, state->RecProcessingContext};
    ++FSearchDepth;
    state->RecProcessing = true;
    state->RecProcessingContext = FCurrentContext;

    for (PTransition t = state->RecTransitionHead; t; t = t->RecNextStateTransition) {
        switch (t->RecTransitionKind) {
        case TTransitionKind::tkStartElement:
            if (!endElement && t->RecNamespaceIndex == ns && t->RecElementNameIndex == name) return t;
            break;
        case TTransitionKind::tkStartLookup: {
            PTransition hit;
            // The lookup stands for a run of start transitions, so a miss goes on with the
            // transition after it.
            if (!endElement && t->RecTransitionHashList->FindTransition(ns, name, hit)) return hit;
            break;
        }
        case TTransitionKind::tkEndElement:
            if (endElement && t->RecNamespaceIndex == ns && t->RecElementNameIndex == name) return t;
            break;
        case TTransitionKind::tkFreeRide:
            if (PTransition hit = SearchTransition(t->RecToState, ns, name, endElement)) return hit;
            break;
        case TTransitionKind::tkEnterSubstate: {
            // Entering a sub-state pushes a context that knows the way out. The search inside sees
            // it as the current one.
            PContext c = FContextRecordAllocater.New();
            c->RecParentContext = FCurrentContext;
            c->RecExitTransition = t->RecExitTransition;
            FCurrentContext = c;
            PTransition hit = nullptr;
            try {
                hit = SearchTransition(t->RecToState, ns, name, endElement);
            } catch (...) {
                FCurrentContext = c->RecParentContext;
                FContextRecordAllocater.Release(c);
                throw;
            }
            // On a hit the contexts must stay as the inner search left them. It may even have left
            // this sub-state again and released c, so c is not touched.
            if (hit) return hit;
            FCurrentContext = c->RecParentContext;
            FContextRecordAllocater.Release(c);
            break;
        }
        case TTransitionKind::tkExitSubstate: {
            PContext c = FCurrentContext;
            if (!c) return nullptr;
            // The search goes on outside as if the sub-state had been left, but the context is
            // kept until a match proves that way right.
            FCurrentContext = c->RecParentContext;
            PTransition hit = nullptr;
            try {
                // The exit recorded in the context is followed, not t, because the state may hold
                // exits to several places.
                hit = SearchTransition(c->RecExitTransition->RecToState, ns, name, endElement);
            } catch (...) {
                FCurrentContext = c;
                throw;
            }
            if (hit) {
                FContextRecordAllocater.Release(c);
                return hit;
            }
            // Nothing matched outside, so the sub-state is still open, and whoever pushed the
            // context still needs it.
            FCurrentContext = c;
            break;
        }
        }
    }
    return nullptr;
}

// Merges two lists sorted by key, so one pass is enough. It writes the positions of this tag's
// attributes into the declared records and -1 into those that are missing. With found keys 2, 5
// and declared 3, 5: 2 is unexpected, 3 is missing, and 5 takes over the index.
void TXMLStateHandler::MatchAttributes(PXmlAttribute found, PXmlAttribute declared)
{
    while (found || declared) {
        if (!found) {
            // The declared records belong to the grammar and are used again for each matching tag,
            // so an old index has to be cleared.
            declared->RecAttributeIndex = -1;
            declared = declared->RecNext;
        } else if (!declared || found->RecKey() < declared->RecKey()) {
            // Returns for an attribute from a namespace, which is then skipped.
            FElementContext.AttributeError(found, reUnexpected);
            found = found->RecNext;
        } else if (declared->RecKey() < found->RecKey()) {
            declared->RecAttributeIndex = -1;
            declared = declared->RecNext;
        } else {
            declared->RecAttributeIndex = found->RecAttributeIndex;
            declared = declared->RecNext;
            found = found->RecNext;
        }
    }
}

void TXMLStateHandler::ReleaseAttributes(PXmlAttribute head) noexcept
{
    while (head) {
        PXmlAttribute next = head->RecNext;
        FXmlAttributeRecordAllocater.Release(head);
        head = next;
    }
}

// Drops all open elements, innermost first, with their namespace bindings. If an exception object
// is given, each element's exception event is told of it.
void TXMLStateHandler::ClearElementStack(Rtl::TObject* exceptionObject) noexcept
{
    FElementDepth = 0;
    while (PElementStackRecord rec = FElementStackRecord) {
        // The record is taken off the stack before its event runs, so the event sees the outer
        // elements alone.
        FElementStackRecord = rec->RecPrevious;
        FElementMapper->LeaveNamespacePrefixes(rec->RecNamespacePrefixesHead);
        if (exceptionObject && rec->RecExceptionEvent) {
            try {
                rec->RecExceptionEvent(exceptionObject);
            } catch (...) {
            }
        }
        FElementStackRecordAllocater.Release(rec);
    }
}

void TXMLStateHandler::ClearContexts() noexcept
{
    while (PContext c = FCurrentContext) {
        FCurrentContext = c->RecParentContext;
        FContextRecordAllocater.Release(c);
    }
}

// Unwinds after a failed parse, telling the exception events of the elements still open. handled
// is left as the caller set it.
void TXMLStateHandler::HandleParseFailure(Rtl::TObject* exceptionObject, bool& handled)
{
    ClearElementStack(exceptionObject);
    ClearContexts();
}

HRESULT TXMLStateHandler::startDocument()
{
    if (!FInitialized) {
        try {
            // Building the exception can itself throw; the catch turns that into E_FAIL so that
            // nothing is thrown through the parser.
            return SetException(std::make_shared<EXmlStateHandler>(Rtl::Format(SNotInitialized, {ClassName()})));
        } catch (...) {
            return E_FAIL;
        }
    }
    HRESULT hr = TSAXHandler::startDocument();
    // Every parse starts clean, whatever an earlier failed one left.
    ClearElementStack(nullptr);
    ClearContexts();
    FElementMapper->Reset();
    // The start and end events move this state on from here.
    FCurrentState = FStartState;
    return hr;
}

// The document must have ended exactly in the end state. Free rides are not followed here, so the
// last end tag's transition has to lead to FEndState itself.
HRESULT TXMLStateHandler::endDocument()
{
    if (FCurrentState == FEndState) return S_OK;
    try {
        return SetException(
            std::make_shared<EEndDocumentEvent>(Rtl::Format(SErrorHandlingEndDocument, {GetLocationText()})));
    } catch (...) {
        return E_FAIL;
    }
}

// A binding made here is in no element's release chain; endPrefixMapping has to remove it.
// Exceptions are turned into result codes.
HRESULT TXMLStateHandler::startPrefixMapping(const Char* prefix, int32_t prefixLn, const Char* uri, int32_t uriLn)
{
    try {
        FElementMapper->PushMapping(prefix, prefixLn, uri, uriLn);
        return S_OK;
    } catch (const Rtl::ERaise& e) {
        return SetException(e.Shared());
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT TXMLStateHandler::endPrefixMapping(const Char* prefix, int32_t prefixLn)
{
    try {
        FElementMapper->PopMapping(prefix, prefixLn);
        return S_OK;
    } catch (const Rtl::ERaise& e) {
        return SetException(e.Shared());
    } catch (...) {
        return E_FAIL;
    }
}

void TXMLStateHandler::UnexpectedStartElement(TElementContext& context)
{
    Rtl::Raise<EUnexpectedElement>(Rtl::Format(SUnexpectedStartOfElement, {context.GetElementDescription()}));
}

// Names the element that ended too early and gives, as the cause, which elements the grammar still
// wanted.
void TXMLStateHandler::UnexpectedEndElement(TElementContext& context)
{
    Rtl::RaiseWithCause<EUnexpectedElement>(NeededBeforeEnd(context.NamespaceIndex(), context.ElementIndex()),
                                            Rtl::Format(SUnexpectedEndOfElement, {context.GetElementDescription()}));
}

// Builds the text for a premature end tag with the given indexes. It is empty if the end cannot be
// reached within the limits or needs no further element. The walk just reads the grammar and
// leaves the current state and contexts alone.
UnicodeString TXMLStateHandler::NeededBeforeEnd(int32_t ns, int32_t name) const
{
    // A breadth-first walk of the grammar from the current state, fewest
    // elements first: free rides, sub-states and ends cost nothing, a start
    // one. A step is what SearchTransition would take: a sub-state left
    // either returns to where the walk entered it or, with none entered,
    // leaves the contexts the document has open, innermost first. Ways that
    // began with different elements are kept apart, so that every first
    // element of a shortest way is found.
    std::vector<PContext> open;
    // Innermost first, so that Left is also the index of the next context to leave.
    for (PContext c = FCurrentContext; c; c = c->RecParentContext) open.push_back(c);
    struct TNode {
        PXMLState State;
        std::vector<PTransition> Entered;   // exits of the sub-states the walk entered
        std::vector<PTransition> Started;   // elements the walk opened
        size_t Left;                        // document contexts left
        PTransition First;                  // the element the way began with
        uint32_t Cost;
        // An index instead of a pointer, since the vector moves its nodes when it grows.
        size_t Previous;
        PTransition Step;                   // the start that led here, if any
    };
    // Recursive grammars have endless ways, so the number of nodes and the nesting are limited.
    constexpr size_t MaxNodes = 20000, MaxNesting = 8;
    std::vector<TNode> nodes{{FCurrentState, {}, {}, 0, nullptr, 0, SIZE_MAX, nullptr}};
    std::deque<size_t> queue{0};
    std::set<std::tuple<PXMLState, std::vector<PTransition>, std::vector<PTransition>, size_t, PTransition>> seen;
    std::vector<PTransition> firsts;
    size_t goal = SIZE_MAX;
    while (!queue.empty() && nodes.size() < MaxNodes) {
        const size_t i = queue.front();
        queue.pop_front();
        // A copy, because next adds to nodes and may move the original.
        const TNode node = nodes[i];
        // Other ways of the same cost are still followed, to find all equally good first elements;
        // the first costlier node ends the walk.
        if (goal != SIZE_MAX && node.Cost > nodes[goal].Cost) break;
        // A position can be queued more than once before it is visited; repeats are dropped here.
        if (!seen.emplace(node.State, node.Entered, node.Started, node.Left, node.First).second) continue;
        const auto next = [&](PXMLState To, std::vector<PTransition> Entered, std::vector<PTransition> Started,
                              size_t Left, PTransition Start) {
            if (!To || Entered.size() > MaxNesting || Started.size() > MaxNesting) return;
            nodes.push_back({To, std::move(Entered), std::move(Started), Left,
                             Start && !node.First ? Start : node.First, node.Cost + (Start ? 1 : 0), i, Start});
            // Steps that cost nothing go to the front and starts to the back, which keeps the
            // queue in order of cost.
            if (Start)
                queue.push_back(nodes.size() - 1);
            else
                queue.push_front(nodes.size() - 1);
        };
        const auto start = [&](PTransition t) {
            std::vector<PTransition> started = node.Started;
            started.push_back(t);
            next(t->RecToState, node.Entered, std::move(started), node.Left, t);
        };
        for (PTransition t = node.State->RecTransitionHead; t; t = t->RecNextStateTransition) {
            switch (t->RecTransitionKind) {
            case TTransitionKind::tkStartElement: start(t); break;
            case TTransitionKind::tkStartLookup: t->RecTransitionHashList->ForEach(start); break;
            case TTransitionKind::tkEndElement:
                // With no element opened by the walk, the end tag must be the one that came too
                // early, and the way is complete. Otherwise it must close the element the walk
                // opened last.
                if (node.Started.empty()) {
                    if (t->RecNamespaceIndex != ns || t->RecElementNameIndex != name) break;
                    if (goal == SIZE_MAX) goal = i;
                    if (std::find(firsts.begin(), firsts.end(), node.First) == firsts.end()) firsts.push_back(node.First);
                } else if (t->RecNamespaceIndex == node.Started.back()->RecNamespaceIndex &&
                           t->RecElementNameIndex == node.Started.back()->RecElementNameIndex) {
                    std::vector<PTransition> started = node.Started;
                    started.pop_back();
                    next(t->RecToState, node.Entered, std::move(started), node.Left, nullptr);
                }
                break;
            case TTransitionKind::tkFreeRide: next(t->RecToState, node.Entered, node.Started, node.Left, nullptr); break;
            case TTransitionKind::tkEnterSubstate: {
                std::vector<PTransition> entered = node.Entered;
                entered.push_back(t->RecExitTransition);
                next(t->RecToState, std::move(entered), node.Started, node.Left, nullptr);
                break;
            }
            case TTransitionKind::tkExitSubstate:
                if (!node.Entered.empty()) {
                    std::vector<PTransition> entered = node.Entered;
                    const PTransition exit = entered.back();
                    entered.pop_back();
                    next(exit->RecToState, std::move(entered), node.Started, node.Left, nullptr);
                } else if (node.Left < open.size()) {
                    // The walk has entered nothing itself, so it leaves the next context the
                    // document has open.
                    next(open[node.Left]->RecExitTransition->RecToState, {}, node.Started, node.Left + 1, nullptr);
                }
                break;
            }
        }
    }
    // A null first element means the end was reached without any start, so there is nothing to
    // name.
    if (goal == SIZE_MAX || firsts.empty() || !firsts.front()) return {};
    // The elements the content itself needs, in order: the starts of the
    // way taken while no element the walk opened was open.
    std::vector<PTransition> needed;
    // Follows the way back from the goal and puts each start in front, which restores the document
    // order. If the way opens a, then b within a, and after both c, the result is a, c.
    for (size_t n = goal; nodes[n].Previous != SIZE_MAX; n = nodes[n].Previous)
        if (nodes[n].Step && nodes[nodes[n].Previous].Started.empty()) needed.insert(needed.begin(), nodes[n].Step);
    const auto describe = [&](PTransition t) {
        return FElementMapper->GetElementDescription(t->RecNamespaceIndex, t->RecElementNameIndex);
    };
    // The first element and those that would do as well, in the order of their names.
    std::vector<UnicodeString> alternatives;
    for (const PTransition first : firsts)
        if (first) alternatives.push_back(describe(first));
    std::sort(alternatives.begin(), alternatives.end());
    // Several transitions can describe the same element. The sort before this puts equal texts
    // side by side, which unique needs.
    alternatives.erase(std::unique(alternatives.begin(), alternatives.end()), alternatives.end());
    UnicodeString text;
    for (const UnicodeString& alternative : alternatives) {
        if (!text.empty()) text += SNeededAlternative;
        text += alternative;
    }
    // Starts at 1 because the first needed element is already among the alternatives.
    for (size_t k = 1; k < needed.size(); ++k) text += UnicodeString(SNeededNext) + describe(needed[k]);
    return Rtl::Format(needed.size() > 1 ? SStillNeedsElements : SStillNeedsElement, {text});
}

// One element context serves all events, so the transition's data is put into it just before the
// call.
void TXMLStateHandler::FireTransition(PTransition transition)
{
    if (!transition->RecEvent) return;
    FElementContext.FData = transition->RecData;
    transition->RecEvent(FElementContext);
}

// Wraps a failure in an exception of type E with the element and the location in its text. The
// element is passed as a function so that a failure while describing it is caught here as well.
template <class E, class F>
HRESULT TXMLStateHandler::HandleElementException(UnicodeStringView message, F describe) noexcept
{
    try {
        return HandleEventException(std::make_shared<E>(Rtl::Format(message, {describe(), GetLocationText()})));
    } catch (...) {
        return E_FAIL;
    }
}

// Handles a start tag: pushes a stack record, binds the declarations, resolves the names, finds
// the transition, matches the attributes and fires the event. Whatever is raised on the way ends
// as a result code, and the attribute records are given back in either case.
HRESULT TXMLStateHandler::startElement(const Char*, int32_t, const Char*, int32_t, const Char* qName,
                                       int32_t qNameLn, ISAXAttributes& attributes)
{
    PXmlAttribute found = nullptr;
    bool resolved = false;
    HRESULT hr = S_OK;
    try {
        PElementStackRecord rec = FElementStackRecordAllocater.New();
        rec->RecPrevious = FElementStackRecord;
        // A cascading character event passes from the enclosing element to this one.
        if (rec->RecPrevious && rec->RecPrevious->RecCascadeCharacterEvent) {
            rec->RecCharacterEvent = rec->RecPrevious->RecCharacterEvent;
            rec->RecCascadeCharacterEvent = true;
        }
        // On the stack before anything else can fail, so that ClearElementStack finds it and
        // removes its bindings.
        FElementStackRecord = rec;
        if (++FElementDepth > MaxElementDepth) RaiseStateHandler(Rtl::Format(SElementsNestedTooDeep, {MaxElementDepth}));
        rec->RecNamespacePrefixesHead = FElementMapper->ProcessAtrributes(attributes, found);
        // MatchAttributes needs the order of the keys.
        found = static_cast<PXmlAttribute>(FAttributeSorter.Sort(found));
        int32_t ns, name;
        // Comes after the declarations, because an element's own xmlns attributes apply to its
        // name too.
        FElementMapper->GetQNameIndexes(qName, qNameLn, ns, name);
        resolved = true;
        rec->RecNamespaceIndex = FElementContext.FNamespaceIndex = ns;
        rec->RecElementIndex = FElementContext.FBaseNameIndex = name;
        FElementContext.FSaxAttributes = &attributes;
        FElementContext.FAttributeHead = found;
        FElementContext.FData = nullptr;

        PTransition t = SearchTransition(FCurrentState, ns, name, false);
        if (!t) {
            UnexpectedStartElement(FElementContext);
            // Reached if UnexpectedStartElement returns without raising; the parse cannot go on
            // without a transition.
            Rtl::Raise<EUnexpectedElement>(Rtl::Format(SUnexpectedStartOfElement, {FElementContext.GetElementDescription()}));
        }
        // Must precede the event, which reads its values through the indexes set here.
        MatchAttributes(found, t->RecAttributeHead);
        FCurrentState = t->RecToState;
        // The new state's own event replaces an inherited one together with its cascade setting,
        // so one that does not cascade also ends the inheritance for nested elements.
        if (FCurrentState->RecCharacterEvent) {
            rec->RecCharacterEvent = FCurrentState->RecCharacterEvent;
            rec->RecCascadeCharacterEvent = FCurrentState->RecCascadeCharacterEvent;
        }
        // Set before the event fires, so the element is also told of a failure in its own start
        // event.
        rec->RecExceptionEvent = FCurrentState->RecExceptionEvent;
        FireTransition(t);
    } catch (...) {
        hr = HandleElementException<EStartElementEvent>(SErrorHandlingStart, [&] {
            // Until the name is resolved the context may still describe an earlier element, so the
            // name as written is used.
            return resolved ? FElementContext.GetElementDescription() : UnicodeString(qName, qNameLn > 0 ? qNameLn : 0);
        });
    }
    ReleaseAttributes(found);
    // The attribute list is valid during this call alone; with null here, later reads report the
    // attribute as not found.
    FElementContext.FSaxAttributes = nullptr;
    FElementContext.FAttributeHead = nullptr;
    return hr;
}

// Handles an end tag. The stack record is taken off first but kept until the event is done,
// because its namespace bindings are still in force for the end tag.
HRESULT TXMLStateHandler::endElement(const Char*, int32_t, const Char*, int32_t, const Char* qName,
                                     int32_t qNameLn)
{
    PElementStackRecord rec = nullptr;
    bool resolved = false;
    HRESULT hr = S_OK;
    try {
        // With an empty stack rec stays null, and the clean-up at the end is skipped.
        if (!FElementStackRecord) RaiseStateHandler(SElementStackError);
        rec = FElementStackRecord;
        FElementStackRecord = rec->RecPrevious;
        --FElementDepth;
        int32_t ns, name;
        // Needs the bindings the element itself declared, so they are removed after this and not
        // together with the stack record.
        FElementMapper->GetQNameIndexes(qName, qNameLn, ns, name);
        resolved = true;
        FElementContext.FNamespaceIndex = ns;
        FElementContext.FBaseNameIndex = name;
        FElementContext.FSaxAttributes = nullptr;
        FElementContext.FAttributeHead = nullptr;
        FElementContext.FData = nullptr;
        PTransition t = SearchTransition(FCurrentState, ns, name, true);
        if (!t) {
            UnexpectedEndElement(FElementContext);
            Rtl::Raise<EUnexpectedElement>(Rtl::Format(SUnexpectedEndOfElement, {FElementContext.GetElementDescription()}));
        }
        FCurrentState = t->RecToState;
        FireTransition(t);
    } catch (...) {
        hr = HandleElementException<EEndElementEvent>(SErrorHandlingEnd, [&] {
            return resolved ? FElementContext.GetElementDescription() : UnicodeString(qName, qNameLn > 0 ? qNameLn : 0);
        });
    }
    if (rec) {
        // Done after success and failure alike, since the record is no longer on the stack and
        // ClearElementStack would not find it.
        FElementMapper->LeaveNamespacePrefixes(rec->RecNamespacePrefixesHead);
        FElementStackRecordAllocater.Release(rec);
    }
    return hr;
}

// Passes text to the character event of the innermost open element; without one the text is
// dropped. The parser may deliver one text in several pieces, so an event has to collect them.
HRESULT TXMLStateHandler::characters(const Char* chars, int32_t charsLn)
{
    PElementStackRecord rec = FElementStackRecord;
    if (!rec || !rec->RecCharacterEvent) return S_OK;
    try {
        rec->RecCharacterEvent(chars, charsLn);
        return S_OK;
    } catch (...) {
        return HandleElementException<ECharactersEvent>(SErrorHandlingEnd, [&] {
            // Named from the stack record, because the element context may describe a child that
            // has just ended.
            return FElementMapper->GetElementDescription(rec->RecNamespaceIndex, rec->RecElementIndex);
        });
    }
}

HRESULT TXMLStateHandler::ignorableWhitespace(const Char*, int32_t) { return S_OK; }

}  // namespace Xml
