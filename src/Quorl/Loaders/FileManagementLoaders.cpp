// Grammar and handlers of the file-management commands.
#include "Quorl/Loaders/FileManagementLoaders.h"

#include <algorithm>

#include "CodeEval/CodeParser.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "Quorl/Loaders/ElementDeclaration.h"
#include "Quorl/Loaders/QuorlingScopes.h"
#include "Quorl/ProcessItems/FileManagementProcessItems.h"
#include "Rtl/Format.h"

namespace Quorl::Loaders {

using namespace Quorl::ProcessItems;
using namespace Xml;
using TMergedItem = TMergedFileSelectionsIterateProcessItem;

// The placeholder receives the whole text of the Tags attribute, not the single name that failed,
// since one message serves every way in which ParseTags can fail.
inline constexpr UnicodeStringView SErrorParsingTags = u"Error parsing tags \"%s\"";

namespace {

// Makes only the identifiers private, which is enough where a scope just adds a view name:
// progress lists, rule expressions, the File list and the merged lists.
constexpr TScopePrivateItems PrivateRegister{spiIdentifierRegister};
// Also makes the temporary variables private. FileSelection.Iterate opens this scope around its
// whole element, because it takes its two variables inside it.
constexpr TScopePrivateItems PrivateLocals{spiIdentifierRegister, spiTempVariablesRegister};

// The cast is unchecked, so only pointers that really are type registrations may be passed, as the
// four getters below do.
PRegistrationBaseRecord TypeOf(void* Registration) { return static_cast<PRegistrationBaseRecord>(Registration); }

// The view types the locals of the family carry.
PRegistrationBaseRecord FileType(IProcessBlockControl& Control)
{
    return TypeOf(Control.GetSTR()->GetTFile(TFile::StaticClass()));
}
PRegistrationBaseRecord DirectoryType(IProcessBlockControl& Control)
{
    return TypeOf(Control.GetSTR()->GetTDirectory(TDirectory::StaticClass()));
}
PRegistrationBaseRecord SelectionFileType(IProcessBlockControl& Control)
{
    return TypeOf(Control.GetSTR()->GetTFileSelectionFile(TFileSelectionFile::StaticClass()));
}
PRegistrationBaseRecord SelectionDirectoryType(IProcessBlockControl& Control)
{
    return TypeOf(Control.GetSTR()->GetTFileSelectionDirectory(TFileSelectionDirectory::StaticClass()));
}

// A local of the current scope bound to an item's variable; sOk is its only allowed status.
void DeclareView(IProcessBlockControl& Control, const UnicodeString& Identifier, PPResultCache Variable,
                 PRegistrationBaseRecord Type)
{
    // The name lands in whichever identifier register is current, so callers open a private scope
    // first if the name is to end with their element. The local refers to Variable itself: what
    // the item puts there at run time is what the script reads.
    Control.GetIdentifierRegister()->AddLocal(Identifier, Variable, Type, {Utils::sOk});
}

// Frees a parse result on every way out.
struct TParsedTags {
    // Borrowed from the process block control; only Expression is released here.
    CodeEval::TCodeParser* Parser;
    CodeEval::PParsedExpression Expression = nullptr;
    // Runs on a normal return, on a failure found after parsing, and when ParseCode throws. In the
    // last case Expression has not been assigned and is still null.
    ~TParsedTags() { Parser->FreeParsedExpression(Expression); }
};

// Name of an identifier element.
UnicodeStringView IdentifierOf(CodeEval::PCodeElement Element) noexcept
{
    // Hands out a view instead of a copy, so the parsed expression has to stay alive for as long
    // as the name is used. An element without an identifier record takes the null path and is not
    // dereferenced.
    return Utils::TUnicodeStrRec::Get(Element->RecIdentifier ? Element->RecIdentifier->RecIdentifier : nullptr);
}

// Declares Name of the family from From to To holding a body of commands.
void DeclareListElement(TXMLStateHandler& H, const TSubStateRecord& Sub, UnicodeStringView Name,
                        UnicodeStringView Description, PXMLState From, PXMLState To, TElementEvent Start,
                        TElementEvent End, void* Data, TXmlAttributeList& Attributes)
{
    // The body element leads from From to To, so callers fix the order of their lists by passing
    // the To of one as the From of the next. With opOptional a script may leave a list out and go
    // on with a later one.
    PXMLState to = To;
    DeclareBodyElement(H, Sub, FileManagementNamespace, Name, Description, Attributes, From, to, Start, End,
                       {opOptional, opSingleIntermediate}, Data);
}

}  // namespace

// Each loader is handed over by unique pointer, so the collection owns it from here on. The
// element events hold plain pointers to their loader, which therefore has to outlive the grammar
// it declares.
void TFileManagementXMLLoaders::Init()
{
    AddProcessItemXMLLoader(std::make_unique<TFileSelectionCreateXMLLoader>());
    AddProcessItemXMLLoader(std::make_unique<TFileSelectionIterateXMLLoader>());
    AddProcessItemXMLLoader(std::make_unique<TMergedFileSelectionsIterateXMLLoader>());
}

// ---- FileSelection.Create ------------------------------------------------------------------

namespace {

// One rule element of the grammar. InitializeStates builds the element from its row, and RuleStart
// looks the row up again by rule kind.
struct TRuleRow {
    UnicodeStringView Name;
    UnicodeStringView Own;   // Name, Mask or Expression
    // Decides three things: which attributes the element has, whether it may hold further rules,
    // and which half of RuleStart handles it.
    bool Directory;
    UnicodeStringView Description;
};
// The position of a row is its TRuleKind, and also its index in FRuleAttributes. Reordering or
// inserting rows without changing the enumeration and the array size to match would make RuleStart
// treat one kind of rule as another.
constexpr TRuleRow RuleRows[] = {
    {u"Directory", u"Name", true, u"A rule for the subdirectory named Name; the rules inside it apply below it."},
    {u"Directory.MaskMatch", u"Mask", true,
     u"A rule for the subdirectories whose names match Mask; the rules inside it apply below them."},
    {u"Directory.ExpressionMatch", u"Expression", true,
     u"A rule for the subdirectories for which Expression answers a TExpressionMatchKind that matches."},
    {u"File", u"Name", false, u"A rule for the file named Name in this directory."},
    {u"File.MaskMatch", u"Mask", false, u"A rule for the files in this directory whose names match Mask."},
    {u"File.ExpressionMatch", u"Expression", false, u"A rule for the files in this directory for which Expression is true."},
};

}  // namespace

// Builds the rule grammar first, as a substate of its own, and then the command that uses it. The
// order inside the command is Progress.Directory, Progress.File, then the rules.
void TFileSelectionCreateXMLLoader::InitializeStates(TXMLStateHandler& H, TSubStateRecord& Sub)
{
    using L = TFileSelectionCreateXMLLoader;
    // Directory content: any number of directory rules (each holding directory
    // content again), then any number of file rules.
    TSubStateRecord content;
    // This one substate serves both as the content of the command and as the content of every
    // directory rule. Since a directory rule leads back into it, rules can nest to any depth
    // without further states.
    H.CreateSubStates(content);
    PXMLState afterDirectory = H.CreateState(), files = H.CreateState(), afterFile = H.CreateState();
    // The four free transitions set the order. After a directory rule the reader is back at the
    // entry and may take another; from the entry it can move on to the file rules, and from there
    // to the exit. For example, Directory, Directory, File is accepted, but a Directory after a
    // File is not, as nothing leads from files back to the entry.
    H.FreeRideTransition(afterDirectory, content.RecEntry);
    H.FreeRideTransition(content.RecEntry, files);
    H.FreeRideTransition(afterFile, files);
    H.FreeRideTransition(files, content.RecExit);
    for (size_t k = 0; k < std::size(RuleRows); ++k) {
        const TRuleRow& row = RuleRows[k];
        TRuleAttributes& a = FRuleAttributes[k];
        // Clears the handles of an earlier call. Those that do not belong to the row's kind stay
        // null: Include for directory rules, EnabledChilds and AlwaysIncludeDirectoryOnMatch for
        // file rules.
        a = {};
        TXmlAttributeList list;
        H.InitAttributeList(list);
        a.Enabled = H.AddAttribute(list, u"Enabled");
        if (row.Directory) {
            a.EnabledChilds = H.AddAttribute(list, u"EnabledChilds");
            a.AlwaysIncludeDirectoryOnMatch = H.AddAttribute(list, u"AlwaysIncludeDirectoryOnMatch");
        } else {
            a.Include = H.AddAttribute(list, u"Include");
        }
        a.ContinueOnMatch = H.AddAttribute(list, u"ContinueOnMatch");
        a.TaggingEnabled = H.AddAttribute(list, u"TaggingEnabled");
        a.Tags = H.AddAttribute(list, u"Tags");
        // Name, Mask or Expression all go into the same field, so RuleStart can read it without
        // knowing what the attribute is called.
        a.Own = H.AddAttribute(list, row.Own);
        H.FinalizeAttributeList(list);
        PXMLState in = nullptr, out = nullptr;
        if (row.Directory) {
            PXMLState to = afterDirectory;
            // The address of the row's attribute record travels with the element as its data.
            // RuleStart takes the handles from it and derives the rule kind from its position, so
            // it must point into FRuleAttributes and not to a copy.
            H.ElementTransition(FileManagementNamespace, row.Name, list, content.RecEntry, to, in, out,
                                TElementEvent::Of<&L::RuleStart>(this), TElementEvent::Of<&L::DirectoryRuleEnd>(this),
                                {}, &a, row.Description);
            // Places the directory content between the start and end tags. It is optional, so a
            // directory rule without inner rules is valid.
            H.SubStateTransition(in, out, content, {sopOptional});
        } else {
            PXMLState to = afterFile;
            // File rules have no end event, because RuleStart opens no level for them that would
            // have to be closed.
            H.ElementTransition(FileManagementNamespace, row.Name, list, files, to, in, out,
                                TElementEvent::Of<&L::RuleStart>(this), {}, {opSingleIntermediate}, &a,
                                row.Description);
        }
    }

    auto& c = FCreateAttributes;
    TXmlAttributeList list;
    DeclareAttributeList(H, list,
                         {{&c.Condition, u"Condition"}, {&c.Path, u"Path"}, {&c.FileInfo, u"FileInfo"},
                          {&c.DirectoryInfo, u"DirectoryInfo"}, {&c.ExtendedFileData, u"ExtendedFileData"},
                          {&c.FileSelection, u"FileSelection"}});
    PXMLState in = nullptr, out = nullptr;
    DeclareCommandOf(FileManagementNamespace, H, Sub, u"FileSelection.Create",
                     u"Walks the directory tree under Path by its directory and file rules and stores the files "
                     u"and directories selected in variable FileSelection.",
                     list,
                     TElementEvent::Of<&L::CreateStart>(this), TElementEvent::Of<&L::CreateEnd>(this), in, out, {});
    PXMLState afterDirectoryProgress = H.CreateState(), afterFileProgress = H.CreateState();
    TXmlAttributeList none = NoAttributes(H);
    // The progress elements carry no data: each has a start handler of its own that already knows
    // its list.
    DeclareListElement(H, Sub, u"Progress.Directory", u"Runs for each directory the walk enters, as DirectoryInfo.", in,
                       afterDirectoryProgress,
                       TElementEvent::Of<&L::ProgressDirectoryStart>(this), TElementEvent::Of<&L::ProgressEnd>(this),
                       nullptr, none);
    DeclareListElement(H, Sub, u"Progress.File", u"Runs for each file the walk looks at, as FileInfo.",
                       afterDirectoryProgress, afterFileProgress,
                       TElementEvent::Of<&L::ProgressFileStart>(this), TElementEvent::Of<&L::ProgressEnd>(this),
                       nullptr, none);
    // The rules come after both progress lists, and this transition is the way to the end of the
    // command. Being optional, it also lets a command without rules through.
    H.SubStateTransition(afterFileProgress, out, content, {sopOptional});
}

// Sets up what the handlers inside the element rely on: the manager, the root of the rule tree,
// the current level and the process item. CreateEnd undoes the scopes and backups in reverse.
void TFileSelectionCreateXMLLoader::CreateStart(TElementContext& Context)
{
    IProcessBlockControl& control = *FProcessBlockControl;
    const auto& a = FCreateAttributes;
    // A FileSelection.Create in a progress list of another gets its own state.
    EnterBackup(FStackData, true);
    EnterBackup(FLevel, true);
    // Keeps the two temporary variables taken below reserved until CreateEnd, so that commands in
    // the progress lists do not get the same ones.
    control.EnterTempVariablesScope();
    IPtr<IValueProvider> path = GetValueProviderFromAttribute(Context, a.Path, Utils::bxUnicodeString, Required);
    // The result is not checked: a missing FileInfo or DirectoryInfo is recognised later by its
    // empty name, and then no local is declared for it.
    Context.AttributeValue(a.FileInfo, FStackData.RecFileInfoIdentifier, Optional);
    Context.AttributeValue(a.DirectoryInfo, FStackData.RecDirectoryInfoIdentifier, Optional);
    IPtr<IValueProvider> extended = GetValueProviderFromAttribute(Context, a.ExtendedFileData, Utils::bxBoolean, Optional);
    // FileSelection has to name an existing local, since the item stores its result there; the
    // other attributes that carry values are read through value providers.
    const PPResultCache selection = GetLocalFromAttribute(Context, a.FileSelection, Required);
    const PPResultCache file = control.GetTemporaryVariable();
    const PPResultCache directory = control.GetTemporaryVariable();
    FStackData.RecFileSelectionManager = control.GetFileSelectionManager();
    FStackData.RecRoot = FStackData.RecFileSelectionManager->AddRoot();
    // The rules directly inside the command hang from the root. Both list fields start as null, so
    // the first Directory and the first File each open a new list.
    FLevel = {FStackData.RecRoot, nullptr, nullptr};
    auto* item = new TFileSelectionCreateProcessItem(control.GetProcessFlowControl(), FStackData.RecFileSelectionManager,
                                                     FStackData.RecRoot, path, extended, selection, file, directory);
    // Kept because the progress lists and the rule expressions, read after this handler returns,
    // need the lists and variables of the item.
    FStackData.RecProcessItem = item;
    AddProcessItem(Context, a.Condition, item, GetStackInfo(Context));
}

// Leaves in the opposite order to CreateStart. Afterwards FStackData and FLevel describe the
// enclosing FileSelection.Create again, if there is one, and its remaining elements can be read.
void TFileSelectionCreateXMLLoader::CreateEnd(TElementContext&)
{
    FProcessBlockControl->LeaveTempVariablesScope();
    LeaveBackup(FLevel);
    LeaveBackup(FStackData);
}

// Both progress handlers only choose the list, the name, the variable and the type; ProgressStart
// does the rest in the same way for files and directories.
void TFileSelectionCreateXMLLoader::ProgressDirectoryStart(TElementContext&)
{
    TFileSelectionCreateProcessItem& item = *FStackData.RecProcessItem;
    ProgressStart(item.ProcessDirectoryItems(), FStackData.RecDirectoryInfoIdentifier, item.DirectoryBoxedValue(),
                  DirectoryType(*FProcessBlockControl));
}

void TFileSelectionCreateXMLLoader::ProgressFileStart(TElementContext&)
{
    TFileSelectionCreateProcessItem& item = *FStackData.RecProcessItem;
    ProgressStart(item.ProcessFileItems(), FStackData.RecFileInfoIdentifier, item.FileBoxedValue(),
                  FileType(*FProcessBlockControl));
}

// Redirects the commands that follow into List and opens a register for the view name, so the name
// is known in this list only. ProgressEnd must run once for each call, or later commands would
// still be added to List.
void TFileSelectionCreateXMLLoader::ProgressStart(TOwnedProcessItemList& List, const UnicodeString& Identifier,
                                                  PPResultCache Variable, PRegistrationBaseRecord Type)
{
    IProcessBlockControl& control = *FProcessBlockControl;
    control.EnterProcessItemTargetScope(&List);
    control.EnterPrivateItemsScope(PrivateRegister);
    // Without the attribute the list still runs; its commands just have no name for the current
    // entry.
    if (!Identifier.empty()) DeclareView(control, Identifier, Variable, Type);
}

// Closes the two scopes in the reverse of the order in which ProgressStart opened them.
void TFileSelectionCreateXMLLoader::ProgressEnd(TElementContext&)
{
    FProcessBlockControl->LeavePrivateItemsScope(false);
    FProcessBlockControl->LeaveProcessItemTargetScope();
}

// Turns the identifiers in the Tags attribute into ascending tag indexes without duplicates. For
// the names b, a and b, with index 4 for b and 2 for a, the indexes 4, 2, 4 become 2, 4. A missing
// attribute gives an empty result; text that is not a list of identifiers raises EXmlLoader.
TTagIndexes TFileSelectionCreateXMLLoader::ParseTags(TElementContext& Context, PXmlAttribute Attribute)
{
    TTagIndexes tags;
    UnicodeString text;
    if (Context.AttributeValue(Attribute, text, Optional) != TAttributeReturnValue::arOk) return tags;
    // Raises and so does not return, which is why the code after each call may rely on the
    // condition just tested.
    const auto fail = [&text] { Rtl::Raise<EXmlLoader>(Rtl::Format(SErrorParsingTags, {text})); };
    TParsedTags parsed{FProcessBlockControl->GetCodeParser()};
    try {
        // The parser reports bad text in two ways, by an exception and by the parse result. Both
        // end in the same loader error, which names the tags.
        parsed.Expression = parsed.Parser->ParseCode(text, CodeEval::grIdentList, {}, nullptr);
    } catch (const Rtl::ERaise&) {
        fail();
    }
    if (!parsed.Expression || parsed.Expression->RecParseResult != CodeEval::prSuccess) fail();
    CodeEval::PCodeElement root = parsed.Expression->RecCodeElement;
    std::vector<UnicodeStringView> names;
    // A single name is parsed to a plain identifier element, several to a list element with linked
    // children, so both shapes have to be accepted.
    if (root && root->RecType == CodeEval::etIdentifier) {
        names.push_back(IdentifierOf(root));
    } else if (root && root->RecType == CodeEval::etIdentifierList) {
        for (CodeEval::PConsolidatedRecordLinkRecord l = root->RecChildLinks; l; l = l->RecNext) {
            // One child that is not an identifier rejects the whole attribute; the tags before it
            // are not kept.
            if (!l->RecItem || l->RecItem->RecType != CodeEval::etIdentifier) fail();
            names.push_back(IdentifierOf(l->RecItem));
        }
    } else {
        fail();
    }
    // Indexes are asked for only after the whole text has been checked. They come from the root of
    // this command, so equal names in different rules of one command refer to the same tag.
    for (UnicodeStringView name : names) tags.push_back(FStackData.RecRoot->TagIndex(name));
    // The sort has to come first, because unique removes equal values only when they are
    // neighbours.
    std::sort(tags.begin(), tags.end());
    tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
    return tags;
}

// Compiles the expression of a rule while the view of the entry being tested is visible under the
// name given on the command. The view belongs to a private scope, so it does not remain visible to
// the rules that follow.
IPtr<IValueProvider> TFileSelectionCreateXMLLoader::RuleExpression(TElementContext& Context, PXmlAttribute Attribute,
                                                                   bool Directory)
{
    IProcessBlockControl& control = *FProcessBlockControl;
    TFileSelectionCreateProcessItem& item = *FStackData.RecProcessItem;
    control.EnterPrivateItemsScope(PrivateRegister);
    // A guard instead of a plain call, because the attribute is required and compiling it can
    // throw; the scope must be left in that case too.
    struct TLeave {
        IProcessBlockControl& Control;
        ~TLeave() { Control.LeavePrivateItemsScope(false); }
    } leave{control};
    const UnicodeString& name = Directory ? FStackData.RecDirectoryInfoIdentifier : FStackData.RecFileInfoIdentifier;
    if (!name.empty())
        DeclareView(control, name, Directory ? item.DirectoryBoxedValue() : item.FileBoxedValue(),
                    Directory ? DirectoryType(control) : FileType(control));
    // The scope is still open here, as the guard runs only after the return value has been built.
    // Directory expressions answer a match kind as a number, file expressions a plain yes or no.
    return GetValueProviderFromAttribute(Context, Attribute, Directory ? Utils::bxUInt32 : Utils::bxBoolean, Required);
}

// Adds one rule to the directory node of the current level. A directory rule then becomes the
// current level itself, until DirectoryRuleEnd; a file rule leaves the level in place.
void TFileSelectionCreateXMLLoader::RuleStart(TElementContext& Context)
{
    const auto& a = *static_cast<const TRuleAttributes*>(Context.Data());
    // The index of the attribute record is the rule kind. A record at FRuleAttributes[4], for
    // instance, gives 4, whose row in RuleRows is File.MaskMatch.
    const auto kind = static_cast<TRuleKind>(&a - FRuleAttributes);
    TFileSelectionManager& manager = *FStackData.RecFileSelectionManager;
    // Yields a null provider when the rule has no such handle, otherwise whatever the optional
    // attribute gives.
    const auto boolean = [&](PXmlAttribute Attribute) {
        return Attribute ? GetValueProviderFromAttribute(Context, Attribute, Utils::bxBoolean, Optional)
                         : IPtr<IValueProvider>();
    };
    const TTagIndexes tags = ParseTags(Context, a.Tags);
    UnicodeString text;
    // Expression rules are left out because their attribute is code, not text; RuleExpression
    // compiles it below.
    if (kind != rkDirectoryExpressionMatch && kind != rkFileExpressionMatch) Context.AttributeValue(a.Own, text, Required);

    if (RuleRows[kind].Directory) {
        // All members have the same type, so the compiler does not notice a wrong order; it has to
        // follow the declaration of the structure. The same holds for the file parameters further
        // down.
        const TDirectoryParameterValueProviders params{boolean(a.Enabled), boolean(a.EnabledChilds),
                                                       boolean(a.AlwaysIncludeDirectoryOnMatch),
                                                       boolean(a.ContinueOnMatch), boolean(a.TaggingEnabled)};
        TChildItemsDirectoryNode* node = nullptr;
        switch (kind) {
        case rkDirectory:
            // Consecutive Directory elements of one level share one list node.
            if (!FLevel.RecListDirectory) FLevel.RecListDirectory = manager.AddDirectoryListMatch(FLevel.RecDirectory);
            node = manager.AddDirectoryListItemMatch(FLevel.RecListDirectory, params, tags, text);
            break;
        case rkDirectoryMaskMatch:
            // Ends the run of Directory elements, so that a later one starts a new list node
            // behind this rule. For Directory a, Directory b, a mask rule and Directory c, the
            // names a and b share a list and c gets another, which keeps the rules in the order
            // written.
            FLevel.RecListDirectory = nullptr;
            node = manager.AddDirectoryMaskMatch(FLevel.RecDirectory, params, tags, text);
            break;
        default: {
            // Compiled before the level or the tree is changed, so an expression that fails leaves
            // no half-built node behind.
            IPtr<IValueProvider> expression = RuleExpression(Context, a.Own, true);
            FLevel.RecListDirectory = nullptr;
            node = manager.AddDirectoryExpressionMatch(FLevel.RecDirectory, params, tags, expression);
        }
        }
        // The new node's rules form a level of their own until its end tag.
        EnterBackup(FLevel, true);
        // Only the directory is set: both list fields must be empty at this point, or inner rules
        // would join lists of the parent. The parent's own list is in the backup, so a sibling
        // Directory after the end tag still joins it.
        FLevel.RecDirectory = node;
        return;
    }
    const TFileParameterValueProviders params{boolean(a.Enabled), boolean(a.Include), boolean(a.ContinueOnMatch),
                                              boolean(a.TaggingEnabled)};
    switch (kind) {
    case rkFile:
        // Consecutive File elements of one level share one list item.
        if (!FLevel.RecFileList) FLevel.RecFileList = manager.AddFileListMatch(FLevel.RecDirectory);
        manager.AddFileListFile(FLevel.RecFileList, params, tags, text);
        break;
    case rkFileMaskMatch:
        // File lists follow the same rule as directory lists: a mask or expression rule in between
        // ends the run, and the next File opens a new list item.
        FLevel.RecFileList = nullptr;
        manager.AddFileMaskMatch(FLevel.RecDirectory, params, tags, text);
        break;
    default: {
        IPtr<IValueProvider> expression = RuleExpression(Context, a.Own, false);
        FLevel.RecFileList = nullptr;
        manager.AddFileExpressionMatch(FLevel.RecDirectory, params, tags, expression);
    }
    }
}

// Only directory rules have this end event, matching the one backup RuleStart makes for them. It
// brings back the parent directory together with its open lists.
void TFileSelectionCreateXMLLoader::DirectoryRuleEnd(TElementContext&) { LeaveBackup(FLevel); }

// ---- FileSelection.Iterate -----------------------------------------------------------------

namespace {

// The lists of FileSelection.Iterate after Tags, in element order.
enum class TIterateList : uint8_t { ilDirectoryEnter, ilFile, ilAfterFiles, ilDirectoryLeave };
// Exists as an array so that every list element can be given the address of its own entry as data.
constexpr TIterateList IterateLists[] = {TIterateList::ilDirectoryEnter, TIterateList::ilFile,
                                         TIterateList::ilAfterFiles, TIterateList::ilDirectoryLeave};
struct TIterateListRow {
    UnicodeStringView Name;
    UnicodeStringView Description;
};
// Paired with IterateLists by index, so both tables must keep the same order.
constexpr TIterateListRow IterateListRows[] = {
    {u"Directory.Enter", u"Runs when the walk enters a selected directory, as DirectoryInfo."},
    {u"File", u"Runs for each selected file of the directory, as FileInfo."},
    {u"AfterFiles", u"Runs after the files of a directory, before its subdirectories."},
    {u"Directory.Leave", u"Runs when the walk leaves a directory."},
};

// Element data is an untyped, writable pointer, while the tables here are constant. The handlers
// cast it back to a pointer to const and only read through it.
void* DataOf(const void* Row) { return const_cast<void*>(Row); }

// Tags (no attributes) holding any number of empty Tag elements. The Tag
// list's head is given to each declaration, so both sides share its handles.
void DeclareTags(TXMLStateHandler& H, UnicodeStringView Name, UnicodeStringView Description, PXMLState From,
                 PXMLState To, TXmlAttributeList TagList, TElementEvent TagStart, void* Data)
{
    // The outer element has neither attributes nor events; it only encloses the Tag elements,
    // which do the work through TagStart.
    TXmlAttributeList none = NoAttributes(H);
    PXMLState to = To, in = nullptr, out = nullptr;
    H.ElementTransition(FileManagementNamespace, Name, none, From, to, in, out, {}, {}, {opOptional}, nullptr,
                        Description);
    PXMLState tagIn = nullptr, tagOut = nullptr;
    H.ElementTransition(FileManagementNamespace, u"Tag", TagList, in, out, tagIn, tagOut, TagStart, {},
                        {opOptional, opRepeating, opSingleIntermediate}, Data,
                        u"Makes Identifier a function that tells whether the current entry carries the tag Tag.");
}

}  // namespace

// Chains the elements from one state to the next: Tags, Directory.Enter, File, AfterFiles,
// Directory.Leave. A script may omit any of them but cannot change their order.
void TFileSelectionIterateXMLLoader::InitializeStates(TXMLStateHandler& H, TSubStateRecord& Sub)
{
    using L = TFileSelectionIterateXMLLoader;
    auto& a = FAttributes;
    TXmlAttributeList list;
    DeclareAttributeList(H, list,
                         {{&a.Condition, u"Condition"}, {&a.FileSelection, u"FileSelection"},
                          {&a.DirectoryInfo, u"DirectoryInfo"}, {&a.OwnsFileSelection, u"OwnsFileSelection"}});
    PXMLState in = nullptr, out = nullptr;
    DeclareCommandOf(FileManagementNamespace, H, Sub, u"FileSelection.Iterate",
                     u"Walks a file selection directory by directory, running its lists for directories and files.",
                     list,
                     TElementEvent::Of<&L::IterateStart>(this), TElementEvent::Of<&L::IterateEnd>(this), in, out, {});
    TXmlAttributeList tagList;
    DeclareAttributeList(H, tagList, {{&FTag, u"Tag"}, {&FIdentifier, u"Identifier"}});
    PXMLState from = H.CreateState();
    DeclareTags(H, u"Tags", u"Holds the tags the commands inside test, one Tag each.", in, from, tagList, TElementEvent::Of<&L::TagStart>(this), nullptr);
    TXmlAttributeList fileList;
    DeclareAttributeList(H, fileList, {{&FFileInfo, u"FileInfo"}});
    for (size_t k = 0; k < std::size(IterateLists); ++k) {
        const bool file = IterateLists[k] == TIterateList::ilFile;
        // Each list ends in a fresh state from which the next one starts; the last ends in the
        // command's own final state, which closes the chain.
        PXMLState to = k + 1 == std::size(IterateLists) ? out : H.CreateState();
        TXmlAttributeList none = NoAttributes(H);
        DeclareListElement(H, Sub, IterateListRows[k].Name, IterateListRows[k].Description, from, to,
                           file ? TElementEvent::Of<&L::FileStart>(this) : TElementEvent::Of<&L::ListStart>(this),
                           file ? TElementEvent::Of<&L::FileEnd>(this) : TElementEvent::Of<&L::ListEnd>(this),
                           DataOf(&IterateLists[k]), file ? fileList : none);
        from = to;
    }
}

// Opens a private scope that lasts until IterateEnd. It holds the two variables, the DirectoryInfo
// view and the tag functions, so all of them are known throughout the element and unknown after
// it.
void TFileSelectionIterateXMLLoader::IterateStart(TElementContext& Context)
{
    IProcessBlockControl& control = *FProcessBlockControl;
    const auto& a = FAttributes;
    // Saves the item of an enclosing FileSelection.Iterate, which is needed again once this one
    // has ended.
    EnterBackup(FProcessItem, false);
    control.EnterPrivateItemsScope(PrivateLocals);
    IPtr<IValueProvider> selection = GetValueProviderFromAttribute(Context, a.FileSelection, Utils::bxObject, Required);
    IPtr<IValueProvider> owns = GetValueProviderFromAttribute(Context, a.OwnsFileSelection, Utils::bxBoolean, Optional);
    const PPResultCache file = control.GetTemporaryVariable();
    const PPResultCache directory = control.GetTemporaryVariable();
    auto* item = new TFileSelectionIterateProcessItem(control.GetProcessFlowControl(), selection, owns, file, directory);
    FProcessItem = item;
    AddProcessItem(Context, a.Condition, item, GetStackInfo(Context));
    UnicodeString name;
    // DirectoryInfo is declared here and not in a list, so all four lists see it. This happens
    // after the selection has been compiled, so that expression cannot refer to the new name.
    if (Context.AttributeValue(a.DirectoryInfo, name, Optional) == TAttributeReturnValue::arOk)
        DeclareView(control, name, directory, SelectionDirectoryType(control));
}

void TFileSelectionIterateXMLLoader::IterateEnd(TElementContext&)
{
    FProcessBlockControl->LeavePrivateItemsScope(false);
    LeaveBackup(FProcessItem);
}

// Adds a function named Identifier to the register opened by IterateStart. As the Tags element
// comes before the lists, the function is known in each of them.
void TFileSelectionIterateXMLLoader::TagStart(TElementContext& Context)
{
    UnicodeString tag, identifier;
    Context.AttributeValue(FTag, tag, Required);
    Context.AttributeValue(FIdentifier, identifier, Required);
    FProcessBlockControl->GetIdentifierRegister()->AddFunction(identifier, TagFunctionClass(), nullptr, nullptr,
                                                               FProcessItem->GetTagRegistration(tag));
}

// Only redirects the commands to the list named by the data. The default covers Directory.Leave;
// ilFile does not arrive here, because the File element has FileStart as its handler.
void TFileSelectionIterateXMLLoader::ListStart(TElementContext& Context)
{
    TOwnedProcessItemList* list = nullptr;
    switch (*static_cast<const TIterateList*>(Context.Data())) {
    case TIterateList::ilDirectoryEnter: list = &FProcessItem->DirectoryEnterProcessItems(); break;
    case TIterateList::ilAfterFiles: list = &FProcessItem->AfterFilesProcessItems(); break;
    default: list = &FProcessItem->DirectoryLeaveProcessItems(); break;
    }
    FProcessBlockControl->EnterProcessItemTargetScope(list);
}

// Differs from ListStart by its own register: FileInfo is valid in the File list only, as the
// other lists run without a current file.
void TFileSelectionIterateXMLLoader::FileStart(TElementContext& Context)
{
    IProcessBlockControl& control = *FProcessBlockControl;
    control.EnterProcessItemTargetScope(&FProcessItem->FileProcessItems());
    control.EnterPrivateItemsScope(PrivateRegister);
    UnicodeString name;
    if (Context.AttributeValue(FFileInfo, name, Optional) == TAttributeReturnValue::arOk)
        DeclareView(control, name, FProcessItem->FileBoxedValue(), SelectionFileType(control));
}

// Leaves just the target scope, because ListStart opens nothing else.
void TFileSelectionIterateXMLLoader::ListEnd(TElementContext&) { FProcessBlockControl->LeaveProcessItemTargetScope(); }

void TFileSelectionIterateXMLLoader::FileEnd(TElementContext&)
{
    FProcessBlockControl->LeavePrivateItemsScope(false);
    FProcessBlockControl->LeaveProcessItemTargetScope();
}

// ---- MergedFileSelections.Iterate ----------------------------------------------------------

namespace {

// A list element: its name, its list and the views it sees.
struct TMergedListRow {
    UnicodeStringView Name;
    TMergedItem::TListKind Kind;
    // Tell which views have a meaning in this list. ListStart declares a view only if its flag is
    // set and the script has named it.
    bool DirectoryA, DirectoryB, FileA, FileB;
    UnicodeStringView Description;
};
// The order of the rows is the order of the elements in a script. Lists for one side see only that
// side's views, the AB lists see both, and AfterFiles sees none.
constexpr TMergedListRow MergedLists[] = {
    {u"Directory.Enter.A", TMergedItem::lkDirectoryEnterA, true, false, false, false,
     u"Runs when the walk enters a directory only selection A has."},
    {u"Directory.Enter.B", TMergedItem::lkDirectoryEnterB, false, true, false, false,
     u"Runs when the walk enters a directory only selection B has."},
    {u"Directory.Enter.AB", TMergedItem::lkDirectoryEnterAB, true, true, false, false,
     u"Runs when the walk enters a directory both selections have."},
    {u"File.A", TMergedItem::lkFileA, true, false, true, false, u"Runs for a file only selection A has."},
    {u"File.B", TMergedItem::lkFileB, false, true, false, true, u"Runs for a file only selection B has."},
    {u"File.AB", TMergedItem::lkFileAB, true, true, true, true, u"Runs for a file both selections have."},
    {u"AfterFiles", TMergedItem::lkAfterFiles, false, false, false, false,
     u"Runs after the files of a directory, before its subdirectories."},
    {u"Directory.Leave.A", TMergedItem::lkDirectoryLeaveA, true, false, false, false,
     u"Runs when the walk leaves a directory only selection A has."},
    {u"Directory.Leave.B", TMergedItem::lkDirectoryLeaveB, false, true, false, false,
     u"Runs when the walk leaves a directory only selection B has."},
    {u"Directory.Leave.AB", TMergedItem::lkDirectoryLeaveAB, true, true, false, false,
     u"Runs when the walk leaves a directory both selections have."},
};
// Which side's registrations a Tags element fills.
constexpr bool TagSides[] = {true, false};

}  // namespace

// The command takes Tags.A, Tags.B and then the lists of the table above, each of them optional
// and in this fixed order.
void TMergedFileSelectionsIterateXMLLoader::InitializeStates(TXMLStateHandler& H, TSubStateRecord& Sub)
{
    using L = TMergedFileSelectionsIterateXMLLoader;
    auto& a = FAttributes;
    TXmlAttributeList list;
    DeclareAttributeList(H, list,
                         {{&a.Condition, u"Condition"}, {&a.FileSelectionA, u"FileSelectionA"},
                          {&a.FileSelectionB, u"FileSelectionB"}, {&a.OwnsFileSelectionA, u"OwnsFileSelectionA"},
                          {&a.OwnsFileSelectionB, u"OwnsFileSelectionB"}, {&a.DirectoryInfoA, u"DirectoryInfoA"},
                          {&a.DirectoryInfoB, u"DirectoryInfoB"}, {&a.FileInfoA, u"FileInfoA"},
                          {&a.FileInfoB, u"FileInfoB"}});
    PXMLState in = nullptr, out = nullptr;
    DeclareCommandOf(FileManagementNamespace, H, Sub, u"MergedFileSelections.Iterate",
                     u"Walks two file selections side by side, pairing directories and files by name.", list,
                     TElementEvent::Of<&L::IterateStart>(this), TElementEvent::Of<&L::IterateEnd>(this), in, out, {});
    TXmlAttributeList tagList;
    // Both Tags elements use this list and therefore the same two handles; which selection a Tag
    // belongs to comes from the element data alone.
    DeclareAttributeList(H, tagList, {{&FTag, u"Tag"}, {&FIdentifier, u"Identifier"}});
    PXMLState afterA = H.CreateState(), from = H.CreateState();
    DeclareTags(H, u"Tags.A", u"Holds the tags of selection A that the commands inside test.", in, afterA, tagList, TElementEvent::Of<&L::TagStart>(this), DataOf(&TagSides[0]));
    DeclareTags(H, u"Tags.B", u"Holds the tags of selection B that the commands inside test.", afterA, from, tagList, TElementEvent::Of<&L::TagStart>(this), DataOf(&TagSides[1]));
    for (size_t k = 0; k < std::size(MergedLists); ++k) {
        // Of the ten rows, the first nine lead to new states and the tenth to the end of the
        // command.
        PXMLState to = k + 1 == std::size(MergedLists) ? out : H.CreateState();
        TXmlAttributeList none = NoAttributes(H);
        DeclareListElement(H, Sub, MergedLists[k].Name, MergedLists[k].Description, from, to,
                           TElementEvent::Of<&L::ListStart>(this),
                           TElementEvent::Of<&L::ListEnd>(this), DataOf(&MergedLists[k]), none);
        from = to;
    }
}

// Compiles the selections and keeps the names of the views for later. The names are not declared
// here, because which of them apply differs from list to list.
void TMergedFileSelectionsIterateXMLLoader::IterateStart(TElementContext& Context)
{
    IProcessBlockControl& control = *FProcessBlockControl;
    const auto& a = FAttributes;
    // Saves the whole state, names and flags included, so a nested command cannot alter what the
    // remaining lists of the outer one will declare.
    EnterBackup(FState, true);
    IPtr<IValueProvider> selectionA = GetValueProviderFromAttribute(Context, a.FileSelectionA, Utils::bxObject, Required);
    IPtr<IValueProvider> selectionB = GetValueProviderFromAttribute(Context, a.FileSelectionB, Utils::bxObject, Required);
    IPtr<IValueProvider> ownsA = GetValueProviderFromAttribute(Context, a.OwnsFileSelectionA, Utils::bxBoolean, Optional);
    IPtr<IValueProvider> ownsB = GetValueProviderFromAttribute(Context, a.OwnsFileSelectionB, Utils::bxBoolean, Optional);
    TSaveState& s = FState;
    // Fills in the name and answers whether the attribute was given; ListStart later tests that
    // answer instead of the name.
    const auto read = [&](PXmlAttribute Attribute, UnicodeString& Name) {
        return Context.AttributeValue(Attribute, Name, Optional) == TAttributeReturnValue::arOk;
    };
    s.RecHasDirectoryInfoA = read(a.DirectoryInfoA, s.RecDirectoryInfoA);
    s.RecHasDirectoryInfoB = read(a.DirectoryInfoB, s.RecDirectoryInfoB);
    s.RecHasFileInfoA = read(a.FileInfoA, s.RecFileInfoA);
    s.RecHasFileInfoB = read(a.FileInfoB, s.RecFileInfoB);
    TFileSelectionManager* manager = control.GetFileSelectionManager();
    IProcessFlowControl* flow = control.GetProcessFlowControl();
    const PPResultCache fileA = control.GetTemporaryVariable(), fileB = control.GetTemporaryVariable();
    const PPResultCache directoryA = control.GetTemporaryVariable(), directoryB = control.GetTemporaryVariable();
    // The four variables have the same type, so the compiler does not catch a swap: files come
    // first, then directories, A before B in each pair.
    auto* item = new TMergedItem(manager, flow, selectionA, selectionB, ownsA, ownsB, fileA, fileB, directoryA, directoryB);
    // TagStart and ListStart run later and reach the item through this field.
    s.RecProcessItem = item;
    AddProcessItem(Context, a.Condition, item, GetStackInfo(Context));
}

void TMergedFileSelectionsIterateXMLLoader::IterateEnd(TElementContext&) { LeaveBackup(FState); }

void TMergedFileSelectionsIterateXMLLoader::TagStart(TElementContext& Context)
{
    UnicodeString tag, identifier;
    Context.AttributeValue(FTag, tag, Required);
    Context.AttributeValue(FIdentifier, identifier, Required);
    TMergedItem& item = *FState.RecProcessItem;
    // Points to an entry of TagSides: true for a Tag inside Tags.A, false inside Tags.B. The same
    // tag name can thus be tested for each selection separately.
    const bool sideA = *static_cast<const bool*>(Context.Data());
    FProcessBlockControl->GetIdentifierRegister()->AddFunction(
        identifier, TagFunctionClass(), nullptr, nullptr,
        sideA ? item.GetTagRegistrationA(tag) : item.GetTagRegistrationB(tag));
}

// Directs the commands into the list of the row and declares the views that fit it. In File.A, for
// example, a script that names all four views gets DirectoryInfoA and FileInfoA, but neither of
// the B views, as that side has no matching file.
void TMergedFileSelectionsIterateXMLLoader::ListStart(TElementContext& Context)
{
    IProcessBlockControl& control = *FProcessBlockControl;
    const auto& row = *static_cast<const TMergedListRow*>(Context.Data());
    TMergedItem& item = *FState.RecProcessItem;
    const TSaveState& s = FState;
    // The target scope is opened before the private one, and ListEnd closes them the other way
    // round.
    control.EnterProcessItemTargetScope(&item.ProcessItems(row.Kind));
    control.EnterPrivateItemsScope(PrivateRegister);
    if (row.DirectoryA && s.RecHasDirectoryInfoA)
        DeclareView(control, s.RecDirectoryInfoA, item.DirectoryABoxedValue(), SelectionDirectoryType(control));
    if (row.DirectoryB && s.RecHasDirectoryInfoB)
        DeclareView(control, s.RecDirectoryInfoB, item.DirectoryBBoxedValue(), SelectionDirectoryType(control));
    if (row.FileA && s.RecHasFileInfoA)
        DeclareView(control, s.RecFileInfoA, item.FileABoxedValue(), SelectionFileType(control));
    if (row.FileB && s.RecHasFileInfoB)
        DeclareView(control, s.RecFileInfoB, item.FileBBoxedValue(), SelectionFileType(control));
}

// Drops the view names of this list first and then returns to the previous target list, so the
// next list starts with only the views of its own row.
void TMergedFileSelectionsIterateXMLLoader::ListEnd(TElementContext&)
{
    FProcessBlockControl->LeavePrivateItemsScope(false);
    FProcessBlockControl->LeaveProcessItemTargetScope();
}

}  // namespace Quorl::Loaders
