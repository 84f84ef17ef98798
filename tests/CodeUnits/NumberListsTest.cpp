// TExtendedList and TInt64List as scripts reach them: the same member
// sequences run on both classes, the limits raise "Argument out of range"
// (or TList's count error) and leave the list as it was, and what only one
// element kind shows.
#include "CodeUnits/ListWrappers.h"

#include <cmath>

#include "IdentReg/TypeIdentifierRegistration.h"
#include "LibrarySupport.h"
#include "support/Raised.h"

using namespace CodeUnitsTest;
using TestSupport::RaisedMessage;
using TestSupport::U8;

namespace {

// TEST_F builds a new fixture for each test, so each one starts with X and N holding two new,
// empty lists. X is the extended list and N the Int64 one.
struct NumberLists : TScriptVariables<2> {
    NumberLists()
    {
        auto& t = L.Cache;
        Declare({u"X", u"N"}, {Type(t.GetTExtendedList(CodeUnits::TExtendedList::StaticClass())),
                               Type(t.GetTInt64List(CodeUnits::TInt64List::StaticClass()))});
        Run(u"X := TExtendedList.Create");
        Run(u"N := TInt64List.Create");
    }
    // Text of the list's elements, "1,2,3".
    std::string Items(const UnicodeString& List)
    {
        // The elements are read through the script's own Count and default index, so this also
        // exercises those members. FloatToCode serves both classes, which lets a whole number
        // print alike from either list: 1 is "1" in X and in N. An empty list gives an empty text.
        std::string text;
        const int32_t count = Eval<int32_t>(List + u".Count").Value;
        for (int32_t i = 0; i < count; ++i)
            text += (i ? "," : "") + U8(Eval<UnicodeString>(u"FloatToCode(" + List + u"[" + Rtl::IntToStr(i) + u"])").Value);
        return text;
    }
    std::string Error(const UnicodeString& Statement)
    {
        // The template argument names the one exception class these cases expect. TList's count
        // error is of another class and is checked separately below.
        return U8(RaisedMessage<Rtl::EArgumentOutOfRangeException>([&] { Run(Statement); }));
    }
};

TEST_F(NumberLists, MembersOnBothClasses)
{
    // The loop value is the variable's name, pasted in front of each member, so one body tests
    // both classes. Each step builds on the list the previous one left.
    for (const UnicodeString list : {u"X", u"N"}) {
        SCOPED_TRACE(U8(list));
        const auto answer = [&](const char16_t* Member) { return Eval<int32_t>(list + Member).Value; };
        EXPECT_EQ(answer(u".Add(5)"), 0);
        EXPECT_EQ(answer(u".Add(7)"), 1);
        Run(list + u".Insert(2, 9)");   // at Count: appended
        Run(list + u".Insert(0, 1)");
        EXPECT_EQ(Items(list), "1,5,7,9");
        EXPECT_EQ(answer(u".IndexOf(7)"), 2);
        EXPECT_EQ(answer(u".IndexOf(8)"), -1);
        EXPECT_EQ(answer(u".Remove(8)"), -1);
        // Remove answers the index the value had: in 1,5,7,9 the 5 stood at 1. A value that is
        // absent answers -1 instead.
        EXPECT_EQ(answer(u".Remove(5)"), 1);
        EXPECT_EQ(Items(list), "1,7,9");
        EXPECT_EQ(U8(Eval<UnicodeString>(u"FloatToCode(" + list + u".Extract(4))").Value), "0");   // absent: 0, unchanged
        EXPECT_EQ(U8(Eval<UnicodeString>(u"FloatToCode(" + list + u".Extract(9))").Value), "9");
        Run(list + u".Add(3)");
        // Move takes the element out first and then inserts it at the target index: 1,7,3 becomes
        // 7,3 and then 7,3,1.
        Run(list + u".Move(0, 2)");   // 7,3,1
        EXPECT_EQ(Items(list), "7,3,1");
        // These three run from 7,3,1: Move(2, 0) gives 1,7,3, Move(1, 1) changes nothing, and
        // Exchange(0, 2) swaps the ends to 3,7,1.
        Run(list + u".Move(2, 0)");
        Run(list + u".Move(1, 1)");
        Run(list + u".Exchange(0, 2)");
        EXPECT_EQ(Items(list), "3,7,1");
        EXPECT_EQ(U8(Eval<UnicodeString>(u"FloatToCode(" + list + u".First + " + list + u".Last)").Value), "4");
        Run(list + u"[1] := 8");
        // Raising Count fills the new places with zeros, so 3,8,1 becomes 3,8,1,0,0.
        Run(list + u".Count := 5");
        EXPECT_EQ(Items(list), "3,8,1,0,0");
        // From 3,8,1,0,0 this removes 8 and 1 and leaves 3,0,0. A start equal to Count is then
        // accepted because the range is empty, and Delete(0) drops the 3.
        Run(list + u".DeleteRange(1, 2)");
        Run(list + u".DeleteRange(3, 0)");   // nothing, at Count
        Run(list + u".Delete(0)");
        EXPECT_EQ(Items(list), "0,0");
        Run(list + u".Count := 1");
        EXPECT_EQ(Items(list), "0");
        Run(list + u".Clear");
        EXPECT_EQ(answer(u".Count"), 0);
    }
}

TEST_F(NumberLists, LimitsRaiseAndLeaveTheListAsItWas)
{
    for (const UnicodeString list : {u"X", u"N"}) {
        SCOPED_TRACE(U8(list));
        // Two elements are enough for each limit. Every refused call must leave 1,2 behind, so the
        // cases can share one list in any order.
        Run(list + u".Add(1)");
        Run(list + u".Add(2)");
        // The cause beside the message names the index (and count) and the list's count.
        const struct {
            // Bad is the tail of a statement, put after the list's name. DeleteRange(1, 2) would
            // end at 3, one past the two elements held. DeleteRange(2147483647, 1) guards the sum
            // of index and count: added in 32 bits it would wrap to a negative number and pass a
            // plain comparison with Count.
            const char16_t* Bad;
            const char* Cause;
        } cases[] = {
            {u".Insert(3, 0)", "index 3; the list holds 2"},
            {u".Insert(-1, 0)", "index -1; the list holds 2"},
            {u".Delete(2)", "index 2; the list holds 2"},
            {u".DeleteRange(1, 2)", "index 1, count 2; the list holds 2"},
            {u".DeleteRange(-1, 1)", "index -1, count 1; the list holds 2"},
            {u".DeleteRange(0, -1)", "index 0, count -1; the list holds 2"},
            {u".DeleteRange(2147483647, 1)", "index 2147483647, count 1; the list holds 2"},
            {u".Exchange(0, 2)", "index 2; the list holds 2"},
            {u".Exchange(-1, 0)", "index -1; the list holds 2"},
            {u".Move(0, 2)", "index 2; the list holds 2"},
            {u".Move(2, 0)", "index 2; the list holds 2"},
            {u"[2] := 5", "index 2; the list holds 2"},
            {u".Count := -1", "count -1"},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(Error(list + c.Bad), "Argument out of range") << U8(c.Bad);
            // The cause is read straight after the failing statement, before Items runs further
            // script code.
            EXPECT_EQ(TestSupport::LastCause(), c.Cause) << U8(c.Bad);
            EXPECT_EQ(Items(list), "1,2") << U8(c.Bad);
        }
        // Reading past the end is refused with the same message and cause as the assignment to [2]
        // in the table.
        EXPECT_EQ(U8(RaisedMessage<Rtl::EArgumentOutOfRangeException>([&] { Eval<double>(list + u"[2]"); })),
                  "Argument out of range");
        EXPECT_EQ(TestSupport::LastCause(), "index 2; the list holds 2");
        // TList's limit and error, before anything is allocated.
        for (const UnicodeString count : {u"2147483647", u"134217728"}) {
            // A count that is too large fails with another class than a negative one: EListError,
            // with the refused number in its message.
            EXPECT_EQ(U8(RaisedMessage<Rtl::EListError>([&] { Run(list + u".Count := " + count); })),
                      "List count out of bounds (" + U8(count) + ")");
            EXPECT_EQ(Items(list), "1,2");
        }
        // The refused counts have not spoiled the list: it still grows, and keeps its elements in
        // front of the new zeros.
        Run(list + u".Count := 4");
        EXPECT_EQ(Items(list), "1,2,0,0");
        Run(list + u".Clear");
        // On an empty list First and Last raise; they do not answer 0 as Extract does for an
        // absent value.
        EXPECT_EQ(U8(RaisedMessage<Rtl::EArgumentOutOfRangeException>([&] { Eval<double>(list + u".First"); })),
                  "Argument out of range");
        EXPECT_EQ(U8(RaisedMessage<Rtl::EArgumentOutOfRangeException>([&] { Eval<double>(list + u".Last"); })),
                  "Argument out of range");
    }
}

TEST_F(NumberLists, WhatEachElementKindKeeps)
{
    // Beyond 2^53 the integer list keeps every digit.
    Run(u"N.Add(9007199254740993)");
    // 9007199254740993 is 2^53 + 1, which a double would round to 9007199254740992. Getting it
    // back exactly shows that neither the argument nor the result passes through a double.
    EXPECT_EQ(Eval<int64_t>(u"N.Extract(9007199254740993)").Value, 9007199254740993);
    // Positive and negative zero are equal; NaN compares with nothing.
    Run(u"X.Add(-0.0)");
    EXPECT_EQ(Eval<int32_t>(u"X.IndexOf(0.0)").Value, 0);
    CodeUnits::TExtendedList list;
    // One element gives the search for NaN something to compare with.
    list.Add(1);
    EXPECT_EQ(U8(RaisedMessage([&] { list.IndexOf(std::nan("")); })), "Invalid floating point operation");
    // A refused argument: a function answers no value, a procedure raises naming the row.
    EXPECT_EQ(Eval<int32_t>(u"N.Add('x')").Status, eInvalidParameter);
    // Parameters are counted with the instance as the first, so the second argument written in the
    // script is parameter 3.
    EXPECT_EQ(U8(RaisedMessage([&] { Run(u"N.Insert(0, 'x')"); })),
              "TInt64ListInsertProcedure: invalid value for parameter 3 (Value: Int64)");
    EXPECT_EQ(U8(RaisedMessage([&] { Run(u"X.Delete('x')"); })),
              "TExtendedListDeleteProcedure: invalid value for parameter 2 (Index: Integer)");
}

TEST_F(NumberLists, ScriptsFreeTheListsTheyCreate)
{
    Run(u"X.Free");
    // X still refers to the freed list. The call is refused when the instance is acquired, and the
    // cause tells why.
    EXPECT_EQ(U8(RaisedMessage([&] { Run(u"X.Add(1)"); })), "TExtendedListAddFunction: could not acquire instance");
    EXPECT_EQ(TestSupport::LastCause(), "an object that was freed");
    CodeUnits::ListWrappers::TRegInfo names;
    CodeUnits::FillListWrappersRegInfo(names);
    // The size is asserted because the lines below index up to 29; with fewer names they would
    // read past the end.
    ASSERT_EQ(names.Names.size(), 30u);
    EXPECT_EQ(U8(names.Names[13]), "Items");
    EXPECT_EQ(U8(names.Names[15]), "Add");
    EXPECT_EQ(U8(names.Names[29]), "Create");
}

}  // namespace
