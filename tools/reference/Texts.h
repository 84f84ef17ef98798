// The descriptions a script author reads beside each name and attribute.
// They are kept in files named UNIT.ref.md beside the unit that registers
// the names or declares the elements (src/CodeUnits/StringWrappers.ref.md
// beside StringWrappers.cpp), which only this tool reads: the program itself
// carries none of this text. A file is Markdown:
//
//   ## `Copy`                     a function, a type, or a member `Type.Member`
//   What it answers, one or more lines.
//
//   ## <CopyFile>, <MoveFile>     elements; <Task> in <ExecuteTasks> names one by its parent
//   - `FailIfExists` = `true`: an attribute's default, then its text
//   - `Source`: a required attribute's text
//   Stands but only in ...        a line that adds to where the elements stand
//
// A key may hold "*", which stands for any run of characters (`TMapping*.Add`,
// <*> for every element). For a name, a key without "*" wins over one with
// it; for an attribute, or the "Stands" line, the most particular element
// key that has one wins (a parent, then a name without "*", then a
// pattern).
#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Names.h"
#include "Probe.h"

namespace Reference {

struct TTextSource {
    std::string File;   // relative to the source folder
    int Line = 0;
    std::string Where() const { return File + ":" + std::to_string(Line); }
};

struct TNameText {
    std::string Key;    // without backquotes
    std::string Body;
    TTextSource Source;
};

struct TAttributeText {
    std::string Name;
    bool HasDefault = false;
    std::string Default;   // as written, backquotes kept
    std::string Body;
    TTextSource Source;
};

struct TElementText {
    std::string Name;      // the element's name, or a pattern
    std::string Parent;    // empty: any parent
    std::vector<TAttributeText> Attributes;
    TTextSource Source;
    std::string Stands;    // what a "Stands ..." line adds to where it stands; empty: nothing
};

struct TTexts {
    std::vector<TNameText> Names;
    std::vector<TElementText> Elements;
    std::vector<std::string> Problems;   // what could not be read
};

// An example a text states: `Expression` is `Value` (or is true, is false),
// a claim that the two compare equal. Only a call counts as one (the
// expression holds a parenthesis), so that prose such as "`L[0]` is the
// same" is no example.
struct TExample {
    std::string Expression;   // as written, without backquotes
    std::string Value;        // the same; True or False for "is true", "is false"
    TTextSource Source;
};

// Every example of the texts, each once.
std::vector<TExample> Examples(const TTexts& Texts);

// Every UNIT.ref.md under SourceDir/src, in the order of their paths.
TTexts ReadTexts(const std::filesystem::path& SourceDir);

// The same for one file's content (for the file named File).
void ParseTexts(const std::string& Content, const std::string& File, TTexts& Texts);

// Whether Pattern, where "*" stands for any run of characters, fits Name.
bool Fits(const std::string& Pattern, const std::string& Name);

// What the pages show of an attribute beside its form.
struct TAttributeNote {
    bool HasText = false;
    bool HasDefault = false;
    std::string Default;
    std::string Body;
};
// The notes of an element's attributes, by name, and what its text adds
// to where it stands.
struct TAttributeNotes : std::map<Text, TAttributeNote> {
    std::string Stands;
};

// Gives every function, type, member and property of Names its text, and
// answers one attribute-note map per element (Forms holds their forms, in
// the same order), with what the most particular section that says adds
// to where the element stands. What is wrong goes to Problems: a function, member,
// property or optional attribute without a text, an optional attribute
// without a default, a required one with a default, a stated default that
// is not the one the loader keeps, and a text that fits nothing the
// program has.
std::vector<TAttributeNotes> Describe(const TTexts& Texts, const std::vector<TElement>& Elements,
                                      const std::vector<TAttributeForms>& Forms, TNames& Names,
                                      std::vector<std::string>& Problems);

}  // namespace Reference
