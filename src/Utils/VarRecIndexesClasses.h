// The names of the seventeen creatable mapping classes in registration
// order, as an X-macro: the mapping unit, its constructors and the host-type
// cache expand the same list.
#pragma once

#define UTILS_MAPPING_CLASSES(X)                               \
    X(TMappingBoxedValueToBoxedValue)                          \
    X(TMappingInt64ToInt64)                                    \
    X(TMappingInt64ToObject)                                   \
    X(TMappingCaseSensitiveStringToString)                     \
    X(TMappingCaseInSensitiveStringToString)                   \
    X(TMappingCaseSensitiveStringToInt64)                      \
    X(TMappingCaseInSensitiveStringToInt64)                    \
    X(TMappingCaseSensitiveStringToBoxedValue)                 \
    X(TMappingCaseInSensitiveStringToBoxedValue)               \
    X(TMappingCaseSensitiveUnicodeStringToInt64)               \
    X(TMappingCaseInSensitiveUnicodeStringToInt64)             \
    X(TMappingCaseSensitiveUnicodeStringToUnicodeString)       \
    X(TMappingCaseInSensitiveUnicodeStringToUnicodeString)     \
    X(TMappingCaseSensitiveUnicodeStringToBoxedValue)          \
    X(TMappingCaseInSensitiveUnicodeStringToBoxedValue)        \
    X(TMappingCaseSensitiveUnicodeStringToObject)              \
    X(TMappingCaseInSensitiveUnicodeStringToObject)
