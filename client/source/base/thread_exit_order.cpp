// MinGW-w64 with GCC's emulated TLS (emutls) and winpthread: at a thread's
// end winpthread runs the pthread key destructors in the order the keys
// were made. libgcc makes the key that releases a thread's TLS blocks at
// the first thread_local access in the process; libstdc++ makes the key
// that runs a thread's thread_local destructors at the first such
// destructor, which comes later. So a thread's TLS blocks are released
// first and its thread_local destructors then run on released memory: Qt's
// destructor of a thread's regular expression JIT stack ends the program
// when the client's start-up connection test thread ends.
//
// Registering one (empty) thread-exit destructor before any thread_local is
// touched makes libstdc++'s key the first, and the destructors run while
// the storage still stands. Linked into each program as an object; empty
// with every other compiler (MSVC and glibc have native TLS).
#if defined(__MINGW32__)
extern "C" int __cxa_thread_atexit(void (*destructor)(void*), void* object, void* dso);

namespace {

void nothing(void*) {}

__attribute__((constructor(101))) void make_destructor_key_first() {
  __cxa_thread_atexit(nothing, nullptr, nullptr);
}

}  // namespace
#endif
