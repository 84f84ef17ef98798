// The tree of an exception: its class, its message (with its cause on the
// line below), its script frames (one per routine level, each nested below
// the frame of the routine it called) or, without them, the command that
// raised it, and its inner exceptions with the same parts. The exception
// dialog shows it; as indented text it is what an unattended run writes to
// standard error.
#pragma once
#include <exception>
#include <memory>
#include <vector>

#include "Rtl/Object.h"

namespace Loomhall {

using Rtl::UnicodeString;
using Rtl::UnicodeStringView;

enum class TExceptionInfoKind : uint8_t { eiUnknown, eiExceptionClass, eiMessage, eiStackInfo, eiStackTrace, eiInnerExceptionClass };
enum class TStackInfoType : uint8_t { siNone, siStackInfo, siStackTrace };

// One node of the tree.
struct TExceptionNode {
    TExceptionInfoKind Kind = TExceptionInfoKind::eiUnknown;
    UnicodeString Text;
    // Script frames with a position; the cut mark "......" has none.
    bool HasPosition = false;
    UnicodeString Filename;
    int32_t LineNumber = 0;
    int32_t Column = 0;
    std::vector<TExceptionNode> Children;
};

// The tree of an exception object (any object; nil gives an empty node).
TExceptionNode BuildExceptionNodes(const Rtl::TObject* ExceptionObject);
// The tree as text: one line per node, two blanks of indent per level, LF ends each line.
UnicodeString ExceptionNodesText(const TExceptionNode& Root);
// The caption of the exception dialog.
inline constexpr UnicodeStringView SUnhandledException = u"Unhandled exception";
// The exception in one line: "Unhandled exception: " with the class, the
// message and the innermost script position, then the inner exceptions.
UnicodeString ExceptionLine(const Rtl::TObject* ExceptionObject);
// The object an exception in flight carries; a foreign C++ exception gets
// one made from its text.
std::shared_ptr<Rtl::TObject> RaisedObject(const std::exception_ptr& E);
// The tree's text on standard error: each node on a line of its own, the
// later lines of its text (the cause among them) two blanks further in,
// control characters escaped.
void WriteExceptionText(const Rtl::TObject* ExceptionObject);

}  // namespace Loomhall
