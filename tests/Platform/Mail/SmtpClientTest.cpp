// The TCP and SMTP clients against a scripted peer on 127.0.0.1: the
// dialogue and what arrives, TLS with a trusted and an untrusted authority,
// time-outs, refused connections, hostile replies, text that would inject
// commands, and the references a connection keeps.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "Platform/Mail/Clients.h"
#include "Rtl/ScriptObjectOwnership.h"
#include "Rtl/Strings.h"
#include "support/LoopbackListener.h"
#include "support/Raised.h"
#include "support/SmtpPeer.h"

using namespace Platform::Mail;
using TestSupport::Raised;
using TestSupport::RaisedMessage;
using TestSupport::TSmtpPeer;
using TestSupport::TSmtpPeerOptions;
using TestSupport::U8;

namespace {

// Scripted replies leave out their last line break. The intercept test further down counts 4 extra
// bytes for Greeting and Ehlo together, one CR LF for each.
const std::string Greeting = "220 peer.test ESMTP ready";
// The first line only names the server, so a client finds two capabilities here, AUTH PLAIN LOGIN
// and 8BITMIME. Several tests rely on what is absent: STARTTLS, PIPELINING and SMTPUTF8 must not
// be added, or the cases that expect a refusal or a plain dialogue would change their meaning.
const std::string Ehlo = "250-peer.test\r\n250-AUTH PLAIN LOGIN\r\n250 8BITMIME";

// Returns a client that is set up but not yet connected, so that a test can still change options
// before it calls Connect. AHost matters to the TLS tests, where one connects by name and the
// others by address.
std::unique_ptr<TIdSMTP> ClientOf(const TSmtpPeer& APeer, const char16_t* AHost = u"127.0.0.1")
{
    auto client = std::make_unique<TIdSMTP>(nullptr);
    client->SetHost(AHost);
    client->SetPort(APeer.Port());
    // When a script has no reply left, the client waits for one. This bound turns a wrong script
    // into a failure after seconds.
    client->SetReadTimeout(3000);
    client->SetConnectTimeout(3000);
    // A fixed name makes the first command predictable: the transcripts below compare it as "EHLO
    // client.test".
    client->SetHeloName(u"client.test");
    return client;
}

// One recipient in each of the three lists, so a plain Send gives three RCPT TO in the order To,
// Cc, Bcc. A script for it therefore holds four "250 ok" (one for MAIL FROM, three for RCPT TO),
// then a 354 for DATA and a 250 for the text.
std::unique_ptr<TIdMessage> Message()
{
    auto msg = std::make_unique<TIdMessage>(nullptr);
    msg->From().SetAddress(u"from@x.test");
    msg->Recipients().Add()->SetAddress(u"to@x.test");
    msg->CCList().Add()->SetAddress(u"cc@x.test");
    // This address has to appear in the envelope but nowhere in the transmitted text, which makes
    // it easy to search for.
    msg->BccList().Add()->SetAddress(u"hidden@x.test");
    msg->SetSubject(u"hello");
    msg->Body().Add(u"first");
    // A line with a lone dot would end the DATA text early if it went out unchanged. This line and
    // the next one begin with a dot so that the stuffing shows: "." becomes ".." and "..two"
    // becomes "...two".
    msg->Body().Add(u".");
    msg->Body().Add(u"..two");
    return msg;
}

// A port on 127.0.0.1 where nothing listens: bound, so that nobody else
// takes it while this lives, but never listening.
struct TClosedPort {
    int Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Stays 0 when the socket could not be bound. The tests that use a number from here check for
    // that where it matters, before they connect.
    uint16_t Port = 0;
    TClosedPort()
    {
        // The zeroed address leaves sin_port at 0, which asks the system for a free port;
        // getsockname then tells which one it gave.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (::bind(Socket, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(Socket, reinterpret_cast<sockaddr*>(&a), &size) == 0)
            Port = ntohs(a.sin_port);
    }
    // Closing the socket gives the port back, so the object must outlive the connection attempt
    // that is meant to be refused.
    ~TClosedPort() { ::close(Socket); }
    // A copy would close the same descriptor a second time, perhaps after the system had given its
    // number to another socket.
    TClosedPort(const TClosedPort&) = delete;
    TClosedPort& operator=(const TClosedPort&) = delete;
};

// Tells whether some line begins with AStart. The match is a prefix and case-sensitive: "AUTH"
// finds "AUTH LOGIN" but not a line that has AUTH further on. An empty list gives false.
bool Has(const std::vector<std::string>& ALines, const std::string& AStart)
{
    // rfind with position 0 can match only at the start of the line, so it does not search the
    // rest.
    for (const std::string& l : ALines)
        if (l.rfind(AStart, 0) == 0) return true;
    return false;
}

TEST(SmtpClient, SendsTheEnvelopeAndTheDotStuffedMessageWithoutBcc)
{
    // The replies are used up in order, one for each thing the client waits for. The first Send
    // takes six (MAIL FROM, three RCPT TO, DATA, end of text), the second only four because its
    // list has one address, and the last reply answers QUIT.
    TSmtpPeer peer({Greeting, Ehlo, "250 ok", "250 ok", "250 ok", "250 ok", "354 go", "250 queued",   // Send(msg)
                    "250 ok", "250 ok", "354 go", "250 queued", "221 bye"});                       // Send(msg, list, from)
    auto client = ClientOf(peer);
    client->SetMailAgent(u"Loom Mailer 1");
    client->Connect();
    EXPECT_EQ(client->Greeting().NumericCode(), 220);
    // FormattedText holds the words of the reply without its code.
    EXPECT_EQ(U8(client->Greeting().FormattedText()), "peer.test ESMTP ready");
    // The EHLO reply has three lines, but the first one is the server's name and does not count.
    EXPECT_EQ(client->Capabilities().Count(), 2);
    // The lower-case name has to find "AUTH PLAIN LOGIN", so the lookup ignores case and the words
    // after the keyword.
    EXPECT_TRUE(client->IsExtensionSupported(u"auth"));

    auto msg = Message();
    client->Send(msg.get());
    TIdEMailAddressList others(nullptr);
    others.Add()->SetAddress(u"other@y.test");
    // The list and the sender given here replace those of the message in the envelope: the second
    // transaction has a single RCPT TO and the bounce address in MAIL FROM, though the message
    // still has its own three recipients.
    client->Send(msg.get(), &others, u"bounce@y.test");
    // With true the client says QUIT and reads the 221. The tests that pass false expect no QUIT
    // in their transcripts.
    client->Disconnect(true);
    EXPECT_FALSE(client->Connected());
    // The transcript is compared after the peer has finished, so that QUIT is sure to be in it.
    ASSERT_TRUE(peer.WaitClosed());

    const std::vector<std::string> expected = {
        "EHLO client.test", "MAIL FROM:<from@x.test>", "RCPT TO:<to@x.test>", "RCPT TO:<cc@x.test>",
        "RCPT TO:<hidden@x.test>", "DATA", "MAIL FROM:<bounce@y.test>", "RCPT TO:<other@y.test>", "DATA", "QUIT"};
    EXPECT_EQ(peer.Commands(), expected);
    const std::string data = peer.Data();
    // Searching for the neighbouring lines in one piece proves the stuffing and also that no line
    // was added, lost or reordered between them.
    EXPECT_NE(data.find("\r\nfirst\r\n..\r\n...two\r\n"), std::string::npos) << data;
    EXPECT_NE(data.find("Subject: hello\r\n"), std::string::npos) << data;
    EXPECT_NE(data.find("X-Mailer: Loom Mailer 1\r\n"), std::string::npos) << data;
    EXPECT_EQ(data.find("hidden@x.test"), std::string::npos) << data;
    EXPECT_EQ(data.find("Bcc"), std::string::npos) << data;
}

TEST(SmtpClient, SenderComesBeforeFromAndHeloFollowsARefusedEhlo)
{
    // The 502 refuses EHLO and the "250 hi" answers the HELO that follows. The next four replies
    // serve MAIL FROM and the three recipients.
    TSmtpPeer peer({Greeting, "502 no EHLO here", "250 hi", "250 ok", "250 ok", "250 ok", "250 ok", "354 go", "250 queued"});
    auto client = ClientOf(peer);
    client->Connect();
    // A HELO reply lists no extensions, so nothing may be counted as a capability after the
    // fallback.
    EXPECT_EQ(client->Capabilities().Count(), 0);
    auto msg = Message();
    // Message() has set From already; with both present, the envelope must take Sender.
    msg->Sender().SetAddress(u"sender@x.test");
    client->Send(msg.get());
    const auto commands = peer.Commands();
    // Stops the test here if the dialogue was cut short, because the next lines index the first
    // three commands.
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(commands[0], "EHLO client.test");
    EXPECT_EQ(commands[1], "HELO client.test");
    EXPECT_EQ(commands[2], "MAIL FROM:<sender@x.test>");
}

TEST(SmtpClient, SendMsgWritesTheHeadersAloneAndNothingElse)
{
    // No reply is scripted beyond EHLO, because SendMsg writes its lines without a dialogue. As no
    // DATA was given, the peer takes them for commands, and that is why the header lines are
    // looked up in Commands() and not in Data().
    TSmtpPeer peer({Greeting, Ehlo});
    auto client = ClientOf(peer);
    client->Connect();
    auto msg = Message();
    // The true asks for the headers alone, so no body line such as "first" may follow.
    client->SendMsg(msg.get(), true);
    client->Disconnect(false);
    ASSERT_TRUE(peer.WaitClosed());
    const auto lines = peer.Commands();
    EXPECT_TRUE(Has(lines, "Subject: hello"));
    EXPECT_TRUE(Has(lines, "From: "));
    EXPECT_FALSE(Has(lines, "first"));
    EXPECT_FALSE(Has(lines, "Bcc"));
    EXPECT_FALSE(Has(lines, "DATA"));
    // SendMsg leaves out the closing dot too; ending the text is left to the caller. The list
    // cannot be empty here, as it has at least the EHLO line.
    EXPECT_NE(lines.back(), ".");
}

TEST(SmtpClient, AuthLoginSendsTheEncodedCredentialsOnlyWhenOffered)
{
    {
        // Two 334 prompts, one for the user name and one for the password, then the 235 that
        // accepts the login.
        TSmtpPeer peer({Greeting, Ehlo, "334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "235 welcome"});
        auto client = ClientOf(peer);
        client->SetUsername(u"user@x.test");
        // The letter outside ASCII shows that the password is turned into UTF-8 before it is
        // encoded for the wire.
        client->SetPassword(u"s\u00E9cret");
        client->Connect();
        EXPECT_TRUE(client->Authenticate());
        EXPECT_TRUE(client->DidAuthenticate());
        client->Disconnect(false);
        ASSERT_TRUE(peer.WaitClosed());
        // User name and password travel as separate lines, each as the answer to its own prompt,
        // and neither appears in plain form.
        const std::vector<std::string> expected = {"EHLO client.test", "AUTH LOGIN", "dXNlckB4LnRlc3Q=", "c8OpY3JldA=="};
        EXPECT_EQ(peer.Commands(), expected);
        // A login belongs to its connection, so Disconnect has to reset the flag; a later
        // connection must log in again.
        EXPECT_FALSE(client->DidAuthenticate());
    }
    {
        // This server offers AUTH but not the LOGIN mechanism, so looking for the word AUTH alone
        // would not be enough.
        TSmtpPeer peer({Greeting, "250-peer.test\r\n250 AUTH PLAIN"});
        auto client = ClientOf(peer);
        client->SetUsername(u"user@x.test");
        client->SetPassword(u"pw");
        client->Connect();
        // A missing mechanism is answered with false and not with an exception, and the transcript
        // below shows that no credential left the client.
        EXPECT_FALSE(client->Authenticate());
        EXPECT_FALSE(client->DidAuthenticate());
        client->Disconnect(false);
        ASSERT_TRUE(peer.WaitClosed());
        EXPECT_EQ(peer.Commands(), std::vector<std::string>{"EHLO client.test"});
    }
}

TEST(SmtpClient, ARefusedRecipientRaisesTheServersReplyWithoutTheCredentials)
{
    // Send logs in by itself when a user name is set, so the script has the login first, without a
    // call to Authenticate in this test. Then MAIL FROM is accepted, the first recipient is
    // refused with a reply of two lines, and the last 250 answers RSET.
    TSmtpPeer peer({Greeting, Ehlo, "334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "235 welcome", "250 ok",
                    "550-5.1.1 No such user\r\n550 5.1.1 try again", "250 reset"});
    auto client = ClientOf(peer);
    client->SetUsername(u"user@x.test");
    client->SetPassword(u"hunter2");
    client->Connect();
    auto msg = Message();
    // Raised hands back the exception itself, so its class and its fields can be checked. If
    // nothing was raised, the cast gives null and the assertion stops the test.
    const auto raised = Raised([&] { client->Send(msg.get()); });
    auto* error = dynamic_cast<EIdSMTPReplyError*>(raised.get());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->ErrorCode, 550);
    const std::string text = U8(error->Message());
    // The code is taken off both lines and the lines are joined with a line feed; the 5.1.1
    // belongs to the server's text and stays.
    EXPECT_EQ(text, "5.1.1 No such user\n5.1.1 try again");
    // Looks for the credentials in plain form and as they go over the wire. The encoded forms are
    // written without padding, so they match whether or not it follows.
    for (const char* secret : {"hunter2", "aHVudGVyMg", "user@x.test", "dXNlckB4LnRlc3Q"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
        EXPECT_EQ(U8(client->LastCmdResult().FormattedText()).find(secret), std::string::npos) << secret;
    }
    // The refusal ends the mail transaction, not the session: the login still holds after RSET.
    EXPECT_TRUE(client->DidAuthenticate());
    const auto commands = peer.Commands();
    // RSET clears the sender that was already accepted, so the next Send on this connection starts
    // from a clean transaction.
    EXPECT_EQ(commands.back(), "RSET");
    EXPECT_FALSE(Has(commands, "DATA"));
}

// The message stays the server's text or the pack's; beside it, the cause
// names the command refused, the server and the reply code.
TEST(SmtpClient, ErrorsNameTheCommandTheServerAndTheReplyCode)
{
    const struct {
        const char* Name;
        std::vector<std::string> Replies;
        bool Pipelined;
        bool Login;
        // A null message also makes the peer close the connection after its last reply, see the
        // options given to it below.
        const char* Message;   // nullptr: whatever the connection's end raises
        const char* Cause;     // after "at 127.0.0.1:PORT" comes ", reply CODE" where there is one
        // A code of 0 means that no reply came, and then the expected cause has no ", reply" part.
        int32_t Code;
    } cases[] = {
        {"refused recipient", {Greeting, Ehlo, "250 ok", "250 ok", "550 5.7.1 Relaying denied", "250 reset"}, false, false,
         "5.7.1 Relaying denied", "RCPT TO:<cc@x.test>", 550},
        {"refused recipient, pipelined",
         {Greeting, "250-peer.test\r\n250 PIPELINING", "250 ok", "250 ok", "550 5.7.1 Relaying denied", "250 ok", "250 reset"},
         true, false, "5.7.1 Relaying denied", "RCPT TO:<cc@x.test>", 550},
        {"refused sender", {Greeting, Ehlo, "553 5.1.8 sender refused", "250 reset"}, false, false, "5.1.8 sender refused",
         "MAIL FROM:<from@x.test>", 553},
        {"wrong password", {Greeting, Ehlo, "334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "535 5.7.8 Authentication failed"}, false,
         true, "5.7.8 Authentication failed", "AUTH LOGIN (password)", 535},
        {"message refused", {Greeting, Ehlo, "250 ok", "250 ok", "250 ok", "250 ok", "354 go", "554 5.6.0 spam"}, false, false,
         "5.6.0 spam", "the end of the message text", 554},
        {"server gone mid-way", {Greeting, Ehlo, "250 ok"}, false, false, nullptr, "RCPT TO:<to@x.test>", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Without the close, the case of the lost server would only wait out the read time-out and
        // not see the connection end.
        TSmtpPeer peer(c.Replies, TSmtpPeerOptions{.CloseWhenDone = c.Message == nullptr});
        auto client = ClientOf(peer);
        client->SetPipeLine(c.Pipelined);
        if (c.Login) {
            client->SetUsername(u"user@x.test");
            client->SetPassword(u"hunter2");
        }
        client->Connect();
        auto msg = Message();
        // For the case with a login, this call also runs AUTH LOGIN before the envelope, so the
        // wrong password surfaces from Send.
        const auto raised = Raised([&] { client->Send(msg.get()); });
        auto* error = dynamic_cast<EIdException*>(raised.get());
        ASSERT_NE(error, nullptr);
        // Each peer listens on a port of its own, so the expected cause can be put together only
        // at run time.
        std::string cause = std::string(c.Cause) + " at 127.0.0.1:" + std::to_string(peer.Port());
        if (c.Code != 0) cause += ", reply " + std::to_string(c.Code);
        EXPECT_EQ(U8(error->Cause()), cause);
        if (c.Message) {
            EXPECT_EQ(U8(error->Message()), c.Message);
            // Only a refusal by the server has to be a reply error with a code. For a lost
            // connection the class is left open beyond EIdException.
            auto* reply = dynamic_cast<EIdSMTPReplyError*>(error);
            ASSERT_NE(reply, nullptr);
            EXPECT_EQ(reply->ErrorCode, c.Code);
        }
        for (const char* secret : {"hunter2", "aHVudGVyMg", "dXNlckB4LnRlc3Q"}) EXPECT_EQ(cause.find(secret), std::string::npos);
    }
}

TEST(SmtpClient, PipelinedEnvelopeReadsEveryReplyBeforeRaisingAndAddsXverp)
{
    TSmtpPeer peer({Greeting, "250-peer.test\r\n250-XVERP\r\n250 PIPELINING", "250 ok", "250 ok", "550 no", "250 ok",
                    "250 reset"});
    auto client = ClientOf(peer);
    client->SetPipeLine(true);
    client->SetUseVerp(true);
    // The delimiters are added to the keyword as they are, which gives "XVERP=+=" at the end of
    // MAIL FROM.
    client->SetVerpDelims(u"+=");
    client->Connect();
    auto msg = Message();
    EXPECT_EQ(RaisedMessage<EIdSMTPReplyError>([&] { client->Send(msg.get()); }), u"no");
    // All three recipients are there although the second was refused, since they went out
    // together. DATA is missing: it must wait until the envelope is known to be accepted.
    const std::vector<std::string> expected = {"EHLO client.test", "MAIL FROM:<from@x.test> XVERP=+=", "RCPT TO:<to@x.test>",
                                               "RCPT TO:<cc@x.test>", "RCPT TO:<hidden@x.test>", "RSET"};
    EXPECT_EQ(peer.Commands(), expected);
}

TEST(SmtpClient, LongLinesAreFoldedWithTheFoldText)
{
    TSmtpPeer peer({Greeting, Ehlo, "250 ok", "250 ok", "250 ok", "250 ok", "354 go", "250 queued"});
    auto client = ClientOf(peer);
    // The limit counts the fold text at the start of a continued line, but not the CR LF at the
    // end.
    client->SetMsgLineLength(20);
    // This fold has no line break of its own; the expected text below shows that the client puts
    // CR LF before it.
    client->SetMsgLineFold(u"\t");
    client->Connect();
    auto msg = Message();
    msg->Body().Clear();
    msg->Body().Add(u"alpha beta gamma delta epsilon zeta");
    msg->Body().Add(u"0123456789012345678901234567890123456789");
    client->Send(msg.get());
    const std::string data = peer.Data();
    // "alpha beta gamma " has 17 characters, and "delta" would make it 22, so the line is cut
    // after the blank, which stays at its end. The next line is the TAB and 18 characters, 19 in
    // all, and needs no further cut.
    EXPECT_NE(data.find("alpha beta gamma \r\n\tdelta epsilon zeta\r\n"), std::string::npos) << data;
    // Without a blank the cut falls at the limit: 20 digits, then a TAB with 19, then a TAB with
    // the last one, which together are the 40 digits of the line.
    EXPECT_NE(data.find("01234567890123456789\r\n\t0123456789012345678\r\n\t9\r\n"), std::string::npos) << data;
    // Body lines; a header is cut only at a blank after its name.
    size_t start = data.find("\r\n\r\n") + 4;
    // Steps from one line break to the next; end minus start is the length without the CR LF.
    for (size_t end; (end = data.find("\r\n", start)) != std::string::npos; start = end + 2)
        EXPECT_LE(end - start, 20u) << data.substr(start, end - start);
}

TEST(SmtpClient, LongFieldsArriveInShortLinesAndLoadBackAsSent)
{
    constexpr int Copies = 40;
    // The "250 ok" here answers MAIL FROM; the recipients' replies are added below in a number
    // that follows Copies.
    std::vector<std::string> replies{Greeting, Ehlo, "250 ok"};
    replies.insert(replies.end(), Copies + 1, "250 ok");   // RCPT TO
    replies.insert(replies.end(), {"354 go", "250 queued", "221 bye"});
    TSmtpPeer peer(replies);
    auto client = ClientOf(peer);
    client->Connect();
    std::string foreign;
    // 400 letters without a blank, half of them two bytes long in UTF-8 and half three, so 1000
    // bytes. No line can be cut at a blank of the text: the field has to be encoded in several
    // pieces, and no piece may split a letter if it is to load back.
    for (int i = 0; i < 400; ++i) foreign += i % 2 ? "日" : "ü";
    TIdMessage msg(nullptr);
    msg.From().SetAddress(u"from@x.test");
    msg.Recipients().Add()->SetAddress(u"to@x.test");
    for (int i = 0; i < Copies; ++i) {
        TIdEMailAddressItem* cc = msg.CCList().Add();
        cc->SetName(Rtl::FromUtf8("Jörg Müller " + std::to_string(i)));
        cc->SetAddress(Rtl::FromUtf8("cc" + std::to_string(i) + "@x.test"));
    }
    msg.SetSubject(Rtl::FromUtf8(foreign));
    (new TIdText(&msg.MessageParts()))->Body().Add(u"text");
    // The constructor puts the part into the collection it is given, so the order of creation is
    // the order of the parts: the text is item 0 and the attachment item 1.
    auto* attachment = new TIdAttachment(&msg.MessageParts());
    attachment->SetFileName(Rtl::FromUtf8(foreign + ".pdf"));
    attachment->SetContent("data");
    client->Send(&msg);
    client->Disconnect(true);
    ASSERT_TRUE(peer.WaitClosed());

    const std::string data = peer.Data();
    // Mail standards recommend at most 78 characters a line without the CR LF. The loop covers the
    // header fields as well as the part headers and bodies.
    for (size_t start = 0, end; (end = data.find("\r\n", start)) != std::string::npos; start = end + 2)
        EXPECT_LE(end - start, 78u) << data.substr(start, end - start);
    // No line starts with a dot, so what arrived is the message's text.
    Rtl::TMemoryStream stream;
    stream.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    // Writing has left the position at the end of the stream, and loading from there would find
    // nothing.
    stream.SetPosition(0);
    TIdMessage back(nullptr);
    back.LoadFromStream(&stream, false);
    EXPECT_EQ(U8(back.Subject()), foreign);
    // Comparing the lists as text checks the order, the names and the addresses of all 40 copies
    // at once.
    EXPECT_EQ(U8(back.CCList().EMailAddresses()), U8(msg.CCList().EMailAddresses()));
    ASSERT_EQ(back.MessageParts().Count(), 2);
    EXPECT_EQ(U8(back.MessageParts().GetItem(1)->FileName()), foreign + ".pdf");
}

// The header block of DATA as a reader finds it: its lines up to the empty one.
std::vector<std::string> HeaderLines(const std::string& AData)
{
    std::vector<std::string> lines;
    // Ends at the first empty line, where end equals start, or when no line break is left. From
    // "A: 1\r\nB: 2\r\n\r\ntext" it takes "A: 1" and "B: 2". A folded field gives several entries,
    // and none of them is empty.
    for (size_t start = 0, end; (end = AData.find("\r\n", start)) != std::string::npos && end > start; start = end + 2)
        lines.push_back(AData.substr(start, end - start));
    return lines;
}

TEST(SmtpClient, OnlyARealFoldIsTakenAndNoFoldStartsAHeaderOrEndsTheData)
{
    // No connection is needed: the property checks its value when it is set and not when a message
    // is sent.
    TIdSMTP client(nullptr);
    // A fold is taken when it is one or more blanks or TABs, with at most one line break (CR LF,
    // CR or LF) before them. Among those refused are a break without a blank after it, a blank
    // before the break, two breaks, and any other character, NUL included. That one is given with
    // its length, since a plain literal would end at it.
    const struct {
        Rtl::UnicodeStringView Fold;
        bool Taken;
    } folds[] = {{u"\t", true},         {u"  \t", true},       {u"\r\n\t", true},     {u"\n ", true},
                 {u"\r \t", true},      {u"", false},          {u"\r\n", false},      {u"x", false},
                 {u"\t.", false},       {u" \r\n ", false},    {u"\r\n\r\n ", false}, {Rtl::UnicodeStringView(u"\t\0", 2), false},
                 {u"\r\n.\r\nRSET\r\n", false}};
    for (const auto& f : folds) {
        SCOPED_TRACE(U8(f.Fold));
        // A known value is put back before each attempt, so that a refused fold can be seen to
        // leave the property as it was.
        client.SetMsgLineFold(u" ");
        const auto raised = Raised([&] { client.SetMsgLineFold(f.Fold); });
        EXPECT_EQ(raised == nullptr, f.Taken);
        EXPECT_EQ(U8(client.MsgLineFold()), f.Taken ? U8(f.Fold) : " ");
    }
    // The message shows control characters as \x0D and \x0A, so a bad fold cannot break the line
    // of a log or a dialogue that prints it.
    EXPECT_EQ(U8(RaisedMessage<EIdException>([&] { client.SetMsgLineFold(u"\r\n.\r\nRSET\r\n"); })),
              "MsgLineFold: \"\\x0D\\x0A.\\x0D\\x0ARSET\\x0D\\x0A\" is not a fold (blanks or TABs, alone or after one line break)");
    // The writer takes no other fold either, and writes nothing then.
    auto msg = Message();
    // Set by the output callback, so it tells whether the writer produced anything before it
    // raised.
    bool written = false;
    EXPECT_NE(Raised([&] { WriteDataText(*msg, {}, 30, u"", [&](std::string_view) { written = true; }); }), nullptr);
    EXPECT_FALSE(written);

    // A subject from outside, long, with a header in it and long runs of blanks.
    const Rtl::UnicodeString subject =
        u"Re: " + Rtl::UnicodeString(40, u'w') + u" Bcc: evil@x.test" + Rtl::UnicodeString(200, u' ') + u"end" +
        Rtl::UnicodeString(100, u' ') + u"x";
    // The subject is built to tempt a cut at the wrong place. Its 40 letters w exceed the limit of
    // 30, "Bcc:" stands right after a blank, and the runs of 200 and 100 blanks are longer than
    // several lines. Both folds must give the same result, whether or not they bring their own
    // line break.
    for (const Rtl::UnicodeStringView fold : {u"\t", u"\r\n\t"}) {
        SCOPED_TRACE(U8(fold));
        TSmtpPeer peer({Greeting, Ehlo, "250 ok", "250 ok", "250 ok", "250 ok", "354 go", "250 queued"});
        auto sender = ClientOf(peer);
        sender->SetMsgLineLength(30);
        sender->SetMsgLineFold(fold);
        sender->Connect();
        msg->SetSubject(subject);
        // The name alone has 42 characters, more than the limit. A cut inside it would leave a
        // line without a colon, so this header has to go out with a first line that is too long.
        msg->ExtraHeaders().SetHeaderValue(u"X-" + Rtl::UnicodeString(40, u'n'), u"a long name");
        sender->Send(msg.get());
        sender->Disconnect(false);
        ASSERT_TRUE(peer.WaitClosed());
        const std::vector<std::string> commands = {"EHLO client.test", "MAIL FROM:<from@x.test>", "RCPT TO:<to@x.test>",
                                                   "RCPT TO:<cc@x.test>", "RCPT TO:<hidden@x.test>", "DATA"};
        EXPECT_EQ(peer.Commands(), commands);
        const std::string data = peer.Data();
        // Puts the folded lines together again. Each header starts with a line feed and the last
        // one is closed by another, so a search for "\nSubject: ...\n" matches a whole field and
        // not just a part.
        std::string unfolded;
        for (const std::string& line : HeaderLines(data)) {
            // Reading the first character is fine because HeaderLines returns no empty line.
            if (line[0] == ' ' || line[0] == '\t') {
                EXPECT_NE(line.find_first_not_of(" \t"), std::string::npos) << "a line of blanks alone in\n" << data;
                // The client's folds start with its TAB, the header's own with the text's blank.
                unfolded += line[0] == '\t' ? line.substr(1) : line;
                continue;
            }
            // A line that begins with Bcc would be a header of its own for the reader, no longer
            // part of the subject.
            EXPECT_NE(line.rfind("Bcc", 0), 0u) << data;
            EXPECT_NE(line.find(':'), std::string::npos) << "a header cut before its ':' in\n" << data;
            unfolded += "\n" + line;
        }
        unfolded += "\n";
        EXPECT_NE(unfolded.find("\nSubject: " + U8(subject) + "\n"), std::string::npos) << unfolded;
        EXPECT_NE(unfolded.find("\nX-" + std::string(40, 'n') + ": a long name\n"), std::string::npos) << unfolded;
        // The body follows the first empty line directly, so no fold has ended the header block
        // early and pushed header text into the body.
        EXPECT_NE(data.find("\r\n\r\nfirst\r\n"), std::string::npos) << data;
    }
}

TEST(SmtpClient, BareCrAndLfInTheDataEndTheirLineAndEveryDotLineIsStuffed)
{
    // The same body lines must come out for both lengths; each is shorter than 30, so folding has
    // no part in the result.
    for (const int32_t length : {0, 30}) {
        SCOPED_TRACE(length);
        TSmtpPeer peer({Greeting, Ehlo, "250 ok", "250 ok", "250 ok", "250 ok", "354 go", "250 queued"});
        auto client = ClientOf(peer);
        client->SetMsgLineLength(length);
        client->Connect();
        auto msg = Message();
        msg->Body().Clear();
        // Some servers take a bare CR or LF for a line end. They would read the lone dot as the
        // end of the text and what follows as a command, so each such character has to become CR
        // LF before the dots are stuffed.
        msg->Body().Add(u"A\r.\rMAIL FROM:<x@y>");
        msg->Body().Add(u"B\n.\nRCPT TO:<z@y>\r");
        client->Send(msg.get());
        const std::string data = peer.Data();
        // The first CR or LF found must begin a CR LF pair, and stepping over both characters
        // leads to the next one. A lone CR, a lone LF or the two in reverse order stops the test
        // at its position.
        for (size_t at = 0; (at = data.find_first_of("\r\n", at)) != std::string::npos; at += 2)
            ASSERT_EQ(data.compare(at, 2, "\r\n"), 0) << "a bare line break at " << at << " in " << data;
        EXPECT_NE(data.find("\r\nA\r\n..\r\nMAIL FROM:<x@y>\r\nB\r\n..\r\nRCPT TO:<z@y>\r\n"), std::string::npos) << data;
    }
}

// Holds three certificate sets that the TLS tests share. They are made once before the first test
// and deleted after the last, so a test must not change them.
class SmtpTls : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Trusted = new TestSupport::TTestCertificates("Trusted Test CA");
        Untrusted = new TestSupport::TTestCertificates("Untrusted Test CA");
        Misnamed = new TestSupport::TTestCertificates("Misnamed Test CA", "DNS:elsewhere.test");
    }
    static void TearDownTestSuite()
    {
        delete Trusted;
        delete Untrusted;
        delete Misnamed;
    }
    // A failed assertion in SetUp makes the framework skip the test body, so a set that could not
    // be made is reported here and not as a puzzling TLS error.
    void SetUp() override { ASSERT_TRUE(Trusted->Ready() && Untrusted->Ready() && Misnamed->Ready()); }

    static inline TestSupport::TTestCertificates* Trusted = nullptr;
    static inline TestSupport::TTestCertificates* Untrusted = nullptr;
    static inline TestSupport::TTestCertificates* Misnamed = nullptr;   // trusted, but not for 127.0.0.1
};

TEST_F(SmtpTls, StartTlsWithATrustedAuthorityCarriesTheDialogue)
{
    // The authority has to be in place before Connect, since that is where the server's
    // certificate is checked.
    TestSupport::TTrustedAuthority trust(Trusted->CaFile());
    // The first EHLO reply offers STARTTLS only. AUTH appears in the second, read inside TLS, so
    // the login can succeed only if the client drops what it learnt before and asks again.
    TSmtpPeer peer({Greeting, "250-peer.test\r\n250 STARTTLS", "220 go ahead", Ehlo, "334 VXNlcm5hbWU6",
                    "334 UGFzc3dvcmQ6", "235 welcome", "221 bye"},
                   TSmtpPeerOptions{.Certificates = Trusted});
    // Connects by name, so the certificate must match "localhost"; the next test does the same for
    // the address.
    auto client = ClientOf(peer, u"localhost");
    client->SetUseTLS(utUseRequireTLS);
    client->SetUsername(u"u");
    client->SetPassword(u"p");
    client->Connect();
    EXPECT_TRUE(peer.TlsStarted());
    EXPECT_TRUE(client->Authenticate());
    client->Disconnect(true);
    ASSERT_TRUE(peer.WaitClosed());
    const std::vector<std::string> expected = {"EHLO client.test", "STARTTLS", "EHLO client.test", "AUTH LOGIN", "dQ==",
                                               "cA==", "QUIT"};
    EXPECT_EQ(peer.Commands(), expected);
}

TEST_F(SmtpTls, ImplicitTlsVerifiesTheAddressToo)
{
    TestSupport::TTrustedAuthority trust(Trusted->CaFile());
    // With implicit TLS the handshake comes first and the greeting is already encrypted, so the
    // script needs neither STARTTLS nor a second EHLO.
    TSmtpPeer peer({Greeting, Ehlo, "250 ok"}, TSmtpPeerOptions{.Certificates = Trusted, .ImplicitTls = true});
    auto client = ClientOf(peer);
    client->SetUseTLS(utUseImplicitTLS);
    // Setting UseTLS can move the port, as the last test shows with 25 and 465. The peer's port is
    // therefore set once more after it.
    client->SetPort(peer.Port());
    client->Connect();
    EXPECT_TRUE(peer.TlsStarted());
    EXPECT_EQ(U8(client->Verify(u"postmaster")), "ok");
}

TEST_F(SmtpTls, AnUntrustedOrMisnamedServerOrNoStartTlsFailsBeforeAnyCredential)
{
    // AUTH LOGIN is offered before TLS as well, so a client that carried on in plain text would
    // find a way to log in, and the checks below would notice it.
    const std::string starttls = "250-peer.test\r\n250-AUTH LOGIN\r\n250 STARTTLS";
    struct Case {
        const char* Name;
        // Trust is the authority the client accepts, Served the certificate the peer shows. When
        // they differ the chain fails; when both are Misnamed the chain holds and only the name
        // check can refuse.
        const TestSupport::TTestCertificates* Trust;
        const TestSupport::TTestCertificates* Served;
        std::string EhloReply;
        uint8_t UseTLS;
        const char* Error;
    } cases[] = {
        {"untrusted", Trusted, Untrusted, starttls, utUseExplicitTLS, "certificate verification failed"},
        {"misnamed", Misnamed, Misnamed, starttls, utUseRequireTLS, "IP address mismatch"},
        {"no STARTTLS", Trusted, Trusted, Ehlo, utUseRequireTLS, "does not offer STARTTLS"},
    };
    for (const Case& c : cases) {
        TestSupport::TTrustedAuthority trust(c.Trust->CaFile());
        // The script goes on as if all were well, so that a client which failed to stop would get
        // as far as its credentials.
        TSmtpPeer peer({Greeting, c.EhloReply, "220 go ahead", Ehlo, "334 VXNlcm5hbWU6"},
                       TSmtpPeerOptions{.Certificates = c.Served});
        auto client = ClientOf(peer);
        client->SetUseTLS(c.UseTLS);
        client->SetUsername(u"user");
        client->SetPassword(u"secret");
        const std::string message = U8(RaisedMessage<EIdTLSError>([&] { client->Connect(); }));
        EXPECT_NE(message.find(c.Error), std::string::npos) << c.Name << ": " << message;
        EXPECT_FALSE(client->Connected()) << c.Name;
        // A failed Connect must not leave a half-open session behind in which the login could
        // still be tried.
        EXPECT_ANY_THROW(client->Authenticate()) << c.Name;
        ASSERT_TRUE(peer.WaitClosed()) << c.Name;
        // The peer's record is what counts here: neither the command nor the encoded user name may
        // have arrived, whatever the exception says.
        EXPECT_FALSE(Has(peer.Commands(), "AUTH")) << c.Name;
        EXPECT_FALSE(Has(peer.Commands(), "dXNlcg")) << c.Name;
    }
}

TEST(SmtpClient, ASilentPeerEndsTheCallAfterTheReadTimeout)
{
    // An empty script: the connection is accepted, but the greeting never comes.
    TSmtpPeer peer({});
    auto client = ClientOf(peer);
    client->SetReadTimeout(200);
    // The steady clock is not moved by changes to the system time, so the measured wait is
    // reliable.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(RaisedMessage<EIdReadTimeout>([&] { client->Connect(); }).empty());
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(200));   // never before its time
    // A wide margin, so that a busy machine does not fail the test while a call that hangs still
    // does.
    EXPECT_LT(waited, std::chrono::seconds(10));
    EXPECT_FALSE(client->Connected());
}

// A peer that drips a long reply, each line well within ReadTimeout, holds
// a client no longer than the reply's bound: three read time-outs for the
// whole reply (the dripped greeting alone would take 10 s), and the same
// for all that ConnectAndGetAll reads.
TEST(SmtpClient, ADrippedReplyEndsTheCallWithinTheReplysBound)
{
    std::string greeting;
    // With the closing line these are 41 lines, and at 250 ms each they take about 10 s. No single
    // pause comes near the read time-out of 1000 ms, so a time-out that starts afresh with each
    // line would never end the call.
    for (int i = 0; i < 40; ++i) greeting += "220-line " + std::to_string(i) + "\r\n";
    greeting += "220 end";
    for (const bool smtp : {true, false}) {
        SCOPED_TRACE(smtp ? "greeting" : "ConnectAndGetAll");
        // ConnectAndGetAll reads until the connection ends, so its peer closes after the script.
        // The SMTP client knows from the line "220 end" that the reply is complete.
        TSmtpPeer peer({greeting, Ehlo}, TSmtpPeerOptions{.CloseWhenDone = !smtp, .DripMs = 250});
        std::unique_ptr<TIdTCPClientCustom> client;
        if (smtp) client = ClientOf(peer);
        else client = std::make_unique<TIdTCPClientCustom>(nullptr);
        client->SetHost(u"127.0.0.1");
        client->SetPort(peer.Port());
        client->SetReadTimeout(1000);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(RaisedMessage<EIdReadTimeout>([&] {
                      if (smtp) client->Connect();
                      else client->ConnectAndGetAll();
                  }),
                  RSReadTimeout);
        const auto waited = std::chrono::steady_clock::now() - start;
        // LastCause gives the cause of the exception that RaisedMessage has just caught, so
        // another call to it must not come between.
        EXPECT_NE(TestSupport::LastCause().find("127.0.0.1:" + std::to_string(peer.Port()) +
                                                ": the whole reply did not come within 3000 ms (3 times ReadTimeout)"),
                  std::string::npos)
            << TestSupport::LastCause();
        EXPECT_GE(waited, std::chrono::milliseconds(3000));
        // Between the bound of 3 s and the 10 s of the whole greeting: a client that read the
        // reply to its end would exceed it.
        EXPECT_LT(waited, std::chrono::milliseconds(7000));
        EXPECT_FALSE(client->Connected());
    }
}

TEST(SmtpClient, ARefusedConnectionRaisesTheSocketError)
{
    TIdTCPClientCustom client(nullptr);
    client.SetConnectTimeout(2000);
    // The port is bound but not listening, so the refusal is certain and no other program can take
    // the number in the meantime.
    const TClosedPort closed;
    ASSERT_NE(closed.Port, 0);
    const auto raised = Raised([&] { client.Connect(u"127.0.0.1", closed.Port); });
    auto* error = dynamic_cast<EIdSocketError*>(raised.get());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->LastError, ECONNREFUSED);
    // The message, a line break and the system's text; the peer beside it.
    EXPECT_EQ(U8(error->Message()), "Socket Error # 111\nConnection refused.");
    EXPECT_EQ(U8(error->Cause()), "connecting to 127.0.0.1:" + std::to_string(closed.Port));
    EXPECT_FALSE(client.Connected());
}

TEST(SmtpClient, TextThatWouldInjectACommandRaisesBeforeAnythingIsSent)
{
    // Nothing is scripted after EHLO. A command that slipped out would be recorded by the peer and
    // would get no answer.
    TSmtpPeer peer({Greeting, Ehlo});
    auto client = ClientOf(peer);
    client->Connect();
    auto msg = Message();
    // Each entry puts a CR, an LF or a NUL into text that ends up in a command or a header.
    // Reply-To, the header line and the part's header name travel only after DATA, so refusing
    // them before MAIL FROM means that the whole message is checked before the dialogue starts.
    const struct {
        const char* Name;
        std::function<void()> Call;
    } cases[] = {
        {"recipient",
         [&] {
             msg->Recipients().Add()->SetAddress(u"a@x\r\nRSET");
             client->Send(msg.get());
         }},
        {"sender", [&] { client->Send(msg.get(), &msg->CCList(), u"f@x\nRSET"); }},
        {"VERP delimiters",
         [&] {
             client->SetUseVerp(true);
             client->SetVerpDelims(u"+\r\nRSET");
             client->Send(msg.get(), &msg->CCList(), u"f@x");
         }},
        {"Reply-To of the message",
         [&] {
             auto bad = Message();
             bad->ReplyTo().Add()->SetAddress(u"r@x\r\nRSET");
             client->Send(bad.get());
         }},
        {"header line of the message",
         [&] {
             auto bad = Message();
             bad->ExtraHeaders().SetHeaderValue(u"X-Ticket", u"T-17\r\nBcc: someone@example.org");
             client->Send(bad.get());
         }},
        {"header name of a part",
         [&] {
             auto bad = Message();
             (new TIdText(&bad->MessageParts()))->ExtraHeaders().AddValue(u"X-A\nBcc", u"someone@example.org");
             client->Send(bad.get());
         }},
        {"VRFY", [&] { client->Verify(u"a\rRSET"); }},
        {"EXPN", [&] { client->Expand(UnicodeStringView(u"a\0RSET", 6), nullptr); }},
    };
    // Any exception will do here; what matters is the transcript below, which must still end with
    // EHLO.
    for (const auto& c : cases) EXPECT_NE(Raised(c.Call), nullptr) << c.Name;
    client->Disconnect(false);
    ASSERT_TRUE(peer.WaitClosed());
    EXPECT_EQ(peer.Commands(), std::vector<std::string>{"EHLO client.test"});

    TSmtpPeer quiet({Greeting, Ehlo});
    auto helo = ClientOf(quiet);
    // The name goes into the first command of a session, so it must be refused by Connect itself.
    helo->SetHeloName(u"me\r\nRSET");
    EXPECT_FALSE(RaisedMessage<EIdException>([&] { helo->Connect(); }).empty());
    // A client port of 0 means that the peer never had a connection: the name is checked before a
    // socket is connected.
    EXPECT_EQ(quiet.ClientPort(), 0);
}

TEST(SmtpClient, AddressesThatAreNotOneAddressRaiseNamingTheFieldBeforeAnyCommand)
{
    TSmtpPeer peer({Greeting, Ehlo});
    auto client = ClientOf(peer);
    client->Connect();
    // Takes a fresh message for each case and lets ASpoil damage one field, so that an error can
    // come from that field alone and does not carry over to the next case.
    const auto sent = [&](void (*ASpoil)(TIdMessage&)) {
        auto msg = Message();
        ASpoil(*msg);
        client->Send(msg.get());
    };
    const auto sentTo = [&](Rtl::UnicodeStringView ARecipient, Rtl::UnicodeStringView AFrom) {
        auto msg = Message();
        TIdEMailAddressList list(nullptr);
        // A good address comes first. It would be sent if the list were checked entry by entry
        // during the dialogue, so its absence from the transcript proves that the whole list is
        // checked beforehand.
        list.Add()->SetAddress(u"ok@x.test");
        list.Add()->SetAddress(ARecipient);
        client->Send(msg.get(), &list, AFrom);
    };
    // The texts are compared in full: the field or parameter at fault, its value in quotes, then
    // the reason in brackets. Changing the wording in the library means changing it here.
    const struct {
        const char* Message;
        std::function<void()> Call;
    } cases[] = {
        {"Recipients: \"bob@example.org> NOTIFY=SUCCESS,FAILURE ORCPT=rfc822;bob@example.org\" is not an address ('<' or "
         "'>' outside a quoted local part)",
         [&] {
             sent([](TIdMessage& M) {
                 M.Recipients().Add()->SetAddress(u"bob@example.org> NOTIFY=SUCCESS,FAILURE ORCPT=rfc822;bob@example.org");
             });
         }},
        {"CCList: \"a@x b@y\" is not an address (a blank outside a quoted local part)",
         [&] { sent([](TIdMessage& M) { M.CCList().Add()->SetAddress(u"a@x b@y"); }); }},
        {"BccList: \"a@x,b@y\" is not an address (a character that separates addresses or starts a comment)",
         [&] { sent([](TIdMessage& M) { M.BccList().Add()->SetAddress(u"a@x,b@y"); }); }},
        {"FromList: \"me@x> SIZE=1\" is not an address ('<' or '>' outside a quoted local part)",
         [&] { sent([](TIdMessage& M) { M.From().SetAddress(u"me@x> SIZE=1"); }); }},
        {"Sender: \"s@x> RET=FULL\" is not an address ('<' or '>' outside a quoted local part)",
         [&] { sent([](TIdMessage& M) { M.Sender().SetAddress(u"s@x> RET=FULL"); }); }},
        {"ReplyTo: \"r@x, s@y\" is not an address (a character that separates addresses or starts a comment)",
         [&] { sent([](TIdMessage& M) { M.ReplyTo().Add()->SetAddress(u"r@x, s@y"); }); }},
        {"AFrom: \"f@x> BODY=8BITMIME\" is not an address ('<' or '>' outside a quoted local part)",
         [&] { sentTo(u"r@x.test", u"f@x> BODY=8BITMIME"); }},
        {"ARecipients: \"<r@x>\" is not an address ('<' or '>' outside a quoted local part)", [&] { sentTo(u"<r@x>", u"f@x"); }},
        {"ARecipients: \"\" is not an address (it is empty)", [&] { sentTo(u"", u"f@x"); }},
        {"AUserName: \"jo> x\" is not an address ('<' or '>' outside a quoted local part)", [&] { client->Verify(u"jo> x"); }},
        {"AUserName: \"team list\" is not an address (a blank outside a quoted local part)",
         [&] { client->Expand(u"team list", nullptr); }},
    };
    for (const auto& c : cases) EXPECT_EQ(U8(RaisedMessage<EIdException>(c.Call)), c.Message);
    client->Disconnect(false);
    ASSERT_TRUE(peer.WaitClosed());
    EXPECT_EQ(peer.Commands(), std::vector<std::string>{"EHLO client.test"});

    // The empty sender is the null path; a quoted local part and a display name with specials go out as they are.
    TSmtpPeer good({Greeting, Ehlo, "250 ok", "250 ok", "354 go", "250 queued"});
    auto mailer = ClientOf(good);
    mailer->Connect();
    auto msg = Message();
    msg->CCList().Clear();
    msg->BccList().Clear();
    auto* to = msg->Recipients().GetItem(0);
    // The comma and the angle brackets would split this name into several addresses, so the header
    // has to put it in quotes.
    to->SetName(u"Doe, J <boss@x.test>");
    to->SetAddress(u"\"john doe\"@x.test");
    // An empty sender is allowed and gives "MAIL FROM:<>", the form used for mail that must not
    // cause a bounce. An empty recipient is refused, as shown above.
    mailer->Send(msg.get(), &msg->Recipients(), u"");
    mailer->Disconnect(false);
    ASSERT_TRUE(good.WaitClosed());
    const std::vector<std::string> expected = {"EHLO client.test", "MAIL FROM:<>", "RCPT TO:<\"john doe\"@x.test>", "DATA"};
    EXPECT_EQ(good.Commands(), expected);
    EXPECT_NE(good.Data().find("\r\nTo: \"Doe, J <boss@x.test>\" <\"john doe\"@x.test>\r\n"), std::string::npos) << good.Data();
}

// Addresses outside ASCII: to a server without SMTPUTF8 a domain goes in its
// IDNA form and a local part is refused before any command; a server that
// offers SMTPUTF8 gets both as they are, asked for in MAIL FROM.
TEST(SmtpClient, AddressesOutsideAsciiGoAsTheServerCanTakeThem)
{
    const Rtl::UnicodeString bob = Rtl::FromUtf8("Bob <bob@ex\xC3\xA4mple.org>"),
                             juergen = Rtl::FromUtf8("j\xC3\xBCrgen@example.org");
    const auto message = [](std::initializer_list<Rtl::UnicodeString> ATo) {
        auto msg = std::make_unique<TIdMessage>(nullptr);
        msg->From().SetAddress(u"from@x.test");
        // SetText takes a name and an address in one string and splits them; SetAddress takes the
        // address alone.
        for (const Rtl::UnicodeString& to : ATo) msg->Recipients().Add()->SetText(to);
        msg->Body().Add(u"hi");
        return msg;
    };
    const struct {
        const char* Name;
        std::string Ehlo;
        std::vector<std::string> Commands;
        std::string To;
    } cases[] = {
        {"without SMTPUTF8", Ehlo,
         {"EHLO client.test", "MAIL FROM:<from@x.test>", "RCPT TO:<bob@xn--exmple-cua.org>", "DATA"},
         "\r\nTo: Bob <bob@xn--exmple-cua.org>\r\n"},
        {"with SMTPUTF8", "250-peer.test\r\n250-SMTPUTF8\r\n250 8BITMIME",
         {"EHLO client.test", "MAIL FROM:<from@x.test> SMTPUTF8", "RCPT TO:<bob@ex\xC3\xA4mple.org>",
          "RCPT TO:<j\xC3\xBCrgen@example.org>", "DATA"},
         "\r\nTo: Bob <bob@ex\xC3\xA4mple.org>, j\xC3\xBCrgen@example.org\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Inside the loop the plain name Ehlo is the constant at the top of the file, and c.Ehlo
        // is the case's own reply. They differ only where SMTPUTF8 is offered.
        const bool utf8 = c.Ehlo != Ehlo;
        // With SMTPUTF8 there are two recipients, so two 250 come before the 354 after the one for
        // MAIL FROM. Without it a single recipient is left, the 354 comes one place earlier, and
        // the last reply is not used.
        TSmtpPeer peer({Greeting, c.Ehlo, "250 ok", "250 ok", utf8 ? "250 ok" : "354 go", utf8 ? "354 go" : "250 queued",
                        "250 queued"});
        auto client = ClientOf(peer);
        client->Connect();
        auto both = message({bob, juergen});
        if (utf8) {
            client->Send(both.get());
        } else {
            // The whole message is refused although the first recipient could be sent: it must not
            // go to only some of its recipients.
            EXPECT_EQ(U8(RaisedMessage<EIdException>([&] { client->Send(both.get()); })),
                      "Recipients: \"j\xC3\xBCrgen@example.org\" cannot be sent (its local part is outside ASCII, and the "
                      "server does not offer SMTPUTF8)");
            auto one = message({bob});
            // Goes out on the same connection, and the transcript shows nothing of the refused
            // attempt, so a refusal made on the client's side needs no RSET.
            client->Send(one.get());
        }
        client->Disconnect(false);
        ASSERT_TRUE(peer.WaitClosed());
        EXPECT_EQ(peer.Commands(), c.Commands);
        EXPECT_NE(peer.Data().find(c.To), std::string::npos) << peer.Data();
    }
}

// Fullwidth forms become ASCII in the IDNA form ('＞' '>', the ideographic
// blank a blank), where they would add parameters to RCPT TO or a second
// address to To. Without SMTPUTF8 each is refused before MAIL FROM, in the
// local part and in the domain; with SMTPUTF8 each address goes out as it
// is, one address and nothing more.
TEST(SmtpClient, FullwidthFormsAreRefusedOrSentAsOneAddress)
{
    const char* const forms[] = {"\xEF\xBC\x9E", "\xEF\xBC\x8C", "\xEF\xBC\x9C", "\xEF\xBC\xA0",
                                 "\xEF\xBC\x9D", "\xEF\xBC\x9B", "\xE3\x80\x80"};   // ＞ ， ＜ ＠ ＝ ； and U+3000
    const auto message = [](const std::string& ATo) {
        auto msg = std::make_unique<TIdMessage>(nullptr);
        msg->From().SetAddress(u"from@x.test");
        // The address is set as it is and not through SetText, so that no parsing can split it
        // before Send gets to see it.
        msg->Recipients().Add()->SetAddress(Rtl::FromUtf8(ATo));
        msg->Body().Add(u"hi");
        return msg;
    };
    // Seven characters in two places make 14 addresses, and each is tried against both kinds of
    // server on a new connection.
    for (const char* form : forms)
        for (const bool inDomain : {false, true}) {
            const std::string address = inDomain ? "bob@ex" + std::string(form) + "ample.org"
                                                 : "bo" + std::string(form) + "b@example.org";
            SCOPED_TRACE(address);
            {
                TSmtpPeer peer({Greeting, Ehlo});
                auto client = ClientOf(peer);
                client->Connect();
                auto msg = message(address);
                // The reason depends on the place: a domain fails for want of an IDNA form, a
                // local part because only SMTPUTF8 could carry it.
                EXPECT_EQ(U8(RaisedMessage<EIdException>([&] { client->Send(msg.get()); })),
                          "Recipients: \"" + address + "\" cannot be sent (" +
                              (inDomain ? "its domain has no IDNA form"
                                        : "its local part is outside ASCII, and the server does not offer SMTPUTF8") +
                              ")");
                client->Disconnect(false);
                ASSERT_TRUE(peer.WaitClosed());
                EXPECT_EQ(peer.Commands(), std::vector<std::string>{"EHLO client.test"});
            }
            TSmtpPeer peer({Greeting, "250-peer.test\r\n250-SMTPUTF8\r\n250 8BITMIME", "250 ok", "250 ok", "354 go",
                            "250 queued"});
            auto client = ClientOf(peer);
            client->Connect();
            auto msg = message(address);
            client->Send(msg.get());
            client->Disconnect(false);
            ASSERT_TRUE(peer.WaitClosed());
            const std::vector<std::string> expected = {"EHLO client.test", "MAIL FROM:<from@x.test> SMTPUTF8",
                                                       "RCPT TO:<" + address + ">", "DATA"};
            EXPECT_EQ(peer.Commands(), expected);
            // The address must be the whole content of the field, with no ASCII look-alike that a
            // reader would take for a separator.
            EXPECT_NE(peer.Data().find("\r\nTo: " + address + "\r\n"), std::string::npos) << peer.Data();
        }
}

// Parts a message takes by assigning another message's parts arrive as that
// message's: text and HTML as text parts with their lines and types, the
// attachment with its bytes and name; the parts it had are gone.
TEST(SmtpClient, AssignedMessagePartsArriveAsTheirSource)
{
    TIdMessage source(nullptr);
    const struct {
        const char16_t* Type;
        const char16_t* Line;
    } texts[] = {{u"text/plain", u"plain words"}, {u"text/html", u"<p>marked words</p>"}};
    for (const auto& t : texts) {
        auto* text = new TIdText(&source.MessageParts());
        text->SetContentType(t.Type);
        text->Body().Add(t.Line);
    }
    auto* attachment = new TIdAttachment(&source.MessageParts());
    attachment->SetContentType(u"application/octet-stream");
    attachment->SetFileName(u"data.bin");
    // The length is given because the first byte is NUL and a plain literal would come out empty.
    // The bytes 0x00 and 0xFF also make sure that the content is carried as binary and not as
    // text.
    attachment->SetContent(std::string("\0\x01\xFFz", 4));

    TIdMessage msg(nullptr);
    msg.From().SetAddress(u"from@x.test");
    msg.Recipients().Add()->SetAddress(u"to@x.test");
    (new TIdAttachment(&msg.MessageParts()))->SetContent("replaced");
    // Assign replaces and does not append: the part with "replaced" goes away, which is why three
    // parts and not four are expected below.
    msg.MessageParts().Assign(&source.MessageParts());
    TSmtpPeer peer({Greeting, Ehlo, "250 ok", "250 ok", "354 go", "250 queued"});
    auto client = ClientOf(peer);
    client->Connect();
    client->Send(&msg);
    client->Disconnect(false);
    ASSERT_TRUE(peer.WaitClosed());

    const std::string data = peer.Data();
    Rtl::TMemoryStream stream;
    stream.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    stream.SetPosition(0);
    TIdMessage back(nullptr);
    back.LoadFromStream(&stream, false);
    ASSERT_EQ(back.MessageParts().Count(), 3) << data;
    for (int32_t i = 0; i < 2; ++i) {
        // The cast gives null for another class, so this also checks that text and HTML came back
        // as text parts and not as attachments.
        auto* text = Rtl::ObjectAs<TIdText>(back.MessageParts().GetItem(i));
        ASSERT_NE(text, nullptr) << i;
        EXPECT_EQ(U8(text->ContentType()), U8(texts[i].Type));
        // Exactly one line: the line break that belongs to the MIME boundary must not show up as
        // an empty second line.
        ASSERT_EQ(text->Body().Count(), 1) << i;
        EXPECT_EQ(U8(text->Body().Strings(0)), U8(texts[i].Line));
    }
    auto* copy = Rtl::ObjectAs<TIdAttachment>(back.MessageParts().GetItem(2));
    ASSERT_NE(copy, nullptr);
    // Compares with the source's own attachment, which must still have its content: Assign copies
    // the parts and leaves the source as it was.
    EXPECT_EQ(copy->Content(), attachment->Content());
    EXPECT_EQ(U8(copy->FileName()), "data.bin");
    EXPECT_EQ(U8(copy->ContentType()), "application/octet-stream");
}

TEST(SmtpClient, HostileRepliesEndTheConnectionInBoundedMemory)
{
    std::string manyLines;
    // Every line is valid in itself and only 10 bytes long, about 200,000 bytes in all, so only a
    // limit on the whole reply can refuse it.
    for (int i = 0; i < 20000; ++i) manyLines += "220-line\r\n";
    manyLines += "220 end";
    struct Case {
        const char* Name;
        std::vector<std::string> Script;
        // Makes the peer send a line that never ends. No line break arrives, so the client must
        // limit the length of a line that is still incomplete.
        bool Endless;
    } cases[] = {{"endless line", {}, true}, {"20,000 lines", {manyLines}, false}};
    for (const Case& c : cases) {
        TSmtpPeer peer(c.Script, TSmtpPeerOptions{.EndlessLine = c.Endless});
        auto client = ClientOf(peer);
        EXPECT_NE(dynamic_cast<EIdException*>(Raised([&] { client->Connect(); }).get()), nullptr) << c.Name;
        EXPECT_FALSE(client->Connected()) << c.Name;
        // The peer can finish only if the client really lets go of the connection and does not
        // just report an error.
        ASSERT_TRUE(peer.WaitClosed()) << c.Name;
        // 32 MiB is a loose bound, since what was sent includes data still waiting in the system's
        // buffers.
        EXPECT_LT(peer.BytesSent(), 32u << 20) << c.Name;
    }
}

TEST(SmtpClient, VerifyAnswersTheReplyAndExpandAppendsItsLines)
{
    // The 550 for the second VRFY is not followed by an RSET, so the next reply in the script goes
    // to EXPN.
    TSmtpPeer peer({Greeting, Ehlo, "250 Jo <jo@x.test>", "550 unknown", "250-a@x.test\r\n250 b@x.test"});
    auto client = ClientOf(peer);
    client->Connect();
    EXPECT_EQ(U8(client->Verify(u"jo")), "Jo <jo@x.test>");
    EXPECT_EQ(RaisedMessage<EIdSMTPReplyError>([&] { client->Verify(u"nobody"); }), u"unknown");
    Rtl::TStringList list;
    // An entry from before the call shows that Expand adds to the list and does not clear it.
    list.Add(u"kept");
    client->Expand(u"team", &list);
    EXPECT_EQ(U8(list.Text()), "kept\na@x.test\nb@x.test\n");
}

TEST(TcpClient, ConnectAndGetAllAnswersTheBytesAsUtf8)
{
    // The second word is the byte 0xFF, which cannot occur in UTF-8. It has to become U+FFFD
    // without disturbing the text around it. The close tells the client that it has everything.
    TSmtpPeer peer({"caf\xC3\xA9 \xFF end"}, TSmtpPeerOptions{.CloseWhenDone = true});
    TIdTCPClientCustom client(nullptr);
    client.SetHost(u"127.0.0.1");
    client.SetPort(peer.Port());
    // The line break sent by the peer is part of the result: ConnectAndGetAll returns the bytes as
    // text and trims nothing.
    EXPECT_EQ(client.ConnectAndGetAll(), u"caf\u00E9 \uFFFD end\r\n");
    EXPECT_FALSE(client.Connected());
}

TEST(TcpClient, BindsTheFirstFreePortOfTheRange)
{
    // A listening socket holds the range's first port.
    TestSupport::TLoopbackListener held(1);
    ASSERT_NE(held.Port(), 0);
    const uint16_t first = held.Port();

    TSmtpPeer peer({Greeting}, TSmtpPeerOptions{.CloseWhenDone = true});
    TIdTCPClientCustom client(nullptr);
    client.SetBoundIP(u"127.0.0.1");
    client.SetBoundPortMin(first);
    // The range includes both ends, so 51 ports are tried at most.
    client.SetBoundPortMax(static_cast<uint16_t>(first + 50));
    client.SetUseNagle(false);
    client.Connect(u"127.0.0.1", peer.Port());
    ASSERT_TRUE(peer.WaitClosed());
    // The port must be above the first because the listener holds that one; it need not be the
    // very next, as others may be in use too.
    EXPECT_GT(peer.ClientPort(), first);
    EXPECT_LE(peer.ClientPort(), first + 50);
    client.Disconnect();
}

// Count consecutive ports on 127.0.0.1 held by bound sockets that never
// listen: the system gives them to no connection of its own choosing, and
// a client that sets SO_REUSEADDR, as ours does, may still bind them.
struct THeldPorts {
    std::vector<int> Sockets;
    // Set only when the whole row is held; 0 after construction means that no row was found.
    uint16_t First = 0;
    explicit THeldPorts(unsigned Count)
    {
        // Each attempt starts from a new port chosen by the system. If that is 40000 and Count is
        // 3, it needs 40001 and 40002 as well; when one of them is taken, all are released and the
        // search starts again.
        for (int attempt = 0; attempt < 200 && First == 0; ++attempt) {
            Release();
            uint16_t port = 0;
            for (unsigned i = 0; i < Count; ++i) {
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const int one = 1;
                // Linux lets two sockets share an address only if both have this option, so
                // without it here the client could not bind the ports held.
                setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                a.sin_port = htons(i == 0 ? 0 : static_cast<uint16_t>(port + i));
                socklen_t size = sizeof a;
                // Stored before the bind, so that Release closes the socket also when the bind
                // fails.
                Sockets.push_back(fd);
                if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) break;
                if (i == 0 && getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0) port = ntohs(a.sin_port);
                // Keeps the row within 16 bits. With a Count of 3 the highest start is 65532, and
                // the last port used is 65534.
                if (i == 0 && (port == 0 || port > 65535 - Count)) break;
                // Reached only after the last bind has succeeded. A First other than 0 then ends
                // the outer loop and leaves the sockets open.
                if (i + 1 == Count) First = port;
            }
        }
    }
    ~THeldPorts() { Release(); }
    // Used between attempts as well as at the end; clearing the list keeps a descriptor from being
    // closed twice.
    void Release()
    {
        for (const int fd : Sockets) ::close(fd);
        Sockets.clear();
    }
};

TEST(TcpClient, ClientsWithOneRangeToOneServerEachTakeTheNextPortUntilTheRangeIsUsedUp)
{
    const THeldPorts held(3);
    ASSERT_NE(held.First, 0) << "no three consecutive ports could be held";
    const int first = held.First;
    TestSupport::TLoopbackListener server;
    ASSERT_NE(server.Port(), 0);
    const auto client = [&](int Last) {
        auto c = std::make_unique<TIdTCPClientCustom>(nullptr);
        c->SetBoundIP(u"127.0.0.1");
        c->SetBoundPortMin(static_cast<uint16_t>(first));
        c->SetBoundPortMax(static_cast<uint16_t>(Last));
        c->SetConnectTimeout(5000);
        return c;
    };
    // The second client's first port is bound by the first client's
    // connection to the same server: only its connect fails, and the next
    // port is taken.
    auto a = client(first + 1), b = client(first + 1);
    // The order of the two calls matters: the first client takes the first port of the range, and
    // the second is pushed on to the next.
    a->Connect(u"127.0.0.1", server.Port());
    b->Connect(u"127.0.0.1", server.Port());
    EXPECT_TRUE(a->Connected());
    EXPECT_TRUE(b->Connected());

    // A third finds every port of the range in use.
    auto c = client(first + 1);
    const auto raised = Raised([&] { c->Connect(u"127.0.0.1", server.Port()); });
    auto* error = dynamic_cast<EIdSocketError*>(raised.get());
    ASSERT_NE(error, nullptr);
    // The last failure is reported as "address not available", and the cause beside it names the
    // range, so the user can see that BoundPortMin and BoundPortMax are too close together.
    EXPECT_EQ(error->LastError, EADDRNOTAVAIL);
    EXPECT_EQ(U8(error->Cause()), "connecting to 127.0.0.1:" + std::to_string(server.Port()) + ": no local port from " +
                                      std::to_string(first) + " to " + std::to_string(first + 1) +
                                      " (BoundPortMin to BoundPortMax) is free for it");
    EXPECT_FALSE(c->Connected());

    // A reconnection straight after Disconnect: the port just left may still
    // hold the old connection (the system may also give it again), the next
    // one is the second client's, the last one is free.
    a->Disconnect();
    // Adds the third held port. Without it the reconnection could fail, because the first port may
    // not be free yet and the second is still in use by the other client.
    a->SetBoundPortMax(static_cast<uint16_t>(first + 2));
    a->Connect(u"127.0.0.1", server.Port());
    EXPECT_TRUE(a->Connected());
    // The server's queue gives the connections in the order they were made: the first client, the
    // second, then the reconnection. The third client's failed attempt does not appear in it.
    EXPECT_EQ(server.AcceptPeerPort(), first);
    EXPECT_EQ(server.AcceptPeerPort(), first + 1);
    const int again = server.AcceptPeerPort();
    EXPECT_TRUE(again == first || again == first + 2) << again;
}

TEST(TcpClient, ABareIOHandlerMakesConnectRaiseBeforeAnySocketIsOpened)
{
    TIdTCPClientCustom client(nullptr);
    // The base class is accepted as a handler although it cannot open a connection, so the error
    // has to come from Connect.
    client.CreateIOHandler(TIdIOHandler::StaticClass());
    ASSERT_NE(client.IOHandler(), nullptr);
    // Nothing listens there: a socket opened would answer "connection refused".
    const TClosedPort closed;
    const UnicodeString message = RaisedMessage<EIdException>([&] { client.Connect(u"127.0.0.1", closed.Port); });
    EXPECT_EQ(U8(message), "The I/O handler of class TIdIOHandler cannot connect; use TIdIOHandlerSocket");
    // A class that is no I/O handler at all is turned down at once by CreateIOHandler.
    EXPECT_NE(Raised([&] { client.CreateIOHandler(Rtl::TStringList::StaticClass()); }), nullptr);
}

// Counts the bytes it sees, passing them on.
class TCountingIntercept : public TIdConnectionIntercept {
public:
    using TIdConnectionIntercept::TIdConnectionIntercept;
    // Sees the bytes as they come from the connection, line breaks included. The buffer may be
    // changed here, so a counter must leave it alone.
    void Receive(std::string& ABuffer) override { Received += ABuffer.size(); }
    void Send(std::string& ABuffer) override { Sent += ABuffer.size(); }
    size_t Received = 0, Sent = 0;
};

TEST(TcpClient, HandlersAndInterceptsTheScriptFreedAreNotUsed)
{
    // After the two replies of Connect there is one for VRFY and one for QUIT.
    TSmtpPeer peer({Greeting, Ehlo, "250 ok", "221 bye"});
    auto client = ClientOf(peer);
    auto* handler = new TIdIOHandlerSocket(nullptr);
    auto* intercept = new TCountingIntercept(nullptr);
    client->SetIOHandler(handler);
    client->SetIntercept(intercept);
    // An object the script made can be freed while the client refers to it. The client must then
    // forget it, which the null on the next line shows; otherwise Connect would go through freed
    // memory.
    EXPECT_EQ(Rtl::FreeScriptObject(handler), Rtl::sfcFree);
    EXPECT_EQ(client->IOHandler(), nullptr);
    client->Connect();   // through a handler of its own
    EXPECT_TRUE(client->IOHandler()->Is<TIdIOHandlerSocket>());
    // The handler that Connect made belongs to the client, so the request to free it is refused
    // and the open connection survives.
    EXPECT_EQ(Rtl::FreeScriptObject(client->IOHandler()), Rtl::sfcOwned);
    // The 4 are the line breaks after the two replies. The total also shows that the intercept
    // stayed attached when the first handler went away.
    EXPECT_EQ(intercept->Received, Greeting.size() + Ehlo.size() + 4);
    EXPECT_EQ(intercept->Sent, std::string("EHLO client.test\r\n").size());
    // Freed in the middle of a session: the VRFY and QUIT below have to run without it.
    EXPECT_EQ(Rtl::FreeScriptObject(intercept), Rtl::sfcFree);
    EXPECT_EQ(client->Intercept(), nullptr);
    client->Verify(u"x");
    client->Disconnect(true);
    ASSERT_TRUE(peer.WaitClosed());
    EXPECT_EQ(peer.Commands().back(), "QUIT");
}

TEST(TcpClient, GreetingWriteCopiesAndNilRaises)
{
    TIdTCPConnection connection(nullptr);
    TIdReply reply;
    reply.SetNumericCode(421);
    reply.Text().Add(u"busy");
    // Copies the content. The line added to reply afterwards must not show up in the connection's
    // greeting.
    connection.SetGreeting(&reply);
    reply.Text().Add(u"later");
    EXPECT_EQ(connection.Greeting().NumericCode(), 421);
    EXPECT_EQ(connection.Greeting().FormattedText(), u"busy");
    EXPECT_EQ(RaisedMessage<Rtl::EConvertError>([&] { connection.SetGreeting(nullptr); }), u"Cannot assign a nil to a TIdReply");
    // The greeting is part of the connection, so a script cannot free it, even though it can get
    // hold of it.
    EXPECT_EQ(Rtl::FreeScriptObject(&connection.Greeting()), Rtl::sfcOwned);
}

TEST(TcpClient, CheckResponseAllowsTheListedCodes)
{
    TIdTCPConnection connection(nullptr);
    // An empty list allows any response. Otherwise the codes are separated by commas, blanks
    // around them do not count, and case is ignored. The code ends at a blank or a hyphen and must
    // match in full: "250-more" passes for 250, but "25" does not.
    const struct {
        const char16_t* Response;
        const char16_t* Allowed;
        bool Ok;
    } cases[] = {
        {u"250 fine", u"", true},         {u"250 fine", u"220, 250", true}, {u"250-more", u"250", true},
        {u"+OK", u"+ok", true},           {u"550 no", u"250,251", false},   {u"25", u"250", false},
        {u"", u"250", false},
    };
    for (const auto& c : cases) {
        if (c.Ok) {
            // An allowed response comes back whole and not just as its code; one that is not
            // allowed becomes the text of the exception.
            EXPECT_EQ(connection.CheckResponse(c.Response, c.Allowed), c.Response) << U8(c.Response);
        } else {
            EXPECT_EQ(RaisedMessage<EIdReplyRFCError>([&] { connection.CheckResponse(c.Response, c.Allowed); }), c.Response)
                << U8(c.Response);
        }
    }
}

TEST(TcpClient, NotConnectedCallsRaiseAndDisconnectIsQuiet)
{
    // This client never connects, so each call below has to settle the matter by itself without
    // touching a socket.
    TIdSMTP client(nullptr);
    EXPECT_FALSE(client.Connected());
    EXPECT_NO_THROW(client.Disconnect());
    EXPECT_NO_THROW(client.CheckForGracefulDisconnect(false));
    EXPECT_EQ(RaisedMessage<EIdException>([&] { client.CheckForGracefulDisconnect(true); }), u"Not Connected");
    EXPECT_EQ(RaisedMessage<EIdException>([&] { client.Verify(u"x"); }), u"Not Connected");
    auto msg = Message();
    EXPECT_EQ(RaisedMessage<EIdException>([&] { client.Send(msg.get()); }), u"Not Connected");
    // The arguments are checked before the connection: here the missing message is reported and
    // not "Not Connected".
    EXPECT_EQ(RaisedMessage<EIdException>([&] { client.Send(nullptr); }), u"There is no message to send.");
    // The cast says that the null is meant as a list of recipients. It counts as an empty list,
    // and the message's own recipients are not used instead.
    EXPECT_EQ(RaisedMessage<EIdException>([&] { client.Send(msg.get(), static_cast<TIdEMailAddressList*>(nullptr), u"f@x"); }),
              u"The message has no recipients.");
    EXPECT_EQ(client.Port(), 25);
    client.SetUseTLS(utUseImplicitTLS);
    // The port was not set by hand, so it follows UseTLS: 465 for implicit TLS and back to 25 for
    // the modes that start in plain text.
    EXPECT_EQ(client.Port(), 465);
    client.SetUseTLS(utUseExplicitTLS);
    EXPECT_EQ(client.Port(), 25);
}

}  // namespace
