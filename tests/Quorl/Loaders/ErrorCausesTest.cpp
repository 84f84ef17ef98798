// The cause beside "error acquiring" that says why: attributes of each kind
// given values they cannot take, run as scripts, each message and cause whole.
#include <gtest/gtest.h>

#include <string>

#include "FamilyScriptRun.h"

namespace {

// Gives scripts values that do not fit where they are put, then compares both the message that
// escapes and the separate cause behind it. One test goes through kinds of attributes, one puts
// classes where objects belong, and one calls routines that leave Result unset; in each, the cause
// is read after the run that produced it. Among these variables, Big is above the Int32 limit of
// 2147483647 but fits an Int64, while Empty, V and Found have no Init and so start without a
// value.
const std::string Declarations =
    "<Variables>"
    "<Variable Identifier='I' Type='Integer' Init='5'/>"
    "<Variable Identifier='Big' Type='Int64' Init='5000000000'/>"
    "<Variable Identifier='F' Type='Extended' Init='1.5'/>"
    "<Variable Identifier='S' Type='string' Init=\"'x'\"/>"
    "<Variable Identifier='Empty' Type='string'/>"
    "<Variable Identifier='B' Type='Boolean' Init='True'/>"
    "<Variable Identifier='V' Type='Variant'/>"
    "<Variable Identifier='Found' Type='IInterface'/>"
    "</Variables>";

// Both strings start with a space because they are pasted straight after an element name. The
// program's opening element already binds x to this same namespace, so binding it again changes
// nothing.
const std::string Xml = " xmlns:x='urn:schemas-qel-quorling-xml'";
// The program's opening element does not bind s, so a command with this prefix has to bring the
// namespace itself.
const std::string Sys = " xmlns:s='urn:schemas-qel-quorling-sysutils'";

struct ErrorCauses : ::testing::Test, familyscripts::TFamilyScriptRun {};

TEST_F(ErrorCauses, AttributeKindsAgainstValues)
{
    struct TCase {
        const char* Kind;   // of the attribute
        std::string Body;
        std::string Message;
        std::string Cause = {};
    };
    const std::string text = "TReporterProcessItem: error acquiring Text";
    // Big * Big is 5000000000 squared, or 2.5e19, beyond the Int64 limit of about 9.2e18. With a
    // further * 2 the inner product still fails first, so the cause begins with the left operand
    // of the outer one. A plain literal counts as UInt32, as the Variant holding 7 shows, and I +
    // 1 is one too. Messages do not always use the attribute's name: Expression on Case is
    // reported as Selector, and on Raise as ExceptionObject.
    const TCase cases[] = {
        {"string", "<r:Reporter.Information Text='I'/>", text, "an Int32 where a string is needed"},
        {"string", "<r:Reporter.Information Text='B'/>", text, "a Boolean where a string is needed"},
        {"string", "<r:Reporter.Information Text='Empty'/>", text, "no value: the variable is empty"},
        {"string", "<Execute Statement='V := 7'/><r:Reporter.Information Text='V'/>",
         text, "a UInt32 where a string is needed"},
        {"string", "<r:Reporter.Information Text=\"'n: ' + I\"/>", text, "+ does not take a string and an Int32"},
        {"string", "<r:Reporter.Information Text=\"'n: ' + Empty\"/>",
         text, "the right operand of +: no value: the variable is empty"},
        {"string", "<r:Reporter.Information Text='I + 1'/>", text, "a UInt32 where a string is needed"},
        {"Int32", "<ForLoop Indexer='N' From='Big * Big' To='1'/>",
         "TForLoopProcessItem: error acquiring From", "* of an Int64 and an Int64 gives a result beyond its kind"},
        {"Int32", "<ForLoop Indexer='N' From='Big * Big * 2' To='1'/>",
         "TForLoopProcessItem: error acquiring From", "the left operand of *: * of an Int64 and an Int64 gives a result beyond its kind"},
        {"Boolean", "<r:Reporter.Information Condition='I' Text='S'/>",
         "TReporterProcessItem: error acquiring Condition", "an Int32 where a Boolean is needed"},
        {"Int32", "<ForLoop Indexer='N' From='Big' To='1'/>",
         "TForLoopProcessItem: error acquiring From", "an Int64 outside the range of an Int32"},
        {"Int32", "<ForLoop Indexer='N' From='1' To='F'/>",
         "TForLoopProcessItem: error acquiring To", "an Extended where an Int32 is needed"},
        {"Int32", "<ForLoop Indexer='N' From='S' To='1'/>",
         "TForLoopProcessItem: error acquiring From", "a string where an Int32 is needed"},
        {"ordinal", "<Case Expression='S'><On Select='1'/></Case>",
         "TCaseProcessItem: error acquiring Selector", "a string where an ordinal (an integer or a character) is needed"},
        {"object", "<Raise Expression='ObjNil'/>",
         "TRaiseProcessItem: error acquiring ExceptionObject", "nil: no object or interface is assigned"},
        {"interface", "<x:Node.getText" + Xml + " Node='Found' Value='S'/>",
         "TNodeGetTextProcessItem: error acquiring Node", "no value: the variable is empty"},
        {"Boolean", "<s:CopyFile" + Sys + " SourceFilename='S' TargetFilename='S' FailIfExists=\"'no'\"/>",
         "TCopyFileProcessItem: error acquiring FailIfExist", "a string where a Boolean is needed"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Body);
        // The run has to come before the cause is read, and Kind is added to a failure to tell
        // which sort of attribute was being tested.
        EXPECT_EQ(RunScript(Declarations, c.Body), c.Message) << c.Kind;
        EXPECT_EQ(TestSupport::LastCause(), c.Cause) << c.Kind;
    }
}

}  // namespace

namespace {

// P starts as nil, so a refused assignment can be recognised afterwards by P still being nil.
// NameOf has a parameter declared as an object and Made a result declared as one; Made puts a
// class in Result, so its case fails inside the function, before P is assigned.
const std::string ObjectPlaces =
    "<Type><DataClass Identifier='THolder'><Field Identifier='Item' Type='TObject'/></DataClass></Type>"
    "<Variables>"
    "<Variable Identifier='L' Type='TStringList'/>"
    "<Variable Identifier='P' Type='TObject' Init='ObjNil'/>"
    "<Variable Identifier='H' Type='THolder'/>"
    "<Variable Identifier='OL' Type='TObjectList'/>"
    "<Variable Identifier='S' Type='string'/>"
    "</Variables>"
    "<Procedures>"
    "<Function Identifier='NameOf' Type='string'><Parameters><Parameter Identifier='X' Type='TObject'/></Parameters>"
    "<Block><Execute Statement='Result := X.ClassName'/></Block></Function>"
    "<Function Identifier='Made' Type='TObject'><Block><Execute Statement='Result := TStringList'/></Block></Function>"
    "</Procedures>";
// L is also the Item of H, so the reports read H.Item before anything is freed, and L is freed
// last. False keeps OL from owning what it holds, which leaves each object to its own Free.
const std::string MakeObjects =
    "<Execute Statement='L := TStringList.Create'/><Execute Statement='H := THolder.Create(L)'/>"
    "<Execute Statement='OL := TObjectList.Create(False)'/>";
// What the script reports afterwards: each place still holds what it held.
const std::string ReportPlaces =
    "<Choose><When Expression='not Assigned(P)'><r:Reporter.Information Text=\"'P nil'\"/></When></Choose>"
    "<r:Reporter.Information Text='H.Item.ClassName'/>"
    "<r:Reporter.Information Text='IntToStr(OL.Count) + IntToStr(L.Count)'/>"
    "<Free Identifier='OL'/><Free Identifier='H'/><Free Identifier='L'/>";

// A class put where an object goes (a variable, a parameter or a result
// declared with a class, a data-class field, a list item) is refused there,
// with a cause naming the kinds (a list's binding fails its call); what the
// place held stays usable.
TEST_F(ErrorCauses, AClassWhereAnObjectGoesIsRefusedThere)
{
    // Classes come from a class name, from ClassType and from ClassParent, and all are refused
    // alike. The case with 5 shows that the cause names whatever kind arrived. The two list calls
    // fail with an empty cause, because there the message speaks of an invalid function result
    // instead.
    const struct {
        std::string Body;
        std::string Message;
        std::string Cause;
    } cases[] = {
        {"<Execute Statement='P := L.ClassType'/>", "Could not retrieve a valid value", "a class where an object is needed"},
        {"<Execute Statement='P := TStringList.ClassParent'/>", "Could not retrieve a valid value",
         "a class where an object is needed"},
        {"<Execute Statement='P := 5'/>", "Could not retrieve a valid value", "a UInt32 where an object is needed"},
        {"<Execute Statement='S := NameOf(TStringList)'/>", "Could not retrieve a valid value",
         "parameter X: a class where an object is needed"},
        {"<Execute Statement='P := Made'/>", "Could not retrieve a valid value", "a class where an object is needed"},
        {"<Execute Statement='H.Item := TStringList'/>", "TObjectFieldManagement: error acquiring value",
         "field Item: a class where an object is needed"},
        {"<Execute Statement='OL.Add(TStringList)'/>", "TObjectListAddFunction: invalid function result", ""},
        {"<Execute Statement=\"L.AddObject('x', TStringList)\"/>", "TStringsAddObjectFunction: invalid function result", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Body);
        // The refused statement sits in Try and the reports in Finally, so the places are
        // inspected and freed although the statement fails, and the error still goes on to
        // RunScript. Without the Finally, Log would stay empty and the three objects would not be
        // freed.
        const std::string body = MakeObjects + "<TryFinally><Try>" + c.Body + "</Try><Finally>" + ReportPlaces +
                                 "</Finally></TryFinally>";
        EXPECT_EQ(RunScript(ObjectPlaces, body), c.Message);
        EXPECT_EQ(TestSupport::LastCause(), c.Cause);
        // The same three lines are expected after every case. "00" is OL.Count followed by
        // L.Count, so neither Add nor AddObject may leave an item behind when it is refused.
        EXPECT_EQ(Log, (loaderparts::TLog{"P nil", "TStringList", "00"}));
    }
    // An object is taken everywhere.
    EXPECT_EQ(RunScript(ObjectPlaces, MakeObjects + "<Execute Statement='P := L'/>"
                                                    "<r:Reporter.Information Text='P.ClassName + NameOf(P)'/>"
                                                    "<Free Identifier='OL'/><Free Identifier='H'/><Free Identifier='L'/>"),
              "");
    // The class name appears twice: read from P directly, then through NameOf, which takes P as
    // its object parameter.
    EXPECT_EQ(Log, (loaderparts::TLog{"TStringListTStringList"}));
}

}  // namespace

namespace {

// A function, method or property Getter whose body sets no Result: the read
// that fails names the routine, wherever the value was to go.
TEST_F(ErrorCauses, ARoutineThatSetsNoResultIsNamed)
{
    // Maybe sets Result only for X above 0, so Maybe(0) runs its body and still ends without one.
    // The routines cover a plain function, one with a condition, a method and a property Getter,
    // since the cause words the Getter differently from the others.
    const std::string declarations =
        "<Type><DataClass Identifier='TBag'><Field Identifier='Count' Type='Integer'/></DataClass></Type>"
        "<Variables><Variable Identifier='I' Type='Integer'/><Variable Identifier='Bag' Type='TBag'/></Variables>"
        "<Procedures><Function Identifier='Nothing' Type='Integer'><Block/></Function>"
        "<Function Identifier='Maybe' Type='string'><Parameters><Parameter Identifier='X' Type='Integer'/></Parameters>"
        "<Block><Execute Condition='X > 0' Statement=\"Result := 'set'\"/></Block></Function>"
        "<Function Identifier='TBag.Half' Type='Integer'><Block/></Function>"
        "<Property Identifier='TBag.Weight' Type='Integer'><Getter><Block/></Getter></Property></Procedures>";
    // Half and Weight are reached through an object, so a TBag has to exist before either can be
    // called; 4 fills its Count field.
    const std::string made = "<Execute Statement='Bag := TBag.Create(4)'/>";
    const std::string text = "TReporterProcessItem: error acquiring Text";
    // An unset Result is an error, not a zero or an empty string. In 'is ' + Maybe(0) the cause
    // comes through without naming an operand of +, unlike the empty variable in the attribute
    // cases. Format does put its own text in front, saying which parameter failed.
    const struct {
        std::string Body;
        std::string Message;
        std::string Cause;
    } cases[] = {
        {"<Execute Statement='I := Nothing'/>", "Could not retrieve a valid value",
         "no value: the function Nothing set no Result"},
        {"<r:Reporter.Information Text=\"Format('%d', Nothing + 1)\"/>", text,
         "TFormatFunction: invalid value for parameter 2 (Arg[0]: TBoxedValue): "
         "no value: the function Nothing set no Result"},
        {"<r:Reporter.Information Text=\"'is ' + Maybe(0)\"/>", text, "no value: the function Maybe set no Result"},
        {made + "<Execute Statement='I := Bag.Half'/>", "Could not retrieve a valid value",
         "no value: the function TBag.Half set no Result"},
        {made + "<Execute Statement='I := Bag.Weight + 1'/>", "Could not retrieve a valid value",
         "no value: the Getter of TBag.Weight set no Result"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Body);
        EXPECT_EQ(RunScript(declarations, c.Body), c.Message);
        // The cause is compared whole, so an extra prefix or a different routine name fails the
        // case.
        EXPECT_EQ(TestSupport::LastCause(), c.Cause);
    }
}

}  // namespace
