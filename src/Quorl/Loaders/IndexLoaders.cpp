// The index commands' element table and start handlers.
#include "Quorl/Loaders/IndexLoaders.h"

#include "Quorl/Loaders/ElementDeclaration.h"
#include "Quorl/ProcessItems/IndexProcessItems.h"

namespace Quorl::Loaders {

using namespace Xml;
using namespace Quorl::ProcessItems;
using L = TIndexProcessItemXMLLoader;

// Ties an element's name and attributes to its handler, so a new command needs a row here and a
// matching handler.
struct L::TElementRow {
    UnicodeStringView Name;
    UnicodeStringView Description;
    // Condition first; an empty name ends the list.
    std::array<UnicodeStringView, L::MaxAttributes> Attributes;
    // Receives the handles in the order of Attributes, so A[n] in the handler is the nth name of
    // its row, counted from 0.
    L::TStart Start;
};

// The order of the names is a contract with the handlers, which read by position: Index is 6 in
// the first row but 2 in the second. The first row fills all seven places, so another attribute
// there needs a larger MaxAttributes.
const L::TElementRow L::Elements[] = {
    {u"Index.MapValue",
     u"Maps Key to Value in the mapping container of Index.",
     {u"Condition", u"Flags", u"Found", u"PreviousValue", u"Key", u"Value", u"Index"}, &L::MapValueStart},
    {u"Index.FindValue",
     u"Looks Key up in the mapping container of Index and stores its value.",
     {u"Condition", u"Flags", u"Index", u"Key", u"Found", u"Value"}, &L::FindValueStart},
};

TIndexProcessItemXMLLoader::TIndexProcessItemXMLLoader() = default;
TIndexProcessItemXMLLoader::~TIndexProcessItemXMLLoader() = default;

void TIndexProcessItemXMLLoader::InitializeStates(TXMLStateHandler& H, TSubStateRecord& Sub)
{
    // ElementStart relies on FAttributes holding one entry per row, in row order, and staying in
    // place afterwards.
    DeclareElementTable(IndexNamespace, H, Sub, Elements, FAttributes, TElementEvent::Of<&L::ElementStart>(this));
}

void TIndexProcessItemXMLLoader::ElementStart(TElementContext& Context)
{
    // The context data points into FAttributes, so the distance from its start is the row number:
    // a pointer to the second entry gives 1, which selects FindValueStart.
    const auto* attributes = static_cast<const TAttributes*>(Context.Data());
    (this->*Elements[attributes - FAttributes.data()].Start)(Context, *attributes);
}

// Attribute indexes follow the rows above: 0 is Condition, 1 is Flags.

void L::MapValueStart(TElementContext& Context, const TAttributes& A)
{
    if (!FMappingOptionsIndexer)
        FMappingOptionsIndexer = std::make_unique<TMappingOptionsIndexer>(&Utils::TypeInfoTMappingOption, u"mo");
    Utils::TMappingOptions flags;
    Context.AttributeValueSet(A[1], &flags, *FMappingOptionsIndexer, Optional);
    // Found and PreviousValue name locals that receive results, so they are resolved as places and
    // not as value expressions.
    const PPResultCache found = GetLocalFromAttribute(Context, A[2], Optional);
    const PPResultCache previous = GetLocalFromAttribute(Context, A[3], Optional);
    auto key = GetValueProviderFromAttribute(Context, A[4], Utils::bxVariant, Required);
    auto value = GetValueProviderFromAttribute(Context, A[5], Utils::bxVariant, Required);
    auto index = GetValueProviderFromAttribute(Context, A[6], Utils::bxObject, Required);
    // The item takes the index before key and value, unlike the order of the attributes.
    AddProcessItem(Context, A[0], new TIndexMapValueProcessItem(flags, index, key, value, found, previous), GetStackInfo(Context));
}

void L::FindValueStart(TElementContext& Context, const TAttributes& A)
{
    // Separate from the mapping indexer because the set type and the name prefix differ.
    if (!FFindOptionsIndexer)
        FFindOptionsIndexer = std::make_unique<TFindOptionsIndexer>(&Utils::TypeInfoTFindOption, u"fo");
    Utils::TFindOptions flags;
    Context.AttributeValueSet(A[1], &flags, *FFindOptionsIndexer, Optional);
    auto index = GetValueProviderFromAttribute(Context, A[2], Utils::bxObject, Required);
    auto key = GetValueProviderFromAttribute(Context, A[3], Utils::bxVariant, Required);
    const PPResultCache found = GetLocalFromAttribute(Context, A[4], Optional);
    // Value is an output local here, while in MapValueStart it is a required input. Both outputs
    // are optional, so an element may ask for Found alone.
    const PPResultCache value = GetLocalFromAttribute(Context, A[5], Optional);
    AddProcessItem(Context, A[0], new TIndexFindValueProcessItem(flags, index, key, found, value), GetStackInfo(Context));
}

}  // namespace Quorl::Loaders
