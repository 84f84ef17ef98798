// The names scripts can reach, read off an identifier register: functions
// and procedures with their overloads, parameters and result types,
// constants with their values, enumerations with their values, and the
// classes, interfaces and other types with their members and properties.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "Grammar.h"
#include "Utils/VarRecUtils.h"

namespace IdentReg {
class TIdentifierRegister;
}

namespace Reference {

// The name scripts write for a value kind ("Integer", "string" ...).
Text KindTypeName(Utils::TBoxedValueKind Kind);

struct TParameter {
    Text Name;
    Text Type;
    Utils::TParameterKind Kind;
    bool Optional;
};

struct TOverload {
    Text Role;                // "function", "procedure", "constructor", "class function" ...
    std::vector<TParameter> Parameters;
    bool Open = false;        // the last parameter may repeat
    int Count = 0;            // the parameters a script passes; -1: any number
    Text Result;              // empty for a procedure
};

struct TRoutine {
    Text Name;
    std::vector<TOverload> Overloads;
    std::string Description;
};

struct TProperty {
    Text Name;
    Text Type;
    bool Readable = false;
    bool Writable = false;
    bool Default = false;
    std::vector<TParameter> Index;
    std::string Description;
};

struct TConstant {
    Text Name;
    Text Type;
    Text Value;
};

struct TType {
    static TType Of(Text Name, Text Kind)
    {
        TType t;
        t.Name = std::move(Name);
        t.Kind = std::move(Kind);
        return t;
    }
    Text Name;
    Text Kind;      // "class", "interface", "enumeration", "simple type", "pointer type"
    Text Parent;
    Text Guid;      // of an interface
    std::vector<TRoutine> Methods;
    std::vector<TProperty> Properties;
    std::vector<TConstant> Constants;   // an enumeration's values
    bool QualifiedOnly = false;         // its values are no constants of their own names
    std::string Description;
};

struct TNames {
    std::vector<TRoutine> Functions;
    std::vector<TConstant> Constants;
    std::vector<TType> Types;
    // Every name of the register as a script writes it (members qualified
    // by their type), for the check that each appears in the pages.
    std::vector<Text> All;
};

// Everything in Register, sorted by name.
TNames ReadNames(const IdentReg::TIdentifierRegister& Register);

}  // namespace Reference
