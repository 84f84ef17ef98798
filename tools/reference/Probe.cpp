// The probes. An element inside commands is tried in four places (the
// program's block, a task's Init, AfterInit and Block), each reached along
// the shortest way from the commands' entry through the elements that hold
// it; any other element along the shortest way from the Program root. The
// elements on the way carry the values their own probes settled on. An
// attribute's text starts as a marker of its own, so that the observer can
// tell which attribute a loader uses; a probe that fails on the marker gives
// the attribute the first value its use accepts (further ones on later
// failures), and a probe that fails on a required attribute left out gives
// it one. A probe stops when the program loads or its failure is no fault
// of an attribute. Optional attributes are then given one at a time, so that
// their uses show too.
#include "Probe.h"

#include <algorithm>
#include <fstream>

#include <cstdio>
#include <cstdlib>

#include "IdentReg/IdentifierRegister.h"
#include "Loomhall/ExceptionText.h"
#include "Loomhall/RunSession.h"
#include "Xml/Exceptions.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Strings.h"

namespace Reference {

using namespace Xml;
using Utils::TAttributeRead;
using Utils::TAttributeUse;

namespace {

constexpr char16_t CoreNamespace[] = u"urn:schemas-qel-quorling";
constexpr char16_t PackagesNamespace[] = u"urn:schemas-qel-scriptingpackages";

// The variables, report target, category and task every probe program declares.
constexpr const char16_t* ProbeVariables[][2] = {
    {u"ProbeVariant", u"Variant"},   {u"ProbeInteger", u"Integer"},   {u"ProbeString", u"string"},
    {u"ProbeBoolean", u"Boolean"},   {u"ProbeInt64", u"Int64"},       {u"ProbeCardinal", u"Cardinal"},
    {u"ProbeUInt64", u"UInt64"},     {u"ProbeExtended", u"Extended"}, {u"ProbeCurrency", u"Currency"},
    {u"ProbeInterface", u"IInterface"}, {u"ProbeObject", u"TObject"}, {u"ProbePointer", u"Pointer"},
};

// The values a use accepts, in the order tried.
std::vector<Text> Candidates(TAttributeUse Use, Utils::TBoxedValueKind Kind)
{
    switch (Use) {
    case TAttributeUse::auExpression:
        switch (Kind) {
        case Utils::bxBoolean: return {u"False"};
        case Utils::bxUInt32:
        case Utils::bxUInt64:
        case Utils::bxInt32:
        case Utils::bxInt64:
        case Utils::bxCurrency:
        case Utils::bxExtended: return {u"0", u"1"};
        case Utils::bxAnsiChar:
        case Utils::bxWideChar: return {u"'a'"};
        case Utils::bxAnsiString:
        case Utils::bxUnicodeString: return {u"''", u"'a'"};
        case Utils::bxObject: return {u"ObjNil", u"ProbeObject"};
        case Utils::bxInterface: return {u"IntNil", u"ProbeInterface"};
        case Utils::bxClass: return {u"TObject"};
        case Utils::bxPointer: return {u"ProbePointer", u"nil"};
        default: return {u"0", u"''", u"ProbeVariant", u"IntNil", u"ObjNil"};
        }
    case TAttributeUse::auStatement: return {u"ProbeInteger := 0"};
    case TAttributeUse::auVariable: {
        std::vector<Text> names;
        for (const auto& v : ProbeVariables) names.push_back(v[0]);
        return names;
    }
    case TAttributeUse::auTypeName: return {u"Integer", u"TObject", u"IInterface", u"ProbeDataClass"};
    case TAttributeUse::auField: return {u"ProbeDataClass.ProbeField"};
    case TAttributeUse::auReportTarget: return {u"ProbeTarget"};
    case TAttributeUse::auTask: return {u"ProbeTask"};
    case TAttributeUse::auTaskCategory: return {u"ProbeCategory"};
    case TAttributeUse::auNewVariable: return {};   // the marker is a fresh name already
    }
    return {};
}

// A literal the reader takes.
Text Literal(const TAttributeForm& Form)
{
    switch (Form.Read) {
    case TAttributeRead::arInteger: return u"0";
    case TAttributeRead::arBoolean: return u"false";
    case TAttributeRead::arKeyword:
    case TAttributeRead::arKeywords: return Form.Values.empty() ? Text() : Form.Values[0];
    case TAttributeRead::arNames:
    case TAttributeRead::arText: break;
    }
    return {};
}

Text Escape(const Text& Value)
{
    Text out;
    for (char16_t c : Value) {
        switch (c) {
        case u'&': out += u"&amp;"; break;
        case u'<': out += u"&lt;"; break;
        case u'>': out += u"&gt;"; break;
        case u'"': out += u"&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

using TValues = std::map<Text, Text>;

// What the observer saw, in order.
struct TEvent {
    bool Target;      // of the probed element's attributes
    bool IsRead;
    Text Attribute;   // the probed element's attribute, where Target
    TAttributeRead Read = TAttributeRead::arText;
    bool Required = false;
    std::vector<Text> Values;
    std::optional<int64_t> Default;
    TAttributeUse Use = TAttributeUse::auExpression;
    Utils::TBoxedValueKind Kind = Utils::bxNoValue;
    Text TypeName;
};

class TObserver : public Utils::IAttributeObserver {
public:
    // Declared takes the names the probed element makes, Scoped the members
    // of the registers that close.
    TObserver(std::map<const void*, Text> Target, const TValues& Given, const Text& Document,
              std::vector<TDeclaredName>& Declared, std::vector<TType>& Scoped)
        : FTarget(std::move(Target)), FGiven(Given), FDocument(Document), FDeclared(Declared), FScoped(Scoped)
    {
        Utils::SetAttributeObserver(this);
    }
    ~TObserver() { Utils::SetAttributeObserver(nullptr); }

    void AttributeRead(const void* Attribute, TAttributeRead Read, bool Required,
                       std::span<const Rtl::UnicodeStringView> Values, const int64_t* Default) override
    {
        const auto at = FTarget.find(Attribute);
        TEvent e{at != FTarget.end(), true, {}, {}, {}, {}, {}, {}, {}, {}};
        if (e.Target) e.Attribute = at->second;
        e.Read = Read;
        e.Required = Required;
        for (Rtl::UnicodeStringView v : Values) e.Values.emplace_back(v);
        if (Default) e.Default = *Default;
        FLastRead = e.Target ? e.Attribute : Text();
        Events.push_back(std::move(e));
    }
    void AttributeUsed(const Rtl::UnicodeString& Used, TAttributeUse Use, Utils::TBoxedValueKind Kind,
                       Rtl::UnicodeStringView TypeName) override
    {
        TEvent e{false, false, {}, {}, {}, {}, {}, {}, {}, {}};
        // A marker is the attribute's wherever it turns up; another text only
        // right after the element read it.
        for (const auto& [name, value] : FGiven)
            if (value == Used && value.starts_with(u"Probe") && value.find(u"Of") != Text::npos) {
                e.Target = true;
                e.Attribute = name;
            }
        if (!e.Target && !FLastRead.empty()) {
            // The attribute read last, else any of the element's with this text.
            const auto given = FGiven.find(FLastRead);
            if (given != FGiven.end() && given->second == Used) {
                e.Target = true;
                e.Attribute = FLastRead;
            } else {
                for (const auto& [name, value] : FGiven)
                    if (value == Used) {
                        e.Target = true;
                        e.Attribute = name;
                    }
            }
        }
        // A new name no attribute gave, while the element reads its own:
        // one it makes whatever the script writes. A name that stands in
        // for an attribute left out (its default: the attribute's own name,
        // or another attribute's text) is none.
        const auto standsIn = [&] {
            if (Used.empty() || std::any_of(FTarget.begin(), FTarget.end(),
                                            [&](const auto& T) { return T.second == Used && !FGiven.count(Used); }))
                return true;
            return std::any_of(FGiven.begin(), FGiven.end(), [&](const auto& G) {
                return G.second == Used || G.second == u"'" + Used + u"'";
            });
        };
        if (!e.Target && Use == TAttributeUse::auNewVariable && !FLastRead.empty() && !standsIn() &&
            FDocument.find(u"=\"" + Used + u"\"") == Text::npos &&
            std::none_of(FDeclared.begin(), FDeclared.end(), [&](const TDeclaredName& D) { return D.Name == Used; })) {
            TDeclaredName d{Used, Text(TypeName), {}};
            for (const auto& [name, value] : FGiven)
                if (!TypeName.empty() && value == TypeName) d.TypeFrom = name;
            FDeclared.push_back(std::move(d));
        }
        e.Use = Use;
        e.Kind = Kind;
        e.TypeName = Text(TypeName);
        Events.push_back(std::move(e));
    }
    void ScopeClosing(const void* Register) noexcept override
    {
        try {
            TNames names = ReadNames(*static_cast<const IdentReg::TIdentifierRegister*>(Register));
            for (TType& t : names.Types)
                if (!t.Methods.empty() || !t.Properties.empty()) FScoped.push_back(std::move(t));
        } catch (...) {
            // A register that cannot be read adds nothing.
        }
    }

    std::vector<TEvent> Events;

private:
    std::map<const void*, Text> FTarget;
    const TValues& FGiven;
    const Text& FDocument;
    std::vector<TDeclaredName>& FDeclared;
    std::vector<TType>& FScoped;
    Text FLastRead;
};

// How a probe ended: loaded, or failed in the probed element's start handler.
struct TOutcome {
    bool Loaded;
    bool StartFailed;
};

enum class TPlace { plBlock, plLoop, plTaskInit, plTaskAfterInit, plTaskBlock, plRoot };

class TProber {
public:
    TProber(Loomhall::TRunSession& Session, const TGrammar& Grammar, const std::string& Dir)
        : FSession(Session), FGrammar(Grammar), FFile(Dir + "/probe.xml")
    {
        for (const TElement& e : Grammar.Elements())
            for (PTransition t : e.Transitions) {
                FNamespaces.insert(Grammar.NamespaceOf(t));
                FElementOf[t] = &e - Grammar.Elements().data();
            }
        int n = 0;
        for (const Text& ns : FNamespaces)
            FPrefix[ns] = ns == CoreNamespace ? Text() : ns == PackagesNamespace ? Text(u"p") : u"n" + Rtl::FromUtf8(std::to_string(n++));
    }

    TProbes Run()
    {
        const std::vector<TElement>& elements = FGrammar.Elements();
        FForms.assign(elements.size(), {});
        FDeclared.assign(elements.size(), {});
        FSettled.assign(elements.size(), {});
        // The ways, from the commands' entry or from the root.
        std::map<PXMLState, std::map<PTransition, std::vector<PTransition>>> pathsFrom;
        std::vector<std::pair<size_t, size_t>> order;   // way length, element
        for (size_t i = 0; i < elements.size(); ++i) {
            const TElement& e = elements[i];
            if (e.Attributes.empty()) continue;
            for (PTransition t : e.Transitions) {
                const PXMLState from = e.UnderCommands ? CommandsEntryOf(t) : RootOf(t);
                if (!from) continue;
                if (!pathsFrom.count(from)) pathsFrom[from] = FGrammar.Paths(from);
                const auto found = pathsFrom[from].find(t);
                if (found == pathsFrom[from].end()) continue;
                FWay[i] = found->second;
                break;
            }
            if (FWay.count(i)) order.emplace_back(FWay[i].size(), i);
            if (const char* debug = std::getenv("TL_PROBE_DEBUG"); debug && Rtl::FromUtf8(debug) == e.Name)
                std::fprintf(stderr, "element %zu: way of %zu steps\n", i, FWay.count(i) ? FWay[i].size() : 0);
        }
        std::sort(order.begin(), order.end());
        const std::vector<TPlace> commandPlaces{TPlace::plBlock, TPlace::plLoop, TPlace::plTaskInit,
                                                TPlace::plTaskAfterInit, TPlace::plTaskBlock};
        for (const auto& [length, i] : order)
            ProbeAlong(i, FWay[i], elements[i].UnderCommands ? commandPlaces : std::vector<TPlace>{TPlace::plRoot});
        // A command that read nothing may want to stand in another: each
        // element holding commands is tried around it, its family's first.
        for (const auto& [length, i] : order) {
            if (!elements[i].UnderCommands || !FOutcome[i].StartFailed) continue;
            std::vector<std::pair<bool, size_t>> wrappers;
            for (const auto& [l, w] : order)
                if (w != i && elements[w].UnderCommands && elements[w].Content.find(CommandsSymbol) != Text::npos &&
                    !FOutcome[w].StartFailed)
                    wrappers.emplace_back(elements[w].Namespace != elements[i].Namespace, w);
            std::stable_sort(wrappers.begin(), wrappers.end(),
                             [](const auto& A, const auto& B) { return A.first < B.first; });
            for (const auto& [other, w] : wrappers) {
                std::vector<PTransition> way = FWay[w];
                way.insert(way.end(), FWay[i].begin(), FWay[i].end());
                if (ProbeAlong(i, way, {FPlace[w]}) && !FOutcome[i].StartFailed) break;
            }
        }
        TProbes probes{FForms, FDeclared, {}};
        // A member registered in several scopes is one.
        for (TType& t : FScoped) {
            auto same = std::find_if(probes.Scoped.Types.begin(), probes.Scoped.Types.end(),
                                     [&](const TType& O) { return O.Name == t.Name; });
            if (same == probes.Scoped.Types.end()) same = probes.Scoped.Types.insert(same, TType::Of(t.Name, t.Kind));
            for (TRoutine& m : t.Methods)
                if (std::none_of(same->Methods.begin(), same->Methods.end(), [&](const TRoutine& O) { return O.Name == m.Name; }))
                    same->Methods.push_back(std::move(m));
            for (TProperty& p : t.Properties)
                if (std::none_of(same->Properties.begin(), same->Properties.end(), [&](const TProperty& O) { return O.Name == p.Name; }))
                    same->Properties.push_back(std::move(p));
        }
        return probes;
    }

private:
    // The commands' entry of the grammar a command-world declaration belongs to.
    PXMLState CommandsEntryOf(PTransition T) const
    {
        return &FGrammar.HandlerOf(T) == &static_cast<const TXMLStateHandler&>(FSession.ProgramLoader())
                   ? FSession.ProgramLoader().ProcessBlockXMLLoader().ProcessingSubState().RecEntry
                   : nullptr;
    }
    PXMLState RootOf(PTransition T) const
    {
        const TXMLStateHandler& program = FSession.ProgramLoader();
        return &FGrammar.HandlerOf(T) == &program ? program.StartState() : nullptr;
    }

    // Probes the element along Way in each of Places and keeps the result
    // when it is better than the one before; answers whether it was.
    bool ProbeAlong(size_t Index, const std::vector<PTransition>& Way, const std::vector<TPlace>& Places)
    {
        FMarkerOwner = Rtl::FromUtf8(std::to_string(Index));
        FIndex = Index;
        const PTransition target = Way.back();
        std::map<const void*, Text> handles;
        for (PXmlAttribute a = target->RecAttributeHead; a; a = a->RecNext) handles[a] = FGrammar.AttributeName(target, a);
        // The best place: its start handler went through, else it read the most.
        const auto better = [](const TOutcome& A, size_t SeenA, const TOutcome& B, size_t SeenB) {
            return A.StartFailed != B.StartFailed ? !A.StartFailed : SeenA > SeenB;
        };
        size_t bestSeen = 0;
        TOutcome bestOutcome{false, true};
        TValues best;
        TAttributeForms forms;
        TPlace bestPlace = Places.front();
        for (TPlace place : Places) {
            TAttributeForms tried;
            TValues values;
            const TOutcome outcome = Settle(place, Way, handles, values, tried);
            const size_t seen = Seen(tried);
            if (place == Places.front() || better(outcome, seen, bestOutcome, bestSeen)) {
                bestSeen = seen;
                bestOutcome = outcome;
                best = values;
                forms = tried;
                bestPlace = place;
            }
            if (!outcome.StartFailed) break;
        }
        if (FProbed.count(Index) && !better(bestOutcome, bestSeen, FOutcome[Index], Seen(FForms[Index]))) return false;
        FOutcome[Index] = bestOutcome;
        FProbed.insert(Index);
        // Each attribute still unknown alone, for its use; then all of them
        // together, for what one reads only beside another.
        TValues all = best;
        for (const auto& [handle, name] : handles) {
            const TAttributeForm& f = forms[name];
            if (best.count(name) || (f.Seen && (f.Read != TAttributeRead::arText || f.Used))) continue;
            TValues values = best;
            values[name] = f.Seen ? Marker(name) : Marker(name);
            Settle(bestPlace, Way, handles, values, forms);
            all[name] = f.Seen && f.Read != TAttributeRead::arText ? Literal(f) : Marker(name);
        }
        if (all.size() > best.size()) Settle(bestPlace, Way, handles, all, forms);
        // An attribute read as required may be so only beside another one
        // (ResultType with Result): the element started without it. Or only
        // without another one (a name given as text or as an expression):
        // left out while every other is given, the element still loads.
        for (auto& [name, f] : forms) {
            if (!f.Seen || !f.Required) continue;
            if (!bestOutcome.StartFailed && !best.count(name)) {
                f.Required = false;
                continue;
            }
            if (!all.count(name)) continue;
            TValues without = all;
            without.erase(name);
            TAttributeForms scratch = forms;
            if (Settle(bestPlace, Way, handles, without, scratch).Loaded && !without.count(name)) f.Required = false;
        }
        FForms[Index] = forms;
        FSettled[Index] = best;
        FPlace[Index] = bestPlace;
        FWay[Index] = Way;
        return true;
    }

    static size_t Seen(const TAttributeForms& Forms)
    {
        size_t n = 0;
        for (const auto& [name, f] : Forms) n += f.Seen;
        return n;
    }

    // Loads until the program loads or fails on no attribute's account;
    // Values and Forms grow as it goes.
    TOutcome Settle(TPlace Place, const std::vector<PTransition>& Way, const std::map<const void*, Text>& Handles,
                    TValues& Values, TAttributeForms& Forms)
    {
        std::map<Text, size_t> candidate;
        for (int attempt = 0; attempt < 60; ++attempt) {
            TObserver observer(Handles, Values, FDocument, FDeclared[FIndex], FScoped);
            bool loaded = true;
            const Text at = u"on line " + Rtl::FromUtf8(std::to_string(WriteProbe(Place, Way, Values))) + u" ";
            bool startFailed = false;
            Text failure;
            try {
                FSession.SetFilename(Rtl::FromUtf8(FFile));
                FSession.LoadProgram();
            } catch (...) {
                loaded = false;
                for (Rtl::TObject* o = Loomhall::RaisedObject(std::current_exception()).get(); o;) {
                    auto* e = dynamic_cast<Rtl::Exception*>(o);
                    if (!e) break;
                    failure += e->Message() + u" / ";
                    startFailed = startFailed || (dynamic_cast<Xml::EStartElementEvent*>(e) &&
                                                  e->Message().find(at) != Text::npos);
                    o = e->InnerException();
                }
            }
            if (const char* debug = std::getenv("TL_PROBE_DEBUG"); debug && Rtl::FromUtf8(debug) == FGrammar.NameOf(Way.back())) {
                std::ifstream in(FFile);
                std::string doc((std::istreambuf_iterator<char>(in)), {});
                std::fprintf(stderr, "---- attempt %d\n%s\n", attempt, doc.c_str());
                for (const TEvent& e : observer.Events)
                    std::fprintf(stderr, "  %s %s %s r%d u%d k%d\n", e.Target ? "T" : "-", e.IsRead ? "read" : "use ",
                                 Rtl::ToUtf8(e.Attribute).c_str(), int(e.Read), int(e.Use), int(e.Kind));
                std::fprintf(stderr, "  failure: %s\n", Rtl::ToUtf8(failure).c_str());
            }
            Learn(observer.Events, Values, Forms);
            const TOutcome outcome{loaded, startFailed};
            // Only a failure of the element's own start can be an attribute's.
            if (loaded || !startFailed) return outcome;
            if (observer.Events.empty() || !observer.Events.back().Target) return outcome;
            const TEvent& last = observer.Events.back();
            const TAttributeForm& form = Forms[last.Attribute];
            if (last.IsRead) {
                // An attribute left out, required or needed here, is the attribute's fault.
                if (Values.count(last.Attribute)) return outcome;
                Values[last.Attribute] = last.Read == TAttributeRead::arText ? Marker(last.Attribute) : Literal(form);
                continue;
            }
            // The use refused the text: its next candidate.
            const std::vector<Text> values = Candidates(form.Use, form.Kind);
            size_t& next = candidate[last.Attribute];
            if (next >= values.size()) return outcome;
            Values[last.Attribute] = values[next++];
        }
        return {false, true};
    }

    void Learn(const std::vector<TEvent>& Events, const TValues& Values, TAttributeForms& Forms)
    {
        for (const TEvent& e : Events) {
            if (!e.Target) continue;
            TAttributeForm& f = Forms[e.Attribute];
            if (e.IsRead) {
                if (!f.Seen) f.Order = FOrder++;
                f.Seen = true;
                f.Required = f.Required || e.Required;
                f.Read = e.Read;
                if (!e.Values.empty()) f.Values = e.Values;
                if (e.Default) f.Default = e.Default;
                continue;
            }
            // The first use tells; a kind asked later of the same use adds to it.
            if (!f.Used) {
                f.Used = true;
                f.Use = e.Use;
                f.Kind = e.Kind;
                f.TypeName = e.TypeName;
                // A type another attribute names is that attribute's.
                if (e.Use == TAttributeUse::auNewVariable && !e.TypeName.empty())
                    for (const auto& [name, value] : Values)
                        if (name != e.Attribute && value == e.TypeName) f.TypeFrom = name;
            } else if (f.Use == e.Use && f.Kind == Utils::bxNoValue) {
                f.Kind = e.Kind;
            }
        }
    }

    // A text of the probed element's attribute that nothing else uses.
    Text Marker(const Text& Attribute) const { return u"Probe" + Attribute + u"Of" + FMarkerOwner; }

    // Answers the line of the probed element's start tag.
    int WriteProbe(TPlace Place, const std::vector<PTransition>& Way, const TValues& Target)
    {
        Text x = u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
        Text declarations;
        for (const auto& [ns, prefix] : FPrefix)
            declarations += u" xmlns" + (prefix.empty() ? Text() : u":" + prefix) + u"=\"" + ns + u"\"";
        std::vector<PTransition> open;
        const auto start = [&](PTransition T, const TValues& Values) {
            x += u"<" + Qualified(T);
            if (open.empty() && Place == TPlace::plRoot) x += declarations;
            for (const auto& [name, value] : Values) x += u" " + name + u"=\"" + Escape(value) + u"\"";
            x += u">\n";
            open.push_back(T);
        };
        const auto end = [&] {
            x += u"</" + Qualified(open.back()) + u">\n";
            open.pop_back();
        };
        Text closing;
        int line = 0;
        if (Place != TPlace::plRoot) {
            x += u"<p:Program" + declarations + u">\n";
            x += u"<p:ReportTargets><p:Target Identifier=\"ProbeTarget\"/></p:ReportTargets>\n";
            x += u"<TaskCategories><Category Identifier=\"ProbeCategory\"/></TaskCategories>\n";
            x += u"<Type><DataClass Identifier=\"ProbeDataClass\" DefaultConstructor=\"createonly\">"
                 u"<Field Identifier=\"ProbeField\" DataType=\"variant\"/></DataClass></Type>\n<Variables>\n";
            for (const auto& v : ProbeVariables)
                x += u"<Variable Identifier=\"" + Text(v[0]) + u"\" Type=\"" + Text(v[1]) + u"\"/>\n";
            x += u"</Variables>\n";
            if (Place == TPlace::plBlock) {
                x += u"<Block>\n";
                closing = u"</Block>\n</p:Program>\n";
            } else if (Place == TPlace::plLoop) {
                x += u"<Block><WhileLoop Expression=\"False\">\n";
                closing = u"</WhileLoop></Block>\n</p:Program>\n";
            } else {
                const Text phase = Place == TPlace::plTaskInit        ? u"Init"
                                   : Place == TPlace::plTaskAfterInit ? u"AfterInit"
                                                                       : u"Block";
                x += u"<Procedures><Task Identifier=\"ProbeTask\"><" + phase + u">\n";
                closing = u"</" + phase + u"></Task></Procedures>\n</p:Program>\n";
            }
        }
        for (size_t i = 0; i < Way.size(); ++i) {
            const PTransition t = Way[i];
            if (t->RecTransitionKind == TTransitionKind::tkEndElement) {
                end();
                continue;
            }
            const bool last = i + 1 == Way.size();
            if (last) line = 1 + static_cast<int>(std::count(x.begin(), x.end(), u'\n'));
            start(t, last ? Target : FSettled[FElementOf.at(t)]);
        }
        // The least the element must hold, so that the load can go on past it.
        if (!FCompletion.count(Way.back())) FCompletion[Way.back()] = FGrammar.Completion(Way.back());
        const auto complete = [&](const std::vector<PTransition>& Steps) {
            for (PTransition t : Steps) {
                if (t->RecTransitionKind == TTransitionKind::tkEndElement)
                    end();
                else
                    start(t, FSettled[FElementOf.at(t)]);
            }
        };
        complete(FCompletion[Way.back()]);
        // And the least each element around it must still hold.
        for (PXMLState after = Way.back()->RecExitTransition->RecToState; !open.empty();) {
            const PTransition around = open.back();
            const std::pair<PXMLState, PTransition> key{after, around};
            if (!FRest.count(key)) FRest[key] = FGrammar.Completion(after, around->RecExitTransition);
            if (FRest[key].empty()) break;
            complete(FRest[key]);
            after = around->RecExitTransition->RecToState;
        }
        while (!open.empty()) end();
        x += closing;
        std::ofstream(FFile, std::ios::binary | std::ios::trunc) << Rtl::ToUtf8(x);
        FDocument = x;
        return line;
    }

    Text Qualified(PTransition T) const
    {
        const Text& prefix = FPrefix.at(FGrammar.NamespaceOf(T));
        return (prefix.empty() ? Text() : prefix + u":") + FGrammar.NameOf(T);
    }

    Loomhall::TRunSession& FSession;
    const TGrammar& FGrammar;
    const std::string FFile;
    std::set<Text> FNamespaces;
    std::map<Text, Text> FPrefix;
    std::map<PTransition, size_t> FElementOf;
    std::map<size_t, std::vector<PTransition>> FWay;
    std::map<size_t, TPlace> FPlace;
    std::map<PTransition, std::vector<PTransition>> FCompletion;
    std::map<std::pair<PXMLState, PTransition>, std::vector<PTransition>> FRest;
    std::map<size_t, TOutcome> FOutcome;
    std::set<size_t> FProbed;
    std::vector<TAttributeForms> FForms;
    std::vector<std::vector<TDeclaredName>> FDeclared;
    std::vector<TType> FScoped;
    Text FDocument;
    size_t FIndex = 0;
    std::vector<TValues> FSettled;
    Text FMarkerOwner;
    int FOrder = 0;
};

}  // namespace

TProbes ProbeAttributes(Loomhall::TRunSession& Session, const TGrammar& Grammar, const std::string& Dir)
{
    return TProber(Session, Grammar, Dir).Run();
}

}  // namespace Reference
