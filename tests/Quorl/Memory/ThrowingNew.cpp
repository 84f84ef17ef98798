// The allocation functions of this test program: malloc and free beneath,
// and std::bad_alloc for a request the heap cannot meet, as the C++ library
// does in the program itself. The sanitizer's own operator new ends the
// process instead, so without these no test here could see memory run out;
// its malloc answers nil (allocator_may_return_null) and keeps no freed
// memory back (quarantine_size_mb=0), so memory given back counts at once
// against the address-space limit the tests set.
#include <cstdlib>
#include <new>

extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options()
{
    return "allocator_may_return_null=1:quarantine_size_mb=0";
}

namespace {

void* Allocate(std::size_t Size)
{
    for (;;) {
        if (void* p = std::malloc(Size ? Size : 1)) return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

void* AllocateAligned(std::size_t Size, std::align_val_t Alignment)
{
    const auto align = static_cast<std::size_t>(Alignment);
    for (;;) {
        void* p = nullptr;
        if (::posix_memalign(&p, align < sizeof(void*) ? sizeof(void*) : align, Size ? Size : 1) == 0) return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

template <class F>
void* NoThrow(F&& Allocation) noexcept
{
    try {
        return Allocation();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

void* operator new(std::size_t Size) { return Allocate(Size); }
void* operator new[](std::size_t Size) { return Allocate(Size); }
void* operator new(std::size_t Size, const std::nothrow_t&) noexcept { return NoThrow([&] { return Allocate(Size); }); }
void* operator new[](std::size_t Size, const std::nothrow_t&) noexcept { return NoThrow([&] { return Allocate(Size); }); }
void* operator new(std::size_t Size, std::align_val_t A) { return AllocateAligned(Size, A); }
void* operator new[](std::size_t Size, std::align_val_t A) { return AllocateAligned(Size, A); }
void* operator new(std::size_t Size, std::align_val_t A, const std::nothrow_t&) noexcept
{
    return NoThrow([&] { return AllocateAligned(Size, A); });
}
void* operator new[](std::size_t Size, std::align_val_t A, const std::nothrow_t&) noexcept
{
    return NoThrow([&] { return AllocateAligned(Size, A); });
}

void operator delete(void* P) noexcept { std::free(P); }
void operator delete[](void* P) noexcept { std::free(P); }
void operator delete(void* P, std::size_t) noexcept { std::free(P); }
void operator delete[](void* P, std::size_t) noexcept { std::free(P); }
void operator delete(void* P, const std::nothrow_t&) noexcept { std::free(P); }
void operator delete[](void* P, const std::nothrow_t&) noexcept { std::free(P); }
void operator delete(void* P, std::align_val_t) noexcept { std::free(P); }
void operator delete[](void* P, std::align_val_t) noexcept { std::free(P); }
void operator delete(void* P, std::size_t, std::align_val_t) noexcept { std::free(P); }
void operator delete[](void* P, std::size_t, std::align_val_t) noexcept { std::free(P); }
void operator delete(void* P, std::align_val_t, const std::nothrow_t&) noexcept { std::free(P); }
void operator delete[](void* P, std::align_val_t, const std::nothrow_t&) noexcept { std::free(P); }
