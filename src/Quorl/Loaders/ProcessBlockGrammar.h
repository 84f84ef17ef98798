// The content grammar of program and library files: which declaration and
// block elements may stand in a root, a routine, a header, an
// implementation, a task and a property, in which order and how often, with
// which attributes. The grammar builds every attribute list once and keeps
// the attribute handles for the handlers that read them. Blocks and phase
// elements are handled here; the declaration elements are handled by the
// process-block loader's declaration handlers, which register their events
// before the grammar is declared. An element whose events nobody registered
// is left out of the grammar (it is then an unexpected element), while the
// structure around it stays.
#pragma once
#include <array>
#include <cstdint>

#include "Xml/XMLStateHandler.h"

namespace Quorl::Loaders {

class TProcessBlockXMLLoader;
class TScope;

// The elements whose handlers are declaration handlers.
enum class TDeclarationElement : uint8_t {
    deImport,                    // Import in Imports (program root)
    deUse,                       // Use in Uses
    deTaskCategoryDeclaration,   // Category in TaskCategories
    deCategoryTask,              // Task in a category declaration
    deCategoryImport,            // Import in a category declaration
    deTaskCategory,              // a task's own Category
    deType,                      // Type (optional events: the forwarded-class checks)
    deDataClassForwarded,
    deDataClass,
    deVirtualMethod,
    deField,
    deEnumeration,
    deConstant,
    deVariable,
    deParameter,                 // Parameter of a routine or header
    deProcedure,
    deFunction,
    deConstructor,
    deImplementation,
    deProcedureHeader,
    deFunctionHeader,
    deConstructorHeader,
    deTask,                      // a task declaration
    deProperty,
    dePropertyParameter,
    deGetter,
    deSetter,
};
inline constexpr size_t DeclarationElementCount = static_cast<size_t>(TDeclarationElement::deSetter) + 1;

struct TDeclarationEvents {
    Xml::TElementEvent RecStart;
    Xml::TElementEvent RecEnd;
    bool RecAssigned = false;
};

// Attribute handles, one record per element kind, filled when the grammar is
// declared; each field is named after its attribute.
struct TGrammarAttributes {
    using A = Xml::PXmlAttribute;
    struct THeaderAttributes { A Identifier, VirtualMethod, ImplementationIdentifier; };

    struct { A Identifier, IgnoreFailure; } CategoryTask, TaskCategory;
    struct { A Identifier; } CategoryImport, Use, Implementation, DataClassForwarded;
    struct { A Identifier, Filename, CheckMultipleFileOccurrences; } Import;
    struct { A Identifier, TypeAttrib, Direction; } Parameter;
    struct { A Identifier, VirtualMethod; } Procedure, Constructor;
    THeaderAttributes ProcedureHeader, ConstructorHeader;
    struct { THeaderAttributes HeaderAttributes; A IsDeterministic, TypeAttrib; } FunctionHeader;
    struct { A Identifier, VirtualMethod, IsDeterministic, TypeAttrib; } Function;
    struct { A Identifier, TypeAttrib, Init, DisabledChecks; } Variable;
    struct { A Identifier, Description; } TaskCategoryDeclaration;
    struct { A Inherit, DefaultConstructor, Identifier; } DataClass;
    struct { A Identifier, DataType, TypeAttrib; } Field;
    struct { A Identifier, AttribOverride, IsFinalizer; } VirtualMethod;
    struct { A Identifier, Task, SelfType, SelfConstruction; } Task;
    struct { A Identifier, TypeAttrib, Expression; } Const;
    struct { A Identifier, Elements, LowAlias, HighAlias; } Enumeration;
    struct { A Identifier, TypeAttrib, IsDefault; } Property;
    struct { A Identifier, TypeAttrib; } PropertyParameter;
    struct { A Value; } Setter;
};

// The value lists of the list-valued attributes, in index order.
inline constexpr Rtl::UnicodeStringView DefaultConstructorValues[] = {u"none", u"createonly", u"createandsetfields"};
inline constexpr Rtl::UnicodeStringView FieldDataTypeValues[] = {
    u"boolean",  u"pointer",    u"uint32",        u"uint64",  u"int32",  u"int64", u"currency",
    u"extended", u"ansistring", u"unicodestring", u"variant", u"object", u"class", u"interface"};
inline constexpr Rtl::UnicodeStringView ParameterDirectionValues[] = {u"Input", u"Output", u"InputOutput"};

class TProcessBlockGrammar {
public:
    explicit TProcessBlockGrammar(TProcessBlockXMLLoader& Loader) noexcept : FLoader(Loader) {}
    TProcessBlockGrammar(const TProcessBlockGrammar&) = delete;
    TProcessBlockGrammar& operator=(const TProcessBlockGrammar&) = delete;

    // Takes effect for the grammars declared afterwards.
    void SetDeclarationEvents(TDeclarationElement Element, Xml::TElementEvent Start, Xml::TElementEvent End);
    const TDeclarationEvents& DeclarationEvents(TDeclarationElement Element) const noexcept
    {
        return FEvents[static_cast<size_t>(Element)];
    }
    const TGrammarAttributes& Attributes() const noexcept { return FAttributes; }

    // Builds every attribute list of the grammar on the state machine.
    void DeclareAttributeLists(Xml::TXMLStateHandler& XMLStateHandler);
    // The content of a program or library root between the two states.
    void DeclareProgramRoot(Xml::TXMLStateHandler& XMLStateHandler, Xml::PXMLState StartState, Xml::PXMLState EndState);
    void DeclareLibraryRoot(Xml::TXMLStateHandler& XMLStateHandler, Xml::PXMLState StartState, Xml::PXMLState EndState);
    // The routines, headers, implementations, tasks and properties of the
    // declaration sub-state.
    void DeclareDeclarations(Xml::TXMLStateHandler& XMLStateHandler);

private:
    friend class TGrammarBuilder;

    // Phase elements: each start and end moves the task or library scope
    // to the phase Fase (a TTaskBlockFase or a TLibraryBlockFase).
    template <auto Fase>
    void SetTaskFase(Xml::TElementContext& Context);
    template <auto Fase>
    void SetLibraryFase(Xml::TElementContext& Context);
    void TaskFinalizationStart(Xml::TElementContext& Context);
    void VariablesEnd(Xml::TElementContext& Context);

    TProcessBlockXMLLoader& FLoader;
    std::array<TDeclarationEvents, DeclarationElementCount> FEvents{};
    TGrammarAttributes FAttributes{};
    // One list per element kind; containers and blocks take the empty one.
    std::array<Xml::TXmlAttributeList, DeclarationElementCount> FAttribLists{};
    Xml::TXmlAttributeList FEmptyAttribList;
};

}  // namespace Quorl::Loaders
