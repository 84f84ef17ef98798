// Masks whose alternatives and groups read one way and once matched
// another: each text and whether it matches. Options are an option text as
// scripts write it, or nil for the two-argument form (groups and repeating
// groups, as file selections compile their masks). The matches functions
// and a file selection's rule run the same table.
#pragma once

namespace MaskTest {

struct TMeaningCase {
    const char16_t* Mask;
    const char16_t* Options;
    const char16_t* Text;
    bool Matches;
};

inline constexpr TMeaningCase kMeaningCases[] = {
    // A star opening an alternative serves that alternative alone.
    {u"*a|b", nullptr, u"xb", false},
    {u"*a|b", nullptr, u"xa", true},
    {u"*a|b", nullptr, u"b", true},
    {u"a|*b|c", nullptr, u"xc", false},
    {u"*.TXT|a*", nullptr, u"notes.tar.gz", false},
    {u"*.TXT|a*", nullptr, u"readme.md", false},
    {u"*.TXT|a*", nullptr, u"a.txt", true},
    {u"*.TXT|a*", nullptr, u"b.TXT", true},
    {u"%.txt|*.md|*.log", nullptr, u"a.b.txt", false},
    {u"%.txt|*.md|*.log", nullptr, u"a.txt", true},
    {u"%.txt|*.md|*.log", nullptr, u"x.log", true},
    {u"*^(*|a*", nullptr, u"^hat.Txt", false},
    {u"*^(*|a*", nullptr, u"x(y", true},
    {u"*^(*|a*", nullptr, u"at", true},
    {u"{*a|b}", nullptr, u"xb", false},
    {u"{*a|b}", nullptr, u"bxa", true},
    // An empty last alternative matches the empty text.
    {u"x|", nullptr, u"", true},
    {u"x|", nullptr, u"x", true},
    {u"y(x|", nullptr, u"y", true},
    {u"y(x|", nullptr, u"yx", true},
    // The root match-all group puts a star before each alternative, the
    // only one included.
    {u"abc", u"[aoRootGroupMatchAll]", u"xabc", true},
    {u"abc", u"[aoRootGroupMatchAll]", u"abcx", false},
    {u"a|b", u"[aoGroups,aoRootGroupMatchAll]", u"xbya", true},
    // A match-all group closed by ) or } is one of its alternatives, and
    // the marks of the group around it stay its own.
    {u"[[?|0)]", nullptr, u"x", true},
    {u"[[?|0)]", nullptr, u"x0", false},
    {u"[[a|b}]", nullptr, u"a", true},
    {u"[[a|b}]", nullptr, u"bba", true},
    {u"{[a)}", nullptr, u"aaa", true},
    // A star after a repeating group is kept unless every alternative ends
    // in one.
    {u"{x|y*}*", nullptr, u"xz", true},
    // A repeating group repeats only itself.
    {u"(|{a}b)", nullptr, u"a", false},
    {u"(|{a}b)", nullptr, u"aab", true},
    {u"(|{a}b)", nullptr, u"", true},
    {u"(|(a}b)", nullptr, u"a", false},
};

}  // namespace MaskTest
