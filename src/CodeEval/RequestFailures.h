// What a failed value request tells a script's author: one line that names
// the kind and status the value came with and the kind that was needed
// ("an Int32 where a string is needed", "no value: the variable is empty").
// Commands raise it as the cause beside their "error acquiring" message
// (Rtl::RaiseWithCause), never inside it; it is composed
// only when such an error is raised, never on the way to a value.
#pragma once
#include <string_view>

#include "Rtl/Exceptions.h"
#include "Utils/VarRecUtils.h"

namespace CodeEval {

class TParameterAbstractFunction;

// The kind a typed request for T asks for; a boxed request takes any kind
// and is named bxNoValue here.
template <class T> inline constexpr Utils::TBoxedValueKind RequestedKindOf = Utils::bxNoValue;
template <> inline constexpr Utils::TBoxedValueKind RequestedKindOf<bool> = Utils::bxBoolean;
template <> inline constexpr Utils::TBoxedValueKind RequestedKindOf<Utils::TTypedPointer> = Utils::bxPointer;
template <> inline constexpr Utils::TBoxedValueKind RequestedKindOf<uint32_t> = Utils::bxUInt32;
template <> inline constexpr Utils::TBoxedValueKind RequestedKindOf<uint64_t> = Utils::bxUInt64;
template <> inline constexpr Utils::TBoxedValueKind RequestedKindOf<int32_t> = Utils::bxInt32;
template <> inline constexpr Utils::TBoxedValueKind RequestedKindOf<int64_t> = Utils::bxInt64;
template <> inline constexpr Utils::TBoxedValueKind RequestedKindOf<Rtl::Currency> = Utils::bxCurrency;
template <> inline constexpr Utils::TBoxedValueKind RequestedKindOf<double> = Utils::bxExtended;
template <> inline constexpr Utils::TBoxedValueKind RequestedKindOf<Rtl::AnsiChar> = Utils::bxAnsiChar;
template <> inline constexpr Utils::TBoxedValueKind RequestedKindOf<Rtl::Char> = Utils::bxWideChar;
template <> inline constexpr Utils::TBoxedValueKind RequestedKindOf<Rtl::AnsiString> = Utils::bxAnsiString;
template <> inline constexpr Utils::TBoxedValueKind RequestedKindOf<Rtl::UnicodeString> = Utils::bxUnicodeString;
template <> inline constexpr Utils::TBoxedValueKind RequestedKindOf<Rtl::TClass> = Utils::bxClass;
template <> inline constexpr Utils::TBoxedValueKind RequestedKindOf<Rtl::TObject*> = Utils::bxObject;
template <> inline constexpr Utils::TBoxedValueKind RequestedKindOf<Rtl::IPtr<Rtl::IInterface>> = Utils::bxInterface;

// Why a request to Provider for a value of kind Needed answered Status.
// Only a variable or a constant is read again to learn what it holds: an
// expression that calls functions is not evaluated a second time.
Rtl::UnicodeString RequestFailureCause(Utils::IValueProvider& Provider, Utils::TProviderResult Status,
                                       Utils::TBoxedValueKind Needed);
// Why a variable's content (Cache) is not a value of kind Needed.
Rtl::UnicodeString VariableCause(const Utils::TResultCache& Cache, Utils::TBoxedValueKind Needed);
// Kind with its article, as the cause lines name kinds: "an Int32", "a string".
Rtl::UnicodeString KindWithArticle(Utils::TBoxedValueKind Kind);
// "Given where an Int32 is needed": a value that came but is not of kind Needed.
Rtl::UnicodeString WhereNeeded(const Rtl::UnicodeString& Given, Utils::TBoxedValueKind Needed);
// "an object of class TStringList": Object as a cause names it.
Rtl::UnicodeString ObjectPhrase(Rtl::TObject& Object);
// Names the objects whose C++ class does not tell their type (a data
// object's data class); empty for any other object. The unit that makes
// such objects sets it before it makes the first.
using TObjectPhraser = Rtl::UnicodeString (*)(Rtl::TObject& Object);
void SetObjectPhraser(TObjectPhraser Phraser) noexcept;

// A binding that turns an exception into a status (the Format family,
// CatchFloatE) notes the exception's message here, with itself as Sender:
// a failed request whose expression holds Sender takes that message as its
// cause, once, in place of the status's own words. A later success of the
// binding forgets it.
void NoteStatusReason(const Rtl::TObject& Sender, const Rtl::ERaise& Raised);
// The same for a binding that answers a failing status on its own, with the reason in words.
void NoteStatusReason(const Rtl::TObject& Sender, Rtl::UnicodeString Reason);
// A function that refuses its argument Index (an input, or with Output an
// output row), which answered Status (sOk: a value came that its row
// refuses) to a request for Needed, notes that: the cause is the
// function's "invalid value for parameter" text with the argument's own
// cause, composed only when a failed request takes it.
void NoteParameterReason(const TParameterAbstractFunction& Sender, int32_t Index, bool Output,
                         Utils::TProviderResult Status, Utils::TBoxedValueKind Needed);
// A function that answered no value notes that, so that an operator or a
// function over it can name it ("no value: F gives none").
void NoteNoValue(const TParameterAbstractFunction& Sender);
void ForgetStatusReason(const Rtl::TObject& Sender) noexcept;
// How many reasons this thread has noted so far.
uint64_t StatusReasonsNoted() noexcept;

// Causes of values that came but cannot serve.
inline constexpr std::u16string_view SCauseNil = u"nil: no object or interface is assigned";
inline constexpr std::u16string_view SCauseOtherInterface = u"an interface that does not offer what the command needs";
inline constexpr std::u16string_view SCauseFreedObject = u"an object that was freed";
inline constexpr std::u16string_view SCauseDataLoss = u"a text whose characters do not all fit code page 1252";
// "5 is outside 0..1": a number the command does not take.
Rtl::UnicodeString OutOfRangeCause(int64_t Value, int64_t Low, int64_t High);
Rtl::UnicodeString OutOfRangeCause(uint64_t Value, uint64_t Low, uint64_t High);

}  // namespace CodeEval
