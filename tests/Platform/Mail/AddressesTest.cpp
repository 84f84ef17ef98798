// Address items and lists: parsing and showing addresses, the list's text,
// sorting and picking by domain, texts that do not parse, and the check an
// address passes before it is sent or written.
#include <gtest/gtest.h>

#include "Platform/Mail/Mail.h"
#include "Rtl/Strings.h"
#include "support/Raised.h"

using namespace Platform::Mail;

namespace {

// Turns the UTF-16 texts of the mail classes into UTF-8, so that they compare with plain literals
// and show readably when a check fails.
std::string U8(Rtl::UnicodeStringView S) { return Rtl::ToUtf8(S); }

TEST(Addresses, TextIsParsedIntoNameUserAndDomain)
{
    const struct {
        const char16_t* Text;
        const char* Name;
        const char* Address;
        const char* Shown;
    } cases[] = {
        {u"\"Doe, J\" <j@x.org>", "Doe, J", "j@x.org", "\"Doe, J\" <j@x.org>"},
        {u"  John Doe <john@doe.net> ", "John Doe", "john@doe.net", "John Doe <john@doe.net>"},
        {u"a@b.c (The A)", "The A", "a@b.c", "The A <a@b.c>"},
        {u"<bare@x.y>", "", "bare@x.y", "bare@x.y"},
        {u"\"say \\\"hi\\\"\" <q@x>", "say \"hi\"", "q@x", "\"say \\\"hi\\\"\" <q@x>"},
        // Texts that do not parse: the whole text, trimmed, is the address.
        {u" \"open <o@x> ", "", "\"open <o@x>", "\"open <o@x>"},
        {u"a <b@c> d", "", "a <b@c> d", "a <b@c> d"},
        {u"x <y@z", "", "x <y@z", "x <y@z"},
    };
    for (const auto& c : cases) {
        // An item made with nullptr belongs to no list, so the parsing is tried on its own.
        TIdEMailAddressItem item(nullptr);
        item.SetText(c.Text);
        EXPECT_EQ(U8(item.Name()), c.Name) << U8(c.Text);
        EXPECT_EQ(U8(item.Address()), c.Address) << U8(c.Text);
        EXPECT_EQ(U8(item.Text()), c.Shown) << U8(c.Text);
    }
}

TEST(Addresses, UserAndDomainSplitAtTheLastAtAndRebuildTheAddress)
{
    TIdEMailAddressItem item(nullptr);
    // The quoted local part holds an at sign of its own. A split at the first one would give the
    // user "\"a" and the domain "b\"@host.org".
    item.SetAddress(u"\"a@b\"@host.org");
    EXPECT_EQ(U8(item.User()), "\"a@b\"");
    EXPECT_EQ(U8(item.Domain()), "host.org");
    // Setting one half keeps the other: the user and its quotes stay, and what follows the last at
    // sign is replaced.
    item.SetDomain(u"other.net");
    EXPECT_EQ(U8(item.Address()), "\"a@b\"@other.net");
    item.SetUser(u"me");
    EXPECT_EQ(U8(item.Address()), "me@other.net");
    // Without an at sign the whole address is the user and the domain is empty. Setting a domain
    // afterwards has to add the at sign as well.
    item.SetAddress(u"local");
    EXPECT_EQ(U8(item.User()), "local");
    EXPECT_EQ(U8(item.Domain()), "");
    item.SetDomain(u"d.org");
    EXPECT_EQ(U8(item.Address()), "local@d.org");
}

TEST(Addresses, ListTextRoundTripsAndSortsAndPicksByDomain)
{
    TIdEMailAddressList list(nullptr);
    // Commas and semicolons both separate, but not inside quotes or a comment. That leaves five
    // pieces, and the blank one between the two commas is dropped, so four items remain.
    list.SetEMailAddresses(u"\"Doe, J\" <j@X.org>; b@y.com,  ,c@x.ORG (C; c), a@a.net");
    ASSERT_EQ(list.Count(), 4);
    // "C; c" holds a special, so it comes back quoted.
    EXPECT_EQ(U8(list.EMailAddresses()), "\"Doe, J\" <j@X.org>, b@y.com, \"C; c\" <c@x.ORG>, a@a.net");
    TIdEMailAddressList copy(nullptr);
    // The list's own text must parse to the same list again; the quotes put around "C; c" are what
    // keep that name in one piece.
    copy.SetEMailAddresses(list.EMailAddresses());
    EXPECT_EQ(U8(copy.EMailAddresses()), U8(list.EMailAddresses()));

    list.SortByDomain();   // stable: j before c, both of x.org in any case
    EXPECT_EQ(U8(list.EMailAddresses()), "a@a.net, \"Doe, J\" <j@X.org>, \"C; c\" <c@x.ORG>, b@y.com");

    Rtl::TStringList domains;
    // The target already holds a domain. GetDomains appends behind it and adds no domain twice, so
    // y.com stays first, and X.org stands for x.ORG too in the spelling met first.
    domains.Add(u"y.com");
    list.GetDomains(&domains);
    EXPECT_EQ(U8(domains.Text()), "y.com\na.net\nX.org\n");

    TIdEMailAddressList picked(nullptr);
    // The domain is compared without regard to case: x.org picks both X.org and x.ORG, and the
    // picked items keep their own spelling.
    list.AddressesByDomain(&picked, u"x.org");
    EXPECT_EQ(U8(picked.EMailAddresses()), "\"Doe, J\" <j@X.org>, \"C; c\" <c@x.ORG>");
    EXPECT_NE(picked.GetItem(0), list.GetItem(1));   // copies

    // The list grows while it is being read, so the number of items to copy has to be settled
    // before the first is added. Four items become eight; a loop that asked for the count again
    // each time would not end.
    list.AddItems(&list);   // its own items, once
    EXPECT_EQ(list.Count(), 8);
    Rtl::TStringList texts;
    picked.FillTStrings(&texts);
    EXPECT_EQ(texts.Count(), 2);
    EXPECT_EQ(U8(texts.Strings(1)), "\"C; c\" <c@x.ORG>");
}

// A nil target or an index outside 0 to Count() - 1 raises. With one item in the list, index 1 is
// the first one past the end.
TEST(Addresses, NilArgumentsAndIndexesOutsideTheListRaise)
{
    TIdEMailAddressList list(nullptr);
    list.Add()->SetText(u"a@b");
    EXPECT_THROW(list.FillTStrings(nullptr), Rtl::ERaise);
    EXPECT_THROW(list.AddItems(nullptr), Rtl::ERaise);
    EXPECT_THROW(list.GetDomains(nullptr), Rtl::ERaise);
    EXPECT_THROW(list.AddressesByDomain(nullptr, u"b"), Rtl::ERaise);
    EXPECT_THROW(list.SetItem(0, nullptr), Rtl::ERaise);
    EXPECT_THROW(list.GetItem(1), Rtl::ERaise);
    EXPECT_THROW(list.GetItem(-1), Rtl::ERaise);
    // The refused SetItem(0, nullptr) above must not have emptied or replaced the item.
    EXPECT_EQ(U8(list.GetItem(0)->Address()), "a@b");
}

TEST(Addresses, MalformedTextsEndWithoutHarm)
{
    const Rtl::UnicodeString many(1 << 20, u'<');
    // 100,000 nested comments: a parser that called itself for each level could run out of stack
    // here.
    const Rtl::UnicodeString nested = Rtl::UnicodeString(100000, u'(') + u"a@b" + Rtl::UnicodeString(100000, u')');
    // An opening quote, then 25,000 escaped backslashes, so the quoted text never closes.
    const Rtl::UnicodeString quotes = u"\"" + Rtl::UnicodeString(50000, u'\\');
    for (const Rtl::UnicodeString& text : {many, nested, quotes}) {
        TIdEMailAddressItem item(nullptr);
        item.SetText(text);
        // None of the three texts parses, so the whole text becomes the address and the name stays
        // empty. Comparing sizes is enough, and keeps a megabyte of text out of a failure message.
        EXPECT_EQ(item.Address().size(), text.size());
        EXPECT_TRUE(item.Name().empty());
        TIdEMailAddressList list(nullptr);
        list.SetEMailAddresses(text);
        EXPECT_EQ(list.Count(), 1);
    }
}

TEST(Addresses, TheCheckTakesOneAddressAndNamesTheFieldAndTheTextOfAnyOther)
{
    // What the check accepts: a local part without a domain, a quoted local part holding
    // separators, brackets or an escaped quote, a domain in square brackets, and letters outside
    // ASCII.
    for (const char16_t* good : {u"a@example.org", u"postmaster", u"first.last+tag@sub.example.org",
                                 u"\"john doe\"@example.org", u"\"<a@b>, c; d\\\"\"@x.org", u"\"a@b\"", u"a@[127.0.0.1]",
                                 u"a@[IPv6:::1]", u"j\u00f6rg@b\u00fccher.example"}) {
        EXPECT_EQ(TestSupport::Raised([&] { CheckAddress(good, u"Recipients", false); }), nullptr) << U8(good);
    }
    // The last argument says whether an empty address may pass. It may here; the last row of the
    // table below asks the same with false and is refused.
    EXPECT_EQ(TestSupport::Raised([] { CheckAddress(u"", u"AFrom", true); }), nullptr);
    const struct {
        // A view with a length, not a pointer, because one row holds a NUL in its middle that
        // would otherwise end the text after "a".
        Rtl::UnicodeStringView Address;
        const char* Message;
    } bad[] = {
        {u"bob@example.org> NOTIFY=SUCCESS,FAILURE ORCPT=rfc822;x@y",
         "Recipients: \"bob@example.org> NOTIFY=SUCCESS,FAILURE ORCPT=rfc822;x@y\" is not an address ('<' or '>' outside a "
         "quoted local part)"},
        {u"<a@x>", "Recipients: \"<a@x>\" is not an address ('<' or '>' outside a quoted local part)"},
        {u"a@x b@y", "Recipients: \"a@x b@y\" is not an address (a blank outside a quoted local part)"},
        {u"a@x,b@y", "Recipients: \"a@x,b@y\" is not an address (a character that separates addresses or starts a comment)"},
        {u"g:a@x;", "Recipients: \"g:a@x;\" is not an address (a character that separates addresses or starts a comment)"},
        {u"a(c)@x", "Recipients: \"a(c)@x\" is not an address (a character that separates addresses or starts a comment)"},
        {u"a@x\r\nRSET", "Recipients: \"a@x\\x0D\\x0ARSET\" is not an address (a control character)"},
        {Rtl::UnicodeStringView(u"a\0@x", 4), "Recipients: \"a\\x00@x\" is not an address (a control character)"},
        {u"a\tb@x", "Recipients: \"a\\x09b@x\" is not an address (a control character)"},
        {u"\"a\u0085\"@x", "Recipients: \"\"a\\x85\"@x\" is not an address (a control character)"},
        {u"\"open@x", "Recipients: \"\"open@x\" is not an address (not of the form local-part@domain)"},
        {u"\"a\"b@x", "Recipients: \"\"a\"b@x\" is not an address (not of the form local-part@domain)"},
        {u"\"a\" @x", "Recipients: \"\"a\" @x\" is not an address (a blank outside a quoted local part)"},
        {u"a@b@c", "Recipients: \"a@b@c\" is not an address (not of the form local-part@domain)"},
        {u"@x", "Recipients: \"@x\" is not an address (not of the form local-part@domain)"},
        {u"a@", "Recipients: \"a@\" is not an address (not of the form local-part@domain)"},
        {u"a@[1.2.3.4]x", "Recipients: \"a@[1.2.3.4]x\" is not an address (not of the form local-part@domain)"},
        {u"a@[1.2 3]", "Recipients: \"a@[1.2 3]\" is not an address (a blank outside a quoted local part)"},
        {u"", "Recipients: \"\" is not an address (it is empty)"},
    };
    // The message names the field, shows the text with control characters as \x and two hex
    // digits, and ends with the reason. Where several apply, one is given: the first row also
    // holds blanks and a semicolon, but the '>' before them is named.
    for (const auto& c : bad)
        EXPECT_EQ(U8(TestSupport::RaisedMessage<EIdException>([&] { CheckAddress(c.Address, u"Recipients", false); })),
                  c.Message)
            << U8(c.Address);
    // A long text is shown cut.
    const Rtl::UnicodeString longer = u"<" + Rtl::UnicodeString(300, u'a');
    // The text has 301 characters. The message keeps the first 200, the '<' and 199 letters, and
    // puts three dots after them. That an empty address would be allowed here does not soften the
    // check of one that is not empty.
    EXPECT_EQ(U8(TestSupport::RaisedMessage<EIdException>([&] { CheckAddress(longer, u"AFrom", true); })),
              "AFrom: \"<" + std::string(199, 'a') + "...\" is not an address ('<' or '>' outside a quoted local part)");
}

// For a server without SMTPUTF8 a domain outside ASCII goes in its IDNA
// form, and only where that form is a domain: the mapping makes a blank of
// U+00B4 and '>' or '@' of their full-width forms, which would end the path
// or move the domain.
TEST(Addresses, TheAsciiFormOfADomainIsADomainOrRefused)
{
    const struct {
        Rtl::UnicodeStringView Address;
        const char* Ascii;   // empty: refused
    } cases[] = {
        {u"bob@ex\u00e4mple.org", "bob@xn--exmple-cua.org"},
        {u"\"john \"@b\u00fccher.example", "\"john \"@xn--bcher-kva.example"},
        {u"a@x.test", "a@x.test"},
        {u"\"john \"@x.\u00b4org", ""},
        {u"a@x\uff1e.\u00e4", ""},
        {u"a@x\uff20y.\u00e4", ""},
        {u"a@x\uff0cy.\u00e4", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.Address));
        // Every row passes this check first, the refused ones too. What makes those domains
        // unusable appears when they are mapped to ASCII, so OutgoingAddress has to look at the
        // mapped result.
        CheckAddress(c.Address, u"Recipients", false);
        // In the UTF-8 form the address goes out unchanged, even where it has no ASCII form.
        EXPECT_EQ(U8(OutgoingAddress(c.Address, u"Recipients", TAddressForm::afUtf8)), U8(c.Address));
        if (*c.Ascii) {
            // The domain alone is converted; the quoted local part "john " keeps its quotes and
            // its blank.
            EXPECT_EQ(U8(OutgoingAddress(c.Address, u"Recipients", TAddressForm::afAscii)), c.Ascii);
        } else {
            EXPECT_EQ(U8(TestSupport::RaisedMessage<EIdException>(
                          [&] { OutgoingAddress(c.Address, u"Recipients", TAddressForm::afAscii); })),
                      "Recipients: \"" + U8(c.Address) + "\" cannot be sent (its domain has no IDNA form)");
        }
    }
}

}  // namespace
