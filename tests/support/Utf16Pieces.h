// Texts of every kind of UTF-16 unit with the UTF-8 each must become, for
// the tests of the writers of UTF-8: ASCII, two bytes, three bytes with and
// without bit 0x400, lone lead and trail surrogates (U+FFFD) and a pair, in
// every sequence of up to three, and long runs of each two that outgrow a
// short string's room. The bytes are written out by hand, apart from the
// code under test.
#pragma once
#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

#include "Rtl/Types.h"

namespace TestSupport {

struct TPiece {
    Rtl::UnicodeString Units;
    std::string Bytes;
};

inline const std::string Fffd = "\xEF\xBF\xBD";
constexpr Rtl::Char Lead = 0xD83D, Trail = 0xDE00;

inline const TPiece Pieces[] = {
    {u"a", "a"},
    {u"\u00E9", "\xC3\xA9"},
    {u"\u20AC", "\xE2\x82\xAC"},   // bit 0x400 clear, as in a lead surrogate
    {u"\uFB00", "\xEF\xAC\x80"},
    {u"\uE000", "\xEE\x80\x80"},
    {u"\u0C05", "\xE0\xB0\x85"},   // bit 0x400 set, as in a trail surrogate
    {u"\uFC00", "\xEF\xB0\x80"},
    {Rtl::UnicodeString{Lead}, Fffd},
    {Rtl::UnicodeString{Trail}, Fffd},
    {Rtl::UnicodeString{Lead, Trail}, "\xF0\x9F\x98\x80"},
};
constexpr size_t LeadPiece = 7, TrailPiece = 8, PairPiece = 9;

struct TText {
    Rtl::UnicodeString Units;
    std::string Bytes;
};

// The text of the pieces at Indexes; a lone lead that meets a lone trail
// makes a pair.
inline TText Join(const std::vector<size_t>& Indexes)
{
    TText t;
    for (size_t k = 0; k < Indexes.size(); ++k) {
        t.Units += Pieces[Indexes[k]].Units;
        if (Indexes[k] == LeadPiece && k + 1 < Indexes.size() && Indexes[k + 1] == TrailPiece) {
            t.Units += Trail;
            t.Bytes += Pieces[PairPiece].Bytes;
            ++k;
        } else {
            t.Bytes += Pieces[Indexes[k]].Bytes;
        }
    }
    return t;
}

inline std::vector<TText> Texts()
{
    const size_t n = std::size(Pieces);
    std::vector<TText> texts;
    for (size_t a = 0; a < n; ++a) {
        texts.push_back(Join({a}));
        for (size_t b = 0; b < n; ++b) {
            texts.push_back(Join({a, b}));
            for (size_t c = 0; c < n; ++c) texts.push_back(Join({a, b, c}));
            std::vector<size_t> run;
            for (int r = 0; r < 40; ++r) run.insert(run.end(), {a, b});
            texts.push_back(Join(run));
        }
    }
    return texts;
}

// The units as numbers, for a failure's message.
inline std::string Shown(const Rtl::UnicodeString& S)
{
    std::string r;
    for (const Rtl::Char c : S) r += (r.empty() ? "" : " ") + std::to_string(static_cast<unsigned>(c));
    return r.size() > 60 ? r.substr(0, 60) + "..." : r;
}

}  // namespace TestSupport
