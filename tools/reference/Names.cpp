// Reading the register: every record of its name list, by kind. A procedure
// container holds its overloads, each with the binding class whose static
// rows name the parameters; a property record its getter's and setter's
// classes; a type record its parent. Members sit under their type's record.
#include "Names.h"

#include <algorithm>

#include "CodeEval/ExpressionInterfaces.h"
#include "CodeEval/FunctionBases.h"
#include "IdentReg/IdentifierRegister.h"
#include "Rtl/Format.h"
#include "Rtl/Strings.h"
#include "Utils/VarRecConversions.h"

namespace Reference {

using namespace IdentReg;

// The texts for bxNoValue and for a kind without a case differ: the first gives an empty text,
// which callers take as "no type known", the others go on to the lines below the switch.
Text KindTypeName(Utils::TBoxedValueKind Kind)
{
    switch (Kind) {
    case Utils::bxNoValue: return u"";
    case Utils::bxBoolean: return u"Boolean";
    case Utils::bxPointer: return u"Pointer";
    case Utils::bxUInt32: return u"Cardinal";
    case Utils::bxUInt64: return u"UInt64";
    case Utils::bxInt32: return u"Integer";
    case Utils::bxInt64: return u"Int64";
    case Utils::bxCurrency: return u"Currency";
    case Utils::bxExtended: return u"Extended";
    case Utils::bxAnsiChar: return u"AnsiChar";
    case Utils::bxWideChar: return u"Char";
    case Utils::bxAnsiString: return u"AnsiString";
    case Utils::bxUnicodeString: return u"string";
    case Utils::bxVariant: return u"Variant";
    case Utils::bxObject: return u"TObject";
    case Utils::bxClass: return u"class";
    case Utils::bxInterface: return u"IInterface";
    case Utils::bxArray: return u"array";
    case Utils::bxGUID: return u"TGUID";
    }
    // The request for either string kind has no case in the switch, so it is compared here, before
    // the general name lookup gets it.
    if (Kind == CodeEval::RequestedKindAnyString) return u"string or AnsiString";
    return Text(Utils::BoxedValueTypeToName(Kind));
}

namespace {

// A null record gives an empty text. RoutineOf and PropertyOf rely on that: an empty name sends
// them to the value kind of the binding class.
Text NameOf(PRegistrationBaseRecord R) { return R ? Text(TIdentifierRegister::EncodeQualifiedIdentifier(R)) : Text(); }

// Object, virtual and interface variants share the plain word, since a script declares no
// difference between them. Class methods and constructors keep words of their own, and a value
// outside the list counts as a function.
Text RoleOf(TProcedureType Type)
{
    switch (Type) {
    case ptProcedure:
    case ptObjectProcedure:
    case ptVirtualObjectProcedure:
    case ptInterfaceProcedure: return u"procedure";
    case ptFunction:
    case ptObjectFunction:
    case ptVirtualObjectFunction:
    case ptInterfaceFunction: return u"function";
    case ptClassProcedure: return u"class procedure";
    case ptClassFunction: return u"class function";
    case ptConstructor: return u"constructor";
    }
    return u"function";
}

// RoutineOf handles constructors before it asks here, because their result is the owning type and
// not a registered result type.
bool HasResult(TProcedureType Type)
{
    return Type == ptFunction || Type == ptObjectFunction || Type == ptVirtualObjectFunction ||
           Type == ptInterfaceFunction || Type == ptClassFunction || Type == ptConstructor;
}

// The rows of a binding class but Self and the end row.
std::vector<TParameter> ParametersOf(CodeEval::TAbstractFunctionClass Class, bool& Open)
{
    std::vector<TParameter> out;
    // Set before the early return, so that a caller's flag is defined even when the class is null
    // or has no rows.
    Open = false;
    if (!Class || !Class->HasParametersInfo()) return out;
    Utils::PParametersInfo rows;
    Class->ParametersInfo(rows);
    for (const Utils::TParameterInfo& row : rows) {
        // Self is skipped, not counted as an end, so the rows after it are still read. The end row
        // stops the loop and whatever follows it is ignored.
        if (row.RecParameterKind == Utils::pikSelf) continue;
        if (row.RecParameterKind == Utils::pikTerminateIndication) break;
        if (row.RecParameterKind == Utils::pikInputOpen || row.RecParameterKind == Utils::pikOutputOpen ||
            row.RecParameterKind == Utils::pikInputOutputOpen)
            Open = true;
        // A boxed value is whatever the script passes.
        const Text type = row.RecTypeName.empty() || row.RecTypeName == u"TBoxedValue" ? KindTypeName(row.RecTypeKind)
                                                                                        : Text(row.RecTypeName);
        // The type is the row's own name where it has one. A row with no type name and the kind
        // bxInt32 becomes "Integer"; one named TBoxedValue with the kind bxNoValue gets an empty
        // type.
        out.push_back({Text(row.RecName), type, row.RecParameterKind, row.RecMandatoryKind == Utils::pmOptional});
    }
    return out;
}

// Container must be a procedure container, free or of a type. The overloads keep the order of the
// record's chain; ReadNames sorts routines by name but leaves their overloads alone.
TRoutine RoutineOf(PRegistrationBaseRecord Container)
{
    TRoutine routine{Container->Identifier(), {}, {}};
    for (PProcedureRecord p = As<TProcedureContainerRecord>(Container)->RecFirstProcedure; p; p = p->RecNext) {
        TOverload o;
        o.Role = RoleOf(p->RecProcedureType);
        o.Parameters = ParametersOf(p->RecClass, o.Open);
        // A negative registered count means any number of parameters. It is passed on as -1 and
        // kept away from VisibleParameterCount, which works on real counts.
        o.Count = p->RecParameterCount < 0 ? -1 : VisibleParameterCount(p->RecProcedureType, p->RecParameterCount);
        if (p->RecProcedureType == ptConstructor) {
            // A constructor answers the type it is registered under, so the container's qualifier
            // names the result.
            o.Result = NameOf(Container->RecQualifier);
        } else if (HasResult(p->RecProcedureType)) {
            // The registered result type goes first, as it can name a particular class. The
            // binding class knows just a value kind, so it is asked only when no type is
            // registered; if it has none either, the result stays empty.
            o.Result = NameOf(p->RecTypeID);
            if (o.Result.empty() && p->RecClass && p->RecClass->HasClassBaseType())
                o.Result = KindTypeName(p->RecClass->GetClassBaseType());
        }
        routine.Overloads.push_back(std::move(o));
    }
    return routine;
}

TProperty PropertyOf(PRegistrationBaseRecord Record)
{
    const auto* p = As<TPropertyRecord>(Record);
    // Having a getter or setter class is what makes the property readable or writable. Default
    // starts as false here, because only the owning type's record knows its default property;
    // ReadNames sets it later.
    TProperty out{Record->Identifier(), NameOf(p->RecTypeID), p->RecGetterClass != nullptr,
                  p->RecSetterClass != nullptr, false, {}, {}};
    bool open = false;
    // The getter is preferred because its rows are the indexes alone. With only a setter, the rows
    // for one index are the index and the new value, and dropping the last leaves the one index.
    if (p->RecParameterCount > 0) out.Index = ParametersOf(p->RecGetterClass ? p->RecGetterClass : p->RecSetterClass, open);
    // A setter's rows end with the value it sets.
    if (!p->RecGetterClass && !out.Index.empty()) out.Index.pop_back();
    // Only a getter can supply the fallback type. A write-only property without a registered type
    // keeps an empty one.
    if (out.Type.empty() && p->RecGetterClass && p->RecGetterClass->HasClassBaseType())
        out.Type = KindTypeName(p->RecGetterClass->GetClassBaseType());
    return out;
}

Text Quoted(const Text& S) { return u"'" + S + u"'"; }

// A constant's type and value as a script would write them.
TConstant ConstantOf(PRegistrationBaseRecord R)
{
    TConstant c{R->Identifier(), {}, {}};
    // Generic, so that each integer width reaches its own std::to_string overload and large
    // unsigned values don't turn negative.
    const auto number = [](auto V) { return Rtl::FromUtf8(std::to_string(V)); };
    switch (R->RecRegistrationType) {
    case crtBooleanConst:
        c.Type = u"Boolean";
        c.Value = As<TBooleanConstRecord>(R)->RecValue ? u"True" : u"False";
        break;
    case crtUInt32Const: c.Type = u"Cardinal", c.Value = number(As<TIntegerConstRecord>(R)->RecUInt32); break;
    case crtUInt64Const: c.Type = u"UInt64", c.Value = number(As<TIntegerConstRecord>(R)->RecUInt64); break;
    case crtInt32Const: c.Type = u"Integer", c.Value = number(As<TIntegerConstRecord>(R)->RecInt32); break;
    case crtInt64Const: c.Type = u"Int64", c.Value = number(As<TIntegerConstRecord>(R)->RecInt64); break;
    case crtExtended: c.Type = u"Extended", c.Value = Text(Rtl::FloatToStr(As<TExtendedConstRecord>(R)->RecValue)); break;
    case crtAnsiChar:
        c.Type = u"AnsiChar";
        // The cast matters where char is signed: code 200 would otherwise print as #-56.
        c.Value = u"#" + number(static_cast<uint8_t>(As<TCharConstRecord>(R)->RecAnsiChar));
        break;
    case crtWideChar:
        c.Type = u"Char";
        c.Value = u"#" + number(static_cast<uint16_t>(As<TCharConstRecord>(R)->RecWideChar));
        break;
    case crtAnsiString: {
        c.Type = u"AnsiString";
        // Each byte becomes the character of the same code, with no code page applied. Going
        // through uint8_t stops sign extension, which would turn 0xE4 into 0xFFE4.
        for (char ch : Utils::TAnsiStrRec::Get(As<TAnsiStringConstRecord>(R)->RecValue))
            c.Value += static_cast<char16_t>(static_cast<uint8_t>(ch));
        c.Value = Quoted(c.Value);
        break;
    }
    case crtUnicodeString:
        c.Type = u"string";
        c.Value = Quoted(Utils::TUnicodeStrRec::Get(As<TUnicodeStringConstRecord>(R)->RecValue));
        break;
    case crtGUIDConst: c.Type = u"TGUID", c.Value = Quoted(Text(As<TGUIDConstRecord>(R)->RecValue.ToString())); break;
    case crtObject: c.Type = NameOf(As<TObjectConstRecord>(R)->RecTypeID); break;
    case crtInterface: c.Type = NameOf(As<TInterfaceConstRecord>(R)->RecTypeID); break;
    case crtBoxedValue: {
        const auto* b = As<TBoxedValueConstRecord>(R);
        // A registered type wins over the kind of the stored value, so an enumeration's value
        // shows its enumeration and not a bare integer type.
        c.Type = b->RecTypeID ? NameOf(b->RecTypeID) : KindTypeName(b->RecValue.VType);
        c.Value = Text(Utils::BoxedValueToText(b->RecValue));
        break;
    }
    default: break;
    }
    // Objects and interfaces that are not nil have no text.
    if (c.Value.empty() && (R->RecRegistrationType == crtObject || R->RecRegistrationType == crtInterface))
        c.Value = As<TObjectConstRecord>(R)->RecValue ? u"" : u"nil";
    return c;
}

// This depends on the order of the enumerators: a kind placed between these two counts as a
// constant, one placed outside does not.
bool IsConstant(TIdentifierRegKind Kind) { return Kind >= crtBooleanConst && Kind <= crtBoxedValue; }

template <class T>
void SortByName(std::vector<T>& Items)
{
    // Case is ignored first, and the exact spelling breaks ties so that names differing only in
    // case have a fixed order: "Abs" comes before "abs".
    std::sort(Items.begin(), Items.end(), [](const T& A, const T& B) {
        const Text a = Rtl::UpperCase(A.Name), b = Rtl::UpperCase(B.Name);
        return a != b ? a < b : A.Name < B.Name;
    });
}

}  // namespace

// Works in two passes over the records, then sorts. The result holds texts and no record pointers,
// which the probes need, as they read registers that are about to close.
TNames ReadNames(const TIdentifierRegister& Register)
{
    TNames names;
    // Keyed by record address, so the map's own order may change from run to run. The sort of
    // names.Types near the end makes the output repeatable.
    std::map<PRegistrationBaseRecord, TType> types;
    // Members wait here until all records are seen, since a member's type may come later in the
    // list.
    std::vector<PRegistrationBaseRecord> members;
    for (PRegistrationLinkRecord l = Register.FirstLink(); l; l = l->RecNext) {
        const PRegistrationBaseRecord r = l->RecItem;
        // Taken before the switch, so records of kinds the switch passes over are listed too.
        names.All.push_back(NameOf(r));
        switch (r->RecRegistrationType) {
        case ctqClass: {
            TType& t = types[r];
            t.Name = r->Identifier();
            t.Kind = u"class";
            t.Parent = NameOf(Base(As<TClassRecord>(r)->RecParent));
            break;
        }
        case ctqInterface: {
            TType& t = types[r];
            t.Name = r->Identifier();
            t.Kind = u"interface";
            t.Parent = NameOf(Base(As<TInterfaceQualifierRecord>(r)->RecParent));
            t.Guid = Text(As<TInterfaceQualifierRecord>(r)->RecGUID.ToString());
            break;
        }
        case ctqDataClassType:
            types[r].Name = r->Identifier();
            types[r].Kind = u"data class";
            break;
        case qEnumeration:
            types[r].Name = r->Identifier();
            types[r].Kind = u"enumeration";
            break;
        case tSimpleType:
            types[r].Name = r->Identifier();
            types[r].Kind = u"simple type";
            // For a simple type, Parent holds the script name of its underlying value kind, not
            // the name of another record.
            types[r].Parent = KindTypeName(As<TSimpleTypeRecord>(r)->RecVType);
            break;
        case qPointerType:
            types[r].Name = r->Identifier();
            types[r].Kind = u"pointer type";
            break;
        case conProcedureContainer:
        case conMethodContainer:
        case fcProperty:
            // A property without a qualifier goes into no list but names.All.
            if (r->RecQualifier)
                members.push_back(r);
            else if (r->RecRegistrationType != fcProperty)
                names.Functions.push_back(RoutineOf(r));
            break;
        default:
            if (IsConstant(r->RecRegistrationType)) {
                if (r->RecQualifier)
                    members.push_back(r);
                else
                    names.Constants.push_back(ConstantOf(r));
            }
            break;
        }
    }
    for (PRegistrationBaseRecord m : members) {
        // Creates an entry when the first pass made none for this qualifier. The empty name shows
        // that, and the entry then gets the qualified name and the kind "qualifier".
        TType& t = types[m->RecQualifier];
        if (t.Name.empty()) {
            t.Name = NameOf(m->RecQualifier);
            t.Kind = u"qualifier";
        }
        if (m->RecRegistrationType == fcProperty)
            t.Properties.push_back(PropertyOf(m));
        else if (IsConstant(m->RecRegistrationType))
            t.Constants.push_back(ConstantOf(m));
        else
            t.Methods.push_back(RoutineOf(m));
    }
    // The default property of a class or an interface.
    for (auto& [record, t] : types) {
        // Stays null for the other kinds of record, so none of their properties is marked.
        PPropertyRecord def = nullptr;
        if (record->RecRegistrationType == ctqClass) def = As<TClassRecord>(record)->RecDefaultProperty;
        if (record->RecRegistrationType == ctqInterface) def = As<TInterfaceQualifierRecord>(record)->RecDefaultProperty;
        for (TProperty& p : t.Properties)
            if (def && p.Name == def->RecBase.Identifier()) p.Default = true;
        SortByName(t.Methods);
        SortByName(t.Properties);
        // An enumeration's values in the order of their ordinals.
        if (t.Kind != u"enumeration")
            SortByName(t.Constants);
        else
            std::stable_sort(t.Constants.begin(), t.Constants.end(), [](const TConstant& A, const TConstant& B) {
                // Compared as numbers, because as text "10" would come before "2". std::stoll
                // throws on text that starts with no number, so an enumeration's values must be
                // numeric here. Equal ordinals keep their register order.
                return std::stoll(Rtl::ToUtf8(A.Value)) < std::stoll(Rtl::ToUtf8(B.Value));
            });
        // Leaves the map's entry emptied, so everything that needs the record beside its type must
        // happen before this.
        names.Types.push_back(std::move(t));
    }
    SortByName(names.Functions);
    SortByName(names.Constants);
    // Most enumerations' values are constants of their own names as well;
    // the others a script writes qualified only.
    for (TType& t : names.Types)
        if (t.Kind == u"enumeration")
            t.QualifiedOnly = std::any_of(t.Constants.begin(), t.Constants.end(), [&](const TConstant& V) {
                // Needs names.Constants complete. One value without a free constant of the same
                // name and value is enough to make the whole enumeration qualified only: with
                // values 0 and 1 and a free constant just for 0, the answer is true. An
                // enumeration without values gives false.
                return std::none_of(names.Constants.begin(), names.Constants.end(), [&](const TConstant& C) {
                    return Rtl::SameText(C.Name, V.Name) && C.Value == V.Value;
                });
            });
    SortByName(names.Types);
    // Sorted by plain text order, unlike the other lists, and repeated names are kept.
    std::sort(names.All.begin(), names.All.end());
    return names;
}

}  // namespace Reference
