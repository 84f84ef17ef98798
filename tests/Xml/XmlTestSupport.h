// Shared helpers of the XML reader tests: an in-memory stream that hands out
// its bytes in small pieces, a grammar-by-lambda state handler that logs its
// events with positions, and capture of raised objects.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Rtl/Exceptions.h"
#include "Rtl/Strings.h"
#include "Xml/XMLStateHandler.h"
#include "support/MemoryStream.h"
#include "support/Raised.h"

namespace XmlTest {

using namespace Xml;

inline constexpr Rtl::UnicodeStringView kCore = u"urn:schemas-qel-quorling";

// The XML tests read in pieces of 7 bytes unless they say otherwise.
inline Rtl::IPtr<Rtl::ISequentialStream> MemoryStream(std::string Bytes, uint32_t Piece = 7)
{
    return Rtl::IPtr<Rtl::ISequentialStream>(new TestSupport::TMemoryStream(std::move(Bytes), Piece));
}

using TestSupport::U8;

inline std::string MessageOf(const Rtl::TObject* o)
{
    auto* e = dynamic_cast<const Rtl::Exception*>(o);
    TestSupport::LastCause().clear();
    return e ? U8(TestSupport::NoteMessage(*e)) : std::string("<no exception>");
}

using TestSupport::Raised;

inline Rtl::TObject* Inner(const std::shared_ptr<Rtl::TObject>& o)
{
    auto* e = dynamic_cast<Rtl::Exception*>(o.get());
    return e ? e->InnerException() : nullptr;
}

// A state handler whose grammar is a lambda and whose events log
// "+Name@line:col", "-Name@line:col" and the text of character events.
class TTestHandler : public TXMLStateHandler {
    RTL_CLASS(TTestHandler, TXMLStateHandler)
public:
    std::function<void(TTestHandler&, PXMLState, PXMLState)> Grammar;
    std::function<void(TElementContext&)> OnStart;  // run by Probe's start event
    std::vector<std::string> Log;
    std::string Text;
    int StartDocuments = 0;

    TElementEvent StartEvent() { return TElementEvent::Of<&TTestHandler::Start>(this); }
    TElementEvent EndEvent() { return TElementEvent::Of<&TTestHandler::End>(this); }
    TElementEvent ProbeEvent() { return TElementEvent::Of<&TTestHandler::Probe>(this); }
    TCharacterEvent TextEvent() { return TCharacterEvent::Of<&TTestHandler::Chars>(this); }

    void Parse(const std::string& xml, uint32_t piece = 7)
    {
        Rtl::IPtr<Rtl::ISequentialStream> s = MemoryStream(xml, piece);
        Process(s.get(), u"mem.xml");
    }

    std::string Where()
    {
        Rtl::UnicodeString f;
        int32_t line, col;
        GetLocationInfo(f, line, col);
        return std::to_string(line) + ":" + std::to_string(col);
    }
    std::string Name(TElementContext& c) { return U8(ElementMapper().ElementName(c.ElementIndex())); }

    void Start(TElementContext& c) { Log.push_back("+" + Name(c) + "@" + Where()); }
    void End(TElementContext& c) { Log.push_back("-" + Name(c) + "@" + Where()); }
    void Probe(TElementContext& c)
    {
        if (OnStart) OnStart(c);
    }
    void Chars(const Rtl::Char* s, int32_t n) { Text += U8(Rtl::UnicodeStringView(s, n)); }

    HRESULT startDocument() override
    {
        ++StartDocuments;
        return TXMLStateHandler::startDocument();
    }

protected:
    void InitializeStates(PXMLState startState, PXMLState endState) override
    {
        if (Grammar) Grammar(*this, startState, endState);
    }
};

}  // namespace XmlTest
