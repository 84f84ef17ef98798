// The table of live parse results.
#include "CodeEval/LiveParseResults.h"

#include <vector>

namespace CodeEval {

namespace {

// Every element of the tree under Root, each once, without recursion.
template <class F>
void ForEachElement(PCodeElement Root, F&& Visit)
{
    std::vector<PCodeElement> pending;
    if (Root) pending.push_back(Root);
    while (!pending.empty()) {
        PCodeElement element = pending.back();
        pending.pop_back();
        // A false from Visit skips the element's links as well, so an element reached by two paths
        // is expanded once and a cycle cannot keep the loop running.
        if (!Visit(element)) continue;
        for (PConsolidatedRecordLinkRecord link = element->RecChildLinks; link; link = link->RecNext)
            if (link->RecItem) pending.push_back(link->RecItem);
        // A typed identifier refers to its instance and parameters through its own record, so
        // following the child links alone would miss them.
        if (element->RecType == etTypedIdentifier && element->RecTypedIdentifierElement) {
            const PTypedIdentifierElementRecord typed = element->RecTypedIdentifierElement;
            if (typed->RecInstance) pending.push_back(typed->RecInstance);
            if (typed->RecParameters) pending.push_back(typed->RecParameters);
        }
    }
}

}  // namespace

TLiveParseResults& TLiveParseResults::Instance()
{
    static TLiveParseResults instance;
    return instance;
}

void TLiveParseResults::Add(const TCodeParser* Parser, PParsedExpression ParsedExpression)
{
    if (!ParsedExpression) return;
    std::lock_guard lock(FLock);
    if (FResults.contains(ParsedExpression)) return;
    // Incremented before use, so the first tree gets 1 and 0 stays free to mean "not found" in
    // CodeElementGeneration.
    const uint64_t generation = ++FLastGeneration;
    FResults.emplace(ParsedExpression, TResult{Parser, generation});
    // An element met twice (shared within the tree) is walked once.
    ForEachElement(ParsedExpression->RecCodeElement,
                   [&](PCodeElement Element) { return FElements.insert_or_assign(Element, generation).second; });
}

// The caller holds FLock, which is not recursive, so it is not taken here. The walk reads the
// tree's links, so the tree must still be allocated.
void TLiveParseResults::ForgetTree(PParsedExpression ParsedExpression) noexcept
{
    ForEachElement(ParsedExpression->RecCodeElement, [&](PCodeElement Element) { return FElements.erase(Element) > 0; });
    FResults.erase(ParsedExpression);
}

void TLiveParseResults::Remove(PParsedExpression ParsedExpression) noexcept
{
    std::lock_guard lock(FLock);
    // The lookup compares only the address, so ParsedExpression is dereferenced only once it is
    // known to be recorded.
    if (FResults.contains(ParsedExpression)) ForgetTree(ParsedExpression);
}

void TLiveParseResults::RemoveParser(const TCodeParser* Parser) noexcept
{
    std::lock_guard lock(FLock);
    // Collected first because ForgetTree erases from FResults, which would invalidate the iterator
    // of a loop still running over it.
    std::vector<PParsedExpression> owned;
    for (const auto& [parsed, result] : FResults)
        if (result.Parser == Parser) owned.push_back(static_cast<PParsedExpression>(const_cast<void*>(parsed)));
    for (PParsedExpression parsed : owned) ForgetTree(parsed);
}

bool TLiveParseResults::IsLiveParsedExpression(const void* ParsedExpression) const
{
    std::lock_guard lock(FLock);
    return ParsedExpression && FResults.contains(ParsedExpression);
}

const TCodeParser* TLiveParseResults::ParserOf(const void* ParsedExpression) const
{
    std::lock_guard lock(FLock);
    const auto found = FResults.find(ParsedExpression);
    return found == FResults.end() ? nullptr : found->second.Parser;
}

uint64_t TLiveParseResults::CodeElementGeneration(const void* CodeElement) const
{
    std::lock_guard lock(FLock);
    // The address is looked up without being read. If a tree of generation 1 is forgotten and a
    // new element is recorded at the same address, the answer becomes 2 or more, which exposes the
    // reuse.
    const auto found = CodeElement ? FElements.find(CodeElement) : FElements.end();
    return found == FElements.end() ? 0 : found->second;
}

}  // namespace CodeEval
