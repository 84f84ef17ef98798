// Items of the system family on their own, where scripts cannot reach a
// case: a Recurse local left without a Boolean value; what the mask
// matches' Copy locals hold after matching and failing runs, also when a
// script kept an earlier value, and the kind the AnsiString twin writes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "EngineFakes.h"
#include "Quorl/ProcessItems/SysUtilsProcessItems.h"

using namespace enginefakes;
using namespace Quorl::ProcessItems;

namespace {

TEST(DirectoryIterate, RecurseWithoutABooleanKeepsTheDecisionOfRecursive)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tl-walk-XXXXXX").string();
    const std::filesystem::path dir = ::mkdtemp(pattern.data());
    std::filesystem::create_directory(dir / "sub");
    std::ofstream(dir / "sub" / "inner.txt") << "x";
    // What the directory block leaves in Recurse.
    const std::function<void(TResultCache&)> leaves[] = {
        [](TResultCache& C) { ClearResultCache(C); },
        [](TResultCache& C) {
            ClearResultCache(C);
            SetInt32(C.RecValue, 1);
            C.RecValueStatus = sOk;
        },
        [](TResultCache& C) { C.RecValueStatus = eprConvertError; },
    };
    for (bool recursive : {false, true})
        for (const auto& leave : leaves) {
            TVariable findObject, recurse;
            std::vector<std::u16string> files;
            IPtr<TDirectoryIterateProcessItem> item(new TDirectoryIterateProcessItem(
                nullptr, Str(Rtl::FromUtf8(dir.string())), Bool(recursive), Str(u"*"), findObject.Ref()));
            item->SetProcessSubdirectories(recurse.Ref());
            item->DirectoryProcessItems().AddItem(Do([&] { leave(recurse.Cache); }));
            item->FileProcessItems().AddItem(Do([&] {
                auto* info = static_cast<TDirectoryIterateInfo*>(findObject.Cache.RecValue.VObject.Instance);
                files.push_back(info->Filename());
            }));
            item->Execute();
            EXPECT_EQ(files.size(), recursive ? 1u : 0u) << recursive;
            EXPECT_FALSE(findObject.HasValue()) << "the walk empties its FindObject local";
        }
    std::filesystem::remove_all(dir);
}

TEST(MaskMatch, LocalsHoldTheLastMatchOnlyAndKeptValuesStay)
{
    std::u16string input;
    int blockRuns = 0;
    TVariable stem;
    IPtr<TMaskMatchProcessItem> item(new TMaskMatchProcessItem(
        nullptr, Provide([&](TBoxedValue& Out) {
            SetUnicodeString(Out, input);
            return sOk;
        })));
    item->SetMask(u"*.txt");
    Rtl::TBits first;
    first.SetBits(0, true);
    first.SetBits(40, true);   // beyond the mask: ignored
    item->AddMapping(first, stem.Ref());
    item->InnerProcessItems().AddItem(Do([&] { ++blockRuns; }));
    const auto run = [&](std::u16string Text) {
        input = std::move(Text);
        item->Execute();
    };

    run(u"Readme.TXT");
    ASSERT_TRUE(stem.HasValue());
    EXPECT_EQ(BoxedUnicodeString(stem.Cache.RecValue), u"Readme");
    EXPECT_EQ(blockRuns, 1);
    // A script keeps the value (a second reference to its string).
    TBoxedValue kept{};
    CopyBoxedValue(kept, stem.Cache.RecValue);

    run(u"Readme.doc");
    EXPECT_FALSE(stem.HasValue()) << "a text that does not match leaves the local without value";
    EXPECT_EQ(blockRuns, 1);
    // A run reusing a string block must never write into one still shared.
    for (const char16_t* name : {u"Other.txt", u"Third.txt", u"x.txt"}) run(name);
    EXPECT_EQ(BoxedUnicodeString(stem.Cache.RecValue), u"x");
    EXPECT_EQ(BoxedUnicodeString(kept), u"Readme");
    EXPECT_EQ(blockRuns, 4);
    ClearBoxedValue(kept);
}

TEST(MaskMatch, AnsiTwinWritesAnsiStrings)
{
    TVariable stem;
    IPtr<TAnsiMaskMatchProcessItem> item(new TAnsiMaskMatchProcessItem(nullptr, Str(u"caf\u00e9.TXT")));
    item->SetMask(u"*.txt");
    Rtl::TBits bits;
    bits.SetBits(0, true);
    item->AddMapping(bits, stem.Ref());
    item->Execute();
    ASSERT_TRUE(stem.HasValue());
    ASSERT_EQ(stem.Cache.RecValue.VType, bxAnsiString);
    EXPECT_EQ(BoxedAnsiString(stem.Cache.RecValue), "caf\xE9");
    EXPECT_EQ(item->GetMask(), u"*.txt");
}

}  // namespace
