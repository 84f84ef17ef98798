// A bound on what libxml2 and libxslt allocate for one piece of work on
// one thread: a load from a stream (the output of another program) and a
// transformation count their memory against it. libxml2's allocation
// functions are ours, plain malloc and free beneath, which count only on a
// thread whose bound is in force; a bound that refuses makes the
// allocation that would cross it fail, as libxml2 expects of an exhausted
// heap, while one that does not refuse only notes the crossing for its
// owner to stop at the next step.
#pragma once
#include <cstdint>

namespace Platform::Msxml {

class TXmlMemoryBound {
public:
    // In force on this thread from here to the destructor; of nested
    // bounds the innermost counts.
    TXmlMemoryBound(uint64_t Bytes, bool Refuse);
    ~TXmlMemoryBound();
    TXmlMemoryBound(const TXmlMemoryBound&) = delete;
    TXmlMemoryBound& operator=(const TXmlMemoryBound&) = delete;

    // Whether an allocation crossed the bound (or, refusing, would have).
    bool Reached() const noexcept { return FReached; }
    uint64_t Bytes() const noexcept { return FBytes; }
    // Runs on this thread at the first crossing; it may only set flags.
    void OnReached(void (*Callback)(void*), void* Context) noexcept
    {
        FCallback = Callback;
        FContext = Context;
    }

    // For the allocation functions of this thread: whether Size more may be
    // taken (noting a crossing), and what was taken and given back.
    bool Admit(uint64_t Size) noexcept;
    void Add(uint64_t Size) noexcept { FUsed += Size; }
    void Remove(uint64_t Size) noexcept { FUsed = FUsed > Size ? FUsed - Size : 0; }

private:
    uint64_t FBytes;
    uint64_t FUsed = 0;
    bool FRefuse;
    bool FReached = false;
    void (*FCallback)(void*) = nullptr;
    void* FContext = nullptr;
    TXmlMemoryBound* FOuter;
};

// Makes libxml2's allocation functions ours; once, from the thread that
// first makes a document or template, before any bound is in force.
void InstallXmlAllocator();

// The bounds in force (tests lower them): of the memory of a load from a
// stream, and of a transformation's memory and XPath steps.
struct TXmlBounds {
    uint64_t StreamLoadBytes;
    uint64_t TransformBytes;
    uint64_t TransformSteps;
};
TXmlBounds& XmlBounds() noexcept;

}  // namespace Platform::Msxml
