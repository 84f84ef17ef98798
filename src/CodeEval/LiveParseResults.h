// The parse results that scripts hold: a process-wide table of the parsed
// expressions handed out to scripts and of every code element of their
// trees. A script's typed pointer is read only while it stands here, so a
// pointer into a freed tree, or into a parser freed since, is refused
// instead of read. The script functions that hand out parse results record
// them; TCodeParser forgets them when it frees one and when it goes.
// Each recorded tree has a generation of its own: two equal answers for an
// element mean its tree was not freed in between.
#pragma once
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "CodeEval/CodeParserRecords.h"

namespace CodeEval {

class TCodeParser;

class TLiveParseResults {
public:
    static TLiveParseResults& Instance();

    // Records ParsedExpression (a result of Parser) and every element of its
    // tree. Recording it again does nothing.
    void Add(const TCodeParser* Parser, PParsedExpression ParsedExpression);
    // Forgets ParsedExpression and its elements; an unknown one is ignored.
    void Remove(PParsedExpression ParsedExpression) noexcept;
    // Forgets every result of Parser.
    void RemoveParser(const TCodeParser* Parser) noexcept;

    bool IsLiveParsedExpression(const void* ParsedExpression) const;
    // The parser a live result came from; nil for one that is not live.
    const TCodeParser* ParserOf(const void* ParsedExpression) const;
    // The generation of the tree that holds a live element; 0 for none.
    uint64_t CodeElementGeneration(const void* CodeElement) const;

private:
    struct TResult {
        const TCodeParser* Parser;
        uint64_t Generation;
    };
    void ForgetTree(PParsedExpression ParsedExpression) noexcept;

    mutable std::mutex FLock;
    std::unordered_map<const void*, TResult> FResults;       // by parsed expression
    std::unordered_map<const void*, uint64_t> FElements;     // element: generation
    uint64_t FLastGeneration = 0;
};

}  // namespace CodeEval
