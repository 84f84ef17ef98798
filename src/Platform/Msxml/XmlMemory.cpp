// libxml2's allocation functions, counting on the threads that have a bound.
#include "Platform/Msxml/XmlMemory.h"

#include <libxml/parser.h>
#include <libxml/xmlmemory.h>
#include <malloc.h>

#include <time.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Rtl/FileOpen.h"

namespace Platform::Msxml {

namespace {

thread_local TXmlMemoryBound* Current = nullptr;
thread_local TXmlParserTableBound* CurrentTables = nullptr;
thread_local TXmlTimeBound* CurrentTime = nullptr;
thread_local uint64_t Failures = 0;

void* Allocate(size_t Size)
{
    if (TXmlTimeBound* time = CurrentTime) time->Tick();
    TXmlMemoryBound* bound = Current;
    if (bound && !bound->Admit(Size)) return nullptr;
    void* p = std::malloc(Size);
    if (!p) ++Failures;
    if (bound && p) bound->Add(malloc_usable_size(p));
    return p;
}

void* Reallocate(void* P, size_t Size)
{
    if (TXmlParserTableBound* tables = CurrentTables; tables && P && !tables->Admit(P, Size)) return nullptr;
    if (TXmlTimeBound* time = CurrentTime) time->Tick();
    TXmlMemoryBound* bound = Current;
    if (!bound) {
        void* p = std::realloc(P, Size);
        if (!p && Size) ++Failures;
        return p;
    }
    const size_t old = P ? malloc_usable_size(P) : 0;
    if (Size > old && !bound->Admit(Size - old)) return nullptr;
    void* p = std::realloc(P, Size);
    if (!p && Size) ++Failures;
    if (p || Size == 0) bound->Remove(old);   // a size of 0 frees
    if (p) bound->Add(malloc_usable_size(p));
    return p;
}

void Release(void* P)
{
    if (TXmlMemoryBound* bound = Current; bound && P) bound->Remove(malloc_usable_size(P));
    std::free(P);
}

char* Duplicate(const char* S)
{
    const size_t size = std::strlen(S) + 1;
    auto* p = static_cast<char*>(Allocate(size));
    if (p) std::memcpy(p, S, size);
    return p;
}

uint64_t ThreadTime() noexcept
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000 + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace

void InstallXmlAllocator()
{
    static std::once_flag once;
    // Plain malloc beneath: blocks made before the switch free alike.
    std::call_once(once, [] { xmlMemSetup(Release, Allocate, Reallocate, Duplicate); });
}

TXmlMemoryBound::TXmlMemoryBound(uint64_t Bytes, bool Refuse) : FBytes(Bytes), FRefuse(Refuse), FOuter(Current)
{
    InstallXmlAllocator();
    Current = this;
}

TXmlMemoryBound::~TXmlMemoryBound() { Current = FOuter; }

bool TXmlMemoryBound::Admit(uint64_t Size) noexcept
{
    if (Size <= FBytes && FUsed <= FBytes - Size) return true;
    if (!FReached) {
        FReached = true;
        if (FCallback) FCallback(FContext);
    }
    return !FRefuse;
}

TXmlParserTableBound::TXmlParserTableBound(const _xmlParserCtxt& Context, size_t AttributeEntries,
                                           size_t NamespaceEntries)
    : FContext(Context), FAttributeBytes(AttributeEntries * sizeof(void*)),
      FNamespaceBytes(NamespaceEntries * sizeof(void*)), FOuter(CurrentTables)
{
    InstallXmlAllocator();
    CurrentTables = this;
}

TXmlParserTableBound::~TXmlParserTableBound() { CurrentTables = FOuter; }

bool TXmlParserTableBound::Admit(const void* Block, size_t Size) noexcept
{
    if (Block == FContext.atts && Size > FAttributeBytes) return FAttributesRefused = true, false;
    if (Block == FContext.nsTab && Size > FNamespaceBytes) return FNamespacesRefused = true, false;
    return true;
}

TXmlTimeBound::TXmlTimeBound(uint64_t Milliseconds)
    : FLimit(Milliseconds > UINT64_MAX / 1'000'000 ? UINT64_MAX : Milliseconds * 1'000'000), FStart(ThreadTime()),
      FOuter(CurrentTime)
{
    InstallXmlAllocator();
    CurrentTime = this;
}

TXmlTimeBound::~TXmlTimeBound() { CurrentTime = FOuter; }

void TXmlTimeBound::Look() noexcept
{
    if (ThreadTime() - FStart <= FLimit) return;
    FReached = true;
    if (FCallback) FCallback(FContext);
}

uint64_t XmlAllocationFailures() noexcept { return Failures; }

TXmlBounds& XmlBounds() noexcept
{
    static TXmlBounds bounds{Rtl::MaxContentSize, Rtl::MaxContentSize, 1'000'000'000, 60'000, 512, 512};
    return bounds;
}

}  // namespace Platform::Msxml
