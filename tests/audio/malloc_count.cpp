#include "malloc_count.h"

#include <cstdlib>
#include <cstring>

namespace {
thread_local std::size_t t_calls = 0;
thread_local int t_scopes = 0;

inline void count() {
    if (t_scopes > 0) ++t_calls;
}
}  // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

namespace twincw::test {
bool mallocCounting() { return false; }
}  // namespace twincw::test

#else

// glibc's own entry points; defining malloc and friends here puts this program's in front.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);

void* malloc(std::size_t size) {
    count();
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
    count();
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) {
    count();
    return __libc_realloc(p, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    count();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    count();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    count();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return 12;  // ENOMEM
    *out = p;
    return 0;
}
}

namespace twincw::test {
bool mallocCounting() {
    MallocScope scope;
    void* volatile p = std::malloc(16);
    std::free(p);
    return scope.calls() > 0;
}
}  // namespace twincw::test

#endif

namespace twincw::test {
MallocScope::MallocScope() : m_start(t_calls) { ++t_scopes; }
MallocScope::~MallocScope() { --t_scopes; }
std::size_t MallocScope::calls() const { return t_calls - m_start; }
}  // namespace twincw::test
