// The criteria parser (recursive descent, nested no deeper than 64
// parentheses) and the
// comparisons that criteria and sort orders share.
#include "Platform/Ado/RecordsetFilter.h"

#include "Platform/Ado/Ado.h"
#include "Platform/Ado/Odbc.h"
#include "Rtl/DateTime.h"

namespace Platform::Ado {

using Com::OleVariant;

namespace {

// Turns criteria text into a tree of TCriteriaNode and tests rows held in memory against it, and
// turns sort text into a list of column keys. TCriteria::Parse runs a TParser over the text: each
// level of the grammar calls the next tighter one (OR, then AND, then a parenthesis or single
// criterion) and moves the shared position FAt on, and End then checks that nothing is left over.
// Field names become column indexes while parsing, so rows given to Matches must keep the column
// order the lookup answered for. CompareMixed serves both criteria and sorting, and its callers
// deal with Null before it.
constexpr std::u16string_view SrcRecordset = u"ADODB.Recordset";
// Counts open parentheses: the outermost Expression has depth 0, so 64 nested ones parse and the
// 65th raises. This bounds the recursion of the parser and of Matches.
constexpr int MaxDepth = 64;

// Because it never returns, value-returning methods such as Operator can end with this call and
// need no dummy result.
[[noreturn]] void Malformed() { RaiseAdoError(adErrInvalidArgument, SrcRecordset); }

// Dates and Booleans count as numbers here. True is -1, so the criterion "Flag = -1" finds it and
// "Flag = 1" does not. Number stays untouched when the answer is false.
bool IsNumeric(const OleVariant& V, double& Number)
{
    switch (V.VarType()) {
    case Com::VT_I1: case Com::VT_I2: case Com::VT_I4: case Com::VT_I8: case Com::VT_INT:
    case Com::VT_UI1: case Com::VT_UI2: case Com::VT_UI4: case Com::VT_UI8: case Com::VT_UINT:
    case Com::VT_R4: case Com::VT_R8: case Com::VT_CY: case Com::VT_DATE: case Com::VT_DECIMAL: case Com::VT_BOOL:
        Number = V.VarType() == Com::VT_BOOL ? (V.VBoolean() ? -1.0 : 0.0) : V.AsDouble();
        return true;
    default:
        return false;
    }
}

bool IsText(const OleVariant& V)
{
    const Com::VARTYPE vt = V.VarType();
    return vt == Com::VT_BSTR || vt == Com::varUString || vt == Com::varString;
}

int Sign(double d) { return d < 0 ? -1 : d > 0 ? 1 : 0; }

// Compares a row's value with a criterion's literal: a text beside a number
// is read as a number where it is one (as SQL writes numbers, whatever the
// locale), else both compare as text.
int CompareMixed(const OleVariant& A, const OleVariant& B)
{
    double a = 0, b = 0;
    const bool na = IsNumeric(A, a), nb = IsNumeric(B, b);
    // Two texts never get this far as numbers: '10' and '9' are compared as text, which puts '10'
    // first. A number is needed on at least one side for a numeric comparison.
    if (na && nb) return Sign(a - b);
    if (na && IsText(B) && TryReadNumber(B.AsString(), b)) return Sign(a - b);
    if (nb && IsText(A) && TryReadNumber(A.AsString(), a)) return Sign(a - b);
    // Arrays have no order among themselves: two of them count as equal, and one beside any other
    // value comes after it. This must precede the text comparison, which would have to turn the
    // array into text.
    if (A.IsArray() || B.IsArray()) return A.IsArray() == B.IsArray() ? 0 : A.IsArray() ? 1 : -1;
    return Rtl::CompareText(Com::VarToStr(A), Com::VarToStr(B));
}

enum class TOp : uint8_t { opEq, opNe, opLt, opGt, opLe, opGe, opLike };

}  // namespace

// A comparison, or an AND or OR of its children (flat, so a long chain
// nests no deeper than its parentheses).
struct TCriteriaNode {
    enum class TKind : uint8_t { nkAnd, nkOr, nkCompare } Kind = TKind::nkCompare;
    // Filled for nkAnd and nkOr only; the fields below it are used by nkCompare only.
    std::vector<std::unique_ptr<TCriteriaNode>> Children;
    size_t Column = 0;
    TOp Op = TOp::opEq;
    OleVariant Value;   // Null for NULL
    // LIKE: the pattern's text and where its wildcards stand.
    UnicodeString Pattern;
    bool AnyBefore = false, AnyAfter = false;

    // One loop serves both groups: an OR stops at the first child that is true, an AND at the
    // first that is false. If no child decides, the answer is the opposite, so an AND whose
    // children all match gives true.
    bool Matches(const std::vector<OleVariant>& Row) const
    {
        if (Kind == TKind::nkCompare) return Compare(Row[Column].Deref());
        const bool any = Kind == TKind::nkOr;
        for (const auto& child : Children)
            if (child->Matches(Row) == any) return any;
        return !any;
    }

    bool Compare(const OleVariant& V) const
    {
        const bool isNull = V.IsNull() || V.IsEmpty();
        // Only = and <> get here with a Null literal, as Criterion refuses the others. For a Null
        // value "= NULL" gives true and "<> NULL" false; for the value 5 it is the other way
        // round.
        if (Value.IsNull()) return (Op == TOp::opEq) == isNull;
        // A Null value fails every comparison with a real literal, even <>: "City <> 'Rome'" does
        // not find rows without a city.
        if (isNull) return false;
        if (Op == TOp::opLike) {
            // Only the row's text is lowered here; Criterion has already lowered Pattern. Both
            // sides need it for the match to ignore case.
            const UnicodeString text = Rtl::LowerCase(Com::VarToStr(V));
            if (!AnyBefore && !AnyAfter) return text == Pattern;
            if (AnyBefore && AnyAfter) return text.find(Pattern) != UnicodeString::npos;
            if (AnyAfter) return text.starts_with(Pattern);
            // A lone '*' also ends here: the parser takes it as the leading wildcard and leaves
            // Pattern empty, and every text ends with an empty one, so each value that is not Null
            // matches.
            return text.ends_with(Pattern);
        }
        const int c = CompareMixed(V, Value);
        switch (Op) {
        case TOp::opEq: return c == 0;
        case TOp::opNe: return c != 0;
        case TOp::opLt: return c < 0;
        case TOp::opGt: return c > 0;
        case TOp::opLe: return c <= 0;
        case TOp::opGe: return c >= 0;
        default: return false;
        }
    }
};

namespace {

class TParser {
public:
    // Both arguments are kept by reference, so they must outlive the parser. TCriteria::Parse
    // keeps its parser local, and the finished tree holds no reference to either.
    TParser(const UnicodeString& Text, const TColumnLookup& Lookup) : FText(Text), FLookup(Lookup) {}

    // Reads conjunctions joined by OR. A single one is returned as it is, without a group around
    // it. "A=1 OR B=2 AND C=3" becomes an OR of A=1 and the AND of the other two, since
    // Conjunction takes up its ANDs before OR is looked for.
    std::unique_ptr<TCriteriaNode> Expression(int Depth)
    {
        if (Depth > MaxDepth) Malformed();
        auto first = Conjunction(Depth);
        if (!Keyword(u"OR")) return first;
        auto node = Group(TCriteriaNode::TKind::nkOr, std::move(first));
        do node->Children.push_back(Conjunction(Depth));
        while (Keyword(u"OR"));
        return node;
    }
    std::unique_ptr<TCriteriaNode> Criterion()
    {
        auto node = std::make_unique<TCriteriaNode>();
        node->Column = Field();
        node->Op = Operator();
        SkipSpace();
        node->Value = Literal();
        if (node->Op == TOp::opLike) {
            // This also turns away LIKE NULL and LIKE with a number or date, so Compare can rely
            // on Pattern being set for every LIKE.
            if (!IsText(node->Value)) Malformed();
            UnicodeString p = Rtl::LowerCase(node->Value.AsString());
            const auto wild = [](char16_t c) { return c == u'*' || c == u'%'; };
            // The front is taken off before the back is looked at, so a single wildcard is not
            // counted twice. '%ab*' gives Pattern "ab" with both flags set; 'ab*' sets AnyAfter
            // only.
            node->AnyBefore = !p.empty() && wild(p.front());
            if (node->AnyBefore) p.erase(0, 1);
            node->AnyAfter = !p.empty() && wild(p.back());
            if (node->AnyAfter) p.pop_back();
            for (char16_t c : p)
                if (wild(c)) Malformed();   // wildcards only at the ends
            node->Pattern = std::move(p);
        } else if (node->Value.IsNull() && node->Op != TOp::opEq && node->Op != TOp::opNe) {
            Malformed();
        }
        return node;
    }
    // Must follow the parse, which stops quietly at the first thing it cannot join on. In Find's
    // single form "A = 1 AND B = 2" stops before AND, and this check is what refuses it.
    void End()
    {
        SkipSpace();
        if (FAt != FText.size()) Malformed();
    }

private:
    static std::unique_ptr<TCriteriaNode> Group(TCriteriaNode::TKind Kind, std::unique_ptr<TCriteriaNode> First)
    {
        auto node = std::make_unique<TCriteriaNode>();
        node->Kind = Kind;
        node->Children.push_back(std::move(First));
        return node;
    }
    std::unique_ptr<TCriteriaNode> Conjunction(int Depth)
    {
        auto first = Primary(Depth);
        if (!Keyword(u"AND")) return first;
        auto node = Group(TCriteriaNode::TKind::nkAnd, std::move(first));
        do node->Children.push_back(Primary(Depth));
        while (Keyword(u"AND"));
        return node;
    }
    std::unique_ptr<TCriteriaNode> Primary(int Depth)
    {
        SkipSpace();
        if (Peek() == u'(') {
            ++FAt;
            // Only a parenthesis raises the depth; chains of AND and OR pass it on unchanged.
            auto inner = Expression(Depth + 1);
            SkipSpace();
            if (Peek() != u')') Malformed();
            ++FAt;
            return inner;
        }
        return Criterion();
    }

    // Answers a null character at the end of the text, so callers can test for a character without
    // checking the length first.
    char16_t Peek() const { return FAt < FText.size() ? FText[FAt] : u'\0'; }
    void SkipSpace()
    {
        while (FAt < FText.size() && (FText[FAt] == u' ' || FText[FAt] == u'\t' || FText[FAt] == u'\r' || FText[FAt] == u'\n'))
            ++FAt;
    }
    static bool IsWordChar(char16_t c)
    {
        return c == u'_' || (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c > 127;
    }
    // The keyword Word as a whole word, consumed.
    bool Keyword(std::u16string_view Word)
    {
        SkipSpace();
        if (FText.size() - FAt < Word.size()) return false;
        if (!Rtl::SameText(std::u16string_view(FText).substr(FAt, Word.size()), Word)) return false;
        // Without this, a longer word would be taken for the keyword at its start, as OR in
        // "ORDER". A quote is no word character, so LIKE'a*' is accepted. On failure FAt has moved
        // past blanks only.
        if (FAt + Word.size() < FText.size() && IsWordChar(FText[FAt + Word.size()])) return false;
        FAt += Word.size();
        return true;
    }
    size_t Field()
    {
        SkipSpace();
        UnicodeString name;
        if (Peek() == u'[') {
            // The name runs to the first closing bracket, blanks included, so [Last Name] can be
            // used although an unbracketed name ends at the blank.
            const size_t close = FText.find(u']', FAt + 1);
            if (close == UnicodeString::npos) Malformed();
            name = FText.substr(FAt + 1, close - FAt - 1);
            FAt = close + 1;
        } else {
            const size_t start = FAt;
            while (FAt < FText.size() && IsWordChar(FText[FAt])) ++FAt;
            name = FText.substr(start, FAt - start);
        }
        if (name.empty()) Malformed();
        const std::optional<size_t> column = FLookup(name);
        // An unknown field is an invalid argument here, whereas ParseSort raises its own
        // item-not-found error.
        if (!column) Malformed();
        return *column;
    }
    TOp Operator()
    {
        SkipSpace();
        const char16_t c = Peek();
        if (c == u'=') return ++FAt, TOp::opEq;
        if (c == u'<') {
            ++FAt;
            if (Peek() == u'>') return ++FAt, TOp::opNe;
            if (Peek() == u'=') return ++FAt, TOp::opLe;
            return TOp::opLt;
        }
        if (c == u'>') {
            ++FAt;
            if (Peek() == u'=') return ++FAt, TOp::opGe;
            return TOp::opGt;
        }
        if (Keyword(u"LIKE")) return TOp::opLike;
        Malformed();
    }
    OleVariant Literal()
    {
        const char16_t c = Peek();
        if (c == u'\'') {
            UnicodeString text;
            for (++FAt;; ++FAt) {
                if (FAt >= FText.size()) Malformed();
                if (FText[FAt] == u'\'') {
                    // A doubled quote stands for one: the first is skipped and the second
                    // appended, so 'O''Hara' gives O'Hara. A single quote ends the text.
                    if (FAt + 1 < FText.size() && FText[FAt + 1] == u'\'') ++FAt;
                    else break;
                }
                text += FText[FAt];
            }
            ++FAt;
            return OleVariant(text);
        }
        if (c == u'#') {
            const size_t close = FText.find(u'#', FAt + 1);
            if (close == UnicodeString::npos) Malformed();
            const UnicodeString text = FText.substr(FAt + 1, close - FAt - 1);
            FAt = close + 1;
            return OleVariant::Date(ParseDate(text));
        }
        if (Keyword(u"NULL")) return OleVariant::Null();
        const size_t start = FAt;
        if (Peek() == u'-' || Peek() == u'+') ++FAt;
        // A sign is taken only right after an exponent letter, so 1e-5 is one number while 1-2
        // stops after the 1 and fails later. FAt - 1 stays within the literal, because a leading
        // sign was consumed before the loop.
        while (FAt < FText.size() && ((FText[FAt] >= u'0' && FText[FAt] <= u'9') || FText[FAt] == u'.' ||
                                      FText[FAt] == u'e' || FText[FAt] == u'E' ||
                                      ((FText[FAt] == u'-' || FText[FAt] == u'+') &&
                                       (FText[FAt - 1] == u'e' || FText[FAt - 1] == u'E'))))
            ++FAt;
        double number = 0;
        if (FAt == start || !TryReadNumber(std::u16string_view(FText).substr(start, FAt - start), number)) Malformed();
        return OleVariant(number);
    }
    // yyyy-mm-dd or mm/dd/yyyy, with an optional hh:nn[:ss].
    static Rtl::TDateTime ParseDate(const UnicodeString& Text)
    {
        int parts[6] = {0, 0, 0, 0, 0, 0};
        int count = 0;
        char16_t dateSep = 0;
        size_t i = 0;
        while (i < Text.size() && Text[i] == u' ') ++i;
        for (; i <= Text.size() && count < 6;) {
            size_t start = i;
            // At most five digits are read per part, so value cannot overflow; a sixth digit is
            // then seen as a separator and refused.
            int value = 0;
            while (i < Text.size() && Text[i] >= u'0' && Text[i] <= u'9' && i - start < 5) value = value * 10 + (Text[i++] - u'0');
            if (i == start) Malformed();
            parts[count++] = value;
            if (i >= Text.size()) break;
            const char16_t sep = Text[i];
            if (count < 3) {
                if (sep != u'-' && sep != u'/') Malformed();
                if (dateSep && sep != dateSep) Malformed();
                dateSep = sep;
            } else if (count == 3) {
                if (sep != u' ' && sep != u'T') Malformed();
            } else if (sep != u':') {
                Malformed();
            }
            ++i;
        }
        // Three parts are a date alone, five add hours and minutes, six add seconds. Four, an hour
        // without minutes, is refused.
        if (count != 3 && count != 5 && count != 6) Malformed();
        int year = parts[0], month = parts[1], day = parts[2];
        // The separator picks the order: 3/5/2024 is 5 March 2024, while dashes put the year
        // first, so 3-5-2024 fails on day 2024.
        if (dateSep == u'/') year = parts[2], month = parts[0], day = parts[1];
        Rtl::TDateTime date = 0;
        // The ranges are checked before the casts to 16 bits: a year of 67560 would otherwise wrap
        // to 2024.
        if (year < 1 || year > 9999 || month > 12 || day > 31 || parts[3] > 23 || parts[4] > 59 || parts[5] > 59 ||
            !Rtl::TryEncodeDateTime(static_cast<uint16_t>(year), static_cast<uint16_t>(month), static_cast<uint16_t>(day),
                                    static_cast<uint16_t>(parts[3]), static_cast<uint16_t>(parts[4]),
                                    static_cast<uint16_t>(parts[5]), 0, date))
            Malformed();
        return date;
    }

    const UnicodeString& FText;
    const TColumnLookup& FLookup;
    size_t FAt = 0;
};

}  // namespace

// These members are defined here, not in the header, because destroying FRoot needs the complete
// TCriteriaNode.
TCriteria::TCriteria() = default;
TCriteria::~TCriteria() = default;
TCriteria::TCriteria(TCriteria&&) noexcept = default;
TCriteria& TCriteria::operator=(TCriteria&&) noexcept = default;

TCriteria TCriteria::Parse(const UnicodeString& Text, const TColumnLookup& Lookup, bool Single)
{
    TParser parser(Text, Lookup);
    TCriteria criteria;
    criteria.FRoot = Single ? parser.Criterion() : parser.Expression(0);
    parser.End();
    return criteria;
}

// Criteria without a tree, as after default construction, match every row.
bool TCriteria::Matches(const std::vector<OleVariant>& Row) const { return !FRoot || FRoot->Matches(Row); }

std::vector<TSortKey> ParseSort(const UnicodeString& Text, const TColumnLookup& Lookup)
{
    std::vector<TSortKey> keys;
    size_t at = 0;
    while (at <= Text.size()) {
        const size_t comma = Text.find(u',', at);
        UnicodeString part = Text.substr(at, comma == UnicodeString::npos ? UnicodeString::npos : comma - at);
        // One past the end marks the last part as done. After a trailing comma at equals the size
        // instead, so the loop runs once more, finds an empty part and raises.
        at = comma == UnicodeString::npos ? Text.size() + 1 : comma + 1;
        const auto trim = [](UnicodeString& s) {
            while (!s.empty() && s.back() == u' ') s.pop_back();
            size_t lead = 0;
            while (lead < s.size() && s[lead] == u' ') ++lead;
            s.erase(0, lead);
        };
        trim(part);
        if (part.empty()) {
            if (comma == UnicodeString::npos && keys.empty()) break;   // no order at all
            RaiseAdoError(adErrInvalidArgument, u"ADODB.Recordset");
        }
        bool descending = false;
        const size_t space = part.rfind(u' ');
        // A part ending in a bracket has no direction word, so the blank in "[Last Name]" is left
        // alone. In "[Last Name] DESC" the last word is cut off first. Unbracketed "Last Name"
        // raises, as "Name" is neither ASC nor DESC.
        if (space != UnicodeString::npos && part.back() != u']') {
            const UnicodeString word = part.substr(space + 1);
            if (Rtl::SameText(word, u"DESC")) descending = true;
            else if (!Rtl::SameText(word, u"ASC")) RaiseAdoError(adErrInvalidArgument, u"ADODB.Recordset");
            part.erase(space);
            trim(part);
        }
        if (part.size() >= 2 && part.front() == u'[' && part.back() == u']') part = part.substr(1, part.size() - 2);
        const std::optional<size_t> column = Lookup(part);
        if (!column) RaiseAdoError(adErrItemNotFound, u"ADODB.Recordset");
        keys.push_back({*column, descending});
    }
    return keys;
}

// Two Null or Empty values are equal and either comes before anything else. Callers must turn the
// sign for a descending key themselves, as only the ascending order is given.
int CompareValues(const OleVariant& A, const OleVariant& B)
{
    const OleVariant& a = A.Deref();
    const OleVariant& b = B.Deref();
    const bool na = a.IsNull() || a.IsEmpty(), nb = b.IsNull() || b.IsEmpty();
    if (na || nb) return na == nb ? 0 : na ? -1 : 1;
    return CompareMixed(a, b);
}

}  // namespace Platform::Ado
