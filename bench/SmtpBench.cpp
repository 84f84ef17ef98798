// Sending a 10 MB message to a local SMTP peer: the transport text is
// streamed from the message to the socket (dot-stuffed on the way), so the
// heap held beyond the message itself stays small. "MB/s" counts the body's
// bytes; "extra_peak_KB" is the live heap's peak during one send above what
// it held before (client, message and peer together).
#include <benchmark/benchmark.h>

#include "HeapCounting.h"
#include "Platform/Mail/Clients.h"
#include "support/SmtpPeer.h"

namespace {

using namespace Platform::Mail;

constexpr size_t MessageBytes = 10 * 1024 * 1024;

void BM_SmtpSend10MB(benchmark::State& state)
{
    std::vector<std::string> script{"220 bench ready", "250 bench"};
    for (int i = 0; i < 2000; ++i) script.insert(script.end(), {"250 ok", "250 ok", "354 go", "250 queued"});
    TestSupport::TSmtpPeer peer(script, TestSupport::TSmtpPeerOptions{.RecordData = false});
    TIdSMTP client(nullptr);
    client.SetHost(u"127.0.0.1");
    client.SetPort(peer.Port());
    client.SetReadTimeout(30000);
    client.Connect();

    TIdMessage msg(nullptr);
    msg.From().SetAddress(u"bench@x.test");
    msg.Recipients().Add()->SetAddress(u"to@x.test");
    msg.SetSubject(u"ten megabytes");
    // Lines of 76 characters, every tenth one starting with a dot.
    Rtl::UnicodeString line(76, u'x');
    size_t body = 0;
    for (int i = 0; body < MessageBytes; ++i) {
        line[0] = i % 10 == 0 ? u'.' : u'x';
        msg.Body().Add(line);
        body += line.size() + 2;
    }

    int64_t peak = 0;
    for (auto _ : state) {
        const int64_t base = LiveBytes.load();
        PeakBytes.store(base);
        client.Send(&msg);
        peak = std::max<int64_t>(peak, PeakBytes.load() - base);
    }
    const size_t received = peer.DataSize();
    if (received < body * state.iterations()) state.SkipWithError("the peer received less than was sent");
    state.SetBytesProcessed(static_cast<int64_t>(body * state.iterations()));
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(body * state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
    state.counters["extra_peak_KB"] = static_cast<double>(peak) / 1024.0;
}
BENCHMARK(BM_SmtpSend10MB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
