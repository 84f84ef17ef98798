// Whether a mask holds one of the shapes whose matching was mended: a star,
// or a group closed by }, at the start of an alternative of a group with
// others, an empty last alternative, a root match-all group of one
// alternative or with groups left open, a match-all group closed by ) or },
// a star after a repeating group whose last alternative alone ends in a
// star. Read the way the compiler reads a mask: by class under the options,
// with escapes, skip marks and sets (a set here ends at the next >); it
// errs on the side of finding a shape.
#pragma once
#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "Masks/MaskUtils.h"

namespace MaskTest {

inline bool HasMendedShape(std::u16string_view Mask, Masks::TAdvMatchOptions Options)
{
    using TO = Masks::TAdvMatchOption;
    struct TGroup {
        char Type;       // R ( { [
        int Entry;       // the state where its alternatives begin
        int Alternatives = 1;
        bool StartAfterStar = false;
        bool WildcardlessAlternate = false;
        bool SharedEntryUsed = false;   // a loop was put on, or back to, its entry
    };
    std::vector<TGroup> groups{{'R', 0}};
    std::vector<int> forked;
    int c = 0, states = 0;
    bool afterStar = Options.Contains(TO::aoMatchAllStart);
    const bool rootAll = Options.Contains(TO::aoRootGroupMatchAll);
    auto isForked = [&](int s) { return std::find(forked.begin(), forked.end(), s) != forked.end(); };
    auto fresh = [&] { c = ++states; };
    // A group ends: a loop on its shared entry matters once it has alternatives.
    auto spoilt = [](const TGroup& g) { return g.SharedEntryUsed && g.Alternatives > 1; };
    enum { kNormal, kLiteral, kSet } mode = kNormal;
    const Masks::TMaskCharacterTable& table = Masks::DefaultMaskCharacterTable();
    for (char16_t ch : Mask) {
        if (mode == kSet) {
            if (ch == u'>') {
                mode = kNormal;
                afterStar = false;
                fresh();
            }
            continue;
        }
        if (mode == kLiteral) {
            mode = kNormal;
            afterStar = false;
            fresh();
            continue;
        }
        uint8_t k = ch < 256 ? table[ch] : 0;
        if (!Options.Contains(TO::aoGroups) && (k == 3 || k == 4 || k == 7 || k == 8 || k == 10)) k = 0;
        if (!Options.Contains(TO::aoRepeatingGroup) && (k == 5 || k == 6)) k = 0;
        TGroup& g = groups.back();
        bool stop = false;
        switch (k) {
        case 0:
        case 15:
        case 2:
            afterStar = false;
            fresh();
            break;
        case 1:
            if (afterStar) break;
            if (!isForked(c))
                for (TGroup& h : groups)
                    if (h.Entry == c && (h.Type == 'R' || h.Type == '{')) h.SharedEntryUsed = true;
            afterStar = true;
            fresh();
            break;
        case 3:
            forked.push_back(c);
            groups.push_back({'(', c, 1, afterStar});
            break;
        case 4:
            afterStar = afterStar && !g.WildcardlessAlternate;
            if (groups.size() == 1) {
                stop = true;
                break;
            }
            if (g.Type == '[' || spoilt(g)) return true;
            groups.pop_back();
            fresh();
            break;
        case 5:
            afterStar = false;
            groups.push_back({'{', c});
            break;
        case 6:
            if (groups.size() == 1) {
                stop = true;
                break;
            }
            if (g.Type == '[' || (afterStar && g.WildcardlessAlternate)) return true;
            if (c != g.Entry)
                for (TGroup& h : groups)
                    if (&h != &g && h.Entry == g.Entry) h.SharedEntryUsed = true;
            if (spoilt(g)) return true;
            groups.pop_back();
            fresh();
            break;
        case 7:
            afterStar = false;
            fresh();
            forked.push_back(c);
            groups.push_back({'[', c});
            break;
        case 8:
            afterStar = false;
            if (g.Type != '[') {
                stop = true;
                break;
            }
            if (spoilt(g)) return true;
            groups.pop_back();
            fresh();
            break;
        case 10:
            g.WildcardlessAlternate = g.WildcardlessAlternate || !afterStar;
            afterStar = g.StartAfterStar;
            ++g.Alternatives;
            c = g.Entry;
            if (groups.size() == 1 && rootAll) {
                afterStar = true;
                fresh();
            }
            break;
        case 9:
        case 11: mode = kLiteral; break;
        case 12: mode = kSet; break;
        default: break;
        }
        if (stop) break;
    }
    for (const TGroup& g : groups)
        if (spoilt(g) || (g.Entry == c && g.Alternatives > 1)) return true;
    return rootAll && (groups.size() > 1 || groups.front().Alternatives == 1);
}

// A random mask of up to 12 tokens (the special characters, letters and a
// set), options and a text of up to 6 characters: the same sequence from the
// same generator on every platform.
struct TRandomCase {
    std::u16string Mask;
    Masks::TAdvMatchOptions Options;
    std::u16string Text;
};
inline TRandomCase NextRandomCase(std::mt19937& Rng)
{
    static const std::u16string_view tokens[] = {u"*", u"?", u"(", u")", u"{", u"}", u"[", u"]",
                                                  u"^", u"|", u"%", u"|", u"|", u"!", u"-", u"#",
                                                  u">", u"a", u"b", u"1", u"<a|1>", u"*", u"(", u"{"};
    const std::u16string_view textChars = u"ab1-x";
    TRandomCase r;
    for (uint32_t n = Rng() % 12; n > 0; --n) r.Mask += tokens[Rng() % std::size(tokens)];
    for (uint32_t n = Rng() % 7; n > 0; --n) r.Text += textChars[Rng() % textChars.size()];
    r.Options = Masks::TAdvMatchOptions::FromUInt64(Rng() % 64);
    if (Rng() % 2) r.Options.Include(Masks::TAdvMatchOption::aoGroups).Include(Masks::TAdvMatchOption::aoRepeatingGroup);
    return r;
}

}  // namespace MaskTest
