// The linked-list commands in program files: lists of data objects built
// with LinkUp, sorted with MergeSort and walked with Iterate. The scripts log
// every order test and every link through script routines, so the tests see
// the calls the commands make, in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FamilyScriptRun.h"

namespace {

using familyscripts::Holds;
using loaderparts::TLog;

// Node: Key, Tag, Next. Less logs "Key<Key" and compares by Key with <=,
// Lt the same with <; Link logs "Key>Key" (or "Key>-") and links. Show
// reports the list from Head as "KeyTag ...".
const std::string Declarations =
    "<Type><DataClass Identifier='Node'><Field Identifier='Key' Type='Integer'/><Field Identifier='Tag' Type='string'/>"
    "<Field Identifier='Next' Type='Node'/></DataClass></Type>"
    "<Variables><Variable Identifier='Head' Type='Node'/><Variable Identifier='Tail' Type='Node'/>"
    "<Variable Identifier='Calls' Type='string' Init=\"''\"/><Variable Identifier='Tests' Type='Integer' Init='0'/>"
    "<Variable Identifier='Text' Type='Variant'/></Variables>"
    "<Procedures>"
    "<Function Identifier='Less' Type='Boolean'><Parameters><Parameter Identifier='A' Type='Node'/>"
    "<Parameter Identifier='B' Type='Node'/></Parameters><Block>"
    "<Execute Statement=\"Tests := Tests + 1\"/><Exit Result='A.Key &lt;= B.Key'/></Block></Function>"
    "<Function Identifier='Lt' Type='Boolean'><Parameters><Parameter Identifier='A' Type='Node'/>"
    "<Parameter Identifier='B' Type='Node'/></Parameters><Block><Exit Result='A.Key &lt; B.Key'/></Block></Function>"
    "<Procedure Identifier='Link'><Parameters><Parameter Identifier='A' Type='Node'/>"
    "<Parameter Identifier='B' Type='Node'/></Parameters><Block>"
    "<Execute Statement='A.Next := B'/>"
    "<Execute Statement=\"Calls := Calls + Format('%d&gt;%s ', A.Key, IfElse(Assigned(B), Format('%d', B.Key), '-'))\"/>"
    "</Block></Procedure>"
    "</Procedures>";

// Calls is shared with Link, which logs into it too, so the text is cleared before the walk. Each
// object adds its key, its tag and a space, so objects 3a and 1b give "3a 1b " and an empty list
// reports "". Because of the clearing, anything a sort left in Calls has to be reported before
// this part runs.
const std::string Show =
    "<Execute Statement=\"Calls := ''\"/>"
    "<l:LinkedList.Iterate Head='Head' ItemType='Node' RunningItem='R' Next='R.Next'>"
    "<Execute Statement=\"Calls := Calls + Format('%d%s ', R.Key, R.Tag)\"/></l:LinkedList.Iterate>"
    "<r:Reporter.Information Text='Calls'/>";

// Appends nodes "Key Tag" to the list Head..Tail.
std::string Build(const std::vector<std::pair<int, std::string>>& Nodes)
{
    // The list is built by one LinkUp element per pair, in vector order, so an empty vector gives
    // an empty string and Head and Tail stay unassigned.
    std::string s;
    // The tag lands inside a quoted script string within a double-quoted attribute, so it may hold
    // neither kind of quote. The pair {3, "a"} becomes the item Node.Create(3, 'a').
    for (const auto& [key, tag] : Nodes)
        s += "<l:LinkedList.LinkUp Head='Head' Tail='Tail' Item=\"Node.Create(" + std::to_string(key) + ", '" + tag +
             "')\" TailLinkStatement='Tail.Next := Item as Node'/>";
    return s;
}

// Order is pasted unescaped into a single-quoted attribute, so it may hold no single quote and no
// bare less-than sign; the comparisons therefore live in the routines Less and Lt. The default,
// Less, is the one that counts its calls in Tests.
std::string Sort(const std::string& Order = "Less(ItemA, ItemB)")
{
    return "<l:LinkedList.MergeSort ItemType='Node' Head='Head' Next='Item.Next' IsInOrder='" + Order +
           "' LinkUp='Link(ItemA, ItemB)'/>";
}

// Belongs between Sort and Show: it reports the links Link logged, and Show then empties Calls.
// Tests grows only in Less, so a sort ordered by Lt reports tests=0.
const std::string ShowCalls = "<r:Reporter.Information Text=\"Calls + Format('tests=%d', Tests)\"/>";

struct LinkedListCommands : ::testing::Test, familyscripts::TFamilyScriptRun {};

// The second report checks both ends: Head stays at the first object, 3, while Tail moves on to
// the last one, 2.
TEST_F(LinkedListCommands, LinkUpBuildsAndIterateWalksTheList)
{
    // The first LinkUp only sets Head and Tail: the statement would fail on an empty Tail.
    EXPECT_EQ(RunScript(Declarations, Build({{3, "a"}, {1, "b"}, {2, "c"}}) + Show +
                                    "<r:Reporter.Information Text=\"Format('%d-%d', Head.Key, Tail.Key)\"/>"),
              "");
    EXPECT_EQ(Log, (TLog{"3a 1b 2c ", "3-2"}));
}

// Each case logs twice: first the links and the number of order tests, then the list as walked
// afterwards. Link is called with neighbours of the finished order, and the last call gets an
// empty ItemB, which clears the Next of the new last object.
TEST_F(LinkedListCommands, MergeSortCallsLinkUpOncePerObjectInSortedOrder)
{
    struct TCase {
        const char* Name;
        std::vector<std::pair<int, std::string>> Nodes;
        std::string Order;
        TLog Expected;
    };
    // With <=, 2a 1b 2c 1d takes one test per pair, giving 1b 2a and 1d 2c. Merging takes three
    // more: 1b before 1d holds, 2a before 1d fails, 2a before 2c holds; 2c is left over without a
    // test. That makes 5. With <, equal keys fail the test, so the object of the second part goes
    // first: 1d before 1b and 2c before 2a.
    const TCase cases[] = {
        {"empty list", {}, "Less(ItemA, ItemB)", {"tests=0", ""}},
        {"one object", {{5, "a"}}, "Less(ItemA, ItemB)", {"tests=0", "5a "}},
        {"two out of order", {{2, "a"}, {1, "b"}}, "Less(ItemA, ItemB)", {"1>2 2>- tests=1", "1b 2a "}},
        {"equal keys keep their order with <=",
         {{2, "a"}, {1, "b"}, {2, "c"}, {1, "d"}},
         "Less(ItemA, ItemB)",
         {"1>1 1>2 2>2 2>- tests=5", "1b 1d 2a 2c "}},
        {"equal keys of the second part first with <",
         {{2, "a"}, {1, "b"}, {2, "c"}, {1, "d"}},
         "Lt(ItemA, ItemB)",
         {"1>1 1>2 2>2 2>- tests=0", "1d 1b 2c 2a "}},
    };
    for (const TCase& c : cases) {
        // Name only labels a failing case in the test output.
        SCOPED_TRACE(c.Name);
        // An empty list: Head holds an empty object.
        const std::string init = c.Nodes.empty() ? "<Execute Statement=\"Head := Node.Create(0, 'z').Next\"/>" : Build(c.Nodes);
        // The whole Log is compared after each run, so each run's entries must stand alone. An
        // unassigned Head would make the sort fail, which is why the empty case stores an empty
        // object in it first.
        EXPECT_EQ(RunScript(Declarations, init + Sort(c.Order) + ShowCalls + Show), "");
        EXPECT_EQ(Log, c.Expected);
    }
}

TEST_F(LinkedListCommands, OrderTestsStayWithinNLogN)
{
    std::vector<std::pair<int, std::string>> nodes;
    // 17 and 37 have no common factor, so the keys are each of 0 to 36 once, in scattered order:
    // 0, 17, 34, 14 and so on.
    for (int i = 0; i < 37; ++i) nodes.push_back({(i * 17) % 37, "x"});
    EXPECT_EQ(RunScript(Declarations, Build(nodes) + Sort() + "<r:Reporter.Information Text=\"Format('%d', Tests)\"/>" + Show), "");
    // The entries are indexed below, so a wrong count has to stop the test here.
    ASSERT_EQ(Log.size(), 2u);
    // 37 lies between 32 and 64, so the rounded-up logarithm is 6 and the limit is 222 tests.
    EXPECT_LE(std::stoi(Log[0]), 37 * 6);   // n * ceil(log2 n)
    std::string sorted;
    for (int i = 0; i < 37; ++i) sorted += std::to_string(i) + "x ";
    EXPECT_EQ(Log[1], sorted);
}

// RunScript gives the outer message, which names the command and the part it was acquiring;
// LastCause gives the reason underneath. Text is declared but not assigned, so it serves as an
// expression without a value.
TEST_F(LinkedListCommands, FailuresNameWhatCouldNotBeHad)
{
    struct TCase {
        const char* Name;
        std::string Body;
        std::string Message;
        std::string Cause = {};
    };
    // The failing order test needs two objects, since a list of one is sorted without a test. For
    // Iterate one object is enough, because Next is already read for the first one.
    const TCase cases[] = {
        {"a cyclic list", Build({{1, "a"}, {2, "b"}}) + "<Execute Statement='Tail.Next := Head'/>" + Sort(),
         "TLinkedListMergeSortProcessItem: error acquiring Next", "an object the list already passed: the list is a loop"},
        {"a Head without value", Sort(), "TLinkedListMergeSortProcessItem: error acquiring Head", "no value: the variable is empty"},
        {"an order test without value", Build({{1, "a"}, {2, "b"}}) + Sort("Text"),
         "TValueProviderSingleLinkedListMergeSorter: error acquiring InOrder", "no value: the variable is empty"},
        {"an Iterate whose Next has no value",
         Build({{1, "a"}}) + "<l:LinkedList.Iterate Head='Head' ItemType='Node' RunningItem='R' Next='Text'/>",
         "TLinkedListIterateProcessItem: error acquiring Next", "no value: the variable is empty"},
        {"a LinkUp whose Head is no object",
         "<l:LinkedList.LinkUp Head='Calls' Tail='Tail' Item=\"Node.Create(1, 'a')\" TailLinkStatement='Tail.Next := Item as Node'/>",
         "TLinkedListLinkUpProcessItem: error acquiring Head", "a string where an object is needed"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(RunScript(Declarations, c.Body), c.Message);
        EXPECT_EQ(TestSupport::LastCause(), c.Cause);
    }
}

// The handler names TObject so that it takes the exception whatever its class is, and the logged
// ClassName then tells which it was. As the script handles the failure, RunScript itself answers
// an empty string.
TEST_F(LinkedListCommands, TheOrderTestFailsAsItsOwnClass)
{
    EXPECT_EQ(RunScript(Declarations, Build({{1, "a"}, {2, "b"}}) +
                                    "<TryExcept><Try>" + Sort("Text") + "</Try><Except>"
                                    "<On Identifier='E' ClassType='TObject'>"
                                    "<r:Reporter.Information Text='E.ClassName'/></On></Except></TryExcept>"),
              "");
    EXPECT_EQ(Log, (TLog{"FLinkedList"}));
}

TEST_F(LinkedListCommands, IterateReachesTheNextObjectWhenTheBodyUnlinksOrFreesTheCurrentOne)
{
    EXPECT_EQ(RunScript(Declarations, Build({{1, "a"}, {2, "b"}, {3, "c"}}) +
                                    "<l:LinkedList.Iterate Head='Head' ItemType='Node' RunningItem='R' Next='R.Next'>"
                                    "<Execute Statement=\"Calls := Calls + Format('%d ', R.Key)\"/>"
                                    "<Execute Statement='R.Next := Tail.Next'/></l:LinkedList.Iterate>"
                                    "<r:Reporter.Information Text='Calls'/>"),
              "");
    EXPECT_EQ(Log, (TLog{"1 2 3 "}));
    // A freed running object is never read again; Break ends the walk.
    EXPECT_EQ(RunScript(Declarations, Build({{1, "a"}, {2, "b"}, {3, "c"}}) +
                                    "<l:LinkedList.Iterate Head='Head' ItemType='Node' RunningItem='R' Next='R.Next'>"
                                    "<Execute Statement=\"Calls := Calls + Format('%d ', R.Key)\"/>"
                                    "<Break Condition='R.Key = 2'/><Free Expression='R'/></l:LinkedList.Iterate>"
                                    "<r:Reporter.Information Text='Calls'/>"),
              "");
    EXPECT_EQ(Log, (TLog{"1 2 "}));
}

// Only the part that names the culprit is looked for in the failure, so the wording around it may
// change without breaking a case.
TEST_F(LinkedListCommands, LoadErrors)
{
    struct TCase {
        std::string Body;
        std::string Part;
    };
    const TCase cases[] = {
        {"<l:LinkedList.MergeSort ItemType='Nothing' Head='Head' Next='Item.Next' IsInOrder='True' LinkUp='Link(ItemA, ItemB)'/>",
         "Nothing"},
        {"<l:LinkedList.MergeSort ItemType='Node' Head='Head' Next='Item.Next' IsInOrder='True'/>", "Attribuut \"LinkUp\""},
        // "ItemA" exists only while IsInOrder and LinkUp are compiled.
        {"<l:LinkedList.MergeSort ItemType='Node' Head='Head' Next='ItemA.Next' IsInOrder='True' LinkUp='Link(ItemA, ItemB)'/>",
         "ItemA"},
        {"<l:LinkedList.LinkUp Head='Head' Tail='Tail' Item=\"Node.Create(1, 'a')\" TailLinkStatement='Tail.Next := Item as Node'"
         " Extra='1'/>",
         "Attribuut \"Extra\""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Body);
        const std::string failure = RunScript(Declarations, c.Body);
        EXPECT_TRUE(Holds(failure, c.Part)) << failure;
    }
}

}  // namespace
