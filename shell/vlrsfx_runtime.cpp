// The few pieces of the C++ runtime the module uses, so that it links without that runtime.
//
// The product allocates only through the nothrow forms of new and frees through delete;
// here they are malloc and free. The throwing forms are left undefined on purpose: one used
// by mistake fails the module's link instead of bringing the runtime (and its unwinder)
// along.
#include <cstdlib>
#include <new>

// The tag object the nothrow forms are called with.
const std::nothrow_t std::nothrow{};

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size != 0 ? size : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
