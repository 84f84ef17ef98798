// Header lists, the boundary stack, message parts, attachments, text parts
// and part collections as scripts reach them.
#include "CodeUnits/IndyWrappers.h"

#include "IdentReg/TypeIdentifierRegistration.h"
#include "LibrarySupport.h"
#include "Platform/Mail/Mail.h"
#include "Rtl/StringList.h"
#include "support/Raised.h"

using namespace CodeUnitsTest;
using namespace Platform::Mail;
using TestSupport::RaisedMessage;
using TestSupport::U8;

namespace {

struct IndyParts : TScriptVariables<8> {
    TResultCache &H = Caches[0], &G = Caches[1], &T = Caches[2], &S = Caches[3], &B = Caches[4], &O = Caches[5],
                 &N = Caches[6];

    IndyParts()
    {
        auto& t = L.Cache;
        auto* headers = Type(t.GetTIdHeaderList(TIdHeaderList::StaticClass()));
        auto* strings = Type(t.GetTStrings(Rtl::TStrings::StaticClass()));
        auto* object = Type(t.GetTObject(Rtl::TObject::StaticClass()));
        auto* boundary = Type(t.GetTIdMIMEBoundary(TIdMIMEBoundary::StaticClass()));
        Declare({u"H", u"G", u"T", u"S", u"B", u"O", u"N", u"V"},
                {headers, headers, strings, strings, boundary, object, object, object});
        TBoxedValue nil;
        SetObject(nil, nullptr);
        Put(N, nil);
    }
    std::string Error(const UnicodeString& Statement) { return U8(RaisedMessage([&] { Run(Statement); })); }
    int32_t Int(const UnicodeString& Expression)
    {
        const auto a = Eval<int32_t>(Expression);
        EXPECT_EQ(a.Status, sOk) << U8(Expression);
        return a.Value;
    }
    static Rtl::TObject* Held(const TResultCache& Cache) { return Cache.RecValue.VObject.Instance; }

    // What calling the member (a function when Function) Name of a qualifier with Args (Self first) raises.
    std::string Raised(void* Qualifier, UnicodeStringView Name, const std::vector<TArg>& Args, bool Function = false)
    {
        IdentReg::PRegistrationBaseRecord r = nullptr;
        EXPECT_TRUE(L.Register.HashedFindDeep(static_cast<IdentReg::PRegistrationBaseRecord>(Qualifier), Name,
                                              IdentReg::TIdentifierRegister::IdentifierHash(Name), r));
        CodeEval::TCodeElementServicesArray services;
        for (const TArg& a : Args) services.push_back(a.Provider.Query<ICodeElementServices>());
        auto call = IdentReg::As<IdentReg::TProcedureContainerRecord>(r)->RecFirstProcedure->RecClass->CreateBound(
            nullptr, nullptr, services);
        return U8(RaisedMessage([&] {
            if (Function)
                Ask<Rtl::TObject*>(call->GetValueProvider(false, bxVariant));
            else
                call->GetProcessItem(false)->Execute();
        }));
    }
};

TEST_F(IndyParts, HeaderListsFindValuesAndParametersIgnoringCase)
{
    Run(u"H := TIdHeaderList.Create(2)");
    Run(u"H.AddValue('subject', 'x')");
    Run(u"H.AddValue('Content-Type', 'text/plain; charset=utf-8')");
    EXPECT_EQ(Text(u"H.Values['Subject']"), "x");
    EXPECT_EQ(Int(u"H.IndexOfName('CONTENT-TYPE')"), 1);
    EXPECT_EQ(Text(u"H.Names[1]"), "Content-Type");
    EXPECT_EQ(Text(u"H.Params['content-type', 'Charset']"), "utf-8");
    // Quoted as the MIME quoting asks; read back without the quotes.
    Run(u"H.Params['Content-Type', 'name'] := 'a b.txt'");
    EXPECT_EQ(Text(u"H.Strings[1]"), "Content-Type: text/plain; charset=utf-8; name=\"a b.txt\"");
    EXPECT_EQ(Text(u"H.Params['Content-Type', 'name']"), "a b.txt");
    EXPECT_EQ(Text(u"H.AllParams['Content-Type']"), "charset=utf-8; name=\"a b.txt\"");
    Run(u"H.AllParams['Content-Type'] := 'format=flowed'");
    EXPECT_EQ(Text(u"H.Values['Content-Type']"), "text/plain; format=flowed");
    Run(u"H.Values['subject'] := 'y'");
    EXPECT_EQ(Text(u"H.Text"), "subject: y\nContent-Type: text/plain; format=flowed\n");
    Run(u"H.Values['Subject'] := ''");
    EXPECT_EQ(Int(u"H.Count"), 1);

    // The separator is the list's own, of any length.
    Run(u"H.NameValueSeparator := ' = '");
    Run(u"H.AddValue('X', '1')");
    EXPECT_EQ(Text(u"H.Strings[1] + '|' + H.Values['x']"), "X = 1|1");

    Run(u"S := TStringList.Create");
    Run(u"S.Add('From=a@b')");
    Run(u"S.Add('To=c@d')");
    Run(u"G := TIdHeaderList.Create(0)");
    Run(u"G.AddStdValues(S)");
    EXPECT_EQ(Text(u"G.Text"), "From: a@b\nTo: c@d\n");
    Run(u"S.Clear");
    Run(u"G.AddValue('to', 'e@f')");
    Run(u"G.ConvertToStdValues(S)");
    EXPECT_EQ(Text(u"S.CommaText"), "From=a@b,To=c@d,to=e@f");
    Run(u"S.Clear");
    Run(u"G.Extract('TO', S)");
    EXPECT_EQ(Text(u"S.CommaText"), "c@d,e@f");
}

TEST_F(IndyParts, QuotingOrdinalsAreTheLowByteAndUnknownOnesArePlain)
{
    const struct {
        const char16_t* Create;
        const char* Line;
    } cases[] = {
        {u"H := TIdHeaderList.Create(258)", "C: t; n=\"a b\""},   // 258 is QuoteMIME
        {u"H := TIdHeaderList.Create(1)", "C: t; n=\"a b\""},
        {u"H := TIdHeaderList.Create(0)", "C: t; n=a b"},
        {u"H := TIdHeaderList.Create(4)", "C: t; n=a b"},
    };
    for (const auto& c : cases) {
        Run(c.Create);
        Run(u"H.AddValue('C', 't')");
        Run(u"H.Params['C', 'n'] := 'a b'");
        EXPECT_EQ(Text(u"H.Strings[0]"), c.Line) << U8(c.Create);
        Run(u"H.Free");
    }
    EXPECT_EQ(static_cast<int>(TIdHeaderList(static_cast<uint8_t>(258 & 0xFF)).QuoteType()), QuoteMIME);
}

TEST_F(IndyParts, LongHeadersFoldAtBlanksAndUnfoldWhenRead)
{
    Run(u"H := TIdHeaderList.Create(0)");
    Run(u"H.FoldLength := 20");
    Run(u"H.AddValue('Subject', 'one two three four five six')");
    EXPECT_EQ(Text(u"H.Text"), "Subject: one two\n three four five six\n");
    EXPECT_EQ(Text(u"H.Values['Subject']"), "one two three four five six");
    Run(u"H.UnfoldLines := False");
    EXPECT_EQ(Text(u"H.Values['Subject']"), "one two");
    Run(u"H.UnfoldLines := True");
    // Replacing a folded header replaces all of its lines.
    Run(u"H.Values['subject'] := 'short'");
    EXPECT_EQ(Text(u"H.Text"), "Subject: short\n");

    // No folding: switched off, or a length of 0 or less (stored as given).
    for (const char16_t* off : {u"H.FoldLines := False", u"H.FoldLength := 0", u"H.FoldLength := -5"}) {
        Run(u"H.Clear");
        Run(u"H.FoldLines := True");
        Run(off);
        Run(u"H.AddValue('S', 'a b c d e f g h i j k l m n o p q r s t u v w x y z')");
        EXPECT_EQ(Int(u"H.Count"), 1) << U8(off);
    }
    EXPECT_EQ(Int(u"H.FoldLength"), -5);
    // A word longer than the limit stays whole.
    EXPECT_EQ(TIdHeaderList::Fold(u"S: abcdefghij klm", 4), (std::vector<UnicodeString>{u"S:", u" abcdefghij", u" klm"}));
}

TEST_F(IndyParts, StringListValuesReachTheHeaderListOnlyThroughAddStrings)
{
    Run(u"H := TIdHeaderList.Create(0)");
    Run(u"G := TIdHeaderList.Create(0)");
    Run(u"G.NameValueSeparator := '='");
    Run(u"G.AddValue('A', '1')");
    Run(u"T := H");
    // The override re-makes the header with the target's separator.
    Run(u"T.AddStrings(G)");
    EXPECT_EQ(Text(u"H.Strings[0]"), "A: 1");
    // Values through TStrings is the string list's, on '='.
    Run(u"T.Add('B=2')");
    EXPECT_EQ(Text(u"T.Values['B'] + '|' + T.Values['A'] + '|' + H.Values['A']"), "2||1");
    EXPECT_EQ(Int(u"T.Count"), 2);
    // Assign keeps copying lines as they are.
    Run(u"H.Assign(G)");
    EXPECT_EQ(Text(u"H.Text"), "A=1\n");
}

TEST_F(IndyParts, HeaderListArgumentsAreCheckedInRowOrder)
{
    Run(u"H := TIdHeaderList.Create(0)");
    Run(u"B := TIdMIMEBoundary.Create");
    Run(u"O := B");
    const struct {
        const char16_t* Statement;
        const char* Message;
    } raised[] = {
        {u"H.Params['n', O] := 'v'", "TIdHeaderListSetParamsProcedure: invalid value for parameter 3 (Param: string)"},
        {u"H.Extract('n', O)", "TIdHeaderListExtractProcedure: invalid value for parameter 3 (ADest: TStrings)"},
        {u"H.FoldLength := O", "TIdHeaderListSetFoldLengthProcedure: invalid value for parameter 2 (Value: Integer)"},
    };
    for (const auto& c : raised) EXPECT_EQ(Error(c.Statement), c.Message) << U8(c.Statement);
    EXPECT_EQ(Int(u"H.Count"), 0);
    EXPECT_EQ(Eval<UnicodeString>(u"H.Values[O]").Status, eInvalidParameter);
    EXPECT_EQ(Eval<Rtl::TObject*>(u"TIdHeaderList.Create('x')").Status, eInvalidParameter);

    TBoxedValue cls, self;
    SetClass(cls, Rtl::TStringList::StaticClass());
    auto* headers = L.Cache.GetTIdHeaderList(TIdHeaderList::StaticClass());
    EXPECT_EQ(Raised(headers, u"Create", {TArg(cls), I32(0)}, true),
              "TIdHeaderListCreateFunction: class is \"TStringList\" instead of subclass of a \"TIdHeaderList\"");
    SetObject(self, Held(B));
    EXPECT_EQ(Raised(headers, u"AddValue", {TArg(self), Str(u"a"), Str(u"b")}),
              "TIdHeaderListAddValueProcedure: instance is of class \"TIdMIMEBoundary\" instead of a subclass of "
              "\"TIdHeaderList\"");
    // Nil lists pass the check and add nothing.
    Run(u"H.AddStrings(N)");
    Run(u"H.AddStdValues(N)");
    EXPECT_EQ(Int(u"H.Count"), 0);
}

TEST_F(IndyParts, BoundaryStackPushesPopsAndAnswersWhenEmpty)
{
    Run(u"B := TIdMIMEBoundary.Create");
    Run(u"B.Push('b1', 0)");
    Run(u"B.Push('b2', 3)");
    EXPECT_EQ(Text(u"IntToStr(B.Count) + B.Boundary + IntToStr(B.ParentPart)"), "2b23");
    Run(u"B.Pop");
    EXPECT_EQ(Text(u"IntToStr(B.Count) + B.Boundary + IntToStr(B.ParentPart)"), "1b10");
    Run(u"B.Clear");
    Run(u"B.Pop");
    EXPECT_EQ(Text(u"IntToStr(B.Count) + B.Boundary + IntToStr(B.ParentPart)"), "0-1");
    Run(u"O := TStringList.Create");
    EXPECT_EQ(Error(u"B.Push('b', O)"),
              "TIdMIMEBoundaryPushProcedure: invalid value for parameter 3 (AParentPart: integer)");
    EXPECT_EQ(Int(u"B.Count"), 0);
}

}  // namespace
