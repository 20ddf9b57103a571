// Working memory for the engines that need it (the fast sum, the remainder):
// 64-byte aligned blocks from the C runtime's allocator, so that the library
// needs nothing from the C++ runtime (the Windows DLL links it statically),
// with a seam through which tests make allocations fail.
#ifndef QUORVAL_MEMORY_H
#define QUORVAL_MEMORY_H

#include <cstddef>

namespace quorval {

constexpr std::size_t memory_alignment = 64;

// allocate returns memory aligned to memory_alignment bytes, or null on
// failure.
struct allocator {
    void *(*allocate)(std::size_t bytes);
    void (*release)(void *memory);
};
const allocator &default_allocator();

// Asks the system to back the whole 2 MiB pages within [memory, memory +
// bytes) with huge pages where it can (Linux's transparent huge pages): a
// hint, best given before the memory is first touched. The default
// allocator maps every block of 2 MiB and more on a 2 MiB boundary with
// that hint: grids whose rows lie pages apart take far fewer TLB misses,
// and fresh memory is faulted in far quicker.
void advise_huge_pages(void *memory, std::size_t bytes);

// A buffer from the allocator; empty when the allocation failed.
class buffer {
public:
    explicit buffer(const allocator &memory) : allocator_(memory), memory_(nullptr) {}
    buffer(const allocator &memory, std::size_t bytes) : buffer(memory) { allocate(bytes); }
    ~buffer();
    // Replaces the contents with `bytes` fresh bytes; false on failure.
    bool allocate(std::size_t bytes);
    buffer(const buffer &) = delete;
    buffer &operator=(const buffer &) = delete;
    double *data() const { return static_cast<double *>(memory_); }
    bool ok() const { return memory_ != nullptr; }

private:
    const allocator &allocator_;
    void *memory_;
};

} // namespace quorval

#endif
