// The descriptions beside the units against what the program has: the
// check of the reference test must catch a name or an optional attribute
// without a text, a text that fits nothing, and a default that is wrong.
#include <gtest/gtest.h>

#include <algorithm>

#include "Texts.h"

namespace Reference {
namespace {

using Utils::TAttributeRead;

// Gives the routine a single overload that returns Integer, so routines in these tests differ only
// by name.
TRoutine Routine(const char16_t* Name) { return TRoutine{Name, {TOverload{u"function", {}, false, 0, u"Integer"}}, {}}; }

// A program of two functions, a class with a method and a property, and
// two elements; Texts is one description file.
struct TFixture {
    // Describe writes its texts into these names, so the tests read the Description fields back
    // from here.
    TNames Names;
    std::vector<TElement> Elements;
    // Runs parallel to Elements, as Notes does: index 0 belongs to CopyFile and index 1 to Task.
    std::vector<TAttributeForms> Forms;
    std::vector<TAttributeNotes> Notes;
    // Stays empty when the descriptions and the program agree.
    std::vector<std::string> Problems;

    // Runs the whole check on construction, so a test only has to look at the fields. The names,
    // elements and forms must be filled in before Describe compares the texts with them.
    explicit TFixture(const std::string& Texts)
    {
        Names.Functions = {Routine(u"Copy"), Routine(u"Length")};
        TType list = TType::Of(u"TList", u"class");
        list.Methods = {Routine(u"Add")};
        list.Properties = {TProperty{u"Count", u"Integer", true, false, false, {}, {}}};
        // Both classes have an Add, so the pattern `T*.Add` fits two methods while `TQueue.Add`
        // fits one of them.
        TType queue = TType::Of(u"TQueue", u"class");
        queue.Methods = {Routine(u"Add")};
        Names.Types = {list, queue};

        TElement copy;
        copy.Name = u"CopyFile";
        copy.Attributes = {{u"Condition", {}}, {u"FailIfExists", {}}, {u"SourceFilename", {}}};
        copy.Parents = {u"Block"};
        TElement task;
        task.Name = u"Task";
        // Condition is on both elements, which lets the `<*>` section serve CopyFile while the
        // section of Task overrides it.
        task.Attributes = {{u"Condition", {}}, {u"IgnoreFailure", {}}};
        task.Parents = {u"ExecuteTasks"};
        Elements = {copy, task};

        // An optional attribute with no default. The two forms below are copied from it and so
        // keep Seen set.
        TAttributeForm condition;
        condition.Seen = true;
        TAttributeForm flag = condition;
        flag.Read = TAttributeRead::arBoolean;
        // A Boolean default is kept as a number: 1 is what the text must write as `true`, and a
        // text with `false` is reported.
        flag.Default = 1;
        TAttributeForm required = condition;
        required.Required = true;
        Forms = {{{u"Condition", condition}, {u"FailIfExists", flag}, {u"SourceFilename", required}},
                 {{u"Condition", condition}, {u"IgnoreFailure", flag}}};

        TTexts texts;
        // The file name is what reported places begin with, as in "unit.ref.md:1".
        ParseTexts(Texts, "unit.ref.md", texts);
        Notes = Describe(texts, Elements, Forms, Names, Problems);
    }
    // Looks for a part of a message in any of the problems. One change may cause several reports,
    // so a case asks for its own and ignores the others.
    bool Reports(const std::string& Part) const
    {
        return std::any_of(Problems.begin(), Problems.end(), [&](const std::string& P) { return P.find(Part) != std::string::npos; });
    }
};

// Everything described: the check passes.
const std::string Complete = R"(<!-- a comment
   over two lines -->
Text before the first heading is the file's own.

## `Copy`, `Length`
Shared text,
over two lines.

## `T*.Add`
Adds an item.

## `TQueue.Add`
Adds at the end.

## `TList.Count`
The number of items.

## <*>
- `Condition` = none: Runs only when true.

## <CopyFile>
Stands but only in a build.
- `FailIfExists` = `true`: Refuses to overwrite.
- `SourceFilename`: The file to copy.

## <Task> in <ExecuteTasks>
- `Condition` = none: Counts only when true.
- `IgnoreFailure` = as the entry says: A phrase is the text's own.
)";

TEST(DescribeTest, CompleteTextsPassAndReachTheirNames)
{
    const TFixture f(Complete);
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(f.Problems.empty()) << f.Problems.front();
    // Length is the second name of its heading and gets the same text as Copy. The line break in
    // the text has become a space.
    EXPECT_EQ(f.Names.Functions[1].Description, "Shared text, over two lines.");
    // A name without "*" wins over a pattern that fits it too.
    EXPECT_EQ(f.Names.Types[0].Methods[0].Description, "Adds an item.");
    EXPECT_EQ(f.Names.Types[1].Methods[0].Description, "Adds at the end.");
    // The wildcard element serves what a particular one leaves out.
    EXPECT_EQ(f.Notes[0].at(u"Condition").Body, "Runs only when true.");
    EXPECT_EQ(f.Notes[1].at(u"Condition").Body, "Counts only when true.");
    // The default is kept as written, with its backquotes.
    EXPECT_EQ(f.Notes[0].at(u"FailIfExists").Default, "`true`");
    // Where an element stands, as its own section adds it.
    EXPECT_EQ(f.Notes[0].Stands, "but only in a build");
    // The section of Task has no "Stands" sentence, which leaves an empty string and is no
    // problem.
    EXPECT_EQ(f.Notes[1].Stands, "");
}

// Each change of the complete file that the check must refuse, with what it reports.
TEST(DescribeTest, ChecksRefuseWhatDrifted)
{
    // Each case replaces From by To in the complete text; Reported is a part of the message that
    // must follow, and Change names the case when it fails.
    const struct {
        const char* Change;
        std::string From, To;
        const char* Reported;
    } cases[] = {
        {"a function without a text", "## `Copy`, `Length`", "## `Copy`", "no description of `Length`"},
        {"a property without a text", "## `TList.Count`\nThe number of items.\n", "", "no description of `TList.Count`"},
        {"a text of a name that went", "## `TQueue.Add`", "## `TQueue.Remove`", "`TQueue.Remove` is no name"},
        {"a pattern that fits nothing", "## `T*.Add`", "## `X*.Add`", "`X*.Add` is no name"},
        {"an optional attribute without a text", "- `Condition` = none: Runs only when true.\n", "",
         "no description of attribute Condition of CopyFile"},
        {"an optional attribute without a default", "- `FailIfExists` = `true`:", "- `FailIfExists`:", "state its default"},
        {"a literal default the loader does not keep", "`FailIfExists` = `true`", "`FailIfExists` = `false`",
         "the default of FailIfExists of CopyFile is true, not false"},
        {"a required attribute with a default", "- `SourceFilename`:", "- `SourceFilename` = x:", "is required: give it no default"},
        {"an element that went", "## <Task> in <ExecuteTasks>", "## <Task> in <Procedures>",
         "<Task> in <Procedures> is no element"},
        {"an attribute the element does not have", "- `SourceFilename`: The file to copy.",
         "- `TargetFilename`: The target.", "has no attribute TargetFilename"},
        {"a malformed heading", "## `TList.Count`", "## TList.Count", "a heading must hold"},
        {"where an element stands said twice", "Stands but only in a build.\n",
         "Stands but only in a build.\nStands anywhere.\n", "says once where its elements stand"},
        {"where an element stands said by two sections alike", "## <Task> in <ExecuteTasks>",
         "## <CopyFile>\nStands anywhere.\n\n## <Task> in <ExecuteTasks>", "where CopyFile stands is said at"},
    };
    for (const auto& c : cases) {
        std::string texts = Complete;
        // Only the first occurrence is replaced. The assertion keeps a case from going stale when
        // Complete is edited: without it, replace would throw on npos.
        const size_t at = texts.find(c.From);
        ASSERT_NE(at, std::string::npos) << c.Change;
        texts.replace(at, c.From.size(), c.To);
        const TFixture f(texts);
        // This message is built just when the expected report is absent, and then Problems may be
        // empty, so front() needs the guard.
        EXPECT_TRUE(f.Reports(c.Reported)) << c.Change << ": " << (f.Problems.empty() ? "nothing reported" : f.Problems.front());
    }
}

// A "*" takes any run of characters, dots included, and also an empty one: the last "*" of
// "T*List*" matches nothing in "TStringList". The pattern must cover the whole name, so
// "CreateRemote" does not fit "Create", and case counts.
TEST(DescribeTest, PatternsFitAnyRunOfCharacters)
{
    const struct {
        const char* Pattern;
        const char* Name;
        bool Fits;
    } cases[] = {
        {"*", "anything.at.all", true},  {"Co*.Create", "CoConnection.Create", true},
        {"Co*.Create", "CoConnection.CreateRemote", false}, {"T*List*", "TStringList", true},
        {"a*b*c", "aXbYbZc", true}, {"a*b*c", "aXbYbZ", false}, {"Copy", "copy", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Fits(c.Pattern, c.Name), c.Fits) << c.Pattern << " / " << c.Name;
}

// Only calls are examples; "is true" and "is false" compare with the constants.
TEST(DescribeTest, ExamplesAreTheCallsATextEquates)
{
    TTexts texts;
    // Three of the six phrases must be left out: `L[0]` is an index and no call, `Copy` is a bare
    // name, and `Int(-2.7)` is followed by "is about" instead of "is".
    ParseTexts("## `ListValue`, `Test`\n`ListValue(0, 'a', 'b')` is `'b'`; `IsNull(Null)` is true, `IsNull(Unassigned)` is "
               "false.\n`L[0]` is `L.Strings[0]`; a `Copy` is `cheap`; `Int(-2.7)` is about `-2`.\n",
               "unit.ref.md", texts);
    const std::vector<TExample> examples = Examples(texts);
    // Stops the test here if the count is off, since the lines below index the vector.
    ASSERT_EQ(examples.size(), 3u);
    EXPECT_EQ(examples[0].Expression, "ListValue(0, 'a', 'b')");
    EXPECT_EQ(examples[0].Value, "'b'");
    EXPECT_EQ(examples[1].Value, "True");
    EXPECT_EQ(examples[2].Expression, "IsNull(Unassigned)");
    EXPECT_EQ(examples[2].Value, "False");
    // The example stands on the second line of the text, but its place is the line of the heading.
    EXPECT_EQ(examples[2].Source.Where(), "unit.ref.md:1");
}

}  // namespace
}  // namespace Reference
