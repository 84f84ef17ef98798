// The TCP, TLS, message and SMTP clients as scripts reach them: overloads
// told apart by their argument count and hidden by the SMTP client's own,
// ports and enumerations, object rows checked for their class, and the
// functions that answer an unusable argument without calling the client;
// and a script that mails through a local peer.
#include "CodeUnits/IndyWrappers.h"

#include "IdentReg/TypeIdentifierRegistration.h"
#include "LibrarySupport.h"
#include "Platform/Mail/Clients.h"
#include "Rtl/StringList.h"
#include "support/Raised.h"
#include "support/SmtpPeer.h"

using namespace CodeUnitsTest;
using namespace Platform::Mail;
using TestSupport::RaisedMessage;
using TestSupport::U8;

namespace {

// What the clients below were asked to do, in order.
std::vector<std::string> Calls;

// Renders the record as one line, so a single comparison covers content, order and number of
// calls; with nothing recorded the result is empty.
std::string Joined()
{
    std::string s;
    for (const std::string& c : Calls) s += (s.empty() ? "" : "; ") + c;
    return s;
}

// A TCP client that records its calls instead of connecting.
class TRecordingClient : public TIdTCPClientCustom {
    // Registered with a constructor that takes an owner, the form scripts use in
    // TRecordingClient.Create(N).
    RTL_CLASS_DEF(TRecordingClient, TIdTCPClientCustom, u"", Rtl::TCtor<Rtl::TComponent*>)
public:
    using TIdTCPClientCustom::TIdTCPClientCustom;
    using TIdTCPClientCustom::Connect;
    // Only the form without arguments is replaced, and the using line above keeps the inherited
    // overloads visible. Host and port are read from the client itself, so Connect('localhost',
    // 65535) shows up as "Connect localhost:65535" only if both were stored before the call
    // arrived here.
    void Connect() override { Calls.push_back("Connect " + U8(Host()) + ":" + std::to_string(Port())); }
    // Records the flag as the client receives it, which makes a default filled in by the binding
    // visible.
    void Disconnect(bool ANotifyPeer) override { Calls.push_back(ANotifyPeer ? "Disconnect(True)" : "Disconnect(False)"); }
    // Records both arguments in order and answers the first one unchanged, so a test can tell from
    // the result which argument arrived where.
    UnicodeString CheckResponse(UnicodeStringView AResponse, UnicodeStringView AAllowed) override
    {
        Calls.push_back("CheckResponse " + U8(AResponse) + " " + U8(AAllowed));
        return UnicodeString(AResponse);
    }
};

// An SMTP client that records its calls instead of talking to a server.
class TRecordingSMTP : public TIdSMTP {
    // Takes an owner like the recording TCP client. The overrides below replace what would need a
    // server, while the inherited properties keep working.
    RTL_CLASS_DEF(TRecordingSMTP, TIdSMTP, u"", Rtl::TCtor<Rtl::TComponent*>)
public:
    using TIdSMTP::TIdSMTP;
    using TIdSMTP::Send;
    void Connect() override { Calls.push_back("SMTP Connect"); }
    void Disconnect(bool ANotifyPeer) override { Calls.push_back(ANotifyPeer ? "Disconnect(True)" : "Disconnect(False)"); }
    // A nil message is recorded and not refused, so what arrives here is exactly what the binding
    // let through.
    void Send(TIdMessage* AMsg) override { Calls.push_back(AMsg ? "Send(message)" : "Send(nil)"); }
    // Nil is spelled out for message and list, and the sender is written as it is: two nils and an
    // empty sender give "Send(nil, nil, )".
    void Send(TIdMessage* AMsg, TIdEMailAddressList* ARecipients, UnicodeStringView AFrom) override
    {
        Calls.push_back(std::string("Send(") + (AMsg ? "message" : "nil") + ", " + (ARecipients ? "list" : "nil") +
                        ", " + U8(AFrom) + ")");
    }
    // The "250 " in front proves that the answer came from this override: 'jo' yields "250 jo",
    // which the argument alone could not.
    UnicodeString Verify(UnicodeStringView AUserName) override
    {
        Calls.push_back("Verify " + U8(AUserName));
        return u"250 " + UnicodeString(AUserName);
    }
    // Adds to the list it is handed and creates none, so the entry can be found only in the
    // caller's own object. A nil list is recorded and otherwise left alone.
    void Expand(UnicodeStringView AUserName, Rtl::TStrings* AResults) override
    {
        Calls.push_back("Expand " + U8(AUserName));
        if (AResults) AResults->Add(u"<" + UnicodeString(AUserName) + u"@x.org>");
    }
};

// Ten script variables with a short reference for each. Caches[k] belongs to the k-th name given
// to Declare, so the references, the names and the types must keep the same order.
struct IndyClients : TScriptVariables<10> {
    TResultCache &C = Caches[0], &S = Caches[1], &B = Caches[2], &M = Caches[3], &E = Caches[4], &O = Caches[5],
                 &N = Caches[6], &R = Caches[7], &T = Caches[8], &H = Caches[9];

    IndyClients()
    {
        auto& t = L.Cache;
        // The recording classes become known to scripts by name, but the variables below are typed
        // with the library's classes. Calls therefore bind through the bindings under test and
        // still end in the recording overrides.
        L.Register.GetClassQualifier(TRecordingClient::StaticClass(), u"TRecordingClient");
        L.Register.GetClassQualifier(TRecordingSMTP::StaticClass(), u"TRecordingSMTP");
        // O and N are plain TObject variables. That lets O carry an object of a wrong class as far
        // as the check made at run time, and N stand for nil wherever an object is expected.
        Declare({u"C", u"S", u"B", u"M", u"E", u"O", u"N", u"R", u"T", u"H"},
                {Type(t.GetTIdTCPClientCustom(TIdTCPClientCustom::StaticClass())), Type(t.GetTIdSMTP(TIdSMTP::StaticClass())),
                 Type(t.GetTIdSMTPBase(TIdSMTPBase::StaticClass())), Type(t.GetTIdMessage(TIdMessage::StaticClass())),
                 Type(t.GetTIdEMailAddressList(TIdEMailAddressList::StaticClass())),
                 Type(t.GetTObject(Rtl::TObject::StaticClass())), Type(t.GetTObject(Rtl::TObject::StaticClass())),
                 Type(t.GetTIdReply(TIdReply::StaticClass())), Type(t.GetTStrings(Rtl::TStrings::StaticClass())),
                 Type(t.GetTIdIOHandler(TIdIOHandler::StaticClass()))});
        TBoxedValue nil;
        SetObject(nil, nullptr);
        Put(N, nil);
        // The record is global and survives from one test to the next, so each fixture empties it.
        Calls.clear();
    }
    // Whether the register binds the statement (it raises when no overload fits).
    bool Binds(const UnicodeString& Statement)
    {
        // The statement is only turned into a code element and not executed, so asking leaves no
        // entry in Calls. An exception other than ERaise is not swallowed and fails the test.
        try {
            return L.Register.GetEvaluatedCode(Statement, CodeEval::grStatement, CodeEval::esExecute) != nullptr;
        } catch (const Rtl::ERaise&) {
            return false;
        }
    }
    // The overload of the member Name of a class qualifier for Args (Self first), bound to them.
    IPtr<ICodeElementServices> Member(void* Qualifier, UnicodeStringView Name, const std::vector<TArg>& Args)
    {
        // Binding by hand goes around the script text. A test can thus pass a Self of a foreign
        // class, or an argument that reports being read, which no plain statement offers.
        IdentReg::PRegistrationBaseRecord r = nullptr;
        EXPECT_TRUE(L.Register.HashedFindDeep(static_cast<IdentReg::PRegistrationBaseRecord>(Qualifier), Name,
                                              IdentReg::TIdentifierRegister::IdentifierHash(Name), r));
        CodeEval::TCodeElementServicesArray services;
        for (const TArg& a : Args) services.push_back(a.Provider.Query<ICodeElementServices>());
        // Overloads form a linked list and are chosen by parameter count alone. The count includes
        // Self, as Args does: Send with a message is looked up with 2, and argument types play no
        // part.
        auto* p = IdentReg::As<IdentReg::TProcedureContainerRecord>(r)->RecFirstProcedure;
        while (p && p->RecParameterCount != static_cast<int32_t>(Args.size())) p = p->RecNext;
        // Ends the test with the member's name and the count, where going on would dereference a
        // null record.
        if (!p) throw std::logic_error("no overload of " + U8(Name) + " for " + std::to_string(Args.size()));
        return p->RecClass->CreateBound(nullptr, nullptr, services);
    }
};

TEST_F(IndyClients, ConnectOverloadsAreToldApartByTheirArguments)
{
    Run(u"C := TRecordingClient.Create(N)");
    // Nothing has been set yet, so the record shows an empty host and port 0.
    Run(u"C.Connect");
    // One argument sets the host and leaves the port as it was, hence mail.example:0.
    Run(u"C.Connect('mail.example')");
    // 65535 is the highest port accepted; the refusals below start one above it and one below
    // zero.
    Run(u"C.Connect('localhost', 65535)");
    EXPECT_EQ(Joined(), "Connect :0; Connect mail.example:0; Connect localhost:65535");
    Calls.clear();
    // The message says parameter 3 because Self counts as the first and the host as the second.
    for (const char16_t* bad : {u"C.Connect('elsewhere', 65536)", u"C.Connect('elsewhere', -1)"})
        EXPECT_EQ(Error(bad), "TIdTCPClientCustomConnectProcedure02: invalid value for parameter 3 (APort: TIdPort)")
            << U8(bad);
    EXPECT_EQ(Joined(), "");   // nothing connected, nothing changed
    // Scripts cannot read the host back through this type, so the next check asks the C++ object.
    EXPECT_FALSE(L.Compiles(u"C.Host"));   // no Host on a TCP client's type
    // Still the host of the last accepted call. Had the refused calls stored their host before
    // checking the port, this would be "elsewhere".
    EXPECT_EQ(U8(static_cast<TIdTCPClientCustom*>(Held(C))->Host()), "localhost");

    // Left out, the argument counts as True, as the first entry of the record shows.
    Run(u"C.Disconnect");
    Run(u"C.Disconnect(False)");
    EXPECT_EQ(Joined(), "Disconnect(True); Disconnect(False)");
}

TEST_F(IndyClients, PortsAndEnumerationsTravelAsTheirRowsSay)
{
    // The library's own classes serve here, since properties are set and read without opening a
    // connection.
    Run(u"C := TIdTCPClientCustom.Create(N)");
    Run(u"S := TIdSMTP.Create(N)");
    // Enumerations keep only the low byte: 258 is 256 + 2 and reads back as 2, and 259 in the next
    // statement reads back as 3. Ports are checked against their range instead, and the line
    // length keeps its sign.
    Run(u"C.ReuseSocket := 258");
    Run(u"S.UseTLS := 259");
    Run(u"S.Port := 587");
    Run(u"C.BoundPortMin := 0");
    Run(u"C.BoundPortMax := 65535");
    Run(u"S.MsgLineLength := -5");
    ExpectShown(L, {{u"C.ReuseSocket", "Int32 2"},
                    {u"S.UseTLS", "Int32 3"},
                    {u"S.Port", "Int32 587"},
                    {u"C.BoundPortMin", "Int32 0"},
                    {u"C.BoundPortMax", "Int32 65535"},
                    {u"S.MsgLineLength", "Int32 -5"}});
    // One value above the range, one below it and one that is no number all meet the same refusal,
    // and the port set earlier has to survive all three.
    for (const char16_t* bad : {u"S.Port := 70000", u"S.Port := -1", u"S.Port := 'x'"})
        EXPECT_EQ(Error(bad), "TIdSMTPSetPortProcedure: invalid value for parameter 2 (Value: TIdPort)") << U8(bad);
    EXPECT_EQ(L.Show(u"S.Port"), "Int32 587");
    EXPECT_EQ(Error(u"C.BoundPort := 65536"),
              "TIdTCPClientCustomSetBoundPortProcedure: invalid value for parameter 2 (Value: TIdPort)");

    // Members of the TCP and TLS clients answer for the SMTP client.
    Run(u"S.ReadTimeout := 200");
    Run(u"S.Password := 'se cret'");
    ExpectShown(L, {{u"S.ReadTimeout", "Int32 200"},
                    {u"S.Password", "UnicodeString se cret"},
                    {u"S.Capabilities.Count", "Int32 0"}});
    // Compares addresses: the script receives the client's own list and not a copy of it.
    EXPECT_EQ(Eval<Rtl::TObject*>(u"S.Capabilities").Value, &static_cast<TIdSMTP*>(Held(S))->Capabilities());
}

TEST_F(IndyClients, ObjectRowsTakeTheirClassOrNilAndTheGreetingIsCopied)
{
    Run(u"C := TIdTCPClientCustom.Create(N)");
    // A string list is none of the classes the rows below ask for, and no Boolean either, so one
    // object serves all the refusals that use O.
    Run(u"O := TStringList.Create");
    const struct {
        const char16_t* Statement;
        const char* Message;
    } refused[] = {
        {u"C.CreateIOHandler(TStringList)",
         "TIdTCPConnectionCreateIOHandlerProcedure: invalid value for parameter 2 (ABaseType: TIdIOHandlerClass)"},
        {u"C.Greeting := O", "TIdTCPConnectionSetGreetingProcedure: invalid value for parameter 2 (Value: TIdReply)"},
        {u"C.Intercept := O",
         "TIdTCPConnectionSetInterceptProcedure: invalid value for parameter 2 (Value: TIdConnectionIntercept)"},
        {u"C.IOHandler := O", "TIdTCPConnectionSetIOHandlerProcedure: invalid value for parameter 2 (Value: TIdIOHandler)"},
        {u"C.CheckForGracefulDisconnect(O)",
         "TIdTCPConnectionCheckForGracefulDisconnectProcedure: invalid value for parameter 2 "
         "(ARaiseExceptionIfDisconnected: Boolean)"},
        {u"C.Greeting := N", "Cannot assign a nil to a TIdReply"},
    };
    // The rows with O or the TStringList class fail the binding's check and name the procedure and
    // the parameter. The last row differs: nil passes that check, and the assignment itself
    // refuses it, which is why its message has no procedure name.
    for (const auto& c : refused) EXPECT_EQ(Error(c.Statement), c.Message) << U8(c.Statement);

    // A local object with known content. It lives in the test, not in the script, so the test can
    // change it after the assignment.
    TIdReply reply;
    reply.SetNumericCode(220);
    reply.Text().Add(u"ready");
    PutObject(R, &reply);
    Run(u"C.Greeting := R");
    // Empties the source after the assignment. The greeting must still read "ready" below, which
    // it could not if the client had kept a reference to this object.
    reply.Text().Clear();
    auto& client = *static_cast<TIdTCPClientCustom*>(Held(C));
    // The property answers the client's own reply object, so the assignment filled that object and
    // did not replace it.
    EXPECT_EQ(Eval<Rtl::TObject*>(u"C.Greeting").Value, &client.Greeting());
    EXPECT_EQ(client.Greeting().NumericCode(), 220);
    EXPECT_EQ(U8(client.Greeting().Text().Text()), "ready\n");
    // The variable belongs to the fixture, which outlives the local reply, so the pointer is taken
    // out before the reply is destroyed.
    PutObject(R, nullptr);
}

TEST_F(IndyClients, FunctionsAnswerAnUnusableArgumentWithoutCallingTheClient)
{
    Run(u"C := TRecordingClient.Create(N)");
    Run(u"S := TRecordingSMTP.Create(N)");
    Run(u"O := TStringList.Create");
    // Puts the same list under a second type: O is a plain object to the binding, while T is a
    // TStrings and fits the parameter of Expand.
    PutObject(T, Held(O));
    // A function reports an unusable argument through the status of its result, where the
    // procedures in the other tests raise. Either position is enough: the response here, the
    // allowed codes in the next line.
    EXPECT_EQ(Eval<UnicodeString>(u"C.CheckResponse(O, '250')").Status, eInvalidParameter);
    EXPECT_EQ(Eval<UnicodeString>(u"C.CheckResponse('250 ok', O)").Status, eInvalidParameter);
    EXPECT_EQ(Eval<UnicodeString>(u"S.Verify(O)").Status, eInvalidParameter);
    // The record is still empty, so the arguments were checked before the client was reached.
    EXPECT_EQ(Joined(), "");
    EXPECT_EQ(Text(u"C.CheckResponse('250 ok', '250,251')"), "250 ok");
    EXPECT_EQ(Text(u"S.Verify('jo')"), "250 jo");
    Run(u"S.Expand('list', T)");   // into the very list given
    EXPECT_EQ(Text(u"T.Text"), "<list@x.org>\n");
    // T only shares the list that O created, so it lets go of it before the fixture ends.
    PutObject(T, nullptr);
    EXPECT_EQ(Joined(), "CheckResponse 250 ok 250,251; Verify jo; Expand list");
}

TEST_F(IndyClients, TheSMTPClientsOwnMembersHideTheConnectionsOverloads)
{
    Run(u"S := TRecordingSMTP.Create(N)");
    Run(u"M := TIdMessage.Create(N)");
    Run(u"E := TIdEMailAddressList.Create(N)");
    // The SMTP client's type offers Connect without arguments, Disconnect with its flag and Send
    // with one or three arguments. What the connection would accept beyond that does not bind, and
    // neither does a Send with two.
    for (const char16_t* refused : {u"S.Connect('h')", u"S.Connect('h', 25)", u"S.Disconnect", u"S.Send(M, E)"})
        EXPECT_FALSE(Binds(refused)) << U8(refused);
    // Nil fits both object parameters when it comes from a variable, and DisconnectNotifyPeer
    // stands in this list as a name of its own.
    for (const char16_t* bound : {u"S.Connect", u"S.Disconnect(False)", u"S.Send(M)", u"S.Send(M, E, 'a@b.org')",
                                  u"S.Send(N, N, '')", u"S.DisconnectNotifyPeer"})
        EXPECT_TRUE(Binds(bound)) << U8(bound);
    Run(u"S.Connect");
    Run(u"S.Disconnect(False)");
    Run(u"S.Send(M)");
    Run(u"S.Send(M, E, 'a@b.org')");
    Run(u"S.Send(N, N, '')");
    // Five statements and five entries: the Binds checks above executed nothing.
    EXPECT_EQ(Joined(), "SMTP Connect; Disconnect(False); Send(message); Send(message, list, a@b.org); Send(nil, nil, )");

    // The same client through its base type: the connection's overloads apply.
    Calls.clear();
    // Only the declared type of the variable differs now, the object is the same. It shows that
    // overloads are picked by the variable's type and not by the object's class.
    PutObject(B, Held(S));
    // Refused on S above, accepted here, because the base type does not hide the form without an
    // argument.
    EXPECT_TRUE(Binds(u"B.Disconnect"));
    EXPECT_FALSE(Binds(u"B.Connect('h')"));
    Run(u"B.Disconnect");
    Run(u"B.Connect");
    // The overrides still run although the call was bound through the base type, and the omitted
    // flag arrives as True.
    EXPECT_EQ(Joined(), "Disconnect(True); SMTP Connect");
    // E is an object of another class, so the binding refuses it as the message.
    EXPECT_EQ(Error(u"B.Send(E)"), "TIdSMTPBaseSendProcedure: invalid value for parameter 2 (AMsg: TIdMessage)");
    // The first argument is a proper message, so the check moves on and names the list as
    // parameter 3. The 01 in the procedure's name tells this overload from the one with a single
    // argument.
    EXPECT_EQ(Error(u"B.Send(M, M, '')"),
              "TIdSMTPBaseSendProcedure01: invalid value for parameter 3 (ARecipients: TIdEMailAddressList)");

    PutObject(B, nullptr);

    // A message where the client belongs, before any argument is read.
    TBoxedValue message;
    SetObject(message, Held(M));
    auto* base = L.Cache.GetTIdSMTPBase(TIdSMTPBase::StaticClass());
    // The second argument fails the test as soon as it is evaluated, which proves that Self is
    // checked first.
    auto send = Member(base, u"Send", {TArg(message), TArg::Raising([] { ADD_FAILURE() << "argument read"; })});
    // Binding has already succeeded above; the wrong class is noticed only on execution, so only
    // that step stands inside the expected raise.
    EXPECT_EQ(U8(RaisedMessage<CodeEval::ESelfReference>([&] { send->GetProcessItem(false)->Execute(); })),
              "TIdSMTPBaseSendProcedure: instance is of class \"TIdMessage\" instead of a subclass of \"TIdSMTPBase\"");
}

TEST_F(IndyClients, HandlersBelongToTheConnectionOrToTheScript)
{
    Run(u"C := TIdTCPClientCustom.Create(N)");
    // The argument is a class and not an object: the connection creates the handler itself and
    // therefore owns it.
    Run(u"C.CreateIOHandler(TIdIOHandler)");
    EXPECT_EQ(Text(u"C.IOHandler.ClassName"), "TIdIOHandler");
    EXPECT_EQ(Error(u"C.IOHandler.Free"),
              "TObjectFreeProcedure: object of class TIdIOHandler is not owned by the script and cannot be freed");
    // The refused Free must leave the handler in place and usable.
    EXPECT_EQ(Text(u"C.IOHandler.ClassName"), "TIdIOHandler");
    // A nil class asks for the connection's default handler.
    TBoxedValue client, nil;
    SetObject(client, Held(C));
    SetClass(nil, nullptr);
    // The nil is boxed as a class value and the overload is bound by hand, with the client as
    // Self.
    Member(L.Cache.GetTIdTCPConnection(TIdTCPConnection::StaticClass()), u"CreateIOHandler", {TArg(client), TArg(nil)})
        ->GetProcessItem(false)
        ->Execute();
    EXPECT_EQ(Text(u"C.IOHandler.ClassName"), "TIdIOHandlerSocket");

    // One the script made and freed is forgotten.
    Run(u"H := TIdIOHandler.Create(N)");
    Run(u"C.IOHandler := H");
    EXPECT_EQ(Eval<Rtl::TObject*>(u"C.IOHandler").Value, Held(H));
    Run(u"H.Free");
    // The client drops its pointer when the handler is destroyed, so the property reads nil and
    // not the address of a freed object.
    EXPECT_EQ(Eval<Rtl::TObject*>(u"C.IOHandler").Value, nullptr);
    // Nil is a valid value for this property, unlike for Greeting.
    Run(u"C.IOHandler := N");

    // Destroy through either qualifier frees the client itself.
    Run(u"C.Destroy");
    // The variable's box is still there after Destroy; what is asked is whether the object it
    // refers to still exists.
    EXPECT_FALSE(BoxedObjectIsAlive(C.RecValue));
    Run(u"S := TIdSMTP.Create(N)");
    Run(u"S.Destroy");
    EXPECT_FALSE(BoxedObjectIsAlive(S.RecValue));
}

TEST_F(IndyClients, AScriptMailsThroughTheLocalPeer)
{
    TestSupport::TTestCertificates authority;
    // Without certificates the peer cannot offer TLS, so the test stops here.
    ASSERT_TRUE(authority.Ready());
    // The client has to accept a certificate issued by this authority, so it is trusted before the
    // connection is made.
    TestSupport::TTrustedAuthority trust(authority.CaFile());
    // Replies are listed in the order they are used. Twenty replies answer seventeen commands: the
    // first greets before any command, and each "250 queued" answers the text of a message. An
    // added or dropped command shifts every reply after it.
    TestSupport::TSmtpPeer peer({"220 peer.test ESMTP", "250-peer.test\r\n250 STARTTLS", "220 go ahead",
                                 "250-peer.test\r\n250 AUTH LOGIN", "334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "235 welcome",
                                 "250 ok", "250 ok", "250 ok", "354 go", "250 queued",   // the message alone
                                 "250 ok", "250 ok", "354 go", "250 queued",             // with recipients and sender
                                 "250 Jo <jo@x.test>", "550 unknown", "250-a@x.test\r\n250 b@x.test", "221 bye"},
                                TestSupport::TSmtpPeerOptions{.Certificates = &authority});
    ASSERT_NE(peer.Port(), 0);
    Run(u"S := TIdSMTP.Create(N)");
    Run(u"S.Host := '127.0.0.1'");
    // The port is known only once the peer is listening, so it is read from the peer and spliced
    // into the statement.
    Run(u"S.Port := " + Rtl::IntToStr(peer.Port()));
    Run(u"S.Username := 'user'");
    Run(u"S.Password := 'secret'");
    Run(u"S.UseTLS := 3");
    Run(u"S.HeloName := 'client.test'");
    // The timeouts keep a stalled exchange from hanging the test.
    Run(u"S.ReadTimeout := 5000");
    Run(u"S.ConnectTimeout := 5000");
    Run(u"S.Connect");
    EXPECT_TRUE(Eval<bool>(u"S.Connected").Value);
    // The list of commands below holds a single AUTH LOGIN, so connecting and this call together
    // log in just once.
    EXPECT_TRUE(Eval<bool>(u"S.Authenticate").Value);
    EXPECT_TRUE(Eval<bool>(u"S.DidAuthenticate").Value);
    EXPECT_EQ(Text(u"S.Greeting.ClassName"), "TIdReply");
    EXPECT_EQ(static_cast<TIdSMTP*>(Held(S))->Greeting().NumericCode(), 220);

    Run(u"M := TIdMessage.Create(N)");
    // The message is filled through C++, as this test is about the client and not about the
    // message's bindings.
    auto& message = *static_cast<TIdMessage*>(Held(M));
    message.From().SetAddress(u"from@x.test");
    message.Recipients().Add()->SetAddress(u"to@x.test");
    // The blind recipient must receive the mail without being named in it; both sides are checked
    // at the end.
    message.BccList().Add()->SetAddress(u"hidden@x.test");
    message.SetSubject(u"hello");
    message.Body().Add(u"first");
    // In SMTP a line holding a single dot ends the message text, so this line has to be sent with
    // its dot doubled.
    message.Body().Add(u".");
    Run(u"S.Send(M)");
    Run(u"E := TIdEMailAddressList.Create(N)");
    Run(u"E.EMailAddresses := 'other@y.test'");
    // Refusals of the client reach the script before anything is sent.
    EXPECT_EQ(U8(RaisedMessage<EIdException>([&] { Run(u"S.Send(M, E, 'bounce@y.test> RET=FULL')"); })),
              "AFrom: \"bounce@y.test> RET=FULL\" is not an address ('<' or '>' outside a quoted local part)");
    EXPECT_EQ(U8(RaisedMessage<EIdException>([&] { Run(u"S.MsgLineFold := ''"); })),
              "MsgLineFold: \"\" is not a fold (blanks or TABs, alone or after one line break)");
    // The refused empty fold has not replaced the value in force.
    EXPECT_EQ(Text(u"S.MsgLineFold"), "\t");
    Run(u"S.Send(M, E, 'bounce@y.test')");
    EXPECT_EQ(Text(u"S.Verify('jo')"), "Jo <jo@x.test>");
    // The client's own error reaches the script unchanged.
    EXPECT_EQ(U8(RaisedMessage<EIdSMTPReplyError>([&] { Eval<UnicodeString>(u"S.Verify('nobody')"); })), "unknown");
    Run(u"T := TStringList.Create");
    // A reply of several lines becomes one entry per line, again without the codes.
    Run(u"S.Expand('team', T)");
    EXPECT_EQ(Text(u"T.CommaText"), "a@x.test,b@x.test");
    Run(u"S.Disconnect(True)");
    EXPECT_FALSE(Eval<bool>(u"S.Connected").Value);
    // The peer must be done before its record is read, or the last commands could be missing.
    ASSERT_TRUE(peer.WaitClosed());

    EXPECT_TRUE(peer.TlsStarted());
    // EHLO appears twice because the session starts over once TLS is on, and AUTH LOGIN follows
    // the second one, so the credentials travel encrypted. The blind recipient is present as an
    // RCPT TO.
    const std::vector<std::string> expected = {
        "EHLO client.test", "STARTTLS", "EHLO client.test", "AUTH LOGIN", "dXNlcg==", "c2VjcmV0",
        "MAIL FROM:<from@x.test>", "RCPT TO:<to@x.test>", "RCPT TO:<hidden@x.test>", "DATA",
        "MAIL FROM:<bounce@y.test>", "RCPT TO:<other@y.test>", "DATA", "VRFY jo", "VRFY nobody", "EXPN team", "QUIT"};
    EXPECT_EQ(peer.Commands(), expected);
    const std::string data = peer.Data();
    EXPECT_NE(data.find("Subject: hello\r\n"), std::string::npos) << data;
    // The line with the single dot has arrived doubled, directly after the line before it.
    EXPECT_NE(data.find("\r\nfirst\r\n..\r\n"), std::string::npos) << data;
    EXPECT_EQ(data.find("hidden@x.test"), std::string::npos) << data;
}

}  // namespace
