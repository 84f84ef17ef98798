// Message texts of the expression engine's exceptions. A "%s" at the head of
// a text is the class name of the provider or binding that raises it; the
// texts are filled with the runtime's Format before raising.
#pragma once
#include <string_view>

namespace CodeEval {

// ENotImplemented
inline constexpr std::u16string_view STypedMethodNotImplemented = u"%s: typed method not implemented";
// TTypedFunctionValueProvider picks this text for kind bxUnicodeString alone; its other kinds
// raise the text above.
inline constexpr std::u16string_view STypedMethodNotOverriden = u"%s: typed method not overriden";
// What a procedure answers from Execute until a descendant overrides it.
inline constexpr std::u16string_view SProcedureMethodNotImplemented = u"%s: procedure method not implemented";
// No class name at its head, so RaiseFor has nothing to fill in here.
inline constexpr std::u16string_view SNotImplemented = u"not implemented";
// EInvalidParameters
inline constexpr std::u16string_view SUnexpectedParameters = u"%s: unexpected parameters";
// Takes four arguments in this order: class name, number of arguments in the call, row name, type
// name. A call with one argument against rows A and B, both required, reports "with 1 parameters,
// parameter B(...) needs a value".
inline constexpr std::u16string_view SParameterNeedsValue = u"%s: cannot be called with %d parameters, parameter %s(%s) needs a value";
// The parenthesis is fixed text; only the class name and the number of services given are filled
// in. Bind raises it when that number differs from the rows, InitParameters when there are fewer
// services than rows.
inline constexpr std::u16string_view SWrongParameterServiceCount = u"%s: cannot initialized with %d parameter services (parameter, assignment value, instance)";
// EInvalidParameters: a variable passed for an Output or InputOutput parameter that no value could pass between
inline constexpr std::u16string_view SByRefTypesApart = u"%s parameter %s (%s) cannot be passed variable %s (%s)";
// SetParameterCount raises this without Format, so a placeholder added here would stay unfilled.
inline constexpr std::u16string_view SWrongNumberOfParameters = u"Wrong number of parameters";
// EInvalidParameterValue
inline constexpr std::u16string_view SInvalidParameterValue = u"%s: invalid value for parameter %d (%s: %s)";
// EInvalidOperation
inline constexpr std::u16string_view SIsNotALocal = u"%s: is not a local";
// Raised when a procedure is asked for a value provider, that is, while an expression is being
// bound; SProcedureCannotProvideValue below answers a request for the value itself.
inline constexpr std::u16string_view SDoesNotProvideAValue = u"%s: does not provide a value";
inline constexpr std::u16string_view SCannotBeExecuted = u"%s: cannot be executed";
inline constexpr std::u16string_view SCannotBeIsType = u"%s: cannot be used as an is type";
inline constexpr std::u16string_view SCannotBeAsType = u"%s: cannot be used as an as type";
inline constexpr std::u16string_view SProcedureCannotProvideValue = u"%s: procedure cannot provide a value";
// The fallback of ParameterErrorText when no row has the wanted index. The number is that index,
// counted from 0 among the rows of one direction, whereas SInvalidParameterValue counts from 1
// over all rows.
inline constexpr std::u16string_view SInvalidByRefParameter = u"%s: invalid byref parameter (%d): invalid operation";
// From here to the end of the group the texts have no placeholder and can be raised as they stand.
inline constexpr std::u16string_view SIncompleteMapping = u"Incomplete mapping";
inline constexpr std::u16string_view SInvalidBuffer = u"Invalid buffer";
// InitParameters raises this as a plain Rtl::Exception when a row is neither a value row nor a
// by-reference row.
inline constexpr std::u16string_view SInvalidOperation = u"Invalid operation";
inline constexpr std::u16string_view SCreateTransitionsEventsCheckFailed = u"CreateTransitionsEvents check failed";
inline constexpr std::u16string_view STextNestedTooDeeply = u"Text nested too deeply to parse";
// EInvalidAssignment
inline constexpr std::u16string_view SCouldNotRetrieveValidValue = u"Could not retrieve a valid value";
// ECodeEvalaluationFatalException
inline constexpr std::u16string_view SReservedWordAlreadyRegistered = u"Reserved word already registered";
// ECodeEvaluator
inline constexpr std::u16string_view SSubExpressionOrUnaryOperatorExpected = u"SubExpression or unary operator expected";
inline constexpr std::u16string_view SBinaryOperatorExpected = u"Binary operator expected";
inline constexpr std::u16string_view SExpressionExpected = u"Expression expected";
inline constexpr std::u16string_view SSubexpressionExpected = u"Subexpression expected";
inline constexpr std::u16string_view SExpectingIdentifier = u"Expecting identifier";
// The placeholder stands at the end and takes the identifier, so RaiseFor, which fills in a class
// name, does not fit this text.
inline constexpr std::u16string_view SUnknownIdentifier = u"Unknown identifier: %s";
inline constexpr std::u16string_view SDesignatorToComplexExpectingIdentifier = u"Designator to complex: expecting identifier";
inline constexpr std::u16string_view SDesignatorToComplex = u"Designator to complex";
inline constexpr std::u16string_view SEmptyCallStatement = u"Empty CallStatement";
inline constexpr std::u16string_view SUnsupportedCallStatement = u"Unsupported CallStatement";
inline constexpr std::u16string_view SUnsupportedAssignment = u"Unsupported assignment";
inline constexpr std::u16string_view SUnsupportedAssignmentNoDesignator = u"Unsupported assignment: no designator";
inline constexpr std::u16string_view SUnsupportedAssignmentNoExpression = u"Unsupported assignment: no expression";
inline constexpr std::u16string_view SCouldNotGetValueProvider = u"Could not get value provider";
inline constexpr std::u16string_view SCouldNotGetInstanceValueProvider = u"Could not get instance value provider";
inline constexpr std::u16string_view SCouldNotGetParameterValueProvider = u"Could not get parameter value provider";
inline constexpr std::u16string_view SUnimplementedOperator = u"Unimplemented operator";
// Alone in its group in starting with a class name, which makes it the one text here that suits
// RaiseFor.
inline constexpr std::u16string_view SStubWasNotSet = u"%s: stub was not set";
// EConstantInit
inline constexpr std::u16string_view SErrorSetValueAsBoxedValue = u"%s: error SetValueAsBoxedValue";
// ESelfReference
inline constexpr std::u16string_view SCouldNotAcquireInstance = u"%s: could not acquire instance";
// The request for Self succeeded but gave nil; a request that failed gets the text above, with its
// cause.
inline constexpr std::u16string_view SInstanceNotAssigned = u"%s: instance is not assigned";
// The three names are the routine's class, the class the object has, and the class it had to
// descend from, in that order.
inline constexpr std::u16string_view SInstanceOfWrongClass = u"%s: instance is of class \"%s\" instead of a subclass of \"%s\"";
// Raised for each status other than sOk, before the class itself is looked at.
inline constexpr std::u16string_view SCouldNotAcquireClass = u"%s: could not acquire class";
// Reached only after a request that succeeded, so it means a real nil and not a failed evaluation.
inline constexpr std::u16string_view SClassCannotBeNil = u"%s: class cannot be nil";
// The same order of names as SInstanceOfWrongClass, but the second is the class that was passed,
// not that of an object.
inline constexpr std::u16string_view SClassIsWrongClass = u"%s: class is \"%s\" instead of subclass of a \"%s\"";
// A constructor given a class it cannot make, and why.
inline constexpr std::u16string_view SClassCannotBeMade = u"%s: class \"%s\" cannot be made";
// A cause, handed over beside SClassCannotBeMade and chosen when the class has an empty list of
// factories.
inline constexpr std::u16string_view SCauseNoConstructor =
    u"it has no constructor: it is abstract, or only the object that owns it makes one";
// The cause for a class that does have factories, none of which fitted the call.
inline constexpr std::u16string_view SCauseNoSuchConstructor = u"it has no constructor that takes these arguments";
// Also covers a routine bound without any value parameter, where there is no Self to ask.
inline constexpr std::u16string_view SCouldNotAcquireTypedPointer = u"%s: could not acquire typed pointer";
// Nil is tested before the type, so a nil pointer gets this text whatever type it carries.
inline constexpr std::u16string_view STypedPointerIsNil = u"%s: typed pointer is nil";
// The type the pointer carries comes first, the requested one second.
inline constexpr std::u16string_view SWrongPointerType = u"%s: wrong pointer type \"%s\" instead of \"%s\"";
// For a pointer whose type information is null, such as one made from an untyped pointer function;
// only the requested type can be named.
inline constexpr std::u16string_view SPointerMissingTypeIndication = u"%s: pointer is missing a type indication, \"%s\" was expected";
// EFunctionResultError
inline constexpr std::u16string_view SInvalidFunctionResult = u"%s: invalid function result";
// EDesignatorError
inline constexpr std::u16string_view SIdentifierNotFound = u"%s: identifier not found";
// Like the other texts of this group it has one placeholder, at its head, so RaiseFor can fill it.
inline constexpr std::u16string_view SParametersNotSupported = u"%s: parameters not supported";
inline constexpr std::u16string_view SMismatchingParameterCount = u"%s: mismatching parameter count";
inline constexpr std::u16string_view SNormalParametersNotSupported = u"%s: normal parameters not supported";
inline constexpr std::u16string_view SNoInheritedInstanceFound = u"%s: no (inherited) instance found";
inline constexpr std::u16string_view SDefaultPropertyNotSupported = u"%s: default property not supported";

}  // namespace CodeEval
