// A value filled into the buffers of a parameter bound before is bound as a
// new parameter would be, whatever those buffers held: text for a narrow
// driver is the UTF-8 the program writes everywhere else.
#include <gtest/gtest.h>

#include <algorithm>

#include "Platform/Ado/RowEdits.h"
#include "Rtl/Strings.h"

namespace {

using Com::OleVariant;
using Platform::Ado::FillParameter;
using Platform::Ado::TParameter;

TEST(FilledParameter, IsBoundAsANewOneWhateverItsBuffersHeld)
{
    const Platform::Ado::TDriverText narrow{true}, wide{false};
    const Platform::Ado::TEditColumn column{u"v", SQL_VARCHAR, 40, 0};
    const OleVariant values[] = {
        OleVariant(Rtl::UnicodeString(300, u'x')),
        OleVariant(u"a"),
        OleVariant(u""),
        OleVariant(u"é☃"),
        OleVariant(u"a😀b"),
        OleVariant::Null(),
        OleVariant(Rtl::UnicodeString(u"\xD83D")),         // a lead surrogate at the end
        OleVariant(Rtl::UnicodeString(u"\xDE00x")),        // a trail without its lead
        OleVariant(Rtl::UnicodeString(u"\xD83D\xD83D\xDE00")),   // a lead before a pair
        OleVariant(int32_t{-12345}),
    };
    for (const Platform::Ado::TDriverText* text : {&narrow, &wide}) {
        const Platform::Ado::TEditConnection c{nullptr, *text, u'"', {}, true};
        TParameter reused;
        for (const OleVariant& value : values) {
            SCOPED_TRACE(Rtl::ToUtf8(value.IsNull() ? u"(null)" : value.AsString()));
            FillParameter(reused, c, column, value);
            const TParameter fresh = Platform::Ado::MakeParameter(c, column, value);
            EXPECT_EQ(reused.CType, fresh.CType);
            EXPECT_EQ(reused.SqlType, fresh.SqlType);
            EXPECT_EQ(reused.Size, fresh.Size);
            EXPECT_EQ(reused.Indicator, fresh.Indicator);
            EXPECT_EQ(reused.Bytes, fresh.Bytes);
            EXPECT_EQ(reused.Wide, fresh.Wide);
            if (value.IsNull()) continue;
            const Rtl::UnicodeString given = value.AsString();
            if (text->Narrow) EXPECT_EQ(reused.Bytes, Rtl::ToUtf8(given));
            else EXPECT_EQ(reused.Wide, given);
            EXPECT_EQ(reused.Size, std::max<SQLULEN>(40, text->Narrow ? reused.Bytes.size() : given.size()));
        }
    }
}

}  // namespace
