// Header lists, the boundary stack, message parts, attachments, text parts
// and part collections as scripts reach them.
#include "CodeUnits/IndyWrappers.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "IdentReg/TypeIdentifierRegistration.h"
#include "LibrarySupport.h"
#include "Platform/Mail/Clients.h"
#include "Rtl/StringList.h"
#include "support/Raised.h"

using namespace CodeUnitsTest;
using namespace Platform::Mail;
using TestSupport::RaisedMessage;
using TestSupport::U8;

namespace {

// The fixture holds script variables for header lists, parts, collections and plain objects,
// reachable from C++ through the references below. A test runs script statements against them,
// then checks either a script expression or the variable's cache.
struct IndyParts : TScriptVariables<15> {
    // A reference's index has to equal the position of its letter in the Declare call, whatever
    // the order written here: V is Caches[7] because it is the eighth name there. The fifteenth
    // variable, Z, has no reference.
    TResultCache &H = Caches[0], &G = Caches[1], &T = Caches[2], &S = Caches[3], &B = Caches[4], &O = Caches[5],
                 &N = Caches[6], &P = Caches[8], &X = Caches[9], &C = Caches[10], &K = Caches[11], &A = Caches[12], &V = Caches[7], &W = Caches[13];

    IndyParts()
    {
        auto& t = L.Cache;
        auto* headers = Type(t.GetTIdHeaderList(TIdHeaderList::StaticClass()));
        auto* strings = Type(t.GetTStrings(Rtl::TStrings::StaticClass()));
        auto* object = Type(t.GetTObject(Rtl::TObject::StaticClass()));
        auto* boundary = Type(t.GetTIdMIMEBoundary(TIdMIMEBoundary::StaticClass()));
        auto* part = Type(t.GetTIdMessagePart(TIdMessagePart::StaticClass()));
        auto* text = Type(t.GetTIdText(TIdText::StaticClass()));
        auto* parts = Type(t.GetTIdMessageParts(TIdMessageParts::StaticClass()));
        auto* collection = Type(t.GetTCollection(Rtl::TCollection::StaticClass()));
        auto* attachment = Type(t.GetTIdAttachment(TIdAttachment::StaticClass()));
        auto* message = Type(t.GetTIdMessage(TIdMessage::StaticClass()));
        auto* smtp = Type(t.GetTIdSMTP(TIdSMTP::StaticClass()));
        // Names and types pair up by position, so a new variable needs an entry in both lists and
        // a larger count in the base. T and K have the base types TStrings and TCollection, so a
        // script can reach a header list or a part collection through the members of its base.
        Declare({u"H", u"G", u"T", u"S", u"B", u"O", u"N", u"V", u"P", u"X", u"C", u"K", u"A", u"W", u"Z"},
                {headers, headers, strings, strings, boundary, object, object, message, part, text, parts, collection,
                 attachment, smtp, object});
        // N keeps a nil object, so a script can pass nil where an object argument is expected.
        TBoxedValue nil;
        SetObject(nil, nullptr);
        Put(N, nil);
    }

    // What calling the member (a function when Function) Name of a qualifier with Args (Self first) raises.
    std::string Raised(void* Qualifier, UnicodeStringView Name, const std::vector<TArg>& Args, bool Function = false)
    {
        // The call is bound straight from the registration record instead of from script text, so
        // a Self or a class that does not fit the qualifier can be handed in.
        IdentReg::PRegistrationBaseRecord r = nullptr;
        EXPECT_TRUE(L.Register.HashedFindDeep(static_cast<IdentReg::PRegistrationBaseRecord>(Qualifier), Name,
                                              IdentReg::TIdentifierRegister::IdentifierHash(Name), r));
        CodeEval::TCodeElementServicesArray services;
        for (const TArg& a : Args) services.push_back(a.Provider.Query<ICodeElementServices>());
        // This takes the first overload, which suits members that are registered once.
        auto call = IdentReg::As<IdentReg::TProcedureContainerRecord>(r)->RecFirstProcedure->RecClass->CreateBound(
            nullptr, nullptr, services);
        // Binding happens before the guarded lambda, so the message comes from running the call: a
        // function runs when its value is asked for, a procedure when its process item executes.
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
    // The ordinal picks how parameter values are quoted; 2 gives the MIME quoting seen in the name
    // parameter further down.
    Run(u"H := TIdHeaderList.Create(2)");
    Run(u"H.AddValue('subject', 'x')");
    Run(u"H.AddValue('Content-Type', 'text/plain; charset=utf-8')");
    EXPECT_EQ(Text(u"H.Values['Subject']"), "x");
    EXPECT_EQ(Int(u"H.IndexOfName('CONTENT-TYPE')"), 1);
    EXPECT_EQ(Text(u"H.Names[1]"), "Content-Type");
    EXPECT_EQ(Text(u"H.Params['content-type', 'Charset']"), "utf-8");
    // Quoted as the MIME quoting asks; read back without the quotes.
    Run(u"H.Params['Content-Type', 'name'] := 'a b.txt'");
    // The new parameter goes after the existing charset, and the blank in the value is what brings
    // in the quotes.
    EXPECT_EQ(Text(u"H.Strings[1]"), "Content-Type: text/plain; charset=utf-8; name=\"a b.txt\"");
    EXPECT_EQ(Text(u"H.Params['Content-Type', 'name']"), "a b.txt");
    EXPECT_EQ(Text(u"H.AllParams['Content-Type']"), "charset=utf-8; name=\"a b.txt\"");
    // Writing AllParams replaces the whole parameter tail, so charset and name both go, while the
    // value before the first semicolon stays.
    Run(u"H.AllParams['Content-Type'] := 'format=flowed'");
    EXPECT_EQ(Text(u"H.Values['Content-Type']"), "text/plain; format=flowed");
    Run(u"H.Values['subject'] := 'y'");
    EXPECT_EQ(Text(u"H.Text"), "subject: y\nContent-Type: text/plain; format=flowed\n");
    // An empty value removes the header: of the two lines, Content-Type is left at index 0, and
    // the next header added gets index 1.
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
    // Each name=value line is split at the equals sign and joined again with the header list's own
    // separator.
    Run(u"G.AddStdValues(S)");
    EXPECT_EQ(Text(u"G.Text"), "From: a@b\nTo: c@d\n");
    Run(u"S.Clear");
    // A header whose name is already there is added beside the first one and keeps its own
    // spelling, so G now has To and to.
    Run(u"G.AddValue('to', 'e@f')");
    Run(u"G.ConvertToStdValues(S)");
    EXPECT_EQ(Text(u"S.CommaText"), "From=a@b,To=c@d,to=e@f");
    Run(u"S.Clear");
    // Extract appends values without their names, and the name matches both To and to.
    Run(u"G.Extract('TO', S)");
    EXPECT_EQ(Text(u"S.CommaText"), "c@d,e@f");
}

// The ordinal is cut to its low byte before it picks a quoting: 258 is 256 + 2 and acts as 2.
// Ordinal 4 matches no quoting, so the blank goes out without quotes, as with 0.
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
}

TEST_F(IndyParts, LongHeadersFoldAtBlanksAndUnfoldWhenRead)
{
    Run(u"H := TIdHeaderList.Create(0)");
    Run(u"H.FoldLength := 20");
    Run(u"H.AddValue('Subject', 'one two three four five six')");
    // With a limit of 20, "Subject: one two" has 16 characters and " three" would make it 22, so
    // the line breaks there. The second line, with its leading blank, has exactly 20 and still
    // fits.
    EXPECT_EQ(Text(u"H.Text"), "Subject: one two\n three four five six\n");
    EXPECT_EQ(Text(u"H.Values['Subject']"), "one two three four five six");
    Run(u"H.UnfoldLines := False");
    // Without unfolding, a read sees just the first physical line of the header.
    EXPECT_EQ(Text(u"H.Values['Subject']"), "one two");
    Run(u"H.UnfoldLines := True");
    // Replacing a folded header replaces all of its lines.
    Run(u"H.Values['subject'] := 'short'");
    EXPECT_EQ(Text(u"H.Text"), "Subject: short\n");

    // No folding: switched off, or a length of 0 or less (stored as given).
    for (const char16_t* off : {u"H.FoldLines := False", u"H.FoldLength := 0", u"H.FoldLength := -5"}) {
        // Both resets are needed so that each case switches folding off by itself: the first case
        // leaves FoldLines False, which would hide the effect of the two length cases.
        Run(u"H.Clear");
        Run(u"H.FoldLines := True");
        Run(off);
        // The header is 54 characters long with many blanks, well over the earlier limit of 20, so
        // one line proves that nothing was folded.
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
    // T and H now refer to one object, but calls through T resolve to the members registered for
    // TStrings.
    Run(u"T := H");
    // The override re-makes the header with the target's separator.
    Run(u"T.AddStrings(G)");
    EXPECT_EQ(Text(u"H.Strings[0]"), "A: 1");
    // Values through TStrings is the string list's, on '='.
    Run(u"T.Add('B=2')");
    // Through T the lookup splits at the equals sign, so it finds B=2 but nothing in "A: 1".
    // Through H it splits at the list's own separator and finds A.
    EXPECT_EQ(Text(u"T.Values['B'] + '|' + T.Values['A'] + '|' + H.Values['A']"), "2||1");
    EXPECT_EQ(Int(u"T.Count"), 2);
    // Assign keeps copying lines as they are.
    Run(u"H.Assign(G)");
    // Assign drops the old lines and takes "A=1" over unchanged, unlike AddStrings above, which
    // gave "A: 1".
    EXPECT_EQ(Text(u"H.Text"), "A=1\n");
}

TEST_F(IndyParts, HeaderListArgumentsAreCheckedInRowOrder)
{
    Run(u"H := TIdHeaderList.Create(0)");
    Run(u"B := TIdMIMEBoundary.Create");
    // O holds a boundary object, which is no string, no integer and no TStrings, so one variable
    // serves as the wrong argument in every row.
    Run(u"O := B");
    // Self counts as parameter 1. In H.Params['n', O] the name is therefore 2 and O is 3.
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
    // A failed read is reported as a status by Eval, whereas the statements above raise a message.
    EXPECT_EQ(Eval<UnicodeString>(u"H.Values[O]").Status, eInvalidParameter);
    EXPECT_EQ(Eval<Rtl::TObject*>(u"TIdHeaderList.Create('x')").Status, eInvalidParameter);

    TBoxedValue cls, self;
    SetClass(cls, Rtl::TStringList::StaticClass());
    auto* headers = L.Cache.GetTIdHeaderList(TIdHeaderList::StaticClass());
    // TStringList is an ancestor of TIdHeaderList, and an ancestor is refused just like an
    // unrelated class.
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
    // The three answers are joined into one string: count 2, boundary b2, parent part 3 read as
    // "2b23".
    EXPECT_EQ(Text(u"IntToStr(B.Count) + B.Boundary + IntToStr(B.ParentPart)"), "2b23");
    Run(u"B.Pop");
    EXPECT_EQ(Text(u"IntToStr(B.Count) + B.Boundary + IntToStr(B.ParentPart)"), "1b10");
    Run(u"B.Clear");
    // Pop on an empty stack does nothing. The stack then answers count 0, an empty boundary and
    // parent part -1, which gives "0-1".
    Run(u"B.Pop");
    EXPECT_EQ(Text(u"IntToStr(B.Count) + B.Boundary + IntToStr(B.ParentPart)"), "0-1");
    Run(u"O := TStringList.Create");
    EXPECT_EQ(Error(u"B.Push('b', O)"),
              "TIdMIMEBoundaryPushProcedure: invalid value for parameter 3 (AParentPart: integer)");
    EXPECT_EQ(Int(u"B.Count"), 0);
}

TEST_F(IndyParts, PartTypesAnswerForClassesAndObjectsAndVersionForEveryComponent)
{
    Run(u"X := TIdText.Create(N, N)");
    Run(u"A := TIdAttachment.Create(N)");
    EXPECT_EQ(Held(A)->ClassType(), TIdAttachment::StaticClass());
    // PartType is a class function, so it is asked of bare classes as well as of objects. The base
    // TIdMessagePart answers 1, the same as an attachment; a text part answers 0.
    const struct {
        const char16_t* Expression;
        int32_t Type;
    } cases[] = {
        {u"TIdAttachment.PartType", 1}, {u"TIdMessagePart.PartType", 1}, {u"TIdText.PartType", 0},
        {u"X.PartType", 0},             {u"A.PartType", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(Int(c.Expression), c.Type) << U8(c.Expression);
    TBoxedValue nil;
    SetClass(nil, nullptr);
    EXPECT_EQ(Raised(L.Cache.GetTIdMessagePart(TIdMessagePart::StaticClass()), u"PartType", {TArg(nil)}, true),
              "TIdMessagePartPartTypeFunction: class cannot be nil");

    // Both objects live on the stack and the variables merely borrow them, so V and W are set back
    // to nil before the function ends and destroys them.
    TIdMessage message(nullptr);
    TIdSMTP smtp(nullptr);
    PutObject(V, &message);
    PutObject(W, &smtp);
    EXPECT_EQ(Text(u"V.Version + '|' + W.Version"), "10.6.2.5366|10.6.2.5366");
    PutObject(V, nullptr);
    PutObject(W, nullptr);
}

TEST_F(IndyParts, PartPropertiesCharSetsAndAttachmentContent)
{
    Run(u"A := TIdAttachment.Create(N)");
    Run(u"A.CharSet := 'x'");
    // GetCharSet parses the content type it is given and ignores the part's own CharSet property.
    EXPECT_EQ(Text(u"A.GetCharSet('text/plain; charset=utf-8') + '|' + A.CharSet"), "utf-8|x");
    // A content type without a charset gives an empty string, and an empty content type resolves
    // to text/plain.
    EXPECT_EQ(Text(u"A.GetCharSet('text/plain') + '|' + A.ResolveContentType('') + '|' + A.ResolveContentType('a/b')"),
              "|text/plain|a/b");
    EXPECT_EQ(Int(u"A.ParentPart"), -1);
    Run(u"A.ContentTransfer := 'base64'");
    EXPECT_EQ(Eval<bool>(u"A.IsEncoded").Value, true);

    Run(u"O := TStringList.Create");
    EXPECT_EQ(Error(u"A.ParentPart := O"),
              "TIdMessagePartSetParentPartProcedure: invalid value for parameter 2 (Value: integer)");
    EXPECT_EQ(Error(u"A.SaveToFile(O)"),
              "TIdAttachmentSaveToFileProcedure: invalid value for parameter 2 (FileName: String)");
    EXPECT_EQ(Error(u"A.LoadFromStream(N)"), "Argument must not be nil");

    // Bytes of every value go through a file and back unchanged.
    const auto dir = std::filesystem::temp_directory_path() / ("tl-att-" + std::to_string(::getpid()));
    // The process id in the directory name keeps test processes that run at the same time apart.
    std::filesystem::create_directories(dir);
    std::string bytes;
    // Since 7 is odd, i * 7 passes through all 256 byte values before it repeats, so the 512 bytes
    // hold each value twice, zero and line breaks included.
    for (int i = 0; i < 512; ++i) bytes += static_cast<char>(i * 7);
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before the script loads it.
    std::ofstream(dir / "in.bin", std::ios::binary) << bytes;
    const UnicodeString in = Rtl::FromUtf8((dir / "in.bin").string()), out = Rtl::FromUtf8((dir / "out.bin").string());
    Run(u"A.LoadFromFile('" + in + u"')");
    Run(u"A.SaveToFile('" + out + u"')");
    std::ifstream saved(dir / "out.bin", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), bytes);
    EXPECT_NE(Error(u"A.LoadFromFile('" + in + u".missing')"), "");
    std::filesystem::remove_all(dir);

    // A text part is no attachment.
    Run(u"X := TIdText.Create(N, N)");
    TBoxedValue self;
    SetObject(self, Held(X));
    EXPECT_EQ(Raised(L.Cache.GetTIdAttachment(TIdAttachment::StaticClass()), u"LoadFromFile", {TArg(self), Str(u"f")}),
              "TIdAttachmentLoadFromFileProcedure: instance is of class \"TIdText\" instead of a subclass of "
              "\"TIdAttachment\"");

    // The header lists are the part's: Free is refused, the part keeps working.
    Run(u"A.Headers.AddValue('X-A', '1')");
    EXPECT_NE(Error(u"A.Headers.Free").find("is not owned by the script"), std::string::npos);
    EXPECT_EQ(Text(u"A.Headers.Values['x-a']"), "1");
    Run(u"H := TIdHeaderList.Create(0)");
    Run(u"H.AddValue('X-B', '2')");
    Run(u"A.ExtraHeaders := H");
    // Clearing H afterwards shows that the assignment copied the lines instead of keeping a
    // reference to H.
    Run(u"H.Clear");
    EXPECT_EQ(Text(u"A.ExtraHeaders.Text"), "X-B: 2\n");
    EXPECT_EQ(Error(u"A.ExtraHeaders := N"), "Cannot assign a nil to a TIdHeaderList");
}

TEST_F(IndyParts, PartCollectionsHoldTextPartsAndRecountOnRequest)
{
    TIdMessage message(nullptr);
    PutObject(O, &message);
    Run(u"C := TIdMessageParts.Create(O)");
    EXPECT_EQ(Eval<Rtl::TObject*>(u"C.OwnerMessage").Value, &message);
    // Add on a part collection answers nil and leaves the collection empty; parts join by being
    // created with the collection as their argument.
    Run(u"P := C.Add");
    EXPECT_EQ(Held(P), nullptr);
    EXPECT_EQ(Int(u"C.Count"), 0);

    Run(u"S := TStringList.Create");
    Run(u"S.Text := 'a' + #10 + 'b' + #10 + 'c'");
    Run(u"X := TIdText.Create(C, S)");
    // Growing S after the part was built shows that the constructor copied the lines: the body
    // keeps its three until it is assigned again.
    Run(u"S.Add('d')");
    EXPECT_EQ(Int(u"C.Count"), 1);
    EXPECT_EQ(Int(u"C[0].PartType"), 0);
    EXPECT_EQ(Int(u"X.Body.Count"), 3);
    EXPECT_EQ(Eval<bool>(u"X.IsBodyEncodingRequired").Value, false);
    Run(u"X.Body := S");
    EXPECT_EQ(Int(u"X.Body.Count"), 4);
    // Character 233 lies outside ASCII, and that alone turns the answer from False to True.
    Run(u"X.Body.Add('caf' + #233)");
    EXPECT_EQ(Eval<bool>(u"X.IsBodyEncodingRequired").Value, true);
    EXPECT_EQ(Eval<Rtl::TObject*>(u"X.OwnerMessage").Value, &message);

    // Through TCollection, Add builds a part of the item class.
    Run(u"K := C");
    Run(u"P := K.Add");
    EXPECT_EQ(Held(P)->ClassType(), TIdMessagePart::StaticClass());
    Run(u"P.ContentID := 'logo'");
    EXPECT_EQ(Int(u"C.TextPartCount + C.AttachmentCount"), 0);
    Run(u"C.CountParts");
    // One text part, X, and one part counted as an attachment, P, because its PartType is 1. P is
    // also the one related part, through its ContentID.
    EXPECT_EQ(Text(u"IntToStr(C.TextPartCount) + IntToStr(C.AttachmentCount) + IntToStr(C.RelatedPartCount)"), "111");

    const struct {
        const char16_t* Statement;
        const char* Message;
    } raised[] = {
        {u"P := C.Items[C.Count]", "Argument out of range"},
        {u"P := C[-1]", "Argument out of range"},
        {u"C.Items[0] := S", "TIdMessagePartsSetItemsProcedure: invalid value for parameter 3 (Value: TIdMessagePart)"},
        {u"C.AttachmentEncoding := 'nope'", "Unknown attachment encoding \"nope\""},
        {u"X.Body := C", "TIdTextSetBodyProcedure: invalid value for parameter 2 (Value: TStrings)"},
    };
    for (const auto& c : raised) EXPECT_EQ(Error(c.Statement), c.Message) << U8(c.Statement);
    EXPECT_EQ(Eval<Rtl::TObject*>(u"TIdText.Create(S, N)").Status, eInvalidParameter);
    EXPECT_EQ(Int(u"C.Count"), 2);

    EXPECT_EQ(Text(u"C.AttachmentEncoding + C.MessageEncoderInfo.ClassName"), "MIMETIdMessageEncoderInfoMIME");
    Run(u"C.AttachmentEncoding := 'UUE'");
    EXPECT_EQ(Text(u"C.AttachmentEncoding + C.MessageEncoderInfo.ClassName"), "UUETIdMessageEncoderInfoUUE");

    // The item write copies; the item stays the same object.
    Run(u"A := TIdAttachment.Create(N)");
    Run(u"A.FileName := 'f.txt'");
    // C[1] is P, which takes over the file name from A but remains the item in the collection.
    Run(u"C.Items[1] := A");
    EXPECT_EQ(Text(u"C[1].FileName"), "f.txt");
    EXPECT_EQ(Eval<Rtl::TObject*>(u"C[1]").Value, Held(P));

    // Destroy frees the part and takes it out of its collection.
    Run(u"X.Destroy");
    EXPECT_EQ(Int(u"C.Count"), 1);
    // The text part was item 0, so the remaining part moves down from index 1 to 0.
    EXPECT_EQ(Int(u"C[0].PartType"), 1);
}

TEST_F(IndyParts, PartsJoinOnlyPartCollections)
{
    // This is a collection too, but its items are addresses, so a message part refuses to join it
    // and the count stays 0.
    Run(u"K := TIdEMailAddressList.Create(N)");
    EXPECT_EQ(Error(u"P := TIdMessagePart.Create(K)"), "Invalid property value");
    EXPECT_EQ(Int(u"K.Count"), 0);
    Run(u"P := TIdMessagePart.Create(N)");
    const auto parts = Eval<TBoxedValue>(u"P.MessageParts");
    EXPECT_EQ(parts.Status, sOk);
    // A part without a collection answers a boxed nil object, not an empty value, so the box type
    // is checked apart from the instance.
    EXPECT_EQ(parts.Value.VType, bxObject);
    EXPECT_EQ(parts.Value.VObject.Instance, nullptr);
    EXPECT_EQ(Eval<Rtl::TObject*>(u"P.OwnerMessage").Value, nullptr);

    // A collection whose owner message is gone answers nil.
    auto* message = new TIdMessage(nullptr);
    PutObject(O, message);
    Run(u"C := TIdMessageParts.Create(O)");
    delete message;
    EXPECT_EQ(Eval<Rtl::TObject*>(u"C.OwnerMessage").Value, nullptr);
}

}  // namespace
