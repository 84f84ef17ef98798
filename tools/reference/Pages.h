// The reference as Markdown pages: an index, one page per element family
// (the core namespace split into program structure and commands), and the
// pages of names (functions, constants, enumerations, classes, interfaces,
// other types). Pages are sorted and carry no dates or paths, so that the
// same program always writes the same bytes.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "Grammar.h"
#include "Names.h"
#include "Probe.h"
#include "Texts.h"

namespace Reference {

// File name (relative to the reference folder) to UTF-8 content.
using TPages = std::map<std::string, std::string>;

TPages WritePages(const TGrammar& Grammar, const TProbes& Probes, const std::vector<TAttributeNotes>& Notes,
                  const TNames& Names);

// What a reader must find: for each element its page and name, for each
// registered name its page and, for a member, its type's section. Answers
// the texts of those not found in Pages.
std::vector<std::string> Missing(const TGrammar& Grammar, const TNames& Names, const TPages& Pages);

// The page of an element family, by namespace.
std::string FamilyPage(const Text& Namespace, bool UnderCommands);

}  // namespace Reference
