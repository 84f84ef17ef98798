// Data objects with a finalizer: a freed one is finalized at once; the ones
// still there when the run ends (kept in a global, dropped, a routine's
// local) are finalized then, newest first, while the program's variables
// still hold their values.
#include <gtest/gtest.h>

#include <string>

#include "FamilyScriptRun.h"

namespace {

using loaderparts::TLog;

struct Finalizers : ::testing::Test, familyscripts::TFamilyScriptRun {};

TEST_F(Finalizers, TheObjectsLeftAtTheEndAreFinalizedWhileTheGlobalsLive)
{
    const std::string declarations =
        "<Type><DataClass Identifier='TRes'><Field Identifier='N' Type='Integer'/>"
        "<VirtualMethod Identifier='Done' IsFinalizer='true'/></DataClass></Type>"
        "<Variables><Variable Identifier='Freed' Type='Integer' Init='0'/>"
        "<Variable Identifier='Keep' Type='TRes'/><Variable Identifier='Q' Type='TRes'/></Variables>"
        "<Procedures><Procedure Identifier='TRes.Finish' VirtualMethod='Done'><Block>"
        "<Execute Statement='Freed := Freed + 1'/>"
        "<r:Reporter.Information Text=\"Format('%d finalized, %d in all', N, Freed)\"/></Block></Procedure>"
        "<Procedure Identifier='MakeLocal'><Variables><Variable Identifier='L' Type='TRes'/></Variables>"
        "<Block><Execute Statement='L := TRes.Create(3)'/></Block></Procedure></Procedures>";
    const std::string body =
        "<Execute Statement='Keep := TRes.Create(1)'/>"
        "<Execute Statement='Q := TRes.Create(2)'/><Execute Statement='Q := ObjNil'/>"
        "<Execute Statement='MakeLocal'/>"
        "<Execute Statement='Q := TRes.Create(4)'/><Free Expression='Q'/>"
        "<r:Reporter.Information Text=\"Format('the block ends, %d in all', Freed)\"/>";
    EXPECT_EQ(RunScript(declarations, body), "");
    EXPECT_EQ(Log, (TLog{"4 finalized, 1 in all", "the block ends, 1 in all", "3 finalized, 2 in all",
                         "2 finalized, 3 in all", "1 finalized, 4 in all"}));
}

// Objects of several classes: the newest is finalized first whatever its
// class, and none is freed before all are finalized, so a query's
// finalizer still reaches the connection made before it.
TEST_F(Finalizers, TheObjectsOfEveryClassAreFinalizedNewestFirstBeforeAnyIsFreed)
{
    const std::string declarations =
        "<Type><DataClass Identifier='TConn'><Field Identifier='Name' Type='string'/>"
        "<VirtualMethod Identifier='Close' IsFinalizer='true'/></DataClass>"
        "<DataClass Identifier='TQuery'><Field Identifier='Conn' Type='TConn'/>"
        "<VirtualMethod Identifier='Close' IsFinalizer='true'/></DataClass></Type>"
        "<Variables><Variable Identifier='C' Type='TConn'/><Variable Identifier='Q' Type='TQuery'/></Variables>"
        "<Procedures><Procedure Identifier='TConn.Closed' VirtualMethod='Close'><Block>"
        "<r:Reporter.Information Text=\"'connection ' + Name + ' closed'\"/></Block></Procedure>"
        "<Procedure Identifier='TQuery.Closed' VirtualMethod='Close'><Block>"
        "<r:Reporter.Information Text=\"'query on ' + Conn.Name + ' closed'\"/></Block></Procedure></Procedures>";
    EXPECT_EQ(RunScript(declarations, "<Execute Statement=\"C := TConn.Create('db')\"/>"
                                      "<Execute Statement='Q := TQuery.Create(C)'/>"),
              "");
    EXPECT_EQ(Log, (TLog{"query on db closed", "connection db closed"}));
}

}  // namespace
