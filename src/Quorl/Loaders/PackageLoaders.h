// The root elements of script files. A program file's Program root holds
// the report targets (Target, TargetAlias, optionally cached) and the
// configuration text (Config) ahead of the program content; a library
// file's Library root holds only library content. Both hand their content
// to the process-block loader's grammar.
#pragma once
#include <memory>

#include "Quorl/ReportTargetManager.h"
#include "Utils/StringUtils.h"
#include "Xml/XMLStateHandler.h"

namespace Quorl::Loaders {

class TProcessBlockXMLLoader;

class TScriptXMLLoader : public Rtl::TObject {
    RTL_CLASS(TScriptXMLLoader, Rtl::TObject)
public:
    // The process-block loader is not owned and must outlive this loader.
    explicit TScriptXMLLoader(TProcessBlockXMLLoader& ProcessBlockXMLLoader) noexcept
        : FProcessBlockXMLLoader(ProcessBlockXMLLoader)
    {
    }
    TProcessBlockXMLLoader& ProcessBlockXMLLoader() const noexcept { return FProcessBlockXMLLoader; }

private:
    TProcessBlockXMLLoader& FProcessBlockXMLLoader;
};

class TProgramXMLLoader : public TScriptXMLLoader {
    RTL_CLASS(TProgramXMLLoader, TScriptXMLLoader)
public:
    using TScriptXMLLoader::TScriptXMLLoader;

    // Program with ReportTargets and Config between StartState and EndState.
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::PXMLState StartState, Xml::PXMLState EndState);

    // The configuration text of the program being loaded, exactly as written.
    const Rtl::UnicodeString& ConfigData() const noexcept { return FConfigData; }
    void SetConfigData(const Rtl::UnicodeString& Value) { FConfigData = Value; }
    // Set for the duration of a program load.
    IReportTargetManager* ReportTargetManager() const noexcept { return FReportTargetManager.get(); }
    void SetReportTargetManager(IReportTargetManager* Value) { FReportTargetManager = Rtl::IPtr<IReportTargetManager>(Value); }

private:
    void CachedReport(Xml::TElementContext& Context);
    void RegisterTarget(Xml::TElementContext& Context);
    void RegisterAlias(Xml::TElementContext& Context);
    void OpenText(Xml::TElementContext& Context);
    void AppendText(const Rtl::Char* Chars, int32_t Count);
    void CloseText(Xml::TElementContext& Context);
    IReportTargetManager& Manager() const;

    struct {
        Xml::PXmlAttribute Identifier, Description;
    } FTargetAttributes{};
    struct {
        Xml::PXmlAttribute Alias, TargetIdentifier;
    } FTargetAliasAttributes{};
    struct {
        Xml::PXmlAttribute Cached;
    } FReportTargetsAttributes{};
    Rtl::UnicodeString FConfigData;
    std::unique_ptr<Utils::TUnicodeStringStream> FUnicodeStringStream;   // while Config is open
    Rtl::IPtr<IReportTargetManager> FReportTargetManager;
};

class TLibraryXMLLoader : public TScriptXMLLoader {
    RTL_CLASS(TLibraryXMLLoader, TScriptXMLLoader)
public:
    using TScriptXMLLoader::TScriptXMLLoader;

    // Library between StartState and EndState.
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::PXMLState StartState, Xml::PXMLState EndState);
};

}  // namespace Quorl::Loaders
