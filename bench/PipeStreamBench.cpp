// A 100 MB document streamed into the DOM from a FIFO that `cat` writes, as
// Document.StreamFromPipe does it (the pipe's reader thread feeding the
// document's load), against the DOM's load of the same file; in MB/s.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/Msxml/Msxml.h"
#include "Platform/Os/Pipes.h"
#include "Platform/Os/ProcessCreation.h"
#include "Platform/Os/Processes.h"
#include "Quorl/ProcessItems/XmlProcessItems.h"
#include "Rtl/Strings.h"

using namespace Com::TypeLibs;
namespace Os = Platform::Os;

namespace {

// A floor for the items' bytes alone: the root element's tags are not counted, and the last item
// may run past it.
constexpr size_t DocumentSize = 100u * 1024 * 1024;

// The document's file, written once; removed at exit.
const std::string& DocumentFile()
{
    // The initializer runs on the first call only; later calls return the stored path. The stream
    // is closed as the lambda returns, so callers find the whole file on disk.
    static const std::string path = [] {
        const std::string name = (std::filesystem::temp_directory_path() / "tl-pipe-bench.xml").string();
        std::ofstream out(name, std::ios::binary);
        size_t written = 0;
        out << "<catalog>";
        // Item 0 takes 68 bytes and later ones grow with the digits of i; prices cycle through 97
        // values, so item 100 costs 3.50.
        for (int i = 0; written < DocumentSize; ++i) {
            const std::string item = "<item id='" + std::to_string(i) + "'><title>Title number " + std::to_string(i) +
                                     "</title><price>" + std::to_string(i % 97) + ".50</price></item>";
            out << item;
            written += item.size();
        }
        out << "</catalog>";
        std::atexit([] { std::remove(DocumentFile().c_str()); });
        return name;
    }();
    return path;
}

// Asks the file system, since the file is somewhat larger than DocumentSize.
int64_t FileBytes() { return static_cast<int64_t>(std::filesystem::file_size(DocumentFile())); }

void BM_StreamFromPipe(benchmark::State& state)
{
    Platform::Msxml::RegisterMsxmlClasses();
    // Fetched before the loop, so that writing the file on first use is not timed.
    const std::string file = DocumentFile();
    const Rtl::UnicodeString pipeName =
        Rtl::FromUtf8((std::filesystem::temp_directory_path() / "tl-pipe-bench.fifo").string());
    for (auto _ : state) {
        IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
        Os::TInboundPipe pipe;
        Rtl::THandle writeEnd = 0;
        // Both calls return zero on success; the write end is opened only if the pipe was made.
        if (pipe.Create(pipeName) || pipe.OpenWriteEnd(writeEnd)) {
            state.SkipWithError("no pipe");
            break;
        }
        Os::TStartupHandles handles;
        handles.Output = writeEnd;
        Os::TProcessInformation info;
        const uint32_t started = Os::CreateProcess(u"", u"cat \"" + Rtl::FromUtf8(file) + u"\"", u"", &handles, info);
        // The reader meets the end of the stream only when no write end is left open. Kept open
        // here, this one would make the endless wait below hang even after cat has finished.
        Os::CloseHandle(writeEnd);
        {
            // The inner block ends the reader before the document is examined and while the pipe
            // it reads still exists.
            Quorl::ProcessItems::TReadOutputThread reader(IPtr<IXMLDOMDocument>(doc), pipe);
            reader.WaitFor(Rtl::INFINITE);
        }
        if (started != 0 || !doc->Get_documentElement()) state.SkipWithError("stream failed");
        Os::CloseHandle(info.Process);
        Os::CloseHandle(info.Thread);
    }
    // Uses the file's real size, as BM_LoadFile does, so the two rates compare directly.
    state.SetBytesProcessed(state.iterations() * FileBytes());
}
BENCHMARK(BM_StreamFromPipe)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadFile(benchmark::State& state)
{
    Platform::Msxml::RegisterMsxmlClasses();
    const Rtl::UnicodeString file = Rtl::FromUtf8(DocumentFile());
    for (auto _ : state) {
        // A fresh document for each pass, as in the pipe's loop, so both include its creation.
        IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
        if (!doc->load(Com::OleVariant(file))) state.SkipWithError("load failed");
    }
    state.SetBytesProcessed(state.iterations() * FileBytes());
}
BENCHMARK(BM_LoadFile)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
