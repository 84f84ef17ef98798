// Criteria and sort orders of recordsets, parsed and evaluated in memory:
// nothing of a script's criteria ever reaches SQL. A criterion is
// "Field op value" (=, <>, <, >, <=, >=, LIKE with * or % at the ends;
// 'text', #date#, numbers as SQL writes them whatever the locale, NULL);
// criteria join with AND and OR (AND binds tighter) and group with
// parentheses. Field names may stand in brackets. Malformed text raises
// ADO's 3001.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Com/OleVariant.h"

namespace Platform::Ado {

using Rtl::UnicodeString;

// The column of a name, or nothing.
using TColumnLookup = std::function<std::optional<size_t>(const UnicodeString& Name)>;

struct TCriteriaNode;

class TCriteria {
public:
    TCriteria();
    ~TCriteria();
    TCriteria(TCriteria&&) noexcept;
    TCriteria& operator=(TCriteria&&) noexcept;
    // Single: one criterion only (Find), no AND, OR or parentheses.
    static TCriteria Parse(const UnicodeString& Text, const TColumnLookup& Lookup, bool Single);
    bool Matches(const std::vector<Com::OleVariant>& Row) const;

private:
    std::unique_ptr<TCriteriaNode> FRoot;
};

struct TSortKey {
    size_t Column;
    bool Descending;
};
// "Field [ASC|DESC], ..."; an empty text is no order. An unknown field raises 3265.
std::vector<TSortKey> ParseSort(const UnicodeString& Text, const TColumnLookup& Lookup);

// Orders two values for sorting: Null and Empty first, numbers, dates and
// Booleans by number, texts ignoring ASCII case; answers <0, 0 or >0.
int CompareValues(const Com::OleVariant& A, const Com::OleVariant& B);

}  // namespace Platform::Ado
