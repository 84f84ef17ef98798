// TComponent: a persistent object with a name, a tag and an owner. An owner
// frees the components it owns when it goes; a component that is freed
// leaves its owner first, so the script may free either. Names are empty or
// identifiers, unique within one owner ignoring ASCII case. Freeing a deep
// chain of owners runs iteratively: the outermost destruction on a thread
// frees what the inner ones leave.
#pragma once
#include <cstdint>
#include <vector>

#include "Rtl/Exceptions.h"
#include "Rtl/Persistent.h"

namespace Rtl {

class EComponentError : public Exception {
    RTL_CLASS_DEF(EComponentError, Exception, u"System.Classes", TCtor<UnicodeString>)
public:
    using Exception::Exception;
};

class TComponent : public TPersistent {
    RTL_CLASS_DEF(TComponent, TPersistent, u"System.Classes", TCtor<TComponent*>)
public:
    // Joins AOwner's components (nil: none).
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;

    const UnicodeString& Name() const noexcept { return FName; }
    // An identifier or empty; raises EComponentError for another text or a
    // name another component of the owner has, and keeps the old name.
    virtual void SetName(const UnicodeString& NewName);
    int64_t Tag() const noexcept { return FTag; }
    void SetTag(int64_t Value) noexcept { FTag = Value; }
    TComponent* Owner() const noexcept { return FOwner; }
    int32_t ComponentCount() const noexcept { return static_cast<int32_t>(FComponents.size()); }
    TComponent* Components(int32_t Index) const;
    // The owned component of that name (case ignored), or nil; nil for ''.
    TComponent* FindComponent(UnicodeStringView AName) const noexcept;
    // The component's name.
    UnicodeString GetNamePath() const override { return FName; }

protected:
    TPersistent* GetOwner() const override { return FOwner; }
    // Refuses NewName for AComponent when another owned component has it.
    virtual void ValidateRename(TComponent* AComponent, const UnicodeString& CurName, const UnicodeString& NewName);

private:
    struct TMember {
        TComponent* Component;
        uint64_t Serial;
    };
    void InsertComponent(TComponent* AComponent);
    void RemoveComponent(TComponent* AComponent) noexcept;

    UnicodeString FName;
    int64_t FTag = 0;
    TComponent* FOwner = nullptr;
    std::vector<TMember> FComponents;
};

// A name is valid when empty or a letter or "_" then letters, digits or "_".
bool IsValidComponentName(UnicodeStringView Name) noexcept;

inline constexpr UnicodeStringView SInvalidName = u"''%s'' is not a valid component name";
inline constexpr UnicodeStringView SDuplicateName = u"A component named %s already exists";

}  // namespace Rtl
