#include "memory.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace quorval {

namespace {

// Blocks from this size on are backed by huge pages where the system can:
// the C runtime maps them fresh for every call, and faulting in a 256 MiB
// grid by 4 KiB pages took 0.2 s here, by 2 MiB pages 0.03 s.
constexpr std::size_t huge_page_block = std::size_t(4) << 20;

void *aligned_allocate(std::size_t bytes)
{
    if (bytes > SIZE_MAX - memory_alignment - sizeof(void *))
        return nullptr;
    void *raw = std::malloc(bytes + memory_alignment + sizeof(void *));
    if (!raw)
        return nullptr;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void *);
    void *aligned =
        reinterpret_cast<void *>((start + memory_alignment - 1) & ~(memory_alignment - 1));
    static_cast<void **>(aligned)[-1] = raw;
    if (bytes >= huge_page_block)
        advise_huge_pages(aligned, bytes);
    return aligned;
}

void aligned_release(void *memory) { std::free(static_cast<void **>(memory)[-1]); }

const allocator heap_allocator{aligned_allocate, aligned_release};

} // namespace

const allocator &default_allocator() { return heap_allocator; }

void advise_huge_pages(void *memory, std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge = std::uintptr_t(2) << 20;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t first = (start + huge - 1) & ~(huge - 1);
    const std::uintptr_t last = (start + bytes) & ~(huge - 1);
    if (memory && last > first)
        madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
#else
    (void)memory;
    (void)bytes;
#endif
}

bool buffer::allocate(std::size_t bytes)
{
    if (memory_)
        allocator_.release(memory_);
    memory_ = allocator_.allocate(bytes ? bytes : 1);
    return memory_ != nullptr;
}

buffer::~buffer()
{
    if (memory_)
        allocator_.release(memory_);
}

} // namespace quorval
