// What a place declared with a type takes: a variable, a Result, an Input
// or Output parameter and a data-class field take a value of the type's
// kind, asked as an assignment asks (the providers' conversion table) and
// stored as an assignment stores it; beyond the kind, a place of an
// enumeration takes only the range of its elements and a place of a class
// or data class only objects of it (or nil). The assignment steps, the
// frames of script routines and the fields all check through this unit, so
// that a value is taken or refused alike everywhere, with the same cause.
#pragma once
#include <cstdint>
#include <span>

#include "CodeEval/ExpressionInterfaces.h"
#include "Rtl/Object.h"

namespace CodeEval {

// The objects a place declared with a class or data class takes.
class TObjectType {
public:
    virtual bool Holds(Rtl::TObject& Object) const noexcept = 0;
    // "class TStringList", "data class TNode": the type as a cause names it.
    virtual Rtl::UnicodeString TypeName() const = 0;

protected:
    ~TObjectType() = default;
};

// The type of the objects of Class and its descendants: one per class,
// kept for the program's life.
const TObjectType* ClassObjectType(Rtl::TClass Class);

struct TPlaceType {
    // The declared kind (a character, not the text it is stored as; a class
    // as bxObject); bxVariant takes any value as it comes.
    TBoxedValueKind Kind = Utils::bxVariant;
    // An enumeration: the ordinals of its first and last elements.
    bool Ranged = false;
    int64_t Low = 0;
    int64_t High = 0;
    const TObjectType* Objects = nullptr;

    bool operator==(const TPlaceType&) const = default;
    bool TakesOrdinal(int64_t Value) const noexcept { return !Ranged || (Value >= Low && Value <= High); }
    bool TakesObject(Rtl::TObject* Object) const noexcept { return !Objects || !Object || Objects->Holds(*Object); }
};

// A declared variable as a place: what it takes, the statuses it may hold,
// and its name and its type's name for messages.
struct TVariablePlace {
    TPlaceType Type;
    Utils::TProviderResults Allowed{Utils::sOk};
    Rtl::UnicodeString Name;
    Rtl::UnicodeString TypeName;
};

// The type of a place declared with a kind alone.
constexpr TPlaceType PlaceOfKind(TBoxedValueKind Kind) noexcept
{
    TPlaceType t;
    t.Kind = Kind == VTypeClassTyped ? Utils::bxObject : Kind;
    return t;
}

// Why Type refuses Value, a value of its kind as a place stores it: an
// ordinal outside an enumeration's elements, an object of another class.
// Empty when Type takes it.
Rtl::UnicodeString PlaceRefusal(const TPlaceType& Type, const Utils::TBoxedValue& Value);

// What a place took, and, when the status delivers nothing, why.
struct TTaken {
    TProviderResult Status;
    Rtl::UnicodeString Cause;
};

// The one way a typed place takes a value: Source asked for the kind of
// Type, the answer boxed into Value as the place stores it (a character as
// a one-character text) and checked by PlaceRefusal. A value Type refuses
// answers eprConvertError, with nothing left in Value.
TTaken TakeValue(IValueProvider& Source, const TPlaceType& Type, Utils::TBoxedValue& Value);
// The same from a variable's content: converted as reading the variable
// converts it.
TTaken TakeValue(Utils::TResultCache& Source, const TPlaceType& Type, Utils::TBoxedValue& Value);

// The argument of a parameter named Parameter declared as Type, taken into
// Cache (empty) as TakeValue takes it: a value is kept, and so is none (the
// parameter is empty), or any failing status where Type is a Variant's;
// anything else Type refuses raises EInvalidAssignment naming the parameter.
void TakeArgument(IValueProvider& Source, const TPlaceType& Type, Utils::TResultCache& Cache, Rtl::UnicodeStringView Parameter);
// The same from a variable's content (an InputOutput parameter's).
void TakeArgument(Utils::TResultCache& Source, const TPlaceType& Type, Utils::TResultCache& Cache,
                  Rtl::UnicodeStringView Parameter);

// What an Output or InputOutput parameter named Parameter gives back
// (Given) to the variable Target declared as Place.
struct TWriteBack {
    Utils::TResultCache* Target;
    const TVariablePlace* Place;
    Utils::TResultCache* Given;
    Rtl::UnicodeStringView Parameter;
};

// Stores each write-back's Given into its Target as an assignment to the
// variable would: taken by its type and its statuses. A parameter given
// nothing back (never assigned) leaves its variable as it was. All or
// nothing: every value is taken before any variable is written, so that
// one a variable cannot hold raises EInvalidAssignment naming the parameter
// and the variable, with every variable as it was.
void StoreInVariables(std::span<const TWriteBack> WriteBacks);

// Whether a place of kind Place takes any value of kind Given: false where
// no value could pass (a string into an Integer, a Currency into a Cardinal).
bool KindTakesAny(TBoxedValueKind Place, TBoxedValueKind Given);

}  // namespace CodeEval
