// What the string-list and INI-file tests share: a list's items joined by
// "|", and a fixture with a fresh directory under /tmp for each test,
// removed afterwards, whose helpers write and read whole files by name.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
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
