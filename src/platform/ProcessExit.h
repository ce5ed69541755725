#pragma once
// The end of the process as the library sees it, and storage for the
// library's global objects that suits it.
//
// When a Windows process exits with the library still loaded, the system
// first kills every other thread where it stands, then tells the library.
// Its threads may have died holding its locks or waiting on its conditions,
// so teardown then waits for no thread, takes no lock and frees nothing: the
// system takes back the whole process anyway. On POSIX no thread is killed
// before static destruction, and ordinary teardown is safe.
#include <new>
#include <utility>

// Placed on the platform layer's own globals: built before and destroyed
// after the library's other globals, whose teardown may still use them.
#define VELMORIN_PLATFORM_GLOBAL __attribute__((init_priority(1000)))

namespace platform {

// True once the process has begun to exit with this library loaded (Windows);
// always false on POSIX.
bool ProcessIsExiting();

// One global object of the library: built where it is defined, destroyed at
// unload, and left to the system when the process exits.
template <typename T>
class LibraryGlobal {
public:
    template <typename... Args>
    explicit LibraryGlobal(Args&&... args) {
        new (m_storage) T(std::forward<Args>(args)...);
    }
    ~LibraryGlobal() {
        if (!ProcessIsExiting()) Get().~T();
    }
    LibraryGlobal(const LibraryGlobal&) = delete;
    LibraryGlobal& operator=(const LibraryGlobal&) = delete;

    T& Get() { return *std::launder(reinterpret_cast<T*>(m_storage)); }

private:
    alignas(T) unsigned char m_storage[sizeof(T)];
};

}  // namespace platform
