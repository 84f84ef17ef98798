// Matching the description files against what the program has: each name
// and each element's attributes find their text, and each text must fit
// something, so that neither side can drift from the other.
#include <algorithm>
#include <cctype>
#include <set>

#include "Rtl/Strings.h"
#include "Texts.h"

namespace Reference {

namespace {

using Utils::TAttributeRead;

// Joins the parsed description texts to the program's names and to its elements' attributes,
// collecting mismatches as lines in Problems instead of stopping at the first. Describe() first
// writes texts into Names through slots that point at the description fields, then builds notes
// that run parallel to Elements. In both halves a more particular text beats a general one, and
// what was used is remembered so that leftover texts can be reported at the end. CheckDefault()
// compares stated defaults with those of the attribute forms. The program's names are turned into
// UTF-8 by U() first, as the texts are keyed in it.
std::string U(const Text& S) { return Rtl::ToUtf8(S); }

// A star makes a key a pattern: such name texts stay out of the exact lookup, and such element
// sections rank below those with a full name.
bool HasStar(const std::string& S) { return S.find('*') != std::string::npos; }

std::string Unquoted(const std::string& S)
{
    // The size check keeps a lone backtick from counting as both the opening and the closing one.
    // `-1` in backticks becomes -1; text quoted at one end only stays as it is.
    return S.size() >= 2 && S.front() == '`' && S.back() == '`' ? S.substr(1, S.size() - 2) : S;
}

// The names a text may describe, with the field that takes it; Required
// marks those that must have one.
struct TSlot {
    std::string Name;
    // Points into Names, whose lists must therefore not grow or move while the slots are in use.
    std::string* Description;
    bool Required;
};

// A stated default that is a literal of the attribute's form must be the
// one the loader keeps; any other wording (a phrase) is the text's own.
void CheckDefault(const TAttributeForm& Form, const TAttributeText& T, const std::string& Element,
                  std::vector<std::string>& Problems)
{
    // Without a known default there is nothing to compare with.
    if (!Form.Default) return;
    const std::string v = Unquoted(T.Default);
    std::string given = v, kept;
    bool literal = false;
    switch (Form.Read) {
    case TAttributeRead::arBoolean:
        // The reader takes "true" and "false" in lower case only: `True` is a wrong default.
        for (char& c : given) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        literal = given == "true" || given == "false";
        // The lowered copy only tells a literal from a phrase; the comparison below needs the
        // spelling as written. `False` is thus a literal and gets reported, while "as the parent"
        // is a phrase and passes.
        given = v;
        kept = *Form.Default ? "true" : "false";
        break;
    case TAttributeRead::arInteger:
        // The comparison is one of text, not of value: "07" is a literal and does not equal a kept
        // "7", so it is reported. "10 lines" has other characters and passes as a phrase.
        literal = !v.empty() && v.find_first_not_of("-0123456789") == std::string::npos;
        kept = std::to_string(*Form.Default);
        break;
    case TAttributeRead::arKeyword:
        // A reader that keeps no word when the attribute is absent tells nothing.
        if (*Form.Default < 0 || size_t(*Form.Default) >= Form.Values.size()) return;
        // A word that is not among the form's values counts as a phrase and is left alone.
        literal = std::any_of(Form.Values.begin(), Form.Values.end(), [&](const Text& W) { return U(W) == v; });
        kept = U(Form.Values[size_t(*Form.Default)]);
        break;
    // The other kinds of attribute have no literal form known here, so their defaults go
    // unchecked.
    default: return;
    }
    if (literal && given != kept)
        Problems.push_back(T.Source.Where() + ": the default of " + T.Name + " of " + Element + " is " + kept +
                           ", not " + v);
}

}  // namespace

// Changes Names in place, appends to Problems and returns one entry for each element, at the same
// index as in Elements. Forms is matched by that index too and may be shorter; elements beyond its
// end have no form.
std::vector<TAttributeNotes> Describe(const TTexts& Texts, const std::vector<TElement>& Elements,
                                      const std::vector<TAttributeForms>& Forms, TNames& Names,
                                      std::vector<std::string>& Problems)
{
    Problems.insert(Problems.end(), Texts.Problems.begin(), Texts.Problems.end());

    // ---- names ----
    std::vector<TSlot> slots;
    // The loops go by reference because the slots keep the address of each description; with
    // copies the texts would be lost.
    for (TRoutine& r : Names.Functions) slots.push_back({U(r.Name), &r.Description, true});
    for (TType& t : Names.Types) {
        // Types may go without a text, but their methods and properties may not. Those are keyed
        // with the type's name in front, as in "Type.Method".
        slots.push_back({U(t.Name), &t.Description, false});
        for (TRoutine& m : t.Methods) slots.push_back({U(t.Name + u"." + m.Name), &m.Description, true});
        for (TProperty& p : t.Properties) slots.push_back({U(t.Name + u"." + p.Name), &p.Description, true});
    }
    std::map<std::string, const TNameText*> exact;
    std::vector<const TNameText*> patterns;
    for (const TNameText& n : Texts.Names) {
        if (HasStar(n.Key)) {
            patterns.push_back(&n);
            continue;
        }
        // emplace leaves an existing entry alone, so of two texts with one key the first is used
        // and the second reported.
        const auto [at, added] = exact.emplace(n.Key, &n);
        if (!added) Problems.push_back(n.Source.Where() + ": `" + n.Key + "` is described at " + at->second->Source.Where() + " already");
    }
    std::set<const TNameText*> used;
    for (const TSlot& s : slots) {
        const TNameText* text = nullptr;
        // An exact key settles the matter: patterns that fit the same name are not tried and raise
        // no ambiguity.
        if (const auto e = exact.find(s.Name); e != exact.end()) {
            text = e->second;
        } else {
            for (const TNameText* p : patterns) {
                if (!Fits(p->Key, s.Name)) continue;
                if (text) Problems.push_back("`" + s.Name + "` fits both `" + text->Key + "` (" + text->Source.Where() +
                                             ") and `" + p->Key + "` (" + p->Source.Where() + ")");
                // With several fitting patterns the last one is taken, and each one after the
                // first is reported along with its predecessor.
                text = p;
            }
        }
        // Several overloads or registrations of one name share a slot name.
        if (text) {
            *s.Description = text->Body;
            // Texts are remembered by address, which works because Texts is const and stays in
            // place throughout.
            used.insert(text);
        } else if (s.Required) {
            Problems.push_back("no description of `" + s.Name + "`");
        }
    }
    for (const TNameText& n : Texts.Names)
        if (!used.count(&n)) Problems.push_back(n.Source.Where() + ": `" + n.Key + "` is no name the program has");

    // ---- attributes ----
    const std::vector<TElement>& elements = Elements;
    std::vector<TAttributeNotes> notes(elements.size());
    // Relies on Where() telling any two items apart; items sharing a place would count as used
    // together.
    std::set<std::string> chosen;   // the items used, by where they stand
    std::vector<bool> fitsSome(Texts.Elements.size(), false);
    for (size_t i = 0; i < elements.size(); ++i) {
        const TElement& e = elements[i];
        const std::string name = U(e.Name);
        // The sections that fit, with how particular each is.
        std::vector<std::pair<int, size_t>> fitting;
        for (size_t s = 0; s < Texts.Elements.size(); ++s) {
            const TElementText& t = Texts.Elements[s];
            if (!Fits(t.Name, name)) continue;
            // A section with a parent fits when that parent is among the element's; its text then
            // goes to the element as a whole, as notes are not kept by parent.
            if (!t.Parent.empty() && !e.Parents.count(Rtl::FromUtf8(t.Parent))) continue;
            // A named parent ranks 3, with or without a star in the name; a full name alone ranks
            // 2, and a pattern alone 1.
            fitting.emplace_back(!t.Parent.empty() ? 3 : HasStar(t.Name) ? 1 : 2, s);
            fitsSome[s] = true;
        }
        // Where it stands, as the most particular section that says so adds it.
        const TElementText* stands = nullptr;
        // Below the lowest rank, so the first section with such a text is taken and stands is set
        // before the equal-rank branch reads it.
        int standsLevel = 0;
        for (const auto& [l, s] : fitting) {
            const TElementText& t = Texts.Elements[s];
            if (t.Stands.empty()) continue;
            if (l > standsLevel) {
                // A tie keeps the earlier section, and is reported only when the two texts differ.
                stands = &t, standsLevel = l;
            } else if (l == standsLevel && stands->Stands != t.Stands) {
                Problems.push_back(t.Source.Where() + ": where " + name + " stands is said at " + stands->Source.Where() +
                                   " too");
            }
        }
        if (stands) notes[i].Stands = stands->Stands;
        for (const auto& [attribute, handles] : e.Attributes) {
            const std::string a = U(attribute);
            // Chosen for each attribute separately: a section with the full name overrides a
            // pattern only for the attributes it lists, and the pattern's texts still serve for
            // the others.
            const TAttributeText* best = nullptr;
            int level = 0;
            for (const auto& [l, s] : fitting)
                for (const TAttributeText& item : Texts.Elements[s].Attributes) {
                    if (item.Name != a) continue;
                    if (l > level) {
                        best = &item, level = l;
                    } else if (l == level && best && best->Body != item.Body) {
                        Problems.push_back(item.Source.Where() + ": " + a + " of " + name + " is described at " +
                                           best->Source.Where() + " too");
                    }
                }
            // Stays null when the element has no form or the form lacks this attribute. Optional
            // and required are then both false, and the checks below pass it by.
            const TAttributeForm* form = i < Forms.size() && Forms[i].count(attribute) ? &Forms[i].at(attribute) : nullptr;
            const bool optional = form && form->Seen && !form->Required;
            const bool required = form && form->Seen && form->Required;
            if (!best) {
                // Only an optional attribute must have a text; a required one without any goes
                // unreported, and no note is made for it.
                if (optional) Problems.push_back("no description of attribute " + a + " of " + name);
                continue;
            }
            // Marks the winning item alone. One that is outranked here must win for another
            // element to count as used.
            chosen.insert(best->Source.Where());
            TAttributeNote& note = notes[i][attribute];
            note = {true, best->HasDefault, best->Default, best->Body};
            if (optional && !best->HasDefault)
                Problems.push_back(best->Source.Where() + ": attribute " + a + " of " + name + " is optional: state its default");
            if (optional && best->Body.empty())
                Problems.push_back(best->Source.Where() + ": attribute " + a + " of " + name + " has a default but no text");
            if (required && best->HasDefault)
                Problems.push_back(best->Source.Where() + ": attribute " + a + " of " + name + " is required: give it no default");
            // Optional implies that form is not null, so it can be dereferenced here.
            if (optional && best->HasDefault) CheckDefault(*form, *best, name, Problems);
        }
    }
    for (size_t s = 0; s < Texts.Elements.size(); ++s) {
        const TElementText& t = Texts.Elements[s];
        const std::string key = "<" + t.Name + ">" + (t.Parent.empty() ? "" : " in <" + t.Parent + ">");
        // A section that fits nothing is reported once, and the skip spares a further line for
        // each of its attributes.
        if (!fitsSome[s]) {
            Problems.push_back(t.Source.Where() + ": " + key + " is no element the program has");
            continue;
        }
        for (const TAttributeText& item : t.Attributes)
            if (!chosen.count(item.Source.Where()))
                Problems.push_back(item.Source.Where() + ": " + key + " has no attribute " + item.Name +
                                   " that this text describes");
    }
    return notes;
}

}  // namespace Reference
