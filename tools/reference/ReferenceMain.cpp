// tessaloom-reference: writes the reference for script authors from the
// program's own tables, or checks that a folder holds exactly what it would
// write. It builds a run session as the program does, walks its loaders'
// grammars and its global register, loads probe programs to learn each
// attribute's form, and takes the descriptions from the UNIT.ref.md files
// beside the source units.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "Examples.h"
#include "Grammar.h"
#include "Loomhall/ExceptionText.h"
#include "Loomhall/RunSession.h"
#include "Names.h"
#include "Pages.h"
#include "Probe.h"
#include "Rtl/Strings.h"
#include "SilentView.h"
#include "Texts.h"
#include "Utils/ShowStatusUtils.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* Usage = "Usage: tessaloom-reference [--check] DIR\n";
// Only a failed check prints this. Its paths are relative, so the command has to be run from the
// root of the source tree.
constexpr const char* Regenerate = "  ninja -C build/test tessaloom-reference && build/test/tessaloom-reference docs/reference\n";

// Members an element registers for what it holds join their types'
// sections (a type the program does not know makes a section of its own).
void MergeScoped(Reference::TNames& Names, const Reference::TNames& Scoped)
{
    // For each scoped type this finds the section of the same name, or appends a new empty one of
    // the same kind, then adds the members that section lacks. A member whose name is already
    // there keeps its existing entry, so the program's own registration wins over the one learned
    // by a probe.
    for (const Reference::TType& s : Scoped.Types) {
        auto t = std::find_if(Names.Types.begin(), Names.Types.end(), [&](const auto& T) { return T.Name == s.Name; });
        if (t == Names.Types.end()) t = Names.Types.insert(Names.Types.end(), Reference::TType::Of(s.Name, s.Kind));
        // A member enters the type's list and, as Type.Member, the flat list All in the same step.
        // The two have to stay in agreement, so a new way of adding members must touch both.
        for (const auto& m : s.Methods)
            if (std::none_of(t->Methods.begin(), t->Methods.end(), [&](const auto& O) { return O.Name == m.Name; })) {
                t->Methods.push_back(m);
                Names.All.push_back(s.Name + u"." + m.Name);
            }
        for (const auto& p : s.Properties)
            if (std::none_of(t->Properties.begin(), t->Properties.end(), [&](const auto& O) { return O.Name == p.Name; })) {
                t->Properties.push_back(p);
                Names.All.push_back(s.Name + u"." + p.Name);
            }
        // Members are ordered without regard to case, and only after both loops, because the loops
        // append at the end.
        const auto byName = [](const auto& A, const auto& B) { return Rtl::UpperCase(A.Name) < Rtl::UpperCase(B.Name); };
        std::sort(t->Methods.begin(), t->Methods.end(), byName);
        std::sort(t->Properties.begin(), t->Properties.end(), byName);
    }
    std::sort(Names.All.begin(), Names.All.end());
}

std::string ReadText(const fs::path& File)
{
    // Binary mode keeps line endings as they are on disk, which the byte-for-byte comparison in
    // Run depends on. A file that cannot be opened gives an empty text.
    std::ifstream in(File, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Returns 0 when all is well, 1 when the descriptions or the folder do not fit, and 2 when the
// temporary directory cannot be made. Probing, reading names and building the pages are the same
// with and without Check; only what happens to the finished pages differs.
int Run(bool Check, const fs::path& Dir)
{
    // The session is given the view by reference, so the view is declared first and destroyed
    // last.
    Reference::TSilentView view;
    Loomhall::TRunSession session(view, Rtl::IPtr<Utils::IShowStatus>(new Utils::TThreadShowLastStatusProxy(nullptr, nullptr)));
    Quorl::TProgramLoader& program = session.ProgramLoader();
    Quorl::TLibraryLoader& library = program.LibraryManagmentServices().LibraryLoader();
    const Reference::TGrammar grammar({{&program, program.ProcessBlockXMLLoader().ProcessingSubState()},
                                       {&library, library.ProcessBlockXMLLoader().ProcessingSubState()}});

    std::string pattern = (fs::temp_directory_path() / "tessaloom-reference-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so pattern holds the real directory name
    // only after this call.
    if (!::mkdtemp(pattern.data())) {
        std::perror("tessaloom-reference: temporary directory");
        return 2;
    }
    const fs::path probeDir = pattern;
    const Reference::TProbes probes = Reference::ProbeAttributes(session, grammar, probeDir.string());
    fs::remove_all(probeDir);
    // Every name, those the program registers on first use included.
    session.GlobalIdentifierRegister().RegisterDeferredNames();
    Reference::TNames names = Reference::ReadNames(session.GlobalIdentifierRegister());
    // The scoped members have to be merged before Describe and WritePages run, since both work
    // from names.
    MergeScoped(names, probes.Scoped);
    std::vector<std::string> textProblems;
    const Reference::TTexts texts = Reference::ReadTexts(TL_SOURCE_DIR);
    const auto notes = Reference::Describe(texts, grammar.Elements(), probes.Forms, names, textProblems);
    for (const std::string& p : Reference::CheckExamples(session.GlobalIdentifierRegister(), Reference::Examples(texts)))
        textProblems.push_back(p);
    // unique drops only neighbouring duplicates, hence the sort before it. Sorting also makes the
    // report independent of the order in which the problems were found.
    std::sort(textProblems.begin(), textProblems.end());
    textProblems.erase(std::unique(textProblems.begin(), textProblems.end()), textProblems.end());
    std::string problems;
    for (const std::string& p : textProblems) problems += "  " + p + "\n";
    const Reference::TPages pages = Reference::WritePages(grammar, probes, notes, names);

    // Writing goes ahead even when the descriptions have problems: the pages are brought up to
    // date first, then the problems are printed and the result is 1.
    if (!Check) {
        fs::create_directories(Dir);
        // Pages that are no longer produced are deleted, or a later check would report them as not
        // written by the program. Files with another extension than .md are left alone.
        for (const auto& entry : fs::directory_iterator(Dir))
            if (entry.path().extension() == ".md" && !pages.count(entry.path().filename().string()))
                fs::remove(entry.path());
        for (const auto& [file, text] : pages) std::ofstream(Dir / file, std::ios::binary | std::ios::trunc) << text;
        if (problems.empty()) return 0;
        std::fprintf(stderr, "The descriptions (*.ref.md beside the units) do not fit the program:\n%s", problems.c_str());
        return 1;
    }

    // The folder as it is, page by page.
    Reference::TPages onDisk;
    // A folder that does not exist leaves onDisk empty, so each page is then reported as missing
    // instead of the run failing.
    if (fs::is_directory(Dir))
        for (const auto& entry : fs::directory_iterator(Dir))
            if (entry.path().extension() == ".md") onDisk[entry.path().filename().string()] = ReadText(entry.path());
    // The heading goes in front of the description problems only; the lines about the folder are
    // appended after it.
    if (!problems.empty()) problems = "  the descriptions (*.ref.md beside the units) do not fit the program:\n" + problems;
    for (const auto& [file, text] : pages) {
        const auto found = onDisk.find(file);
        if (found == onDisk.end())
            problems += "  missing: " + file + "\n";
        else if (found->second != text)
            problems += "  differs: " + file + "\n";
    }
    for (const auto& [file, text] : onDisk)
        if (!pages.count(file)) problems += "  not written by the program: " + file + "\n";
    // This looks at the pages read from the folder, not at those just generated, so it judges what
    // readers really have.
    for (const std::string& m : Reference::Missing(grammar, names, onDisk)) problems += "  not found: " + m + "\n";
    if (problems.empty()) return 0;
    std::fprintf(stderr,
                 "%s does not hold the reference the program writes:\n%s"
                 "Mend the descriptions, then regenerate the reference from the source tree with:\n%s",
                 Dir.string().c_str(), problems.c_str(), Regenerate);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    // check counts as 1 in the next test: two arguments are expected without it, three with it. A
    // lone --check leaves check false and is then refused because the last argument starts with a
    // dash.
    const bool check = argc == 3 && std::string(argv[1]) == "--check";
    if (argc != 2 + check || std::string(argv[argc - 1]).starts_with("-")) {
        std::fputs(Usage, stderr);
        return 2;
    }
    // The examples state what the fixed English settings give, whatever the user's locale.
    ::setenv("LC_ALL", "C", 1);
    // Exceptions from anywhere in Run end as exit code 2, which keeps 1 for a reference that does
    // not fit.
    try {
        return Run(check, argv[argc - 1]);
    } catch (...) {
        Loomhall::WriteExceptionText(Loomhall::RaisedObject(std::current_exception()).get());
        return 2;
    }
}
