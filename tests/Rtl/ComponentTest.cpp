// Components and collections as C++ code uses them: freeing a deep chain of
// owners does not recurse, and an item class is checked against the class
// being built, not the one its base constructor sees.
#include <gtest/gtest.h>

#include "Rtl/Collections.h"
#include "Rtl/Component.h"

namespace {

class TOwnItem : public Rtl::TCollectionItem {
    RTL_CLASS_DEF(TOwnItem, Rtl::TCollectionItem, u"", Rtl::TCtor<Rtl::TCollection*>)
public:
    explicit TOwnItem(Rtl::TCollection* Collection) : TCollectionItem(Collection, &ClassInfo) {}
};

TEST(Component, FreeingADeepChainOfOwnersRunsWithoutRecursion)
{
    const size_t live = Rtl::TObject::LiveCount();
    auto* root = new Rtl::TComponent(nullptr);
    Rtl::TComponent* last = root;
    for (int i = 0; i < 200000; ++i) last = new Rtl::TComponent(last);
    EXPECT_EQ(Rtl::TObject::LiveCount(), live + 200001);
    delete root;
    EXPECT_EQ(Rtl::TObject::LiveCount(), live);
}

TEST(Collection, ItemsOfADescendantClassJoinAsThatClass)
{
    Rtl::TCollection own(TOwnItem::StaticClass());
    Rtl::TCollectionItem* item = own.Add();
    EXPECT_EQ(item->ClassType(), TOwnItem::StaticClass());
    EXPECT_EQ(item->Collection(), &own);
    EXPECT_THROW(Rtl::TCollectionItem plain(&own), Rtl::ERaise);
    EXPECT_EQ(own.Count(), 1);
}

}  // namespace
