// Preloaded into bench_file_writes: fsync and fdatasync take 200 ms (or
// OSTRILO_SLOW_FSYNC_MS) before the real call, as on a busy or slow disk, so
// any wait for the disk on the UI thread shows in the slices.
#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <time.h>

namespace {
void slowDown() {
    long ms = 200;
    if (const char* text = std::getenv("OSTRILO_SLOW_FSYNC_MS"))
        ms = std::atol(text);
    timespec delay{ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&delay, &delay) != 0) {
    }
}

template <typename Fn> Fn real(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C" {
// The bench looks for this to know the shim is in place; it counts the calls.
__attribute__((visibility("default"))) std::atomic<long> ostrilo_slow_fsync_calls{0};

__attribute__((visibility("default"))) int fsync(int fd) {
    static const auto next = real<int (*)(int)>("fsync");
    ++ostrilo_slow_fsync_calls;
    slowDown();
    return next(fd);
}

__attribute__((visibility("default"))) int fdatasync(int fd) {
    static const auto next = real<int (*)(int)>("fdatasync");
    ++ostrilo_slow_fsync_calls;
    slowDown();
    return next(fd);
}
}
