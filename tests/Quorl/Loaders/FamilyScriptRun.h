// Runs small program files of the command families: a scratch folder, the
// program loader with the default families and the expression library (and
// whatever a test adds to the global register), the script thread. Run
// answers the message of what escaped (a load error with its causes, the
// outermost first, joined by " / "), empty when nothing did; Log keeps the
// information lines the script reported.
#pragma once
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "CodeUnits/UnitsRegistration.h"
#include "ProgramLoaderParts.h"

namespace familyscripts {

// Namespaces: p (packages), default (core), r (report), l (linked lists),
// d (dividers), c (code elements), x (XML).
inline const std::string ProgramOpen =
    "<p:Program xmlns:p='urn:schemas-qel-scriptingpackages' xmlns='urn:schemas-qel-quorling'"
    " xmlns:r='urn:schemas-qel-quorling-report' xmlns:l='urn:schemas-qel-quorling-linkedlist'"
    " xmlns:d='urn:schemas-qel-quorling-dividers' xmlns:c='urn:schemas-qel-quorling-codeparser'"
    " xmlns:x='urn:schemas-qel-quorling-xml'>";

struct TFamilyScriptRun : loaderparts::TProgramLoaderParts {
    std::filesystem::path Dir;
    loaderparts::TLog Log;

    using TRegister = std::function<void(IdentReg::TIdentifierRegister&, IdentReg::TStructuredTypeIdentifierRegistration&)>;
    explicit TFamilyScriptRun(const TRegister& Extra = {})
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tl-family-XXXXXX").string();
        Dir = ::mkdtemp(pattern.data());
        Start(Rtl::IPtr<Utils::IMultiTargetReporter>(new loaderparts::TRecordingReporter(Log)),
              [&](IdentReg::TIdentifierRegister& R, IdentReg::TStructuredTypeIdentifierRegistration& T) {
                  CodeUnits::RegisterCodeUnits(R, T);
                  if (Extra) Extra(R, T);
              });
    }
    ~TFamilyScriptRun()
    {
        Stop();
        std::filesystem::remove_all(Dir);
    }

    // Declarations go before the program's Block, Body into it.
    std::string RunScript(const std::string& Declarations, const std::string& Body)
    {
        Log.clear();
        const std::filesystem::path file = Dir / "script.xml";
        std::ofstream(file) << ProgramOpen + Declarations + "<Block>" + Body + "</Block></p:Program>";
        const auto failed = LoadAndRun(file.string(), Dir.string());
        loaderparts::KeepInformation(Log);
        return loaderparts::Messages(failed.get());
    }
};

// Whether Message holds Part.
inline bool Holds(const std::string& Message, const std::string& Part) { return Message.find(Part) != std::string::npos; }

}  // namespace familyscripts
