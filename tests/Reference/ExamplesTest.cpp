// The examples the descriptions state are evaluated by the program: one
// that holds passes, and one that is wrong, does not compile or raises is
// reported with the place of its text.
#include <gtest/gtest.h>

#include "Examples.h"
#include "SilentView.h"
#include "Utils/ShowStatusUtils.h"

namespace Reference {
namespace {

TEST(ExamplesTest, OnlyExamplesThatHoldPass)
{
    TSilentView view;
    Loomhall::TRunSession session(view, Rtl::IPtr<Utils::IShowStatus>(new Utils::TThreadShowLastStatusProxy(nullptr, nullptr)));
    TTexts texts;
    ParseTexts("## `Copy`\n`Copy('abcd', 2, 2)` is `'bc'`; `Copy('abcd', 2, 2)` is `'cd'`.\n"
               "`Length('ab')` is `2`, `IsEmpty(EmptyValue)` is true, `IsEmpty('')` is true.\n"
               "`Copy('abcd' 2)` is `1`; `StrToInt('x')` is `0`.\n",
               "unit.ref.md", texts);
    const std::vector<std::string> problems = CheckExamples(session.GlobalIdentifierRegister(), Examples(texts));
    ASSERT_EQ(problems.size(), 4u) << (problems.empty() ? "" : problems.front());
    EXPECT_EQ(problems[0], "unit.ref.md:1: the example `Copy('abcd', 2, 2)` is `'cd'` does not hold");
    // An empty string is a value.
    EXPECT_EQ(problems[1], "unit.ref.md:1: the example `IsEmpty('')` is `True` does not hold");
    EXPECT_TRUE(problems[2].starts_with("unit.ref.md:1: the example `Copy('abcd' 2)` is `1` raises")) << problems[2];
    EXPECT_EQ(problems[3], "unit.ref.md:1: the example `StrToInt('x')` is `0` raises: 'x' is not a valid integer value");
}

}  // namespace
}  // namespace Reference
