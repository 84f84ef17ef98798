// Objects, class values, interfaces, GUIDs and raised exceptions.
#include <gtest/gtest.h>

#include <memory>

#include "Rtl/Exceptions.h"
#include "Rtl/IniFiles.h"
#include "Rtl/Interfaces.h"
#include "Rtl/StringList.h"

using namespace Rtl;

namespace {

// The IID is what Query and Supports look an interface up by.
struct ICounter : IInterface {
    static constexpr TGUID IID = MakeGUID("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
    virtual int Next() = 0;
};
// TCounter does not list this one, so asking for it must give null.
struct IOther : IInterface {
    static constexpr TGUID IID = MakeGUID("{11111111-2222-3333-4444-555555555555}");
};

// Counts destructor runs of TCounter. It is shared by the whole file, so a test sets it to 0
// before use.
int destroyed = 0;

// Lives by its reference count: the last IPtr to let go destroys it. The interface list in the
// macro names what a query can find.
class TCounter : public TInterfacedObject, public ICounter {
    RTL_CLASS(TCounter, TInterfacedObject)
    RTL_INTERFACES(TInterfacedObject, ICounter)
public:
    ~TCounter() override { ++destroyed; }
    // Counts from 1, so a second call through another pointer shows whether both reach the same
    // object.
    int Next() override { return ++FValue; }

private:
    int FValue = 0;
};

class TBase : public TObject {
    RTL_CLASS(TBase, TObject)
};
class TDerived : public TBase {
    RTL_CLASS(TDerived, TBase)
};

// Has EConvertError as its parent so that a lookup by an ancestor class can be tested.
RTL_EXCEPTION(EMine, EConvertError)

}  // namespace

TEST(Object, ClassValuesWalkTheParents)
{
    TDerived d;
    EXPECT_EQ(d.ClassName(), u"TDerived");
    EXPECT_TRUE(d.InheritsFrom(TBase::StaticClass()));
    EXPECT_TRUE(d.InheritsFrom(TObject::StaticClass()));
    TBase b;
    EXPECT_FALSE(b.InheritsFrom(TDerived::StaticClass()));
    // ObjectAs accepts an object of the class or of a descendant, and gives null for one of a
    // parent class.
    EXPECT_EQ(ObjectAs<TBase>(&d), &d);
    EXPECT_EQ(ObjectAs<TDerived>(&b), nullptr);
}

TEST(Object, FactoriesGoBySignatureAndRunTheClassesOwnConstructor)
{
    using namespace Rtl;
    // A class has only the factories it declares: none inherited, none for an abstract class.
    EXPECT_EQ(TStream::StaticClass()->Factory<>(), nullptr);
    EXPECT_EQ(TStrings::StaticClass()->Factory<>(), nullptr);
    // TMemIniFile can be made from a file name only, so the lookup without arguments finds
    // nothing.
    EXPECT_EQ(TMemIniFile::StaticClass()->Factory<>(), nullptr);
    auto make = TMemIniFile::StaticClass()->Factory<UnicodeString>();
    ASSERT_NE(make, nullptr);
    std::unique_ptr<TObject> ini(make(u"settings.ini"));
    // Must hold before the cast below, which does not check the class itself.
    ASSERT_EQ(ini->ClassType(), TMemIniFile::StaticClass());
    EXPECT_EQ(static_cast<TMemIniFile&>(*ini).FileName(), u"settings.ini");
    std::unique_ptr<TObject> error(EConvertError::StaticClass()->Factory<UnicodeString>()(u"bad"));
    EXPECT_EQ(static_cast<EConvertError&>(*error).Message(), u"bad");
    std::unique_ptr<TObject> list(TStringList::StaticClass()->Factory<>()());
    EXPECT_EQ(list->ClassType(), TStringList::StaticClass());
    // Units: Delphi's for the runtime's classes.
    EXPECT_EQ(TObject::StaticClass()->Unit, u"System");
    EXPECT_EQ(EConvertError::StaticClass()->Unit, u"System.SysUtils");
    EXPECT_EQ(TStringList::StaticClass()->Unit, u"System.Classes");
    EXPECT_EQ(TMemIniFile::StaticClass()->Unit, u"System.IniFiles");
    EXPECT_EQ(TMemIniFile::StaticClass()->InstanceSize(), sizeof(TMemIniFile));
}

// An address alone cannot identify an object, because the allocator may reuse it. The serial tells
// the old object from its successor.
TEST(Object, FreedObjectIsDeadAndNoSuccessorRevivesIt)
{
    auto* a = new TBase;
    const TObject* addr = a;
    // Has to be read before the delete; afterwards only the address and this number are used,
    // never the object.
    uint64_t serial = a->Serial();
    EXPECT_TRUE(TObject::IsAlive(addr, serial));
    delete a;
    EXPECT_FALSE(TObject::IsAlive(addr));
    EXPECT_FALSE(TObject::IsAlive(addr, serial));
    // Allocate until the allocator hands the same address back (it usually does at once).
    std::vector<TBase*> made;
    TBase* same = nullptr;
    // Objects at other addresses are kept in made until the end, so the allocator cannot offer the
    // same wrong block again. After 64 tries the search gives up.
    for (int i = 0; i < 64 && !same; ++i) {
        auto* o = new TBase;
        if (o == addr) same = o; else made.push_back(o);
    }
    // If the address did not come back, the checks on a successor are skipped and the test still
    // passes.
    if (same) {
        EXPECT_TRUE(TObject::IsAlive(addr));
        EXPECT_FALSE(TObject::IsAlive(addr, serial));
        delete same;
    }
    for (auto* o : made) delete o;
    // The address is dead by now, so ObjectAs must give null without reading the memory behind it.
    EXPECT_EQ(ObjectAs<TBase>(const_cast<TObject*>(addr)), nullptr);
}

// Many objects freed out of order: every survivor stays findable with its
// serial, every freed one reads as dead, and the count comes back.
TEST(Object, LiveTableTracksManyObjectsFreedOutOfOrder)
{
    // Other objects may already be alive in the process, so counts are compared with this start
    // value.
    const size_t before = TObject::LiveCount();
    constexpr int N = 20000;
    std::vector<std::unique_ptr<TBase>> objects;
    std::vector<std::pair<const TObject*, uint64_t>> ids;
    for (int i = 0; i < N; ++i) {
        objects.push_back(std::make_unique<TBase>());
        ids.emplace_back(objects.back().get(), objects.back()->Serial());
    }
    EXPECT_EQ(TObject::LiveCount(), before + N);
    // Keeps 1, 4, 7 and so on: 6667 objects stay and 13333 are freed from between them.
    for (int i = 0; i < N; ++i)
        if (i % 3 != 1) objects[i].reset();
    for (int i = 0; i < N; ++i) {
        const bool alive = objects[i] != nullptr;
        EXPECT_EQ(TObject::IsAlive(ids[i].first, ids[i].second), alive) << i;
        // The address alone is enough here, since no new object was created that could have taken
        // a freed one.
        if (!alive) {
            EXPECT_FALSE(TObject::IsAlive(ids[i].first)) << i;
        }
    }
    objects.clear();
    EXPECT_EQ(TObject::LiveCount(), before);
}

TEST(Interfaces, CountingQueryAndRelease)
{
    destroyed = 0;
    {
        // The inner scope ends the life of all the pointers before the destructor count is
        // checked.
        IPtr<ICounter> c(new TCounter);
        EXPECT_EQ(c->Next(), 1);
        IPtr<IInterface> base = c.Query<IInterface>();
        ASSERT_TRUE(base);
        IPtr<ICounter> again = Supports<ICounter>(base.get());
        ASSERT_TRUE(again);
        // The value 2 shows that the query led back to the same object and not to a new one.
        EXPECT_EQ(again->Next(), 2);
        EXPECT_FALSE(c.Query<IOther>());
        TObject* obj = InterfaceToObject(base.get());
        ASSERT_NE(obj, nullptr);
        EXPECT_EQ(obj->ClassName(), u"TCounter");
        // The three references are c, base and again; obj is a plain pointer and does not count.
        EXPECT_EQ(static_cast<TCounter*>(obj)->RefCount(), 3);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(Guid, ParseFormatAndCompileTime)
{
    // Being constexpr, this fails to compile if MakeGUID cannot run at compile time.
    constexpr TGUID g = MakeGUID("{F856F344-09A1-440B-9ABF-8860358AD9CD}");
    EXPECT_EQ(g.ToString(), u"{F856F344-09A1-440B-9ABF-8860358AD9CD}");
    auto parsed = TGUID::TryParse(u"{f856f344-09a1-440b-9abf-8860358ad9cd}");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, g);
    // The bad texts are an empty one, one without braces, one with "G" as a digit and one with "+"
    // in place of a hyphen.
    for (auto bad : {u"", u"F856F344-09A1-440B-9ABF-8860358AD9CD", u"{F856F344-09A1-440B-9ABF-8860358AD9CG}",
                     u"{F856F344+09A1-440B-9ABF-8860358AD9CD}"})
        EXPECT_FALSE(TGUID::TryParse(bad));
    EXPECT_NE(TGUID::NewGuid(), TGUID::NewGuid());
}

TEST(Exceptions, CarriedObjectKeepsItsClassAndIsShared)
{
    // Keeps the raised object alive after its handler has ended, so that it can be thrown again
    // and compared.
    std::shared_ptr<TObject> first;
    try {
        Raise<EMine>(u"bad value");
    } catch (const ERaise& r) {
        ASSERT_NE(r.As<EConvertError>(), nullptr);
        EXPECT_EQ(r.Object()->ClassName(), u"EMine");
        EXPECT_EQ(r.AsException()->Message(), u"bad value");
        // what() puts the class name before the message, whereas ExceptionMessage below gives the
        // message alone.
        EXPECT_STREQ(r.what(), "EMine: bad value");
        first = r.Shared();
    }
    // Re-raising throws the very same object.
    try {
        try {
            throw ERaise(first);
        } catch (const ERaise&) {
            throw;
        }
    } catch (const ERaise& r) {
        EXPECT_EQ(r.Shared(), first);
        // EDivByZero is not an ancestor of EMine, so the lookup gives null.
        EXPECT_EQ(r.As<EDivByZero>(), nullptr);
    }
    EXPECT_EQ(ExceptionMessage(std::make_exception_ptr(ERaise(first))), u"bad value");
}
