// The loader of the system command family (namespace
// "urn:schemas-qel-quorling-sysutils"). Its elements are declared from one
// ordered table, one row per element with its attributes (Condition first);
// the file and directory commands are commands without children.
#pragma once
#include <array>
#include <vector>

#include "Quorl/Loaders/CoreLoaders.h"

namespace Quorl::Loaders {

inline constexpr Rtl::UnicodeStringView SysUtilsNamespace = u"urn:schemas-qel-quorling-sysutils";

class TSysUtilsProcessItemXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TSysUtilsProcessItemXMLLoader, TAbstractProcessItemXMLLoader)
public:
    static constexpr size_t MaxAttributes = 5;
    // One element's attribute handles, in declaration order.
    using TAttributes = std::array<Xml::PXmlAttribute, MaxAttributes>;
    using TStart = void (TSysUtilsProcessItemXMLLoader::*)(Xml::TElementContext& Context, const TAttributes& A);
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;

private:
    // Every element starts here; the row is found from the handles the
    // element was declared with.
    void ElementStart(Xml::TElementContext& Context);

    void CopyFileStart(Xml::TElementContext& Context, const TAttributes& A);
    void MoveFileStart(Xml::TElementContext& Context, const TAttributes& A);
    void CompareFilesStart(Xml::TElementContext& Context, const TAttributes& A);
    void DeleteFileStart(Xml::TElementContext& Context, const TAttributes& A);
    void GetFileAttributesStart(Xml::TElementContext& Context, const TAttributes& A);
    void SetFileAttributesStart(Xml::TElementContext& Context, const TAttributes& A);
    void SetFileTimeStart(Xml::TElementContext& Context, const TAttributes& A);
    void GetFileTimeStart(Xml::TElementContext& Context, const TAttributes& A);
    void DeleteDirectoryStart(Xml::TElementContext& Context, const TAttributes& A);
    void CreateDirectoryStart(Xml::TElementContext& Context, const TAttributes& A);

    IPtr<IValueProvider> Value(Xml::TElementContext& Context, Xml::PXmlAttribute Attribute, TBoxedValueKind Kind,
                               bool Required);

    // The element table, in declaration order.
    struct TElementRow;
    static const TElementRow Elements[];
    // One attribute record per row of the element table, in its order.
    std::vector<TAttributes> FAttributes;
};

}  // namespace Quorl::Loaders
