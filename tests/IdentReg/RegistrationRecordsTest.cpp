// Registration records: phrase tables, zero-filled records and what each
// allocater releases with a record.
#include <gtest/gtest.h>

#include <algorithm>

#include "IdentReg/IdentifierRegister.h"
#include "IdentReg/FakeBindings.h"

using namespace IdentReg;
using namespace IdentRegTest;
using namespace Utils;

// The phrases are compared as whole text, article included, because a caller can put them into a
// message as they stand. Any rewording has to be made here as well.
TEST(RegistrationPhrases, KindsProcedureTypesAndVisibleCounts)
{
    EXPECT_EQ(IdentifierRegKindDescription(lcLocalReadOnly), u"a variable/parameter");
    EXPECT_EQ(IdentifierRegKindDescription(crtWideChar), u"an widechar constant");
    EXPECT_EQ(IdentifierRegKindDescription(crtUnicodeString), u"a string constant");
    EXPECT_EQ(IdentifierRegKindDescription(ctqClass), u"a class constant");
    EXPECT_EQ(IdentifierRegKindDescription(fcMethod), u"a method");
    EXPECT_EQ(IdentifierRegKindDescription(qPointerType), u"a pointertype");
    EXPECT_EQ(ProcedureTypeDescription(ptVirtualObjectFunction), u"a virtual object function");
    EXPECT_EQ(ProcedureTypeDescription(ptObjectProcedure), u"a object procedure");
    EXPECT_EQ(ProcedureTypeDescription(ptConstructor), u"a constructor");
    // An object function counts one parameter fewer than it is given, so 3 becomes 2, while a
    // plain function keeps its 3. The count of -1 comes back unchanged and is not reduced further.
    EXPECT_EQ(VisibleParameterCount(ptObjectFunction, 3), 2);
    EXPECT_EQ(VisibleParameterCount(ptFunction, 3), 3);
    EXPECT_EQ(VisibleParameterCount(ptProcedure, -1), -1);
}

TEST(RegistrationAllocaters, NewRecordsReadAsZero)
{
    TProcedureRecordAllocater a(16384, TRecordAlignment::alNativeSize);
    // Three records are dirtied and given back before the checked New, so a record handed out
    // again without being zeroed would still show the 7 or the pointer to itself.
    for (int i = 0; i < 3; ++i) {
        auto* p = static_cast<TProcedureRecord*>(a.New());
        p->RecParameterCount = 7;
        p->RecData = p;
        a.Release(p);
    }
    auto* p = static_cast<TProcedureRecord*>(a.New());
    EXPECT_EQ(p->RecBase.RecIdentifier, nullptr);
    EXPECT_EQ(p->RecBase.RecRefCount, 0);
    EXPECT_EQ(p->RecParameterCount, 0);
    EXPECT_EQ(p->RecData, nullptr);
    EXPECT_EQ(p->RecClass, nullptr);
    a.Release(p);
}

// An overload's non-virtual twin goes with it on an explicit release; while
// clearing, both are records in use and each is finalised exactly once.
TEST(RegistrationAllocaters, TwinsAndContextsAreReleasedOnce)
{
    // Only the addresses of these two matter: they tell the two contexts apart in
    // ReleasedContexts.
    int v = 0, nv = 0;
    auto make = [&](TProcedureRecordAllocater& a) {
        auto* over = static_cast<TProcedureRecord*>(a.New());
        auto* twin = static_cast<TProcedureRecord*>(a.New());
        over->RecClass = Fn<TArity<2>>();
        over->RecContext = &v;
        twin->RecClass = Fn<TArity<2>>();
        twin->RecContext = &nv;
        // This link is the only way from the overload to its twin. The caller gets just the
        // overload back, so an explicit release must follow the link for UsedRecords to reach 0.
        over->RecInheritSafe = twin;
        return over;
    };
    for (bool clearing : {false, true}) {
        // The list is shared by both passes; left uncleared, the second pass would count four
        // entries instead of two.
        ReleasedContexts.clear();
        TProcedureRecordAllocater a(16384, TRecordAlignment::alNativeSize);
        auto* over = make(a);
        if (clearing)
            a.Clear();
        else
            a.Release(over);
        EXPECT_EQ(a.UsedRecords(), 0u);
        // Two entries with one of each address below: a twin finalised twice would give three, a
        // forgotten one a single entry.
        ASSERT_EQ(ReleasedContexts.size(), 2u) << clearing;
        EXPECT_EQ(std::count(ReleasedContexts.begin(), ReleasedContexts.end(), &v), 1);
        EXPECT_EQ(std::count(ReleasedContexts.begin(), ReleasedContexts.end(), &nv), 1);
    }
}

// Names and owned payloads are released with their record (the sanitizer
// build reports a leak or a double release).
TEST(RegistrationAllocaters, OwnedValuesGoWithTheRecord)
{
    TBoxedValueConstRecordAllocater boxed(16384, TRecordAlignment::alNativeSize);
    auto* b = static_cast<TBoxedValueConstRecord*>(boxed.New());
    b->RecBase.RecIdentifier = TUnicodeStrRec::Create(std::u16string_view(u"Name"));
    SetUnicodeString(b->RecValue, u"a shared text");
    TBoxedValue copy;
    CopyBoxedValue(copy, b->RecValue);
    boxed.Release(b);
    EXPECT_EQ(BoxedUnicodeString(copy), u"a shared text");
    // The record and the copy shared one text. After the release only the copy's reference is
    // left, so the count is 1 and the text can still be read.
    EXPECT_EQ(copy.VUnicodeString->RefCount.load(), 1);
    // The copy belongs to no record, so no allocater gives its reference back.
    ClearBoxedValue(copy);

    TInterfaceConstRecordAllocater intfs(65536, TRecordAlignment::alNativeSize, TRecordPoolLevel::plGlobal);
    auto* obj = new Rtl::TInterfacedObject();
    Rtl::IPtr<Rtl::IInterface> keep(obj);
    auto* i = static_cast<TInterfaceConstRecord*>(intfs.New());
    // Storing the pointer in the record does not count, so the reference the record will own is
    // taken by hand: one for keep and one for the record make the 2 checked below.
    obj->_AddRef();
    i->RecValue = obj;
    EXPECT_EQ(obj->RefCount(), 2);
    intfs.Release(i);
    // The record's release dropped exactly its own reference. The one in keep is what makes
    // reading obj still valid here.
    EXPECT_EQ(obj->RefCount(), 1);
}
