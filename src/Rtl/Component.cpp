// TComponent: naming, ownership and the iterative freeing of owned components.
#include "Rtl/Component.h"

#include "Rtl/Collections.h"
#include "Rtl/Format.h"
#include "Rtl/Strings.h"

namespace Rtl {

namespace {

// The components left to free by the outermost destruction running on this thread.
thread_local std::vector<std::pair<TComponent*, uint64_t>>* tPending = nullptr;

bool IsAsciiLetter(Char c) noexcept { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_'; }

}  // namespace

bool IsValidComponentName(UnicodeStringView Name) noexcept
{
    // Must come before the read of Name[0], which needs at least one character.
    if (Name.empty()) return true;
    if (!IsAsciiLetter(Name[0])) return false;
    for (Char c : Name.substr(1))
        if (!IsAsciiLetter(c) && !(c >= u'0' && c <= u'9')) return false;
    return true;
}

TComponent::TComponent(TComponent* AOwner)
{
    if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent()
{
    // A component freed on its own leaves its owner's list here, so the owner holds no pointer to
    // it afterwards.
    if (FOwner) FOwner->RemoveComponent(this);
    // The last owned component goes first, as each would leave the list.
    std::vector<std::pair<TComponent*, uint64_t>> owned;
    owned.reserve(FComponents.size());
    for (const TMember& m : FComponents) {
        // With no owner set, the child's own destructor skips RemoveComponent and does not reach
        // back into this half-destroyed object.
        if (TObject::IsAlive(m.Component, m.Serial)) m.Component->FOwner = nullptr;
        owned.emplace_back(m.Component, m.Serial);
    }
    FComponents.clear();
    // An inner destruction only hands its children to the outermost loop and returns, so stack
    // depth does not grow with the ownership chain.
    if (tPending) {
        tPending->insert(tPending->end(), owned.begin(), owned.end());
        return;
    }
    tPending = &owned;
    while (!owned.empty()) {
        // Copied out before the delete, which may append to this same vector and reallocate it. If
        // the root owns A and B, and B owns C, the order is B, C, A.
        const auto [component, serial] = owned.back();
        owned.pop_back();
        if (TObject::IsAlive(component, serial)) delete component;
    }
    tPending = nullptr;
}

void TComponent::SetName(const UnicodeString& NewName)
{
    if (FName == NewName) return;
    if (!IsValidComponentName(NewName)) Raise<EComponentError>(Format(SInvalidName, {NewName}));
    // The owner checks for duplicates because it holds the siblings; without one, the component's
    // own virtual method still gets the call, with a null component.
    if (FOwner) FOwner->ValidateRename(this, FName, NewName);
    else ValidateRename(nullptr, FName, NewName);
    FName = NewName;
}

TComponent* TComponent::Components(int32_t Index) const
{
    if (Index < 0 || Index >= ComponentCount()) RaiseIndexOutOfRange(Index, ComponentCount());
    return FComponents[static_cast<size_t>(Index)].Component;
}

TComponent* TComponent::FindComponent(UnicodeStringView AName) const noexcept
{
    // Several components may be unnamed, so an empty name must not match the first of them.
    if (AName.empty()) return nullptr;
    for (const TMember& m : FComponents)
        if (SameText(m.Component->FName, AName)) return m.Component;
    return nullptr;
}

void TComponent::ValidateRename(TComponent* AComponent, const UnicodeString& CurName, const UnicodeString& NewName)
{
    // SameText lets a change of case through, such as "Edit1" to "EDIT1"; otherwise FindComponent
    // would find the component itself and report a duplicate.
    if (AComponent && !SameText(CurName, NewName) && AComponent->FOwner == this && FindComponent(NewName))
        Raise<EComponentError>(Format(SDuplicateName, {NewName}));
}

void TComponent::InsertComponent(TComponent* AComponent)
{
    ValidateRename(AComponent, {}, AComponent->FName);
    FComponents.push_back({AComponent, AComponent->Serial()});
    AComponent->FOwner = this;
}

void TComponent::RemoveComponent(TComponent* AComponent) noexcept
{
    // Testing i before decrementing ends the loop at zero, also for an empty list, without using a
    // wrapped index.
    for (size_t i = FComponents.size(); i-- > 0;)
        if (FComponents[i].Component == AComponent) {
            FComponents.erase(FComponents.begin() + static_cast<ptrdiff_t>(i));
            break;
        }
    AComponent->FOwner = nullptr;
}

}  // namespace Rtl
