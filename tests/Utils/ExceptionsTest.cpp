// The utility exception tree: handlers catch by group and see the exact text.
#include <gtest/gtest.h>

#include "Utils/Exceptions.h"

using namespace Utils;

// Raises two exceptions through Rtl::Raise and asks the caught ERaise, by As, which classes each
// one answers to: a class in its ancestry gives a pointer, one outside it gives nullptr.
TEST(UtilsExceptions, KeyFailuresAreCaughtByTheirGroups)
{
    try {
        Rtl::Raise<EKeyNotFound>(SCouldNotFindKey);
        FAIL();
    } catch (const Rtl::ERaise& e) {
        ASSERT_NE(e.As<EKeyNotFound>(), nullptr);
        EXPECT_NE(e.As<EKeyException>(), nullptr);
        EXPECT_NE(e.As<EVarIndexException>(), nullptr);
        EXPECT_NE(e.As<EUtilsException>(), nullptr);
        EXPECT_EQ(e.As<EValueConvert>(), nullptr);
        EXPECT_EQ(e.Object()->ClassName(), u"EKeyNotFound");
        // The expected text ends in a space, so trimming the constant would fail here.
        EXPECT_EQ(e.AsException()->Message(), u"Could not find key ");
    }
    try {
        Rtl::Raise<EVarRecIndexesNotImplemented>(u"TMappingBoxedValueToBoxedValue.Add: not implemented");
    } catch (const Rtl::ERaise& e) {
        EXPECT_NE(e.As<EHashUtilsFatalException>(), nullptr);
        EXPECT_EQ(e.As<EVarIndexException>(), nullptr);
    }
}
