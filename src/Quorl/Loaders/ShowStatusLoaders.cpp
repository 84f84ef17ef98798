// The show-status command loader.
#include "Quorl/Loaders/ShowStatusLoaders.h"

#include "Quorl/ProcessItems/ReportProcessItems.h"

namespace Quorl::Loaders {

using namespace Xml;

// Declares the ShowStatus.Information element and turns each occurrence into a process item that
// shows a text in a status panel. The handles stored here are what ShowStatusStart reads through,
// so the declaration has to come first. The element has no end handler.
void TShowStatusProcessItemXMLLoader::InitializeStates(TXMLStateHandler& H, TSubStateRecord& Sub)
{
    TXmlAttributeList attributes;
    H.InitAttributeList(attributes);
    FShowStatusInformationAttributes.Condition = H.AddAttribute(attributes, u"Condition");
    FShowStatusInformationAttributes.Text = H.AddAttribute(attributes, u"Text");
    FShowStatusInformationAttributes.Index = H.AddAttribute(attributes, u"Index");
    H.FinalizeAttributeList(attributes);
    PXMLState in = nullptr, out = nullptr, to = Sub.RecExit;
    H.ElementTransition(ShowStatusNamespace, u"ShowStatus.Information", attributes, Sub.RecEntry, to, in, out,
                        TElementEvent::Of<&TShowStatusProcessItemXMLLoader::ShowStatusStart>(this), {},
                        {opSingleIntermediate}, nullptr, u"Shows a text in a panel of the window's status bar.");
}

void TShowStatusProcessItemXMLLoader::ShowStatusStart(TElementContext& Context)
{
    // The error set lacks reNotFound, which the one for Text below contains, so a missing Index is
    // not treated as an error in the way a missing Text is.
    IPtr<IValueProvider> index = GetValueProviderFromAttribute(Context, FShowStatusInformationAttributes.Index,
                                                               Utils::bxInt32, {reConvert, reUnexpected});
    IPtr<IValueProvider> text = GetValueProviderFromAttribute(Context, FShowStatusInformationAttributes.Text,
                                                              Utils::bxUnicodeString, {reNotFound, reConvert, reUnexpected});
    // The two local providers are moved into the item, while FShowStatus is passed without a move
    // because later elements need it again.
    AddProcessItem(Context, FShowStatusInformationAttributes.Condition,
                   new ProcessItems::TShowStatusProcessItem(FShowStatus, std::move(text), std::move(index)),
                   GetStackInfo(Context));
}

}  // namespace Quorl::Loaders
