// The loader of the system command family (namespace
// "urn:schemas-qel-quorling-sysutils"). Its elements are declared from one
// ordered table, one row per element with its attributes (Condition first)
// and its shape: the file, directory and process commands are commands
// without children; EnumerateProcesses and ConsoleBlock hold a body of
// commands; Directory.Iterate and the mask matches are parents whose child
// rows follow them, each child starting where the one before it ended.
#pragma once
#include <array>
#include <vector>

#include "Quorl/Loaders/CoreLoaders.h"
#include "Quorl/ProcessItems/ProcessingStateControl.h"

namespace Quorl::Loaders {

inline constexpr Rtl::UnicodeStringView SysUtilsNamespace = u"urn:schemas-qel-quorling-sysutils";

class TSysUtilsProcessItemXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TSysUtilsProcessItemXMLLoader, TAbstractProcessItemXMLLoader)
public:
    // The run's state control gives waits the close event; nullptr: none.
    explicit TSysUtilsProcessItemXMLLoader(ProcessItems::IProcessingStateControl* ProcessingStateControl = nullptr)
        : FProcessingStateControl(ProcessingStateControl)
    {
    }
    static constexpr size_t MaxAttributes = 9;
    // One element's attribute handles, in declaration order.
    using TAttributes = std::array<Xml::PXmlAttribute, MaxAttributes>;
    using TStart = void (TSysUtilsProcessItemXMLLoader::*)(Xml::TElementContext& Context, const TAttributes& A);
    // How an element stands in the grammar.
    enum class TShape : uint8_t {
        shCommand,     // a command without children
        shBlock,       // a command holding a body of commands
        shParent,      // a command whose children have states of their own
        shChild,       // a child of the parent above, ending in a new state
        shLastChild,   // a child of the parent above, ending at its exit
    };
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;
    void ResetToInitialState() override { FProcessItem = nullptr; }

private:
    // Every element starts and ends here; the row is found from the handles
    // the element was declared with.
    void ElementStart(Xml::TElementContext& Context);
    void ElementEnd(Xml::TElementContext& Context);

    void CopyFileStart(Xml::TElementContext& Context, const TAttributes& A);
    void MoveFileStart(Xml::TElementContext& Context, const TAttributes& A);
    void CompareFilesStart(Xml::TElementContext& Context, const TAttributes& A);
    void DeleteFileStart(Xml::TElementContext& Context, const TAttributes& A);
    void GetFileAttributesStart(Xml::TElementContext& Context, const TAttributes& A);
    void SetFileAttributesStart(Xml::TElementContext& Context, const TAttributes& A);
    void SetFileTimeStart(Xml::TElementContext& Context, const TAttributes& A);
    void GetFileTimeStart(Xml::TElementContext& Context, const TAttributes& A);
    void DeleteDirectoryStart(Xml::TElementContext& Context, const TAttributes& A);
    void CreateDirectoryStart(Xml::TElementContext& Context, const TAttributes& A);
    void CreateProcessStart(Xml::TElementContext& Context, const TAttributes& A);
    void EnumerateProcessesStart(Xml::TElementContext& Context, const TAttributes& A);
    void ShellExecuteStart(Xml::TElementContext& Context, const TAttributes& A);
    void WaitForStart(Xml::TElementContext& Context, const TAttributes& A);
    void ConsoleBlockStart(Xml::TElementContext& Context, const TAttributes& A);
    void ConsoleBlockEnd(Xml::TElementContext& Context, const TAttributes& A);
    void NetworkConnectStart(Xml::TElementContext& Context, const TAttributes& A);
    void NetworkDisconnectStart(Xml::TElementContext& Context, const TAttributes& A);
    void VolumeIterateStart(Xml::TElementContext& Context, const TAttributes& A);
    void ServiceStartStart(Xml::TElementContext& Context, const TAttributes& A);
    void ServiceManagerConnectBlockStart(Xml::TElementContext& Context, const TAttributes& A);
    void ServiceConnectBlockStart(Xml::TElementContext& Context, const TAttributes& A);
    void ServiceControlStart(Xml::TElementContext& Context, const TAttributes& A);
    void ServiceQueryInfoStart(Xml::TElementContext& Context, const TAttributes& A);
    void ServiceEnumDependentServicesStart(Xml::TElementContext& Context, const TAttributes& A);
    void DirectoryIterateStart(Xml::TElementContext& Context, const TAttributes& A);
    void DirectoryBlockStart(Xml::TElementContext& Context, const TAttributes& A);
    void FileBlockStart(Xml::TElementContext& Context, const TAttributes& A);
    void DirectoryProcessedBlockStart(Xml::TElementContext& Context, const TAttributes& A);
    void MaskMatchStart(Xml::TElementContext& Context, const TAttributes& A);
    void AnsiMaskMatchStart(Xml::TElementContext& Context, const TAttributes& A);
    void MaskStart(Xml::TElementContext& Context, const TAttributes& A);
    void CopyStart(Xml::TElementContext& Context, const TAttributes& A);
    void BlockStart(Xml::TElementContext& Context, const TAttributes& A);
    // Ends of a parent: its private scope, then FProcessItem restored.
    void ParentEnd(Xml::TElementContext& Context, const TAttributes& A);
    // Ends of a child block: its target scope, and its private scope when
    // it opened one.
    void TargetEnd(Xml::TElementContext& Context, const TAttributes& A);
    void TargetAndScopeEnd(Xml::TElementContext& Context, const TAttributes& A);
    void MaskMatchItemStart(Xml::TElementContext& Context, const TAttributes& A, bool Ansi);

    IPtr<IValueProvider> Value(Xml::TElementContext& Context, Xml::PXmlAttribute Attribute, TBoxedValueKind Kind,
                               bool Required);

    // The element table, in declaration order.
    struct TElementRow;
    static const TElementRow Elements[];
    // One attribute record per row of the element table, in its order.
    std::vector<TAttributes> FAttributes;
    // The Directory.Iterate or mask match whose children are being read.
    TBaseProcessItem* FProcessItem = nullptr;
    ProcessItems::IProcessingStateControl* FProcessingStateControl;
};

}  // namespace Quorl::Loaders
