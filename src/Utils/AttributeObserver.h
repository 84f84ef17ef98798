// A watcher of how the command loaders read an element's attributes and
// what they make of an attribute's text. The reference generator sets one on
// its thread while it loads its probe documents, so that every attribute's
// form (expression of which kind, variable, plain text, keyword ...) comes
// from the loaders themselves; with none set, a note costs a thread-local
// read.
#pragma once
#include <cstdint>
#include <span>

#include "Utils/VarRecUtils.h"

namespace Utils {

// How an attribute was read.
enum class TAttributeRead : uint8_t {
    arText,       // the text itself; what becomes of it is told by AttributeUsed
    arInteger,
    arBoolean,    // "true", "false", "1" or "0"
    arKeyword,    // one word of a list
    arKeywords,   // blank-separated words of a list
    arNames,      // blank-separated names of an enumeration
};

// What a loader made of an attribute's text.
enum class TAttributeUse : uint8_t {
    auExpression,     // compiled as an expression (of the kind given, where one is asked)
    auStatement,      // compiled as a statement
    auVariable,       // names an existing variable
    auNewVariable,    // names a variable the element declares (of the type given)
    auTypeName,       // names a type
    auField,          // names a field of a data class
    auReportTarget,   // names a report target
    auTask,           // names a task
    auTaskCategory,   // names a task category
};

class IAttributeObserver {
public:
    // Attribute is the declared attribute's handle; Values the words a
    // keyword may be; Default the value the reader keeps when the attribute
    // is absent (integers, Booleans and keyword indexes), else nothing.
    virtual void AttributeRead(const void* Attribute, TAttributeRead Read, bool Required,
                               std::span<const Rtl::UnicodeStringView> Values, const int64_t* Default) = 0;
    // Text is the attribute text as the loader uses it; Kind the value kind
    // asked of an expression (bxNoValue: none), TypeName the type of a new
    // variable.
    virtual void AttributeUsed(const Rtl::UnicodeString& Text, TAttributeUse Use, TBoxedValueKind Kind,
                               Rtl::UnicodeStringView TypeName) = 0;
    // A scope of names an element made for what it holds is closing;
    // Register is the IdentReg::TIdentifierRegister of its own, still whole.
    virtual void ScopeClosing(const void* Register) noexcept { (void)Register; }

protected:
    ~IAttributeObserver() = default;
};

// The observer of the calling thread; nil when none is set.
IAttributeObserver* AttributeObserver() noexcept;
void SetAttributeObserver(IAttributeObserver* Observer) noexcept;

// Tells the thread's observer, if any, what became of an attribute's text.
inline void NoteAttributeUse(const Rtl::UnicodeString& Text, TAttributeUse Use, TBoxedValueKind Kind = bxNoValue,
                             Rtl::UnicodeStringView TypeName = {})
{
    if (IAttributeObserver* observer = AttributeObserver()) observer->AttributeUsed(Text, Use, Kind, TypeName);
}

// Tells the thread's observer, if any, that a scope's own register closes.
inline void NoteScopeClosing(const void* Register) noexcept
{
    if (IAttributeObserver* observer = AttributeObserver()) observer->ScopeClosing(Register);
}

}  // namespace Utils
