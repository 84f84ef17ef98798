// The content grammar of script files: the attribute lists, the sequences of
// the roots, routines, headers, implementations, tasks and properties, and
// the handlers of the block and phase elements.
#include "Quorl/Loaders/ProcessBlockGrammar.h"

#include "Quorl/Exceptions.h"
#include "Quorl/Loaders/CoreLoadersCnst.h"
#include "Quorl/Loaders/ProcessBlockXMLLoader.h"
#include "Quorl/Loaders/QuorlingScopes.h"

namespace Quorl::Loaders {

using namespace Xml;
using enum TDeclarationElement;

namespace {

// Element passes this with each name it declares, so a script's elements have to be in this
// namespace to match.
constexpr UnicodeStringView kCoreNamespace = u"urn:schemas-qel-quorling";

// Raises both for a scope of another class and for no scope at all, since dynamic_cast of a null
// pointer gives null. Callers can use the returned reference without a test.
template <class S>
S& ScopeAs(TScope* Scope)
{
    auto* scope = dynamic_cast<S*>(Scope);
    if (!scope) Rtl::Raise<EQuorlLoaderEngine>(SInvalidOperation);
    return *scope;
}

}  // namespace

// The phase is a template argument because an element event carries only the context. Each phase
// thus gets its own handler function, which can be bound as a start or end event without extra
// data.
template <auto Fase>
void TProcessBlockGrammar::SetTaskFase(TElementContext&)
{
    ScopeAs<TTaskProcessBlockScope>(FLoader.Scope()).SetTaskBlockFase(Fase);
}

template <auto Fase>
void TProcessBlockGrammar::SetLibraryFase(TElementContext&)
{
    ScopeAs<TLibraryRootScope>(FLoader.Scope()).SetBlockFase(Fase);
}

// Walks one content sequence: each element goes from the current state,
// and with opCreateToState its new state becomes the current one.
class TGrammarBuilder {
public:
    // Start becomes the current state. The Next... methods and the helpers built on them move Cur
    // forward, so the order of calls on a builder is the order in which the elements may appear.
    TGrammarBuilder(TProcessBlockGrammar& G, TXMLStateHandler& H, PXMLState Start) : G(G), H(H), Cur(Start) {}

    TProcessBlockGrammar& G;
    TXMLStateHandler& H;
    PXMLState Cur;

    // In is the state right after the start tag, Out the one in which the end tag is accepted.
    // With opSingleIntermediate they are the same state, so the element may close as soon as it is
    // open; otherwise the caller has to build a path from In to Out.
    struct TContent {
        PXMLState In = nullptr;
        PXMLState Out = nullptr;
    };

    // An element of fixed handlers (empty events allowed).
    TContent Element(UnicodeStringView Name, UnicodeStringView Description, const TXmlAttributeList& List,
                     PXMLState From, PXMLState& To, TElementEvent Start, TElementEvent End, TTransitionOptions Options)
    {
        TContent c;
        TXmlAttributeList list = List;   // a transition takes the head; the records are shared
        H.ElementTransition(kCoreNamespace, Name, list, From, To, c.In, c.Out, Start, End, Options, nullptr,
                            Description);
        return c;
    }

    // An element handled by a declaration handler; without registered
    // events it is left out, and only the free rides of its options remain.
    TContent Declaration(TDeclarationElement Kind, UnicodeStringView Name, UnicodeStringView Description,
                         PXMLState From, PXMLState& To, TTransitionOptions Options)
    {
        // The events are read now, while the states are being built, so a handler registered
        // afterwards has no effect on this element.
        const TDeclarationEvents& events = G.DeclarationEvents(Kind);
        if (events.RecAssigned)
            return Element(Name, Description, G.FAttribLists[static_cast<size_t>(Kind)], From, To, events.RecStart,
                           events.RecEnd, Options);
        // To has to exist before the rides below can refer to it. The optional ride lets the
        // parser pass over the element, the repeating one leads back to its start. Without either
        // option nothing connects From and To, and a left-out element then offers no way through.
        if (Options.Contains(opCreateToState)) To = H.CreateState();
        if (Options.Contains(opOptional) && From != To) H.FreeRideTransition(From, To);
        if (Options.Contains(opRepeating)) H.FreeRideTransition(To, From);
        TContent c;
        // These states are not linked to From, so they cannot be reached. They exist so that
        // callers can go on declaring the content of a left-out element without testing for it.
        c.In = c.Out = H.CreateState();
        if (!Options.Contains(opSingleIntermediate)) c.Out = H.CreateState();
        return c;
    }

    // The same from the current state to a new one, which becomes current;
    // an element of fixed handlers has no attributes here.
    TContent NextElement(UnicodeStringView Name, UnicodeStringView Description, TElementEvent Start,
                         TElementEvent End, TTransitionOptions Options)
    {
        // Options must contain opCreateToState, as all callers here ensure: next starts as null
        // and is made the current state right after the call.
        PXMLState next = nullptr;
        TContent c = Element(Name, Description, G.FEmptyAttribList, Cur, next, Start, End, Options);
        Cur = next;
        return c;
    }
    TContent NextDeclaration(TDeclarationElement Kind, UnicodeStringView Name, UnicodeStringView Description,
                             TTransitionOptions Options)
    {
        PXMLState next = nullptr;
        TContent c = Declaration(Kind, Name, Description, Cur, next, Options);
        Cur = next;
        return c;
    }

    // Links the loader's shared command grammar between In and Out instead of copying it into each
    // element. sopOptional also permits an element without commands.
    void Commands(const TContent& C) { H.SubStateTransition(C.In, C.Out, C_ProcessingSubState(), {sopOptional}); }

    // An optional container with one content state whose children repeat in any order.
    PXMLState Container(UnicodeStringView Name, UnicodeStringView Description, TElementEvent End = {})
    {
        // Without opRepeating the container may appear at most once at this place in the sequence.
        // The returned In also serves as Out, so the container may be empty.
        return NextElement(Name, Description, {}, End, {opOptional, opSingleIntermediate, opCreateToState}).In;
    }
    void Child(PXMLState Content, TDeclarationElement Kind, UnicodeStringView Name, UnicodeStringView Description)
    {
        // Start and target are the same state, which makes a loop: after each child the parser is
        // back where it was, ready for another child of this kind or for the container's end tag.
        PXMLState to = Content;
        Declaration(Kind, Name, Description, Content, to, {opSingleIntermediate});
    }

    void Imports()
    {
        Child(Container(u"Imports", u"Holds the libraries the program imports."), deImport, u"Import",
              u"Loads a library file under an identifier; Use makes its names visible.");
    }
    void Uses()
    {
        Child(Container(u"Uses", u"Holds the imported libraries whose names this file sees."), deUse, u"Use",
              u"Makes the names an imported library exports visible in this file.");
    }
    void Constants()
    {
        Child(Container(u"Constants", u"Holds constant declarations."), deConstant, u"Constant",
              u"Declares a constant: a name for the value of a constant expression.");
    }
    void Variables()
    {
        // The end event matters here: VariablesEnd turns the collected initial values into process
        // items once the last Variable has been read.
        PXMLState content = Container(u"Variables", u"Holds variable declarations; their Init values are assigned when the block starts.",
                                      TElementEvent::Of<&TProcessBlockGrammar::VariablesEnd>(&G));
        Child(content, deVariable, u"Variable", u"Declares a variable of a type, with an optional initial value.");
    }

    void TaskCategories()
    {
        PXMLState content = Container(u"TaskCategories", u"Holds task category declarations.");
        PXMLState to = content;
        TContent category = Declaration(deTaskCategoryDeclaration, u"Category",
                                        u"Declares a task category: a named group of tasks that ExecuteTasks can select.",
                                        content, to, {opSingleIntermediate});
        // Task and the Import below form a ring between category.In and tasks. Their repeat rides
        // run against the elements, so both kinds mix freely. For example Import, Task: ride to
        // tasks, Import back to category.In, Task to tasks, ride back to category.In, where the
        // Category may close. An empty Category closes there at once.
        PXMLState tasks = nullptr;
        Declaration(deCategoryTask, u"Task", u"Puts a task into the category.", category.In, tasks,
                    {opRepeating, opSingleIntermediate, opCreateToState});
        PXMLState back = category.In;
        Declaration(deCategoryImport, u"Import",
                    u"Adds the tasks of the categories of this name in the used libraries.", tasks, back,
                    {opRepeating, opSingleIntermediate});
    }

    // At least one DataClass or Enumeration, and one of them last.
    void Type()
    {
        // Taken before NextElement moves Cur, because the free ride that makes Type as a whole
        // optional has to start in front of it.
        const PXMLState before = Cur;
        // The events go straight to NextElement without a look at RecAssigned, so unlike the
        // elements declared through Declaration, Type stays in the grammar even when no handler
        // was registered for it.
        const TDeclarationEvents& events = G.DeclarationEvents(deType);
        TContent type = NextElement(u"Type", u"Holds data class and enumeration declarations.", events.RecStart,
                                    events.RecEnd, {opCreateToState});
        H.FreeRideTransition(before, Cur);

        // This state is reached after any number of forward names. It is not type.Out, so a Type
        // holding nothing but DataClass.Forwarded cannot close.
        PXMLState forwarded = nullptr;
        Declaration(deDataClassForwarded, u"DataClass.Forwarded",
                    u"Names a data class declared later in the same Type, so that earlier ones can refer to it.",
                    type.In, forwarded,
                    {opOptional, opRepeating, opSingleIntermediate, opCreateToState});
        PXMLState exit = type.Out;
        TContent dataClass = Declaration(deDataClass, u"DataClass",
                                         u"Declares a data class: a script class with fields and virtual methods.",
                                         forwarded, exit, {});
        exit = type.Out;
        // The repeat ride of Enumeration leads from type.Out back to forwarded and so serves
        // DataClass too, which has no repeat option of its own. For DataClass, Enumeration: the
        // first ends in type.Out, the ride returns to forwarded, and the second ends in type.Out
        // again, where Type may close.
        Declaration(deEnumeration, u"Enumeration",
                    u"Declares an enumeration type from a list of names, each also a constant.", forwarded, exit,
                    {opRepeating, opSingleIntermediate});

        // The content of DataClass is a two-step path, In to methods to Out. Both steps are
        // optional, so a data class without methods and fields passes.
        PXMLState methods = nullptr;
        Declaration(deVirtualMethod, u"VirtualMethod",
                    u"Opens a virtual method slot of the data class, which a routine fills and subclasses override.",
                    dataClass.In, methods,
                    {opOptional, opRepeating, opSingleIntermediate, opCreateToState});
        PXMLState fieldsExit = dataClass.Out;
        Declaration(deField, u"Field", u"Declares a field of the data class.", methods, fieldsExit,
                    {opOptional, opRepeating, opSingleIntermediate});
    }

    // Procedures with its one or more declarations; the caller declares what
    // may follow only when Procedures is present and then calls ProceduresEnd.
    PXMLState Procedures()
    {
        // Returned so that ProceduresEnd can lay the skipping ride from in front of Procedures.
        // Marking the element optional instead would also let the parts that depend on it follow
        // when it is absent.
        const PXMLState before = Cur;
        TContent c = NextElement(u"Procedures", u"Holds routine, task and property declarations.", {}, {},
                                 {opCreateToState});
        // Routines hold Procedures themselves, so the declarations are one shared substate that
        // refers to itself through this link; expanding them in place would never end. Without
        // sopOptional at least one declaration is required.
        H.SubStateTransition(c.In, c.Out, G.FLoader.ProceduresSubstate(), {});
        return before;
    }
    // Joins the path without Procedures to the end of whatever was declared since, so Cur must by
    // now be the state behind the last dependent part.
    void ProceduresEnd(PXMLState Before) { H.FreeRideTransition(Before, Cur); }

    // Zero or more of a block element, each holding commands.
    void Blocks(UnicodeStringView Name, UnicodeStringView Description, TElementEvent Start = {},
                TElementEvent End = {})
    {
        // The element starts and ends in the current state, so it may be absent or repeat, and Cur
        // does not move. The options are empty, which gives In and Out as separate states for the
        // commands in between.
        PXMLState same = Cur;
        Commands(Element(Name, Description, G.FEmptyAttribList, Cur, same, Start, End, {}));
    }
    // The commands a program or a routine runs.
    void MainBlocks()
    {
        Blocks(u"Block", u"Holds commands that run in order: the program's main commands or a routine's body.");
    }

    void CommonBody()
    {
        TaskCategories();
        Type();
        Constants();
        Variables();
        // The second Constants and Variables can only be reached through Procedures. Constants,
        // Procedures, Constants is accepted, while Constants, Constants is not: the ride from
        // before lands behind the second pair, not in front of it.
        const PXMLState before = Procedures();
        Constants();
        Variables();
        ProceduresEnd(before);
    }

    void Parameters(TDeclarationElement Kind, UnicodeStringView ParameterDescription)
    {
        // The element itself is optional and so is each Parameter in it, so a routine may leave
        // Parameters out or write it empty.
        TContent c = NextElement(u"Parameters", u"Holds the parameter declarations, in order.", {}, {},
                                 {opOptional, opCreateToState});
        PXMLState out = c.Out;
        Declaration(Kind, u"Parameter", ParameterDescription, c.In, out,
                    {opOptional, opRepeating, opSingleIntermediate});
    }

    // A task phase holding commands: its start enters In, its end Passed.
    template <TTaskBlockFase In, TTaskBlockFase Passed>
    void TaskPhase(UnicodeStringView Name, UnicodeStringView Description)
    {
        Blocks(Name, Description, TElementEvent::Of<&TProcessBlockGrammar::SetTaskFase<In>>(&G),
               TElementEvent::Of<&TProcessBlockGrammar::SetTaskFase<Passed>>(&G));
    }

    static constexpr UnicodeStringView RoutineParameter =
        u"Declares a parameter of the routine, passed in, out or both ways.";

    void TaskBody()
    {
        TaskCategories();
        // Comes after TaskCategories, so a category element met here is read as membership, not as
        // a declaration; declarations sit inside their own container.
        NextDeclaration(deTaskCategory, u"Category", u"Puts this task into a category declared around it.",
                        {opOptional, opRepeating, opSingleIntermediate, opCreateToState});
        Type();
        Constants();
        // Only the Constants right after depend on Procedures. Variables is declared after
        // ProceduresEnd and can therefore follow in a task with or without Procedures.
        const PXMLState before = Procedures();
        Constants();
        ProceduresEnd(before);
        Variables();
        TaskPhase<tbsInit, tbsInitPassed>(
            u"Init", u"Holds the commands of the task's first phase, which may add dependencies on other tasks.");
        // A Constants or Variables here moves on to a new state, from which no path returns to
        // Init. The same pair after AfterInit separates it from Block.
        Constants();
        Variables();
        TaskPhase<tbsAfterInit, tbsAfterInitPassed>(
            u"AfterInit", u"Holds the commands of the task's second phase, run once every task's Init has run.");
        Constants();
        Variables();
        TaskPhase<tbsExecute, tbsExecutePassed>(
            u"Block", u"Holds the task's work, run after the tasks it depends on have run theirs.");
        // Finalization needs a start handler of its own, because besides entering the phase it has
        // to mark the task class; its end only sets the phase, like the others.
        Blocks(u"Finalization",
               u"Holds the task's clean-up, run right after its Block (or after the Finalization of the tasks "
               u"that depend on it with DelayFinalization), also when its Block did not run.",
               TElementEvent::Of<&TProcessBlockGrammar::TaskFinalizationStart>(&G),
               TElementEvent::Of<&TProcessBlockGrammar::SetTaskFase<tbsFinalizationPassed>>(&G));
    }

    // A library section: optional, holding commands; its start enters In,
    // its end Passed.
    template <TLibraryBlockFase In, TLibraryBlockFase Passed>
    void LibrarySection(UnicodeStringView Name, UnicodeStringView Description)
    {
        // Unlike the task phases, which loop through Blocks, a section moves to a new state and
        // has no repeat option, so it can occur once at most.
        Commands(NextElement(Name, Description, TElementEvent::Of<&TProcessBlockGrammar::SetLibraryFase<In>>(&G),
                             TElementEvent::Of<&TProcessBlockGrammar::SetLibraryFase<Passed>>(&G),
                             {opOptional, opSingleIntermediate, opCreateToState}));
    }

    // Getter and Setter, each optional and holding commands.
    void Accessor(TDeclarationElement Kind, UnicodeStringView Name, UnicodeStringView Description)
    {
        Commands(NextDeclaration(Kind, Name, Description, {opOptional, opSingleIntermediate, opCreateToState}));
    }

    // One of the nine declaration elements with its content.
    void DeclarationElement(TDeclarationElement Kind, UnicodeStringView Name, UnicodeStringView Description)
    {
        // The element runs from the entry to the exit of the shared substate, the one Procedures
        // links to. Declaring it once per kind makes it available wherever Procedures may stand.
        const TSubStateRecord& sub = G.FLoader.ProceduresSubstate();
        PXMLState to = sub.RecExit;
        TContent c = Declaration(Kind, Name, Description, sub.RecEntry, to, {});
        // From here the builder works inside the element: the body is appended from In onwards,
        // and Cur ends up behind its last part.
        Cur = c.In;
        switch (Kind) {
        case deProcedure:
        case deFunction:
        case deConstructor:
            Parameters(deParameter, RoutineParameter);
            CommonBody();
            MainBlocks();
            break;
        case deImplementation:
            CommonBody();
            MainBlocks();
            break;
        case deProcedureHeader:
        case deFunctionHeader:
        case deConstructorHeader: Parameters(deParameter, RoutineParameter); break;
        case deTask: TaskBody(); break;
        case deProperty:
            // A property's parameters have their own kind, whose attribute list has no Direction,
            // unlike that of a routine's parameters.
            Parameters(dePropertyParameter, u"Declares an index parameter of the property, passed to its getter and setter.");
            Accessor(deGetter, u"Getter", u"Holds the commands that compute the property's value into Result.");
            Accessor(deSetter, u"Setter", u"Holds the commands that store the value given, named by Value.");
            break;
        default: break;
        }
        // In and Out are separate states here, so the end tag can only be reached through this
        // ride from the last part of the body. It has to be laid after the switch, when Cur is
        // final.
        H.FreeRideTransition(Cur, c.Out);
    }

private:
    const TSubStateRecord& C_ProcessingSubState() const { return G.FLoader.ProcessingSubState(); }
};

// Has to be called before the roots and declarations are built, since RecAssigned then decides
// whether an element is declared or left out. A second call for the same kind replaces the first.
void TProcessBlockGrammar::SetDeclarationEvents(TDeclarationElement Element, TElementEvent Start, TElementEvent End)
{
    TDeclarationEvents& events = FEvents[static_cast<size_t>(Element)];
    events.RecStart = Start;
    events.RecEnd = End;
    events.RecAssigned = true;
}

// Has to run before the roots and declarations are built, because the builder copies these lists
// into its transitions. The handles stored in FAttributes are what start handlers need to read the
// attributes.
void TProcessBlockGrammar::DeclareAttributeLists(TXMLStateHandler& H)
{
    H.InitAttributeList(FEmptyAttribList);
    H.FinalizeAttributeList(FEmptyAttribList);
    for (TXmlAttributeList& list : FAttribLists) H.InitAttributeList(list);
    TGrammarAttributes& a = FAttributes;
    // The fold over the comma operator runs the fill functions from left to right, so attributes
    // are added in the order written, and the list is finalized only after the last one.
    auto build = [&](TDeclarationElement Kind, auto... Fill) {
        TXmlAttributeList& list = FAttribLists[static_cast<size_t>(Kind)];
        (Fill(list), ...);
        H.FinalizeAttributeList(list);
    };
    // Nothing is added when add is called; it returns a function that build runs on the list of
    // its kind. The handle is captured by reference, so it must be a lasting field such as those
    // of FAttributes, not a local.
    auto add = [&](Xml::PXmlAttribute& Handle, UnicodeStringView Name) {
        return [&Handle, Name, &H](TXmlAttributeList& List) { Handle = H.AddAttribute(List, Name); };
    };
    build(deProcedure, add(a.Procedure.Identifier, u"Identifier"), add(a.Procedure.VirtualMethod, u"VirtualMethod"));
    build(deConstructor, add(a.Constructor.Identifier, u"Identifier"),
          add(a.Constructor.VirtualMethod, u"VirtualMethod"));
    build(deFunction, add(a.Function.Identifier, u"Identifier"), add(a.Function.VirtualMethod, u"VirtualMethod"),
          add(a.Function.IsDeterministic, u"IsDeterministic"), add(a.Function.TypeAttrib, u"Type"));
    build(deImplementation, add(a.Implementation.Identifier, u"Identifier"));
    // The three header kinds share these three attributes; More appends further ones, as the
    // function header does with IsDeterministic and Type.
    auto header = [&](TGrammarAttributes::THeaderAttributes& h, TDeclarationElement Kind, auto... More) {
        build(Kind, add(h.Identifier, u"Identifier"), add(h.VirtualMethod, u"VirtualMethod"),
              add(h.ImplementationIdentifier, u"ImplementationIdentifier"), More...);
    };
    header(a.ProcedureHeader, deProcedureHeader);
    header(a.ConstructorHeader, deConstructorHeader);
    header(a.FunctionHeader.HeaderAttributes, deFunctionHeader,
           add(a.FunctionHeader.IsDeterministic, u"IsDeterministic"), add(a.FunctionHeader.TypeAttrib, u"Type"));
    build(deTask, add(a.Task.Identifier, u"Identifier"), add(a.Task.Task, u"Task"),
          add(a.Task.SelfType, u"SelfType"), add(a.Task.SelfConstruction, u"SelfConstruction"));
    build(deProperty, add(a.Property.Identifier, u"Identifier"), add(a.Property.TypeAttrib, u"Type"),
          add(a.Property.IsDefault, u"IsDefault"));
    // No attributes, but the call is still needed to finalize the list that was initialized above.
    // The same holds for deType.
    build(deGetter);
    build(deSetter, add(a.Setter.Value, u"Value"));
    build(deUse, add(a.Use.Identifier, u"Identifier"));
    build(deImport, add(a.Import.Identifier, u"Identifier"), add(a.Import.Filename, u"Filename"),
          add(a.Import.CheckMultipleFileOccurrences, u"CheckMultipleFileOccurrences"));
    build(deParameter, add(a.Parameter.Identifier, u"Identifier"), add(a.Parameter.TypeAttrib, u"Type"),
          add(a.Parameter.Direction, u"Direction"));
    build(dePropertyParameter, add(a.PropertyParameter.Identifier, u"Identifier"),
          add(a.PropertyParameter.TypeAttrib, u"Type"));
    build(deCategoryTask, add(a.CategoryTask.Identifier, u"Identifier"),
          add(a.CategoryTask.IgnoreFailure, u"IgnoreFailure"));
    build(deCategoryImport, add(a.CategoryImport.Identifier, u"Identifier"));
    build(deTaskCategoryDeclaration, add(a.TaskCategoryDeclaration.Identifier, u"Identifier"),
          add(a.TaskCategoryDeclaration.Description, u"Description"));
    build(deTaskCategory, add(a.TaskCategory.Identifier, u"Identifier"),
          add(a.TaskCategory.IgnoreFailure, u"IgnoreFailure"));
    build(deType);
    build(deDataClass, add(a.DataClass.Identifier, u"Identifier"), add(a.DataClass.Inherit, u"Inherit"),
          add(a.DataClass.DefaultConstructor, u"DefaultConstructor"));
    build(deEnumeration, add(a.Enumeration.Identifier, u"Identifier"), add(a.Enumeration.Elements, u"Elements"),
          add(a.Enumeration.LowAlias, u"LowAlias"), add(a.Enumeration.HighAlias, u"HighAlias"));
    build(deDataClassForwarded, add(a.DataClassForwarded.Identifier, u"Identifier"));
    build(deField, add(a.Field.Identifier, u"Identifier"), add(a.Field.DataType, u"DataType"),
          add(a.Field.TypeAttrib, u"Type"));
    build(deVirtualMethod, add(a.VirtualMethod.Identifier, u"Identifier"),
          add(a.VirtualMethod.AttribOverride, u"Override"), add(a.VirtualMethod.IsFinalizer, u"IsFinalizer"));
    build(deVariable, add(a.Variable.Identifier, u"Identifier"), add(a.Variable.TypeAttrib, u"Type"),
          add(a.Variable.Init, u"Init"), add(a.Variable.DisabledChecks, u"DisabledChecks"));
    build(deConstant, add(a.Const.Identifier, u"Identifier"), add(a.Const.TypeAttrib, u"Type"),
          add(a.Const.Expression, u"Expression"));
}

void TProcessBlockGrammar::DeclareProgramRoot(TXMLStateHandler& H, PXMLState StartState, PXMLState EndState)
{
    TGrammarBuilder b(*this, H, StartState);
    b.Imports();
    b.Uses();
    b.CommonBody();
    b.MainBlocks();
    // Each part before this is optional, so a chain of rides leads from StartState to here and a
    // program without any of them is accepted.
    H.FreeRideTransition(b.Cur, EndState);
}

void TProcessBlockGrammar::DeclareLibraryRoot(TXMLStateHandler& H, PXMLState StartState, PXMLState EndState)
{
    TGrammarBuilder b(*this, H, StartState);
    // A library starts with Uses, without Imports, and has no main blocks; its commands stand in
    // the two sections below, Initialization before Finalization.
    b.Uses();
    b.CommonBody();
    b.LibrarySection<lbsInitialization, lbsInitializationPassed>(
        u"Initialization", u"Holds commands that run before the program that imports the library.");
    b.LibrarySection<lbsFinalization, lbsFinalizationPassed>(
        u"Finalization", u"Holds commands that run after the program that imports the library.");
    H.FreeRideTransition(b.Cur, EndState);
}

void TProcessBlockGrammar::DeclareDeclarations(TXMLStateHandler& H)
{
    // A further kind needs a row here and a case in DeclarationElement, whose default branch would
    // leave it with empty content.
    static constexpr struct {
        TDeclarationElement Kind;
        UnicodeStringView Name;
        UnicodeStringView Description;
    } Elements[] = {
        {deProcedure, u"Procedure", u"Declares a procedure, free or as a method of a class or data class."},
        {deFunction, u"Function", u"Declares a function, free or as a method; its body sets Result."},
        {deConstructor, u"Constructor", u"Declares a constructor of a data class."},
        {deImplementation, u"Implementation", u"Gives the body of a routine declared earlier by a header."},
        {deProcedureHeader, u"ProcedureHeader", u"Declares a procedure whose body an Implementation gives later."},
        {deFunctionHeader, u"FunctionHeader", u"Declares a function whose body an Implementation gives later."},
        {deConstructorHeader, u"ConstructorHeader",
         u"Declares a constructor whose body an Implementation gives later."},
        {deTask, u"Task", u"Declares a task: work in phases that runs once its dependencies have run."},
        {deProperty, u"Property", u"Declares a property of a class or data class with a getter and a setter."},
    };
    for (const auto& e : Elements) {
        // The null start state is never used: DeclarationElement takes its start from the
        // substate's entry and sets Cur before it adds content.
        TGrammarBuilder b(*this, H, nullptr);
        b.DeclarationElement(e.Kind, e.Name, e.Description);
    }
}

// ---- block and phase elements --------------------------------------------------------

void TProcessBlockGrammar::TaskFinalizationStart(TElementContext& Context)
{
    // Setting the phase first also checks the scope, so outside a task this raises before the
    // class is touched.
    SetTaskFase<tbsFinalization>(Context);
    auto& task = ScopeAs<TTaskProcessBlockScope>(FLoader.Scope());
    // The task start files the task class before its content is read.
    if (!task.TaskClass()) Rtl::Raise<EQuorlLoaderEngine>(SInvalidOperation);
    // Set at the start tag, so even a Finalization without commands marks the class.
    task.TaskClass()->RecHasFinalizationItems = true;
}

void TProcessBlockGrammar::VariablesEnd(TElementContext&)
{
    if (!FLoader.Scope()) Rtl::Raise<EQuorlLoaderEngine>(SInvalidOperation);
    // Runs once per Variables element, so a body with one before and one after Procedures gets its
    // initial values added in two steps. The callback hands each item to the loader, like the
    // items of ordinary commands.
    FLoader.Scope()->AddVariableInitializations(
        [this](const IPtr<IProcessItem>& Item, PScriptStackInfoRecord Position) { FLoader.AddProcessItem(Item, Position); });
}

}  // namespace Quorl::Loaders
