// A bound on what libxml2 and libxslt allocate for one piece of work on
// one thread: a load (of a file, a text, or a stream such as another
// program's output) and a transformation count their memory against it.
// libxml2's allocation functions are ours, plain malloc and free beneath,
// which count only on a thread whose bound is in force; a bound that
// refuses makes the allocation that would cross it fail, as libxml2
// expects of an exhausted heap, while one that does not refuse only notes
// the crossing for its owner to stop at the next step. They also note what
// the heap itself refused, so that the caller can report running out of
// memory as such, and they look at the time bound of a piece of work that
// has one.
#pragma once
#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>

struct _xmlParserCtxt;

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

// While in force on this thread, the parser tables of one parse (the
// attributes of the element being read, the namespaces in scope) may not
// grow past the given numbers of entries: libxml2's parser compares every
// new entry with all before it. A growth refused fails as an exhausted heap
// does, which ends the parse, and is noted.
class TXmlParserTableBound {
public:
    TXmlParserTableBound(const _xmlParserCtxt& Context, size_t AttributeEntries, size_t NamespaceEntries);
    ~TXmlParserTableBound();
    TXmlParserTableBound(const TXmlParserTableBound&) = delete;
    TXmlParserTableBound& operator=(const TXmlParserTableBound&) = delete;

    // Which table reached its bound, if any.
    bool AttributesRefused() const noexcept { return FAttributesRefused; }
    bool NamespacesRefused() const noexcept { return FNamespacesRefused; }
    // For the allocation functions: whether Block may grow to Size bytes.
    bool Admit(const void* Block, size_t Size) noexcept;

private:
    const _xmlParserCtxt& FContext;
    size_t FAttributeBytes, FNamespaceBytes;
    bool FAttributesRefused = false, FNamespacesRefused = false;
    TXmlParserTableBound* FOuter;
};

// While in force on this thread, a timer of the thread's processor time
// runs out at the bound and its signal raises a flag. The allocation
// functions of libxml2 look at the flag on every call, and so do the XPath
// functions that can run long on their own (Seen); the first look past the
// bound runs the callback, as the memory bound's does. Where the signal
// cannot be had (another handler owns it, or a bound is already in force on
// the thread), the clock is read every few hundred looks instead. One step
// of libxml2 looks at nothing while it takes time in proportion to the
// product of two node sets' sizes (a union, a comparison of two sets): when
// the work is still inside it as long again past the bound, the timer sends
// the process TimeBoundOverrunSignal, where the program catches it (never
// to the default action), so that the program cuts the run off.
inline int TimeBoundOverrunSignal() noexcept { return SIGRTMIN + 4; }

class TXmlTimeBound {
public:
    explicit TXmlTimeBound(uint64_t Milliseconds);
    ~TXmlTimeBound();
    TXmlTimeBound(const TXmlTimeBound&) = delete;
    TXmlTimeBound& operator=(const TXmlTimeBound&) = delete;

    bool Reached() const noexcept { return FReached; }
    void OnReached(void (*Callback)(void*), void* Context) noexcept
    {
        FCallback = Callback;
        FContext = Context;
    }
    // For the allocation functions of this thread.
    void Tick() noexcept
    {
        if (FReached) return;
        if (FFired ? FFired->load(std::memory_order_relaxed) : ++FTicks % 256 == 0) Look();
    }
    // Whether the innermost bound of this thread has been reached, looking
    // now; false without a bound.
    static bool Seen() noexcept;

private:
    void Look() noexcept;

    uint64_t FLimit, FStart;   // nanoseconds of the thread's processor time
    const std::atomic<bool>* FFired = nullptr;   // the timer's flag, when it runs
    uint32_t FTicks = 0;
    bool FReached = false;
    void (*FCallback)(void*) = nullptr;
    void* FContext = nullptr;
    TXmlTimeBound* FOuter;
};

// Makes libxml2's allocation functions ours; once, from the thread that
// first makes a document or template, before any bound is in force.
void InstallXmlAllocator();
// The allocations of libxml2 on this thread that the heap could not make
// (a bound's refusal is none), counted from the start of the thread.
uint64_t XmlAllocationFailures() noexcept;

// The bounds in force (tests lower them): of the memory of a load (from a
// file, a text or a stream), of the attributes of one element and the
// namespace declarations in scope in a load, of a transformation's memory,
// and of the steps (and a transformation's instructions) and processor
// time of every transformation and XPath query, and of the characters of
// an XML writer's output string (the text limit).
struct TXmlBounds {
    uint64_t LoadBytes;
    uint64_t TransformBytes;
    uint64_t TransformSteps;
    uint64_t TransformMilliseconds;
    uint32_t ElementAttributes;
    uint32_t NamespacesInScope;
    uint64_t OutputCharacters;
};
TXmlBounds& XmlBounds() noexcept;

}  // namespace Platform::Msxml
