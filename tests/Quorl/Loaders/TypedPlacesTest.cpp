// A value into a place declared with a type (a variable, its Init, a
// function's Result, an Input, Output or InputOutput parameter, a data
// class's field) is taken or refused by one rule: the type's kind, an
// enumeration's elements, the class of an object. What an Output parameter
// gives back is stored as the variable takes a value, naming the parameter
// and the variable when the variable cannot hold it, and a pair of types no
// value could pass between does not load. The same value names the same
// cause wherever it comes from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FamilyScriptRun.h"

namespace {

using familyscripts::Holds;
using loaderparts::TLog;

// How the report shows a variable of each type, an object as assigned or nil.
std::string Show(const std::string& Type, const std::string& Name)
{
    if (Type == "Integer" || Type == "Cardinal" || Type == "Int64" || Type == "UInt64") return "Format('%d', " + Name + ")";
    if (Type == "Currency" || Type == "Extended") return "Format('%.4f', " + Name + ")";
    if (Type == "Boolean") return "IfElse(" + Name + ", 'True', 'False')";
    if (Type == "Char" || Type == "string") return Name;
    return "IfElse(Assigned(" + Name + "), 'object', 'nil')";
}

std::string Initial(const std::string& Type)
{
    if (Type == "Boolean") return "False";
    if (Type == "Char" || Type == "string") return "'z'";
    if (Type == "TStringList" || Type == "TNode" || Type == "TObject") return "ObjNil";
    return "1";
}

const std::string NodeType = "<Type><DataClass Identifier='TNode'><Field Identifier='N' Type='Integer'/></DataClass></Type>";

struct TypedPlaces : ::testing::Test, familyscripts::TFamilyScriptRun {};

TEST_F(TypedPlaces, AnOutputParameterGivesBackWhatTheVariableTakes)
{
    struct TCase {
        std::string Parameter, Given, Variable;
        std::string Loads;    // a part of the load error; empty: it loads
        std::string Cause;    // the refusal's cause; empty: taken
        std::string Shown;    // what the variable holds after the call
    };
    const std::string noLoad = "Output parameter X (";
    const TCase cases[] = {
        // Taken in the variable's own kind.
        {"Integer", "7", "Cardinal", "", "", "7"},
        {"Cardinal", "7", "Int64", "", "", "7"},
        {"Int64", "7", "UInt64", "", "", "7"},
        {"Currency", "2.5", "Extended", "", "", "2.5000"},
        {"Extended", "2.5", "Currency", "", "", "2.5000"},
        {"Char", "'a'", "string", "", "", "a"},
        {"string", "'b'", "Char", "", "", "b"},
        {"TNode", "TNode.Create(1)", "TObject", "", "", "object"},
        // Refused, the variable kept as it was.
        {"Cardinal", "4000000000", "Integer", "", "parameter X to variable Vr: a UInt32 outside the range of an Int32", "1"},
        {"Int64", "-1", "UInt64", "", "parameter X to variable Vr: an Int64 outside the range of a UInt64", "1"},
        {"string", "'ab'", "Char", "", "parameter X to variable Vr: a string that is not one character where a Char is needed", "z"},
        {"TStringList", "TStringList.Create", "TNode", "",
         "parameter X to variable Vr: an object of class TStringList where an object of data class TNode is needed", "nil"},
        // No value of the one could pass into the other: the program does not load.
        {"string", "'text'", "Integer", noLoad + "string) cannot be passed variable Vr (Integer)", "", ""},
        {"string", "'True'", "Boolean", noLoad + "string) cannot be passed variable Vr (Boolean)", "", ""},
        {"Boolean", "True", "string", noLoad + "Boolean) cannot be passed variable Vr (string)", "", ""},
        {"Extended", "2.0", "Integer", noLoad + "Extended) cannot be passed variable Vr (Integer)", "", ""},
        {"Currency", "2", "Cardinal", noLoad + "Currency) cannot be passed variable Vr (Cardinal)", "", ""},
        {"Char", "'c'", "Int64", noLoad + "Char) cannot be passed variable Vr (Int64)", "", ""},
        {"TStringList", "TStringList.Create", "Integer", noLoad + "TStringList) cannot be passed variable Vr (Integer)", "", ""},
        {"TNode", "TNode.Create(1)", "Integer", noLoad + "TNode) cannot be passed variable Vr (Integer)", "", ""},
        {"Integer", "1", "TStringList", noLoad + "Integer) cannot be passed variable Vr (TStringList)", "", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Parameter + " " + c.Given + " into " + c.Variable);
        const std::string declarations =
            NodeType + "<Variables><Variable Identifier='Vr' Type='" + c.Variable + "' Init=\"" + Initial(c.Variable) +
            "\"/><Variable Identifier='W' Type='" + c.Variable + "'/></Variables>"
            "<Procedures><Procedure Identifier='P'><Parameters><Parameter Identifier='X' Type='" + c.Parameter +
            "' Direction='Output'/></Parameters><Block><Execute Statement=\"X := " + c.Given + "\"/></Block></Procedure>"
            "</Procedures>";
        // The variable is then read as its own type (W := Vr), which fails for a value it cannot hold.
        const std::string body = "<TryFinally><Try><Execute Statement='P(Vr)'/><Execute Statement='W := Vr'/></Try>"
                                 "<Finally><r:Reporter.Information Text=\"" + Show(c.Variable, "Vr") +
                                 "\"/></Finally></TryFinally>";
        const std::string message = RunScript(declarations, body);
        if (!c.Loads.empty()) {
            EXPECT_TRUE(Holds(message, c.Loads)) << message;
            EXPECT_EQ(Log, TLog{});
            continue;
        }
        EXPECT_EQ(message, c.Cause.empty() ? "" : "Could not retrieve a valid value");
        if (!c.Cause.empty()) {
            EXPECT_EQ(TestSupport::LastCause(), c.Cause);
        }
        EXPECT_EQ(Log, TLog{c.Shown});
    }
}

// What Output parameters give back goes into their variables all or
// nothing, from a script's routine as from a built-in one; a parameter whose
// type is the variable's is the variable itself, which the body writes at
// once.
TEST_F(TypedPlaces, OutputParametersGiveBackAllOrNothing)
{
    const std::string declarations =
        "<Variables><Variable Identifier='A' Type='Integer' Init='1'/><Variable Identifier='B' Type='Integer' Init='1'/>"
        "<Variable Identifier='H' Type='Integer' Init='0'/><Variable Identifier='M' Type='Integer' Init='0'/>"
        "<Variable Identifier='S' Type='Integer' Init='0'/><Variable Identifier='Ms' Type='TEncapsulationType' Init='0'/>"
        "<Variable Identifier='G' Type='Integer' Init='0'/><Variable Identifier='L' Type='Int64' Init='0'/></Variables>"
        "<Procedures><Procedure Identifier='Two'><Parameters><Parameter Identifier='X' Type='Int64' Direction='Output'/>"
        "<Parameter Identifier='Y' Type='Int64' Direction='Output'/></Parameters><Block><Execute Statement='X := 11'/>"
        "<Execute Statement='Y := 5000000000'/></Block></Procedure>"
        "<Procedure Identifier='Alias'><Parameters><Parameter Identifier='P' Type='Integer' Direction='Output'/></Parameters>"
        "<Block><Execute Statement='P := 5'/><Execute Statement='G := 7'/><Execute Statement='L := 7'/></Block></Procedure>"
        "</Procedures>";
    const std::string show = "<r:Reporter.Information Text=\"Format('%d %d %d %d %d %d', A, B, H, M, S, Ms)\"/>";
    EXPECT_EQ(RunScript(declarations, "<TryFinally><Try><Execute Statement='Two(A, B)'/></Try><Finally>" + show +
                                          "</Finally></TryFinally>"),
              "Could not retrieve a valid value");
    EXPECT_EQ(TestSupport::LastCause(), "parameter Y to variable B: an Int64 outside the range of an Int32");
    EXPECT_EQ(Log, TLog{"1 1 0 0 0 0"});
    // 500 milliseconds do not fit the enumeration given last: no variable is written.
    EXPECT_EQ(RunScript(declarations, "<TryFinally><Try><Execute Statement='DecodeTime(EncodeTime(1, 2, 3, 500), H, M, S, Ms)'/>"
                                      "</Try><Finally>" + show + "</Finally></TryFinally>"),
              "Could not retrieve a valid value");
    EXPECT_EQ(TestSupport::LastCause(), "parameter MSec to variable Ms: 500 is outside 0..2");
    EXPECT_EQ(Log, TLog{"1 1 0 0 0 0"});
    EXPECT_EQ(RunScript(declarations, "<Execute Statement='DecodeTime(EncodeTime(1, 2, 3, 2), H, M, S, Ms)'/>" + show), "");
    EXPECT_EQ(Log, TLog{"1 1 1 2 3 2"});
    // G is the parameter itself, L takes a copy back after the body.
    EXPECT_EQ(RunScript(declarations, "<Execute Statement='Alias(G)'/><Execute Statement='Alias(L)'/>"
                                      "<r:Reporter.Information Text=\"Format('%d %d', G, L)\"/>"),
              "");
    EXPECT_EQ(Log, TLog{"7 5"});
}

// A built-in routine's Output or InputOutput parameter refuses at load a
// variable no value could pass into, as a script's routine does.
TEST_F(TypedPlaces, ABuiltInRoutinesParameterRefusesAVariableItCannotFillAtLoad)
{
    const struct {
        std::string Type, Loads;
    } cases[] = {
        {"string", "InputOutput parameter Year (Word) cannot be passed variable V (string)"},
        {"Boolean", "InputOutput parameter Year (Word) cannot be passed variable V (Boolean)"},
        {"Integer", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Type);
        const std::string message = RunScript(
            "<Variables><Variable Identifier='V' Type='" + c.Type + "'/><Variable Identifier='I' Type='Integer' Init='0'/>"
            "<Variable Identifier='J' Type='Integer' Init='0'/></Variables>",
            "<r:Reporter.Information Text=\"'ran'\"/><Execute Statement='V := I'/>"
            "<Execute Statement='DecodeDate(EncodeDateTime(2024, 5, 6), V, I, J)'/>");
        if (c.Loads.empty()) {
            EXPECT_EQ(message, "");
            EXPECT_EQ(Log, TLog{"ran"});
            continue;
        }
        EXPECT_TRUE(Holds(message, c.Loads)) << message;
        EXPECT_EQ(Log, TLog{});
    }
}

TEST_F(TypedPlaces, AnInputOutputParameterTakesTheVariableInItsKind)
{
    const std::string declarations =
        "<Variables><Variable Identifier='I' Type='Integer'/><Variable Identifier='Cy' Type='Currency' Init='2'/></Variables>"
        "<Procedures><Procedure Identifier='Up'><Parameters><Parameter Identifier='N' Type='Cardinal' Direction='InputOutput'/>"
        "</Parameters><Block><r:Reporter.Information Text=\"Format('%d %s', N, IfElse(N &lt; 4, 'small', 'big'))\"/>"
        "<Execute Statement='N := N + 1'/></Block></Procedure></Procedures>";
    // The body sees a Cardinal, the variable gets an Integer back.
    EXPECT_EQ(RunScript(declarations, "<Execute Statement='I := 3'/><Execute Statement='Up(I)'/>"
                                      "<r:Reporter.Information Text=\"Format('%d', I - 10)\"/>"),
              "");
    EXPECT_EQ(Log, (TLog{"3 small", "-6"}));
    // A value the parameter cannot hold stops the call before the body runs.
    EXPECT_EQ(RunScript(declarations, "<Execute Statement='I := -3'/><TryFinally><Try><Execute Statement='Up(I)'/></Try>"
                                      "<Finally><r:Reporter.Information Text=\"Format('%d', I)\"/></Finally></TryFinally>"),
              "Could not retrieve a valid value");
    EXPECT_EQ(TestSupport::LastCause(), "parameter N: an Int32 outside the range of a UInt32");
    EXPECT_EQ(Log, TLog{"-3"});
    // A Cardinal goes into a Currency, but no Currency into a Cardinal.
    const std::string message = RunScript(declarations, "<Execute Statement='Up(Cy)'/>");
    EXPECT_TRUE(Holds(message, "InputOutput parameter N (Cardinal) cannot be passed variable Cy (Currency)")) << message;
}

// An override may declare its Output or InputOutput parameter with another
// type than the body the call names: what it gives back, and what it
// takes, pass the same checks.
TEST_F(TypedPlaces, AnOverridesParameterPassesTheChecksOfItsOwnType)
{
    const auto declarations = [](const std::string& Direction, const std::string& Type, const std::string& Statement) {
        return "<Type><DataClass Identifier='TBase' DefaultConstructor='createonly'><VirtualMethod Identifier='Get'/></DataClass>"
               "<DataClass Identifier='TDer' Inherit='TBase' DefaultConstructor='createonly'>"
               "<VirtualMethod Identifier='Get' Override='true'/></DataClass></Type>"
               "<Variables><Variable Identifier='B' Type='TBase' Init='ObjNil'/><Variable Identifier='I' Type='Integer' Init='-3'/>"
               "</Variables><Procedures><Procedure Identifier='TBase.GetB' VirtualMethod='Get'><Parameters>"
               "<Parameter Identifier='X' Type='Integer' Direction='" + Direction + "'/></Parameters>"
               "<Block><Execute Statement='X := 10'/></Block></Procedure>"
               "<Procedure Identifier='TDer.GetD' VirtualMethod='Get'><Parameters>"
               "<Parameter Identifier='X' Type='" + Type + "' Direction='" + Direction + "'/></Parameters>"
               "<Block><r:Reporter.Information Text=\"'body'\"/><Execute Statement=\"" + Statement + "\"/></Block></Procedure>"
               "</Procedures>";
    };
    const std::string call = "<Execute Statement='B := TDer.Create'/><TryFinally><Try><Execute Statement='B.GetB(I)'/>"
                             "<Execute Statement='I := I + 1'/></Try>"
                             "<Finally><r:Reporter.Information Text=\"Format('%d', I)\"/></Finally></TryFinally>";
    const struct {
        std::string Direction, Type, Statement;
        std::string Cause;   // empty: taken
        TLog Log;
    } cases[] = {
        {"Output", "Int64", "X := 7", "", {"body", "8"}},
        {"Output", "Cardinal", "X := 4000000000", "parameter X to variable I: a UInt32 outside the range of an Int32", {"body", "-3"}},
        {"Output", "string", "X := 'not a number'", "parameter X to variable I: a string where an Int32 is needed", {"body", "-3"}},
        {"InputOutput", "Cardinal", "X := X", "parameter X: an Int32 outside the range of a UInt32", {"-3"}},
        {"InputOutput", "Int64", "X := X * 2", "", {"body", "-5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Direction + " " + c.Type);
        EXPECT_EQ(RunScript(declarations(c.Direction, c.Type, c.Statement), call), c.Cause.empty() ? "" : "Could not retrieve a valid value");
        if (!c.Cause.empty()) {
            EXPECT_EQ(TestSupport::LastCause(), c.Cause);
        }
        EXPECT_EQ(Log, c.Log);
    }
}

TEST_F(TypedPlaces, AFieldTakesWhatAVariableOfItsTypeTakes)
{
    const std::string declarations =
        "<Type><DataClass Identifier='TNode'><Field Identifier='Ch' Type='Char'/><Field Identifier='Nx' Type='TNode'/>"
        "<Field Identifier='Items' Type='TStringList'/></DataClass></Type>"
        "<Variables><Variable Identifier='O' Type='TNode'/><Variable Identifier='L' Type='TStringList'/></Variables>";
    const std::string make = "<Execute Statement=\"O := TNode.Create('a', ObjNil, ObjNil)\"/><Execute Statement='L := TStringList.Create'/>";
    const std::string show = "<r:Reporter.Information Text=\"O.Ch + IfElse(Assigned(O.Nx), '+', '-') + IfElse(Assigned(O.Items), '+', '-')\"/>";
    struct TCase {
        std::string Statement, Message, Cause;
    };
    const TCase refused[] = {
        {"O.Ch := 'abc'", "TBoxedValueFieldManagement: error acquiring value",
         "field Ch: a string that is not one character where a Char is needed"},
        {"O.Ch := ''", "TBoxedValueFieldManagement: error acquiring value",
         "field Ch: a string that is not one character where a Char is needed"},
        {"O.Ch := 65", "TBoxedValueFieldManagement: error acquiring value", "field Ch: a UInt32 where a Char is needed"},
        {"O.Nx := L", "TObjectFieldManagement: error acquiring value",
         "field Nx: an object of class TStringList where an object of data class TNode is needed"},
        {"O.Items := O", "TObjectFieldManagement: error acquiring value",
         "field Items: an object of data class TNode where an object of class TStringList is needed"},
        {"O := TNode.Create('abc', ObjNil, ObjNil)", "TBoxedValueFieldManagement: error acquiring value",
         "field Ch: a string that is not one character where a Char is needed"},
    };
    for (const TCase& c : refused) {
        SCOPED_TRACE(c.Statement);
        EXPECT_EQ(RunScript(declarations, make + "<TryFinally><Try><Execute Statement=\"" + c.Statement + "\"/></Try><Finally>" +
                                              show + "</Finally></TryFinally>"),
                  c.Message);
        EXPECT_EQ(TestSupport::LastCause(), c.Cause);
        EXPECT_EQ(Log, TLog{"a--"});   // the fields kept what they held
    }
    EXPECT_EQ(RunScript(declarations, make + "<Execute Statement=\"O.Ch := 'z'\"/><Execute Statement='O.Nx := O'/>"
                                             "<Execute Statement='O.Items := L'/>" + show),
              "");
    EXPECT_EQ(Log, TLog{"z++"});
}

TEST_F(TypedPlaces, EveryPlaceTakesAValueByOneRule)
{
    struct TPlace {
        std::string Name, Types, Variables, Procedures, Body, Prefix;
    };
    // The places of a value of type T given as E: the variable V, its Init,
    // a Result, an Input and an Output parameter K, a field K.
    auto places = [](const std::string& T, const std::string& E) {
        const std::string v = "<Variable Identifier='V' Type='" + T + "'/>";
        return std::vector<TPlace>{
            {"variable", "", v, "", "<Execute Statement=\"V := " + E + "\"/>", ""},
            {"Init", "", "",
             "<Procedure Identifier='Q'><Variables><Variable Identifier='W' Type='" + T + "' Init=\"" + E +
                 "\"/></Variables><Block/></Procedure>",
             "<Execute Statement='Q'/>", ""},
            {"Result", "", "<Variable Identifier='V'/>",
             "<Function Identifier='F' Type='" + T + "'><Block><Execute Statement=\"Result := " + E + "\"/></Block></Function>",
             "<Execute Statement='V := F'/>", ""},
            {"parameter", "", "",
             "<Procedure Identifier='P'><Parameters><Parameter Identifier='K' Type='" + T + "'/></Parameters><Block/></Procedure>",
             "<Execute Statement=\"P(" + E + ")\"/>", "parameter K: "},
            {"Output parameter", "", v,
             "<Procedure Identifier='PO'><Parameters><Parameter Identifier='K' Type='" + T +
                 "' Direction='Output'/></Parameters><Block><Execute Statement=\"K := " + E + "\"/></Block></Procedure>",
             "<Execute Statement='PO(V)'/>", ""},
            {"field", "<DataClass Identifier='THold'><Field Identifier='K' Type='" + T + "'/></DataClass>",
             "<Variable Identifier='H'/>", "", "<Execute Statement=\"H := THold.Create(" + E + ")\"/>", "field K: "},
        };
    };
    struct TCase {
        std::string Type, Given;
        std::string Cause;   // empty: taken
    };
    const TCase cases[] = {
        {"Currency", "X * 1", "an Extended where a Currency is needed"},
        {"Currency", "-X", "an Extended where a Currency is needed"},
        {"TSize", "2", ""},
        {"TSize", "3", "3 is outside 0..2"},
        {"TSize", "-1", "-1 is outside 0..2"},
        {"TSize", "Big", "4294967296 is outside 0..2"},
        // The limits of the Currency range as written, and what lies beyond them.
        {"Currency", "922337203685477.5807", ""},
        {"Currency", "-922337203685477.5808", ""},
        {"Currency", "922337203685477.5808", "an Extended outside the range of a Currency"},
        {"Currency", "-922337203685477.6", "an Extended outside the range of a Currency"},
        {"Currency", "-922337203685477.65", "an Extended outside the range of a Currency"},
        // A text that loses characters in code page 1252.
        {"AnsiString", "'x\xC3\xA9'", ""},
        {"AnsiString", "'\xCE\xA9x'", "a text whose characters do not all fit code page 1252"},
    };
    for (const TCase& c : cases)
        for (const TPlace& place : places(c.Type, c.Given)) {
            SCOPED_TRACE(c.Type + " " + c.Given + " into the " + place.Name);
            const std::string declarations =
                "<Type><Enumeration Identifier='TSize' Elements='Small, Medium, Large'/>" + place.Types +
                "</Type><Variables><Variable Identifier='X' Type='Extended' Init='2.5'/>"
                "<Variable Identifier='Big' Type='Int64' Init='4294967296'/>" + place.Variables +
                "</Variables>" + (place.Procedures.empty() ? "" : "<Procedures>" + place.Procedures + "</Procedures>");
            const std::string message = RunScript(declarations, place.Body);
            if (c.Cause.empty()) {
                EXPECT_EQ(message, "");
                continue;
            }
            if (place.Name == "field")
                EXPECT_TRUE(Holds(message, "FieldManagement: error acquiring value")) << message;
            else
                EXPECT_EQ(message, "Could not retrieve a valid value");
            EXPECT_EQ(TestSupport::LastCause(), place.Prefix + c.Cause);
        }
    // The written limits are the values taken.
    EXPECT_EQ(RunScript("<Variables><Variable Identifier='C' Type='Currency'/></Variables>",
                        "<Execute Statement='C := -922337203685477.5808'/><r:Reporter.Information Text=\"Format('%.4f', C)\"/>"
                        "<Execute Statement='C := 922337203685477.5807'/><r:Reporter.Information Text=\"Format('%.4f', C)\"/>"),
              "");
    EXPECT_EQ(Log, (TLog{"-922337203685477.5808", "922337203685477.5807"}));
}

TEST_F(TypedPlaces, AValueNamesOneCauseFromEverySource)
{
    const std::string declarations =
        "<Variables><Variable Identifier='C' Type='Cardinal'/><Variable Identifier='Cy' Type='Currency'/>"
        "<Variable Identifier='I' Type='Integer' Init='-5'/><Variable Identifier='X' Type='Extended' Init='2.5'/>"
        "<Variable Identifier='L' Type='TStringList' Init='TStringList.Create'/><Variable Identifier='Ch' Type='Char'/>"
        "<Variable Identifier='S' Type='string'/><Variable Identifier='V' Init='2.5'/></Variables>"
        "<Procedures><Function Identifier='FI' Type='Integer'><Block><Execute Statement='Result := -5'/></Block></Function>"
        "<Function Identifier='FE' Type='Extended'><Block><Execute Statement='Result := 2.5'/></Block></Function>"
        "<Procedure Identifier='Card'><Parameters><Parameter Identifier='N' Type='Cardinal'/></Parameters><Block/></Procedure>"
        "</Procedures>";
    const std::pair<std::string, std::string> cases[] = {
        {"C := I", "an Int32 outside the range of a UInt32"},
        {"C := FI", "an Int32 outside the range of a UInt32"},
        {"C := I - 0", "an Int32 outside the range of a UInt32"},
        {"Card(FI)", "parameter N: an Int32 outside the range of a UInt32"},
        {"Cy := X * 1", "an Extended where a Currency is needed"},
        {"Cy := FE * 1", "an Extended where a Currency is needed"},
        // An object where a simple kind is needed names the kind.
        {"I := L", "an object of class TStringList where an Int32 is needed"},
        {"Ch := L", "an object of class TStringList where a Char is needed"},
        // Kinds an operator does not combine, from a call as from a variable.
        {"S := 'x=' + FE", "+ does not take a string and an Extended"},
        {"S := 'x=' + V", "+ does not take a string and an Extended"},
    };
    for (const auto& [statement, cause] : cases) {
        SCOPED_TRACE(statement);
        EXPECT_EQ(RunScript(declarations, "<Execute Statement=\"" + statement + "\"/>"), "Could not retrieve a valid value");
        EXPECT_EQ(TestSupport::LastCause(), cause);
    }
}

}  // namespace
