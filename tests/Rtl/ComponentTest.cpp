// Components and collections as C++ code uses them: freeing a deep chain of
// owners does not recurse, an item class is checked against the class
// being built, not the one its base constructor sees, and Assign copies
// items as their own class or leaves the collection as it was.
#include <gtest/gtest.h>

#include "Rtl/Collections.h"
#include "Rtl/Component.h"
#include "Rtl/Strings.h"
#include "support/Raised.h"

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

// An item with content, copied by Assign from another of its class only.
class TTaggedItem : public Rtl::TCollectionItem {
    RTL_CLASS_DEF(TTaggedItem, Rtl::TCollectionItem, u"", Rtl::TCtor<Rtl::TCollection*>)
public:
    explicit TTaggedItem(Rtl::TCollection* Collection) : TCollectionItem(Collection, &ClassInfo) {}
    void Assign(Rtl::TPersistent* Source) override
    {
        if (auto* item = Rtl::ObjectAs<TTaggedItem>(Source)) Tag = item->Tag;
        else TCollectionItem::Assign(Source);
    }
    int Tag = 0;
};

TEST(Collection, AssignCopiesEachItemAsItsClassOrRaisesLeavingTheTargetAsItWas)
{
    Rtl::TCollection source(Rtl::TCollectionItem::StaticClass());
    for (int tag : {1, 2}) (new TTaggedItem(&source))->Tag = tag;
    Rtl::TCollection target(Rtl::TCollectionItem::StaticClass());
    target.Assign(&source);
    ASSERT_EQ(target.Count(), 2);
    for (int32_t i = 0; i < 2; ++i) {
        auto* copy = Rtl::ObjectAs<TTaggedItem>(target.Items(i));
        ASSERT_NE(copy, nullptr) << i;
        EXPECT_NE(copy, source.Items(i));
        EXPECT_EQ(copy->Tag, i + 1);
        EXPECT_EQ(copy->Collection(), &target);
    }

    // A plain item cannot take another: nothing of the target changes and no copy is left.
    new Rtl::TCollectionItem(&source);
    Rtl::TCollectionItem* kept = target.Items(0);
    const uint64_t keptSerial = kept->Serial();
    const size_t live = Rtl::TObject::LiveCount();
    EXPECT_EQ(Rtl::ToUtf8(TestSupport::RaisedMessage([&] { target.Assign(&source); })),
              "Cannot assign a TCollectionItem to a TCollectionItem");
    EXPECT_EQ(target.Count(), 2);
    EXPECT_TRUE(Rtl::TObject::IsAlive(kept, keptSerial));
    EXPECT_EQ(target.Items(0), kept);
    EXPECT_EQ(Rtl::TObject::LiveCount(), live);
    EXPECT_EQ(target.UpdateCount(), 0);
}

}  // namespace
