// Report targets: names and aliases, the default target, the reporter states.
#include "EngineFakes.h"
#include "Quorl/ReportTargetManager.h"

using namespace enginefakes;
using namespace Quorl;
using TestSupport::RaisedMessage;

namespace {

// The live reporter: counts lines per target and refuses iteration.
class TLiveReporter : public Rtl::TInterfacedObject, public Utils::IMultiTargetReporter {
    RTL_CLASS(TLiveReporter, Rtl::TInterfacedObject)
    RTL_INTERFACE_PARTS(Rtl::TInterfacedObject)
public:
    // Holds target index and text in order of arrival. Information and Error are recorded alike,
    // so a test tells them apart by position.
    std::vector<std::pair<int32_t, UnicodeString>> Lines;
    void BeginReport() override {}
    void EndReport() override {}
    void Information(int32_t TargetIndex, UnicodeString Text, Utils::TMarkupKind) override
    {
        Lines.emplace_back(TargetIndex, Text);
    }
    void Error(int32_t TargetIndex, UnicodeString Text) override { Lines.emplace_back(TargetIndex, Text); }
    void SetDefaultTarget(int32_t) override {}
    IPtr<Utils::IReportItemIterator> GetIterator(int32_t) override { Rtl::Raise<Rtl::Exception>(u"Operation not supported"); }
};

// Live has to stay declared before Manager, whose initializer uses it: members are initialised in
// the order of declaration. The fixture keeps its own reference to Live, so a test can read Lines
// after writing through the manager.
struct TFixture {
    IPtr<TLiveReporter> Live{new TLiveReporter()};
    IPtr<TReportTargetManager> Manager{new TReportTargetManager(IPtr<Utils::IMultiTargetReporter>(Live.get()))};
};

}  // namespace

TEST(ReportTargets, NamesAndAliasesShareOneCaseInsensitiveIndex)
{
    TFixture f;
    TReportTargetManager& m = *f.Manager;
    // Indices follow the order of registration: Main becomes 0 and Errors 1.
    m.RegisterTarget(u"Main", u"Main report");
    m.RegisterTarget(u"Errors", u"");
    // The clash is found regardless of case, and the message repeats the caller's spelling, not
    // the registered one.
    EXPECT_EQ(RaisedMessage<ETargetManager>([&] { m.RegisterTarget(u"MAIN", u"x"); }), u"Report target MAIN already exists");
    // The alias finds its target regardless of case too and from then on answers with that
    // target's index, 1.
    m.RegisterAlias(u"Fouten", u"ERRORS");
    EXPECT_EQ(m.GetTargetIndex(u"main"), 0);
    EXPECT_EQ(m.GetTargetIndex(u"fOUTEN"), 1);
    EXPECT_EQ(m.GetTargetIndex(u"Errors"), 1);

    // The rows run in order on one manager and cover an alias for an unknown target, an alias that
    // clashes with a target, a target that clashes with an alias, and a plain lookup. The last row
    // depends on the first: the refused alias Other must not have been entered.
    struct TCase {
        std::function<void()> Call;
        std::u16string Message;
    } cases[] = {
        {[&] { m.RegisterAlias(u"Other", u"Missing"); }, u"Report target Missing for alias Other not found"},
        {[&] { m.RegisterAlias(u"main", u"Errors"); }, u"Report target main already exists"},
        {[&] { m.RegisterTarget(u"FOUTEN", u""); }, u"Report target FOUTEN already exists"},
        {[&] { m.GetTargetIndex(u"Other"); }, u"Report target Other not found"},
    };
    for (const TCase& c : cases) EXPECT_EQ(RaisedMessage<ETargetManager>(c.Call), c.Message);
    // Refused calls changed nothing; aliases are no targets of their own.
    ASSERT_EQ(m.GetCount(), 2);
    EXPECT_EQ(m.GetTargetIdentifier(0), u"Main");
    EXPECT_EQ(m.GetTargetDescription(0), u"Main report");
    EXPECT_EQ(m.GetTargetIdentifier(1), u"Errors");
    // Two targets make 0 and 1 the valid indices; a bad index raises ERangeError, where a bad name
    // raises ETargetManager.
    EXPECT_EQ(RaisedMessage<Rtl::ERangeError>([&] { m.GetTargetDescription(2); }), u"Range check error");
    m.CheckDefaultTarget();   // targets were declared: nothing added
    EXPECT_EQ(m.GetCount(), 2);
}

TEST(ReportTargets, AProgramWithoutTargetsHasTheStandardTargetAtIndexZero)
{
    TFixture f;
    f.Manager->CheckDefaultTarget();
    ASSERT_EQ(f.Manager->GetCount(), 1);
    EXPECT_EQ(f.Manager->GetTargetIdentifier(0), u"");
    EXPECT_EQ(f.Manager->GetTargetDescription(0), u"Standard");
    // Its empty name is not entered: it is reached by index only.
    EXPECT_EQ(RaisedMessage<ETargetManager>([&] { f.Manager->GetTargetIndex(u""); }), u"Report target  not found");
    // A second call finds the standard target already there and adds no other.
    f.Manager->CheckDefaultTarget();
    EXPECT_EQ(f.Manager->GetCount(), 1);
}

TEST(ReportTargets, TheFirstReporterRequestFixesTheLiveReporter)
{
    TFixture f;
    TReportTargetManager& m = *f.Manager;
    EXPECT_EQ(m.ReportCacheState(), TReportTargetManager::rstNone);
    // The first request does not look at iteration: the live reporter refuses it itself.
    IPtr<Utils::IMultiTargetReporter> first = m.GetReporter({rsReport, rsIterator});
    // The cast picks the reporter interface inside the object, so that both sides compare as the
    // same pointer type.
    EXPECT_EQ(first.get(), static_cast<Utils::IMultiTargetReporter*>(f.Live.get()));
    EXPECT_EQ(m.GetReporter({rsReport}).get(), first.get());
    // From the second request on, the manager itself refuses iteration, because its choice of the
    // uncached reporter is already made.
    EXPECT_EQ(RaisedMessage<EQuorlLoaderEngine>([&] { m.GetReporter({rsIterator}); }),
              u"Report item Iteration is only supported on cached targets");
    // Lines may already have gone straight to the live reporter, so a cache can no longer be put
    // in front of it.
    EXPECT_EQ(RaisedMessage<EQuorlLoaderEngine>([&] { m.CreateCachedReporter(); }),
              u"Report cache could not be created, reporter already in use");
    EXPECT_FALSE(m.IsCached());
    // The first request moved the state on from rstNone, and the two refused calls left it there.
    EXPECT_EQ(m.ReportCacheState(), TReportTargetManager::rstUseNormal);
}

TEST(ReportTargets, TheCacheKeepsLinesAndWritesThemThrough)
{
    TFixture f;
    TReportTargetManager& m = *f.Manager;
    m.RegisterTarget(u"Main", u"");
    // The cache has to be made before any GetReporter call, which would otherwise settle on the
    // live reporter.
    m.CreateCachedReporter();
    EXPECT_TRUE(m.IsCached());
    EXPECT_EQ(RaisedMessage<EQuorlLoaderEngine>([&] { m.CreateCachedReporter(); }), u"Report cache already created");
    IPtr<Utils::IMultiTargetReporter> cache = m.GetReporter({rsIterator});
    ASSERT_TRUE(cache);
    EXPECT_NE(cache.get(), static_cast<Utils::IMultiTargetReporter*>(f.Live.get()));
    // Once the cache exists, requests with and without iteration get the same object.
    EXPECT_EQ(m.GetReporter({rsReport}).get(), cache.get());

    cache->BeginReport();
    cache->Information(0, u"one", Utils::TMarkupKind::mkNormal);
    cache->Error(0, u"two");
    // Both lines have reached the live reporter while the report is still open, so the cache does
    // not hold them back until EndReport.
    ASSERT_EQ(f.Live->Lines.size(), 2u);
    EXPECT_EQ(f.Live->Lines[1].second, u"two");

    // The cache reads back what the target received.
    struct TCollect : Rtl::TInterfacedObject, Utils::IIterateReporter {
        RTL_INTERFACE_PARTS(Rtl::TInterfacedObject)
    public:
        std::vector<UnicodeString> Texts;
        void Information(const UnicodeString& Text, Utils::TMarkupKind, bool&) override { Texts.push_back(Text); }
        // The mark shows that the cache remembers which lines were errors. The bool is left as it
        // came, and the iteration then delivers both lines.
        void Error(const UnicodeString& Text, bool&) override { Texts.push_back(u"!" + Text); }
    };
    IPtr<TCollect> collect(new TCollect());
    // Reads target 0 before EndReport: the kept lines can be iterated while the report is still
    // open.
    cache->GetIterator(0)->Iterate(collect.get());
    EXPECT_EQ(collect->Texts, (std::vector<UnicodeString>{u"one", u"!two"}));
    cache->EndReport();
}
