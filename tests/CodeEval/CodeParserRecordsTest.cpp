// The parser vocabulary, the reserved-word trie and register, and the
// reference-counted release of path nodes and code elements.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <functional>
#include <string>

#include "CodeEval/CodeParser.h"
#include "Utils/VarRecConversions.h"

using namespace CodeEval;
using Utils::TRecordAlignment;

namespace {

TEST(ParserVocabulary, ReservedWordTextsFollowTheKinds)
{
    EXPECT_EQ(ReservedWordText(rwDispinterface), u"dispinterface");
    EXPECT_EQ(static_cast<int>(rwDispinterface), 14);
    EXPECT_EQ(ReservedWordText(rwXor), u"xor");
    EXPECT_EQ(static_cast<int>(rwXor), 91);
    EXPECT_EQ(ReservedWordText(rwResourcestring), u"resourcestring");
    EXPECT_EQ(static_cast<int>(grRoot), 95);
    EXPECT_EQ(GrammarKindFromName(u"grExpression"), grExpression);
    EXPECT_EQ(ElementTypeFromName(u"etDesignator"), etDesignator);
    EXPECT_EQ(ElementTypeFromName(u"etdesignator"), std::nullopt);

    // Member n is bit n mod 8 of byte n div 8: xor is bit 3 of the twelfth byte.
    const TReservedWordKinds set{rwXor};
    unsigned char bytes[sizeof set];
    std::memcpy(bytes, &set, sizeof set);
    EXPECT_EQ(bytes[11], 1u << 3);
}

TEST(ReservedWordsRegister, FindsEveryWordInAnyCase)
{
    TReservedWordsRegister reg;
    EXPECT_EQ(reg.Count(), 92u);
    for (int k = 0; k < ReservedWordKindCount; ++k) {
        Rtl::UnicodeString upper(ReservedWordText(static_cast<TReservedWordKind>(k)));
        for (auto& c : upper) c = static_cast<char16_t>(c - 32);
        TReservedWordKind found;
        ASSERT_TRUE(reg.FindReservedWord(upper, found)) << k;
        EXPECT_EQ(static_cast<int>(found), k);
    }
    TReservedWordKind found;
    EXPECT_FALSE(reg.FindReservedWord(u"iffy", found));
    EXPECT_FALSE(reg.FindReservedWord(u"", found));
}

PReservedwordCharLinkRecord Child(PReservedwordCharLinkRecord list, char16_t c)
{
    for (; list; list = list->RecNext)
        if (list->RecChar == c) return list;
    return nullptr;
}

std::u16string Siblings(PReservedwordCharLinkRecord list)
{
    std::u16string s;
    for (; list; list = list->RecNext) s += list->RecChar;
    return s;
}

TEST(ReservedWordTrie, MergedAndOrdered)
{
    TReservedwordCharLinkProcessor trie(16384, TRecordAlignment::alNativeSize);
    trie.Process();
    // The distinct first letters of the 92 words, ascending.
    std::u16string firsts;
    for (int k = 0; k < ReservedWordKindCount; ++k) {
        char16_t c = ReservedWordText(static_cast<TReservedWordKind>(k))[0];
        if (firsts.find(c) == std::u16string::npos) firsts += c;
    }
    std::sort(firsts.begin(), firsts.end());
    EXPECT_EQ(Siblings(trie.Head()), firsts);

    PReservedwordCharLinkRecord as = Child(Child(trie.Head(), u'a')->RecFirst, u's');
    ASSERT_NE(as, nullptr);
    EXPECT_EQ(as->RecReservedWordsFinal, (TReservedWordKinds{rwAs}));
    EXPECT_EQ(as->RecReservedWords, (TReservedWordKinds{rwAs, rwAsm}));
    EXPECT_EQ(Siblings(Child(trie.Head(), u'i')->RecFirst), u"fmns");
    // "p": packed, pascal, private, procedure, program, property, protected, public, published.
    PReservedwordCharLinkRecord publ = Child(Child(Child(trie.Head(), u'p')->RecFirst, u'u')->RecFirst, u'b');
    EXPECT_EQ(Siblings(publ->RecFirst), u"l");

    // Every word is spelt by exactly one path ending in it.
    for (int k = 0; k < ReservedWordKindCount; ++k) {
        const auto kind = static_cast<TReservedWordKind>(k);
        PReservedwordCharLinkRecord list = trie.Head(), node = nullptr;
        for (char16_t c : ReservedWordText(kind)) {
            node = Child(list, c);
            ASSERT_NE(node, nullptr) << k;
            EXPECT_TRUE(node->RecReservedWords.Contains(kind));
            list = node->RecFirst;
        }
        EXPECT_TRUE(node->RecReservedWordsFinal.Contains(kind)) << k;
    }
}

TEST(ReservedWordTrie, ChainComparison)
{
    TReservedwordCharLinkRecord a{u'a', {}, {}, nullptr, nullptr}, s{u's', {}, {}, nullptr, nullptr};
    TReservedwordCharLinkRecord a2{u'a', {}, {}, nullptr, nullptr}, s2{u's', {}, {}, nullptr, nullptr},
        m{u'm', {}, {}, nullptr, nullptr};
    a.RecFirst = &s;
    a2.RecFirst = &s2;
    s2.RecFirst = &m;
    EXPECT_LT(TReservedwordCharLinkProcessor::CompareChains(&a, &a2), 0);    // "as" < "asm"
    EXPECT_GT(TReservedwordCharLinkProcessor::CompareChains(&a2, &a), 0);
    EXPECT_EQ(TReservedwordCharLinkProcessor::CompareChains(&a, &a), 0);
    EXPECT_GT(TReservedwordCharLinkProcessor::CompareChains(&s, &a), 0);
}

// Runs f on a thread with a small stack: a release that recursed per node
// would overflow it.
void OnSmallStack(const std::function<void()>& f)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    auto run = [](void* p) -> void* {
        (*static_cast<const std::function<void()>*>(p))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&f)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

class RecordsTest : public ::testing::Test {
protected:
    TCodeElementRecordAllocater FElements{65536, TRecordAlignment::alNativeSize};
    TPathRecordAllocater FPaths{&FElements, 65536, TRecordAlignment::alNativeSize};
};

TEST_F(RecordsTest, RootNodeTouchesNoCounts)
{
    PPath root = FPaths.ExtendPath(nullptr, nullptr, -1, 0);
    EXPECT_EQ(root->RecPrev, nullptr);
    EXPECT_EQ(root->RecRefCount, 0);
    EXPECT_EQ(root->RecActiveChildCount, 0);
    PPath child = FPaths.ExtendPath(root, nullptr, 0, u'x');
    EXPECT_EQ(root->RecRefCount, 1);
    EXPECT_EQ(root->RecActiveChildCount, 1);
    EXPECT_EQ(child->RecChar, u'x');
    ++child->RecRefCount;
    FPaths.ReleaseRefChk(child);
    FPaths.ReleaseRefChk(nullptr);
}

TEST_F(RecordsTest, LongPathAndTreeReleasedWithoutRecursion)
{
    constexpr int kNodes = 100000;
    PPath tail = nullptr;
    for (int i = 0; i < kNodes; ++i) tail = FPaths.ExtendPath(tail, nullptr, i, u'a');
    // Each node holds an element; the elements form a chain of children too.
    PCodeElement top = nullptr;
    for (int i = 0; i < kNodes; ++i) {
        PConsolidatedRecordLinkRecord head = nullptr, last = nullptr;
        if (top) FElements.Link(top, head, last);
        top = FElements.New(etExpression, head);
    }
    tail->RecConsolidatedElement = top;
    ++top->RecRefCount;
    ++tail->RecRefCount;
    const uint32_t pathsInUse = FPaths.UsedRecords(), elementsInUse = FElements.UsedRecords();

    OnSmallStack([&] { FPaths.ReleaseRefChk(tail); });

    // Everything went to the pools: as many records again come without new ones.
    tail = nullptr;
    for (int i = 0; i < kNodes; ++i) tail = FPaths.ExtendPath(tail, nullptr, i, u'b');
    for (int i = 0; i < kNodes; ++i) FElements.New(etWhiteSpace, nullptr);
    EXPECT_EQ(FPaths.UsedRecords(), pathsInUse);
    EXPECT_EQ(FElements.UsedRecords(), elementsInUse);
    ++tail->RecRefCount;
    OnSmallStack([&] { FPaths.ReleaseRefChk(tail); });
}

TEST_F(RecordsTest, SharedChildSurvivesItsFirstParent)
{
    PCodeElement child = FElements.New(etIdentifier, nullptr);
    child->RecIdentifier->RecIdentifier = Utils::TUnicodeStrRec::Create(Rtl::UnicodeStringView(u"name"));
    PConsolidatedRecordLinkRecord h1 = nullptr, t1 = nullptr, h2 = nullptr, t2 = nullptr;
    FElements.Link(child, h1, t1);
    FElements.Link(child, h2, t2);
    PCodeElement p1 = FElements.New(etFactor, h1), p2 = FElements.New(etTerm, h2);
    p1->RecRefCount = p2->RecRefCount = 1;
    ASSERT_EQ(child->RecRefCount, 2);

    FElements.ReleaseRefChk(p1);
    EXPECT_EQ(child->RecRefCount, 1);
    EXPECT_EQ(child->RecType, etIdentifier);
    EXPECT_EQ(ElementIdentifier(*child), u"name");
    EXPECT_EQ(p1->RecType, etWhiteSpace);   // released and reset

    // A typed identifier holds its instance and parameters.
    PCodeElement typed = FElements.NewTypedIdentiferElement(etTypedIdentifier, p2, reinterpret_cast<void*>(1), nullptr);
    EXPECT_EQ(p2->RecRefCount, 2);
    typed->RecRefCount = 1;
    FElements.ReleaseRefChk(p2);
    EXPECT_EQ(p2->RecRefCount, 1);
    FElements.ReleaseRefChk(typed);   // takes p2 and the shared child with it
    EXPECT_EQ(child->RecType, etWhiteSpace);
}

// The leaves of a tree in order: identifiers by name, constants by value.
std::string Leaves(PCodeElement Element)
{
    if (!Element) return "";
    std::string s;
    if (Element->RecType == etIdentifier) s = Rtl::ToUtf8(ElementIdentifier(*Element)) + "|";
    if (Element->RecType == etBoxedValueConst) s = Rtl::ToUtf8(Utils::BoxedValueToText(Element->RecBoxedValueConst->RecVarData)) + "|";
    for (PConsolidatedRecordLinkRecord l = Element->RecChildLinks; l; l = l->RecNext) s += Leaves(l->RecItem);
    return s;
}

// One parse result at a time holds the element arena; parses made while it
// lives take pooled records, and every tree reads as parsed until it is
// freed. Freeing the holder drops the arena whole; a parse that raises
// leaves nothing in it.
TEST(ArenaParses, OneResultHoldsTheArenaTheOthersUseThePools)
{
    TCodeParser parser;
    const TCodeElementRecordAllocater& a = *parser.ConsolidatedElementRecordAllocater();
    const uint32_t pooled = a.UsedRecords();
    PParsedExpression first = parser.ParseCode(u"'first text' + x * 2", grExpression, {}, nullptr);
    ASSERT_EQ(first->RecParseResult, prSuccess);
    EXPECT_TRUE(first->RecInArena);
    const uint32_t arena = a.ArenaElements();
    EXPECT_GT(arena, 0u);
    EXPECT_EQ(a.UsedRecords(), pooled);

    PParsedExpression second = parser.ParseCode(u"y - 'second text'", grExpression, {}, nullptr);
    ASSERT_EQ(second->RecParseResult, prSuccess);
    EXPECT_FALSE(second->RecInArena);
    EXPECT_GT(a.UsedRecords(), pooled);
    EXPECT_EQ(a.ArenaElements(), arena);
    EXPECT_EQ(Leaves(first->RecCodeElement), "first text|x|2|");
    EXPECT_EQ(Leaves(second->RecCodeElement), "y|second text|");

    parser.FreeParsedExpression(first);
    EXPECT_EQ(a.ArenaElements(), 0u);
    EXPECT_EQ(Leaves(second->RecCodeElement), "y|second text|");
    parser.FreeParsedExpression(second);
    // The pool keeps the records it made for the next pooled parse.
    const uint32_t kept = a.UsedRecords();

    // Too deep to parse: raises, and the next parse takes the arena again.
    const Rtl::UnicodeString deep = Rtl::UnicodeString(40000, u'(') + u"1" + Rtl::UnicodeString(40000, u')');
    EXPECT_THROW(parser.FreeParsedExpression(parser.ParseCode(deep, grExpression, {}, nullptr)), Rtl::ERaise);
    EXPECT_EQ(a.ArenaElements(), 0u);
    EXPECT_EQ(a.UsedRecords(), kept);
    PParsedExpression third = parser.ParseCode(u"z", grExpression, {}, nullptr);
    EXPECT_TRUE(third->RecInArena);
    EXPECT_EQ(Leaves(third->RecCodeElement), "z|");
    parser.FreeParsedExpression(third);
    EXPECT_EQ(a.ArenaElements(), 0u);
    EXPECT_EQ(a.UsedRecords(), kept);
}

}  // namespace
