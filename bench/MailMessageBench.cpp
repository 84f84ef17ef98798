// The mail message's text form: saving and loading a message with a 20 MB
// attachment through files, in MB/s of attachment, with the peak resident
// memory the operation adds (to stay below three times the attachment).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "Platform/Mail/Mail.h"
#include "Rtl/Strings.h"
#include "BenchSupport.h"

namespace {

using namespace Platform::Mail;

// 20 << 20 is 20,971,520 bytes.
constexpr size_t AttachmentSize = 20 << 20;

// The text part is created first and the attachment second, so they are items 0 and 1 of
// MessageParts; BM_LoadMessage relies on that order.
void ComposeMessage(TIdMessage& M)
{
    M.SetUseNowForDate(false);
    M.SetSubject(u"Gr\u00FC\u00DFe: a large attachment");
    M.From().SetAddress(u"bench@example.org");
    M.Recipients().SetEMailAddresses(u"to@example.org");
    auto* text = new TIdText(&M.MessageParts());
    text->Body().Add(u"See the attachment.");
    auto* attachment = new TIdAttachment(&M.MessageParts());
    attachment->SetFileName(u"data.bin");
    std::string content(AttachmentSize, '\0');
    // A xorshift generator with a fixed start gives the same bytes in every run; the start must
    // not be zero, as the sequence would then stay at zero. Each step supplies its low eight bits.
    uint64_t x = 88172645463325252ull;
    for (char& c : content) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = static_cast<char>(x);
    }
    attachment->SetContent(std::move(content));
}

// The message files, as the mail classes take their names.
Rtl::UnicodeString File(const char* Name)
{
    // Created at the first call and shared by both benchmarks, which therefore use different file
    // names.
    static const TBenchDir dir("tl-mailbench");
    return Rtl::FromUtf8(dir.File(Name));
}

// Base is what ResetPeak returned before the loop, so a rise of 41,943,040 bytes shows as peak_MB
// 40 and peak_per_attachment 2.
void Report(benchmark::State& State, int64_t Base)
{
    const double peak = static_cast<double>(StatusBytes("VmHWM") - Base);
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * AttachmentSize));
    State.counters["peak_MB"] = peak / (1 << 20);
    State.counters["peak_per_attachment"] = peak / AttachmentSize;
}

void BM_SaveMessage(benchmark::State& State)
{
    TIdMessage message(nullptr);
    ComposeMessage(message);
    const Rtl::UnicodeString file = File("save.eml");
    // Taken after composing, so that the memory of the message itself is not charged to saving.
    const int64_t base = ResetPeak();
    for (auto _ : State) message.SaveToFile(file, false);
    Report(State, base);
}
BENCHMARK(BM_SaveMessage)->Unit(benchmark::kMillisecond);

void BM_LoadMessage(benchmark::State& State)
{
    const Rtl::UnicodeString file = File("load.eml");
    {
        // The block destroys the composed message before the base is taken; only its file is
        // needed from here on.
        TIdMessage message(nullptr);
        ComposeMessage(message);
        message.SaveToFile(file, false);
    }
    const int64_t base = ResetPeak();
    for (auto _ : State) {
        TIdMessage message(nullptr);
        message.LoadFromFile(file, false);
        // The count is tested first, so item 1 is fetched and cast only when there are exactly two
        // parts. Only the attachment's size is compared, not its bytes.
        if (message.MessageParts().Count() != 2 ||
            static_cast<TIdAttachment*>(message.MessageParts().GetItem(1))->Content().size() != AttachmentSize)
            State.SkipWithError("the attachment did not come back");
    }
    Report(State, base);
}
BENCHMARK(BM_LoadMessage)->Unit(benchmark::kMillisecond);

}  // namespace
