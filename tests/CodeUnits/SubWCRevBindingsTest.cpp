// The working-copy revision bindings: a script over a real working copy,
// and over a recording object the arguments as the rows hand them on, the
// refusals, and the creator's class check.
#include "CodeEval/Exceptions.h"
#include "CodeEval/RequestFailures.h"
#include "CodeUnits/LibrarySupport.h"
#include "IdentReg/SubWCRevTypes.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "Platform/Svn/SubWCRev.h"
#include "Rtl/StringList.h"
#include "support/Raised.h"
#include "support/SvnWorkingCopies.h"

using namespace CodeUnitsTest;
using namespace Com::TypeLibs;
using TestSupport::RaisedMessage;

namespace {

// Records the flags it is handed; its properties answer fixed values.
class TRecordingSubWCRev : public Rtl::TInterfacedObject, public ISubWCRev {
    // The object is both a counted object and the interface itself, so one instance serves as the
    // value of a script variable and as the record that the test reads afterwards.
    RTL_CLASS(TRecordingSubWCRev, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, ISubWCRev, Com::IDispatch)
public:
    // Counts GetWCInfo and GetWCInfo2 only; the property getters leave it alone. That lets a test
    // show that a refused call never got here: the count stays at 2 after the refusal.
    int Calls = 0;
    // Holds the flags of the last call only. Its length tells which method was called: two entries
    // for GetWCInfo, three for GetWCInfo2.
    std::vector<int16_t> Flags;
    bool PathWasNull = false;
    // What every method returns. The getters store their value first and then return this, so with
    // a failure code here the value is filled in and the caller still has to act on the result.
    Rtl::HRESULT Answer = Rtl::S_OK;

    Rtl::HRESULT GetWCInfo(const Rtl::Char* P, int16_t A, int16_t B) noexcept override { return Record(P, {A, B}); }
    Rtl::HRESULT GetWCInfo2(const Rtl::Char* P, int16_t A, int16_t B, int16_t C) noexcept override
    {
        return Record(P, {A, B, C});
    }
// Each use makes one getter. The value goes through V unconditionally, so the caller must pass
// storage for it.
#define FAKE_VARIANT(Name, Value)                                            \
    Rtl::HRESULT Get_##Name(Com::OleVariant* V) noexcept override            \
    {                                                                        \
        *V = Value;                                                          \
        return Answer;                                                       \
    }
#define FAKE_FLAG(Name, Value)                                               \
    Rtl::HRESULT Get_##Name(int16_t* V) noexcept override                    \
    {                                                                        \
        *V = Value;                                                          \
        return Answer;                                                       \
    }
    // The values cover the different ways a variant can be answered: Empty for Revision, a number
    // for MinRev, a date for Date, text for Url and Null for Author. IsLocked gives 5, neither 0
    // nor -1, to show how a flag outside the usual two is read.
    FAKE_VARIANT(Revision, Com::OleVariant())
    FAKE_VARIANT(MinRev, Com::OleVariant(int32_t{3}))
    FAKE_VARIANT(MaxRev, Com::OleVariant(int32_t{9}))
    FAKE_VARIANT(Date, Com::OleVariant::Date(45000.5))
    FAKE_VARIANT(Url, Com::OleVariant(u"file:///r"))
    FAKE_VARIANT(Author, Com::OleVariant::Null())
    FAKE_FLAG(HasModifications, 0)
    FAKE_FLAG(HasUnversioned, 0)
    FAKE_FLAG(HasMixedRevisions, 0)
    FAKE_FLAG(HaveExternalsAllFixedRevision, 0)
    FAKE_FLAG(IsWcTagged, 0)
    FAKE_FLAG(IsSvnItem, 0)
    FAKE_FLAG(NeedsLocking, 0)
    FAKE_FLAG(IsLocked, 5)
    FAKE_VARIANT(LockCreationDate, Com::OleVariant())
    FAKE_VARIANT(LockOwner, Com::OleVariant())
    FAKE_VARIANT(LockComment, Com::OleVariant())
#undef FAKE_VARIANT
#undef FAKE_FLAG

private:
    // P is only compared with null during the call and never kept, so the caller's text need not
    // outlive it.
    Rtl::HRESULT Record(const Rtl::Char* P, std::vector<int16_t> F)
    {
        ++Calls;
        PathWasNull = !P;
        Flags = std::move(F);
        return Answer;
    }
};

// Gives the scripts three variables: S for the object a script creates, F already holding the
// recording object, and O holding an object that fits neither a flag nor a machine name.
struct SubWCRevBindings : TScriptVariables<3> {
    // Not deleted by the fixture: the interface pointer put into F's slot holds the object. The
    // tests read Fake while F still has it, so a script here must not assign F.
    TRecordingSubWCRev* Fake = new TRecordingSubWCRev;
    // O is given the address of this member, so the scripts that use O must run while the fixture
    // lives.
    Rtl::TStringList Object;

    SubWCRevBindings()
    {
        // Comes before any script runs, because CoSubWCRev.Create needs the class to be registered
        // by then.
        Platform::Svn::RegisterSubWCRevClasses();
        auto* wc = L.Cache.GetISubWCRev(&IdentReg::TypeInfoISubWCRev);
        // The order of the names fixes the slots used below: S is Caches[0], F is Caches[1] and O
        // is Caches[2].
        Declare({u"S", u"F", u"O"}, {Type(wc), Type(wc), Type(L.Cache.GetTObject(Rtl::TObject::StaticClass()))});
        // Through a reference: a pointer cast tests for null, and GCC then
        // takes the untaken branch's value for one that may be uninitialized.
        PutInterface(Caches[1], IPtr<Rtl::IInterface>(&static_cast<ISubWCRev&>(*Fake)));
        TBoxedValue o;
        SetObject(o, &Object);
        Put(Caches[2], o);
    }
    // "Kind text" of an expression; variants as "Variant" and their type number.
    std::string Show(const UnicodeString& Code)
    {
        TBoxedValueGuard v;
        const TProviderResult s = L.Expr(Code)->GetValue(v.Value);
        // A status without a value becomes its text, so a table of expectations can hold values
        // and missing values in one string form.
        if (!IsValueDelivered(s)) return TLibrary::StatusText(s);
        // Only the type number is shown for a variant, for example "Variant 1" for Null, which has
        // no text of its own to compare.
        if (v.Value.VType == bxVariant) return "Variant " + std::to_string(v.Value.VVariant->Value().VarType());
        return Rtl::ToUtf8(BoxedValueTypeToName(v.Value.VType)) + " " + Rtl::ToUtf8(BoxedValueToText(v.Value));
    }
    // The path goes between the quotes as it is, so it must not contain a single quote, which
    // would end the literal early.
    static UnicodeString Lit(const std::string& Path) { return u"'" + Rtl::FromUtf8(Path) + u"'"; }
};

}  // namespace

// Walks the folder, then a single file, then a missing path, all with the same S, so each step
// also shows what a new walk does to the results of the one before.
TEST_F(SubWCRevBindings, AScriptReadsAWorkingCopy)
{
    TestSupport::TSvnWorkingCopies copies;
    ASSERT_TRUE(copies.Made);
    Run(u"S := CoSubWCRev.Create");
    EXPECT_EQ(Show(u"S.Revision"), TLibrary::StatusText(sNoValue));   // nothing before any walk
    // The flags answer even without a walk, unlike Revision above, which has no value yet.
    EXPECT_EQ(Show(u"S.IsSvnItem"), "Boolean False");
    Run(u"S.GetWCInfo(" + Lit(copies.Main) + u", True, True)");
    // The expected values hang together: revisions from 2 to 5 in one copy mean that
    // HasMixedRevisions must be True. The folder itself has no lock, so the three lock properties
    // give no value while IsLocked is a plain False.
    const struct {
        const char16_t* Code;
        std::string Shown;
    } cases[] = {
        {u"S.Revision", "Int32 4"},
        {u"S.MinRev", "Int32 2"},
        {u"S.MaxRev", "Int32 5"},
        {u"S.Author", "UnicodeString alice"},
        {u"S.Url", "UnicodeString " + copies.Url + "/trunk"},
        {u"S.HasModifications", "Boolean True"},
        {u"S.HasUnversioned", "Boolean True"},
        {u"S.HasMixedRevisions", "Boolean True"},
        {u"S.HaveExternalsAllFixedRevision", "Boolean True"},
        {u"S.IsWcTagged", "Boolean False"},
        {u"S.IsSvnItem", "Boolean True"},
        {u"S.NeedsLocking", "Boolean False"},
        {u"S.IsLocked", "Boolean False"},
        {u"S.LockCreationDate", TLibrary::StatusText(sNoValue)},
        {u"S.LockOwner", TLibrary::StatusText(sNoValue)},
        {u"S.LockComment", TLibrary::StatusText(sNoValue)},
    };
    for (const auto& c : cases) EXPECT_EQ(Show(c.Code), c.Shown) << Rtl::ToUtf8(c.Code);
    // The commit time differs from run to run, so only the kind is compared: "Extended " is nine
    // characters long.
    EXPECT_EQ(Show(u"S.Date").substr(0, 9), "Extended ");
    // The results now belong to a.txt alone. LockOwner, which had no value after the walk of the
    // folder, gives alice here.
    Run(u"S.GetWCInfo2(" + Lit(copies.Main + "/a.txt") + u", True, False, False)");
    EXPECT_EQ(Show(u"S.LockOwner"), "UnicodeString alice");
    EXPECT_EQ(Show(u"S.LockCreationDate").substr(0, 9), "Extended ");

    const auto raised = TestSupport::Raised([&] { Run(u"S.GetWCInfo(" + Lit(copies.Root + "/none") + u", True, True)"); });
    auto* ole = dynamic_cast<Com::EOleException*>(raised.get());
    // The cast gives null for any other exception or for none, so this has to stop the test before
    // ole is used below.
    ASSERT_NE(ole, nullptr);
    // 0x80070002 is the Win32 error 2, file not found, wrapped as an HRESULT. ErrorCode is
    // compared as unsigned because the literal does not fit a signed 32-bit value.
    EXPECT_EQ(static_cast<uint32_t>(ole->ErrorCode), 0x80070002u);
}

// Outside a working copy, as before any walk, every property but the flags
// is empty and IsSvnItem false; a use of one fails with a cause that names
// the function and the argument, and the property that gave nothing.
TEST_F(SubWCRevBindings, OutsideAWorkingCopyThePropertiesAreEmptyAndTheirUsesNameThem)
{
    TestSupport::TSvnWorkingCopies copies;
    ASSERT_TRUE(copies.Made);
    Run(u"S := CoSubWCRev.Create");
    // Both passes use the same S and the same expectations, so an object that has not walked and
    // one that walked outside a working copy must look alike to a script. The order matters: the
    // first pass needs S untouched.
    for (const bool walked : {false, true}) {
        SCOPED_TRACE(walked ? "outside a working copy" : "before a walk");
        if (walked) Run(u"S.GetWCInfo(" + Lit(copies.Root) + u", True, True)");
        for (const char16_t* name : {u"Revision", u"MinRev", u"MaxRev", u"Date", u"Url", u"Author", u"LockCreationDate",
                                     u"LockOwner", u"LockComment"}) {
            // These two functions take a missing value as an answer and do not fail on it, which
            // gives scripts a way to test a property before using it.
            EXPECT_EQ(Show(u"IsEmpty(S." + UnicodeString(name) + u")"), "Boolean True") << Rtl::ToUtf8(name);
            EXPECT_EQ(Show(u"IsNullOrEmpty(S." + UnicodeString(name) + u")"), "Boolean True") << Rtl::ToUtf8(name);
        }
        EXPECT_EQ(Show(u"S.IsSvnItem"), "Boolean False");
        // Needed is the kind the caller would have asked for. The first three causes name a
        // function and its parameter before the property; the last three have no such parameter,
        // so the cause is the property alone.
        const struct {
            const char16_t* Code;
            TBoxedValueKind Needed;
            const char* Cause;
        } uses[] = {
            {u"IntToStr(S.Revision)", bxUnicodeString,
             "TIntToStrFunction: invalid value for parameter 1 (Value: Int64): no value: ISubWCRevGetRevisionFunction gives none"},
            {u"FormatDateTime('yyyy', S.Date)", bxUnicodeString,
             "TFormatDateTimeFunction: invalid value for parameter 2 (DateTime: TDateTime): no value: "
             "ISubWCRevGetDateFunction gives none"},
            {u"Format('%s', S.Url)", bxUnicodeString,
             "TFormatFunction: invalid value for parameter 2 (Arg[0]: TBoxedValue): no value: ISubWCRevGetUrlFunction gives none"},
            {u"'by ' + S.Author", bxUnicodeString, "no value: ISubWCRevGetAuthorFunction gives none"},
            {u"S.MaxRev + 1", bxInt32, "no value: ISubWCRevGetMaxRevFunction gives none"},
            {u"S.LockOwner", bxUnicodeString, "no value: ISubWCRevGetLockOwnerFunction gives none"},
        };
        for (const auto& u : uses) {
            // The provider is kept in a variable because the cause is worked out afterwards from
            // this same provider and the status it gave.
            const IPtr<IValueProvider> p = L.Expr(u.Code);
            TBoxedValueGuard v;
            const TProviderResult status = p->GetValue(v.Value);
            EXPECT_FALSE(IsValueDelivered(status)) << Rtl::ToUtf8(u.Code);
            EXPECT_EQ(Rtl::ToUtf8(CodeEval::RequestFailureCause(*p, status, u.Needed)), u.Cause);
        }
    }
}

TEST_F(SubWCRevBindings, ArgumentsReachTheObjectAsTheRowsHandThemOn)
{
    // A script's True must arrive as -1, the COM form of true, not as 1; False arrives as 0.
    Run(u"F.GetWCInfo2('p', True, True, True)");
    EXPECT_EQ(Fake->Flags, (std::vector<int16_t>{-1, -1, -1}));
    Run(u"F.GetWCInfo('', False, True)");
    EXPECT_EQ(Fake->Flags, (std::vector<int16_t>{0, -1}));
    EXPECT_TRUE(Fake->PathWasNull);   // an empty WideString is handed on as null
    EXPECT_EQ(Fake->Calls, 2);

    // O is the second argument in the script but parameter 3 in the message, since the object
    // before the dot takes the first place.
    EXPECT_EQ(Rtl::ToUtf8(RaisedMessage<CodeEval::EInvalidParameterValue>([&] { Run(u"F.GetWCInfo('p', O, True)"); })),
              "ISubWCRevGetWCInfoProcedure: invalid value for parameter 3 (folders: WordBool)");
    // Still two: the arguments are checked before the object is called.
    EXPECT_EQ(Fake->Calls, 2);

    EXPECT_EQ(Show(u"F.IsLocked"), "Boolean True");   // any non-zero VARIANT_BOOL
    EXPECT_EQ(Show(u"F.Revision"), TLibrary::StatusText(sNoValue));   // Empty is no value
    EXPECT_EQ(Show(u"F.Author"), "Variant 1");                         // Null is one
    // The number comes out of its variant as a plain Int32, and the date below as the
    // floating-point number it holds, 45000 days and a half.
    EXPECT_EQ(Show(u"F.MinRev"), "Int32 3");
    EXPECT_EQ(Show(u"F.Date"), "Extended 45000.5");
    // Set last, because from here on every call to the object fails. A property and a procedure
    // must both turn the failed result into an EOleException.
    Fake->Answer = Rtl::E_FAIL;
    EXPECT_NE(dynamic_cast<Com::EOleException*>(TestSupport::Raised([&] { Show(u"F.MaxRev"); }).get()), nullptr);
    EXPECT_NE(dynamic_cast<Com::EOleException*>(TestSupport::Raised([&] { Run(u"F.GetWCInfo('p', True, True)"); }).get()),
              nullptr);
}

TEST_F(SubWCRevBindings, TheCreatorChecksItsClassAndItsMachineName)
{
    // An object is not a machine name, so the call yields a status and raises nothing.
    EXPECT_EQ(Show(u"CoSubWCRev.CreateRemote(O)"), TLibrary::StatusText(eInvalidParameter));
    // An empty machine name creates the object on this machine, and it behaves like one from
    // Create.
    Run(u"S := CoSubWCRev.CreateRemote('')");
    EXPECT_EQ(Show(u"S.IsSvnItem"), "Boolean False");

    // The class comes from the script only as a typed request; here from a constant provider.
    auto* qualifier = static_cast<IdentReg::PRegistrationBaseRecord>(L.Cache.GetCoSubWCRev(CoSubWCRev::StaticClass()));
    IdentReg::PRegistrationBaseRecord r = nullptr;
    // The search takes the hash along with the name, and both must come from the same text. The
    // test stops here on a miss because r is used next.
    ASSERT_TRUE(L.Register.HashedFindDeep(qualifier, u"Create", IdentReg::TIdentifierRegister::IdentifierHash(u"Create"), r));
    auto* create = IdentReg::As<IdentReg::TProcedureContainerRecord>(r)->RecFirstProcedure->RecClass;
    TBoxedValue cls;
    SetClass(cls, Rtl::TStringList::StaticClass());
    // The argument is marked constant and holds a real class, but one that does not descend from
    // CoSubWCRev.
    CodeEval::TCodeElementServicesArray args{TArg(cls, sOk, true).Provider.Query<ICodeElementServices>()};
    // Binding with the wrong class raises nothing. The check is made when the value is asked for,
    // which is why only that call is inside the lambda below.
    const IPtr<IValueProvider> call = create->CreateBound(nullptr, nullptr, args)->GetValueProvider(false, bxVariant);
    EXPECT_EQ(Rtl::ToUtf8(RaisedMessage<CodeEval::ESelfReference>([&] { Ask<IPtr<Rtl::IInterface>>(call); })),
              "CoSubWCRevCreateFunction: class is \"TStringList\" instead of subclass of a \"CoSubWCRev\"");
}
