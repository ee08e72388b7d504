// Preloaded into a program that saves a card's settings, to stop it at one rename of a file named
// setup.ini, as a card pulled out at that moment would: TREVIK_STOP_AT_RENAME=N (the N-th such
// rename, from 1) and TREVIK_STOP_WHEN=before (the program ends without it) or after (it ends right
// after it). Prints "renames: N" to standard error whenever the program ends without being stopped.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

int renames = 0;

bool is_settings_file(const char* to) {
    const char* slash = std::strrchr(to, '/');
    return std::strcmp(slash ? slash + 1 : to, "setup.ini") == 0;
}

// True when the program is to end before this rename; counts it.
bool stop_before(const char* to) {
    if (!is_settings_file(to))
        return false;
    ++renames;
    const char* at = std::getenv("TREVIK_STOP_AT_RENAME");
    const char* when = std::getenv("TREVIK_STOP_WHEN");
    return at && when && std::atoi(at) == renames && std::strcmp(when, "before") == 0;
}

void stop_after(const char* to) {
    const char* at = std::getenv("TREVIK_STOP_AT_RENAME");
    const char* when = std::getenv("TREVIK_STOP_WHEN");
    if (is_settings_file(to) && at && when && std::atoi(at) == renames && std::strcmp(when, "after") == 0) {
        std::fprintf(stderr, "stopped after rename %d\n", renames);
        ::_exit(86);
    }
}

[[noreturn]] void stop_now() {
    std::fprintf(stderr, "stopped before rename %d\n", renames);
    ::_exit(86);
}

struct Report {
    ~Report() { std::fprintf(stderr, "renames: %d\n", renames); }
} report;

} // namespace

extern "C" int rename(const char* from, const char* to) {
    using Fn = int (*)(const char*, const char*);
    static const Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "rename"));
    if (stop_before(to))
        stop_now();
    const int rc = real(from, to);
    stop_after(to);
    return rc;
}

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    using Fn = int (*)(int, const char*, int, const char*);
    static const Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "renameat"));
    if (stop_before(to))
        stop_now();
    const int rc = real(from_dir, from, to_dir, to);
    stop_after(to);
    return rc;
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    using Fn = int (*)(int, const char*, int, const char*, unsigned);
    static const Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "renameat2"));
    if (stop_before(to))
        stop_now();
    const int rc = real(from_dir, from, to_dir, to, flags);
    stop_after(to);
    return rc;
}
