// The names of the load-time scopes that the loader interfaces mention,
// declared ahead of the scope chain itself; and the typed backup of a loader
// field that a backup scope keeps while a nested element of the same kind is
// read: the field is moved out (and left cleared when asked) and moved back,
// never copied as raw bytes.
#pragma once
#include <cstdint>
#include <utility>

#include "Rtl/Sets.h"

namespace Quorl {

class TScope;
class TPrivateItemsScope;
class TProcessItemTargetScope;
class TBackupScope;

enum class TScopePrivateItem : uint8_t;
using TScopePrivateItems = Rtl::TSet<TScopePrivateItem, 8>;

// A loader field saved by a backup scope.
class TBackupData {
public:
    virtual ~TBackupData() = default;
    // The address of the saved field.
    virtual const void* Source() const noexcept = 0;
    // Moves the saved value back into the field.
    virtual void Restore() = 0;
};

template <class T>
class TTypedBackupData final : public TBackupData {
public:
    TTypedBackupData(T& Field, bool Clear) : FField(Field), FSaved(Clear ? std::exchange(Field, T{}) : Field) {}
    const void* Source() const noexcept override { return &FField; }
    void Restore() override { FField = std::move(FSaved); }

private:
    T& FField;
    T FSaved;
};

}  // namespace Quorl
