// The number lists scripts create and free: TExtendedList (doubles) and
// TInt64List, ordered, zero-based and contiguous, with the fifteen members
// each that the unit binds as rows of the binding kernel. An index, count
// or range outside the list raises EArgumentOutOfRangeException "Argument
// out of range", the index and the count beside it, and leaves the list as
// it was; like TList, a list holds at
// most MaxPointerListSize elements (EListError beyond, before allocating).
#pragma once
#include <cstdint>
#include <vector>

#include "Rtl/Object.h"

namespace IdentReg {
class TIdentifierRegister;
class TStructuredTypeIdentifierRegistration;
}  // namespace IdentReg

namespace CodeUnits {

namespace ListWrappers {

// The thirty script names, TExtendedList's fifteen then TInt64List's.
struct TRegInfo {
    std::vector<Rtl::UnicodeString> Names;
};

// The list of T both classes share. Searching compares numerically, so a
// negative zero equals a positive one.
template <class T>
class TNumberList : public Rtl::TObject {
public:
    int32_t Count() const noexcept { return static_cast<int32_t>(FItems.size()); }
    int32_t Add(T Value);
    void Insert(int32_t Index, T Value);
    int32_t Remove(T Value);
    void Delete(int32_t Index);
    void DeleteRange(int32_t Index, int32_t Count);
    // Removes the first element equal to Value and answers it; 0 when there is none.
    T Extract(T Value);
    void Exchange(int32_t Index1, int32_t Index2);
    void Move(int32_t CurIndex, int32_t NewIndex);
    T First() const { return Item(0); }
    T Last() const { return Item(Count() - 1); }
    void Clear() noexcept;
    int32_t IndexOf(T Value) const;
    // A larger count appends zeros, a smaller one drops elements from the end;
    // above the limit "List count out of bounds (%d)".
    void SetCount(int32_t Value);
    T Item(int32_t Index) const;
    void SetItem(int32_t Index, T Value);

private:
    std::vector<T> FItems;
};

extern template class TNumberList<double>;
extern template class TNumberList<int64_t>;

}  // namespace ListWrappers

class TExtendedList : public ListWrappers::TNumberList<double> {
    RTL_CLASS_MAKE(TExtendedList, Rtl::TObject, Rtl::TCtor<>)
};

class TInt64List : public ListWrappers::TNumberList<int64_t> {
    RTL_CLASS_MAKE(TInt64List, Rtl::TObject, Rtl::TCtor<>)
};

void FillListWrappersRegInfo(ListWrappers::TRegInfo& RegInfo);
void RegisterListWrappers(IdentReg::TIdentifierRegister& Register,
                          IdentReg::TStructuredTypeIdentifierRegistration& Registration,
                          const ListWrappers::TRegInfo& RegInfo);

}  // namespace CodeUnits
