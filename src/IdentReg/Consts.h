// Texts of the identifier registry: the phrases that name a registration
// kind or a procedure type inside messages, and the messages of the registry
// exceptions. Kept letter for letter; they are filled with Rtl::Format.
#pragma once
#include <string_view>

namespace IdentReg {

// Kind phrases.
inline constexpr std::u16string_view SKindNone = u"none";
// The phrases carry their own article because messages insert them as they are:
// SIdentifierNotSupportedAs with "Color" and SKindEnumerationQualifier reads: Identifier "Color"
// not supported as an enumeration qualifier. A phrase without its article would break those
// sentences.
inline constexpr std::u16string_view SKindBooleanConst = u"a boolean constant";
inline constexpr std::u16string_view SKindUInt32Const = u"an uint32 constant";
inline constexpr std::u16string_view SKindUInt64Const = u"an uint64 constant";
inline constexpr std::u16string_view SKindInt32Const = u"an int32 constant";
inline constexpr std::u16string_view SKindInt64Const = u"an int64 constant";
inline constexpr std::u16string_view SKindExtendedConst = u"an extended constant";
inline constexpr std::u16string_view SKindAnsiCharConst = u"an ansichar constant";
inline constexpr std::u16string_view SKindWideCharConst = u"an widechar constant";
inline constexpr std::u16string_view SKindStringConst = u"a string constant";
inline constexpr std::u16string_view SKindObjectConst = u"an object constant";
inline constexpr std::u16string_view SKindInterfaceConst = u"an interface constant";
inline constexpr std::u16string_view SKindGUIDConst = u"a guid constant";
// Names no value type, unlike the constant phrases above it.
inline constexpr std::u16string_view SKindBoxedValueConst = u"a constant";
inline constexpr std::u16string_view SKindClass = u"a class constant";
inline constexpr std::u16string_view SKindInterfaceQualifier = u"an interface qualifier";
inline constexpr std::u16string_view SKindDataClass = u"a dataclass";
inline constexpr std::u16string_view SKindQualifier = u"a qualifier";
inline constexpr std::u16string_view SKindUnitQualifier = u"an unit qualifier";
inline constexpr std::u16string_view SKindEnumerationQualifier = u"an enumeration qualifier";
inline constexpr std::u16string_view SKindVirtualMethodSlot = u"a virtual method identifier";
inline constexpr std::u16string_view SKindFieldManagement = u"a field identifier";
// One phrase covers variables and parameters, so a message built with it does not tell which of
// the two was meant.
inline constexpr std::u16string_view SKindLocal = u"a variable/parameter";
// Reads the same as SProcTypeProcedure, so the finished message does not show whether a
// registration kind or a procedure type was named.
inline constexpr std::u16string_view SKindProcedure = u"a procedure";
inline constexpr std::u16string_view SKindMethod = u"a method";
inline constexpr std::u16string_view SKindProperty = u"a property";
inline constexpr std::u16string_view SKindSimpleType = u"a simpletype";
inline constexpr std::u16string_view SKindPointerType = u"a pointertype";
// What a typed lookup of a type asks for.
inline constexpr std::u16string_view SKindType = u"a type";

// Procedure-type phrases.
inline constexpr std::u16string_view SProcTypeProcedure = u"a procedure";
// These phrases separate procedures from functions, which the kind phrases do not, and go on to
// tell object, virtual, interface and class forms apart. They carry an article too, so they fit
// the same placeholders as the kind phrases.
inline constexpr std::u16string_view SProcTypeFunction = u"a function";
inline constexpr std::u16string_view SProcTypeObjectProcedure = u"a object procedure";
inline constexpr std::u16string_view SProcTypeVirtualObjectProcedure = u"a virtual object procedure";
inline constexpr std::u16string_view SProcTypeObjectFunction = u"a object function";
inline constexpr std::u16string_view SProcTypeVirtualObjectFunction = u"a virtual object function";
inline constexpr std::u16string_view SProcTypeInterfaceProcedure = u"an interface procedure";
inline constexpr std::u16string_view SProcTypeInterfaceFunction = u"an interface function";
inline constexpr std::u16string_view SProcTypeClassProcedure = u"a class procedure";
inline constexpr std::u16string_view SProcTypeClassFunction = u"a class function";
inline constexpr std::u16string_view SProcTypeConstructor = u"a constructor";

// Messages.
inline constexpr std::u16string_view SDuplicateIdentifier =
    u"\"%s\" could not be registered as %s, %s with this name already exists";
inline constexpr std::u16string_view SIdentifierNotUnique = u"\"%s\" could not be registered as %s different %:1s already exists";
// The arguments are a kind phrase, the name, and the kind phrase of what already exists. The order
// of name and kind differs between messages, and since all are strings a swap still compiles and
// only spoils the text.
inline constexpr std::u16string_view SImportIdentifierExists = u"Could not import %s named \"%s\" already exists as %s";
inline constexpr std::u16string_view SMatchingSignatureExists =
    u"Could register %s named \"%s\", %s with a matching signature (%d parameters) already exists";
// The single argument is the name that opens the message, in front of the colon.
inline constexpr std::u16string_view SGetterSetterMismatch = u"%s: number of parameters of getter and setter don't match";
inline constexpr std::u16string_view SDefaultPropertyAlreadySupplied = u"A default property for %s named \"%s\" was already supplied";
// Name first, then kind, the reverse of SImportIdentifierExists. AddEnumerationConstants fills it
// with the encoded qualified name of a host type whose elements lack names or leave the Int32
// range.
inline constexpr std::u16string_view SIdentifierNotSupportedAs = u"Identifier \"%s\" not supported as %s";
inline constexpr std::u16string_view SInvalidQualifiedIdentifier = u"Invalid qualified identifier: \"%s\"";
inline constexpr std::u16string_view SUnexpectedQualifiedIdentifierFormat = u"Unexpected qualified identifier format: \"%s\"";
inline constexpr std::u16string_view SInvalidOperation = u"Invalid operation";
// The kind phrase stands between commas after the name, as in: The "Color", a type, could not be
// found.
inline constexpr std::u16string_view STypeCouldNotBeFound = u"The \"%s\", %s, could not be found";
inline constexpr std::u16string_view SUniquenessCheckFails = u"Requested was %s with the name \"%s\", but it's uniqueness check fails";
// Both arguments are plain names, first the interface, then the ancestor that was looked for.
inline constexpr std::u16string_view SInterfaceHasNoAncestorNamed = u"Interface \"%s\" doesn't have a ancestor named \"%s\"";
inline constexpr std::u16string_view SInterfaceHasNoParent = u"Interface \"%s\" doesn't have a parent";

// Data classes and their fields.
inline constexpr std::u16string_view SInvalidVirtualMethodIndex = u"Invalid virtual method index";
// Like the other virtual method texts in this group it has no placeholder, so it does not say
// which method or class is concerned.
inline constexpr std::u16string_view SVirtualMethodAlreadyOverriden = u"Virtual method is already overriden";
inline constexpr std::u16string_view SInvalidVirtualMethodClass = u"Invalid virtual method class";
inline constexpr std::u16string_view SVirtualMethodNotMarkedToBeOverriden = u"Virtual method is not marked to be overriden";
inline constexpr std::u16string_view SVirtualMethodAlreadySet = u"Virtual method is already set";
inline constexpr std::u16string_view SVirtualMethodNotImplemented = u"Virtual method is not implemented";
inline constexpr std::u16string_view SFinalizationVirtualMethodAlreadySet = u"Finalization virtual method already set";
inline constexpr std::u16string_view SErrorAcquiringValue = u"%s: error acquiring value";

// Name resolution: services refused, typed lookups, compiled code.
inline constexpr std::u16string_view SProvidedWasWhich = u"Provided was %s named \"%s\" which %s";
// This and the next two clauses are made for the last placeholder of SProvidedWasWhich: with
// SKindProperty and the name Count, SWhichCannotConsumeValue gives: Provided was a property named
// "Count" which cannot consume a value.
inline constexpr std::u16string_view SWhichCannotBeExecuted = u"cannot be executed";
inline constexpr std::u16string_view SWhichCannotProvideValue = u"cannot provide a value";
inline constexpr std::u16string_view SWhichCannotConsumeValue = u"cannot consume a value";
inline constexpr std::u16string_view SParametersIncorrectlySupplied = u"Parameters where incorrectly supplied to %s named \"%s\"";
inline constexpr std::u16string_view SSettingValueShouldBeProvided = u"When setting %s named \"%s\" a value should be provided";
// GetEvaluatedCode uses it both when the parser raises and when it returns a result that is not a
// success; in the first case the parser's own exception is kept inside.
inline constexpr std::u16string_view SCodeCouldNotBeParsed = u"Code \"%s\" could not be parsed";
// Covers a parse without a code element, a service that the evaluator refuses, and a missing
// services object. The argument is the whole code text.
inline constexpr std::u16string_view SCodeCouldNotBeEvaluated = u"Code \"%s\" could not be evaluated";
// Takes the identifier of the unresolved external, not the code text, so the message points at the
// name to look for.
inline constexpr std::u16string_view SExternalCouldNotBeReferenced = u"External \"%s\" could not be referenced";
inline constexpr std::u16string_view SRequestedNotFound = u"Requested was %s named \"%s\", but it could not be found";
// The requested kind, the name, then the kind that was found: Requested was a method named "Run",
// but a property with this name was found. SRequestedNotFound begins alike but is for a name with
// nothing behind it.
inline constexpr std::u16string_view SRequestedFoundOther = u"Requested was %s named \"%s\", but %s with this name was found";
inline constexpr std::u16string_view SVirtualMethodOnlyDataObjectClasses =
    u"Virtual method \"%s\": only DataObjectClasses support virtual methods";
inline constexpr std::u16string_view SRequestedTypeFoundOther =
    u"Requested type \"%s\" could not be not found, instead %s with this name was found";

// Script enumerations and case selectors.
inline constexpr std::u16string_view SEnumElementListNotParsed = u"Enumeration elementlist \"%s\" of type \"%s\" could not be parsed";
// Takes the list text first and the type name second, and is used when the parse result has an
// unexpected shape or an element's expression yields no services.
inline constexpr std::u16string_view SEnumElementListNotEvaluated =
    u"Enumeration elementlist \"%s\" of type \"%s\" could not be evaluated";
// The messages on a single expression take the element's name first and the type's name second,
// unlike the two list messages above, which begin with the whole list text.
inline constexpr std::u16string_view SEnumExpressionNotConstant = u"Expression of enumeration \"%s\" of type \"%s\" is not constant";
inline constexpr std::u16string_view SEnumExpressionNoValidValue =
    u"Expression of enumeration \"%s\" of type \"%s\" does not deliver a valid value";
inline constexpr std::u16string_view SEnumExpressionNotIncreasing =
    u"Expression of enumeration \"%s\" of type \"%s\" does not deliver an increasing value";
// Serves two cases in NewEnumerationType: a plain name after the largest 64-bit value, which has
// no successor, and a value that no common integer type can hold together with the earlier ones.
inline constexpr std::u16string_view SEnumExpressionOverflow =
    u"Expression of enumeration \"%s\" of type \"%s\" delivers an overflowing value";
// The selector messages take the whole label list as their one argument, so with several labels
// they do not say which one failed.
inline constexpr std::u16string_view SSelectorNotParsed = u"Selector \"%s\" could not be parsed";
inline constexpr std::u16string_view SSelectorNotEvaluated = u"Selector \"%s\" could not be evaluated";
inline constexpr std::u16string_view SSelectorNotConstant = u"Expression of selector \"%s\" is not constant";
inline constexpr std::u16string_view SSelectorNoValidValue = u"Expression of selector \"%s\" does not deliver a valid value";

}  // namespace IdentReg
