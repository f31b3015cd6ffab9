#pragma once
// Counts heap allocations made by this thread while a NoAllocScope is alive.
// The replacement operator new lives in alloc_guard.cpp, linked into every test program.
#include <cstddef>

namespace twincw::test {

class NoAllocScope {
public:
    NoAllocScope();
    ~NoAllocScope();
    NoAllocScope(const NoAllocScope&) = delete;
    NoAllocScope& operator=(const NoAllocScope&) = delete;
    // Allocations seen on this thread since the scope began.
    std::size_t allocations() const;

private:
    std::size_t m_start;
    bool m_outer;
};

}  // namespace twincw::test
