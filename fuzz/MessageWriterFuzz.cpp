// libFuzzer target: fills a message's header lists (and a text part's)
// with arbitrary names, values and raw lines, writes the message and reads
// the text back as a lenient reader would. The first byte selects the form
// (bit 0: the part alone as the message's content, bit 1: a second part
// for a multipart body, bit 2: a body text too); then records follow, each
// a kind byte and two texts ended by 0xFF, every byte one character. A
// refusal (EIdException) is expected; a text with a bare CR or LF, a
// header block line that is no header, or a header the writer did not
// mean to write aborts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Mail/Mail.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Streams.h"
#include "Rtl/Strings.h"

using namespace Platform::Mail;
using Rtl::UnicodeString;

namespace {

UnicodeString Latin1(std::string_view Bytes)
{
    UnicodeString s;
    for (const char c : Bytes) s += static_cast<char16_t>(static_cast<unsigned char>(c));
    return s;
}

std::string Lower(std::string S)
{
    for (char& c : S)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return S;
}

// The text up to the next 0xFF (or the end).
std::string_view Next(std::string_view& In)
{
    const size_t end = std::min(In.find('\xFF'), In.size());
    const std::string_view piece = In.substr(0, end);
    In.remove_prefix(std::min(end + 1, In.size()));
    return piece;
}

// The names of the header block that starts at Lines[At], read as a reader
// does (blanks before ':' allowed); At ends past its empty line.
std::vector<std::string> ReadHeaderBlock(const std::vector<std::string_view>& Lines, size_t& At)
{
    std::vector<std::string> names;
    for (; At < Lines.size(); ++At) {
        const std::string_view line = Lines[At];
        if (line.empty()) {
            ++At;
            break;
        }
        if (line[0] == ' ' || line[0] == '\t') {
            // A continuation needs a header, and blanks alone may end the block for some readers.
            if (names.empty() || line.find_first_not_of(" \t") == std::string_view::npos) std::abort();
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) std::abort();
        std::string_view name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
        if (name.empty()) std::abort();
        names.push_back(Lower(std::string(name)));
    }
    return names;
}

// The header names of List as the list reads them, continuations left out.
std::vector<std::string> ListNames(const TIdHeaderList& List)
{
    std::vector<std::string> names;
    for (int32_t i = 0; i < List.Count(); ++i) {
        const UnicodeString line = List.Strings(i);
        if (!line.empty() && (line[0] == u' ' || line[0] == u'\t')) continue;
        names.push_back(Lower(Rtl::ToUtf8(List.HeaderName(i))));
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size == 0) return 0;
    const uint8_t form = Data[0];
    std::string_view in(reinterpret_cast<const char*>(Data) + 1, Size - 1);

    TIdMessage m(nullptr);
    m.SetUseNowForDate(false);
    m.SetDate(45000);
    m.From().SetAddress(u"from@x.test");
    m.Recipients().Add()->SetAddress(u"to@x.test");
    auto* part = new TIdText(&m.MessageParts());
    part->Body().Add(u"part");
    if (form & 2) new TIdText(&m.MessageParts());
    m.SetIsMsgSinglePartMime((form & 1) != 0);
    while (!in.empty()) {
        const uint8_t kind = static_cast<uint8_t>(in[0]);
        in.remove_prefix(1);
        const UnicodeString name = Latin1(Next(in)), value = Latin1(Next(in));
        switch (kind % 8) {
        case 0: m.ExtraHeaders().AddValue(name, value); break;
        case 1: m.ExtraHeaders().SetHeaderValue(name, value); break;
        case 2: m.ExtraHeaders().Add(name + value); break;
        case 3: m.Headers().AddValue(name, value); break;
        case 4: m.AddHeader(name + value); break;
        case 5: part->ExtraHeaders().AddValue(name, value); break;
        case 6: part->Headers().Add(name + value); break;
        case 7: ((form & 4) ? m.Body() : part->Body()).Add(name + value); break;
        }
    }

    Rtl::TMemoryStream stream;
    try {
        m.SaveToStream(&stream, false);
    } catch (const Rtl::ERaise& e) {
        if (!e.As<EIdException>()) std::abort();
        return 0;
    }
    const std::string_view text(static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.DataSize()));
    std::vector<std::string_view> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t eol = text.find_first_of("\r\n", at);
        if (eol == std::string_view::npos || text.compare(eol, 2, "\r\n") != 0) std::abort();   // a bare CR or LF
        lines.push_back(text.substr(at, eol - at));
        at = eol + 2;
    }
    // The message's header: exactly the headers the writer planned, in order.
    size_t at = 0;
    if (ReadHeaderBlock(lines, at) != ListNames(m.LastGeneratedHeaders())) std::abort();
    // A part's header: only the names its lists hold and those the writer makes.
    if ((form & 1) && m.MessageParts().Count() == 1) return 0;
    const std::string boundary = "--" + Rtl::ToUtf8(m.MIMEBoundary().Boundary());
    std::vector<std::string> allowed = {"content-type", "content-transfer-encoding", "content-disposition"};
    for (const TIdHeaderList* list : {&part->Headers(), &part->ExtraHeaders()})
        for (std::string& n : ListNames(*list)) allowed.push_back(std::move(n));
    for (; at < lines.size(); ++at) {
        if (lines[at] != boundary) continue;
        size_t block = at + 1;
        for (const std::string& name : ReadHeaderBlock(lines, block))
            if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) std::abort();
    }
    return 0;
}
