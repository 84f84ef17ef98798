// The mail message as scripts reach it: its fields read back as written,
// the copying object writes, the refused arguments and instances with the
// bindings' names, the attachment made through a variable, and messages
// composed, saved and loaded back.
#include "CodeUnits/IndyWrappers.h"

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "IdentReg/HostTypes.h"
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

// Thirteen script variables with a reference for each, in the order of the names passed to
// Declare. Two hold messages, so that a saved one can be compared with a loaded one.
struct IndyMessage : TScriptVariables<13> {
    TResultCache &M = Caches[0], &Q = Caches[1], &S = Caches[2], &H = Caches[3], &L = Caches[4], &B = Caches[5],
                 &I = Caches[6], &V = Caches[7], &X = Caches[8], &R = Caches[9], &D = Caches[10], &O = Caches[11],
                 &W = Caches[12];

    IndyMessage()
    {
        // The variable named L hides the base's library of the same name, so the library is
        // reached through L_() throughout this fixture.
        auto& t = L_().Cache;
        auto* message = Type(t.GetTIdMessage(TIdMessage::StaticClass()));
        auto* list = Type(t.GetTIdEMailAddressList(TIdEMailAddressList::StaticClass()));
        Declare({u"M", u"Q", u"S", u"H", u"L", u"B", u"I", u"V", u"X", u"R", u"D", u"O", u"W"},
                {message, message, Type(t.GetTStrings(Rtl::TStrings::StaticClass())),
                 Type(t.GetTIdHeaderList(TIdHeaderList::StaticClass())), list, list,
                 Type(t.GetTIdEMailAddressItem(TIdEMailAddressItem::StaticClass())),
                 Type(t.GetTIdAttachment(TIdAttachment::StaticClass())), Type(t.GetTIdText(TIdText::StaticClass())),
                 Type(t.GetTStream(Rtl::TStream::StaticClass())), Type(t.GetExtended(&IdentReg::TypeInfoExtended)),
                 Type(t.GetTObject(Rtl::TObject::StaticClass())), message});
        // Every test starts from a fresh message made by the script, without an owner.
        Run(u"M := TIdMessage.Create(ObjNil)");
    }
    // The qualified name gets past the variable L declared above.
    TLibrary& L_() { return TScriptVariables<13>::L; }
    // Evaluates to the object's address, which the tests compare to tell a property's own object
    // from a copy. A failed evaluation is reported with its expression.
    Rtl::TObject* Object(const UnicodeString& Expression)
    {
        const auto a = Eval<Rtl::TObject*>(Expression);
        EXPECT_EQ(a.Status, sOk) << U8(Expression);
        return a.Value;
    }
    // The cast is unchecked, so the part must be an attachment.
    static const std::string& Content(Rtl::TObject* Part) { return static_cast<TIdAttachment*>(Part)->Content(); }
};

// A folder of the test's own for message files.
struct TTempDir {
    // Process id and test name together keep the folders of tests running side by side apart.
    std::filesystem::path Path =
        std::filesystem::temp_directory_path() / ("tl-msg-" + std::to_string(::getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    TTempDir() { std::filesystem::create_directories(Path); }
    // Removes the folder with whatever was written to it, so files are usable only while this
    // object lives.
    ~TTempDir() { std::filesystem::remove_all(Path); }
    UnicodeString File(const char* Name) const { return Rtl::FromUtf8((Path / Name).string()); }
};

std::string ReadFile(const UnicodeString& Name)
{
    // Binary mode keeps the line ends as they are on disk, which the search for "\r\n" below
    // relies on. A file that cannot be opened reads as empty.
    std::ifstream in(Rtl::ToUtf8(Name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(IndyMessage, FieldsReadBackAsWritten)
{
    // Distinct values, so that a property wired to another's field shows.
    const char16_t* strings[] = {u"MsgId", u"UID", u"AttachmentEncoding", u"CharSet", u"ContentType",
                                 u"ContentTransferEncoding", u"ContentDisposition", u"Organization", u"References",
                                 u"InReplyTo", u"Subject", u"AttachmentTempDirectory"};
    // Paired with the names above by position, so both arrays must have the same length and order.
    // Two values go beyond ASCII to show that such text survives the way through the script.
    const UnicodeString values[] = {u"<id@x>", u"u7", u"UUE", u"iso-8859-1", u"text/html", u"base64", u"inline",
                                    u"Gr\u00fc\u00dfe AG", u"<r@x>", u"<p@x>", u"\u00c4pfel", u"/tmp/att"};
    // All properties are written before the first is read; reading each one right after its write
    // would miss a later write that lands in the same field.
    for (size_t k = 0; k < std::size(strings); ++k) Run(u"M." + UnicodeString(strings[k]) + u" := '" + values[k] + u"'");
    for (size_t k = 0; k < std::size(strings); ++k)
        EXPECT_EQ(Text(u"M." + UnicodeString(strings[k])), U8(values[k])) << U8(strings[k]);

    const char16_t* booleans[] = {u"IsEncoded", u"IsMsgSinglePartMime", u"NoEncode", u"NoDecode", u"UseNowForDate",
                                  u"ConvertPreamble", u"ExceptionOnBlockedAttachments"};
    // Alternating values, then the opposite: a property reading another's field shows.
    for (const bool odd : {true, false}) {
        // In the first round the properties at 1, 3 and 5 become True, in the second those at 0,
        // 2, 4 and 6, so each one is seen holding both values.
        for (size_t k = 0; k < std::size(booleans); ++k)
            Run(u"M." + UnicodeString(booleans[k]) + ((k % 2 == 1) == odd ? u" := True" : u" := False"));
        for (size_t k = 0; k < std::size(booleans); ++k)
            EXPECT_EQ(Eval<bool>(u"M." + UnicodeString(booleans[k])).Value, (k % 2 == 1) == odd) << U8(booleans[k]);
    }

    // Ordinals keep the argument's low byte and read back without sign.
    const struct {
        // 260 is 256 + 4 and reads back as 4, 258 is 256 + 2 and reads back as 2, and -1 has the
        // low byte 255, which comes back as 255 and not as -1.
        const char16_t* Statement;
        const char16_t* Read;
        int32_t Value;
    } ordinals[] = {
        {u"M.Priority := 4", u"M.Priority", 4},    {u"M.Encoding := 1", u"M.Encoding", 1},
        {u"M.Priority := 260", u"M.Priority", 4},  {u"M.Encoding := 258", u"M.Encoding", 2},
        {u"M.Priority := -1", u"M.Priority", 255},
    };
    // Each row is read before the next is run, because several rows write the same property.
    for (const auto& c : ordinals) {
        Run(c.Statement);
        EXPECT_EQ(Int(c.Read), c.Value) << U8(c.Statement);
    }

    // A date is a count of days with the time as a fraction, here a quarter of a day. The value is
    // exact in binary, so it can be compared without a tolerance.
    Run(u"M.Date := 45000.25");
    const auto date = Eval<double>(u"M.Date");
    EXPECT_EQ(date.Status, sOk);
    EXPECT_EQ(date.Value, 45000.25);
    // The script sees the date exactly as it sees the bare number.
    EXPECT_EQ(L_().Show(u"M.Date"), L_().Show(u"45000.25"));
}

TEST_F(IndyMessage, DateIsStoredUnchangedAndANaNFailsOnlyWhenTheHeaderIsMade)
{
    TBoxedValue nan;
    // The NaN is placed in a variable from C++, and the script only hands it on.
    SetExtended(nan, std::numeric_limits<double>::quiet_NaN());
    Put(D, nan);
    Run(u"M.Date := D");
    EXPECT_TRUE(std::isnan(Eval<double>(u"M.Date").Value));
    // Storing the value raised nothing; it fails here, where the date has to become text.
    RaisedMessage<Rtl::EConvertError>([&] { Run(u"M.GenerateHeader"); });
    // The failed attempt must not spoil the message: with a proper date the same call succeeds.
    Run(u"M.Date := 45000.25");
    Run(u"M.GenerateHeader");
    EXPECT_NE(Text(u"M.LastGeneratedHeaders.Values['Date']"), "");
}

TEST_F(IndyMessage, ObjectWritesCopyIntoTheMessagesOwnObjects)
{
    Run(u"S := TStringList.Create");
    Run(u"S.Add('line one')");
    Run(u"S.Add('line two')");
    Run(u"M.Body := S");
    Run(u"M.NewsGroups := S");
    // Changes the source after both assignments. Two lines in the body and a count of 2 show that
    // the message took copies.
    Run(u"S.Add('later')");
    EXPECT_EQ(Text(u"M.Body.Text"), "line one\nline two\n");
    EXPECT_EQ(Int(u"M.NewsGroups.Count"), 2);

    // Remembered before the assignment, to show afterwards that the list was filled and not
    // exchanged.
    Rtl::TObject* own = Object(u"M.BccList");
    Run(u"L := TIdEMailAddressList.Create(ObjNil)");
    Run(u"L.EMailAddresses := 'a@x.org, b@y.org'");
    Run(u"M.BccList := L");
    // Changes an entry and not just the list, so a copy that shared its entries with the source
    // would be noticed. The next statement adds a third entry.
    Run(u"L.Items[0].Address := 'changed@x.org'");
    Run(u"I := L.Add");
    EXPECT_EQ(Object(u"M.BccList"), own);
    EXPECT_NE(own, Held(L));
    EXPECT_EQ(Text(u"M.BccList.EMailAddresses"), "a@x.org, b@y.org");
    // The source has grown to three entries by now, so these lists get 3 while BccList, assigned
    // earlier, stays at 2.
    for (const char16_t* list : {u"CCList", u"Recipients", u"ReplyTo", u"FromList"}) {
        Run(u"M." + UnicodeString(list) + u" := L");
        EXPECT_EQ(Int(u"M." + UnicodeString(list) + u".Count"), 3) << U8(list);
    }
    EXPECT_EQ(Int(u"M.BccList.Count"), 2);

    Run(u"H := TIdHeaderList.Create(0)");
    Run(u"H.AddValue('X-Tag', '1')");
    Run(u"M.ExtraHeaders := H");
    // Empties the source; the header must still be found in the message.
    Run(u"H.Clear");
    EXPECT_EQ(Text(u"M.ExtraHeaders.Values['X-Tag']"), "1");

    Run(u"I := L.Items[1]");
    Run(u"M.Sender := I");
    Run(u"M.ReceiptRecipient := I");
    Run(u"I.Address := 'other@y.org'");
    EXPECT_EQ(Text(u"M.Sender.Address + '|' + M.ReceiptRecipient.Address"), "b@y.org|b@y.org");

    // Nil passes the check and meets the copy's refusal; the message's object is kept.
    const struct {
        const char16_t* Statement;
        const char* Message;
    } nils[] = {
        {u"M.BccList := ObjNil", "Cannot assign a nil to a TIdEMailAddressList"},
        {u"M.From := ObjNil", "Cannot assign a nil to a TIdEMailAddressItem"},
        {u"M.Headers := ObjNil", "Cannot assign a nil to a TIdHeaderList"},
    };
    // The text comes from the copy and names only the class, where a refusal by the binding would
    // name its procedure and parameter.
    for (const auto& c : nils)
        EXPECT_EQ(U8(RaisedMessage<Rtl::EConvertError>([&] { Run(c.Statement); })), c.Message) << U8(c.Statement);
    EXPECT_EQ(Int(u"M.BccList.Count"), 2);
}

TEST_F(IndyMessage, FromIsTheFirstEntryOfFromList)
{
    EXPECT_EQ(Int(u"M.FromList.Count"), 0);
    // Reading From on a message without a sender creates the entry: the count goes from 0 to 1.
    Rtl::TObject* from = Object(u"M.From");
    EXPECT_NE(from, nullptr);
    EXPECT_EQ(Int(u"M.FromList.Count"), 1);
    EXPECT_EQ(Object(u"M.FromList.Items[0]"), from);
    // A second read finds the entry made by the first and adds no other.
    Object(u"M.From");
    EXPECT_EQ(Int(u"M.FromList.Count"), 1);

    Run(u"L := TIdEMailAddressList.Create(ObjNil)");
    Run(u"I := L.Add");
    Run(u"I.Text := 'Ann <ann@x.org>'");
    Run(u"M.From := I");
    // The assignment wrote into the existing entry, so the address taken above is still the right
    // one.
    EXPECT_EQ(Object(u"M.From"), from);
    EXPECT_EQ(Text(u"M.FromList.EMailAddresses"), "Ann <ann@x.org>");
}

TEST_F(IndyMessage, RefusedArgumentsNameTheBindingAndTheStoredType)
{
    Run(u"S := TStringList.Create");
    Run(u"S.Add('x')");
    Run(u"L := TIdEMailAddressList.Create(ObjNil)");
    // A value to look for at the end, when every refused write must have left the message as it
    // was.
    Run(u"M.Subject := 'kept'");
    const struct {
        // The type names are compared letter by letter and follow the binding's own spelling:
        // TIdEmailAddressList differs in case from the class TIdEMailAddressList, and Subject says
        // string where InReplyTo says String.
        const char16_t* Statement;
        const char* Message;
    } raised[] = {
        {u"M.Headers := S", "TIdMessageSetHeadersProcedure: invalid value for parameter 2 (Value: TIdHeaderList)"},
        {u"M.ExtraHeaders := S",
         "TIdMessageSetExtraHeadersProcedure: invalid value for parameter 2 (Value: TIdHeaderList)"},
        {u"M.CCList := S", "TIdMessageSetCCListProcedure: invalid value for parameter 2 (Value: TIdEmailAddressList)"},
        {u"M.From := L", "TIdMessageSetFromProcedure: invalid value for parameter 2 (Value: TIdEmailAddressItem)"},
        {u"M.Body := L", "TIdMessageSetBodyProcedure: invalid value for parameter 2 (Value: TStrings)"},
        {u"M.Subject := L", "TIdMessageSetSubjectProcedure: invalid value for parameter 2 (Value: string)"},
        {u"M.InReplyTo := L", "TIdMessageSetInReplyToProcedure: invalid value for parameter 2 (Value: String)"},
        {u"M.Date := 'x'", "TIdMessageSetDateProcedure: invalid value for parameter 2 (Value: TDateTime)"},
        {u"M.Priority := 'x'", "TIdMessageSetPriorityProcedure: invalid value for parameter 2 (Value: TIdMessagePriority)"},
        {u"M.LoadFromStream(S, False)",
         "TIdMessageLoadFromStreamProcedure: invalid value for parameter 2 (AStream: TStream)"},
        {u"M.SaveToFile('f', L)", "TIdMessageSaveToFileProcedure: invalid value for parameter 3 (AHeadersOnly: Boolean)"},
        {u"M.AddHeader(L)", "TIdMessageAddHeaderProcedure: invalid value for parameter 2 (AValue: string)"},
    };
    for (const auto& c : raised) EXPECT_EQ(Error(c.Statement), c.Message) << U8(c.Statement);
    // Nothing may follow the bar: body and headers are still empty, and the subject is the one set
    // before the refusals.
    EXPECT_EQ(Text(u"M.Subject + '|' + M.Body.Text + M.Headers.Text"), "kept|");

    // A nil stream passes the check; the message refuses it.
    for (const char16_t* call : {u"M.LoadFromStream(ObjNil, False)", u"M.SaveToStream(ObjNil, True)"})
        RaisedMessage<Rtl::EArgumentNilException>([&] { Run(call); });
}

TEST_F(IndyMessage, OtherInstancesAreRefusedBeforeAnythingIsRead)
{
    // An object that is no TIdMessage, to be passed as Self to the message's members.
    TIdText text(nullptr);
    TBoxedValue self;
    SetObject(self, &text);
    auto* qualifier = static_cast<IdentReg::PRegistrationBaseRecord>(L_().Cache.GetTIdMessage(TIdMessage::StaticClass()));
    // Looks a member up by name and binds it with Self alone. A property gives its getter and a
    // method its first overload, so the helper suits members that take no further argument.
    const auto bound = [&](UnicodeStringView Name) {
        IdentReg::PRegistrationBaseRecord r = nullptr;
        EXPECT_TRUE(L_().Register.HashedFindDeep(qualifier, Name, IdentReg::TIdentifierRegister::IdentifierHash(Name), r));
        const CodeEval::TCodeElementServicesArray args{TArg(self, sOk, true).Provider.Query<ICodeElementServices>()};
        auto* cls = r->RecRegistrationType == IdentReg::fcProperty
                        ? IdentReg::As<IdentReg::TPropertyRecord>(r)->RecGetterClass
                        : IdentReg::As<IdentReg::TProcedureContainerRecord>(r)->RecFirstProcedure->RecClass;
        return cls->CreateBound(nullptr, nullptr, args)->GetValueProvider(false, bxVariant);
    };
    const auto isBodyEmpty = bound(u"IsBodyEmpty");
    // The exception comes when the value is asked for; binding a foreign object has already
    // succeeded.
    EXPECT_EQ(U8(RaisedMessage<CodeEval::ESelfReference>([&] { Ask<bool>(isBodyEmpty); })),
              "TIdMessageIsBodyEmptyFunction: instance is of class \"TIdText\" instead of a subclass of \"TIdMessage\"");
    // Reads raise as well: a Self failure never becomes a status.
    const auto subject = bound(u"Subject");
    EXPECT_EQ(U8(RaisedMessage<CodeEval::ESelfReference>([&] { Ask<UnicodeString>(subject); })),
              "TIdMessageGetSubjectFunction: instance is of class \"TIdText\" instead of a subclass of \"TIdMessage\"");

    // Self is read before the argument, which is never evaluated.
    PutObject(W, nullptr);
    // Both sides use the unassigned variable. The message names the setter, so the right side,
    // whose failure would name the getter, was never read.
    EXPECT_EQ(Error(u"W.Subject := W.Subject"), "TIdMessageSetSubjectProcedure: instance is not assigned");
    EXPECT_EQ(Error(u"W.Clear"), "TIdMessageClearProcedure: instance is not assigned");
    // Functions raise for a nil Self just as procedures do.
    EXPECT_EQ(U8(RaisedMessage<CodeEval::ESelfReference>([&] { Eval<bool>(u"W.IsBodyEmpty"); })),
              "TIdMessageIsBodyEmptyFunction: instance is not assigned");
}

TEST_F(IndyMessage, DoCreateAttachmentFillsTheVariableOnlyAfterTheCall)
{
    Run(u"S := TStringList.Create");
    // The two header lines describe the attachment to be made, including the file name checked at
    // the end.
    Run(u"S.Add('Content-Type: application/octet-stream; name=\"a.bin\"')");
    Run(u"S.Add('Content-Disposition: attachment; filename=\"a.bin\"')");

    // The variable has never been assigned, and the binding refuses it in that state although the
    // call is meant to fill it.
    EXPECT_EQ(Error(u"M.DoCreateAttachment(S, V)"),
              "TIdMessageDoCreateAttachmentProcedure: invalid value for parameter 3 (VAttachment: TIdAttachment)");
    EXPECT_NE(V.RecValueStatus, sOk);
    // Both arguments are unusable now, and the message names the headers: parameter 2 is checked
    // before parameter 3.
    EXPECT_EQ(Error(u"M.DoCreateAttachment(M, V)"),
              "TIdMessageDoCreateAttachmentProcedure: invalid value for parameter 2 (AHeaders: TStrings)");
    // A variable holding another class keeps it.
    Run(u"X := TIdText.Create(ObjNil, ObjNil)");
    PutObject(V, Held(X));
    EXPECT_EQ(Error(u"M.DoCreateAttachment(S, V)"),
              "TIdMessageDoCreateAttachmentProcedure: invalid value for parameter 3 (VAttachment: TIdAttachment)");
    EXPECT_EQ(Held(V), Held(X));
    // None of the three refused calls has left a part behind.
    EXPECT_EQ(Int(u"M.MessageParts.Count"), 0);

    // Nil counts as assigned and holds no other class, so the same call is now accepted.
    PutObject(V, nullptr);
    Run(u"M.DoCreateAttachment(S, V)");
    EXPECT_EQ(V.RecValueStatus, sOk);
    // These two checks stop the test, as the lines below follow the pointer.
    ASSERT_EQ(V.RecValue.VType, bxObject);
    ASSERT_NE(Held(V), nullptr);
    // The exact class is asked for, not merely a descendant.
    EXPECT_EQ(Held(V)->ClassType(), TIdAttachment::StaticClass());
    EXPECT_EQ(Int(u"M.MessageParts.Count"), 1);
    // The variable refers to the very part that the message holds.
    EXPECT_EQ(Object(u"M.MessageParts[0]"), Held(V));
    EXPECT_EQ(Text(u"V.FileName"), "a.bin");
}

TEST_F(IndyMessage, TheMessagesOwnObjectsCannotBeFreed)
{
    Run(u"M.Subject := 's'");
    Run(u"M.Body.Add('b')");
    // These objects belong to the message, and freeing one would leave it with a dangling pointer.
    // Only part of the error is compared, since the class it names differs from object to object.
    for (const char16_t* own : {u"Headers", u"ExtraHeaders", u"LastGeneratedHeaders", u"MessageParts", u"MIMEBoundary",
                                u"Body", u"NewsGroups", u"BccList", u"CCList", u"FromList", u"Recipients", u"ReplyTo",
                                u"From", u"Sender", u"ReceiptRecipient"})
        EXPECT_NE(Error(u"M." + UnicodeString(own) + u".Free").find("is not owned by the script"), std::string::npos)
            << U8(own);
    // Building the header and reading the body afterwards uses the objects again, which shows that
    // they are still alive.
    Run(u"M.GenerateHeader");
    EXPECT_EQ(Text(u"M.LastGeneratedHeaders.Values['Subject'] + '|' + M.Body.Text"), "s|b\n");
}

TEST_F(IndyMessage, MethodsWorkOnTheMessage)
{
    EXPECT_TRUE(Eval<bool>(u"M.IsBodyEmpty").Value);
    // Character 233 lies outside ASCII, which is what makes an encoding necessary for this body.
    Run(u"M.Body.Add('caf' + #233)");
    EXPECT_FALSE(Eval<bool>(u"M.IsBodyEmpty").Value);
    EXPECT_TRUE(Eval<bool>(u"M.IsBodyEncodingRequired").Value);
    Run(u"M.ClearBody");
    EXPECT_TRUE(Eval<bool>(u"M.IsBodyEmpty").Value);

    Run(u"M.AddHeader('X-Note: one')");
    EXPECT_EQ(Text(u"M.Headers.Values['X-Note']"), "one");
    Run(u"M.Headers.Values['Subject'] := 'From headers'");
    // Carries the headers over into the properties: the subject was set only as a header line and
    // can now be read as a property.
    Run(u"M.ProcessHeaders");
    EXPECT_EQ(Text(u"M.Subject"), "From headers");

    Run(u"M.Priority := 0");
    Run(u"M.GenerateHeader");
    // The header counts from 1 while the property counts from 0, so priority 0 is written as "1".
    EXPECT_EQ(Text(u"M.LastGeneratedHeaders.Values['X-Priority']"), "1");
    EXPECT_EQ(Text(u"M.LastGeneratedHeaders.Values['Subject']"), "From headers");

    Run(u"M.ClearHeader");
    EXPECT_EQ(Text(u"M.Subject"), "");
    Run(u"M.Body.Add('b')");
    // Creates a text part directly in the message's collection, so that Clear has a part to remove
    // as well as a body.
    Run(u"X := TIdText.Create(M.MessageParts, ObjNil)");
    Run(u"M.Clear");
    EXPECT_TRUE(Eval<bool>(u"M.IsBodyEmpty").Value);
    EXPECT_EQ(Int(u"M.MessageParts.Count"), 0);
    EXPECT_EQ(Text(u"M.Version"), "10.6.2.5366");
}

TEST_F(IndyMessage, ScriptsComposeSaveAndLoadMessages)
{
    const TTempDir dir;
    std::string bytes;
    // The low byte of i * 11 runs through all 256 values in the first 256 steps, because 11 is
    // odd, and 300 steps go past that. The attachment thus holds zeros, line ends and bytes above
    // 127, which a text conversion would damage.
    for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i * 11);
    std::ofstream(Rtl::ToUtf8(dir.File("data.bin")), std::ios::binary) << bytes;

    Run(u"M.Subject := 'Gr\u00fc\u00dfe aus K\u00f6ln'");
    Run(u"M.From.Text := 'J\u00fcrgen <j@x.org>'");
    Run(u"M.Recipients.EMailAddresses := 'a@y.org, b@y.org'");
    Run(u"M.BccList.EMailAddresses := 'hidden@z.org'");
    Run(u"S := TStringList.Create");
    Run(u"S.Add('Hello,')");
    Run(u"S.Add('see the attachment.')");
    // The text part takes its lines from S and joins the message through its collection; the
    // attachment below does the same.
    Run(u"X := TIdText.Create(M.MessageParts, S)");
    Run(u"X.ContentType := 'text/plain'");
    Run(u"V := TIdAttachment.Create(M.MessageParts)");
    Run(u"V.LoadFromFile('" + dir.File("data.bin") + u"')");
    Run(u"V.FileName := 'data.bin'");
    Run(u"M.SaveToFile('" + dir.File("m.eml") + u"', False)");
    // A saved file keeps the blind recipients, so that a stored message loses nothing.
    EXPECT_NE(ReadFile(dir.File("m.eml")).find("\r\nBcc: hidden@z.org\r\n"), std::string::npos);

    // Both ways of loading must give the same message, so the checks are shared and the trace says
    // which one failed.
    auto check = [&](const char* How) {
        SCOPED_TRACE(How);
        EXPECT_EQ(Text(u"Q.Subject"), "Gr\u00fc\u00dfe aus K\u00f6ln");
        EXPECT_EQ(Text(u"Q.From.Text + '|' + Q.Recipients.EMailAddresses"), "J\u00fcrgen <j@x.org>|a@y.org, b@y.org");
        // Stops this round of checks before parts are indexed that might not exist.
        ASSERT_EQ(Int(u"Q.MessageParts.Count"), 2);
        EXPECT_EQ(Text(u"Q.MessageParts[0].ClassName + '|' + Q.MessageParts[1].ClassName + '|' + Q.MessageParts[1].FileName"),
                  "TIdText|TIdAttachment|data.bin");
        EXPECT_EQ(U8(static_cast<TIdText*>(Object(u"Q.MessageParts[0]"))->Body().Text()), "Hello,\nsee the attachment.\n");
        // Compares all 300 bytes after encoding and decoding.
        EXPECT_EQ(Content(Object(u"Q.MessageParts[1]")), bytes);
    };
    Run(u"Q := TIdMessage.Create(ObjNil)");
    Run(u"Q.LoadFromFile('" + dir.File("m.eml") + u"', False)");
    check("file");

    Run(u"R := TMemoryStream.Create");
    Run(u"M.SaveToStream(R, False)");
    // Saving leaves the position behind the written data and loading reads from the current
    // position, so the stream is rewound first.
    Run(u"R.Position := 0");
    // Q still holds the message loaded from the file; without clearing it, the checks could pass
    // on old content.
    Run(u"Q.Clear");
    Run(u"Q.LoadFromStream(R, False)");
    check("stream");

    // Headers only: the fields without the parts.
    Run(u"R.Position := 0");
    Run(u"Q.Clear");
    Run(u"Q.LoadFromStream(R, True)");
    EXPECT_EQ(Text(u"Q.Subject"), "Gr\u00fc\u00dfe aus K\u00f6ln");
    // The stream is the same one that gave two parts before, so the missing parts are due to the
    // flag alone.
    EXPECT_EQ(Int(u"Q.MessageParts.Count"), 0);
    // Only the presence of an error is checked, not its wording.
    EXPECT_NE(Error(u"Q.LoadFromFile('" + dir.File("missing.eml") + u"', False)"), "");
}

}  // namespace
