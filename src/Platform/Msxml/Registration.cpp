// The DOM's classes in the factory table. Part of the program, not of the
// module: registering loads nothing; creating the first object does.
#include <mutex>

#include "Com/ComFactory.h"
#include "Platform/Msxml/Msxml.h"

namespace Platform::Msxml {

using namespace Com::TypeLibs;
using Rtl::IPtr;

void RegisterMsxmlClasses()
{
    static std::once_flag once;
    std::call_once(once, [] {
        auto& table = Com::TComFactoryTable::Instance();
        table.Register(CLASS_DOMDocument60, u"", [] { return IPtr<Rtl::IInterface>(NewDOMDocument(CLASS_DOMDocument60)); });
        table.Register(CLASS_FreeThreadedDOMDocument60, u"",
                       [] { return IPtr<Rtl::IInterface>(NewDOMDocument(CLASS_FreeThreadedDOMDocument60)); });
        table.Register(CLASS_MXXMLWriter, u"", [] { return IPtr<Rtl::IInterface>(NewMXWriter(CLASS_MXXMLWriter)); });
        table.Register(CLASS_MXXMLWriter60, u"", [] { return IPtr<Rtl::IInterface>(NewMXWriter(CLASS_MXXMLWriter60)); });
        table.Register(CLASS_SAXXMLReader60, u"", [] { return IPtr<Rtl::IInterface>(NewSAXXMLReader()); });
        table.Register(CLASS_XSLTemplate60, u"", [] { return IPtr<Rtl::IInterface>(NewXSLTemplate()); });
    });
}

}  // namespace Platform::Msxml
