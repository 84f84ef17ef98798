// The loader of the simulated-input family (namespace
// "urn:schemas-qel-quorling-simulateuserinput"). Its elements are declared
// from one ordered table, one row per element with its attributes
// (Condition first); the input commands are commands without children.
#pragma once
#include <array>
#include <vector>

#include "Quorl/Loaders/CoreLoaders.h"

namespace Quorl::Loaders {

inline constexpr Rtl::UnicodeStringView SimulateUserInputNamespace = u"urn:schemas-qel-quorling-simulateuserinput";

class TSimulateUserInputXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TSimulateUserInputXMLLoader, TAbstractProcessItemXMLLoader)
public:
    static constexpr size_t MaxAttributes = 5;
    // One element's attribute handles, in declaration order.
    using TAttributes = std::array<Xml::PXmlAttribute, MaxAttributes>;
    using TStart = void (TSimulateUserInputXMLLoader::*)(Xml::TElementContext& Context, const TAttributes& A);
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;

private:
    // Every element starts here; the row is found from the handles the
    // element was declared with.
    void ElementStart(Xml::TElementContext& Context);

    void MouseLeftClickStart(Xml::TElementContext& Context, const TAttributes& A);
    void CtrlVStart(Xml::TElementContext& Context, const TAttributes& A);
    void CreateBufferStart(Xml::TElementContext& Context, const TAttributes& A);
    void SendBufferStart(Xml::TElementContext& Context, const TAttributes& A);
    template <class TItem>
    void KeyStart(Xml::TElementContext& Context, const TAttributes& A);
    void TextStart(Xml::TElementContext& Context, const TAttributes& A);
    void EnterStart(Xml::TElementContext& Context, const TAttributes& A);

    IPtr<IValueProvider> Value(Xml::TElementContext& Context, Xml::PXmlAttribute Attribute, TBoxedValueKind Kind,
                               bool Required);

    // The element table, in declaration order.
    struct TElementRow;
    static const TElementRow Elements[];
    // One attribute record per row of the element table, in its order.
    std::vector<TAttributes> FAttributes;
};

}  // namespace Quorl::Loaders
