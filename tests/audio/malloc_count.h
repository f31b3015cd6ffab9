#pragma once
// Counts calls of the C allocator (malloc, calloc, realloc, the aligned ones) made by this
// thread while a MallocScope is alive: the resampler is a C library, so counting operator new
// would not see it. Not available under AddressSanitizer, which owns malloc.
#include <cstddef>

namespace twincw::test {

bool mallocCounting();  // false when the count cannot be taken in this build

class MallocScope {
public:
    MallocScope();
    ~MallocScope();
    MallocScope(const MallocScope&) = delete;
    MallocScope& operator=(const MallocScope&) = delete;
    std::size_t calls() const;

private:
    std::size_t m_start;
};

}  // namespace twincw::test
