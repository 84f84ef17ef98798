// The exception family of the XML reader: the root, the state machine's
// grammar, prefix and attribute errors, and the located event failures that
// carry their cause as inner exception.
#pragma once
#include "Rtl/Exceptions.h"

namespace Xml {

class EXmlException : public Rtl::Exception {
    RTL_CLASS(EXmlException, Rtl::Exception)
public:
    using Exception::Exception;
};
RTL_EXCEPTION(EXmlStateHandler, EXmlException)
RTL_EXCEPTION(EUnexpectedElement, EXmlStateHandler)
RTL_EXCEPTION(EXmlStateHandlerEvent, EXmlStateHandler)
RTL_EXCEPTION(ESAXFatalError, EXmlStateHandler)
RTL_EXCEPTION(EStartElementEvent, EXmlStateHandlerEvent)
RTL_EXCEPTION(EEndDocumentEvent, EXmlStateHandlerEvent)
RTL_EXCEPTION(EEndElementEvent, EXmlStateHandlerEvent)
RTL_EXCEPTION(ECharactersEvent, EXmlStateHandlerEvent)

}  // namespace Xml
