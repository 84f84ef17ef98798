// The grammar as one table: the productions of every grammar kind, as rows
// the parser builds its networks from, and the handler each kind is made with.
#include "CodeEval/CodeParserGrammar.h"

#include <array>
#include <initializer_list>

namespace CodeEval::GrammarRows {

namespace {

// Not constexpr: a row holding more characters than it has room for does not compile.
inline void RowCharsTooMany() {}

// The other row makers end here, directly or through one another. A row is one transition from
// state f to state t; by the convention of these tables 0 is the entry and 1 the exit, and the
// other numbers have meaning only inside their own table. The defaults describe a transition that
// takes no text, raises no event and names no sub-grammar.
constexpr TNetRow Row(TNetOp Op, uint8_t f, uint8_t t, TTransitionKind k, std::u16string_view c = {},
                      TRowEvent e = reNone, bool consume = false, TGrammarKind g = grRoot, TRowWords words = wsNone)
{
    // The initialiser is positional, so its order must follow the fields of TNetRow. Several
    // neighbours are small integers or enumerations, and a reordered field could still build while
    // putting a value in the wrong place.
    TNetRow r{Op, f, t, k, g, consume, words, e, rrNone, static_cast<uint8_t>(c.size()), {}};
    // The check works through constant evaluation: reaching a call to a function that is not
    // constexpr there is an error. It therefore protects tables declared constexpr; in a call made
    // at run time it would do nothing and the copy below would go on.
    if (c.size() > TNetRow::CharCapacity) RowCharsTooMany();
    // The characters are copied into the row, so a row does not depend on the view it was made
    // from. The length was stored separately above because character 0 is a legal entry and cannot
    // mark the end.
    for (size_t i = 0; i < c.size(); ++i) r.Chars[i] = c[i];
    return r;
}

// The text is a choice of single characters, not a sequence: u"+-" takes one sign and u"=>" takes
// either "=" or ">". A symbol of two characters needs two rows with a state between them, as ":"
// and "=" have in the assignment.
constexpr TNetRow Ch(uint8_t f, uint8_t t, std::u16string_view c, TTransitionKind k, TRowEvent e = reNone,
                     bool consume = true)
{
    return Row(TNetOp::noChar, f, t, k, c, e, consume);
}
// The text is read in pairs, a low and a high character, both included. u"09AZ__" is thus three
// ranges: the digits, the letters A to Z, and the underscore as a range of one. A single character
// must be written twice, and the length must be even.
constexpr TNetRow Set(uint8_t f, uint8_t t, std::u16string_view ranges, TTransitionKind k, TRowEvent e = reNone,
                      bool consume = true)
{
    return Row(TNetOp::noCharSet, f, t, k, ranges, e, consume);
}
// Holds one low and high pair, where Set may hold several. The quoted string uses it for the two
// surrogate halves, which need different states before and after them.
constexpr TNetRow Range(uint8_t f, uint8_t t, std::u16string_view lowHigh, TTransitionKind k, TRowEvent e = reNone,
                        bool consume = true)
{
    return Row(TNetOp::noRange, f, t, k, lowHigh, e, consume);
}
// Takes pairs like Set but matches a character outside all of them, so u"}}" means anything except
// a closing brace. With consume false the character is only looked at and stays for the next row,
// which the white-space rows use to end a line comment after a lone CR or LF.
constexpr TNetRow Complement(uint8_t f, uint8_t t, std::u16string_view ranges, TTransitionKind k,
                             TRowEvent e = reNone, bool consume = true)
{
    return Row(TNetOp::noComplement, f, t, k, ranges, e, consume);
}
// Changes state without taking text, since consume keeps its default of false. The row has the
// same fields as one from Free and differs only in its operation, which is what tells the two
// apart when the networks are built, so they should not be exchanged casually.
constexpr TNetRow Alt(uint8_t f, uint8_t t, TRowEvent e = reNone, TTransitionKind k = tkNone)
{
    return Row(TNetOp::noAlternative, f, t, k, {}, e);
}
// Used to skip an optional part or to leave the entry state. Free(2, 1) beside other rows from 2
// means that the production may end there or go on.
constexpr TNetRow Free(uint8_t f, uint8_t t, TRowEvent e = reNone, TTransitionKind k = tkNone)
{
    return Row(TNetOp::noFreeRide, f, t, k, {}, e);
}
// Matches the end of the text, not a character. Without such rows a line comment on the last line,
// which has no line end, could not be completed.
constexpr TNetRow Eof(uint8_t f, uint8_t t, TTransitionKind k = tkNone) { return Row(TNetOp::noEof, f, t, k); }
// Runs another grammar kind between the two states. The event has no default because it decides
// how the finished element reaches the handler, and guard travels in the same field that a Words
// row uses for the words it matches. Note that guard comes before the transition kind in the
// arguments.
constexpr TNetRow Sub(uint8_t f, uint8_t t, TGrammarKind g, TRowEvent e, TRowWords guard = wsNone,
                      TTransitionKind k = tkConsolidated)
{
    return Row(TNetOp::noSubGrammar, f, t, k, {}, e, false, g, guard);
}
// Matches one word out of a set. The grRoot passed here only fills the place before the words
// argument and names no sub-grammar. Unless an event is given the word is recognised but not
// reported, so a keyword that must appear in the tree needs reChild or an event of its own.
constexpr TNetRow Words(uint8_t f, uint8_t t, TRowWords words, TTransitionKind k, TRowEvent e = reNone)
{
    return Row(TNetOp::noReservedWords, f, t, k, {}, e, false, grRoot, words);
}
// Requires at least one white-space item, for places where two words would otherwise run together.
// It carries no event, so the white space is not handed on as a child.
constexpr TNetRow Ws(uint8_t f, uint8_t t) { return Row(TNetOp::noWhiteSpace, f, t, tkWhiteSpace, {}, reNone, false, grWhiteSpace); }
// Goes from f to t with or without white space. It needs its own operation because the white-space
// grammar itself does not match an empty text.
constexpr TNetRow OptWs(uint8_t f, uint8_t t)
{
    return Row(TNetOp::noOptionalWhiteSpace, f, t, tkWhiteSpace, {}, reNone, false, grWhiteSpace);
}
// A character loop whose handler also takes a run of characters at once.
constexpr TNetRow Runs(TNetRow R, TRowRunEvent RunEvent)
{
    // R is a copy, so only the returned row has the run event. The event for a single character
    // stays in place beside it, and both have to lead to the same result in the handler.
    R.RunEvent = RunEvent;
    return R;
}

// An array is used because character 0 is the low end of the range: a view made from a plain
// literal would stop at that character and be empty.
constexpr Rtl::Char kControlChars[] = {0, 32};
// The length of 2 is given explicitly for the same reason. The pair covers 0 to 32, so blanks,
// tabs and line ends all count as white space.
constexpr std::u16string_view ControlChars(kControlChars, 2);

// Digits are missing from the first row, so a name cannot start with one, while the loop on 2
// admits them. "A1" goes 0 to 2 on the letter, stays in 2 on the digit and leaves through 2 to 1.
constexpr TNetRow IdentifierRows[] = {
    Set(0, 2, u"AZ__", tkEnterIdentifierChar, reIdentifierChar),
    Runs(Set(2, 2, u"09AZ__", tkIdentifierChar, reIdentifierChar),
         rrIdentifierChars),
    Alt(2, 1),
};

// A word consists of letters alone. A digit or underscore after a letter raises reInvalid instead
// of ending the word, so "end1" is not taken as "end" followed by "1".
constexpr TNetRow ReservedWordRows[] = {
    Set(0, 2, u"AZ", tkChar, reReservedWordChar),
    Set(2, 2, u"AZ", tkChar, reReservedWordChar),
    Set(2, 2, u"09__", tkChar, reInvalid),
    Alt(2, 1),
};

// 2 after "$", 3 hexadecimal digits, 4 decimal digits.
constexpr TNetRow NaturalNumberRows[] = {
    Ch(0, 2, u"$", tkEnterHexNumber),
    Set(0, 4, u"09", tkDigit, reNaturalDigit),
    Set(2, 3, u"09AF", tkHexDigit, reNaturalHexDigit),
    Set(3, 3, u"09AF", tkHexDigit, reNaturalHexDigit),
    Set(4, 4, u"09", tkDigit, reNaturalDigit),
    Ch(3, 1, u"_", tkChar, reInvalid),
    Set(4, 1, u"AZ__", tkChar, reInvalid),
    Alt(3, 1),
    Free(4, 1),
};

// 2 after "$", 3 hexadecimal digits, 4 integer digits, 5 after ".",
// 6 fraction digits, 7 after "E", 8 after the exponent sign, 9 exponent digits.
constexpr TNetRow NumberRows[] = {
    Ch(0, 2, u"$", tkEnterHexNumber),
    Set(2, 3, u"09AF", tkHexDigit, reNumberHexDigit),
    Set(3, 3, u"09AF", tkHexDigit, reNumberHexDigit),
    Alt(3, 1),
    Set(0, 4, u"09", tkDigit, reNumberDigit),
    Set(4, 4, u"09", tkDigit, reNumberDigit),
    Alt(4, 1),
    Ch(4, 5, u".", tkFrac, reNumberChar),
    Set(5, 6, u"09", tkDigit, reNumberFractionalDigit),
    Set(6, 6, u"09", tkDigit, reNumberFractionalDigit),
    Alt(6, 1),
    Ch(6, 7, u"E", tkExponent, reNumberChar),
    Ch(4, 7, u"E", tkExponent, reNumberChar),
    Ch(7, 8, u"+-", tkExponentSign, reNumberExponentSign),
    Alt(7, 8),
    Set(8, 9, u"09", tkDigit, reNumberExponentDigit),
    Set(9, 9, u"09", tkDigit, reNumberExponentDigit),
    Alt(9, 1),
};

// 2 inside quotes, 3 after a closing quote, 4 after "#", 5 after a
// character number, 6 after a high surrogate.
constexpr TNetRow QuotedStringRows[] = {
    Ch(0, 2, u"'", tkEnterQuotedStringQuote),
    Ch(0, 4, u"#", tkQuotedNumCharIndication),
    Runs(Complement(2, 2, u"''\xD800\xDBFF", tkQuotedStringChar, reQuotedChar),
         rrQuotedChars),
    Ch(2, 3, u"'", tkQuotedStringEndQuote),
    Range(2, 6, u"\xD800\xDBFF", tkQuotedStringHighSurrogate, reQuotedChar),
    Range(6, 2, u"\xDC00\xDFFF", tkQuotedStringLowSurrogate, reQuotedChar),
    Ch(3, 4, u"#", tkQuotedNumCharIndication),
    Ch(3, 2, u"'", tkEnterQuotedStringQuote, reQuotedChar),
    Sub(4, 5, grNaturalNumber, reQuotedNumChar),
    Ch(5, 4, u"#", tkQuotedNumCharIndication),
    Ch(5, 2, u"'", tkEnterQuotedStringQuote),
    Alt(5, 1),
    Alt(3, 1),
};

// One white-space item from origin o to w: a control character or blank, a
// brace comment, or a line comment with its line end. b..b+4 are the item's
// own states: in a brace comment, after "/", in a line comment, after CR,
// after LF.
constexpr std::array<TNetRow, 16> WhiteSpaceItem(uint8_t o, uint8_t w, uint8_t b)
{
    // The item owns five consecutive states from b. A caller that places two items in one network
    // must keep their blocks at least five apart and clear of o and w.
    const uint8_t brace = b, slash = b + 1, line = b + 2, cr = b + 3, lf = b + 4;
    // CR LF and LF CR each count as one line end. After "//x" and CR, a following LF is taken by
    // the row from cr to w; any other character matches the row that does not consume, so it stays
    // for the next item. A single "/" has no way on from the slash state, so a division sign is
    // not swallowed as white space.
    return {{
        Set(o, w, ControlChars, tkWhiteSpace),
        Ch(o, brace, u"{", tkWhiteSpace),
        Complement(brace, brace, u"}}", tkWhiteSpace),
        Ch(brace, w, u"}", tkWhiteSpace),
        Ch(o, slash, u"/", tkWhiteSpace),
        Ch(slash, line, u"/", tkWhiteSpace),
        Complement(line, line, u"\n\n\r\r", tkWhiteSpace),
        Ch(line, cr, u"\r", tkWhiteSpace),
        Ch(line, lf, u"\n", tkWhiteSpace),
        Eof(line, w),
        Ch(cr, w, u"\n", tkWhiteSpace),
        Complement(cr, w, u"\n\n", tkWhiteSpace, reNone, false),
        Eof(cr, w),
        Ch(lf, w, u"\r", tkWhiteSpace),
        Complement(lf, w, u"\r\r", tkWhiteSpace, reNone, false),
        Eof(lf, w),
    }};
}

// Items from the entry to W (2) and from W to itself, then W to the exit.
constexpr std::array<TNetRow, 33> MakeWhiteSpaceRows()
{
    // The size is exact: two items of 16 rows and the closing row make 33. If a row is added to
    // the item, the return types of both functions must change with it.
    std::array<TNetRow, 33> rows{};
    // Two copies are needed because the entry state cannot be entered again, so repetition has to
    // happen at state 2. The first copy uses states 3 to 7 and the second 8 to 12, which keeps
    // them apart.
    const auto first = WhiteSpaceItem(0, 2, 3);
    const auto again = WhiteSpaceItem(2, 2, 8);
    size_t n = 0;
    for (const TNetRow& r : first) rows[n++] = r;
    for (const TNetRow& r : again) rows[n++] = r;
    // This exit starts at 2, which is reached only after a complete item, so the white-space
    // grammar takes at least one. At this point n is 32, the last index.
    rows[n] = Free(2, 1);
    return rows;
}
// Being constexpr makes the compiler run the function, so an index past the array or too many
// characters in a row stops the build.
constexpr auto WhiteSpaceRows = MakeWhiteSpaceRows();

// ---- expression and statement grammar ----------------------------------------------

// A sub-grammar whose element becomes a child of the production's element.
constexpr TNetRow G(uint8_t f, uint8_t t, TGrammarKind g, TRowWords guard = wsNone)
{
    // The usual way to nest productions: the event is fixed to reChild. Kinds whose handler must
    // know which part it receives, such as the designator and the assignment, call Sub with their
    // own event instead.
    return Sub(f, t, g, reChild, guard);
}

// Rows built by a function, for the productions several kinds share.
template <size_t N>
struct TRowList {
    // N is an upper bound, not the number of rows in use. Entries from Count on are default rows
    // and must not reach the network builder, so a list is passed on through Span and not as the
    // whole array.
    std::array<TNetRow, N> Rows{};
    size_t Count = 0;
    // There is no explicit check against N. In constant evaluation an index past the array is an
    // error, so a list that is too small fails to compile as long as the result is declared
    // constexpr.
    constexpr void Add(std::initializer_list<TNetRow> rows)
    {
        for (const TNetRow& r : rows) Rows[Count++] = r;
    }
    // The view points into this object and is valid for as long as it lives. The lists given to
    // the grammar table are constants at namespace scope, which last for the whole program.
    std::span<const TNetRow> Span() const { return {Rows.data(), Count}; }
};

// The exit state has rows of its own: reaching 1 allows the production to end, but it may also go
// on. "A.B.C" passes through 1 after A, after B and after C. Many tables below repeat in this way.
constexpr TNetRow QualifiedIdentifierRows[] = {
    G(0, 1, grIdentifier, wsGuardDS), OptWs(1, 2), Ch(2, 3, u".", tkFracIdentifier), OptWs(3, 4),
    G(4, 1, grIdentifier, wsGuardDS),
};

// 5 is where a selector may start: after a first part (the exit) or after a
// parenthesised expression, which needs at least one selector.
constexpr TNetRow DesignatorRows[] = {
    Words(0, 2, kwInherited, tkInherited, reInherited),
    OptWs(2, 3),
    Free(0, 3),
    Sub(3, 1, grIdentifier, reDesignatorIdentifier, wsGuardDS),
    Sub(0, 4, grCompoundExpression, reCompoundExpression),
    OptWs(4, 5),
    OptWs(1, 5),
    Ch(5, 6, u".", tkFracIdentifier),
    OptWs(6, 7),
    Sub(7, 1, grIdentifier, reDesignatorIdentifier, wsGuardDS),
    Ch(5, 1, u"^", tkDereferenceSymbol, reDereference),
    Ch(5, 8, u"(", tkEnterParameters),
    OptWs(8, 9),
    Ch(9, 1, u")", tkExitParameters),
    Sub(9, 10, grExprList, reExpressionList),
    OptWs(10, 11),
    Ch(11, 1, u")", tkExitParameters),
    Ch(5, 12, u"[", tkEnterParameters),
    OptWs(12, 13),
    Sub(13, 14, grExprList, rePropertyExpressionList),
    OptWs(14, 15),
    Ch(15, 1, u"]", tkExitParameters),
};

// State 3 follows "<" and state 4 follows ">". From 3 either "=" or ">" completes the operator,
// giving "<=" and "<>", while from 4 only "=" does; the Alt rows let a bare "<" or ">" pass. The
// right operand returns to 1, so the rows alone would also run through "a = b = c"; the direct
// reader declines that text itself.
constexpr TNetRow ExpressionRows[] = {
    G(0, 1, grSimpleExpression), OptWs(1, 2),
    Ch(2, 3, u"<", tkExpressionOperator, reRelOperator), Ch(2, 4, u">", tkExpressionOperator, reRelOperator),
    Ch(2, 5, u"=", tkExpressionOperator, reRelOperator),
    Ch(3, 5, u"=>", tkExpressionOperator, reRelOperator), Alt(3, 5),
    Ch(4, 5, u"=", tkExpressionOperator, reRelOperator), Alt(4, 5),
    OptWs(5, 6), G(6, 1, grSimpleExpression),
};

// Has the same form as the parenthesised branch of the factor, but is used where the designator
// goes on with a selector, as in "(a).b". Its handler passes the single inner element up.
constexpr TNetRow CompoundExpressionRows[] = {
    Ch(0, 2, u"(", tkEnterCompoundExpression), OptWs(2, 3), G(3, 4, grExpression), OptWs(4, 5),
    Ch(5, 1, u")", tkExitCompoundExpression),
};

// A parenthesis can start two of these branches. "(a + b)" takes the branch through 4 to 7 and
// yields the inner expression, while "(a + b).c" goes through the designator, which requires a
// selector after the parenthesis. After "@" only a designator may follow, so "@5" does not match.
constexpr TNetRow FactorRows[] = {
    Ch(0, 2, u"@", tkEnterCompoundExpression, reFactorOperator), OptWs(2, 3),
    G(3, 1, grDesignator),
    G(0, 1, grDesignator), G(0, 1, grArray), G(0, 1, grQuotedString), G(0, 1, grNumber),
    Ch(0, 4, u"(", tkEnterCompoundExpression), OptWs(4, 5), G(5, 6, grExpression), OptWs(6, 7),
    Ch(7, 1, u")", tkExitCompoundExpression),
};

// At least one expression is needed. An empty argument list is therefore handled by the
// designator, which has its own row from "(" to ")" and raises no list event for it. A comma must
// be followed by another expression.
constexpr TNetRow ExprListRows[] = {
    G(0, 1, grExpression), OptWs(1, 2), Ch(2, 3, u",", tkExpressionListSeperator), OptWs(3, 4), G(4, 1, grExpression),
};

// "[]" is accepted through 3 to 1, but after a comma state 7 leads only to an expression, so
// "[1,]" is not. "[1,2]" runs 0, 2, 3, 4, 5, 6, 7, 4, 5, 1. The table serves two kinds, the array
// and the property expression list, so a change here affects both.
constexpr TNetRow ArrayRows[] = {
    Ch(0, 2, u"[", tkEnterArray), OptWs(2, 3), Ch(3, 1, u"]", tkExitArray), G(3, 4, grExpression), OptWs(4, 5),
    Ch(5, 1, u"]", tkExitArray), Ch(5, 6, u",", tkArrayFieldSeperator), OptWs(6, 7), G(7, 4, grExpression),
};

// Operands and operators reach the handler alternately in input order, so "a * b div c" is one
// flat run of five children. TermLevel in the direct reader must keep the same operators at this
// level, or the two ways of reading would build different trees.
constexpr TNetRow TermRows[] = {
    G(0, 1, grUnaryTerm), OptWs(1, 2),
    Ch(2, 3, u"*/", tkTermOperator, reTermOperator),
    Words(2, 3, kwMulOps, tkTermOperator, reWordOperator),
    OptWs(3, 4), G(4, 1, grUnaryTerm),
};

// Precedence comes from nesting, not from a table of priorities. In "1 + 2 * 3" the operands here
// are terms, so "2 * 3" is already one element when the "+" level receives it. Words such as "and"
// belong to the term and bind tighter than "or" and "xor" here.
constexpr TNetRow SimpleExpressionRows[] = {
    G(0, 1, grTerm), OptWs(1, 2),
    Ch(2, 3, u"+-", tkSimpleExpressionOperator, reSimpleExpressionOperator),
    Words(2, 3, kwOrXor, tkSimpleExpressionOperator, reWordOperator),
    OptWs(3, 4), G(4, 1, grTerm),
};

// The entry state cannot be re-entered (it opens the occurrence), so the
// prefix loop runs through 2.
constexpr TNetRow UnaryTermRows[] = {
    Free(0, 2), Ch(2, 3, u"+-", tkUnaryOperator, reSignOperator), Words(2, 3, kwNot, tkUnaryOperator, reWordOperator),
    OptWs(3, 2), G(2, 1, grFactor),
};

// Item, separator, item, with the loop through the exit. After a separator state 4 leads only to
// an item, so a trailing separator is not accepted. The same guard applies to the first item and
// to the later ones. The capacity of five is exactly used.
constexpr TRowList<5> ListRows(TGrammarKind item, TRowWords guard, std::u16string_view separator,
                               TTransitionKind separatorKind)
{
    TRowList<5> r;
    r.Add({G(0, 1, item, guard), OptWs(1, 2), Ch(2, 3, separator, separatorKind), OptWs(3, 4), G(4, 1, item, guard)});
    return r;
}
// The four lists share one shape and differ in item kind, guard and separator label. The first two
// use wsGuardD for names, while case labels and enumeration elements leave guarding to their own
// productions.
constexpr auto IdentListRows = ListRows(grIdentifier, wsGuardD, u",", tkIdentlistSeperator);
constexpr auto QualifiedIdentListRows = ListRows(grQualifiedIdentifier, wsGuardD, u",", tkIdentlistSeperator);
constexpr auto CaseLabelListRows = ListRows(grCaseLabel, wsNone, u",", tkCaseLabelSeperator);
constexpr auto EnumTypeElementListRows = ListRows(grEnumTypeElement, wsNone, u",", tkEmumElementListSeperator);

// ---- headings and declarations ----

constexpr TNetRow FormalParametersRows[] = {
    Ch(0, 2, u"(", tkEnterFormalParameters), OptWs(2, 3), G(3, 4, grFormalParm), OptWs(4, 5), Free(3, 5),
    Ch(5, 2, u";", tkFormalParamSeperator), Ch(5, 1, u")", tkExitFormalParameters),
};

// The modifier is optional, through Free(0, 3), and so are the type and the default, since the
// name list already reaches the exit. "A: T = 5" goes through 1 twice, after A and after T, before
// 7 begins the default. "A = 5" without a type matches as well, because 4 accepts either ":" or
// "=".
constexpr TNetRow FormalParmRows[] = {
    Words(0, 2, kwParameterModifiers, tkParameterModifier, reChild), OptWs(2, 3), Free(0, 3), G(3, 1, grIdentList),
    OptWs(1, 4), Ch(4, 5, u":", tkTypeSpec), OptWs(5, 6), G(6, 1, grIdentifier, wsGuardDS),
    Ch(4, 7, u"=", tkParameterDefaultSpec), OptWs(7, 8), G(8, 1, grExpression),
};

// [ "class" ws ] Word ws QualifiedName [ ws? FormalParameters ] [ ws? ":" ws? Type ]
constexpr TRowList<16> HeadingRows(bool classPrefix, TRowWords word, TTransitionKind label,
                                   bool function)
{
    // The capacity of 16 leaves room: the longest variant, a class function, adds 3, 5 and 4 rows,
    // 12 in all.
    TRowList<16> r;
    if (classPrefix)
        r.Add({Words(0, 2, kwClass, tkClassPredicator), Ws(2, 3), Words(3, 4, word, label, reChild)});
    else
        r.Add({Words(0, 4, word, label, reChild)});
    // A heading without a result type may end after the name or the parameters, so both lead to
    // the exit. For a function they lead to 8 instead, where the result type begins.
    const uint8_t end = function ? 8 : 1;
    r.Add({Ws(4, 5), G(5, 6, grQualifiedIdentifier, wsGuardD), Free(6, end), OptWs(6, 7),
           G(7, end, grFormalParameters)});
    // From 8 the only way on is the colon and a type, so a function heading that lacks a result
    // type does not match. The words "function" and "procedure" thus select different endings as
    // well as different labels.
    if (function)
        r.Add({OptWs(8, 9), Ch(9, 10, u":", tkFunctionTypeSpec), OptWs(10, 11), G(11, 1, grIdentifier, wsGuardDS)});
    return r;
}
constexpr auto FunctionHeadingRows = HeadingRows(false, kwFunction, tkFunction, true);
constexpr auto ClassFunctionHeadingRows = HeadingRows(true, kwFunction, tkClassFunction, true);
constexpr auto ProcedureHeadingRows = HeadingRows(false, kwProcedure, tkProcedure, false);
constexpr auto ClassProcedureHeadingRows = HeadingRows(true, kwProcedure, tkClassProcedure, false);
constexpr auto ConstructorHeadingRows = HeadingRows(false, kwConstructor, tkConstructor, false);
constexpr auto DestructorHeadingRows = HeadingRows(false, kwDestructor, tkDestructor, false);

// Each heading needs its own ";", and after it the exit leads through optional white space to the
// next heading. The two rows from 0 and the two from 4 repeat the same choice because the entry
// cannot be entered again.
constexpr TNetRow ExportedHeadingRows[] = {
    G(0, 2, grFunctionHeading), G(0, 2, grProcedureHeading), OptWs(2, 3), Ch(3, 1, u";", tkSemiColon), OptWs(1, 4),
    G(4, 2, grFunctionHeading), G(4, 2, grProcedureHeading),
};

// Items "Member ws? ; [ ws? Directives ]", one after another; the directive
// list accepts the member's own directives (its guard).
struct TMember {
    // The kind of the member itself, run as a sub-grammar from the common state 2.
    TGrammarKind Kind;
    // The directives this member may carry after its ";". When the value converts to false, as
    // intended for wsNone, no directive rows are made for the member.
    TRowWords Directives;
};
// The size counts two shared rows and up to six for each member: four that are always added and
// two for directives. With nine members that is 56, of which a member without directives leaves
// two unused.
template <size_t M>
constexpr TRowList<2 + 6 * M> MethodListRows(const std::array<TMember, M>& members)
{
    TRowList<2 + 6 * M> r;
    // State 2 is the common starting point for the members. Free(0, 2) also separates it from the
    // entry, and OptWs(1, 2) brings the network back for the next member after one is complete.
    r.Add({Free(0, 2), OptWs(1, 2)});
    for (size_t i = 0; i < M; ++i) {
        // Each member has four private states, so the first uses 3 to 6, the second 7 to 10, and
        // the ninth 35 to 38. Sharing them would let one member continue with the directives of
        // another.
        const uint8_t b = uint8_t(3 + 4 * i);
        r.Add({G(2, b, members[i].Kind), OptWs(b, b + 1), Ch(b + 1, b + 2, u";", tkSemiColon), Free(b + 2, 1)});
        // The directive list is optional because the Free row above already leads from the state
        // after ";" to the exit. The member's word set is passed as the guard, so one directive
        // grammar serves members that accept different words.
        if (members[i].Directives)
            r.Add({OptWs(b + 2, b + 3), Sub(b + 3, 1, grProcedureDirectives, reChild, members[i].Directives)});
    }
    return r;
}
constexpr auto ClassMethodListRows = MethodListRows(std::array<TMember, 9>{{
    {grClassMethodResolution, wsNone}, {grFunctionHeading, dirMethod}, {grClassFunctionHeading, dirMethod},
    {grConstructorHeading, dirMethod}, {grDestructorHeading, dirMethod}, {grProcedureHeading, dirProcedure},
    {grClassProcedureHeading, dirProcedure}, {grPropertyHeading, dirProperty}, {grClassPropertyHeading, dirProperty},
}});
constexpr auto InterfaceMethodListRows = MethodListRows(std::array<TMember, 3>{{
    {grFunctionHeading, dirInterface}, {grProcedureHeading, dirInterface}, {grPropertyHeading, dirProperty},
}});

// The closing bracket may be absent.
constexpr TNetRow PropertyFormalParametersRows[] = {
    Ch(0, 2, u"[", tkEnterFormalParameters), OptWs(2, 3), G(3, 4, grFormalParm), OptWs(4, 5),
    Ch(5, 6, u";", tkFormalParamSeperator), OptWs(6, 7), G(7, 4, grFormalParm), Ch(5, 1, u"]", tkExitFormalParameters),
    Free(4, 1),
};

// Builds both property headings; the prefixed one spends states 2 and 3 on "class", the other
// jumps straight to 4. From there the states are the same, so the shared part is written once.
constexpr TRowList<24> PropertyHeadingRows(bool classPrefix)
{
    TRowList<24> r;
    if (classPrefix)
        r.Add({Words(0, 2, kwClass, tkClassPredicator), OptWs(2, 3), Words(3, 4, kwProperty, tkProperty, reChild)});
    else
        r.Add({Words(0, 4, kwProperty, tkProperty, reChild)});
    // The parameters, the read part and the write part can be skipped, through Free(7, 9),
    // Free(12, 16) and Free(16, 1), but the type cannot. "property P: T write W" goes from 12 to
    // 16 without reading anything, then on to 17. Read must come before write, since nothing leads
    // back from 16 to 12.
    r.Add({Ws(4, 5), G(5, 6, grIdentifier, wsGuardD), OptWs(6, 7), G(7, 8, grPropertyFormalParameters), OptWs(8, 9),
           Free(7, 9), Ch(9, 10, u":", tkPropertyTypeSpec), OptWs(10, 11), G(11, 12, grIdentifier, wsGuardDS),
           Ws(12, 13), Words(13, 14, kwRead, tkRead, reChild), Ws(14, 15), G(15, 16, grIdentifier, wsGuardD),
           Free(12, 16),
           Ws(16, 17), Words(17, 18, kwWrite, tkWrite, reChild), Ws(18, 19), G(19, 1, grIdentifier, wsGuardD),
           Free(16, 1)});
    return r;
}
constexpr auto PropertyHeadingRowList = PropertyHeadingRows(false);
constexpr auto ClassPropertyHeadingRowList = PropertyHeadingRows(true);

// The heritage bracket must follow the word directly.
constexpr TNetRow InterfaceTypeRows[] = {
    Words(0, 2, kwInterface, tkInterface), Ch(2, 3, u"(", tkOpenInterfaceHeritage), OptWs(3, 4),
    G(4, 5, grIdentifier), OptWs(5, 6), Ch(6, 7, u")", tkCloseInterfaceHeritage), OptWs(7, 8), OptWs(2, 8),
    G(8, 9, grInterfaceGUID), OptWs(9, 10), Free(8, 10), G(10, 11, grInterfaceMethodList), OptWs(11, 12),
    Free(10, 12), Words(12, 1, kwEnd, tkStructTypeClosure),
};

// At least one element is required, since 3 leads only to the element list, so "()" is not an
// enumeration.
constexpr TNetRow EnumTypeRows[] = {
    Ch(0, 2, u"(", tkEnterEnumDeclaration), OptWs(2, 3), G(3, 4, grEnumTypeElementList), OptWs(4, 5),
    Ch(5, 1, u")", tkExitEnumDeclaration),
};

// White space is required after both words. Both carry reChild and so appear in the element,
// followed by the element type, which must be a name and not an inline type.
constexpr TNetRow SetTypeRows[] = {
    Words(0, 2, kwSet, tkSet, reChild), Ws(2, 3), Words(3, 4, kwOf, tkOf, reChild), Ws(4, 5),
    G(5, 1, grQualifiedIdentifier),
};

// Plain directives go straight to 3, "message" takes one expression, and "external" takes an
// expression, then a word from kwIndexName and a second expression. State 9 has no other way on,
// so "external" with one expression alone does not match. Each directive ends with its own ";",
// after which the exit leads back to 2 for another.
constexpr TNetRow ProcedureDirectivesRows[] = {
    Free(0, 2),
    Words(2, 3, kwPlainDirectives, tkDirective, reDirective),
    Words(2, 4, kwMessage, tkDirective, reDirective), OptWs(4, 5), G(5, 3, grExpression),
    Words(2, 6, kwExternal, tkDirective, reDirective), OptWs(6, 7), G(7, 8, grExpression), OptWs(8, 9),
    Words(9, 10, kwIndexName, tkDirective, reChild), OptWs(10, 11), G(11, 3, grExpression),
    OptWs(3, 12), Ch(12, 1, u";", tkSemiColon), OptWs(1, 2),
};

// One pass reads a group such as "A, B: T;". The ";" is part of the group and is required after
// the last one too, and the loop from the exit starts the next group.
constexpr TNetRow ClassFieldListRows[] = {
    Free(0, 2), G(2, 3, grIdentList), OptWs(3, 4), Ch(4, 5, u":", tkTypeSpec), OptWs(5, 6),
    G(6, 7, grIdentifier, wsGuardDS), OptWs(7, 8), Ch(8, 1, u";", tkSemiColon), OptWs(1, 2),
};

// The closing ";" belongs to the clause, so the sections that contain it go on directly with white
// space and declarations.
constexpr TNetRow UsesClauseRows[] = {
    Words(0, 2, kwUses, tkUsesClause), OptWs(2, 3), G(3, 4, grQualifiedIdentList), OptWs(4, 5),
    Ch(5, 1, u";", tkSemiColon),
};

// 9 is the body: [fields] [methods] then "end", or a visibility word and another body.
constexpr TNetRow ClassTypeRows[] = {
    Words(0, 2, kwClass, tkClass), OptWs(2, 3),
    Ch(3, 4, u"(", tkOpenClassHeritage), OptWs(4, 5), G(5, 6, grIdentList), OptWs(6, 7),
    Ch(7, 8, u")", tkCloseClassHeritage), OptWs(8, 9), Alt(3, 9),
    G(9, 10, grClassFieldList), OptWs(10, 11), Free(9, 11), G(11, 12, grClassMethodList), OptWs(12, 13), Free(11, 13),
    Words(13, 1, kwEnd, tkStructTypeClosure),
    G(13, 14, grClassMethodResolutionList), OptWs(14, 15), Free(13, 15),
    Words(15, 16, kwVisibility, tkVisibility, reChild), OptWs(16, 9),
};

// The name is guarded as a declared name. The ";" is not included here: the type section takes it,
// which lets the declaration end cleanly after any kind of type.
constexpr TNetRow TypeDeclRows[] = {
    G(0, 2, grIdentifier, wsGuardD), OptWs(2, 3), Ch(3, 4, u"=", tkTypeSpec), OptWs(4, 5), G(5, 1, grType),
};

// One "type" word covers several declarations: after each ";" the exit leads back to 3, not to the
// word. At least one declaration is needed.
constexpr TNetRow TypeSectionRows[] = {
    Words(0, 2, kwType, tkType), Ws(2, 3), G(3, 4, grTypeDecl), OptWs(4, 5), Ch(5, 1, u";", tkSemiColon), OptWs(1, 3),
};

// Three kinds share these rows and differ in which routines may have a body. The longest variant
// uses 14 of the 16 places.
constexpr TRowList<16> DeclRows(TGrammarKind kind)
{
    TRowList<16> r;
    // Declarations of every sort start from 2 and return to the exit, so they may follow one
    // another in any order. A heading without a body goes through 3 and 4 to take its ";", whereas
    // the sections bring their own and go straight to 1.
    r.Add({Free(0, 2), OptWs(1, 2), G(2, 1, grTypeSection), G(2, 1, grConstSection), G(2, 1, grVarSection),
           G(2, 1, grLabelDeclSection), G(2, 3, grFunctionHeading), G(2, 3, grProcedureHeading), OptWs(3, 4),
           Ch(4, 1, u";", tkSemiColon)});
    // A routine with a body begins like a bare heading, so in these kinds both branches start on
    // the same text and what comes after the heading's ";" decides between them. The interface has
    // only the bare form.
    if (kind != grInterfaceDecl) r.Add({G(2, 1, grProcedureDecl), G(2, 1, grFunctionDecl)});
    // Constructors and destructors with bodies are admitted in the implementation but not in the
    // declaration section of a block, so they cannot be nested inside a routine.
    if (kind == grImplementationDecl) r.Add({G(2, 1, grConstructorDecl), G(2, 1, grDestructorDecl)});
    return r;
}
constexpr auto InterfaceDeclRows = DeclRows(grInterfaceDecl);
constexpr auto ImplementationDeclRows = DeclRows(grImplementationDecl);
constexpr auto DeclSectionRows = DeclRows(grDeclSection);

// Both the uses clause and the declarations are optional: a section consisting of its word alone
// passes 0, 2, 4 and 1. The order is fixed, since nothing leads back from 5 to the uses clause.
constexpr TRowList<7> SectionRows(TRowWords word, TTransitionKind label, TGrammarKind decl)
{
    TRowList<7> r;
    r.Add({Words(0, 2, word, label), OptWs(2, 3), G(3, 4, grUsesClause), Free(2, 4), OptWs(4, 5), G(5, 1, decl),
           Free(4, 1)});
    return r;
}
constexpr auto InterfaceSectionRows = SectionRows(kwInterface, tkInterface, grInterfaceDecl);
constexpr auto ImplementationSectionRows = SectionRows(kwImplementation, tkImplementationSection, grImplementationDecl);

// Takes "end" and the final "." and nothing between them but white space.
constexpr TNetRow InitSectionRows[] = {Words(0, 2, kwEnd, tkEnd), OptWs(2, 3), Ch(3, 1, u".", tkEndDot)};

// The name, its ";" and the closing section are required, while either of the two middle sections
// may be left out through Free(6, 8) and Free(8, 10). They cannot change places.
constexpr TNetRow UnitRows[] = {
    Words(0, 2, kwUnit, tkUnit), OptWs(2, 3), G(3, 4, grIdentifier), OptWs(4, 5), Ch(5, 6, u";", tkSemiColon),
    OptWs(6, 7), G(7, 8, grInterfaceSection), Free(6, 8), OptWs(8, 9), G(9, 10, grImplementationSection),
    Free(8, 10), OptWs(10, 11), G(11, 1, grInitSection),
};

// ---- statements ----

// The else branch leaves from and returns to the exit.
constexpr TNetRow IfStmtRows[] = {
    Words(0, 2, kwIf, tkIf), OptWs(2, 3), G(3, 4, grExpression), OptWs(4, 5), Words(5, 6, kwThen, tkThen),
    OptWs(6, 7), G(7, 1, grStatement), OptWs(1, 8), Words(8, 9, kwElse, tkElse), OptWs(9, 10),
    G(10, 1, grStatement),
};

// 8 after a selector; 11 after an optional ";" (next selector, else or end).
constexpr TNetRow CaseStmtRows[] = {
    Words(0, 2, kwCase, tkCase), OptWs(2, 3), G(3, 4, grExpression), OptWs(4, 5), Words(5, 6, kwOf, tkCaseOf),
    OptWs(6, 7), G(7, 8, grCaseSelector), OptWs(8, 9), Ch(9, 10, u";", tkSemiColon), OptWs(10, 11), Free(9, 11),
    G(11, 8, grCaseSelector), Words(11, 12, kwElse, tkCaseElse), OptWs(12, 13), G(13, 14, grStmtList),
    OptWs(14, 15), Words(15, 1, kwEnd, tkEnd), Words(11, 1, kwEnd, tkEnd),
};

// An empty body is allowed through Free(3, 5), so "repeat until x" matches. No "end" is needed
// since "until" closes the statement list.
constexpr TNetRow RepeatStmtRows[] = {
    Words(0, 2, kwRepeat, tkRepeat), OptWs(2, 3), G(3, 4, grStmtList), OptWs(4, 5), Free(3, 5),
    Words(5, 6, kwUntil, tkUntil), OptWs(6, 7), G(7, 1, grExpression),
};

// The words carry no event, so the element holds two children, the condition and the body, and
// code that walks the tree finds them by position.
constexpr TNetRow WhileStmtRows[] = {
    Words(0, 2, kwWhile, tkWhile), OptWs(2, 3), G(3, 4, grExpression), OptWs(4, 5), Words(5, 6, kwDo, tkDo),
    OptWs(6, 7), G(7, 1, grStatement),
};

// Unlike "for" and "do", the direction word is reported through reChild, because "to" and "downto"
// would otherwise leave the same children. The element therefore holds the variable, the start,
// the direction, the end and the body. Here ":" and "=" must touch, while the assignment statement
// allows white space between them.
constexpr TNetRow ForStmtRows[] = {
    Words(0, 2, kwFor, tkFor), OptWs(2, 3), G(3, 4, grDesignator), OptWs(4, 5),
    Ch(5, 6, u":", tkAssignmentOperatorColon), Ch(6, 7, u"=", tkAssignmentOperatorEqual), OptWs(7, 8),
    G(8, 9, grExpression), OptWs(9, 10), Words(10, 11, kwTo, tkTo, reChild), Words(10, 11, kwDownto, tkDownTo, reChild),
    OptWs(11, 12), G(12, 13, grExpression), OptWs(13, 14), Words(14, 15, kwDo, tkDo), OptWs(15, 16),
    G(16, 1, grStatement),
};

// Takes the same expression list as call arguments do, so "with a, b do" yields one list child and
// the body, not two nested statements.
constexpr TNetRow WithStmtRows[] = {
    Words(0, 2, kwWith, tkWith), OptWs(2, 3), G(3, 4, grExprList), OptWs(4, 5), Words(5, 6, kwDo, tkDo),
    OptWs(6, 7), G(7, 1, grStatement),
};

// 7 after "except": a statement list, or handlers (from 10) with an optional
// else; 9 before "end". Handlers follow one another without ";".
constexpr TNetRow TryExceptStmtRows[] = {
    Words(0, 2, kwTry, tkTryExceptTry), OptWs(2, 3), G(3, 4, grStmtList), OptWs(4, 5), Free(3, 5),
    Words(5, 6, kwExcept, tkTryExceptExcept), OptWs(6, 7),
    G(7, 8, grStmtList), OptWs(8, 9), Free(7, 9), Words(9, 1, kwEnd, tkEnd),
    Free(7, 10),
    Words(10, 11, kwOn, tkTryExceptOn, reChild), OptWs(11, 12), G(12, 13, grIdentifier), OptWs(13, 14),
    Ch(14, 15, u":", tkTryExceptColon), OptWs(15, 16), G(16, 17, grQualifiedIdentifier), OptWs(17, 18), Free(14, 18),
    Words(18, 19, kwDo, tkTryExceptDo, reChild), OptWs(19, 20), G(20, 21, grStatement),
    OptWs(21, 22), Free(22, 10), Free(22, 9),
    Words(22, 23, kwElse, tkTryExceptElse, reChild), OptWs(23, 24), G(24, 25, grStmtList), OptWs(25, 9),
};

// Starts exactly like the try-except statement, so both kinds run side by side until "finally" or
// "except" tells them apart. Each list may be missing, so "try finally end" matches.
constexpr TNetRow TryFinallyStmtRows[] = {
    Words(0, 2, kwTry, tkTryFinallyTry), OptWs(2, 3), G(3, 4, grStmtList), OptWs(4, 5), Free(3, 5),
    Words(5, 6, kwFinally, tkTryFinallyFinally), OptWs(6, 7), G(7, 8, grStmtList), OptWs(8, 9), Free(7, 9),
    Words(9, 1, kwEnd, tkEnd),
};

// "raise" alone leaves at 2. The "at" part is reached only from 4, after a designator, so it
// cannot follow a bare "raise".
constexpr TNetRow RaiseStmtRows[] = {
    Words(0, 2, kwRaise, tkRaise), Free(2, 1), OptWs(2, 3), G(3, 4, grDesignator), Free(4, 1), OptWs(4, 5),
    Words(5, 6, kwAt, tkAt), OptWs(6, 7), G(7, 1, grDesignator),
};

// Free(3, 5) allows an empty block. In "begin a; end" the list takes "a;" and the blank before
// "end" is taken by the row from 4 to 5, since the list leaves it alone.
constexpr TNetRow CompoundStmtRows[] = {
    Words(0, 2, kwBegin, tkCompoundStmtBegin), OptWs(2, 3), G(3, 4, grStmtList), OptWs(4, 5), Free(3, 5),
    Words(5, 1, kwEnd, tkCompoundStmtEnd),
};

// The statement grammar does not use this kind; a call written as a statement is read there as an
// assignment without its right side.
constexpr TNetRow CallStatementRows[] = {G(0, 1, grDesignator)};

// Free(2, 1) lets the statement end after the designator, which is how a plain call is read. The
// two parts raise different events so that the handler can tell target from value.
// TDirectReader::Statement feeds the same two handler calls, in this order and with the second
// left out for a call, so both must change together.
constexpr TNetRow AssignmentStatementRows[] = {
    Sub(0, 2, grDesignator, reAssignmentDesignator), Free(2, 1), OptWs(2, 3),
    Ch(3, 4, u":", tkAssignmentOperatorColon), OptWs(4, 5), Ch(5, 6, u"=", tkAssignmentOperatorEqual), OptWs(6, 7),
    Sub(7, 1, grExpression, reAssignmentExpression),
};

// Covers the word standing alone; the word comes up as the child. With a name after it, the
// designator takes it as its optional prefix.
constexpr TNetRow InheritedStatementRows[] = {Words(0, 1, kwInherited, tkInherited, reChild)};
constexpr TNetRow GotoStatementRows[] = {Words(0, 2, kwGoto, tkGotoStatement), OptWs(2, 3), G(3, 1, grIdentifier)};
constexpr TNetRow LabelRows[] = {G(0, 2, grIdentifier), OptWs(2, 3), Ch(3, 1, u":", tkLabelColon)};
// The declarations may be missing, through Free(0, 3), but the compound statement may not.
constexpr TNetRow BlockRows[] = {G(0, 2, grDeclSection), OptWs(2, 3), Free(0, 3), G(3, 1, grCompoundStmt)};

// Both semicolons, after the heading and after the body, belong to the declaration. This is why
// DeclRows sends these kinds straight to its exit without a ";" of its own.
constexpr TRowList<7> RoutineDeclRows(TGrammarKind heading)
{
    TRowList<7> r;
    r.Add({G(0, 2, heading), OptWs(2, 3), Ch(3, 4, u";", tkSemiColon), OptWs(4, 5), G(5, 6, grBlock), OptWs(6, 7),
           Ch(7, 1, u";", tkSemiColon)});
    return r;
}
constexpr auto ProcedureDeclRows = RoutineDeclRows(grProcedureHeading);
constexpr auto ClassProcedureDeclRows = RoutineDeclRows(grClassProcedureHeading);
constexpr auto FunctionDeclRows = RoutineDeclRows(grFunctionHeading);
constexpr auto ClassFunctionDeclRows = RoutineDeclRows(grClassFunctionHeading);
constexpr auto ConstructorDeclRows = RoutineDeclRows(grConstructorHeading);
constexpr auto DestructorDeclRows = RoutineDeclRows(grDestructorHeading);

// StatementRows names these kinds directly and does not go through this one, so no extra element
// appears around a statement. A new simple statement has to be added in both places to be known to
// both.
constexpr TNetRow SimpleStatementRows[] = {
    G(0, 1, grAssignmentStatement), G(0, 1, grInheritedStatement), G(0, 1, grGotoStatement),
};

// Here too the statement grammar keeps its own list of the same kinds, so an entry added only to
// this table is not accepted as a statement.
constexpr TNetRow StructStmtRows[] = {
    G(0, 1, grIfStmt), G(0, 1, grRepeatStmt), G(0, 1, grWhileStmt), G(0, 1, grForStmt), G(0, 1, grWithStmt),
    G(0, 1, grTryExceptStmt), G(0, 1, grTryFinallyStmt), G(0, 1, grRaiseStmt), G(0, 1, grCompoundStmt),
    G(0, 1, grCaseStmt),
};

// 2: ready for a label or the statement; 3: after a label (the statement may be absent).
constexpr TNetRow StatementRows[] = {
    Free(0, 2), G(2, 3, grLabel), Free(3, 1), OptWs(3, 2),
    G(2, 1, grAssignmentStatement), G(2, 1, grInheritedStatement), G(2, 1, grGotoStatement), G(2, 1, grIfStmt),
    G(2, 1, grRepeatStmt), G(2, 1, grWhileStmt), G(2, 1, grForStmt), G(2, 1, grWithStmt), G(2, 1, grTryExceptStmt),
    G(2, 1, grTryFinallyStmt), G(2, 1, grRaiseStmt), G(2, 1, grCompoundStmt), G(2, 1, grCaseStmt),
};

// 2: ready for a statement or an empty one; 5: after ";". White space after
// the last ";" is not part of the list.
constexpr TNetRow StmtListRows[] = {
    Free(0, 2), G(2, 3, grStatement), Free(3, 1), OptWs(3, 4), Ch(4, 5, u";", tkSemiColon), Ch(2, 5, u";", tkSemiColon),
    Free(5, 1), OptWs(5, 2),
};

// ---- types ----

constexpr TNetRow RecTypeRows[] = {
    Words(0, 2, kwRecord, tkRecord), OptWs(2, 3), G(3, 4, grClassFieldList), OptWs(4, 5), Free(3, 5),
    Words(5, 1, kwEnd, tkEnd),
};

// One row only, but the kind's handler wraps the name in an element of its own, so a named type
// can be told from a plain qualified name.
constexpr TNetRow SimpleTypeRows[] = {G(0, 1, grQualifiedIdentifier)};

// The content is read as an ordinary expression; the rows do not check its form.
constexpr TNetRow InterfaceGUIDRows[] = {
    Ch(0, 2, u"[", tkOpenInterfaceGUID), OptWs(2, 3), G(3, 4, grExpression), OptWs(4, 5),
    Ch(5, 1, u"]", tkCloseInterfaceGUID),
};

constexpr TNetRow TypeForwardDeclRows[] = {Words(0, 1, kwForwardDeclTypes, tkForwardDeclTypes, reChild)};

// The dimension separator carries tkOpenArrayDimensions.
constexpr TNetRow ArrayTypeRows[] = {
    Words(0, 2, kwArray, tkArray), OptWs(2, 3), Ch(3, 4, u"[", tkOpenArrayDimensions), OptWs(4, 5),
    G(5, 6, grOrdinalType), OptWs(6, 7), Ch(7, 4, u",", tkOpenArrayDimensions), Ch(7, 8, u"]", tkCloseArrayDimensions),
    OptWs(8, 9), Free(3, 9), Words(9, 10, kwOf, tkArrayOf), OptWs(10, 11), G(11, 1, grType),
};

// A name can be a complete ordinal type or the lower bound of a subrange. For "A..B" only the
// subrange branch can cover the whole text.
constexpr TNetRow OrdinalTypeRows[] = {G(0, 1, grEnumType), G(0, 1, grIdentifier), G(0, 1, grSubrangeType)};

// The two dots are separate rows with no white space between them, though white space may surround
// the pair. In "1..5" the number does not swallow a dot, because its fraction needs a digit after
// ".", so the first bound ends after "1".
constexpr TRowList<7> RangeRows(bool rangeOptional)
{
    TRowList<7> r;
    r.Add({G(0, 2, grExpression), OptWs(2, 3), Ch(3, 4, u".", tkSubRange1), Ch(4, 5, u".", tkSubRange2), OptWs(5, 6),
           G(6, 1, grExpression)});
    // With this row a single value is enough, as a case label needs; without it, as for a
    // subrange, the second bound is required.
    if (rangeOptional) r.Add({Free(2, 1)});
    return r;
}
constexpr auto SubrangeTypeRows = RangeRows(false);
constexpr auto CaseLabelRows = RangeRows(true);

// A class and a class reference both begin with "class", so both branches run until "of" follows
// or does not. The alternatives share entry and exit, and the one that matches becomes the single
// child.
constexpr TNetRow TypeRows[] = {
    G(0, 1, grClassType), G(0, 1, grInterfaceType), G(0, 1, grEnumType), G(0, 1, grSetType), G(0, 1, grRecType),
    G(0, 1, grClassRefType), G(0, 1, grPointerType), G(0, 1, grSimpleType), G(0, 1, grTypeForwardDecl),
    G(0, 1, grArrayType),
};

// Has the form "class of T", where T must be a name.
constexpr TNetRow ClassRefTypeRows[] = {
    Words(0, 2, kwClass, tkClassOfTypeClass), OptWs(2, 3), Words(3, 4, kwOf, tkClassOfTypeOf), OptWs(4, 5),
    G(5, 1, grQualifiedIdentifier),
};

constexpr TNetRow PointerTypeRows[] = {Ch(0, 2, u"^", tkPointerType), OptWs(2, 3), G(3, 1, grQualifiedIdentifier)};

// The word is reported as a child, so the element tells whether a function or a procedure is
// resolved. The left side may be qualified, the right side is a single name.
constexpr TNetRow ClassMethodResolutionRows[] = {
    Words(0, 2, kwFunctionOrProcedure, tkMethodResolveMeyhodType, reChild), OptWs(2, 3),
    G(3, 4, grQualifiedIdentifier), OptWs(4, 5), Ch(5, 6, u"=", tkMethodResolveSpec), OptWs(6, 7),
    G(7, 1, grIdentifier),
};

// "A: T = 5" runs 0, 2, 3, 4, 5, 6, 7, 8, 9, 1. State 6 repeats, so several type parts may stand
// one after another, and Free(6, 1) ends the declaration without a default. The row from 5 to 8
// accepts the "=" directly after the colon, with no type at all.
constexpr TNetRow VarDeclRows[] = {
    G(0, 2, grIdentList), OptWs(2, 3), Ch(3, 4, u":", tkTypeSpec), OptWs(4, 5), G(5, 6, grType, wsGuardDS),
    Free(6, 1), OptWs(6, 7), G(7, 6, grType, wsGuardDS), Ch(7, 8, u"=", tkVarDefaultSpec),
    Ch(5, 8, u"=", tkVarDefaultSpec), OptWs(8, 9), G(9, 1, grExpression),
};

// The word carries reChild here, while the type section's word raises no event, so the first child
// of these sections is the word and not a declaration. After each ";" the exit leads back to 3, so
// one word covers several declarations.
constexpr TRowList<6> SectionOfRows(TRowWords word, TTransitionKind label, TGrammarKind decl)
{
    TRowList<6> r;
    r.Add({Words(0, 2, word, label, reChild), OptWs(2, 3), G(3, 4, decl), OptWs(4, 5), Ch(5, 1, u";", tkSemiColon),
           OptWs(1, 3)});
    return r;
}
constexpr auto VarSectionRows = SectionOfRows(kwVar, tkVar, grVarDecl);
constexpr auto ConstSectionRows = SectionOfRows(kwConst, tkConst, grConstDecl);

// "A = 5" goes from 3 to 7 at once, and "A: T = 5" goes through 5, 6 and back to 5 before the "=".
// The value is required in both forms, unlike the default of a variable.
constexpr TNetRow ConstDeclRows[] = {
    G(0, 2, grIdentifier), OptWs(2, 3), Ch(3, 4, u":", tkTypeSpec), OptWs(4, 5), G(5, 6, grType, wsGuardDS),
    OptWs(6, 5), Ch(3, 7, u"=", tkConstSpec), Ch(5, 7, u"=", tkConstSpec), OptWs(7, 8), G(8, 1, grExpression),
};

// The statement may be missing, through Free(4, 1), so "1: ;" is accepted in a case statement,
// which takes the ";" itself.
constexpr TNetRow CaseSelectorRows[] = {
    G(0, 2, grCaseLabelList), OptWs(2, 3), Ch(3, 4, u":", tkCaseSelectorColon), Free(4, 1), OptWs(4, 5),
    G(5, 1, grStatement),
};

// Reads the labels as an identifier list, so a label must have the form of a name and not of a
// number.
constexpr TNetRow LabelDeclSectionRows[] = {
    Words(0, 2, kwLabel, tkLabelDeclSection), OptWs(2, 3), G(3, 4, grIdentList), OptWs(4, 5),
    Ch(5, 1, u";", tkSemiColon),
};

// An element is a name with an optional value. Its handler passes a lone child up, so "A" gives
// just the identifier, while "A = 3" gives an element wrapping the name and the expression.
constexpr TNetRow EnumTypeElementRows[] = {
    G(0, 2, grIdentifier, wsGuardD), Free(2, 1), OptWs(2, 3), Ch(3, 4, u"=", tkEnumLabelInitEqualSign), OptWs(4, 5),
    G(5, 1, grExpression),
};

// ---- handler factories ----

template <class H>
std::unique_ptr<TEventHandler> MakeHandler(TCodeParser& Parser, TCodeParsingOptions)
{
    // The handler gets the parser's own record allocator, so elements made by different handlers
    // can be linked into one tree and released through the same allocator.
    return std::make_unique<H>(Parser.ConsolidatedElementRecordAllocater());
}

// For handlers that must decide whether a word is reserved, and so need the parser's register
// besides its allocator. The register must be there before the handlers are made.
template <class H>
std::unique_ptr<TEventHandler> MakeWordHandler(TCodeParser& Parser, TCodeParsingOptions)
{
    return std::make_unique<H>(Parser.ConsolidatedElementRecordAllocater(), Parser.ReservedWordsRegister());
}

std::unique_ptr<TEventHandler> MakeNumberHandler(TCodeParser& Parser, TCodeParsingOptions Options)
{
    // The option is read once, when the handler is made; changing it later has no effect on an
    // existing handler.
    return std::make_unique<TNumberHandler>(Parser.ConsolidatedElementRecordAllocater(), Options.Contains(goPreferCurrency));
}

// The element type is a template argument because the table stores a factory without extra data.
// Each type thus gets a function of its own with the common signature.
template <class H, TElementType E>
std::unique_ptr<TEventHandler> MakeTypedHandler(TCodeParser& Parser, TCodeParsingOptions)
{
    return std::make_unique<H>(Parser.ConsolidatedElementRecordAllocater(), E);
}
// Always wraps its children in an element of type E.
template <TElementType E>
constexpr THandlerFactory Et = &MakeTypedHandler<TElementTypeMultiElementParentHandler, E>;
// Passes a single child up; wraps none or several in E.
template <TElementType E>
constexpr THandlerFactory Single = &MakeTypedHandler<TSingleElementTypeMultiElementParentHandler, E>;

// The handler receives the address of the provider and not the provider itself, because the
// provider changes from parse to parse: ParseDirect sets it before reading and resets it to null
// at the end.
std::unique_ptr<TEventHandler> MakeDesignatorHandler(TCodeParser& Parser, TCodeParsingOptions Options)
{
    return std::make_unique<TDesignatorHandler>(Parser.ConsolidatedElementRecordAllocater(),
                                                Parser.IdentifierInfoProviderAddress(), Options.Contains(goUseExceptions));
}

std::unique_ptr<TEventHandler> MakeAssignmentStatementHandler(TCodeParser& Parser, TCodeParsingOptions)
{
    return std::make_unique<TAssignmentStatementHandler>(Parser.ConsolidatedElementRecordAllocater(), true);
}

}  // namespace

// The grammar table, indexed by TGrammarKind (the grRoot entry stays empty).
const std::array<TGrammarDefinition, GrammarKindCount>& GrammarDefinitions()
{
    // The table is built on the first call and kept until the program ends, so the reference stays
    // valid. The language guarantees that this initialisation runs once even if several threads
    // call at the same time.
    static const std::array<TGrammarDefinition, GrammarKindCount> table = [] {
        // Value initialisation leaves every entry with an empty row span until it is set, so a
        // kind missing from the calls below has no rows.
        std::array<TGrammarDefinition, GrammarKindCount> t{};
        // Stores a view and copies no rows, which is sound because the tables are constants at
        // namespace scope. Plain arrays convert to a span of all their rows, while lists made by a
        // function must come through Span so that their unused tail is left out. A second call for
        // the same kind would replace the first.
        auto set = [&t](TGrammarKind k, THandlerFactory h, std::span<const TNetRow> rows) {
            t[static_cast<uint8_t>(k)] = {h, rows};
        };
        // lexical kinds
        set(grIdentifier, &MakeWordHandler<TIdentifierHandler>, IdentifierRows);
        set(grQuotedString, &MakeHandler<TQuotedStringHandler>, QuotedStringRows);
        set(grNaturalNumber, &MakeHandler<TNaturalNumberHandler>, NaturalNumberRows);
        set(grNumber, &MakeNumberHandler, NumberRows);
        set(grWhiteSpace, &MakeHandler<TWhiteSpaceHandler>, WhiteSpaceRows);
        set(grReservedWord, &MakeWordHandler<TReservedWordHandler>, ReservedWordRows);
        // expressions
        set(grQualifiedIdentifier, Single<etQualifiedIdentifier>, QualifiedIdentifierRows);
        set(grDesignator, &MakeDesignatorHandler, DesignatorRows);
        set(grExpression, &MakeHandler<TExpressionHandler>, ExpressionRows);
        set(grCompoundExpression, Single<etCompoundExpression>, CompoundExpressionRows);
        set(grFactor, &MakeHandler<TFactorHandler>, FactorRows);
        set(grExprList, Et<etExpressionList>, ExprListRows);
        set(grArray, Et<etArray>, ArrayRows);
        set(grPropertyExpressionList, Et<etPropertyExpressionList>, ArrayRows);
        set(grTerm, &MakeHandler<TTermHandler>, TermRows);
        set(grSimpleExpression, &MakeHandler<TSimpleExpressionHandler>, SimpleExpressionRows);
        set(grUnaryTerm, &MakeHandler<TUnaryTermHandler>, UnaryTermRows);
        set(grIdentList, Et<etIdentifierList>, IdentListRows.Span());
        set(grQualifiedIdentList, Et<etIdentifierList>, QualifiedIdentListRows.Span());
        // headings and declarations
        set(grFormalParameters, Et<etFormalParameters>, FormalParametersRows);
        set(grFormalParm, Et<etFormalParameter>, FormalParmRows);
        set(grFunctionHeading, Et<etFunctionHeading>, FunctionHeadingRows.Span());
        set(grClassFunctionHeading, Et<etClassFunctionHeading>, ClassFunctionHeadingRows.Span());
        set(grExportedHeading, Et<etExportedHeading>, ExportedHeadingRows);
        set(grProcedureHeading, Et<etProcedureHeading>, ProcedureHeadingRows.Span());
        set(grClassProcedureHeading, Et<etClassProcedureHeading>, ClassProcedureHeadingRows.Span());
        set(grConstructorHeading, Et<etConstructorHeading>, ConstructorHeadingRows.Span());
        set(grDestructorHeading, Et<etDestructorHeading>, DestructorHeadingRows.Span());
        set(grClassMethodList, Et<etClassMethodList>, ClassMethodListRows.Span());
        set(grPropertyFormalParameters, Et<etPropertyFormalParameters>, PropertyFormalParametersRows);
        set(grPropertyHeading, Et<etPropertyHeading>, PropertyHeadingRowList.Span());
        set(grClassPropertyHeading, Et<etClassPropertyHeading>, ClassPropertyHeadingRowList.Span());
        set(grInterfaceType, Et<etInterfaceType>, InterfaceTypeRows);
        set(grInterfaceMethodList, Et<etInterfaceMethodList>, InterfaceMethodListRows.Span());
        set(grEnumType, Et<etEnumType>, EnumTypeRows);
        set(grSetType, Et<etSetType>, SetTypeRows);
        set(grProcedureDirectives, &MakeHandler<TProcedureDirectivesHandler>, ProcedureDirectivesRows);
        set(grClassFieldList, Et<etClassFieldList>, ClassFieldListRows);
        set(grUsesClause, Et<etUsesClause>, UsesClauseRows);
        set(grClassType, Et<etClassType>, ClassTypeRows);
        set(grTypeDecl, Et<etTypeDecl>, TypeDeclRows);
        set(grTypeSection, Et<etTypeSection>, TypeSectionRows);
        set(grInterfaceDecl, Et<etInterfaceDecl>, InterfaceDeclRows.Span());
        set(grImplementationDecl, Et<etImplementationDecl>, ImplementationDeclRows.Span());
        set(grInterfaceSection, Et<etInterfaceSection>, InterfaceSectionRows.Span());
        set(grImplementationSection, Et<etImplementationSection>, ImplementationSectionRows.Span());
        set(grInitSection, Et<etInitSection>, InitSectionRows);
        set(grUnit, Et<etUnit>, UnitRows);
        // statements
        set(grIfStmt, &MakeHandler<TIFStatementHandler>, IfStmtRows);
        set(grCaseStmt, Et<etCaseStmt>, CaseStmtRows);
        set(grRepeatStmt, Et<etRepeatStmt>, RepeatStmtRows);
        set(grWhileStmt, Et<etWhileStmt>, WhileStmtRows);
        set(grForStmt, Et<etForStmt>, ForStmtRows);
        set(grWithStmt, Et<etWithStmt>, WithStmtRows);
        set(grTryExceptStmt, Et<etTryExceptStmt>, TryExceptStmtRows);
        set(grTryFinallyStmt, Et<etTryFinallyStmt>, TryFinallyStmtRows);
        set(grRaiseStmt, Et<etRaiseStmt>, RaiseStmtRows);
        set(grCompoundStmt, Et<etCompoundStmt>, CompoundStmtRows);
        set(grCallStatement, Et<etCallStatement>, CallStatementRows);
        set(grAssignmentStatement, &MakeAssignmentStatementHandler, AssignmentStatementRows);
        set(grInheritedStatement, Et<etInheritedStatement>, InheritedStatementRows);
        set(grGotoStatement, Et<etGotoStatement>, GotoStatementRows);
        set(grLabel, Et<etLabel>, LabelRows);
        set(grBlock, Et<etBlock>, BlockRows);
        set(grProcedureDecl, Et<etProcedureDecl>, ProcedureDeclRows.Span());
        set(grClassProcedureDecl, Et<etProcedureDecl>, ClassProcedureDeclRows.Span());
        set(grFunctionDecl, Et<etFunctionDecl>, FunctionDeclRows.Span());
        set(grClassFunctionDecl, Et<etFunctionDecl>, ClassFunctionDeclRows.Span());
        set(grConstructorDecl, Et<etConstructorDecl>, ConstructorDeclRows.Span());
        set(grDestructorDecl, Et<etDestructorDecl>, DestructorDeclRows.Span());
        set(grSimpleStatement, Et<etSimpleStatement>, SimpleStatementRows);
        set(grStructStmt, Et<etStructStmt>, StructStmtRows);
        set(grStatement, Single<etStatement>, StatementRows);
        set(grStmtList, Single<etStmtList>, StmtListRows);
        // types and sections
        set(grRecType, Et<etRecType>, RecTypeRows);
        set(grSimpleType, Et<etSimpleType>, SimpleTypeRows);
        set(grInterfaceGUID, Et<etInterfaceGUID>, InterfaceGUIDRows);
        set(grTypeForwardDecl, Et<etTypeForwardDecl>, TypeForwardDeclRows);
        set(grArrayType, Et<etArrayType>, ArrayTypeRows);
        set(grOrdinalType, Et<etOrdinalType>, OrdinalTypeRows);
        set(grSubrangeType, Et<etSubrangeType>, SubrangeTypeRows.Span());
        set(grType, Et<etType>, TypeRows);
        set(grClassRefType, Et<etClassRefType>, ClassRefTypeRows);
        set(grPointerType, Et<etPointerType>, PointerTypeRows);
        set(grClassMethodResolution, Et<etClassMethodResolution>, ClassMethodResolutionRows);
        set(grClassMethodResolutionList, Et<etClassMethodResolutionList>, {});   // matches nothing
        set(grVarDecl, Et<etVarDecl>, VarDeclRows);
        set(grVarSection, Et<etVarSection>, VarSectionRows.Span());
        set(grConstDecl, Et<etConstDecl>, ConstDeclRows);
        set(grConstSection, Et<etConstSection>, ConstSectionRows.Span());
        set(grDeclSection, Et<etDeclSection>, DeclSectionRows.Span());
        set(grCaseLabel, Et<etCaseLabel>, CaseLabelRows.Span());
        set(grCaseLabelList, Et<etCaseLabelList>, CaseLabelListRows.Span());
        set(grCaseSelector, Et<etCaseSelector>, CaseSelectorRows);
        set(grLabelDeclSection, Et<etLabelDeclSection>, LabelDeclSectionRows);
        set(grEnumTypeElement, Single<etEnumTypeElement>, EnumTypeElementRows);
        set(grEnumTypeElementList, Et<etEnumTypeElementList>, EnumTypeElementListRows.Span());
        return t;
    }();
    return table;
}

}  // namespace CodeEval::GrammarRows
