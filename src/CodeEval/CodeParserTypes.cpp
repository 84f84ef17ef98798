// Text tables of the parser vocabulary.
#include "CodeEval/CodeParserTypes.h"

namespace CodeEval {

// The empty u"" in front makes the joined literal UTF-16, since #Name alone gives a narrow string.
#define CODEEVAL_ENUM_NAME(Name) u"" #Name,
#define CODEEVAL_WORD_TEXT(Name, Text) u"" Text,

// Expanded from the list that also makes the enumeration, so entry i belongs to ordinal i: rwAnd
// is 1 and entry 1 is "and".
const std::array<std::u16string_view, ReservedWordKindCount> ReservedWordTexts = {CODEEVAL_RESERVED_WORDS(CODEEVAL_WORD_TEXT)};
const std::array<std::u16string_view, GrammarKindCount> GrammarKindNames = {CODEEVAL_GRAMMAR_KINDS(CODEEVAL_ENUM_NAME)};
const std::array<std::u16string_view, ElementTypeCount> ElementTypeNames = {CODEEVAL_ELEMENT_TYPES(CODEEVAL_ENUM_NAME)};

#undef CODEEVAL_ENUM_NAME
#undef CODEEVAL_WORD_TEXT

namespace {
// Scans linearly and casts the index to E, which is right because the tables are in ordinal order.
template <class E, size_t N>
std::optional<E> FindName(const std::array<std::u16string_view, N>& names, std::u16string_view name)
{
    for (size_t i = 0; i < N; ++i)
        if (names[i] == name) return static_cast<E>(i);
    return std::nullopt;
}
}  // namespace

std::optional<TGrammarKind> GrammarKindFromName(std::u16string_view name) { return FindName<TGrammarKind>(GrammarKindNames, name); }
std::optional<TElementType> ElementTypeFromName(std::u16string_view name) { return FindName<TElementType>(ElementTypeNames, name); }

}  // namespace CodeEval
