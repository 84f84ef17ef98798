#include "Loomhall/ExceptionText.h"

#include <string>
#include <utility>

#include "Loomhall/TerminalText.h"
#include "Quorl/ScriptStackTrace.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Strings.h"

namespace Loomhall {

namespace {

constexpr UnicodeStringView SFrameMark = u" (line: ";

// Reads "%s (line: %d, column: %d)"; false for anything else.
bool ParseFrame(UnicodeStringView Text, TExceptionNode& Node)
{
    const size_t mark = Text.rfind(SFrameMark);
    if (mark == UnicodeStringView::npos || !Text.ends_with(u")")) return false;
    const std::string rest = Rtl::ToUtf8(Text.substr(mark + SFrameMark.size()));
    int line = 0, column = 0, used = 0;
    if (std::sscanf(rest.c_str(), "%d, column: %d)%n", &line, &column, &used) != 2 || size_t(used) != rest.size())
        return false;
    Node.HasPosition = true;
    Node.Filename = UnicodeString(Text.substr(0, mark));
    Node.LineNumber = line;
    Node.Column = column;
    return true;
}

// The captured script stack holds one line per routine level, innermost
// first; each frame becomes the child of the one before it.
void AddFrames(TExceptionNode& Parent, UnicodeStringView StackInfo)
{
    TExceptionNode* parent = &Parent;
    size_t start = 0;
    while (start <= StackInfo.size()) {
        size_t end = StackInfo.find(u"\r\n", start);
        if (end == UnicodeStringView::npos) end = StackInfo.size();
        TExceptionNode frame;
        frame.Kind = TExceptionInfoKind::eiStackInfo;
        frame.Text = UnicodeString(StackInfo.substr(start, end - start));
        ParseFrame(frame.Text, frame);
        parent->Children.push_back(std::move(frame));
        parent = &parent->Children.back();
        start = end + 2;
    }
}

// Where the exception left the script: its script positions, which exist
// only while our capture hook is the runtime's, or else the command that
// raised it.
void AddPlace(TExceptionNode& Node, UnicodeStringView StackInfo, UnicodeStringView StackTrace)
{
    if (Quorl::ScriptStackTraceInstalled() && !StackInfo.empty()) {
        AddFrames(Node, StackInfo);
    } else if (!StackTrace.empty()) {
        TExceptionNode trace;
        trace.Kind = TExceptionInfoKind::eiStackTrace;
        trace.Text = UnicodeString(StackTrace);
        Node.Children.push_back(std::move(trace));
    }
}

TExceptionNode ExceptionNode(const Rtl::TObject* Object, TExceptionInfoKind Kind)
{
    TExceptionNode node;
    node.Kind = Kind;
    if (!Object) return node;
    node.Text = Object->ClassName();
    if (!Object->Is<Rtl::Exception>()) {
        // Any object may be raised; one that is no exception has no message,
        // and its place is kept for it.
        const Quorl::TRaisedObjectPlace place = Quorl::RaisedObjectPlace(*Object);
        AddPlace(node, place.StackInfo, place.StackTrace);
        return node;
    }
    const auto* exception = static_cast<const Rtl::Exception*>(Object);

    // The cause is shown under the message, in the same node.
    TExceptionNode message;
    message.Kind = TExceptionInfoKind::eiMessage;
    message.Text = Rtl::MessageWithCause(*exception);
    node.Children.push_back(std::move(message));
    AddPlace(node, exception->StackInfo(), exception->StackTrace());
    if (exception->InnerException())
        node.Children.push_back(ExceptionNode(exception->InnerException(), TExceptionInfoKind::eiInnerExceptionClass));
    return node;
}

// Escaped, a node's later lines are indented further, so that its text
// cannot pass for another node; else multi-line texts keep their indent on every line.
void AppendText(UnicodeString& Out, const TExceptionNode& Node, int Depth, bool Escaped)
{
    const UnicodeString indent(size_t(Depth) * 2, u' ');
    if (Escaped) {
        Out += EscapedParagraph(Node.Text, indent.size());
    } else {
        Out += indent;
        for (Rtl::Char c : Node.Text) {
            if (c == u'\r') continue;
            Out += c;
            if (c == u'\n') Out += indent;
        }
        Out += u'\n';
    }
    for (const TExceptionNode& child : Node.Children) AppendText(Out, child, Depth + 1, Escaped);
}

// "Class: message at innermost frame", then each inner exception the same way.
void AppendLine(UnicodeString& Out, const TExceptionNode& Node)
{
    Out += Node.Text;
    bool framed = false;
    for (const TExceptionNode& child : Node.Children) {
        switch (child.Kind) {
        case TExceptionInfoKind::eiMessage: Out += u": " + child.Text; break;
        case TExceptionInfoKind::eiStackInfo:
            if (!std::exchange(framed, true)) Out += u" at " + child.Text;
            break;
        case TExceptionInfoKind::eiStackTrace:
            if (!std::exchange(framed, true)) Out += u", " + child.Text;
            break;
        case TExceptionInfoKind::eiInnerExceptionClass:
            Out += u"; inner exception: ";
            AppendLine(Out, child);
            break;
        default: break;
        }
    }
}

}  // namespace

TExceptionNode BuildExceptionNodes(const Rtl::TObject* ExceptionObject)
{
    return ExceptionNode(ExceptionObject, TExceptionInfoKind::eiExceptionClass);
}

UnicodeString ExceptionNodesText(const TExceptionNode& Root)
{
    UnicodeString text;
    AppendText(text, Root, 0, false);
    return text;
}

UnicodeString ExceptionLine(const Rtl::TObject* ExceptionObject)
{
    UnicodeString line(SUnhandledException);
    line += u": ";
    AppendLine(line, BuildExceptionNodes(ExceptionObject));
    return line;
}


std::shared_ptr<Rtl::TObject> RaisedObject(const std::exception_ptr& E)
{
    try {
        std::rethrow_exception(E);
    } catch (const Rtl::ERaise& raised) {
        if (raised.Shared()) return raised.Shared();
    } catch (...) {
    }
    return std::make_shared<Rtl::Exception>(Rtl::ExceptionMessage(E));
}

void WriteExceptionText(const Rtl::TObject* ExceptionObject)
{
    UnicodeString text;
    AppendText(text, BuildExceptionNodes(ExceptionObject), 0, true);
    WriteStandardError(Rtl::ToUtf8(text));
}

}  // namespace Loomhall
