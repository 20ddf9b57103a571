#include "shared/memory.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace quorval {

namespace {

// Every block carries two words below it: the start of what was reserved
// and, for a block mapped directly, the length of the mapping (0 for the C
// runtime's).
constexpr std::size_t header_bytes = 2 * sizeof(void *);

#if defined(__linux__) && defined(MADV_HUGEPAGE)
// Blocks from this size on are mapped directly, on a 2 MiB boundary, and
// advised for huge pages. The C runtime maps large blocks afresh for every
// call anyway, or trims its heap when they are freed, depending on the
// sizes it saw before, so a mid-sized grid could fault in all its 4 KiB
// pages on every call while a larger one came back from the heap. Mapped
// on 2 MiB boundaries, a grid faults in by huge pages, a few hundred times
// fewer faults.
constexpr std::size_t huge_page = std::size_t(2) << 20;
constexpr std::size_t mapped_block = huge_page;

void *mapped_allocate(std::size_t bytes)
{
    if (bytes > SIZE_MAX - 3 * huge_page)
        return nullptr;
    // The block starts one cache line past a 2 MiB boundary, its header in
    // that line.
    const std::size_t length = (bytes + memory_alignment + huge_page - 1) / huge_page * huge_page +
                               huge_page;
    void *base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        return nullptr;
    const std::uintptr_t boundary =
        (reinterpret_cast<std::uintptr_t>(base) + huge_page - 1) & ~(huge_page - 1);
    advise_huge_pages(reinterpret_cast<void *>(boundary), length - huge_page);
    void *aligned = reinterpret_cast<void *>(boundary + memory_alignment);
    static_cast<void **>(aligned)[-1] = base;
    static_cast<std::size_t *>(aligned)[-2] = length;
    return aligned;
}
#endif

void *aligned_allocate(std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= mapped_block)
        return mapped_allocate(bytes);
#endif
    if (bytes > SIZE_MAX - memory_alignment - header_bytes)
        return nullptr;
    void *raw = std::malloc(bytes + memory_alignment + header_bytes);
    if (!raw)
        return nullptr;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw) + header_bytes;
    void *aligned =
        reinterpret_cast<void *>((start + memory_alignment - 1) & ~(memory_alignment - 1));
    static_cast<void **>(aligned)[-1] = raw;
    static_cast<std::size_t *>(aligned)[-2] = 0;
    return aligned;
}

void aligned_release(void *memory)
{
    void *start = static_cast<void **>(memory)[-1];
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (const std::size_t length = static_cast<std::size_t *>(memory)[-2]) {
        munmap(start, length);
        return;
    }
#endif
    std::free(start);
}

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
