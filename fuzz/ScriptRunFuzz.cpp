// libFuzzer target: builds a small program from the input bytes along a
// grammar of the script language, loads it with the script loader and runs
// it on the script thread. The grammar: functions and procedures declared
// by headers (so that each may call any other and itself), with Input,
// InputOutput and Output parameters, called in every place an expression
// stands (their own arguments, other routines' arguments, conditions, loop
// bounds, a local's and a variable's Init), a constructor and a method of a
// data class; texts of every kind of UTF-16 unit (lone halves of a pair
// included), cut and joined; data objects with Free, DataObject.SetField and
// Object.Use; Raise of data objects and exceptions, caught across calls by
// the exception blocks; loops with Break and Continue; tasks with
// dependencies and ExecuteTasks; report lines. Each byte chooses one
// production; when the bytes run out every choice is the first, which ends
// the program soon. Loops count with their own variable, texts assigned are
// cut short, and routine calls and task runs draw on one budget, so that
// every program ends; the bound on nested calls is lowered so that a
// program reaches it cheaply. Load errors and script errors are expected; a
// crash, a sanitizer report, a hang or a report line whose UTF-8 does not
// read back as its text is a fault. FUZZ_SHOW=1 prints each program and how
// it ended.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "LoaderWorld.h"
#include "Quorl/LocalsManager.h"
#include "Quorl/ProcessThread.h"
#include "Rtl/Strings.h"

using namespace Quorl;

namespace {

// Keeps no line (a program may report without end), but writes each as
// UTF-8, as standard output gets it: the bytes read back give the text, a
// lone half of a pair as one U+FFFD.
class TDiscardingReporter : public Rtl::TInterfacedObject, public Utils::IMultiTargetReporter {
    RTL_CLASS(TDiscardingReporter, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, Utils::IMultiTargetReporter)
public:
    void BeginReport() override {}
    void EndReport() override {}
    void Information(int32_t, Rtl::UnicodeString Text, Utils::TMarkupKind) override { Written(Text); }
    void Error(int32_t, Rtl::UnicodeString Text) override { Written(Text); }
    void SetDefaultTarget(int32_t) override {}
    Rtl::IPtr<Utils::IReportItemIterator> GetIterator(int32_t) override { return nullptr; }

private:
    static void Written(const Rtl::UnicodeString& Text)
    {
        if (Rtl::FromUtf8(Rtl::ToUtf8(Text)).size() != Text.size()) std::abort();
    }
};

// The bound on nested routine calls while the fuzzer runs: the program's
// 2000 levels would make each input that reaches it cost the sanitizer
// seconds (it clears the shadow of the whole stack at every throw), and the
// bound is the same code at any depth.
constexpr int32_t FuzzMaxCallDepth = 40;

// The program text grown from the input bytes.
class TGenerator {
public:
    TGenerator(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}

    std::string Program()
    {
        const int routines = Pick(MaxRoutines + 1), tasks = Pick(3);
        for (int r = 0; r < routines; ++r) {
            const int kind = Pick(3);
            FRoutines.push_back({kind == 0 ? TKind::rkInteger : kind == 1 ? TKind::rkString : TKind::rkProcedure,
                                 Pick(3) == 1, Pick(3) == 1, Pick(3) == 1});
        }
        FTasks = tasks;
        // The budget of calls and task runs: within the bound on nested
        // calls, or past it (the fuzzer lowers the bound, see TWorld).
        const int budget = Pick(2) ? FuzzMaxCallDepth + 20 : 20;
        // Headers first, so that every routine may call every other.
        for (size_t r = 0; r < FRoutines.size(); ++r) Header(static_cast<int>(r));
        for (size_t r = 0; r < FRoutines.size(); ++r) Implementation(static_cast<int>(r));
        for (int t = 0; t < tasks; ++t) Task(t);
        const std::string procedures = std::move(FText);
        FText.clear();
        // A variable whose Init calls routines, before the block starts.
        TScope top;
        if (routines > 0) {
            Out("<Variables><Variable Identifier='W' Type='Integer' Init=\"" + Attr(IntExpr(top, 1)) + "\"/></Variables>");
            top.Main = true;
        }
        Out("<Block>");
        if (Pick(4)) Out("<DataObject.Create Identifier='O' DataClass='TNode'/><DataObject.Create Identifier='Q' DataClass='TNode'/>");
        List(top);
        Out("</Block></p:Program>");

        // The declarations of what the program names: each costs the load.
        const std::string all = procedures + FText;
        std::string head = "<p:Program xmlns:p='urn:schemas-qel-scriptingpackages' xmlns='urn:schemas-qel-quorling' "
                           "xmlns:r='urn:schemas-qel-quorling-report'>";
        // O, Q and the methods are of the class too.
        const bool node = Names(all, "TNode") || Names(all, "O") || Names(all, "Q") || Names(all, "U");
        if (node)
            head += "<Type><DataClass Identifier='TNode'><Field Identifier='Next' Type='TNode'/>"
                    "<Field Identifier='Count' Type='Integer'/></DataClass></Type>";
        std::string variables;
        for (const char* v : {"I", "J", "V"})
            if (Names(all, v)) variables += "<Variable Identifier='" + std::string(v) + "' Type='Integer' Init='0'/>";
        if (Names(all, "Budget"))
            variables += "<Variable Identifier='Budget' Type='Integer' Init='" + std::to_string(budget) + "'/>";
        for (int c = 0; c < FLoops; ++c) variables += "<Variable Identifier='C" + std::to_string(c) + "' Type='Integer' Init='0'/>";
        for (const char* v : {"S", "T"})
            if (Names(all, v)) variables += "<Variable Identifier='" + std::string(v) + "' Type='string' Init=\"''\"/>";
        for (const char* v : {"O", "Q"})
            if (Names(all, v)) variables += "<Variable Identifier='" + std::string(v) + "' Type='TNode' Init='ObjNil'/>";
        if (!variables.empty()) head += "<Variables>" + variables + "</Variables>";
        std::string methods;
        if (Names(all, "Make"))
            methods += "<Constructor Identifier='TNode.Make'><Parameters><Parameter Identifier='N' Type='Integer'/>"
                       "<Parameter Identifier='Nx' Type='TNode'/></Parameters><Block><Execute Statement='Count := N'/>"
                       "<Execute Statement='Next := Nx'/></Block></Constructor>";
        if (Names(all, "Plus"))
            methods += "<Function Identifier='TNode.Plus' Type='Integer'><Parameters><Parameter Identifier='X' "
                       "Type='Integer'/></Parameters><Block><Execute Statement='Result := Count + X'/></Block></Function>";
        if (!methods.empty() || !procedures.empty()) head += "<Procedures>" + methods + procedures + "</Procedures>";
        return head + FText;
    }

private:
    static constexpr int MaxDepth = 5;
    static constexpr int MaxLoops = 8;
    static constexpr int MaxRoutines = 2;
    static constexpr int MaxExpressionDepth = 3;
    static constexpr int MaxStatements = 6;
    static constexpr int MaxParts = 20;

    enum class TKind { rkInteger, rkString, rkProcedure };
    // A routine Rn(A; var B: Integer (InputOutput); out R: string (Output)),
    // A of its result's type (Integer for a procedure), with a local L
    // whose Init calls the routines declared before it.
    struct TRoutine {
        TKind Kind;
        bool InOut, Out, Local;
    };
    // What the command and expression being grown may name and do.
    struct TScope {
        int Routine = -1;   // whose body it is; -1: the program's block or a task's
        int Depth = 0;
        bool InLoop = false;
        bool ExitAllowed = true;
        bool Handler = false;   // E is an Exception
        bool Main = false;      // the program's block, where W is known
        TScope Deeper() const
        {
            TScope s = *this;
            ++s.Depth;
            return s;
        }
    };

    int Pick(int Count)
    {
        if (FPos >= FSize || Count <= 1) return 0;
        return FData[FPos++] % Count;
    }
    void Out(const std::string& Text) { FText += Text; }
    // An expression as an attribute's text between double quotes.
    static std::string Attr(const std::string& Expression)
    {
        std::string r;
        for (const char c : Expression) {
            if (c == '<') r += "&lt;";
            else if (c == '>') r += "&gt;";
            else if (c == '&') r += "&amp;";
            else r += c;
        }
        return r;
    }
    static std::string Name(int Routine) { return "R" + std::to_string(Routine); }
    // Whether Text names Identifier: it stands there as a whole word.
    static bool Names(std::string_view Text, std::string_view Identifier)
    {
        const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
        for (size_t at = Text.find(Identifier); at != std::string_view::npos; at = Text.find(Identifier, at + 1))
            if ((at == 0 || !word(Text[at - 1])) &&
                (at + Identifier.size() == Text.size() || !word(Text[at + Identifier.size()])))
                return true;
        return false;
    }
    const TRoutine* Own(const TScope& S) const { return S.Routine < 0 ? nullptr : &FRoutines[size_t(S.Routine)]; }

    void Header(int R)
    {
        const TRoutine& r = FRoutines[size_t(R)];
        const std::string type = r.Kind == TKind::rkString ? "string" : "Integer";
        Out(r.Kind == TKind::rkProcedure ? "<ProcedureHeader Identifier='" + Name(R) + "'>"
                                         : "<FunctionHeader Identifier='" + Name(R) + "' Type='" + type + "'>");
        Out("<Parameters><Parameter Identifier='A' Type='" + type + "'/>");
        if (r.InOut) Out("<Parameter Identifier='B' Type='Integer' Direction='InputOutput'/>");
        if (r.Out) Out("<Parameter Identifier='R' Type='string' Direction='Output'/>");
        Out("</Parameters>");
        Out(r.Kind == TKind::rkProcedure ? "</ProcedureHeader>" : "</FunctionHeader>");
    }

    // Each call spends one unit of the budget; the body runs while some is left.
    void Implementation(int R)
    {
        const TRoutine& r = FRoutines[size_t(R)];
        Out("<Implementation Identifier='" + Name(R) + "'>");
        if (r.Local) {
            // Only routines declared before: an Init runs before the budget is spent.
            std::string init = "1";
            if (R > 0) {
                const int callee = Pick(R);
                const std::string call = Name(callee) + "(" + LeafArguments(FRoutines[size_t(callee)]) + ")";
                if (FRoutines[size_t(callee)].Kind == TKind::rkInteger) init = call;
                else if (FRoutines[size_t(callee)].Kind == TKind::rkString) init = "Length(" + call + ")";
            }
            Out("<Variables><Variable Identifier='L' Type='Integer' Init=\"" + Attr(init) + "\"/></Variables>");
        }
        Out("<Block>");
        if (r.Kind != TKind::rkProcedure) Out("<Execute Statement='Result := A'/>");
        if (r.Out && Pick(4)) Out("<Execute Statement=\"R := 'o'\"/>");
        Out("<Execute Statement='Budget := Budget - 1'/><ConditionalBlock Expression='Budget &gt; 0'>");
        TScope body;
        body.Routine = R;
        List(body);
        Out("</ConditionalBlock></Block></Implementation>");
    }

    // Arguments without calls, for an Init.
    std::string LeafArguments(const TRoutine& R)
    {
        std::string a = R.Kind == TKind::rkString ? Text() : std::to_string(Pick(3));
        if (R.InOut) a += ", J";
        if (R.Out) a += ", T";
        return a;
    }

    void Task(int T)
    {
        Out("<Task Identifier='T" + std::to_string(T) + "'>");
        if (Pick(2)) {
            Out("<Init>");
            for (int n = Pick(3); n > 0; --n) Out("<Task.AddDependency Task='T" + std::to_string(Pick(FTasks)) + "'/>");
            Out("</Init>");
        }
        TScope scope;
        scope.Depth = 1;
        Out("<Block>");
        List(scope);
        Out("</Block>");
        if (Pick(2)) {
            scope.Depth = 2;
            scope.ExitAllowed = false;
            Out("<Finalization>");
            List(scope);
            Out("</Finalization>");
        }
        Out("</Task>");
    }

    // --- expressions: Integer, string, Boolean -------------------------------------------------

    // A text of one kind of UTF-16 unit or a few: ASCII, two bytes, three
    // bytes with bit 0x400 clear (as a lead surrogate) and set, lone halves
    // of a pair and a pair.
    std::string Text()
    {
        static const char* const Texts[] = {
            "'ab'", "''", "'\xC3\xA9'", "'\xE2\x82\xAC'", "'\xEF\xAC\x80'", "'\xEE\x80\x80'", "'\xE0\xB0\x85'",
            "#$D83D", "#$DE00", "#$D83D#$DE00", "'\xF0\x9F\x98\x80'", "ToChar(56832)", "'\xE2\x82\xAC' + #$DE00",
        };
        return Texts[Pick(std::size(Texts))];
    }

    // Arguments for a call of R: A of its type, variables for B and R.
    std::string Arguments(const TRoutine& R, const TScope& S, int D)
    {
        const TRoutine* own = Own(S);
        std::string a = R.Kind == TKind::rkString ? StrExpr(S, D) : IntExpr(S, D);
        if (R.InOut) {
            const std::string vars[] = {"I", "J", own && own->InOut ? "B" : "V", own && own->Local ? "L" : "I"};
            a += ", " + vars[Pick(4)];
        }
        if (R.Out) a += ", " + std::string(own && own->Out && Pick(3) == 0 ? "R" : Pick(2) ? "S" : "T");
        return a;
    }

    // A call of a routine of Kind; empty when there is none.
    std::string Call(TKind Kind, const TScope& S, int D)
    {
        std::vector<int> of;
        for (size_t r = 0; r < FRoutines.size(); ++r)
            if (FRoutines[r].Kind == Kind) of.push_back(static_cast<int>(r));
        if (of.empty()) return {};
        const int r = of[size_t(Pick(static_cast<int>(of.size())))];
        return Name(r) + "(" + Arguments(FRoutines[size_t(r)], S, D + 1) + ")";
    }

    // Whether the expression at depth D must be a leaf: expressions nest
    // three deep, and a program holds a bounded number of their parts, so
    // that its load stays cheap.
    bool Leaf(int D) { return D >= MaxExpressionDepth || ++FParts > MaxParts; }

    std::string IntExpr(const TScope& S, int D)
    {
        static const char* const Literals[] = {"0", "1", "2", "-1", "3", "65536"};
        const TRoutine* own = Own(S);
        switch (Pick(Leaf(D) ? 3 : 12)) {
        case 0: return Pick(2) ? "I" : "J";
        case 1: return Literals[Pick(std::size(Literals))];
        case 2:
            if (own) {
                switch (Pick(4)) {
                case 0: if (own->Kind != TKind::rkString) return "A"; break;
                case 1: if (own->InOut) return "B"; break;
                case 2: if (own->Local) return "L"; break;
                default: if (own->Kind == TKind::rkInteger) return "Result";
                }
            }
            return S.Main ? "W" : "Budget";
        case 3: return "Length(" + StrExpr(S, D + 1) + ")";
        case 4: {
            static const char* const Operators[] = {" + ", " - ", " * ", " div "};
            return "(" + IntExpr(S, D + 1) + Operators[Pick(4)] + IntExpr(S, D + 1) + ")";
        }
        case 5:
        case 6:
        case 7:
            if (std::string call = Call(TKind::rkInteger, S, D); !call.empty()) return call;
            return "V";
        case 8: return "Length(Utf8String(" + StrExpr(S, D + 1) + "))";
        case 9: return "IfElse(" + BoolExpr(S, D + 1) + ", " + IntExpr(S, D + 1) + ", " + IntExpr(S, D + 1) + ")";
        case 10: return std::string(Pick(2) ? "O" : "Q") + ".Plus(" + IntExpr(S, D + 1) + ")";
        default: return "TNode.Make(" + IntExpr(S, D + 1) + ", ObjNil).Count";
        }
    }

    std::string StrExpr(const TScope& S, int D)
    {
        const TRoutine* own = Own(S);
        switch (Pick(Leaf(D) ? 3 : 10)) {
        case 0: return Pick(2) ? "S" : "T";
        case 1: return Text();
        case 2:
            if (S.Handler && Pick(2)) return "E.Message";
            if (own) {
                switch (Pick(3)) {
                case 0: if (own->Kind == TKind::rkString) return "A"; break;
                case 1: if (own->Out) return "R"; break;
                default: if (own->Kind == TKind::rkString) return "Result";
                }
            }
            return "S";
        case 3: return StrExpr(S, D + 1) + " + " + StrExpr(S, D + 1);
        case 4: return "Copy(" + StrExpr(S, D + 1) + ", " + IntExpr(S, D + 1) + ", " + IntExpr(S, D + 1) + ")";
        case 5:
        case 6:
        case 7:
            if (std::string call = Call(TKind::rkString, S, D); !call.empty()) return call;
            return "T";
        case 8: return "IntToStr(" + IntExpr(S, D + 1) + ")";
        default: return "IfElse(" + BoolExpr(S, D + 1) + ", " + StrExpr(S, D + 1) + ", " + StrExpr(S, D + 1) + ")";
        }
    }

    std::string BoolExpr(const TScope& S, int D)
    {
        switch (Pick(Leaf(D) ? 2 : 6)) {
        case 0: return "Budget > 10";
        case 1: return Pick(2) ? "ObjectAssigned(O)" : "ObjectAssigned(Q)";
        case 2: return IntExpr(S, D + 1) + " > " + IntExpr(S, D + 1);
        case 3: return IntExpr(S, D + 1) + " = " + IntExpr(S, D + 1);
        case 4: return StrExpr(S, D + 1) + " = " + StrExpr(S, D + 1);
        default: return StrExpr(S, D + 1) + " < 'abab'";
        }
    }

    // --- commands ----------------------------------------------------------------------------------

    // A program of a few dozen commands: a longer one costs its load, and
    // explores no more.
    void List(const TScope& S)
    {
        for (int n = Pick(4); n > 0 && FStatements < MaxStatements; --n, ++FStatements) Statement(S);
    }
    void Execute(const std::string& Statement) { Out("<Execute Statement=\"" + Attr(Statement) + "\"/>"); }

    // A text kept short, so that loops over it and joins in loops stay small.
    std::string Short(const TScope& S) { return "Copy(" + StrExpr(S, 1) + ", 1, 12)"; }

    void Assignment(const TScope& S)
    {
        const TRoutine* own = Own(S);
        switch (Pick(own ? 8 : 4)) {
        case 0: Execute(std::string(Pick(2) ? "I" : "J") + " := " + IntExpr(S, 0)); break;
        case 1: Execute(std::string(Pick(2) ? "S" : "T") + " := " + Short(S)); break;
        case 2: Execute("Q := TNode.Make(" + IntExpr(S, 1) + ", " + (Pick(2) ? "O" : "ObjNil") + ")"); break;
        case 3: Execute("V := " + IntExpr(S, 0)); break;
        case 4: if (own->Kind == TKind::rkInteger) Execute("Result := " + IntExpr(S, 0)); break;
        case 5: if (own->Kind == TKind::rkString) Execute("Result := " + Short(S)); break;
        case 6: if (own->InOut) Execute("B := " + IntExpr(S, 0)); break;
        default: if (own->Out) Execute("R := " + Short(S)); break;
        }
    }

    // A loop header with its own counter, the body and the footer; its
    // bound calls routines.
    void Loop(const TScope& S)
    {
        if (FLoops >= MaxLoops) return;
        const std::string c = "C" + std::to_string(FLoops++);
        const std::string times = std::to_string(1 + Pick(3));
        TScope inner = S.Deeper();
        inner.InLoop = true;
        switch (Pick(4)) {
        case 0:
            Out("<ForLoop Indexer='" + c + "' From='1' To=\"" +
                Attr("IfElse(" + IntExpr(S, 1) + " > 2, " + times + ", 1)") + "\">");
            List(inner);
            Out("</ForLoop>");
            break;
        case 1:
            Execute(c + " := 0");
            Out("<WhileLoop Expression=\"" + Attr("(" + c + " < " + times + ") and (" + BoolExpr(S, 1) + ")") + "\">");
            Execute(c + " := " + c + " + 1");
            List(inner);
            Out("</WhileLoop>");
            break;
        case 2:
            Execute(c + " := 0");
            Out("<RepeatUntilLoop Expression=\"" + Attr("(" + c + " >= " + times + ") or (" + BoolExpr(S, 1) + ")") + "\">");
            Execute(c + " := " + c + " + 1");
            List(inner);
            Out("</RepeatUntilLoop>");
            break;
        default:
            // A few characters of a text, walked as UTF-16 or as ANSI.
            Out("<StringLoop StringValue=\"" + Attr("Copy(" + StrExpr(S, 1) + ", 1, 3)") + "\" CharacterIdentifier='Ch" +
                c + "'" + (Pick(2) ? " Ansi='true'" : "") + ">");
            List(inner);
            Out("</StringLoop>");
        }
    }

    void Statement(const TScope& S)
    {
        const bool nest = S.Depth < MaxDepth;
        const TScope deeper = S.Deeper();
        switch (Pick(nest ? 20 : 10)) {
        case 0:
        case 1: Assignment(S); break;
        case 2: Out("<r:Reporter.Information Text=\"" + Attr(StrExpr(S, 0)) + "\"/>"); break;
        case 3: Out("<DataObject.Create Identifier='" + std::string(Pick(2) ? "O" : "Q") + "' DataClass='TNode'/>"); break;
        case 4: Out("<Free Identifier='" + std::string(Pick(2) ? "O" : "Q") + "'/>"); break;
        case 5:
            Out(Pick(2) ? "<DataObject.SetField DataObject='O' Identifier='TNode.Next' Value='Q'/>"
                        : "<DataObject.SetField DataObject='Q' Identifier='TNode.Count' Value='I'/>");
            break;
        case 6:
            // The carrier holds a raised data object: a Free, a second
            // Raise or the end of the run must leave it to the carrier.
            switch (Pick(4)) {
            case 0: Out("<Raise Expression='O'/>"); break;
            case 1: Out("<Raise Expression='Q'/>"); break;
            case 2: Out("<Raise Expression=\"" + Attr("Exception.Create(" + StrExpr(S, 1) + ")") + "\"/>"); break;
            default: Execute("I := 1 div J");
            }
            break;
        case 7:
            if (S.InLoop)
                Out(Pick(2) ? "<Break/>" : "<Continue/>");
            else if (S.ExitAllowed)
                Out("<Exit/>");
            break;
        case 8: {
            // A procedure call, or a function's value thrown away.
            std::string call = Call(TKind::rkProcedure, S, 0);
            if (call.empty()) call = Call(Pick(2) ? TKind::rkInteger : TKind::rkString, S, 0);
            if (!call.empty()) Execute(call);
            break;
        }
        case 9: RunTasks(S); break;
        case 10:
            Out("<Block>");
            List(deeper);
            Out("</Block>");
            break;
        case 11:
            Out("<ConditionalBlock Expression=\"" + Attr(BoolExpr(S, 0)) + "\">");
            List(deeper);
            Out("</ConditionalBlock>");
            break;
        case 12:
        case 13: Loop(S); break;
        case 14: {
            Out("<TryExcept><Try>");
            List(deeper);
            Out("</Try><Except>");
            if (Pick(2)) {
                TScope handler = deeper;
                const bool exception = Pick(2);
                handler.Handler = exception;
                Out("<On Identifier='E' ClassType='" + std::string(exception ? "Exception" : "TObject") + "'>");
                List(handler);
                Out("</On>");
            }
            if (Pick(2)) {
                Out("<Otherwise>");
                List(deeper);
                if (Pick(2)) Out("<Raise/>");
                Out("</Otherwise>");
            }
            Out("</Except></TryExcept>");
            break;
        }
        case 15: {
            Out("<TryFinally><Try>");
            List(deeper);
            Out("</Try><Finally>");
            TScope final = deeper;
            final.InLoop = final.ExitAllowed = false;
            List(final);
            Out("</Finally></TryFinally>");
            break;
        }
        case 16:
            Out("<Object.Use Type='TNode' Identifier='U' Expression='" + std::string(Pick(2) ? "O" : "Q") + "'>");
            if (Pick(2)) Out("<DataObject.SetField DataObject='U' Identifier='TNode.Count' Value='I'/>");
            List(deeper);
            Out("</Object.Use>");
            break;
        case 17:
            Out("<Choose><When Expression=\"" + Attr(BoolExpr(S, 0)) + "\">");
            List(deeper);
            Out("</When><Otherwise>");
            List(deeper);
            Out("</Otherwise></Choose>");
            break;
        default: Assignment(S);
        }
    }

    // Budgeted, so that tasks running each other end.
    void RunTasks(const TScope& S)
    {
        if (FTasks == 0) return;
        Out("<ConditionalBlock Expression='Budget &gt; 0'><Execute Statement='Budget := Budget - 1'/><ExecuteTasks>");
        for (int n = 1 + Pick(2); n > 0; --n) Out("<Task Identifier='T" + std::to_string(Pick(FTasks)) + "'/>");
        if (S.Depth < MaxDepth && Pick(2)) {
            TScope after;
            after.Depth = MaxDepth;
            after.ExitAllowed = false;
            Out("<AfterExecute>");
            List(after);
            Out("</AfterExecute>");
        }
        Out("</ExecuteTasks></ConditionalBlock>");
    }

    const uint8_t* FData;
    size_t FSize;
    size_t FPos = 0;
    std::vector<TRoutine> FRoutines;
    int FTasks = 0;
    int FLoops = 0;
    int FStatements = 0;
    int FParts = 0;
    std::string FText;
};

struct TWorld : fuzzworld::TLoaderWorld {
    std::filesystem::path Dir = fuzzworld::MakeScratch("scriptrunfuzzXXXXXX");
    std::filesystem::path ProgramFile = Dir / "program.xml";
    bool Show = std::getenv("FUZZ_SHOW") != nullptr;

    TWorld() : TLoaderWorld(true, Rtl::IPtr<Utils::IMultiTargetReporter>(new TDiscardingReporter()))
    {
        Quorl::TProcedureBlockItemList::SetMaxCallDepth(FuzzMaxCallDepth);
        // The program imports nothing: every import is refused.
        Loader->LibraryManagmentServices().SetLibraryFileFilter(
            [](const Rtl::UnicodeString&) { Rtl::Raise<Rtl::Exception>(u"refused by the fuzzer"); });
    }
};

// The messages of an exception and its inner exceptions.
std::string Chain(const Rtl::TObject* Object)
{
    std::string text;
    for (auto* e = dynamic_cast<const Rtl::Exception*>(Object); e; e = dynamic_cast<const Rtl::Exception*>(e->InnerException()))
        text += " / " + Rtl::ToUtf8(e->Message());
    return text;
}

}  // namespace

// libFuzzer's entropic schedule searches a list of rare features once for
// each feature a run hits, and a program's load and run hit tens of
// thousands: that search took most of the fuzzer's time. Off by default
// here; a later -entropic=1 on the command line turns it back on.
extern "C" int LLVMFuzzerInitialize(int* Argc, char*** Argv)
{
    static std::vector<char*> args;
    static char entropic[] = "-entropic=0";
    args.assign(*Argv, *Argv + *Argc);
    args.insert(args.begin() + (args.empty() ? 0 : 1), entropic);
    args.push_back(nullptr);
    *Argc = static_cast<int>(args.size()) - 1;
    *Argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    TWorld& world = fuzzworld::World<TWorld>();
    const std::string program = TGenerator(Data, Size).Program();
    std::ofstream(world.ProgramFile, std::ios::binary | std::ios::trunc) << program;
    // Shown before the run, so that a program that hangs is seen too.
    if (world.Show) std::printf("%s\n", program.c_str()), std::fflush(stdout);
    TProgramOutput output;
    try {
        world.Loader->Load(Rtl::FromUtf8(world.ProgramFile.string()), Rtl::FromUtf8(world.Dir.string()), output);
    } catch (const Rtl::ERaise& e) {
        if (world.Show) std::printf("load error%s\n", Chain(e.Object()).c_str());
        return 0;
    }
    std::string outcome = "ran";
    {
        TProcessThread thread(false, output.RecProgram);
        thread.WaitFor();
        if (thread.FatalException()) {
            if (!thread.FatalExceptionObject()) std::abort();   // a foreign C++ exception escaped the run
            outcome = "ended by" + Chain(thread.FatalExceptionObject().get());
        }
    }
    if (world.Show) std::printf("%s\n", outcome.c_str());
    return 0;
}
