// Scripts of the system command family run end to end: program files
// written to a scratch folder, loaded by the program loader with the default
// families, the expression library and the system objects' members, run on
// the script thread. What the scripts report and what escapes are compared;
// "$D" in a script is the folder as a POSIX name, "$W" the same with
// backslashes.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "CodeUnits/UnitsRegistration.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "ProgramLoaderParts.h"
#include "Quorl/ProcessItems/SysUtilsProcessItems.h"
#include "Quorl/ProcessThread.h"
#include "Quorl/QuorlingGeneratedExpressionFunctions.h"
#include "Quorl/ScriptLoader.h"
#include "support/Raised.h"

namespace sysutilsscripts {

namespace fs = std::filesystem;
using loaderparts::TLog;

// Reports Expr (a number) as "What=<n>".
inline std::string Show(const std::string& What, const std::string& Expr)
{
    return "<r:Reporter.Information Text=\"Format('" + What + "=%d', " + Expr + ")\"/>";
}

// Reports Expr (a string).
inline std::string Say(const std::string& Expr) { return "<r:Reporter.Information Text=\"" + Expr + "\"/>"; }

// The members of the task, volume, file and directory objects, for a TRegister.
inline void RegisterGeneratedMembers(IdentReg::TIdentifierRegister& Register,
                                     IdentReg::TStructuredTypeIdentifierRegistration& Types)
{
    Quorl::QuorlingGeneratedExpressionFunctions::TRegInfo names;
    Quorl::FillGeneratedExpressionFunctionsRegInfo(names);
    Quorl::RegisterGeneratedExpressionFunctions(Register, Types, names);
}

struct TSysUtilsScripts : ::testing::Test, loaderparts::TProgramLoaderParts {
    fs::path Dir;
    TLog Log;
    // The program's Variables element, before its Block.
    std::string Variables;

    using TRegister = std::function<void(IdentReg::TIdentifierRegister&, IdentReg::TStructuredTypeIdentifierRegistration&)>;
    // Extra registers what a family's scripts need besides.
    explicit TSysUtilsScripts(TRegister Extra = {}) : FExtra(std::move(Extra))
    {
        std::string pattern = (fs::temp_directory_path() / "tl-sysutils-XXXXXX").string();
        Dir = ::mkdtemp(pattern.data());
        StartWith(nullptr);
    }
    // Starts the loader parts; Control is the run's state control.
    void StartWith(Quorl::ProcessItems::IProcessingStateControl* Control)
    {
        Services.RecProcessingStateControl = Control;
        Start(Rtl::IPtr<Utils::IMultiTargetReporter>(new loaderparts::TRecordingReporter(Log)),
              [&](IdentReg::TIdentifierRegister& Register, IdentReg::TStructuredTypeIdentifierRegistration& Types) {
                  CodeUnits::RegisterCodeUnits(Register, Types);
                  Quorl::ProcessItems::SysUtilsProcessItems::TRegInfo names;
                  Quorl::ProcessItems::FillSysUtilsProcessItemsRegInfo(names);
                  Quorl::ProcessItems::RegisterSysUtilsProcessItemsFunctions(Register, Types, names);
                  if (FExtra) FExtra(Register, Types);
              });
    }
    TRegister FExtra;

    ~TSysUtilsScripts() override
    {
        Stop();
        // Read-only folders are removable once they may be written again.
        std::error_code ec;
        for (auto e = fs::recursive_directory_iterator(Dir, ec); e != fs::recursive_directory_iterator(); e.increment(ec))
            if (!e->is_symlink()) fs::permissions(e->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(Dir);
    }

    std::string File(const std::string& Name) const { return (Dir / Name).string(); }
    void Write(const std::string& Name, const std::string& Text)
    {
        fs::create_directories((Dir / Name).parent_path());
        std::ofstream(Dir / Name) << Text;
    }
    std::string Read(const std::string& Name) const
    {
        std::ifstream in(Dir / Name);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::string Substitute(std::string Body) const
    {
        std::string w = Dir.string();
        std::replace(w.begin(), w.end(), '/', '\\');
        for (auto [key, value] : {std::pair{"$D", Dir.string()}, std::pair{"$W", w}})
            for (size_t at; (at = Body.find(key)) != std::string::npos;) Body.replace(at, 2, value);
        return Body;
    }

    // Loads and runs the block's body; answers the message of what escaped
    // (the load's error with its causes, or the run's), empty when nothing did.
    std::string Run(const std::string& Body)
    {
        Log.clear();
        Write("script.xml",
              Substitute("<p:Program xmlns:p='urn:schemas-qel-scriptingpackages' xmlns='urn:schemas-qel-quorling' "
                         "xmlns:r='urn:schemas-qel-quorling-report' xmlns:s='urn:schemas-qel-quorling-sysutils' "
                         "xmlns:f='urn:schemas-qel-quorling-filemanagement'>" +
                         Variables + "<Block>" + Body + "</Block></p:Program>"));
        const auto failed = LoadAndRun(File("script.xml"), Dir.string());
        loaderparts::KeepInformation(Log);
        // A load error carries its cause as inner exceptions.
        return loaderparts::Messages(failed.get());
    }
};

}  // namespace sysutilsscripts
