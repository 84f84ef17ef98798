// What the string-list and INI-file tests share: a list's items joined by
// "|", a run in child processes under other locales, and a fixture with a
// fresh directory under /tmp for each test, removed afterwards, whose
// helpers write and read whole files by name.
#pragma once
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>

#include "Rtl/StringList.h"
#include "Rtl/Strings.h"

namespace TestSupport {

// The items as "a|b|c", for tables.
inline std::string Items(const Rtl::TStrings& List)
{
    std::string r;
    for (int32_t i = 0; i < List.Count(); ++i) r += (i ? "|" : "") + Rtl::ToUtf8(List.Strings(i));
    return r;
}

// Runs Body under each locale named (LC_ALL) in a child process of its
// own, since the program reads its locales once; each child must end
// without a failure, and shows its failures on standard error, which the
// death test reports.
inline void InEachLocale(std::initializer_list<const char*> Locales, const std::function<void()>& Body)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* const own = std::getenv("LC_ALL");
    const std::string kept = own ? own : "";
    for (const char* locale : Locales) {
        SCOPED_TRACE(locale);
        ::setenv("LC_ALL", locale, 1);
        EXPECT_EXIT(
            {
                ::testing::TestPartResultArray failures;
                {
                    const ::testing::ScopedFakeTestPartResultReporter reporter(
                        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &failures);
                    Body();
                }
                for (int i = 0; i < failures.size(); ++i) {
                    const ::testing::TestPartResult& failure = failures.GetTestPartResult(i);
                    std::fprintf(stderr, "%s:%d: %s\n", failure.file_name() ? failure.file_name() : "?",
                                 failure.line_number(), failure.message());
                }
                std::_Exit(failures.size() > 0 ? 1 : 0);
            },
            ::testing::ExitedWithCode(0), "");
    }
    if (own) ::setenv("LC_ALL", kept.c_str(), 1);
    else ::unsetenv("LC_ALL");
}

class TempDirFixture : public ::testing::Test {
protected:
    // Prefix names the directory, so that a leftover one tells whose it was.
    explicit TempDirFixture(std::string Prefix) : FPrefix(std::move(Prefix)) {}

    void SetUp() override
    {
        std::string tmpl = "/tmp/tl-" + FPrefix + "-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        Dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(Dir); }
    Rtl::UnicodeString Write(const std::string& Name, const std::string& Bytes)
    {
        std::ofstream(Dir + "/" + Name, std::ios::binary) << Bytes;
        return Path(Name);
    }
    std::string Read(const std::string& Name)
    {
        std::ifstream in(Dir + "/" + Name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    Rtl::UnicodeString Path(const std::string& Name) { return Rtl::FromUtf8(Dir + "/" + Name); }
    std::string Dir;

private:
    std::string FPrefix;
};

}  // namespace TestSupport
