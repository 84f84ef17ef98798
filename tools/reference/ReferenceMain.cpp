// tessaloom-reference: writes the reference for script authors from the
// program's own tables, or checks that a folder holds exactly what it would
// write. It builds a run session as the program does, walks its loaders'
// grammars and its global register, and loads probe programs to learn each
// attribute's form.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "Grammar.h"
#include "Loomhall/ExceptionText.h"
#include "Loomhall/RunSession.h"
#include "Names.h"
#include "Pages.h"
#include "Probe.h"
#include "Utils/ShowStatusUtils.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* Usage = "Usage: tessaloom-reference [--check] DIR\n";

// A session that shows nothing.
class TSilentView : public Loomhall::IRunSessionView {
public:
    void Post(std::function<void()>) override {}
    void SessionChanged(Loomhall::TFormUpdateItems) override {}
    void ClearReportPages() override {}
    Utils::IReportPage* AddReportPage(const Rtl::UnicodeString&) override { return nullptr; }
    void ShowException(const std::shared_ptr<Rtl::TObject>&) override {}
    void Close() override {}
};

std::string ReadText(const fs::path& File)
{
    std::ifstream in(File, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int Run(bool Check, const fs::path& Dir)
{
    TSilentView view;
    Loomhall::TRunSession session(view, Rtl::IPtr<Utils::IShowStatus>(new Utils::TThreadShowLastStatusProxy(nullptr, nullptr)));
    Quorl::TProgramLoader& program = session.ProgramLoader();
    Quorl::TLibraryLoader& library = program.LibraryManagmentServices().LibraryLoader();
    const Reference::TGrammar grammar({{&program, program.ProcessBlockXMLLoader().ProcessingSubState()},
                                       {&library, library.ProcessBlockXMLLoader().ProcessingSubState()}});

    std::string pattern = (fs::temp_directory_path() / "tessaloom-reference-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("tessaloom-reference: temporary directory");
        return 2;
    }
    const fs::path probes = pattern;
    const auto forms = Reference::ProbeAttributes(session, grammar, probes.string());
    fs::remove_all(probes);
    const Reference::TNames names = Reference::ReadNames(session.GlobalIdentifierRegister());
    const Reference::TPages pages = Reference::WritePages(grammar, forms, names);

    if (!Check) {
        fs::create_directories(Dir);
        for (const auto& entry : fs::directory_iterator(Dir))
            if (entry.path().extension() == ".md" && !pages.count(entry.path().filename().string()))
                fs::remove(entry.path());
        for (const auto& [file, text] : pages) std::ofstream(Dir / file, std::ios::binary | std::ios::trunc) << text;
        return 0;
    }

    // The folder as it is, page by page.
    Reference::TPages onDisk;
    if (fs::is_directory(Dir))
        for (const auto& entry : fs::directory_iterator(Dir))
            if (entry.path().extension() == ".md") onDisk[entry.path().filename().string()] = ReadText(entry.path());
    std::string problems;
    for (const auto& [file, text] : pages) {
        const auto found = onDisk.find(file);
        if (found == onDisk.end())
            problems += "  missing: " + file + "\n";
        else if (found->second != text)
            problems += "  differs: " + file + "\n";
    }
    for (const auto& [file, text] : onDisk)
        if (!pages.count(file)) problems += "  not written by the program: " + file + "\n";
    for (const std::string& m : Reference::Missing(grammar, names, onDisk)) problems += "  not found: " + m + "\n";
    if (problems.empty()) return 0;
    std::fprintf(stderr,
                 "%s does not hold the reference the program writes:\n%s"
                 "Regenerate it from the source tree with:\n"
                 "  ninja -C build/test tessaloom-reference && build/test/tessaloom-reference docs/reference\n",
                 Dir.string().c_str(), problems.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool check = argc == 3 && std::string(argv[1]) == "--check";
    if (argc != 2 + check || std::string(argv[argc - 1]).starts_with("-")) {
        std::fputs(Usage, stderr);
        return 2;
    }
    try {
        return Run(check, argv[argc - 1]);
    } catch (...) {
        Loomhall::WriteExceptionText(Loomhall::RaisedObject(std::current_exception()).get());
        return 2;
    }
}
