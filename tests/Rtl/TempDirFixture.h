// A test fixture with a fresh directory under /tmp for each test, removed
// afterwards, and helpers that write and read whole files in it by name:
// the file tests of the string lists and the INI files share it.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Rtl/Strings.h"

namespace TestSupport {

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
