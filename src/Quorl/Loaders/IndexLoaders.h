// The loader of the index commands (namespace
// "urn:schemas-qel-quorling-index"): Index.MapValue and Index.FindValue,
// declared from one element table. Their Flags are the option names without
// "mo" or "fo", in exact case, read through indexers made on first use.
#pragma once
#include <array>
#include <memory>
#include <vector>

#include "Quorl/Loaders/CoreLoaders.h"
#include "Utils/StringHashIndex.h"
#include "Utils/VarRecIndexes.h"

namespace Quorl::Loaders {

inline constexpr Rtl::UnicodeStringView IndexNamespace = u"urn:schemas-qel-quorling-index";

// Built with the option type's names and its prefix ("mo", "fo").
using TMappingOptionsIndexer = Utils::TEnumItemSetIndexer<Utils::TMappingOptions>;
using TFindOptionsIndexer = Utils::TEnumItemSetIndexer<Utils::TFindOptions>;

class TIndexProcessItemXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TIndexProcessItemXMLLoader, TAbstractProcessItemXMLLoader)
public:
    TIndexProcessItemXMLLoader();
    ~TIndexProcessItemXMLLoader() override;
    static constexpr size_t MaxAttributes = 7;
    // One element's attribute handles, in declaration order.
    using TAttributes = std::array<Xml::PXmlAttribute, MaxAttributes>;
    using TStart = void (TIndexProcessItemXMLLoader::*)(Xml::TElementContext& Context, const TAttributes& A);
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;

private:
    // Both elements start here; the row is found from the handles.
    void ElementStart(Xml::TElementContext& Context);
    void MapValueStart(Xml::TElementContext& Context, const TAttributes& A);
    void FindValueStart(Xml::TElementContext& Context, const TAttributes& A);

    struct TElementRow;
    static const TElementRow Elements[];
    std::vector<TAttributes> FAttributes;
    std::unique_ptr<TMappingOptionsIndexer> FMappingOptionsIndexer;
    std::unique_ptr<TFindOptionsIndexer> FFindOptionsIndexer;
};

}  // namespace Quorl::Loaders
