// A fault for the tests to inject into the programs they run, preloaded
// (LD_PRELOAD): rename() or renameat() onto a name that ends with the text
// in LINPAL7_FAIL_RENAME_ONTO fails with EIO, as a failing disk would make
// it fail; every other call goes to the C library's own.
#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool failsOnto(const char* to) {
    const char* onto = std::getenv("LINPAL7_FAIL_RENAME_ONTO");
    if (onto == nullptr || *onto == '\0') return false;
    const std::size_t n = std::strlen(to), m = std::strlen(onto);
    return n >= m && std::strcmp(to + n - m, onto) == 0;
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
    using Rename = int (*)(const char*, const char*);
    static const Rename real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
    if (failsOnto(to)) {
        errno = EIO;
        return -1;
    }
    return real(from, to);
}

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    using Renameat = int (*)(int, const char*, int, const char*);
    static const Renameat real = reinterpret_cast<Renameat>(::dlsym(RTLD_NEXT, "renameat"));
    if (failsOnto(to)) {
        errno = EIO;
        return -1;
    }
    return real(fromFolder, from, toFolder, to);
}
