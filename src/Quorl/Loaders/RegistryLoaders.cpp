// Declarations, keyword tables and start handlers of the registry commands.
#include "Quorl/Loaders/RegistryLoaders.h"

#include <array>
#include <utility>
#include <vector>

#include "Quorl/Loaders/ElementDeclaration.h"
#include "Quorl/Loaders/QuorlingScopes.h"
#include "Quorl/ProcessItems/RegistryProcessItems.h"

namespace Quorl::Loaders {

using namespace Xml;
using namespace Quorl::ProcessItems;
namespace reg = Platform::Registry;
using L = TRegistryProcessItemXMLLoader;

namespace {

// Turns the registry elements of a script into process items. InitializeStates declares the four
// elements and keeps their attribute handles in the loader's fields, through which the start
// handlers later read the values, so it has to run before them. The start of a key element adds an
// item, makes it the current block and directs the following commands into its inner list; the
// shared end handler undoes both. SetValue and GetValue leave the current block alone and only
// hand it to their items. Keyword attributes are translated by tables built at compile time from
// rows of word and value.
struct TKeywordRow {
    UnicodeStringView Word;
    uint32_t Value;
};

// A keyword table as the reader takes it: the words, and their values in
// the same order.
template <size_t N>
struct TKeywords {
    // Entry i here belongs to entry i of Values, which is what lets Keyword turn a position found
    // among the words into a value.
    std::array<UnicodeStringView, N> Words;
    std::array<uint32_t, N> Values;
};

// Splits the rows into two parallel arrays. N is deduced from the row array, so a row can be added
// without changing a count anywhere: the five RootRows give a TKeywords<5>.
template <size_t N>
constexpr TKeywords<N> Keywords(const TKeywordRow (&Rows)[N])
{
    // The braces initialise both arrays; before C++20 a constexpr function may not hold an
    // uninitialised variable.
    TKeywords<N> k{};
    // The comma joins both assignments into the one statement of the loop, so word and value are
    // copied in the same pass.
    for (size_t i = 0; i < N; ++i) k.Words[i] = Rows[i].Word, k.Values[i] = Rows[i].Value;
    return k;
}

//                               word                       value
constexpr TKeywordRow RootRows[] = {
    {u"HKEY_CLASSES_ROOT",       0x80000000u},
    {u"HKEY_CURRENT_CONFIG",     0x80000005u},
    {u"HKEY_CURRENT_USER",       0x80000001u},
    {u"HKEY_LOCAL_MACHINE",      0x80000002u},
    {u"HKEY_USERS",              0x80000003u},
};
// Words that AccessMask combines into one mask. Some cover others: in the Windows definitions
// KEY_READ already contains the query, enumerate and notify rights, so these add nothing beside
// READ.
constexpr TKeywordRow FlagRows[] = {
    {u"ALL_ACCESS",              reg::KEY_ALL_ACCESS},
    {u"CREATE_LINK",             reg::KEY_CREATE_LINK},
    {u"CREATE_SUB_KEY",          reg::KEY_CREATE_SUB_KEY},
    {u"ENUMERATE_SUB_KEYS",      reg::KEY_ENUMERATE_SUB_KEYS},
    {u"EXECUTE",                 reg::KEY_EXECUTE},
    {u"NOTIFY",                  reg::KEY_NOTIFY},
    {u"QUERY_VALUE",             reg::KEY_QUERY_VALUE},
    {u"READ",                    reg::KEY_READ},
    {u"SET_VALUE",               reg::KEY_SET_VALUE},
    {u"WOW64_32KEY",             reg::KEY_WOW64_32KEY},
    {u"WOW64_64KEY",             reg::KEY_WOW64_64KEY},
    {u"WRITE",                   reg::KEY_WRITE},
};
// The enumerators are stored as uint32_t to fit the common row type; OnErrorKind casts the result
// back.
constexpr TKeywordRow OnErrorRows[] = {
    {u"Skip",                    static_cast<uint32_t>(oeSkip)},
    {u"RaiseException",          static_cast<uint32_t>(oeRaiseException)},
};
// Two words may share a value: Windows defines REG_DWORD and REG_DWORD_LITTLE_ENDIAN as the same
// type, and likewise the QWORD pair. That does no harm, because the lookup goes from word to value
// and not back.
constexpr TKeywordRow DataTypeRows[] = {
    {u"REG_BINARY",              reg::REG_BINARY},
    {u"REG_DWORD",               reg::REG_DWORD},
    {u"REG_DWORD_LITTLE_ENDIAN", reg::REG_DWORD_LITTLE_ENDIAN},
    {u"REG_DWORD_BIG_ENDIAN",    reg::REG_DWORD_BIG_ENDIAN},
    {u"REG_EXPAND_SZ",           reg::REG_EXPAND_SZ},
    {u"REG_LINK",                reg::REG_LINK},
    {u"REG_MULTI_SZ",            reg::REG_MULTI_SZ},
    {u"REG_NONE",                reg::REG_NONE},
    {u"REG_QWORD",               reg::REG_QWORD},
    {u"REG_QWORD_LITTLE_ENDIAN", reg::REG_QWORD_LITTLE_ENDIAN},
    {u"REG_SZ",                  reg::REG_SZ},
};

constexpr auto Roots = Keywords(RootRows);
constexpr auto Flags = Keywords(FlagRows);
constexpr auto OnErrors = Keywords(OnErrorRows);
constexpr auto DataTypes = Keywords(DataTypeRows);

// The value of the attribute's word in Table; Default when it is absent.
template <size_t N>
uint32_t Keyword(TElementContext& Context, PXmlAttribute Attribute, const TKeywords<N>& Table, TRaiseErrorTypes Errors,
                 uint32_t Default = 0)
{
    // Receives the position of the word in Table.Words. For Root="HKEY_CURRENT_USER" it becomes 2,
    // and Values[2] is 0x80000001.
    int32_t index = -1;
    // Every result other than arOk ends here, so the index is used only after a successful match
    // and the initial -1 never reaches the array.
    if (Context.AttributeValue(Attribute, index, Table.Words, Errors) != TAttributeReturnValue::arOk) return Default;
    return Table.Values[static_cast<size_t>(index)];
}

// The access mask of the Flags words, 0 when absent.
uint32_t AccessMask(TElementContext& Context, PXmlAttribute Attribute)
{
    // The result of the mapping call is not looked at and the mask is returned as it stands, so it
    // has to start at 0 for an absent attribute.
    uint32_t mask = 0;
    Context.AttributeValueMappingFlagsChk(Attribute, mask, Flags.Words, Flags.Values, Optional);
    return mask;
}

// An element without OnError behaves as if RaiseException had been written; skipping has to be
// asked for.
TOnErrorKind OnErrorKind(TElementContext& Context, PXmlAttribute Attribute)
{
    return static_cast<TOnErrorKind>(
        Keyword(Context, Attribute, OnErrors, Optional, static_cast<uint32_t>(oeRaiseException)));
}

}  // namespace

// Works from a table: each row pairs a loader field with an attribute name, and one loop declares
// every element from its row. A new attribute needs a field in the header, an entry in its row and
// a read in the start handler.
void TRegistryProcessItemXMLLoader::InitializeStates(TXMLStateHandler& H, TSubStateRecord& Sub)
{
    auto& root = FOpenRootKeyAttributes;
    auto& sub = FOpenSubKeyAttributes;
    auto& set = FSetValueAttributes;
    auto& get = FGetValueAttributes;
    struct TElementRow {
        UnicodeStringView Name;
        UnicodeStringView Description;
        std::vector<std::pair<PXmlAttribute*, UnicodeStringView>> Attributes;   // Condition first
        TElementEvent Start, End;   // a key block has an end handler
    };
    // The last member of a row decides how the element is declared: with an end handler it is a
    // block with a body, with empty braces a plain command.
    const TElementRow rows[] = {
        {u"OpenRootKey", u"Opens a root key of the registry for its commands and closes it at the end.",
         {{&root.Condition, u"Condition"}, {&root.Root, u"Root"}, {&root.Flags, u"Flags"},
          {&root.ReturnIdentifier, u"ReturnIdentifier"}, {&root.OnError, u"OnError"}},
         TElementEvent::Of<&L::OpenRootKeyStart>(this), TElementEvent::Of<&L::OpenKeyEnd>(this)},
        {u"OpenSubKey",
         u"Opens a subkey of the enclosing open key for its commands and closes it at the end.",
         {{&sub.Condition, u"Condition"}, {&sub.ReturnIdentifier, u"ReturnIdentifier"}, {&sub.Flags, u"Flags"},
          {&sub.OnError, u"OnError"}, {&sub.SubKeyExpression, u"SubKeyExpression"}},
         TElementEvent::Of<&L::OpenSubKeyStart>(this), TElementEvent::Of<&L::OpenKeyEnd>(this)},
        {u"SetValue", u"Writes a value of the enclosing open key, of the registry type DataType.",
         {{&set.Condition, u"Condition"}, {&set.ValueNameExpression, u"ValueNameExpression"},
          {&set.ValueExpression, u"ValueExpression"}, {&set.DataType, u"DataType"}},
         TElementEvent::Of<&L::SetValueStart>(this), {}},
        {u"GetValue", u"Reads a value of the enclosing open key into variable ValueIdentifier.",
         {{&get.Condition, u"Condition"}, {&get.ValueNameExpression, u"ValueNameExpression"},
          {&get.ValueIdentifier, u"ValueIdentifier"}, {&get.DataType, u"DataType"}},
         TElementEvent::Of<&L::GetValueStart>(this), {}},
    };
    for (const TElementRow& row : rows) {
        TXmlAttributeList list;
        H.InitAttributeList(list);
        // Writes the new handle through the pointer into the loader's field. This has to happen
        // between InitAttributeList and FinalizeAttributeList, and the handlers find their
        // attributes only through these fields.
        for (const auto& [field, name] : row.Attributes) *field = H.AddAttribute(list, name);
        H.FinalizeAttributeList(list);
        // Set anew for each row, so that no state left by one element's declaration is carried
        // into the next.
        PXMLState to = Sub.RecExit, in = nullptr, out = nullptr;
        // Key elements run from the entry state to the exit state of the processing substate, with
        // OpenKeyEnd as the counterpart of their start handler.
        if (row.End)
            DeclareBodyElement(H, Sub, RegistryNamespace, row.Name, row.Description, list, Sub.RecEntry, to, row.Start,
                               row.End, {});
        else
            DeclareCommandOf(RegistryNamespace, H, Sub, row.Name, row.Description, list, row.Start, {}, in, out);
    }
}

// OpenSubKey, SetValue and GetValue get their key through this check, so a null block does not
// reach their items. OpenRootKey does not call it and may therefore stand outside any block.
TAbstractOpenKeyProcessItem* TRegistryProcessItemXMLLoader::SuperKey() const
{
    if (!FAbstractOpenKeyBlockProcessItem) Rtl::Raise<EXmlLoader>(UnicodeString(SNoSuperKeyProcessItem));
    return FAbstractOpenKeyBlockProcessItem;
}

// The type is Required for reading as well as writing, unlike Flags and OnError, which are
// Optional and have defaults.
uint32_t TRegistryProcessItemXMLLoader::DataType(TElementContext& Context, PXmlAttribute Attribute)
{
    return Keyword(Context, Attribute, DataTypes, Required);
}

// The order matters: the item is added while the target is still the enclosing list, and only then
// does its own inner list become the target. The other way round the item would be added to
// itself. OpenKeyEnd has to follow for each call.
void TRegistryProcessItemXMLLoader::EnterKeyBlock(TElementContext& Context, PXmlAttribute Condition,
                                                  TAbstractOpenKeyProcessItem* Item)
{
    // The list owns the item from here on.
    AddProcessItem(Context, Condition, Item, GetStackInfo(Context));
    // Saves the outer block before the next line overwrites it; LeaveBackup in OpenKeyEnd brings
    // it back. With an OpenSubKey inside an OpenRootKey, the root item is current again once the
    // subkey element ends.
    EnterBackup(FAbstractOpenKeyBlockProcessItem, false);
    FAbstractOpenKeyBlockProcessItem = Item;
    ProcessBlockControl()->EnterProcessItemTargetScope(&Item->InnerProcessItems());
}

void TRegistryProcessItemXMLLoader::OpenRootKeyStart(TElementContext& Context)
{
    const auto& a = FOpenRootKeyAttributes;
    // The cast through int32_t extends the sign when HKEY is 64 bits wide: 0x80000002 becomes
    // 0xFFFFFFFF80000002, the form in which Windows defines its predefined keys. A direct cast
    // would leave the upper half zero.
    const auto key = static_cast<HKEY>(static_cast<int32_t>(Keyword(Context, a.Root, Roots, Required)));
    const uint32_t access = AccessMask(Context, a.Flags);
    const PPResultCache returned = GetLocalFromAttribute(Context, a.ReturnIdentifier, Optional);
    const TOnErrorKind onError = OnErrorKind(Context, a.OnError);
    EnterKeyBlock(Context, a.Condition,
                  new TOpenRootKeyProcessItem(ProcessBlockControl()->GetProcessFlowControl(), key, access, returned, onError));
}

void TRegistryProcessItemXMLLoader::OpenSubKeyStart(TElementContext& Context)
{
    const auto& a = FOpenSubKeyAttributes;
    // Fetched first, so that an OpenSubKey outside any key block raises before an attribute is
    // read or an item created. It is the enclosing block, since EnterKeyBlock replaces the field
    // only at the end.
    TAbstractOpenKeyProcessItem* parent = SuperKey();
    const uint32_t access = AccessMask(Context, a.Flags);
    const PPResultCache returned = GetLocalFromAttribute(Context, a.ReturnIdentifier, Optional);
    const TOnErrorKind onError = OnErrorKind(Context, a.OnError);
    IPtr<IValueProvider> name = GetValueProviderFromAttribute(Context, a.SubKeyExpression, Utils::bxUnicodeString, Required);
    EnterKeyBlock(Context, a.Condition,
                  new TOpenKeyProcessItem(ProcessBlockControl()->GetProcessFlowControl(), name, access, returned, onError,
                                          parent));
}

// Serves both key elements and undoes EnterKeyBlock in reverse: first the enclosing list becomes
// the target again, then the enclosing block becomes current.
void TRegistryProcessItemXMLLoader::OpenKeyEnd(TElementContext&)
{
    ProcessBlockControl()->LeaveProcessItemTargetScope();
    LeaveBackup(FAbstractOpenKeyBlockProcessItem);
}

void TRegistryProcessItemXMLLoader::SetValueStart(TElementContext& Context)
{
    const auto& a = FSetValueAttributes;
    TAbstractOpenKeyProcessItem* block = SuperKey();
    IPtr<IValueProvider> name = GetValueProviderFromAttribute(Context, a.ValueNameExpression, Utils::bxUnicodeString, Required);
    // Asked for as a variant because the fitting type depends on DataType, which is passed to the
    // item separately.
    IPtr<IValueProvider> value = GetValueProviderFromAttribute(Context, a.ValueExpression, Utils::bxVariant, Required);
    const uint32_t type = DataType(Context, a.DataType);
    AddProcessItem(Context, a.Condition, new TRegistrySetValueProcessItem(name, value, block, type), GetStackInfo(Context));
}

void TRegistryProcessItemXMLLoader::GetValueStart(TElementContext& Context)
{
    const auto& a = FGetValueAttributes;
    TAbstractOpenKeyProcessItem* block = SuperKey();
    IPtr<IValueProvider> name = GetValueProviderFromAttribute(Context, a.ValueNameExpression, Utils::bxUnicodeString, Required);
    // The attribute names a local variable to receive the value, not an expression, so it is
    // resolved to the variable's cache instead of a value provider.
    const PPResultCache local = GetLocalFromAttribute(Context, a.ValueIdentifier, Required);
    const uint32_t type = DataType(Context, a.DataType);
    AddProcessItem(Context, a.Condition, new TRegistryGetValueProcessItem(name, local, block, type), GetStackInfo(Context));
}

}  // namespace Quorl::Loaders
