// libxml2's allocation functions, counting on the threads that have a bound.
#include "Platform/Msxml/XmlMemory.h"

#include <libxml/parser.h>
#include <libxml/xmlmemory.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Rtl/FileOpen.h"

namespace Platform::Msxml {

namespace {

thread_local TXmlMemoryBound* Current = nullptr;

void* Allocate(size_t Size)
{
    TXmlMemoryBound* bound = Current;
    if (bound && !bound->Admit(Size)) return nullptr;
    void* p = std::malloc(Size);
    if (bound && p) bound->Add(malloc_usable_size(p));
    return p;
}

void* Reallocate(void* P, size_t Size)
{
    TXmlMemoryBound* bound = Current;
    if (!bound) return std::realloc(P, Size);
    const size_t old = P ? malloc_usable_size(P) : 0;
    if (Size > old && !bound->Admit(Size - old)) return nullptr;
    void* p = std::realloc(P, Size);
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

TXmlBounds& XmlBounds() noexcept
{
    static TXmlBounds bounds{Rtl::MaxContentSize, Rtl::MaxContentSize, 1'000'000'000};
    return bounds;
}

}  // namespace Platform::Msxml
