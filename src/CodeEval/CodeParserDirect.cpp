// The direct reader: the shapes most texts have (operands that are names,
// calls, members, indexes, plain strings and decimal integers; the
// arithmetic, logical and relational operators; an assignment or a call as
// a statement) read left to right in one pass, with no search. The leaves
// and the designators are made by the grammar's own handlers, fed the events
// a reduction would replay, and the expression levels are built as their
// handlers build them, so the tree is the one the network search makes.
// Anything else, and any failure, answers nil: the search then reads the
// text as before and reports what it finds.
#include "CodeEval/CodeParser.h"

#include <span>
#include <utility>

namespace CodeEval {

namespace {

constexpr int kMaxDepth = 32;   // nested lists and parentheses read directly
constexpr int kMaxParts = 16;   // parts of one designator

inline bool IsLetter(Rtl::Char c) noexcept { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_'; }
inline bool IsDigit(Rtl::Char c) noexcept { return c >= u'0' && c <= u'9'; }
inline bool IsNameChar(Rtl::Char c) noexcept { return IsLetter(c) || IsDigit(c); }

using TWordOperator = std::pair<TReservedWordKind, TOperatorType>;
constexpr TWordOperator TermWords[] = {{rwAnd, opAnd}, {rwDiv, opDiv}, {rwMod, opMod}, {rwShl, opShl}, {rwShr, opShr}};
constexpr TWordOperator SimpleWords[] = {{rwOr, opOr}, {rwXor, opXor}};

bool FindWord(std::span<const TWordOperator> Words, TReservedWordKind Kind, TOperatorType& Op) noexcept
{
    for (const auto& w : Words)
        if (w.first == Kind) {
            Op = w.second;
            return true;
        }
    return false;
}

// A left-associative level: operands of the next level and its operators
// alternating, as its handler collects them.
struct TLevel {
    enum TOperand : uint8_t { oUnaryTerm, oTerm } Operand;
    Rtl::Char Chars[2];
    TOperatorType CharOperators[2];
    std::span<const TWordOperator> Words;
    TElementType Type;
};
constexpr TLevel TermLevel{TLevel::oUnaryTerm, {u'*', u'/'}, {opMultiply, opFloatDivide}, TermWords, etTerm};
constexpr TLevel SimpleExpressionLevel{TLevel::oTerm, {u'+', u'-'}, {opAdd, opMinus}, SimpleWords, etSimpleExpression};

}  // namespace

class TCodeParser::TDirectReader {
public:
    TDirectReader(TCodeParser& Parser, const Rtl::UnicodeString& Text)
        : FParser(Parser), FElements(*Parser.FConsolidatedElementRecordAllocater), FText(Text.data()),
          FEnd(Text.data() + Text.size()), FPos(FText)
    {
    }

    // Each reader answers an element no one holds yet (count 0), or nil.
    PCodeElement Expression(int Depth);
    PCodeElement Statement();
    bool AtEndAfterWhiteSpace() noexcept
    {
        SkipWhiteSpace();
        return FPos == FEnd;
    }
    // An element nobody took is given back.
    void Discard(PCodeElement Element) noexcept
    {
        if (Element && Element->RecRefCount == 0) FElements.ReleaseElements(Element);
    }

private:
    // Children in input order, released unless handed over.
    struct TChildren {
        TCodeElementRecordAllocater& Elements;
        PConsolidatedRecordLinkRecord Head = nullptr, Tail = nullptr;
        int Count = 0;
        explicit TChildren(TCodeElementRecordAllocater& A) noexcept : Elements(A) {}
        TChildren(const TChildren&) = delete;
        TChildren& operator=(const TChildren&) = delete;
        ~TChildren()
        {
            if (Head) Elements.ReleaseLinks(Head);
        }
        void Add(PCodeElement Element)
        {
            Elements.Link(Element, Head, Tail);
            ++Count;
        }
        void AddOperator(TOperatorType Op)
        {
            PCodeElement e = Elements.New(etOperator, nullptr);
            e->RecOperator = Op;
            Add(e);
        }
        // An expression level: a lone operand passes up, several become one element.
        PCodeElement EndLevel(TElementType Type)
        {
            if (Count == 1) {
                PCodeElement e = Elements.Unlink(Head);
                Head = Tail = nullptr;
                --e->RecRefCount;
                return e;
            }
            return EndAs(Type);
        }
        PCodeElement EndAs(TElementType Type)
        {
            PCodeElement e = Elements.New(Type, Head);
            Head = Tail = nullptr;
            return e;
        }
    };

    // A designator part as its event hands it over: the element is held
    // while the designator is replayed, as a path node holds it.
    enum class TPartKind : uint8_t { pkIdentifier, pkList, pkPropertyList };
    struct TPart {
        TPartKind Kind;
        PCodeElement Element;
    };

    void SkipWhiteSpace() noexcept
    {
        while (FPos != FEnd && *FPos >= 1 && *FPos <= u' ') ++FPos;
    }
    Rtl::Char Peek() const noexcept { return FPos != FEnd ? *FPos : Rtl::Char(0); }
    Rtl::Char PeekAt(size_t Offset) const noexcept
    {
        return size_t(FEnd - FPos) > Offset ? FPos[Offset] : Rtl::Char(0);
    }
    // The name at hand, and whether it is a reserved word (Kind then set).
    Rtl::UnicodeStringView Name() const noexcept
    {
        const Rtl::Char* p = FPos;
        while (p != FEnd && IsNameChar(*p)) ++p;
        return {FPos, size_t(p - FPos)};
    }
    bool Reserved(Rtl::UnicodeStringView Word, TReservedWordKind& Kind) const
    {
        return FParser.ReservedWordsRegister()->FindReservedWord(Word, Kind);
    }
    // A reserved word at hand standing alone (not the start of a longer name).
    bool WordAtHand(TReservedWordKind& Kind) const
    {
        if (!IsLetter(Peek())) return false;
        return Reserved(Name(), Kind);
    }

    PCodeElement SimpleExpression(int Depth);
    PCodeElement Term(int Depth);
    PCodeElement Level(const TLevel& L, int Depth);
    PCodeElement UnaryTerm(int Depth);
    PCodeElement Factor(int Depth);
    PCodeElement Designator(int Depth);
    PCodeElement ExpressionList(int Depth);
    PCodeElement Identifier();
    PCodeElement QuotedString();
    PCodeElement Number();
    PCodeElement ReplayDesignator(TPart* Parts, int Count);
    // One occurrence of Kind through its handler, as a reduction replays
    // it: Events(handler, status) feeds the events in between. The element,
    // or nil when the handler refused it.
    template <class H, class Feed>
    PCodeElement Reduce(TGrammarKind Kind, Feed&& Events);

    TCodeParser& FParser;
    TCodeElementRecordAllocater& FElements;
    const Rtl::Char* FText;
    const Rtl::Char* FEnd;
    const Rtl::Char* FPos;
};

PCodeElement TCodeParser::TDirectReader::Expression(int Depth)
{
    TChildren children(FElements);
    PCodeElement left = SimpleExpression(Depth);
    if (!left) return nullptr;
    children.Add(left);
    SkipWhiteSpace();
    TOperatorType op;
    switch (Peek()) {
        case u'=': op = opEqual; ++FPos; break;
        case u'<':
            ++FPos;
            if (Peek() == u'=') {
                op = opSmallerOrEqual;
                ++FPos;
            } else if (Peek() == u'>') {
                op = opNotEqual;
                ++FPos;
            } else {
                op = opSmallerThan;
            }
            break;
        case u'>':
            ++FPos;
            op = Peek() == u'=' ? (++FPos, opGreaterOrEqual) : opGreaterThan;
            break;
        default: return children.EndLevel(etExpression);
    }
    children.AddOperator(op);
    SkipWhiteSpace();
    PCodeElement right = SimpleExpression(Depth);
    if (!right) return nullptr;
    children.Add(right);
    SkipWhiteSpace();
    // A second comparison is no expression: the search says so.
    if (Peek() == u'=' || Peek() == u'<' || Peek() == u'>') return nullptr;
    return children.EndLevel(etExpression);
}

PCodeElement TCodeParser::TDirectReader::SimpleExpression(int Depth) { return Level(SimpleExpressionLevel, Depth); }

PCodeElement TCodeParser::TDirectReader::Term(int Depth) { return Level(TermLevel, Depth); }

PCodeElement TCodeParser::TDirectReader::Level(const TLevel& L, int Depth)
{
    TChildren children(FElements);
    for (;;) {
        PCodeElement operand = L.Operand == TLevel::oTerm ? Term(Depth) : UnaryTerm(Depth);
        if (!operand) return nullptr;
        children.Add(operand);
        const Rtl::Char* before = FPos;
        SkipWhiteSpace();
        TOperatorType op;
        TReservedWordKind word;
        const Rtl::Char c = Peek();
        if (c != 0 && (c == L.Chars[0] || c == L.Chars[1])) {
            if (c == u'/' && PeekAt(1) == u'/') return nullptr;   // a comment
            op = c == L.Chars[0] ? L.CharOperators[0] : L.CharOperators[1];
            ++FPos;
        } else if (WordAtHand(word) && FindWord(L.Words, word, op)) {
            FPos += Name().size();
        } else {
            // Another level's operator, or the end: as, in, is and the rest
            // leave the text unread, which the search then reads.
            FPos = before;
            return children.EndLevel(L.Type);
        }
        children.AddOperator(op);
        SkipWhiteSpace();
    }
}

PCodeElement TCodeParser::TDirectReader::UnaryTerm(int Depth)
{
    TChildren children(FElements);
    for (;;) {
        TReservedWordKind word;
        if (Peek() == u'+' || Peek() == u'-') {
            children.AddOperator(Peek() == u'+' ? opUnaryAdd : opUnaryMinus);
            ++FPos;
        } else if (WordAtHand(word) && word == rwNot) {
            children.AddOperator(opNot);
            FPos += 3;
        } else {
            break;
        }
        SkipWhiteSpace();
    }
    PCodeElement factor = Factor(Depth);
    if (!factor) return nullptr;
    children.Add(factor);
    return children.EndLevel(etUnaryTerm);
}

PCodeElement TCodeParser::TDirectReader::Factor(int Depth)
{
    const Rtl::Char c = Peek();
    if (c == u'\'') return QuotedString();
    if (IsDigit(c)) return Number();
    if (IsLetter(c)) return Designator(Depth);
    if (c != u'(' || Depth >= kMaxDepth) return nullptr;
    // A parenthesised expression, which passes its element up; one followed
    // by a selector is a designator of another kind.
    ++FPos;
    SkipWhiteSpace();
    PCodeElement inner = Expression(Depth + 1);
    if (!inner) return nullptr;
    SkipWhiteSpace();
    if (Peek() != u')') {
        Discard(inner);
        return nullptr;
    }
    ++FPos;
    const Rtl::Char* after = FPos;
    SkipWhiteSpace();
    const Rtl::Char next = Peek();
    FPos = after;
    if (next == u'.' || next == u'(' || next == u'[' || next == u'^') {
        Discard(inner);
        return nullptr;
    }
    return inner;
}

PCodeElement TCodeParser::TDirectReader::ExpressionList(int Depth)
{
    if (Depth >= kMaxDepth) return nullptr;
    TChildren children(FElements);
    for (;;) {
        PCodeElement e = Expression(Depth + 1);
        if (!e) return nullptr;
        children.Add(e);
        SkipWhiteSpace();
        if (Peek() != u',') break;
        ++FPos;
        SkipWhiteSpace();
    }
    return children.EndAs(etExpressionList);
}

template <class H, class Feed>
PCodeElement TCodeParser::TDirectReader::Reduce(TGrammarKind Kind, Feed&& Events)
{
    TEventHandler& handler = *FParser.Handler(Kind);
    TPath start{};
    TParseResult status = prSuccess;
    PCodeElement element = nullptr;
    try {
        handler.StartGrammar(&start, status);
        if (status == prSuccess) Events(static_cast<H&>(handler), status);
        if (status == prSuccess) handler.EndGrammar(status, element);
    } catch (...) {
        handler.ClearGrammar();
        Discard(element);
        throw;
    }
    handler.ClearGrammar();
    if (status != prSuccess || !element) {
        Discard(element);
        return nullptr;
    }
    return element;
}

PCodeElement TCodeParser::TDirectReader::Identifier()
{
    // A reserved word is refused by the handler (no guard admits one here).
    const Rtl::UnicodeStringView name = Name();
    if (name.empty() || !IsLetter(name.front())) return nullptr;
    auto events = [&](TIdentifierHandler& h, TParseResult& status) {
        h.HandleChars(nullptr, nullptr, name.data(), int32_t(name.size()), status);
    };
    PCodeElement element = Reduce<TIdentifierHandler>(grIdentifier, events);
    if (element) FPos += name.size();
    return element;
}

PCodeElement TCodeParser::TDirectReader::QuotedString()
{
    // Plain runs and doubled quotes only; character numbers, surrogates and
    // character 0 are left to the search.
    static constexpr Rtl::Char quote = u'\'';
    const Rtl::Char* p = FPos + 1;
    auto events = [&](TQuotedStringHandler& h, TParseResult& status) {
        for (;;) {
            const Rtl::Char* run = p;
            while (p != FEnd && *p != u'\'' && *p != 0 && (*p < 0xD800 || *p > 0xDFFF)) ++p;
            if (p == FEnd || *p != u'\'') break;
            if (p != run) h.HandleChars(nullptr, nullptr, run, int32_t(p - run), status);
            if (status != prSuccess) return;
            ++p;
            if (p != FEnd && *p == u'#') break;
            if (p == FEnd || *p != u'\'') return;
            h.HandleChars(nullptr, nullptr, &quote, 1, status);
            if (status != prSuccess) return;
            ++p;
        }
        status = prGeneralError;   // no closing quote, or a character left to the search
    };
    PCodeElement element = Reduce<TQuotedStringHandler>(grQuotedString, events);
    if (element) FPos = p;
    return element;
}

PCodeElement TCodeParser::TDirectReader::Number()
{
    // Decimal digits alone; a fraction, an exponent or a letter after them
    // is left to the search.
    const Rtl::Char* p = FPos;
    while (p != FEnd && IsDigit(*p)) ++p;
    if (p != FEnd && (IsLetter(*p) || *p == u'.')) return nullptr;
    auto events = [&](TNumberHandler& h, TParseResult& status) {
        TPath path{};
        TTransition digit{};
        digit.RecTransitionKind = tkDigit;
        for (const Rtl::Char* d = FPos; d != p && status == prSuccess; ++d) {
            path.RecChar = *d;
            h.HandleDigit(&path, &digit, status);
        }
    };
    PCodeElement element = Reduce<TNumberHandler>(grNumber, events);
    if (element) FPos = p;
    return element;
}

PCodeElement TCodeParser::TDirectReader::Designator(int Depth)
{
    TPart parts[kMaxParts];
    int count = 0;
    struct TRelease {
        TCodeElementRecordAllocater& Elements;
        TPart* Parts;
        int& Count;
        ~TRelease()
        {
            for (int i = 0; i < Count; ++i) Elements.ReleaseRefChk(Parts[i].Element);
        }
    } release{FElements, parts, count};
    auto add = [&](TPartKind Kind, PCodeElement Element) {
        ++Element->RecRefCount;
        parts[count++] = {Kind, Element};
    };

    PCodeElement first = Identifier();
    if (!first) return nullptr;
    add(TPartKind::pkIdentifier, first);
    for (;;) {
        const Rtl::Char* before = FPos;
        SkipWhiteSpace();
        const Rtl::Char c = Peek();
        if (c != u'.' && c != u'(' && c != u'[') {
            if (c == u'^') return nullptr;
            FPos = before;
            break;
        }
        if (count == kMaxParts) return nullptr;
        ++FPos;
        SkipWhiteSpace();
        if (c == u'.') {
            PCodeElement name = Identifier();
            if (!name) return nullptr;
            add(TPartKind::pkIdentifier, name);
            continue;
        }
        const Rtl::Char close = c == u'(' ? u')' : u']';
        if (c == u'(' && Peek() == u')') {   // an empty argument list has no event
            ++FPos;
            continue;
        }
        PCodeElement list = ExpressionList(Depth);
        if (!list) return nullptr;
        add(c == u'(' ? TPartKind::pkList : TPartKind::pkPropertyList, list);
        SkipWhiteSpace();
        if (Peek() != close) return nullptr;
        ++FPos;
    }
    // The result may be one of the parts (a lone name without resolution):
    // it is taken before the parts are let go, as a reduction takes it.
    PCodeElement result = ReplayDesignator(parts, count);
    if (!result) return nullptr;
    ++result->RecRefCount;
    for (; count > 0; --count) FElements.ReleaseRefChk(parts[count - 1].Element);
    --result->RecRefCount;
    return result;
}

PCodeElement TCodeParser::TDirectReader::ReplayDesignator(TPart* Parts, int Count)
{
    try {
        return Reduce<TDesignatorHandler>(grDesignator, [&](TDesignatorHandler& h, TParseResult& status) {
            TPath path{};
            TTransition transition{};
            for (int i = 0; i < Count && status == prSuccess; ++i) {
                path.RecConsolidatedElement = Parts[i].Element;
                switch (Parts[i].Kind) {
                    case TPartKind::pkIdentifier: h.HandleIdentifier(&path, &transition, status); break;
                    case TPartKind::pkList: h.HandleExpressionList(&path, &transition, status); break;
                    case TPartKind::pkPropertyList: h.HandlePropertyExpressionList(&path, &transition, status); break;
                }
            }
        });
    } catch (...) {
        return nullptr;   // a failing name raises once more when the search reads the text
    }
}

PCodeElement TCodeParser::TDirectReader::Statement()
{
    SkipWhiteSpace();
    PCodeElement target = Designator(0);
    if (!target) return nullptr;
    ++target->RecRefCount;
    PCodeElement value = nullptr;
    struct THold {
        TCodeElementRecordAllocater& Elements;
        PCodeElement& Target;
        PCodeElement& Value;
        ~THold()
        {
            Elements.ReleaseRefChk(Target);
            Elements.ReleaseRefChk(Value);
        }
    } hold{FElements, target, value};
    SkipWhiteSpace();
    if (Peek() == u':') {
        ++FPos;
        SkipWhiteSpace();
        if (Peek() != u'=') return nullptr;
        ++FPos;
        SkipWhiteSpace();
        value = Expression(0);
        if (!value) return nullptr;
        ++value->RecRefCount;
    } else if (FPos != FEnd) {
        return nullptr;
    }
    using TAssignment = TAssignmentStatementHandler;
    PCodeElement element = Reduce<TAssignment>(grAssignmentStatement, [&](TAssignment& h, TParseResult& status) {
            TPath path{};
            path.RecConsolidatedElement = target;
            h.HandleDesignator(&path, nullptr, status);
            path.RecConsolidatedElement = value;
            if (status == prSuccess && value) h.HandleExpression(&path, nullptr, status);
        });
    if (!element) return nullptr;
    ++element->RecRefCount;   // kept while the parts are let go
    FElements.ReleaseRefChk(std::exchange(target, nullptr));
    FElements.ReleaseRefChk(std::exchange(value, nullptr));
    --element->RecRefCount;
    return element;
}

PParsedExpression TCodeParser::ParseDirect(const Rtl::UnicodeString& Code, TGrammarKind GrammarKind,
                                           TParseOptions ParseOptions, IIdentifierInfoProvider* IdentifierInfoProvider)
{
    if (!FNetworksAsBuilt || !ParseOptions.IsEmpty() || (GrammarKind != grExpression && GrammarKind != grStatement))
        return nullptr;
    struct TProvider {
        IIdentifierInfoProvider*& Field;
        ~TProvider() { Field = nullptr; }
    } provider{FIdentifierInfoProvider};
    FIdentifierInfoProvider = IdentifierInfoProvider;
    TDirectReader reader(*this, Code);
    PCodeElement element = nullptr;
    if (GrammarKind == grExpression) {
        reader.AtEndAfterWhiteSpace();
        element = reader.Expression(0);
    } else {
        element = reader.Statement();
    }
    if (!element) return nullptr;
    if (!reader.AtEndAfterWhiteSpace()) {
        reader.Discard(element);
        return nullptr;
    }
    return SucceededParse(element, ParseOptions, GrammarStates(GrammarKind).RecPublicStates[1]);
}

}  // namespace CodeEval
