// Reading the description files. A section runs from its "## " heading to
// the next; its lines are joined with single blanks, since every text ends
// up in one table cell. Lines before the first heading (a title, comments)
// are the file's own.
#include "Texts.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

namespace Reference {

namespace fs = std::filesystem;

namespace {

std::string Trim(const std::string& S)
{
    // The carriage return is included because files are read in binary mode, so lines with Windows
    // endings still carry it.
    const size_t b = S.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    return S.substr(b, S.find_last_not_of(" \t\r") - b + 1);
}

void Append(std::string& Body, const std::string& Line)
{
    // Blank lines add nothing, so paragraphs run together with one blank between them and the body
    // never starts with one.
    const std::string t = Trim(Line);
    if (t.empty()) return;
    Body += (Body.empty() ? "" : " ") + t;
}

// One key of a heading: `Name`, <Element> or <Element> in <Parent>.
struct TKey {
    bool Element = false;
    // Parent stays empty when the heading names the element without " in <Parent>".
    std::string Name, Parent;
};

// Reads the keys from left to right, with at as the shared position. On failure Keys may already
// hold the keys read so far, so the caller has to clear it.
bool ParseKeys(const std::string& Heading, std::vector<TKey>& Keys)
{
    size_t at = 0;
    // Moves at only on success, so after a failed try with one pair of marks the next pair can be
    // tried at the same place. Empty names are refused.
    const auto quoted = [&](char Open, char Close, std::string& Out) {
        if (at >= Heading.size() || Heading[at] != Open) return false;
        const size_t end = Heading.find(Close, at + 1);
        if (end == std::string::npos || end == at + 1) return false;
        Out = Heading.substr(at + 1, end - at - 1);
        at = end + 1;
        return true;
    };
    while (at < Heading.size()) {
        TKey key;
        if (quoted('`', '`', key.Name)) {
        } else if (quoted('<', '>', key.Name)) {
            key.Element = true;
            if (Heading.compare(at, 4, " in ") == 0) {
                at += 4;
                if (!quoted('<', '>', key.Parent)) return false;
            }
        } else {
            return false;
        }
        Keys.push_back(key);
        if (at == Heading.size()) break;
        if (Heading.compare(at, 2, ", ") != 0) return false;
        at += 2;
    }
    // Keys of both kinds may not share a heading, because ParseTexts decides from keys[0] alone
    // how to read the whole section.
    return !Keys.empty() && std::all_of(Keys.begin(), Keys.end(), [&](const TKey& K) { return K.Element == Keys[0].Element; });
}

// "- `Name` = default: text" or "- `Name`: text".
bool ParseItem(const std::string& Line, TAttributeText& Item)
{
    if (Line.compare(0, 3, "- `") != 0) return false;
    const size_t close = Line.find('`', 3);
    if (close == std::string::npos || close == 3) return false;
    Item.Name = Line.substr(3, close - 3);
    size_t at = close + 1;
    if (Line.compare(at, 3, " = ") == 0) {
        // The default runs to the first colon followed by a blank, or to the end of the line. For
        // "- `Width` = 10: the width" the closing quote is at 8 and the colon at 14, so the
        // default is "10" and the text starts at 16.
        const size_t colon = Line.find(": ", at + 3);
        const size_t end = colon == std::string::npos ? Line.size() : colon;
        Item.HasDefault = true;
        Item.Default = Trim(Line.substr(at + 3, end - at - 3));
        if (Item.Default.empty()) return false;
        at = end;
    }
    // An item may stop after its name or default; indented lines below it can still supply the
    // text.
    if (at == Line.size()) return true;
    if (Line.compare(at, 2, ": ") != 0) return false;
    Append(Item.Body, Line.substr(at + 2));
    return true;
}

// The example that starts at At, "`Call(...)` is `Value`" (or "is true",
// "is false"): the call, the value and where the example ends; nothing
// when none starts there.
struct TExampleMatch {
    std::string Expression, Value;
    // Index just past the example, where the search goes on.
    size_t End;
};
std::optional<TExampleMatch> ExampleAt(const std::string& Body, size_t At)
{
    if (Body[At] != '`' || At + 1 >= Body.size() || !std::isalpha(static_cast<unsigned char>(Body[At + 1])))
        return std::nullopt;
    const size_t close = Body.find('`', At + 1);
    if (close == std::string::npos) return std::nullopt;
    std::string call = Body.substr(At + 1, close - At - 1);
    // A letter first, a "(" after it and a ")" last.
    if (call.back() != ')' || call.find('(', 1) >= call.size() - 1) return std::nullopt;
    size_t p = close + 1;
    if (Body.compare(p, 4, " is ") != 0) return std::nullopt;
    p += 4;
    if (p < Body.size() && Body[p] == '`') {
        const size_t end = Body.find('`', p + 1);
        if (end == std::string::npos || end == p + 1) return std::nullopt;
        return TExampleMatch{std::move(call), Body.substr(p + 1, end - p - 1), end + 1};
    }
    // The bare words come back capitalised as True and False, while a quoted value is returned
    // exactly as written.
    for (const std::string_view word : {"true", "false"}) {
        if (Body.compare(p, word.size(), word) != 0) continue;
        const size_t end = p + word.size();
        // The word has to end here, so "is trueish" is not taken for an example.
        if (end == Body.size() || !(std::isalnum(static_cast<unsigned char>(Body[end])) || Body[end] == '_'))
            return TExampleMatch{std::move(call), word == "true" ? "True" : "False", end};
    }
    return std::nullopt;
}

void CollectExamples(const std::string& Body, const TTextSource& Source, std::vector<TExample>& Out)
{
    for (size_t at = 0; at < Body.size();) {
        std::optional<TExampleMatch> m = ExampleAt(Body, at);
        if (!m) {
            ++at;
            continue;
        }
        // Continuing after the whole match keeps the quoted value from being tried as the start of
        // another example.
        at = m->End;
        TExample e{std::move(m->Expression), std::move(m->Value), Source};
        // A heading with several keys copies its text: each example once.
        if (std::none_of(Out.begin(), Out.end(), [&](const TExample& O) {
                return O.Source.Where() == e.Source.Where() && O.Expression == e.Expression && O.Value == e.Value;
            }))
            Out.push_back(std::move(e));
    }
}

}  // namespace

// Collects from the name sections first, then from the attribute items of the element sections.
// The "Stands" text is not searched.
std::vector<TExample> Examples(const TTexts& Texts)
{
    std::vector<TExample> out;
    for (const TNameText& n : Texts.Names) CollectExamples(n.Body, n.Source, out);
    for (const TElementText& e : Texts.Elements)
        for (const TAttributeText& a : e.Attributes) CollectExamples(a.Body, a.Source, out);
    return out;
}

// Matches the whole name, with case, where "*" stands for any run of characters, even none. With
// "A*C" and "ABCC" the star first takes nothing, then "B", then "BC" when the first "C" turns out
// not to be the last character, and the match succeeds.
bool Fits(const std::string& Pattern, const std::string& Name)
{
    // Backtracking over the last "*" only: linear enough for names.
    size_t p = 0, n = 0, star = std::string::npos, mark = 0;
    while (n < Name.size()) {
        if (p < Pattern.size() && Pattern[p] == '*') {
            star = p++;
            mark = n;
        } else if (p < Pattern.size() && Pattern[p] == Name[n]) {
            ++p, ++n;
        } else if (star != std::string::npos) {
            // On a mismatch the last star takes one more character, and matching starts again just
            // behind the star.
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < Pattern.size() && Pattern[p] == '*') ++p;
    return p == Pattern.size();
}

// Adds to Texts without clearing it, so ReadTexts can gather all files into one object. Malformed
// lines are recorded in Problems and reading goes on.
void ParseTexts(const std::string& Content, const std::string& File, TTexts& Texts)
{
    std::istringstream in(Content);
    std::string line;
    int number = 0;
    std::vector<TKey> keys;
    TTextSource source;
    std::string body;                      // of a name section
    std::vector<TAttributeText> items;     // of an element section
    std::string stands;                    // of an element section
    bool comment = false;
    const auto problem = [&](const std::string& What) {
        Texts.Problems.push_back(File + ":" + std::to_string(number) + ": " + What);
    };
    // Stores the section gathered so far, once for each key of its heading, and resets the state
    // for the next. Its problems use source, the line of the section's own heading, because number
    // has already moved on to the line that ended it.
    const auto flush = [&] {
        if (keys.empty()) return;
        if (keys[0].Element) {
            if (items.empty() && stands.empty())
                Texts.Problems.push_back(source.Where() + ": an element section without attributes");
            for (const TKey& k : keys) Texts.Elements.push_back({k.Name, k.Parent, items, source, stands});
        } else {
            if (body.empty()) Texts.Problems.push_back(source.Where() + ": a section without text");
            for (const TKey& k : keys) Texts.Names.push_back({k.Name, body, source});
        }
        keys.clear();
        body.clear();
        items.clear();
        stands.clear();
    };
    while (std::getline(in, line)) {
        ++number;
        const std::string t = Trim(line);
        if (comment) {
            comment = t.find("-->") == std::string::npos;
            continue;
        }
        if (t.compare(0, 4, "<!--") == 0) {
            // A comment is recognised only at the start of a line and is dropped by whole lines,
            // so text after "-->" on the same line is lost too.
            comment = t.find("-->") == std::string::npos;
            continue;
        }
        if (line.compare(0, 3, "## ") == 0) {
            // The finished section has to be stored before source and keys are overwritten by the
            // new heading.
            flush();
            source = {File, number};
            if (!ParseKeys(Trim(line.substr(3)), keys)) {
                // Drops the keys read before the error. With keys empty, the lines up to the next
                // heading are skipped, so one bad heading gives one problem.
                keys.clear();
                problem("a heading must hold `Name`s or <Element>s, separated by \", \"");
            }
            continue;
        }
        if (keys.empty()) continue;
        if (!keys[0].Element) {
            Append(body, line);
            continue;
        }
        // Past this point the line has at least one character, which the look at line[0] below
        // relies on.
        if (t.empty()) continue;
        if (line.compare(0, 7, "Stands ") == 0) {
            if (!stands.empty()) problem("an element section says once where its elements stand");
            stands = t.substr(7);
            if (stands.ends_with('.')) stands.pop_back();
        } else if (line.compare(0, 2, "- ") == 0) {
            TAttributeText item;
            item.Source = {File, number};
            if (ParseItem(t, item))
                items.push_back(item);
            else
                problem("an attribute item reads - `Name` = default: text, or - `Name`: text");
        } else if ((line[0] == ' ' || line[0] == '\t') && !items.empty()) {
            // An indented line continues the latest item, joined to its text with one blank.
            Append(items.back().Body, line);
        } else {
            problem("an element section holds only attribute items and a \"Stands ...\" line");
        }
    }
    // No heading follows the last section, so it is stored here.
    flush();
}

TTexts ReadTexts(const fs::path& SourceDir)
{
    TTexts texts;
    std::vector<fs::path> files;
    const fs::path src = SourceDir / "src";
    if (fs::is_directory(src))
        for (const auto& entry : fs::recursive_directory_iterator(src))
            if (entry.is_regular_file() && entry.path().filename().string().ends_with(".ref.md")) files.push_back(entry.path());
    // Directory iteration has no fixed order; sorting gives the same order of texts and problems
    // on each machine.
    std::sort(files.begin(), files.end());
    if (files.empty()) texts.Problems.push_back("no description files (*.ref.md) under " + src.string());
    for (const fs::path& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        // Paths are given relative to SourceDir, so messages do not depend on where the source
        // tree lies.
        ParseTexts(content.str(), fs::relative(f, SourceDir).string(), texts);
    }
    return texts;
}

}  // namespace Reference
