// ICU, loaded the first time a locale-aware routine needs it (collation,
// case mapping beyond ASCII, decompositions, locale data, the format
// settings of a locale other than C or POSIX): most runs never do, and
// binding and relocating ICU's two libraries would cost every start about a
// sixth of its page faults. The entry points carry ICU's version in
// their names; the headers give them, so the names looked up are those the
// program was built against.
#pragma once
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/udat.h>
#include <unicode/uidna.h>
#include <unicode/uloc.h>
#include <unicode/unorm2.h>
#include <unicode/unum.h>
#include <unicode/ures.h>
#include <unicode/ustring.h>

namespace Rtl::Icu {

// The entry points the program and its tests call, one X(name) each.
#define RTL_ICU_ENTRY_POINTS(X)                                                                        \
    X(u_charType) X(u_strToLower) X(u_strToUpper) X(u_tolower) X(u_toupper)                            \
    X(ucol_close) X(ucol_getSortKey) X(ucol_open) X(ucol_setStrength) X(ucol_strcoll)                  \
    X(udat_close) X(udat_getSymbols) X(udat_open) X(udat_toPattern)                                    \
    X(uidna_close) X(uidna_nameToASCII) X(uidna_openUTS46)                                             \
    X(uloc_countAvailable) X(uloc_forLanguageTag) X(uloc_getAvailable) X(uloc_getLCID)                 \
    X(uloc_getLocaleForLCID)                                                                           \
    X(unorm2_getDecomposition) X(unorm2_getNFKDInstance) X(unum_close) X(unum_getAttribute)            \
    X(unum_getSymbol) X(unum_open) X(unum_toPattern) X(ures_close) X(ures_getLocaleByType) X(ures_open)

// Named as ICU names them.
struct TEntryPoints {
#define RTL_ICU_FIELD(Name) decltype(&::Name) Name;
    RTL_ICU_ENTRY_POINTS(RTL_ICU_FIELD)
#undef RTL_ICU_FIELD
};

// The entry points, ICU loaded on the first call (any thread). When ICU
// cannot be loaded, the program ends with status 127, naming the library
// and the loader's reason on standard error, as it would have at start.
const TEntryPoints& Entry() noexcept;

}  // namespace Rtl::Icu
