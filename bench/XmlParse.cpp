// Parse-only throughput of the XML state machine: a generated 10 MB script
// read through a grammar of nested commands whose events do nothing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "Xml/XMLStateHandler.h"
#include "support/MemoryStream.h"

using namespace Xml;

namespace {

// Measures how fast the state machine reads a document. The handler wires its grammar as
// transitions between states, with Program's content and WhileLoop's content both entering one
// shared set of sub-states. The benchmark builds the text and initializes the handler before the
// timed loop, then each pass runs that one handler over the same text through a new stream.
constexpr Rtl::UnicodeStringView kCore = u"urn:schemas-qel-quorling";

class TBenchHandler : public TXMLStateHandler {
    RTL_CLASS(TBenchHandler, TXMLStateHandler)
public:
    void Nothing(TElementContext&) {}
    void NoText(const Rtl::Char*, int32_t) {}

protected:
    void InitializeStates(PXMLState start, PXMLState end) override
    {
        const auto ev = TElementEvent::Of<&TBenchHandler::Nothing>(this);
        TSubStateRecord processing;
        CreateSubStates(processing);
        TXmlAttributeList attrs;
        PXMLState body = nullptr, in, out;
        // body is passed as both inner states, so the sub-states attached next lead from body back
        // to itself.
        ElementTransition(kCore, u"Program", attrs, start, end, body, body, ev, ev, {opSingleIntermediate});
        SubStateTransition(body, body, processing, {sopOptional});
        // Filler commands, so that the processing entry answers through its hash list.
        for (int i = 0; i < 40; ++i)
            ElementTransition(kCore, u"Command" + Rtl::UnicodeString(1, Rtl::Char(u'A' + i % 26)) +
                                         Rtl::UnicodeString(1, Rtl::Char(u'a' + i / 26)),
                              attrs, processing.RecEntry, processing.RecExit, in, out, ev, ev, {opSingleIntermediate});
        // attrs is shared: each list is started anew and finalized before the transition that
        // takes it.
        InitAttributeList(attrs);
        AddAttribute(attrs, u"Text");
        AddAttribute(attrs, u"Level");
        FinalizeAttributeList(attrs);
        ElementTransition(kCore, u"Report", attrs, processing.RecEntry, processing.RecExit, in, out, ev, ev,
                          {opSingleIntermediate});
        // in still holds Report's inner state here; the WhileLoop transition below reassigns it.
        AddCharacterEvent(in, TCharacterEvent::Of<&TBenchHandler::NoText>(this), false);
        InitAttributeList(attrs);
        AddAttribute(attrs, u"Condition");
        FinalizeAttributeList(attrs);
        ElementTransition(kCore, u"WhileLoop", attrs, processing.RecEntry, processing.RecExit, in, out, ev, ev, {});
        // Entering the same record that holds WhileLoop itself is what lets loops nest.
        SubStateTransition(in, out, processing, {sopOptional});
        FreeRideTransition(out, in);
    }
};

std::string Document(size_t size)
{
    std::string d = "<?xml version=\"1.0\"?>\n<Program xmlns=\"urn:schemas-qel-quorling\">\n";
    // The size is tested before a block is added, so the result ends slightly above the requested
    // size.
    while (d.size() < size)
        d += "  <WhileLoop Condition=\"i &lt; 10\">\n"
             "    <Report Text=\"'value ' + IntToStr(i)\" Level=\"2\">some text of the report</Report>\n"
             "    <WhileLoop Condition=\"True\"><Report Text=\"x\"/></WhileLoop>\n"
             "  </WhileLoop>\n";
    return d + "</Program>\n";
}

void BM_StateMachineParse(benchmark::State& state)
{
    // Static, because the library may call this function several times while it settles the
    // iteration count.
    static const std::string doc = Document(10u << 20);
    TBenchHandler h;
    h.Init();
    for (auto _ : state) {
        // A pass reads its stream through, so the next one needs a new stream.
        Rtl::IPtr<Rtl::ISequentialStream> s(new TestSupport::TMemoryStream(TestSupport::TMemoryStream::TView{doc}));
        h.Process(s.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_StateMachineParse)->Unit(benchmark::kMillisecond);

}  // namespace
