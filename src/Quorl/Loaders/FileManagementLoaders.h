// The loaders of the file-management command family (namespace
// "urn:schemas-qel-quorling-filemanagement"), registered as one group:
// FileSelection.Create builds a file selection template from its nested
// directory and file rules, FileSelection.Iterate and
// MergedFileSelections.Iterate declare their lists, their view locals and
// their tag functions.
#pragma once
#include <memory>

#include "Quorl/FileSelectionManager.h"
#include "Quorl/Loaders/CoreLoaders.h"

namespace Quorl::ProcessItems {
class TFileSelectionCreateProcessItem;
class TFileSelectionIterateProcessItem;
class TMergedFileSelectionsIterateProcessItem;
}  // namespace Quorl::ProcessItems

namespace Quorl::Loaders {

inline constexpr Rtl::UnicodeStringView FileManagementNamespace = u"urn:schemas-qel-quorling-filemanagement";

class TFileManagementXMLLoaders : public TGroupedProcessItemXMLLoader {
    RTL_CLASS(TFileManagementXMLLoaders, TGroupedProcessItemXMLLoader)
public:
    TFileManagementXMLLoaders() { Init(); }
    void Init() override;
};

class TFileSelectionCreateXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TFileSelectionCreateXMLLoader, TAbstractProcessItemXMLLoader)
public:
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;

private:
    // The rule attributes, in this order: Enabled, EnabledChilds (directories)
    // or Include (files), AlwaysIncludeDirectoryOnMatch (directories),
    // ContinueOnMatch, TaggingEnabled, Tags, then the rule's own (Name, Mask
    // or Expression).
    struct TRuleAttributes {
        Xml::PXmlAttribute Enabled, EnabledChilds, Include, AlwaysIncludeDirectoryOnMatch, ContinueOnMatch,
            TaggingEnabled, Tags, Own;
    };
    enum TRuleKind : uint8_t { rkDirectory, rkDirectoryMaskMatch, rkDirectoryExpressionMatch, rkFile, rkFileMaskMatch,
                               rkFileExpressionMatch, rkCount };
    // The command whose template is being read.
    struct TStackData {
        ProcessItems::TFileSelectionCreateProcessItem* RecProcessItem = nullptr;
        UnicodeString RecFileInfoIdentifier, RecDirectoryInfoIdentifier;
        TFileSelectionManager* RecFileSelectionManager = nullptr;
        TFileSelectionTemplate* RecRoot = nullptr;
    };
    // The node that receives the rules of the current level, its list node
    // and its name-list file item (nil until a Directory, a File starts one).
    struct TDirectoryLevelData {
        TChildItemsDirectoryNode* RecDirectory = nullptr;
        TListDirectoryNode* RecListDirectory = nullptr;
        TListMatchFileItem* RecFileList = nullptr;
    };

    void CreateStart(Xml::TElementContext& Context);
    void CreateEnd(Xml::TElementContext& Context);
    void ProgressDirectoryStart(Xml::TElementContext& Context);
    void ProgressFileStart(Xml::TElementContext& Context);
    void ProgressEnd(Xml::TElementContext& Context);
    // A progress list's target and private scope, with its view local when named.
    void ProgressStart(TOwnedProcessItemList& List, const UnicodeString& Identifier, PPResultCache Variable,
                       PRegistrationBaseRecord Type);
    void RuleStart(Xml::TElementContext& Context);
    void DirectoryRuleEnd(Xml::TElementContext& Context);
    TTagIndexes ParseTags(Xml::TElementContext& Context, Xml::PXmlAttribute Attribute);
    // The rule's expression, compiled where the view local is declared when its name was given.
    IPtr<IValueProvider> RuleExpression(Xml::TElementContext& Context, Xml::PXmlAttribute Attribute, bool Directory);

    struct TCreateAttributes {
        Xml::PXmlAttribute Condition, Path, FileInfo, DirectoryInfo, ExtendedFileData, FileSelection;
    } FCreateAttributes{};
    TRuleAttributes FRuleAttributes[rkCount]{};
    TStackData FStackData;
    TDirectoryLevelData FLevel;
};

class TFileSelectionIterateXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TFileSelectionIterateXMLLoader, TAbstractProcessItemXMLLoader)
public:
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;
    void ResetToInitialState() override { FProcessItem = nullptr; }

private:
    void IterateStart(Xml::TElementContext& Context);
    void IterateEnd(Xml::TElementContext& Context);
    void TagStart(Xml::TElementContext& Context);
    void ListStart(Xml::TElementContext& Context);
    void FileStart(Xml::TElementContext& Context);
    void ListEnd(Xml::TElementContext& Context);
    void FileEnd(Xml::TElementContext& Context);

    struct TIterateAttributes {
        Xml::PXmlAttribute Condition, FileSelection, DirectoryInfo, OwnsFileSelection;
    } FAttributes{};
    Xml::PXmlAttribute FFileInfo = nullptr;
    Xml::PXmlAttribute FTag = nullptr, FIdentifier = nullptr;
    ProcessItems::TFileSelectionIterateProcessItem* FProcessItem = nullptr;
};

class TMergedFileSelectionsIterateXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TMergedFileSelectionsIterateXMLLoader, TAbstractProcessItemXMLLoader)
public:
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;
    void ResetToInitialState() override { FState = {}; }

private:
    // The state of the element being read.
    struct TSaveState {
        ProcessItems::TMergedFileSelectionsIterateProcessItem* RecProcessItem = nullptr;
        UnicodeString RecDirectoryInfoA, RecDirectoryInfoB, RecFileInfoA, RecFileInfoB;
        bool RecHasDirectoryInfoA = false, RecHasDirectoryInfoB = false, RecHasFileInfoA = false,
             RecHasFileInfoB = false;
    };
    void IterateStart(Xml::TElementContext& Context);
    void IterateEnd(Xml::TElementContext& Context);
    void TagStart(Xml::TElementContext& Context);
    void ListStart(Xml::TElementContext& Context);
    void ListEnd(Xml::TElementContext& Context);

    struct TMergedAttributes {
        Xml::PXmlAttribute Condition, FileSelectionA, FileSelectionB, OwnsFileSelectionA, OwnsFileSelectionB,
            DirectoryInfoA, DirectoryInfoB, FileInfoA, FileInfoB;
    } FAttributes{};
    Xml::PXmlAttribute FTag = nullptr, FIdentifier = nullptr;
    TSaveState FState;
};

}  // namespace Quorl::Loaders
