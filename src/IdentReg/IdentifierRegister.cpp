// The identifier register: table, lookups, dotted names, Self, registration
// operations, constants and variables. The names put off are in
// DeferredNames.cpp, the services of registrations in
// IdentifierRegisterServices.cpp, enumeration types, case selections and
// code texts in CompiledCode.cpp, and the host-type cache over the register
// in HostTypeCache.cpp.
#include "IdentReg/IdentifierRegister.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "CodeEval/CodeEvaluator.h"
#include "CodeEval/CodeParser.h"
#include "CodeEval/Exceptions.h"
#include "CodeEval/FunctionBases.h"
#include "CodeEval/ValueProviderClasses.h"
#include "IdentReg/DataClass.h"
#include "IdentReg/Exceptions.h"
#include "IdentReg/IdentifierRegisterInternals.h"
#include "Rtl/Format.h"
#include "Rtl/Strings.h"
#include "Utils/AttributeObserver.h"
#include "Utils/HashUtils.h"

namespace IdentReg {

using namespace Utils;
using namespace CodeEval;
using namespace RegisterInternals;
using Rtl::Format;
using Rtl::UnicodeString;
using Rtl::UnicodeStringView;

namespace {

// Equals three times 256, the count at which Rehash starts to size the table by the number of
// registrations, so the capacity does not jump there.
constexpr uint32_t MinHashSlots = 768;

// The low 32 bits of the record's address, mixed into the name's hash with XOR. No qualifier gives
// 0, so the hash of an unqualified name is plain IdentifierHash, which the deferred names rely on.
// Two qualifiers may share these bits: FindLink therefore compares the qualifier pointer as well.
inline uint32_t QualifierIdentity(PRegistrationBaseRecord Qualifier) noexcept
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Qualifier));
}

// The parent a lookup continues with: classes, interfaces and data classes.
inline PRegistrationBaseRecord ParentOf(PRegistrationBaseRecord Qualifier) noexcept
{
    if (!Qualifier) return nullptr;
    switch (Qualifier->RecRegistrationType) {
    case ctqClass: return Base(As<TClassRecord>(Qualifier)->RecParent);
    case ctqInterface: return Base(As<TInterfaceQualifierRecord>(Qualifier)->RecParent);
    case ctqDataClassType: return Base(As<TDataClassTypeRecord>(Qualifier)->RecParent);
    default: return nullptr;
    }
}

// These are the same three kinds for which ParentOf knows a parent. They can serve as the type of
// Self and as the target of a type cast, so a new kind of structured type has to be added in both
// places.
inline bool IsComplexType(TIdentifierRegKind Kind) noexcept
{
    return Kind == ctqClass || Kind == ctqInterface || Kind == ctqDataClassType;
}

// Decides between conMethodContainer and conProcedureContainer for a plain registration. In a
// method container the lookup adds one to the written parameter count, so a wrong answer here
// would make the overloads unreachable by their usual count.
constexpr bool IsMethodType(TProcedureType t) noexcept
{
    return t == ptObjectProcedure || t == ptObjectFunction || t == ptInterfaceProcedure || t == ptInterfaceFunction ||
           t == ptClassProcedure || t == ptClassFunction || t == ptConstructor;
}

// The counterpart of IsMethodType for routines registered as a pair: it knows the virtual object
// kinds, which IsMethodType does not, and leaves out the interface kinds.
constexpr bool IsDualMethodType(TProcedureType t) noexcept
{
    return t == ptObjectProcedure || t == ptVirtualObjectProcedure || t == ptObjectFunction ||
           t == ptVirtualObjectFunction || t == ptClassProcedure || t == ptClassFunction || t == ptConstructor;
}

[[noreturn]] void RaiseDuplicate(PRegistrationBaseRecord Qualifier, UnicodeStringView Identifier,
                                 std::u16string_view NewPhrase, TIdentifierRegKind Existing)
{
    Rtl::Raise<EDuplicateIdentifier>(Format(
        SDuplicateIdentifier, {TIdentifierRegister::EncodeQualifiedIdentifier(Qualifier, Identifier), NewPhrase, KindPhrase(Existing)}));
}

// The text writes its third placeholder "%:1s", meaning the second argument
// again; Format reads an index before the colon.
const UnicodeString& IdentifierNotUniqueFormat()
{
    // Built once, on first use, and shared by later calls. The replacement needs "%:1s" to occur
    // in the text: if the text is edited and find comes back with npos, replace throws
    // std::out_of_range instead of the intended message.
    static const UnicodeString text = [] {
        UnicodeString s(SIdentifierNotUnique);
        s.replace(s.find(u"%:1s"), 4, u"%1:s");
        return s;
    }();
    return text;
}

[[noreturn]] void RaiseNotUnique(PRegistrationBaseRecord Qualifier, UnicodeStringView Identifier, std::u16string_view Phrase)
{
    Rtl::Raise<EIdentifierNotUnique>(
        Format(IdentifierNotUniqueFormat(), {TIdentifierRegister::EncodeQualifiedIdentifier(Qualifier, Identifier), Phrase}));
}

// ---- dotted names -------------------------------------------------------------------

enum class TDottedName : uint8_t { dnOk, dnInvalid, dnFormat };

// Frees a parse result on every way out.
struct TParsedExpressionGuard {
    // The parser is borrowed and the expression is given back to it. ForEachDottedPart assigns the
    // parse result straight into the guard, so that its early returns, and a Visit that raises,
    // still free it.
    TCodeParser* Parser;
    PParsedExpression Expression;
    ~TParsedExpressionGuard() { Parser->FreeParsedExpression(Expression); }
};

// The view points into the parsed element's string record, so it is valid while the parse result
// lives. A visitor that keeps the name has to copy it, as TryDecodeQualifiedIdentifier does.
inline UnicodeStringView PartName(PCodeElement Element) noexcept
{
    return TUnicodeStrRec::Get(Element->RecIdentifier ? Element->RecIdentifier->RecIdentifier : nullptr);
}

// Parses a dotted name and hands each part to Visit(name, isLast) in source
// order until Visit answers false. Every part is checked to be a plain
// identifier before the first is visited.
template <class F>
TDottedName ForEachDottedPart(TCodeParser* Parser, const UnicodeString& Text, F&& Visit)
{
    // Names of plain ASCII parts are split here without running the parser. This must agree with
    // the parser's grammar, and so IsPlainDottedName refuses reserved words and leaves doubtful
    // names to the path below.
    if (IsPlainDottedName(Text)) {
        const UnicodeStringView text(Text);
        for (size_t from = 0;;) {
            const size_t dot = text.find(u'.', from);
            const bool last = dot == UnicodeStringView::npos;
            // "Outer.Inner.Item" is visited as Outer, Inner and Item, the last one with last set.
            // A visitor that answers false ends the walk early, and the status is still dnOk:
            // callers keep their own flag to tell a finished walk from a broken-off one.
            if (!Visit(text.substr(from, last ? UnicodeStringView::npos : dot - from), last) || last) break;
            from = dot + 1;
        }
        return TDottedName::dnOk;
    }
    TParsedExpressionGuard guard{Parser, nullptr};
    try {
        guard.Expression = Parser->ParseCode(Text, grQualifiedIdentifier, TParseOptions{poDisallowSurroundingWhiteSpace}, nullptr);
    } catch (const Rtl::ERaise&) {
        // A syntax error raised by the parser becomes a status, so that
        // TryDecodeQualifiedIdentifier can answer false while other callers turn it into
        // EIdentifierRegister through RaiseDottedName.
        return TDottedName::dnInvalid;
    }
    if (!guard.Expression || guard.Expression->RecParseResult != prSuccess || !guard.Expression->RecCodeElement)
        return TDottedName::dnInvalid;
    PCodeElement root = guard.Expression->RecCodeElement;
    // A single name has no child links, so it is visited straight from the root as both first and
    // last part.
    if (root->RecType == etIdentifier) {
        Visit(PartName(root), true);
        return TDottedName::dnOk;
    }
    // The text parsed, but into something other than an identifier or a chain of parts. That is
    // reported as dnFormat, apart from the syntax errors above.
    if (root->RecType != etQualifiedIdentifier || !root->RecChildLinks) return TDottedName::dnFormat;
    // The whole chain is checked in a pass of its own. FindOrAddQualifiedRegistration creates
    // records while it visits, and a bad part found half-way would leave the qualifiers before it
    // registered.
    for (PConsolidatedRecordLinkRecord l = root->RecChildLinks; l; l = l->RecNext)
        if (!l->RecItem || l->RecItem->RecType != etIdentifier) return TDottedName::dnFormat;
    for (PConsolidatedRecordLinkRecord l = root->RecChildLinks; l; l = l->RecNext)
        if (!Visit(PartName(l->RecItem), l->RecNext == nullptr)) break;
    return TDottedName::dnOk;
}

}  // namespace

namespace {

// Whether Part, of ASCII letters, digits and '_', is a reserved word in any
// case: the words are lower-case ASCII, so Part is lowered and looked up.
bool IsReservedAsciiWord(UnicodeStringView Part) noexcept
{
    // Sorted once on first use, because the binary search below needs the order. The
    // initialization of a local static is thread-safe, so lookups on several threads may arrive
    // here together.
    static const std::vector<std::u16string_view> words = [] {
        std::vector<std::u16string_view> w(ReservedWordTexts.begin(), ReservedWordTexts.end());
        std::sort(w.begin(), w.end());
        return w;
    }();
    char16_t lower[32];
    // A part longer than the buffer is answered as not reserved without looking. The buffer must
    // therefore be at least as long as the longest reserved word; 32 characters still fit, 33 do
    // not.
    if (Part.size() > std::size(lower)) return false;
    for (size_t i = 0; i < Part.size(); ++i)
        lower[i] = Part[i] >= u'A' && Part[i] <= u'Z' ? static_cast<char16_t>(Part[i] + (u'a' - u'A')) : Part[i];
    return std::binary_search(words.begin(), words.end(), std::u16string_view(lower, Part.size()));
}

}  // namespace

// Accepts one or more parts of ASCII letters, digits and '_', joined by single dots, none starting
// with a digit and none a reserved word. False does not mean that the name is invalid, just that
// ForEachDottedPart has to ask the parser.
bool RegisterInternals::IsPlainDottedName(UnicodeStringView Text) noexcept
{
    const auto letter = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_'; };
    const auto digit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
    for (size_t from = 0;;) {
        size_t end = from;
        // Needs a letter at the start of a part, which also refuses an empty text, a doubled dot
        // and a trailing dot: for "Outer." the second part starts at 6, the size of the text, and
        // the answer is false.
        if (end >= Text.size() || !letter(Text[end])) return false;
        while (end < Text.size() && (letter(Text[end]) || digit(Text[end]))) ++end;
        // A reserved word in any position refuses the shortcut, so the parser decides whether the
        // name may stand.
        if (IsReservedAsciiWord(Text.substr(from, end - from))) return false;
        if (end == Text.size()) return true;
        if (Text[end] != u'.') return false;
        from = end + 1;
    }
}

namespace {

// Returns quietly for dnOk, so callers run it after each walk without testing the status. A syntax
// error also carries the explanation from ReservedWordCause, which is empty when no reserved word
// is to blame.
void RaiseDottedName(TDottedName Status, const UnicodeString& Text)
{
    if (Status == TDottedName::dnInvalid)
        Rtl::RaiseWithCause<EIdentifierRegister>(ReservedWordCause(Text), Format(SInvalidQualifiedIdentifier, {Text}));
    if (Status == TDottedName::dnFormat) Rtl::Raise<EIdentifierRegister>(Format(SUnexpectedQualifiedIdentifierFormat, {Text}));
}

}  // namespace

// Explains a name the parser refused: the parts are taken from left to right and the first
// reserved word among them is quoted as written. The split is on dots alone, since the text need
// not be well formed.
UnicodeString ReservedWordCause(UnicodeStringView DottedName)
{
    for (size_t from = 0; from <= DottedName.size();) {
        // find answers npos when no dot is left, and min turns that into the end of the text. For
        // "Foo.Bar" the parts run from 0 to 3 and from 4 to 7; from then becomes 8, past the size,
        // and the loop ends.
        const size_t dot = std::min(DottedName.find(u'.', from), DottedName.size());
        const UnicodeStringView part = DottedName.substr(from, dot - from);
        for (int k = 0; k < ReservedWordKindCount; ++k) {
            const auto kind = static_cast<TReservedWordKind>(k);
            // The words a declaration takes as names are no cause.
            if (!GuardSetD.Contains(kind) && Rtl::SameText(part, ReservedWordText(kind))) {
                UnicodeString cause(u"\"");
                cause += part;
                cause += u"\" is a reserved word, which cannot name a variable, parameter, routine or type; choose another name";
                return cause;
            }
        }
        from = dot + 1;
    }
    return {};
}

// ---- life ---------------------------------------------------------------------------

TIdentifierRegister::TIdentifierRegister(TIdentifierRegister* ObjectOwner, TCodeParsingOptions CodeParsingOptions)
    : FObjectOwner(ObjectOwner)
{
    // A register with an owner shares the owner's allocaters, and with them the lock and the list
    // of deferred names. It copies the FSTR pointer as it is now: a later SetSTR on the owner does
    // not reach it.
    if (ObjectOwner) {
        FAllocaters = ObjectOwner->FAllocaters;
        FSTR = ObjectOwner->FSTR;
    } else {
        FAllocaters = new TAllocaters(CodeParsingOptions);
    }
    // Builds the first, empty table. FindLink divides by FHashSlotCapacity, so the capacity has to
    // be set before any lookup.
    Rehash();
}

TCodeParser* TIdentifierRegister::CodeParser() const { return &FAllocaters->CodeParser(); }

TIdentifierRegister::~TIdentifierRegister()
{
    delete FCodeEvaluator;
    // A unique_lock rather than a lock_guard, because the lock lies inside FAllocaters and must be
    // released before the allocaters are deleted below.
    std::unique_lock lock(FAllocaters->Lock);
    // Names this register put off are never registered now.
    for (TAllocaters::TDeferred& d : FAllocaters->Deferred)
        if (d.Register == this && d.State != TAllocaters::TDeferredState::dsDone) {
            // The counter covers unqualified entries that are pending or failed. Run counts an
            // entry down when it succeeds, so entries already done are left out by the test above
            // and are not counted twice.
            if (!d.Qualifier) FDeferredGlobals.fetch_sub(1, std::memory_order_relaxed);
            // The list belongs to the shared allocaters and may outlive this register. Marked as
            // done, the entry is not run later with a Register pointer to an object that is gone.
            d.State = TAllocaters::TDeferredState::dsDone;
        }
    // The list runs from the newest registration to the oldest. Each link gives up the register's
    // one reference on its record; a record that another register imported, or that still
    // qualifies others, lives on until its count reaches zero.
    PRegistrationLinkRecord link = FRegistrationHead;
    FRegistrationHead = nullptr;
    while (link) {
        PRegistrationLinkRecord next = link->RecNext;
        ReleaseRegistration(link->RecItem);
        FAllocaters->Links->Release(link);
        link = next;
    }
    lock.unlock();
    // Only the register that created the allocaters deletes them. Registers made with it as
    // ObjectOwner use the same lock and record pools, so they must be destroyed before it.
    if (!FObjectOwner) delete FAllocaters;
}

// Drops one reference and frees the record at zero, then goes on to its qualifier, which has lost
// a reference in turn. Written as a loop, so a deep chain of qualifiers needs no recursion. It
// stops at the first record still in use; nullptr does nothing.
void TIdentifierRegister::ReleaseRegistration(PRegistrationBaseRecord Registration) noexcept
{
    std::lock_guard lock(FAllocaters->Lock);
    // A record releases its reference on its qualifier when it goes.
    while (Registration && --Registration->RecRefCount <= 0) {
        // Read before the release: afterwards the record belongs to its allocater again and its
        // fields may not be touched.
        PRegistrationBaseRecord qualifier = Registration->RecQualifier;
        FAllocaters->Of(Registration->RecRegistrationType)->Release(Registration);
        Registration = qualifier;
    }
}

// ---- table --------------------------------------------------------------------------

uint32_t TIdentifierRegister::IdentifierHash(UnicodeStringView Identifier) noexcept
{
    return CaseInsensitiveStringHash(Identifier);
}

namespace {
// Lookups read the slots without taking the lock. The acquire here pairs with the release store in
// AddLink, so a reader that sees a new link also sees its fields and those of its record.
inline PRegistrationLinkRecord SlotHead(PRegistrationLinkRecord& Slot) noexcept
{
    return std::atomic_ref(Slot).load(std::memory_order_acquire);
}
}  // namespace

// Searches this register alone, with neither parents nor external registers. Hash must already
// contain the identity of the qualifier, as FindOrAddRegistration computes it. Names put off under
// the qualifier are registered first, so a missing name is not reported while its registration is
// pending.
PRegistrationLinkRecord TIdentifierRegister::FindLink(PRegistrationBaseRecord Qualifier, UnicodeStringView Identifier,
                                                      uint32_t Hash) const
{
    // Most lookups need no names put off: the checks stay here, the work out of line.
    if (Qualifier && MembersState(Qualifier) & (mbDeferred | mbRegistering | mbFailed)) RegisterDeferredNames(Qualifier);
    // Kept as a function because an unqualified name may be searched twice, before and after its
    // deferred names are registered. The slot head is read anew each time and so shows links added
    // in between.
    const auto find = [&]() -> PRegistrationLinkRecord {
        for (PRegistrationLinkRecord l = SlotHead(FHashSlots[Hash % FHashSlotCapacity]); l; l = l->RecHashSlotNext) {
            PRegistrationBaseRecord r = l->RecItem;
            // The cheap comparisons come first. The full hash sorts out most links that merely
            // share the slot, the qualifier pointer separates equal names in different scopes, and
            // SameText settles what is left, ignoring case.
            if (r->RecHashValue == Hash && r->RecQualifier == Qualifier && Rtl::SameText(r->Identifier(), Identifier))
                return l;
        }
        return nullptr;
    };
    if (PRegistrationLinkRecord l = find()) return l;
    // A name of no qualifier may be put off, or be under way on another thread.
    if (!Qualifier && FDeferredGlobals.load(std::memory_order_acquire) != 0 && RegisterDeferredNames(Hash)) return find();
    return nullptr;
}

// Links a record into the list and the hash table. Callers hold the lock, since writers are kept
// apart by nothing else. The link owns the reference that its caller has counted; this method does
// not raise the count.
void TIdentifierRegister::AddLink(PRegistrationBaseRecord Registration)
{
    auto* link = static_cast<PRegistrationLinkRecord>(FAllocaters->Links->New());
    link->RecItem = Registration;
    link->RecNext = FRegistrationHead;
    link->RecHashSlotNext = nullptr;
    // The link joins the list before the table may grow, because Rehash rebuilds the slots from
    // this list and thereby places the new link too.
    FRegistrationHead = link;
    // Names put off register into the table as it is: lookups walk it meanwhile.
    if (++FCount > FHashSlotGrowCount && !FAllocaters->RegisteringDeferred) {
        Rehash();
    } else {
        PRegistrationLinkRecord& slot = FHashSlots[Registration->RecHashValue % FHashSlotCapacity];
        // The link is completed before it is published. With the store first, a lookup on another
        // thread could follow an unset next pointer and miss the rest of the chain.
        link->RecHashSlotNext = slot;
        std::atomic_ref(slot).store(link, std::memory_order_release);
    }
}

// Replaces the table by one sized for the present count and hangs the links into it. The links are
// reused and their RecHashSlotNext is overwritten in place, so no lookup may be walking a chain
// meanwhile.
void TIdentifierRegister::Rehash()
{
    // Below 256 registrations the table has 768 slots, from there on three for each registration:
    // 256 gives 768 and 300 gives 900.
    const uint32_t capacity = FCount < 256 ? MinHashSlots : 3u * static_cast<uint32_t>(FCount);
    uint32_t prime = GrowPrimes.back();
    for (uint32_t p : GrowPrimes)
        if (p > capacity) {
            prime = p;
            break;
        }
    // make_unique sets the slots to nullptr, which marks empty chains. The old table stays in
    // place until the new one is complete.
    auto slots = std::make_unique<PRegistrationLinkRecord[]>(capacity);
    for (PRegistrationLinkRecord l = FRegistrationHead; l; l = l->RecNext) {
        PRegistrationLinkRecord& slot = slots[l->RecItem->RecHashValue % capacity];
        l->RecHashSlotNext = slot;
        slot = l;
    }
    FHashSlots = std::move(slots);
    FHashSlotCapacity = capacity;
    // The chosen prime sets the growth threshold, not the number of slots. AddLink calls Rehash
    // again once the count passes half of it; when names put off were registered in between, the
    // next ordinary registration catches up.
    FHashSlotGrowCount = static_cast<int32_t>(prime / 2);
}

// The one place where named records are created. It answers true when the name was already there,
// in which case the record may be of another kind and the caller has to check it. False means a
// new record in Registration, or, for crtNone, that nothing was found and Registration is
// unchanged.
bool TIdentifierRegister::FindOrAddRegistration(UnicodeStringView Identifier, PRegistrationBaseRecord Qualifier,
                                                PRegistrationBaseRecord& Registration, TIdentifierRegKind Kind,
                                                bool ExceptionOnExist)
{
    std::lock_guard lock(FAllocaters->Lock);
    // The hash is stored in the record and reused by Rehash and Import, so lookups must mix name
    // and qualifier in the same way. The qualifier's address takes part, which is why it has to
    // stay put while names hang under it.
    const uint32_t hash = IdentifierHash(Identifier) ^ QualifierIdentity(Qualifier);
    if (PRegistrationLinkRecord link = FindLink(Qualifier, Identifier, hash)) {
        if (ExceptionOnExist) RaiseDuplicate(Qualifier, Identifier, KindPhrase(Kind), link->RecItem->RecRegistrationType);
        Registration = link->RecItem;
        return true;
    }
    // crtNone makes the call a pure lookup. FindOrAddProcedureOverload uses it when it must not
    // create a container.
    if (Kind == crtNone) return false;
    TRegistrationRecordAllocater* allocater = FAllocaters->Of(Kind);
    if (!allocater) Rtl::Raise<EIdentifierRegisterException>(SInvalidOperation);   // overloads are never hashed
    TUnicodeStrRec* name = TUnicodeStrRec::Create(Identifier);
    auto* rec = static_cast<PRegistrationBaseRecord>(allocater->New());
    rec->RecIdentifier = name;
    rec->RecQualifier = Qualifier;
    rec->RecHashValue = hash;
    rec->RecRegistrationType = Kind;
    // The one reference stands for the link that AddLink makes. Names registered under this record
    // and imports into other registers add their own.
    rec->RecRefCount = 1;
    if (Qualifier) {
        // The new record keeps its qualifier alive, and ReleaseRegistration gives this reference
        // back when the record goes. A qualifier with three names under it and its own link thus
        // counts four.
        ++Qualifier->RecRefCount;
        // Tells DeferNames that the qualifier already has members; from then on it declines to put
        // off further names under it, so that registrations keep their order.
        std::atomic_ref(Qualifier->RecMembers).fetch_or(mbRegistered, std::memory_order_relaxed);
    }
    try {
        AddLink(rec);
    } catch (...) {
        ReleaseRegistration(rec);
        throw;
    }
    Registration = rec;
    return false;
}

// Makes a record of another register visible here under its own name and qualifier. The record is
// shared, not copied. Importing the same record twice is harmless, while a different record with
// the same name and qualifier raises EImportIdentifier.
void TIdentifierRegister::Import(PRegistrationBaseRecord Registration)
{
    std::lock_guard lock(FAllocaters->Lock);
    const uint32_t hash = Registration->RecHashValue;
    // Names put off are registered first, so that a clash with one of them is noticed now and not
    // when it is first used.
    if (Registration->RecQualifier)
        RegisterDeferredNames(Registration->RecQualifier);
    else
        RegisterDeferredNames(hash);
    // Walks the chain itself instead of calling FindLink, because it must tell the same record,
    // which is fine, from another one with an equal name.
    for (PRegistrationLinkRecord l = SlotHead(FHashSlots[hash % FHashSlotCapacity]); l; l = l->RecHashSlotNext) {
        PRegistrationBaseRecord r = l->RecItem;
        if (r == Registration) return;
        if (r->RecHashValue == hash && r->RecQualifier == Registration->RecQualifier &&
            Rtl::SameText(r->Identifier(), Registration->Identifier()))
            Rtl::Raise<EImportIdentifier>(Format(SImportIdentifierExists, {KindPhrase(Registration->RecRegistrationType),
                                                                           EncodeQualifiedIdentifier(Registration),
                                                                           KindPhrase(r->RecRegistrationType)}));
    }
    // This register's link holds a reference of its own, so the record stays alive for whichever
    // of the two registers lets go last.
    ++Registration->RecRefCount;
    try {
        AddLink(Registration);
    } catch (...) {
        --Registration->RecRefCount;
        throw;
    }
}

// The pointer is kept without ownership: the destructor does not delete it, so the external
// register has to outlive the lookups made here. Registers must not refer to each other in a
// circle, since the searches below recurse into them and would not end.
void TIdentifierRegister::AddExternalRegister(TIdentifierRegister* ExternalRegister)
{
    FExternalRegisters.push_back(ExternalRegister);
}

// Looks for a name under the qualifier, then under its parents, then does the same in the external
// registers. A name in this register thus hides one outside, even when it was found at a distant
// parent. BaseHashValue is the hash of the name alone.
bool TIdentifierRegister::HashedFindDeep(PRegistrationBaseRecord Qualifier, UnicodeStringView Identifier,
                                         uint32_t BaseHashValue, PRegistrationBaseRecord& Registration) const
{
    for (PRegistrationBaseRecord q = Qualifier;;) {
        // The hash depends on the qualifier, so it is mixed anew for each step of the parent
        // chain. Without a qualifier the loop runs once, because ParentOf answers nullptr.
        if (PRegistrationLinkRecord link = FindLink(q, Identifier, BaseHashValue ^ QualifierIdentity(q))) {
            Registration = link->RecItem;
            return true;
        }
        q = ParentOf(q);
        if (!q) break;
    }
    // The register added last is asked first, so it can shadow names of those added earlier. It
    // gets the original qualifier, not the last parent reached, and walks the chain again over its
    // own names.
    for (auto it = FExternalRegisters.rbegin(); it != FExternalRegisters.rend(); ++it)
        if ((*it)->HashedFindDeep(Qualifier, Identifier, BaseHashValue, Registration)) return true;
    return false;
}

// ---- designator lookup ----------------------------------------------------------------

namespace {
// Answers of one search along a qualifier and its parents besides the
// refusals: nothing found, or found (the caller tells how).
constexpr auto NoHit = static_cast<TIdentifierInfoResult>(0xFF);
// Both values stay inside the designator search: DesignatorFindDeep turns FoundHere into one of
// the irsIdentifierFound answers and goes on searching after NoHit. They must differ from the real
// members of the enumeration.
constexpr auto FoundHere = static_cast<TIdentifierInfoResult>(0xFE);
}  // namespace

// Searches one chain of qualifier and parents in this register and judges whether the first hit
// fits the way it is used. A hit that does not fit ends the search with a refusal, so a nearer
// name hides an inherited one even when the latter would fit. Qualifier returns the place of the
// hit. ConsumesPropertyParams is only ever set to true, so the caller clears it.
TIdentifierInfoResult TIdentifierRegister::DesignatorFindLocal(PRegistrationBaseRecord& Qualifier, UnicodeStringView Identifier,
                                                               uint32_t IdentifierHashValue, int32_t ParameterCount,
                                                               TIdentifierInfoParameterKind ParameterKind, bool SelfUsed,
                                                               bool InheritedCall, PRegistrationBaseRecord& IdentifierInfo,
                                                               bool& ConsumesPropertyParams) const
{
    for (PRegistrationBaseRecord q = Qualifier;;) {
        PRegistrationLinkRecord link = FindLink(q, Identifier, IdentifierHashValue ^ QualifierIdentity(q));
        if (link) {
            PRegistrationBaseRecord rec = link->RecItem;
            const TIdentifierRegKind kind = rec->RecRegistrationType;
            TIdentifierInfoResult answer = FoundHere;
            if (IsComplexType(kind)) {
                // A type name followed by exactly one normal parameter is a type cast. Any other
                // count is refused, and so is a type reached through Self.
                if (ParameterKind == ipkNormal)
                    answer = ParameterCount == 1 && !SelfUsed ? irsIdentifierFoundAsTypeCast : ireFoundNoParamsSupported;
            } else if (kind == conProcedureContainer || kind == conMethodContainer) {
                PProcedureRecord first = As<TProcedureContainerRecord>(rec)->RecFirstProcedure;
                if (first) {
                    // Parameters of kind ipkProperty are not counted for the routine itself: it is
                    // looked up as if called without any.
                    int32_t wanted = ParameterKind == ipkProperty ? 0 : ParameterCount;
                    // A method's parameter count includes the instance. A call written with two
                    // parameters therefore looks for an overload that takes three.
                    if (kind == conMethodContainer) ++wanted;
                    PProcedureRecord chosen = nullptr;
                    // The overloads are sorted by ascending count, so the walk stops at the first
                    // one beyond the wanted number. With overloads for 1, 2 and 4 and a wanted 2,
                    // it passes 1, takes 2 and ends at 4.
                    for (PProcedureRecord p = first; p && p->RecParameterCount <= wanted; p = p->RecNext)
                        if (p->RecParameterCount == wanted) chosen = p;
                    // A count of -1 marks a routine that decides for itself how many parameters it
                    // takes; it sorts first, so looking at the head is enough. It is asked only
                    // when no overload matches exactly, which lets fixed overloads win.
                    if (!chosen && first->RecParameterCount == -1 &&
                        first->RecClass->AcceptableParameterCount(first->RecClass, first->RecContext, first->RecData, wanted))
                        chosen = first;
                    IdentifierInfo = rec;
                    if (!chosen) {
                        // The container is returned along with the refusal, so the caller can
                        // still name the routine whose parameter count did not match.
                        Qualifier = q;
                        return ireFoundParamCountMismatch;
                    }
                    const TProcedureType t = chosen->RecProcedureType;
                    // GenericAddDualProcedure attaches a second record to such routines. An
                    // inherited call gets that one in place of the entry in the overload list;
                    // without a second record the first is used.
                    if (InheritedCall && chosen->RecInheritSafe &&
                        (t == ptVirtualObjectProcedure || t == ptVirtualObjectFunction || t == ptConstructor))
                        chosen = chosen->RecInheritSafe;
                    rec = &chosen->RecBase;
                } else {
                    // With rec empty the test further down does not return, and the search moves
                    // on to the parent type.
                    rec = nullptr;   // a container without overloads is no hit here
                }
            } else if (kind == fcProperty) {
                auto* prop = As<TPropertyRecord>(rec);
                // A property takes no normal parameters, whatever its own parameter count.
                if (ParameterKind == ipkNormal) {
                    answer = ireFoundPropertyNoNormalParametersSupported;
                } else if (prop->RecParameterCount > 1) {
                    // The stored count is one higher than the number of parameters written: a
                    // count of 3 asks for two. When they match, ConsumesPropertyParams tells the
                    // caller that they belong to the property and not to the value it yields.
                    // Counts of 0 and 1 skip the test and leave the flag alone.
                    if (prop->RecParameterCount != ParameterCount + 1)
                        answer = ireFoundParamCountMismatch;
                    else
                        ConsumesPropertyParams = true;
                }
            } else if (ParameterKind == ipkNormal) {
                answer = ireFoundNoParamsSupported;
            }
            // Refusals come through here too, so IdentifierInfo and Qualifier describe the hit for
            // them as well.
            if (rec) {
                IdentifierInfo = rec;
                Qualifier = q;
                return answer;
            }
        }
        q = ParentOf(q);
        if (!q) return NoHit;
    }
}

// The full search for a name in code: Self's type with its parents, then unqualified names, then
// the external registers in the same manner. Own hits and own refusals end the search at once;
// external registers are asked when this one knows nothing of the name.
TIdentifierInfoResult TIdentifierRegister::DesignatorFindDeep(PRegistrationBaseRecord Qualifier, UnicodeStringView Identifier,
                                                              uint32_t IdentifierHashValue, int32_t ParameterCount,
                                                              TIdentifierInfoParameterKind ParameterKind,
                                                              bool ShouldRetryUnqualified, bool InheritedCall,
                                                              PRegistrationBaseRecord& SelfInfo,
                                                              PRegistrationBaseRecord& IdentifierInfo,
                                                              bool& ConsumesPropertyParams) const
{
    bool selfUsed = false;
    // An unqualified name is first tried as a member of Self, so members hide global names. The
    // retry is switched on, as otherwise names outside the type could not be reached from within a
    // method.
    if (!Qualifier && FSelfRegistrationComplexType) {
        Qualifier = FSelfRegistrationComplexType;
        ShouldRetryUnqualified = true;
        selfUsed = true;
    }
    PRegistrationBaseRecord start = Qualifier;
    for (bool retry = ShouldRetryUnqualified;;) {
        // DesignatorFindLocal moves its qualifier to the place of the hit. The copy keeps start
        // intact for the retry and, when it comes back empty, shows that the hit was an
        // unqualified name.
        PRegistrationBaseRecord at = start;
        // Self counts while its type is searched; the unqualified retry is a plain search.
        const bool onSelf = selfUsed && start;
        TIdentifierInfoResult answer = DesignatorFindLocal(at, Identifier, IdentifierHashValue, ParameterCount, ParameterKind,
                                                           onSelf, InheritedCall, IdentifierInfo, ConsumesPropertyParams);
        if (answer == FoundHere) {
            if (!at) return irsIdentifierFound;
            if (!onSelf) return irsIdentifierFoundQualified;
            SelfInfo = FSelfRegistration;
            return irsIdentifierFoundOnSelf;
        }
        // A refusal in this register is final: the name exists here but is used wrongly, and a
        // namesake elsewhere is not tried.
        if (answer != NoHit) return answer;
        // Runs at most one second round, without a qualifier. With start already empty the first
        // round was that search, and repeating it would find nothing new.
        if (retry && start) {
            retry = false;
            start = nullptr;
            continue;
        }
        break;
    }
    TIdentifierInfoResult remembered = ireIdentifierNotFound;
    for (auto it = FExternalRegisters.rbegin(); it != FExternalRegisters.rend(); ++it) {
        // Qualifier may by now be the type of Self, with the retry switched on. The external
        // register then searches that type in its own table before its unqualified names, and
        // leaves its own Self out because a qualifier is given.
        TIdentifierInfoResult answer = (*it)->DesignatorFindDeep(Qualifier, Identifier, IdentifierHashValue, ParameterCount,
                                                                 ParameterKind, ShouldRetryUnqualified, InheritedCall,
                                                                 SelfInfo, IdentifierInfo, ConsumesPropertyParams);
        if (answer == irsIdentifierFound) return answer;
        // The external register knows nothing of this register's Self and reports a hit on the
        // type as qualified. When the type came from Self, the answer is corrected here and the
        // instance added.
        if (answer == irsIdentifierFoundQualified) {
            if (!selfUsed) return answer;
            SelfInfo = FSelfRegistration;
            return irsIdentifierFoundOnSelf;
        }
        // These two refusals do not stop the search, since a register added earlier may still have
        // a fitting name. The lower enumeration value is remembered, so the order of
        // TIdentifierInfoResult decides which refusal is reported at the end.
        if (answer == ireFoundParamCountMismatch || answer == ireIdentifierNotFound) {
            remembered = std::min(remembered, answer);
            continue;
        }
        return std::min(answer, remembered);
    }
    return remembered;
}

// ---- dotted names ---------------------------------------------------------------------

bool TIdentifierRegister::FindQualifiedDeep(const UnicodeString& QualifiedIdentifier, PRegistrationBaseRecord Qualifier,
                                            PRegistrationBaseRecord& Registration)
{
    // The status of the walk tells malformed names from good ones, and this flag tells whether the
    // last part was found. A missing part in the middle ends the walk with dnOk and found still
    // false.
    bool found = false;
    PRegistrationBaseRecord q = Qualifier;
    TDottedName status = ForEachDottedPart(CodeParser(), QualifiedIdentifier, [&](UnicodeStringView part, bool last) {
        PRegistrationBaseRecord rec = nullptr;
        // Each part is searched below the record of the part before it, parents and external
        // registers included, so "Outer.Inner" also finds an Inner that Outer inherits.
        if (!HashedFindDeep(q, part, IdentifierHash(part), rec)) return false;
        if (last) {
            Registration = rec;
            found = true;
        }
        q = rec;
        return true;
    });
    RaiseDottedName(status, QualifiedIdentifier);
    return found;
}

// Registers a dotted name and creates the qualifiers that are missing. For "Outer.Inner.Item" it
// finds or adds Outer and Inner as plain qualifiers and gives Kind to Item alone. The result says
// whether the last part existed; a malformed name raises before anything is added.
bool TIdentifierRegister::FindOrAddQualifiedRegistration(const UnicodeString& Identifier, PRegistrationBaseRecord Qualifier,
                                                         PRegistrationBaseRecord& Registration, TIdentifierRegKind Kind,
                                                         bool ExceptionOnExist)
{
    bool existed = false;
    PRegistrationBaseRecord q = Qualifier;
    TDottedName status = ForEachDottedPart(CodeParser(), Identifier, [&](UnicodeStringView part, bool last) {
        if (last) {
            existed = FindOrAddRegistration(part, q, Registration, Kind, ExceptionOnExist);
        } else {
            PRegistrationBaseRecord rec = nullptr;
            // An existing record of whatever kind serves as the qualifier, so names can also be
            // added below a class or a data class.
            FindOrAddRegistration(part, q, rec, qQualifier, false);
            q = rec;
        }
        return true;
    });
    RaiseDottedName(status, Identifier);
    return existed;
}

// Splits a dotted name into the record of its qualifier and its last part. The last part is not
// looked up, so the answer is true for a new name under a known qualifier. A malformed name or an
// unknown qualifier gives false without raising, and Identifier is then unchanged.
bool TIdentifierRegister::TryDecodeQualifiedIdentifier(const UnicodeString& QualifiedIdentifier,
                                                       PRegistrationBaseRecord& Qualifier, UnicodeString& Identifier)
{
    Qualifier = nullptr;
    bool decoded = false;
    PRegistrationBaseRecord q = nullptr;
    TDottedName status = ForEachDottedPart(CodeParser(), QualifiedIdentifier, [&](UnicodeStringView part, bool last) {
        if (last) {
            // Copied, because the view ends with the walk: it points into the text or into a parse
            // result that is freed on return.
            Identifier = UnicodeString(part);
            Qualifier = q;
            decoded = true;
            return true;
        }
        // Looks in this register alone. Parents and external registers are passed over, so the
        // qualifier found is the one actually written and not an inherited namesake.
        PRegistrationLinkRecord link = FindLink(q, part, IdentifierHash(part) ^ QualifierIdentity(q));
        if (!link) return false;
        q = link->RecItem;
        return true;
    });
    if (!decoded) Qualifier = nullptr;
    return status == TDottedName::dnOk && decoded;
}

// Builds the full name from the inside out by putting each outer qualifier and a dot in front:
// Item becomes Inner.Item and then Outer.Inner.Item. Without a qualifier the identifier comes back
// as it is.
UnicodeString TIdentifierRegister::EncodeQualifiedIdentifier(PRegistrationBaseRecord Qualifier, UnicodeStringView Identifier)
{
    UnicodeString result(Identifier);
    for (PRegistrationBaseRecord q = Qualifier; q; q = q->RecQualifier) {
        result.insert(0, 1, u'.');
        result.insert(0, q->Identifier());
    }
    return result;
}

UnicodeString TIdentifierRegister::EncodeQualifiedIdentifier(PRegistrationBaseRecord Identifier)
{
    return Identifier ? EncodeQualifiedIdentifier(Identifier->RecQualifier, Identifier->Identifier()) : UnicodeString();
}

// ---- Self and host types ------------------------------------------------------------------

void TIdentifierRegister::SetSelfRegistration(PRegistrationBaseRecord Value)
{
    // Clears both fields together: DesignatorFindDeep tests the type and hands out the
    // registration, so the two must be set or empty at the same time.
    if (!Value) {
        FSelfRegistration = nullptr;
        FSelfRegistrationComplexType = nullptr;
        return;
    }
    PRegistrationBaseRecord type = nullptr;
    switch (Value->RecRegistrationType) {
    case crtObject: type = As<TObjectConstRecord>(Value)->RecTypeID; break;
    case crtBoxedValue: type = As<TBoxedValueConstRecord>(Value)->RecTypeID; break;
    // A class stands for itself, so its members can be reached without an instance record. For
    // values and variables the type is the one they were registered with.
    case ctqClass: type = Value; break;
    case lcLocal:
    case lcLocalReadOnly: type = As<TLocalRecord>(Value)->RecTypeID; break;
    default: break;
    }
    // Checked before the fields are written, so a refused value leaves the former Self in force.
    // Values without a type, and types that are not a class, interface or data class, have no
    // members to offer.
    if (!type || !IsComplexType(type->RecRegistrationType)) Rtl::Raise<EIdentifierRegisterException>(SInvalidOperation);
    FSelfRegistration = Value;
    FSelfRegistrationComplexType = type;
}

// Finds the register whose Self applies: this one first, then the external ones, starting with the
// last added and going into the depth of each. Owner is left alone when there is none.
bool TIdentifierRegister::FindSelfRegistrationOwner(TIdentifierRegister*& Owner)
{
    if (FSelfRegistration) {
        Owner = this;
        return true;
    }
    for (auto it = FExternalRegisters.rbegin(); it != FExternalRegisters.rend(); ++it)
        if ((*it)->FindSelfRegistrationOwner(Owner)) return true;
    return false;
}

// Attaches the cache of host types. Passing nullptr detaches it, after which functions and fields
// registered without a type stay without one.
void TIdentifierRegister::SetSTR(TStructuredTypeIdentifierIdentifierRegisterRegistration* Value)
{
    FSTR = Value;
    if (Value) {
        // Cells filled for another register would point into its records.
        if (Value->FIdentifierRegister != this) Value->ClearCells();
        // Set before the call below, which registers the standard types through this very pointer.
        Value->FIdentifierRegister = this;
        Value->RegisterStandardTypes();
    }
}

// The type given to a function or property registered without one, taken from the value kind its
// class returns. Without a host-type cache there is none and the type stays nullptr.
PRegistrationBaseRecord TIdentifierRegister::DefaultTypeOf(TAbstractFunctionClass FunctionClass) const
{
    return FSTR ? FSTR->GetBaseTypeType(FunctionClass->GetClassBaseType()) : nullptr;
}

// ---- procedures ------------------------------------------------------------------------

bool TIdentifierRegister::FindOrAddProcedureOverload(UnicodeStringView Identifier, PRegistrationBaseRecord Qualifier,
                                                     int32_t ParameterCount, PRegistrationBaseRecord& Container,
                                                     PProcedureRecord& Overload, bool IsMethod, bool CreateIfMissing)
{
    // Held over the lookup and the insertion, so two threads cannot add the same overload. The
    // lock is recursive, and FindOrAddRegistration takes it again.
    std::lock_guard lock(FAllocaters->Lock);
    const TIdentifierRegKind containerKind = IsMethod ? conMethodContainer : conProcedureContainer;
    PRegistrationBaseRecord rec = nullptr;
    // False alone is ambiguous: it comes back both for a container just created and, with crtNone,
    // for a name that does not exist. An empty rec tells the second case.
    if (!FindOrAddRegistration(Identifier, Qualifier, rec, CreateIfMissing ? containerKind : crtNone, false) && !rec)
        return false;
    // The name may already belong to a constant, a type or the other sort of container. Procedures
    // and methods are kept apart because their parameter counts are read differently.
    if (rec->RecRegistrationType != containerKind) RaiseDuplicate(Qualifier, Identifier, KindPhrase(containerKind), rec->RecRegistrationType);
    Container = rec;
    auto* container = As<TProcedureContainerRecord>(rec);
    PProcedureRecord after = nullptr;
    // The list is kept in ascending order of parameter count, which the designator lookup depends
    // on to stop early. after ends up as the last overload with a smaller count, or nullptr when
    // the new one belongs in front.
    for (PProcedureRecord p = container->RecFirstProcedure; p && p->RecParameterCount <= ParameterCount; p = p->RecNext) {
        if (p->RecParameterCount == ParameterCount) {
            Overload = p;
            return true;
        }
        after = p;
    }
    if (CreateIfMissing) {
        auto* overload = static_cast<PProcedureRecord>(FAllocaters->Procedures->New());
        // Overloads share the container's string record, so its count is raised. The qualifier is
        // copied without counting, since the container already holds a reference on it.
        TUnicodeStrRec::AddRef(rec->RecIdentifier);
        overload->RecBase.RecIdentifier = rec->RecIdentifier;
        overload->RecBase.RecQualifier = rec->RecQualifier;
        overload->RecBase.RecRegistrationType = IsMethod ? fcMethod : fcProcedure;
        overload->RecParameterCount = ParameterCount;
        // The link to change is either the list head or the next pointer of the preceding
        // overload. Adding 2 to a list of 1 and 3 takes the link out of 1, points the new record
        // at 3 and stores it in that link.
        PProcedureRecord& link = after ? after->RecNext : container->RecFirstProcedure;
        overload->RecNext = link;
        link = overload;
        Overload = overload;
    }
    // False means that the overload did not exist before. With CreateIfMissing it is now in the
    // list with its name and count; its class, data, context and type are left for the caller to
    // fill in.
    return false;
}

namespace {
struct TNewOverload {
    PRegistrationBaseRecord Container;
    PProcedureRecord Overload;
};
}  // namespace

static TNewOverload AddOverload(TIdentifierRegister& Register, PRegistrationBaseRecord Qualifier, UnicodeStringView Identifier,
                                TProcedureType ProcedureType, TAbstractFunctionClass FunctionClass, void* Data, void* Context,
                                bool IsMethod)
{
    // The function class tells its own parameter count and may use Data and Context for it, so
    // both must be usable at the time of registration.
    const int32_t count = FunctionClass->GetParameterCount(FunctionClass, Context, Data);
    TNewOverload r{nullptr, nullptr};
    // Overloads differ by parameter count alone. A second routine with the same name and count is
    // refused even when its parameter types differ, as the lookup could not choose between them.
    if (Register.FindOrAddProcedureOverload(Identifier, Qualifier, count, r.Container, r.Overload, IsMethod, true))
        Rtl::Raise<EIdentifierRegister>(Format(
            SMatchingSignatureExists,
            {ProcedureTypeDescription(ProcedureType), TIdentifierRegister::EncodeQualifiedIdentifier(Qualifier, Identifier),
             ProcedureTypeDescription(r.Overload->RecProcedureType),
             VisibleParameterCount(r.Overload->RecProcedureType, r.Overload->RecParameterCount)}));
    return r;
}

// Registers one routine and is the common end of the Add methods for functions, procedures and
// methods below. The result is the container, shared by the overloads of the name, and not the
// record of the overload itself.
PRegistrationBaseRecord TIdentifierRegister::GenericAddProcedure(PRegistrationBaseRecord Qualifier, UnicodeStringView Identifier,
                                                                 TProcedureType ProcedureType,
                                                                 TAbstractFunctionClass AbstractFunctionClass,
                                                                 PRegistrationBaseRecord TypeID, void* Data, void* Context)
{
    TNewOverload r = AddOverload(*this, Qualifier, Identifier, ProcedureType, AbstractFunctionClass, Data, Context,
                                 IsMethodType(ProcedureType));
    // A function needs a result type for later lookups on its value; left out, it follows from the
    // class. A procedure keeps nullptr.
    if (IsFunctionType(ProcedureType) && !TypeID) TypeID = DefaultTypeOf(AbstractFunctionClass);
    r.Overload->RecClass = AbstractFunctionClass;
    r.Overload->RecData = Data;
    r.Overload->RecContext = Context;
    r.Overload->RecTypeID = TypeID;
    r.Overload->RecProcedureType = ProcedureType;
    return r.Container;
}

// Registers a routine in two forms under one name. The first form enters the overload list and
// alone determines the parameter count and the default type, so both forms have to agree in these.
PRegistrationBaseRecord TIdentifierRegister::GenericAddDualProcedure(
    PRegistrationBaseRecord Qualifier, UnicodeStringView Identifier, TProcedureType ProcedureTypeV,
    TProcedureType ProcedureTypeNV, TAbstractFunctionClass AbstractFunctionClassV,
    TAbstractFunctionClass AbstractFunctionClassNV, PRegistrationBaseRecord TypeID, void* DataV, void* DataNV,
    void* ContextV, void* ContextNV)
{
    // Held until the second record is attached, so another registration cannot come between the
    // two steps.
    std::lock_guard lock(FAllocaters->Lock);
    TNewOverload r = AddOverload(*this, Qualifier, Identifier, ProcedureTypeV, AbstractFunctionClassV, DataV, ContextV,
                                 IsDualMethodType(ProcedureTypeV));
    if (IsFunctionType(ProcedureTypeV) && !TypeID) TypeID = DefaultTypeOf(AbstractFunctionClassV);
    PProcedureRecord v = r.Overload;
    v->RecClass = AbstractFunctionClassV;
    v->RecData = DataV;
    v->RecContext = ContextV;
    v->RecTypeID = TypeID;
    v->RecProcedureType = ProcedureTypeV;
    // The second record is not put into the overload list, where it would clash with the first by
    // its count. It is reached through RecInheritSafe, and it counts its own reference on the
    // shared name.
    auto* twin = static_cast<PProcedureRecord>(FAllocaters->Procedures->New());
    TUnicodeStrRec::AddRef(v->RecBase.RecIdentifier);
    twin->RecBase.RecIdentifier = v->RecBase.RecIdentifier;
    twin->RecBase.RecRegistrationType = v->RecBase.RecRegistrationType;
    twin->RecClass = AbstractFunctionClassNV;
    twin->RecData = DataNV;
    twin->RecContext = ContextNV;
    twin->RecTypeID = TypeID;
    twin->RecProcedureType = ProcedureTypeNV;
    v->RecInheritSafe = twin;
    return r.Container;
}

PRegistrationBaseRecord TIdentifierRegister::AddFunction(UnicodeStringView Identifier, TAbstractFunctionClass FunctionClass,
                                                         PRegistrationBaseRecord TypeID, void* Data, void* Context,
                                                         PRegistrationBaseRecord Qualifier)
{
    return GenericAddProcedure(Qualifier, Identifier, ptFunction, FunctionClass, TypeID, Data, Context);
}

// A procedure yields no value, so no type is passed on; GenericAddProcedure looks up a default for
// functions only.
PRegistrationBaseRecord TIdentifierRegister::AddProcedure(UnicodeStringView Identifier, TProcessItemProcedureClass FunctionClass,
                                                          void* Data, void* Context, PRegistrationBaseRecord Qualifier)
{
    return GenericAddProcedure(Qualifier, Identifier, ptProcedure, FunctionClass, nullptr, Data, Context);
}

// The class record becomes the qualifier and ptObjectFunction makes the name a method.
// FunctionClass must count the instance as a parameter, because the lookup adds one for it.
void TIdentifierRegister::AddObjectFunction(UnicodeStringView Identifier, PClassRecord ClassQualifier,
                                            TAbstractFunctionClass FunctionClass, PRegistrationBaseRecord TypeID, void* Data,
                                            void* Context)
{
    GenericAddProcedure(Base(ClassQualifier), Identifier, ptObjectFunction, FunctionClass, TypeID, Data, Context);
}

void TIdentifierRegister::AddClassFunction(UnicodeStringView Identifier, PClassRecord ClassQualifier,
                                           TAbstractFunctionClass FunctionClass, PRegistrationBaseRecord TypeID, void* Data,
                                           void* Context)
{
    GenericAddProcedure(Base(ClassQualifier), Identifier, ptClassFunction, FunctionClass, TypeID, Data, Context);
}

PRegistrationBaseRecord TIdentifierRegister::AddObjectProcedure(UnicodeStringView Identifier, PClassRecord ClassQualifier,
                                                                TProcessItemProcedureClass FunctionClass, void* Data,
                                                                void* Context)
{
    return GenericAddProcedure(Base(ClassQualifier), Identifier, ptObjectProcedure, FunctionClass, nullptr, Data, Context);
}

// No type can be given here: nullptr goes to GenericAddProcedure, which supplies a default if
// IsFunctionType counts ptConstructor as a function.
void TIdentifierRegister::AddObjectContructor(UnicodeStringView Identifier, PClassRecord ClassQualifier,
                                              TAbstractFunctionClass FunctionClass, void* Data, void* Context)
{
    GenericAddProcedure(Base(ClassQualifier), Identifier, ptConstructor, FunctionClass, nullptr, Data, Context);
}

void TIdentifierRegister::AddInterfaceFunction(UnicodeStringView Identifier, PInterfaceQualifierRecord InterfaceQualifier,
                                               TAbstractFunctionClass FunctionClass, PRegistrationBaseRecord TypeID,
                                               void* Data, void* Context)
{
    GenericAddProcedure(Base(InterfaceQualifier), Identifier, ptInterfaceFunction, FunctionClass, TypeID, Data, Context);
}

void TIdentifierRegister::AddInterfaceProcedure(UnicodeStringView Identifier, PInterfaceQualifierRecord InterfaceQualifier,
                                                TProcessItemProcedureClass FunctionClass, void* Data, void* Context)
{
    GenericAddProcedure(Base(InterfaceQualifier), Identifier, ptInterfaceProcedure, FunctionClass, nullptr, Data, Context);
}

// ---- properties -----------------------------------------------------------------------

PPropertyRecord TIdentifierRegister::GenericAddProperty(UnicodeStringView Identifier, PRegistrationBaseRecord Qualifier,
                                                        TAbstractFunctionClass GetterFunctionClass,
                                                        TProcessItemProcedureClass SetterFunctionClass,
                                                        PRegistrationBaseRecord TypeID, void* GetterData, void* SetterData,
                                                        void* GetterContext, void* SetterContext)
{
    int32_t count;
    if (GetterFunctionClass) {
        count = GetterFunctionClass->GetParameterCount(GetterFunctionClass, GetterContext, GetterData);
        // A setter takes what the getter takes plus the new value: a getter with 2 parameters
        // needs a setter with 3. The check comes before the registration, so a mismatch leaves no
        // half-made property behind.
        if (SetterFunctionClass &&
            SetterFunctionClass->GetParameterCount(SetterFunctionClass, SetterContext, SetterData) != count + 1)
            Rtl::Raise<EInvalidOperation>(Format(SGetterSetterMismatch, {Identifier}));
    } else if (SetterFunctionClass) {
        // Without a getter the count is derived from the setter by taking off the value, so that
        // RecParameterCount has the same meaning in both cases.
        count = SetterFunctionClass->GetParameterCount(SetterFunctionClass, SetterContext, SetterData) - 1;
    } else {
        // Neither accessor: nothing could ever serve the property.
        Rtl::Raise<EInvalidOperation>(Format(SGetterSetterMismatch, {Identifier}));
    }
    PRegistrationBaseRecord rec = nullptr;
    // Properties have no overloads, so a name already in use under this qualifier raises
    // EDuplicateIdentifier.
    FindOrAddRegistration(Identifier, Qualifier, rec, fcProperty, true);
    // Only a getter yields a value whose kind can be asked for. A property that can just be
    // written keeps the type it was given, which may be nullptr.
    if (!TypeID && GetterFunctionClass) TypeID = DefaultTypeOf(GetterFunctionClass);
    auto* prop = As<TPropertyRecord>(rec);
    prop->RecGetterClass = GetterFunctionClass;
    prop->RecSetterClass = SetterFunctionClass;
    prop->RecGetterData = GetterData;
    prop->RecSetterData = SetterData;
    prop->RecGetterContext = GetterContext;
    prop->RecSetterContext = SetterContext;
    prop->RecTypeID = TypeID;
    prop->RecParameterCount = count;
    return prop;
}

// A type has at most one default property. The slot is a field of the type's record, passed by
// reference so that classes, interfaces and pointer types can share the check; Phrase names the
// sort of type in the message.
void TIdentifierRegister::SetDefaultProperty(PPropertyRecord& Slot, PPropertyRecord Property, std::u16string_view Phrase)
{
    if (Slot)
        Rtl::Raise<EInvalidOperation>(Format(SDefaultPropertyAlreadySupplied, {Phrase, Property->RecBase.Identifier()}));
    Slot = Property;
}

PPropertyRecord TIdentifierRegister::AddObjectProperty(UnicodeStringView Identifier, PClassRecord ClassQualifier,
                                                       TAbstractFunctionClass GetterFunctionClass,
                                                       TProcessItemProcedureClass SetterFunctionClass,
                                                       PRegistrationBaseRecord TypeID, bool IsDefault, void* GetterData,
                                                       void* SetterData, void* GetterContext, void* SetterContext)
{
    PPropertyRecord prop = GenericAddProperty(Identifier, Base(ClassQualifier), GetterFunctionClass, SetterFunctionClass, TypeID,
                                              GetterData, SetterData, GetterContext, SetterContext);
    if (IsDefault) SetDefaultProperty(ClassQualifier->RecDefaultProperty, prop, SKindClass);
    return prop;
}

// The short form hands the same data and context to getter and setter. Accessors that need
// different ones use the form above.
void TIdentifierRegister::AddObjectProperty(UnicodeStringView Identifier, PClassRecord ClassQualifier,
                                            TAbstractFunctionClass GetterFunctionClass,
                                            TProcessItemProcedureClass SetterFunctionClass, PRegistrationBaseRecord TypeID,
                                            bool IsDefault, void* Data, void* Context)
{
    AddObjectProperty(Identifier, ClassQualifier, GetterFunctionClass, SetterFunctionClass, TypeID, IsDefault, Data, Data,
                      Context, Context);
}

// Class properties are recorded exactly like object properties, in the same namespace, and they
// compete for the same default slot.
void TIdentifierRegister::AddClassProperty(UnicodeStringView Identifier, PClassRecord ClassQualifier,
                                           TAbstractFunctionClass GetterFunctionClass,
                                           TProcessItemProcedureClass SetterFunctionClass, PRegistrationBaseRecord TypeID,
                                           bool IsDefault, void* Data, void* Context)
{
    AddObjectProperty(Identifier, ClassQualifier, GetterFunctionClass, SetterFunctionClass, TypeID, IsDefault, Data, Context);
}

void TIdentifierRegister::AddInterfaceProperty(UnicodeStringView Identifier, PInterfaceQualifierRecord InterfaceQualifier,
                                               TAbstractFunctionClass GetterFunctionClass,
                                               TProcessItemProcedureClass SetterFunctionClass, PRegistrationBaseRecord TypeID,
                                               bool IsDefault, void* Data, void* Context)
{
    PPropertyRecord prop = GenericAddProperty(Identifier, Base(InterfaceQualifier), GetterFunctionClass, SetterFunctionClass,
                                              TypeID, Data, Data, Context, Context);
    if (IsDefault) SetDefaultProperty(InterfaceQualifier->RecDefaultProperty, prop, SKindInterfaceQualifier);
}

void TIdentifierRegister::AddPointerTypeTargetProperty(UnicodeStringView Identifier, PPointerTypeRecord PointerTypeQualifier,
                                                       TAbstractFunctionClass GetterFunctionClass,
                                                       TProcessItemProcedureClass SetterFunctionClass,
                                                       PRegistrationBaseRecord TypeID, bool IsDefault, void* Data,
                                                       void* Context)
{
    PPropertyRecord prop = GenericAddProperty(Identifier, Base(PointerTypeQualifier), GetterFunctionClass, SetterFunctionClass,
                                              TypeID, Data, Data, Context, Context);
    if (IsDefault) SetDefaultProperty(PointerTypeQualifier->RecDefaultProperty, prop, SKindPointerType);
}

// ---- data classes and type records -----------------------------------------------------------

bool TIdentifierRegister::AddDataClass(UnicodeStringView Identifier, PDataClassTypeRecord& Registration, bool ExceptionOnExist,
                                       PRegistrationBaseRecord Qualifier)
{
    // With ExceptionOnExist off, true reports that the name was there before. The data class
    // itself is not attached here: a new record comes back for the caller to complete.
    PRegistrationBaseRecord rec = nullptr;
    const bool existed = FindOrAddRegistration(Identifier, Qualifier, rec, ctqDataClassType, ExceptionOnExist);
    Registration = As<TDataClassTypeRecord>(rec);
    return existed;
}

PRegistrationBaseRecord TIdentifierRegister::AddFieldManagement(PDataClassTypeRecord ClassTypeInfo, UnicodeStringView Identifier,
                                                                TBasicFieldManagement* Value, PRegistrationBaseRecord TypeID)
{
    PRegistrationBaseRecord rec = nullptr;
    FindOrAddRegistration(Identifier, Base(ClassTypeInfo), rec, dcFieldManagement, true);
    auto* field = As<TFieldManagementRecord>(rec);
    field->RecFieldManagement = Value;
    // A type given by the caller wins. Otherwise it follows from the value kind of the field,
    // which needs a host-type cache; without one the field has no type.
    field->RecTypeID = TypeID ? TypeID : FSTR ? FSTR->GetBaseTypeType(Value->GetVType()) : nullptr;
    return rec;
}

PRegistrationBaseRecord TIdentifierRegister::AddVirtualMethodSlot(PDataClassTypeRecord ClassTypeInfo, UnicodeStringView Identifier,
                                                                  int32_t SlotIndex)
{
    PRegistrationBaseRecord rec = nullptr;
    FindOrAddRegistration(Identifier, Base(ClassTypeInfo), rec, dcVirtualMethodSlot, true);
    // The slot is built with the data class the type record holds at this moment, so RecDataClass
    // has to be set before slots are added.
    As<TVirtualMethodSlotRecord>(rec)->RecVirtualMethodSlot = new TVirtualMethodSlot(SlotIndex, ClassTypeInfo->RecDataClass);
    return rec;
}

// Finds or registers a host class together with its ancestors. Repeated calls with the same class
// give the same record, so it can be used freely wherever a class type is needed. The same name
// for a different class raises EIdentifierNotUnique.
PClassRecord TIdentifierRegister::GetClassQualifier(Rtl::TClass RegClass, UnicodeStringView RegIdentifier,
                                                    PRegistrationBaseRecord Qualifier)
{
    const UnicodeStringView name = RegIdentifier.empty() ? RegClass->Name : RegIdentifier;
    PRegistrationBaseRecord rec = nullptr;
    if (FindOrAddRegistration(name, Qualifier, rec, ctqClass, false)) {
        if (rec->RecRegistrationType != ctqClass) RaiseDuplicate(Qualifier, name, SKindClass, rec->RecRegistrationType);
        if (As<TClassRecord>(rec)->RecValue != RegClass) RaiseNotUnique(Qualifier, name, SKindClass);
        return As<TClassRecord>(rec);
    }
    auto* cls = As<TClassRecord>(rec);
    cls->RecValue = RegClass;
    // The ancestors are registered under their own names in the same qualifier; RegIdentifier
    // renames the class alone. The recursion ends at a class without a parent or at one already
    // registered, whose own chain was linked when it was added.
    if (RegClass->Parent) cls->RecParent = GetClassQualifier(RegClass->Parent, {}, Qualifier);
    return cls;
}

// Finds or registers an interface and its parents. An explicit Parent takes the place of the one
// in the descriptor, but just for a new record: for an existing one it is ignored.
PInterfaceQualifierRecord TIdentifierRegister::GetInterfaceQualifier(PInterfaceTypeInfo TypeInfo, PInterfaceQualifierRecord Parent,
                                                                     UnicodeStringView RegIdentifier,
                                                                     PRegistrationBaseRecord Qualifier)
{
    const UnicodeStringView name = RegIdentifier.empty() ? TypeInfo->Name : RegIdentifier;
    PRegistrationBaseRecord rec = nullptr;
    if (FindOrAddRegistration(name, Qualifier, rec, ctqInterface, false)) {
        if (rec->RecRegistrationType != ctqInterface)
            RaiseDuplicate(Qualifier, name, SKindInterfaceQualifier, rec->RecRegistrationType);
        // The GUID decides whether an existing record means the same interface, so a second
        // descriptor with an equal GUID and name is accepted.
        if (As<TInterfaceQualifierRecord>(rec)->RecGUID != TypeInfo->Guid) RaiseNotUnique(Qualifier, name, SKindInterfaceQualifier);
        return As<TInterfaceQualifierRecord>(rec);
    }
    auto* intf = As<TInterfaceQualifierRecord>(rec);
    intf->RecGUID = TypeInfo->Guid;
    // Without an explicit parent the descriptor's chain is followed: IStream registers
    // ISequentialStream, which in turn registers IInterface, where Parent is nil and the recursion
    // ends.
    if (Parent)
        intf->RecParent = Parent;
    else if (TypeInfo->Parent)
        intf->RecParent = GetInterfaceQualifier(TypeInfo->Parent, nullptr, {}, Qualifier);
    return intf;
}

PSimpleTypeRecord TIdentifierRegister::GetSimpleType(PTypeInfo TypeInfo, UnicodeStringView RegIdentifier,
                                                     PRegistrationBaseRecord Qualifier)
{
    const UnicodeStringView name = RegIdentifier.empty() ? TypeInfo->Name : RegIdentifier;
    TBoxedValueKind vtype;
    // Settled before the name is touched, so an unsupported type raises without leaving a record
    // behind.
    if (!TryGetSimpleTypeVType(TypeInfo, vtype))
        Rtl::Raise<EInvalidType>(Format(SIdentifierNotSupportedAs, {EncodeQualifiedIdentifier(Qualifier, name), SKindSimpleType}));
    PRegistrationBaseRecord rec = nullptr;
    if (FindOrAddRegistration(name, Qualifier, rec, tSimpleType, false)) {
        if (rec->RecRegistrationType != tSimpleType) RaiseDuplicate(Qualifier, name, SKindSimpleType, rec->RecRegistrationType);
        // The record keeps the value kind and not the descriptor. Two host types under one name
        // are therefore accepted as the same when their values are held in the same kind.
        if (As<TSimpleTypeRecord>(rec)->RecVType != vtype) RaiseNotUnique(Qualifier, name, SKindSimpleType);
        return As<TSimpleTypeRecord>(rec);
    }
    As<TSimpleTypeRecord>(rec)->RecVType = vtype;
    return As<TSimpleTypeRecord>(rec);
}

PPointerTypeRecord TIdentifierRegister::GetPointerType(PTypeInfo TypeInfo, UnicodeStringView Identifier,
                                                       PRegistrationBaseRecord Qualifier)
{
    const UnicodeStringView name = Identifier.empty() ? TypeInfo->Name : Identifier;
    PRegistrationBaseRecord rec = nullptr;
    if (FindOrAddRegistration(name, Qualifier, rec, qPointerType, false)) {
        if (rec->RecRegistrationType != qPointerType) RaiseDuplicate(Qualifier, name, SKindPointerType, rec->RecRegistrationType);
        // Here the descriptor itself is kept and compared by address, so a pointer type must be
        // registered again with the very same descriptor.
        if (As<TPointerTypeRecord>(rec)->RecTypeInfo != TypeInfo) RaiseNotUnique(Qualifier, name, SKindPointerType);
        return As<TPointerTypeRecord>(rec);
    }
    As<TPointerTypeRecord>(rec)->RecTypeInfo = TypeInfo;
    return As<TPointerTypeRecord>(rec);
}

// ---- name resolution: the lookups the parser asks for ------------------------------------------

TIdentifierInfoResult TIdentifierRegister::FindIdentifier(void* Qualifier, UnicodeStringView Identifier, int32_t ParameterCount,
                                                          TIdentifierInfoParameterKind ParameterKind, void*& SelfInfo,
                                                          void*& IdentifierInfo, bool& ConsumesPropertyParams)
{
    // The search sets this flag but does not clear it, so it has to start out false for each
    // lookup.
    ConsumesPropertyParams = false;
    // The caller's values go in and come back through typed copies, so what the search does not
    // set returns unchanged. Callers should judge by the answer and not by a pointer being filled.
    PRegistrationBaseRecord self = Rec(SelfInfo);
    PRegistrationBaseRecord info = Rec(IdentifierInfo);
    const TIdentifierInfoResult answer =
        DesignatorFindDeep(Rec(Qualifier), Identifier, IdentifierHash(Identifier), ParameterCount, ParameterKind, false, false,
                           self, info, ConsumesPropertyParams);
    SelfInfo = self;
    IdentifierInfo = info;
    return answer;
}

// Resolves a name after "inherited": the search begins at the parent of Self's type, so members of
// the type itself are passed over. It needs a Self whose type is a data class with a parent;
// otherwise it answers ireNoInheritedInstance and leaves the output parameters as they were.
TIdentifierInfoResult TIdentifierRegister::FindInheritedIdentifier(UnicodeStringView Identifier, int32_t ParameterCount,
                                                                   TIdentifierInfoParameterKind ParameterKind, void*& SelfInfo,
                                                                   void*& IdentifierInfo, bool& ConsumesPropertyParams)
{
    TIdentifierRegister* owner = nullptr;
    // Self may be set in an external register. From here on that register is used for the search
    // as well, since the type and its members are known from there.
    if (!FindSelfRegistrationOwner(owner)) return ireNoInheritedInstance;
    PRegistrationBaseRecord type = owner->FSelfRegistrationComplexType;
    if (!type || type->RecRegistrationType != ctqDataClassType) return ireNoInheritedInstance;
    PRegistrationBaseRecord parent = Base(As<TDataClassTypeRecord>(type)->RecParent);
    if (!parent) return ireNoInheritedInstance;
    SelfInfo = owner->FSelfRegistration;
    ConsumesPropertyParams = false;
    PRegistrationBaseRecord self = owner->FSelfRegistration;   // the lookup below does not change it
    PRegistrationBaseRecord info = Rec(IdentifierInfo);
    // The parent is given as qualifier, so the search does not start from Self again, and the
    // retry is off, so no unqualified name can pass as inherited. The true argument selects the
    // inherit-safe form of a routine.
    const TIdentifierInfoResult answer = owner->DesignatorFindDeep(parent, Identifier, IdentifierHash(Identifier), ParameterCount,
                                                                   ParameterKind, false, true, self, info, ConsumesPropertyParams);
    IdentifierInfo = info;
    // The hits are reported as one answer, because the caller asked for a member of a known parent
    // and the instance is already in SelfInfo.
    return IsIdentifierFound(answer) ? irsIdentifierFoundQualified : answer;
}

// ---- typed lookups -------------------------------------------------------------------------

PRegistrationBaseRecord TIdentifierRegister::FindTyped(const UnicodeString& QualifiedIdentifier, std::u16string_view WantedPhrase,
                                                       bool (*Accept)(TIdentifierRegKind))
{
    // The common path of the typed getters. It raises EIdentifierNotFound in two wordings, one for
    // a name that does not exist and one for a name of the wrong kind, so a record that is
    // returned is of an accepted kind and the caller may cast it.
    PRegistrationBaseRecord r = nullptr;
    if (!FindQualifiedDeep(QualifiedIdentifier, nullptr, r))
        Rtl::Raise<EIdentifierNotFound>(Format(SRequestedNotFound, {WantedPhrase, QualifiedIdentifier}));
    if (!Accept(r->RecRegistrationType))
        Rtl::Raise<EIdentifierNotFound>(
            Format(SRequestedFoundOther, {WantedPhrase, QualifiedIdentifier, KindPhrase(r->RecRegistrationType)}));
    return r;
}

PClassRecord TIdentifierRegister::GetClassQualifier(const UnicodeString& QualifiedIdentifier)
{
    return As<TClassRecord>(FindTyped(QualifiedIdentifier, SKindClass, [](TIdentifierRegKind k) { return k == ctqClass; }));
}

PDataClassTypeRecord TIdentifierRegister::GetDataClassType(const UnicodeString& QualifiedIdentifier)
{
    // Noted before the lookup, so the use is on record even when the name turns out to be missing
    // and the next call raises.
    Utils::NoteAttributeUse(QualifiedIdentifier, Utils::TAttributeUse::auTypeName);
    return As<TDataClassTypeRecord>(
        FindTyped(QualifiedIdentifier, SKindDataClass, [](TIdentifierRegKind k) { return k == ctqDataClassType; }));
}

bool TIdentifierRegister::GetDataClass(const UnicodeString& Identifier, TDataClassType*& Value)
{
    Value = GetDataClassType(Identifier)->RecDataClass;
    // The answer is true whenever the call returns at all: an unknown name raises in
    // GetDataClassType.
    return true;
}

PRegistrationBaseRecord TIdentifierRegister::GetDataTypeInfo(const UnicodeString& QualifiedIdentifier)
{
    Utils::NoteAttributeUse(QualifiedIdentifier, Utils::TAttributeUse::auTypeName);
    return FindTyped(QualifiedIdentifier, SKindType, [](TIdentifierRegKind k) {
        // Lists the kinds that can be the type of a value. A new type kind has to be added here,
        // or it will be refused as a data type although it is registered.
        return k == ctqClass || k == ctqInterface || k == ctqDataClassType || k == qEnumeration || k == tSimpleType ||
               k == qPointerType;
    });
}

bool TIdentifierRegister::GetFieldManagement(const UnicodeString& QualifiedIdentifier, TBasicFieldManagement*& Value)
{
    Utils::NoteAttributeUse(QualifiedIdentifier, Utils::TAttributeUse::auField);
    Value = As<TFieldManagementRecord>(
                FindTyped(QualifiedIdentifier, SKindFieldManagement, [](TIdentifierRegKind k) { return k == dcFieldManagement; }))
                ->RecFieldManagement;
    return true;
}

PLocalRecord TIdentifierRegister::GetLocal(const UnicodeString& QualifiedIdentifier)
{
    // Accepts variables that can be written. A read-only local has the kind lcLocalReadOnly and is
    // answered with the wrong-kind error.
    return As<TLocalRecord>(FindTyped(QualifiedIdentifier, SKindLocal, [](TIdentifierRegKind k) { return k == lcLocal; }));
}

Rtl::TObject* TIdentifierRegister::GetVirtualMethodSlot(PRegistrationBaseRecord Qualifier, const UnicodeString& Identifier)
{
    // The full name is built up front because each of the three messages below may need it.
    const UnicodeString name = EncodeQualifiedIdentifier(Qualifier, Identifier);
    if (!Qualifier || Qualifier->RecRegistrationType != ctqDataClassType)
        Rtl::Raise<EIdentifierResolving>(Format(SVirtualMethodOnlyDataObjectClasses, {name}));
    PRegistrationBaseRecord r = nullptr;
    // Searches the parents too, so a slot declared in an ancestor is found from a derived data
    // class. The nearest name counts: if it is something other than a slot, the call raises and
    // does not look further up.
    if (!HashedFindDeep(Qualifier, Identifier, IdentifierHash(Identifier), r))
        Rtl::Raise<EIdentifierNotFound>(Format(SRequestedNotFound, {SKindVirtualMethodSlot, name}));
    if (r->RecRegistrationType != dcVirtualMethodSlot)
        Rtl::Raise<EIdentifierNotFound>(Format(SRequestedFoundOther, {SKindVirtualMethodSlot, name, KindPhrase(r->RecRegistrationType)}));
    return As<TVirtualMethodSlotRecord>(r)->RecVirtualMethodSlot;
}

// ---- constants ----------------------------------------------------------------------------

namespace {

// Stores Value in the field of a new constant's record.
template <class R, class T>
PRegistrationBaseRecord SetConstValue(PRegistrationBaseRecord Rec, T R::*Field, std::type_identity_t<T> Value) noexcept
{
    // The type comes from the field alone, because Value is kept out of the deduction. The value
    // converts to the type of the field, and a field that does not belong to the record type does
    // not compile.
    As<R>(Rec)->*Field = Value;
    return Rec;
}

// The same for an owned string record: Value is released when NewRecord raises.
template <class R, class S, class F>
PRegistrationBaseRecord SetOwnedConstValue(F NewRecord, S* R::*Field, S* Value)
{
    PRegistrationBaseRecord rec;
    try {
        rec = NewRecord();
    } catch (...) {
        // The string is created before the record, as an argument of this call. When the name is
        // taken and NewRecord raises, no record owns the string yet, so it has to be released
        // here.
        S::Release(Value);
        throw;
    }
    return SetConstValue(rec, Field, Value);
}

}  // namespace

// A constant must be new: an existing name under the same qualifier raises, whatever its kind. The
// record comes back with its value still to be set by the caller.
PRegistrationBaseRecord TIdentifierRegister::NewConstant(UnicodeStringView Identifier, PRegistrationBaseRecord Qualifier,
                                                         TIdentifierRegKind Kind)
{
    PRegistrationBaseRecord r = nullptr;
    FindOrAddRegistration(Identifier, Qualifier, r, Kind, true);
    return r;
}

PRegistrationBaseRecord TIdentifierRegister::AddConstant(UnicodeStringView Identifier, bool Value, PRegistrationBaseRecord Qualifier)
{
    return SetConstValue(NewConstant(Identifier, Qualifier, crtBooleanConst), &TBooleanConstRecord::RecValue, Value);
}

// The integer constants share one record type with a field for each width. The registration kind
// tells which field holds the value, so kind and field have to be changed together.
PRegistrationBaseRecord TIdentifierRegister::AddCardinalConstant(UnicodeStringView Identifier, uint32_t Value,
                                                                 PRegistrationBaseRecord Qualifier)
{
    return SetConstValue(NewConstant(Identifier, Qualifier, crtUInt32Const), &TIntegerConstRecord::RecUInt32, Value);
}

PRegistrationBaseRecord TIdentifierRegister::AddConstant(UnicodeStringView Identifier, uint64_t Value, PRegistrationBaseRecord Qualifier)
{
    return SetConstValue(NewConstant(Identifier, Qualifier, crtUInt64Const), &TIntegerConstRecord::RecUInt64, Value);
}

PRegistrationBaseRecord TIdentifierRegister::AddIntegerConstant(UnicodeStringView Identifier, int32_t Value,
                                                                PRegistrationBaseRecord Qualifier)
{
    return SetConstValue(NewConstant(Identifier, Qualifier, crtInt32Const), &TIntegerConstRecord::RecInt32, Value);
}

PRegistrationBaseRecord TIdentifierRegister::AddConstant(UnicodeStringView Identifier, int64_t Value, PRegistrationBaseRecord Qualifier)
{
    return SetConstValue(NewConstant(Identifier, Qualifier, crtInt64Const), &TIntegerConstRecord::RecInt64, Value);
}

PRegistrationBaseRecord TIdentifierRegister::AddConstant(UnicodeStringView Identifier, double Value, PRegistrationBaseRecord Qualifier)
{
    return SetConstValue(NewConstant(Identifier, Qualifier, crtExtended), &TExtendedConstRecord::RecValue, Value);
}

PRegistrationBaseRecord TIdentifierRegister::AddConstant(UnicodeStringView Identifier, Rtl::AnsiChar Value,
                                                         PRegistrationBaseRecord Qualifier)
{
    return SetConstValue(NewConstant(Identifier, Qualifier, crtAnsiChar), &TCharConstRecord::RecAnsiChar, Value);
}

PRegistrationBaseRecord TIdentifierRegister::AddCharConstant(UnicodeStringView Identifier, Rtl::Char Value,
                                                             PRegistrationBaseRecord Qualifier)
{
    return SetConstValue(NewConstant(Identifier, Qualifier, crtWideChar), &TCharConstRecord::RecWideChar, Value);
}

PRegistrationBaseRecord TIdentifierRegister::AddConstant(UnicodeStringView Identifier, const Rtl::AnsiString& Value,
                                                         PRegistrationBaseRecord Qualifier)
{
    return SetOwnedConstValue([&] { return NewConstant(Identifier, Qualifier, crtAnsiString); },
                              &TAnsiStringConstRecord::RecValue, TAnsiStrRec::Create(Value));
}

PRegistrationBaseRecord TIdentifierRegister::AddConstant(UnicodeStringView Identifier, const UnicodeString& Value,
                                                         PRegistrationBaseRecord Qualifier)
{
    return SetOwnedConstValue([&] { return NewConstant(Identifier, Qualifier, crtUnicodeString); },
                              &TUnicodeStringConstRecord::RecValue, TUnicodeStrRec::Create(UnicodeStringView(Value)));
}

PRegistrationBaseRecord TIdentifierRegister::AddConstant(UnicodeStringView Identifier, const Rtl::TGUID& Value,
                                                         PRegistrationBaseRecord Qualifier)
{
    return SetConstValue(NewConstant(Identifier, Qualifier, crtGUIDConst), &TGUIDConstRecord::RecValue, Value);
}

PRegistrationBaseRecord TIdentifierRegister::AddConstant(UnicodeStringView Identifier, Rtl::TObject* Value,
                                                         PRegistrationBaseRecord TypeID, PRegistrationBaseRecord Qualifier)
{
    // Registered before the type is worked out, so a duplicate name raises without the object's
    // class being registered as a side effect.
    PRegistrationBaseRecord r = NewConstant(Identifier, Qualifier, crtObject);
    auto* rec = As<TObjectConstRecord>(r);
    rec->RecValue = Value;
    // Without a type the object's own class is used, registered if needed, and without a qualifier
    // even when the constant has one. The object is asked for its class, so it must be alive. A
    // nil object without a type keeps none.
    if (!TypeID && Value) TypeID = Base(GetClassQualifier(Value->ClassType(), {}, nullptr));
    rec->RecTypeID = TypeID;
    return r;
}

PRegistrationBaseRecord TIdentifierRegister::AddConstant(UnicodeStringView Identifier, Rtl::IInterface* Value,
                                                         PRegistrationBaseRecord TypeID, PRegistrationBaseRecord Qualifier)
{
    PRegistrationBaseRecord r = NewConstant(Identifier, Qualifier, crtInterface);
    auto* rec = As<TInterfaceConstRecord>(r);
    // The record holds a counted reference of its own. It is taken after NewConstant, so a
    // duplicate name raises without leaving a reference behind.
    if (Value) Value->_AddRef();
    rec->RecValue = Value;
    rec->RecTypeID = TypeID;
    return r;
}

PRegistrationBaseRecord TIdentifierRegister::AddConstant(UnicodeStringView Identifier, const TBoxedValue& Value,
                                                         PRegistrationBaseRecord TypeID, PRegistrationBaseRecord Qualifier)
{
    // Kinds that have a constant record of their own are unpacked and go to the matching method.
    // For these simple kinds TypeID is not passed on; object values and the default branch below
    // keep it.
    switch (Value.VType) {
    case bxBoolean: return AddConstant(Identifier, Value.VBoolean != 0, Qualifier);
    case bxUInt32: return AddCardinalConstant(Identifier, Value.VUInt32, Qualifier);
    case bxUInt64: return AddConstant(Identifier, Value.VUInt64, Qualifier);
    case bxInt32: return AddIntegerConstant(Identifier, Value.VInt32, Qualifier);
    case bxInt64: return AddConstant(Identifier, Value.VInt64, Qualifier);
    case bxExtended: return AddConstant(Identifier, Value.VExtended, Qualifier);
    case bxAnsiChar: return AddConstant(Identifier, Value.VAnsiChar, Qualifier);
    case bxWideChar: return AddCharConstant(Identifier, Value.VWideChar, Qualifier);
    case bxAnsiString: return AddConstant(Identifier, BoxedAnsiString(Value), Qualifier);
    case bxUnicodeString: return AddConstant(Identifier, BoxedUnicodeString(Value), Qualifier);
    case bxObject: {
        // A freed object is registered as nil rather than read.
        Rtl::TObject* obj = Value.VObject.Instance;
        return AddConstant(Identifier, obj && Rtl::TObject::IsAlive(obj, Value.VObject.Serial) ? obj : nullptr, TypeID, Qualifier);
    }
    case bxGUID: return AddConstant(Identifier, Value.VGUID, Qualifier);
    // The remaining kinds, such as currency, pointers, interfaces and variants, are kept as a
    // boxed value. CopyBoxedValue is used in place of a plain assignment of the structure.
    default: {
        PRegistrationBaseRecord r = NewConstant(Identifier, Qualifier, crtBoxedValue);
        auto* rec = As<TBoxedValueConstRecord>(r);
        CopyBoxedValue(rec->RecValue, Value);
        rec->RecTypeID = TypeID;
        return r;
    }
    }
}

PRegistrationBaseRecord TIdentifierRegister::AddConstant(UnicodeStringView Identifier, const TOptimizedOrdinalValue& Value,
                                                         PRegistrationBaseRecord Qualifier)
{
    switch (Value.IntType) {
    case itUInt32: return AddCardinalConstant(Identifier, Value.VUInt32, Qualifier);
    case itUInt64: return AddConstant(Identifier, Value.VUInt64, Qualifier);
    case itInt32: return AddIntegerConstant(Identifier, Value.VInt32, Qualifier);
    // The 64-bit signed case leaves the switch for the return below, which also gives the function
    // a result on all paths.
    case itInt64: break;
    }
    return AddConstant(Identifier, Value.VInt64, Qualifier);
}

// ---- variables ----------------------------------------------------------------------------

namespace {
// Connects a variable's record with its storage. The record keeps the pointer to the cache and not
// a value, so the storage has to live as long as the name can be looked up.
void FillLocal(PRegistrationBaseRecord r, PPResultCache ResultCache, PRegistrationBaseRecord TypeID, TProviderResults Allowed) noexcept
{
    auto* local = As<TLocalRecord>(r);
    local->RecVariable = ResultCache;
    local->RecTypeID = TypeID;
    local->RecAllowedStatusses = Allowed;
    // A record filled again reads another variable.
    if (ICodeElementServices* services =
            std::atomic_ref<ICodeElementServices*>(local->RecValueServices).exchange(nullptr, std::memory_order_acq_rel))
        services->_Release();
}
}  // namespace

// Registers a variable that can be written. The name may be dotted, in which case missing
// qualifiers are created below Qualifier; an existing name raises EDuplicateIdentifier.
PRegistrationBaseRecord TIdentifierRegister::AddLocal(const UnicodeString& Identifier, PPResultCache ResultCache,
                                                      PRegistrationBaseRecord Qualifier, PRegistrationBaseRecord TypeID,
                                                      TProviderResults AllowedStatusses)
{
    Utils::NoteAttributeUse(Identifier, Utils::TAttributeUse::auNewVariable);
    PRegistrationBaseRecord r = nullptr;
    FindOrAddQualifiedRegistration(Identifier, Qualifier, r, lcLocal, true);
    FillLocal(r, ResultCache, TypeID, AllowedStatusses);
    return r;
}

PRegistrationBaseRecord TIdentifierRegister::AddLocal(const UnicodeString& Identifier, PPResultCache ResultCache,
                                                      PRegistrationBaseRecord TypeID, TProviderResults AllowedStatusses)
{
    return AddLocal(Identifier, ResultCache, nullptr, TypeID, AllowedStatusses);
}

PRegistrationBaseRecord TIdentifierRegister::AddReadOnlyLocal(const UnicodeString& Identifier, PPResultCache ResultCache,
                                                              PRegistrationBaseRecord TypeID, PRegistrationBaseRecord Qualifier,
                                                              TProviderResults AllowedStatusses)
{
    Utils::NoteAttributeUse(Identifier, Utils::TAttributeUse::auNewVariable);
    PRegistrationBaseRecord r = nullptr;
    // Unlike AddLocal this takes the identifier as a single part: it is not split at dots, and a
    // qualifier has to be passed as a record. The kind lcLocalReadOnly is what sets the variable
    // apart in later lookups.
    FindOrAddRegistration(Identifier, Qualifier, r, lcLocalReadOnly, true);
    FillLocal(r, ResultCache, TypeID, AllowedStatusses);
    return r;
}

}  // namespace IdentReg
