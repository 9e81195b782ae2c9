// Appends "start <ns>" when it begins and "exit <ns>" just before it ends (monotonic
// clock) to the file named by STAMP_FILE, sleeping STAMP_SLEEP_MS in between.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

static long long now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static void stamp(const char* what) {
    const char* path = std::getenv("STAMP_FILE");
    if (!path) return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s %lld\n", what, now_ns());
        std::fclose(f);
    }
}

int main() {
    stamp("start");
    const char* sleep_ms = std::getenv("STAMP_SLEEP_MS");
    if (sleep_ms) usleep(static_cast<useconds_t>(std::atoll(sleep_ms) * 1000));
    stamp("exit");
    return 0;
}
