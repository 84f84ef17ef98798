// A reader of SQL text as PostgreSQL's lexer splits it: only statements
// and their words at the outer level count; literals, quoted names and
// comments are passed over whole.
#include "Platform/Ado/SqlText.h"

#include <algorithm>

namespace Platform::Ado {

namespace {

bool WordStart(char16_t C) noexcept { return (C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z') || C == u'_' || C >= 0x80; }
bool WordPart(char16_t C) noexcept { return WordStart(C) || (C >= u'0' && C <= u'9') || C == u'$'; }

// The end of the quoted text that starts at At (a quote Quote), a doubled
// quote standing for one; with Backslashes, "\" escapes the next character.
size_t QuotedEnd(std::u16string_view Sql, size_t At, char16_t Quote, bool Backslashes) noexcept
{
    for (size_t i = At + 1; i < Sql.size(); ++i) {
        if (Backslashes && Sql[i] == u'\\') ++i;
        else if (Sql[i] == Quote) {
            if (i + 1 < Sql.size() && Sql[i + 1] == Quote) ++i;
            else return i + 1;
        }
    }
    return Sql.size();
}

// The end of the comment "/* ... */" at At; such comments nest.
size_t CommentEnd(std::u16string_view Sql, size_t At) noexcept
{
    size_t depth = 0;
    for (size_t i = At; i + 1 < Sql.size(); ++i) {
        if (Sql[i] == u'/' && Sql[i + 1] == u'*') {
            ++depth;
            ++i;
        } else if (Sql[i] == u'*' && Sql[i + 1] == u'/') {
            ++i;
            if (--depth == 0) return i + 1;
        }
    }
    return Sql.size();
}

// The end of a dollar-quoted text at At ("$$...$$", "$tag$...$tag$"), or
// At itself when no dollar quote starts there (a parameter "$1").
size_t DollarEnd(std::u16string_view Sql, size_t At) noexcept
{
    size_t i = At + 1;
    if (i < Sql.size() && WordStart(Sql[i]))
        while (i < Sql.size() && WordPart(Sql[i]) && Sql[i] != u'$') ++i;
    if (i >= Sql.size() || Sql[i] != u'$') return At;
    const std::u16string_view tag = Sql.substr(At, i + 1 - At);
    const size_t close = Sql.find(tag, i + 1);
    return close == std::u16string_view::npos ? Sql.size() : close + tag.size();
}

bool Is(std::u16string_view Word, std::u16string_view Upper) noexcept
{
    return Word.size() == Upper.size() &&
           std::equal(Word.begin(), Word.end(), Upper.begin(),
                      [](char16_t a, char16_t b) { return (a >= u'a' && a <= u'z' ? char16_t(a - 32) : a) == b; });
}

// ClientCopyStatement's reading of Sql where a backslash in a plain quoted
// text escapes what follows (Backslashes, as standard_conforming_strings
// off has it) or not.
Rtl::UnicodeString ClientCopyStatementAs(std::u16string_view Sql, bool Backslashes)
{
    // The statement being read: where it starts, whether it is a COPY to or
    // from the client, the nesting of parentheses, the word before.
    size_t start = std::u16string_view::npos;
    bool first = true, copy = false, client = false;
    size_t depth = 0;
    std::u16string_view before;
    const auto token = [&](size_t At) {
        if (start == std::u16string_view::npos) start = At;
        first = false;
        before = {};
    };
    for (size_t i = 0; i <= Sql.size();) {
        if (i == Sql.size() || (Sql[i] == u';')) {
            if (client) {
                constexpr size_t Shown = 200;
                Rtl::UnicodeString text(Sql.substr(start, i - start));
                while (!text.empty() && text.back() <= u' ') text.pop_back();
                if (text.size() > Shown) text = text.substr(0, Shown) + u"...";
                return text;
            }
            start = std::u16string_view::npos;
            first = true;
            copy = false;
            depth = 0;
            before = {};
            ++i;
            continue;
        }
        const char16_t c = Sql[i];
        const char16_t next = i + 1 < Sql.size() ? Sql[i + 1] : u'\0';
        if (c <= u' ') {
            ++i;
        } else if (c == u'-' && next == u'-') {
            const size_t eol = Sql.find(u'\n', i);
            i = eol == std::u16string_view::npos ? Sql.size() : eol + 1;
        } else if (c == u'/' && next == u'*') {
            i = CommentEnd(Sql, i);
        } else if (c == u'\'' || c == u'"') {
            token(i);
            i = QuotedEnd(Sql, i, c, Backslashes && c == u'\'');
        } else if (c == u'$' && DollarEnd(Sql, i) != i) {
            token(i);
            i = DollarEnd(Sql, i);
        } else if (WordStart(c)) {
            size_t end = i;
            while (end < Sql.size() && WordPart(Sql[end])) ++end;
            const std::u16string_view word = Sql.substr(i, end - i);
            if (end < Sql.size() && Sql[end] == u'\'' && Is(word, u"E")) {
                // E'...': backslashes escape.
                token(i);
                i = QuotedEnd(Sql, end, u'\'', true);
                continue;
            }
            const bool wasFirst = first;
            const std::u16string_view previous = before;
            token(i);
            if (wasFirst) copy = Is(word, u"COPY");
            else if (copy && depth == 0 &&
                     ((Is(previous, u"FROM") && Is(word, u"STDIN")) || (Is(previous, u"TO") && Is(word, u"STDOUT"))))
                client = true;
            if (depth == 0) before = word;
            i = end;
        } else {
            token(i);
            if (c == u'(') ++depth;
            else if (c == u')' && depth > 0) --depth;
            ++i;
        }
    }
    return {};
}

}  // namespace

Rtl::UnicodeString ClientCopyStatement(std::u16string_view Sql)
{
    // The server's setting is not known here: a statement counts under either reading.
    Rtl::UnicodeString copy = ClientCopyStatementAs(Sql, false);
    return copy.empty() ? ClientCopyStatementAs(Sql, true) : copy;
}

}  // namespace Platform::Ado
