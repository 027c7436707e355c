// The cost of loading a shared library: dlopen (binding every symbol now,
// as LD_BIND_NOW does) and dlclose, run many times; prints the best time in
// nanoseconds and the fewest minor page faults of one load and unload.
//   apdesc_load_cost LIBRARY [RUNS]
#include <dlfcn.h>
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace {

long minor_faults()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

double now_ns()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: apdesc_load_cost LIBRARY [RUNS]\n");
        return 2;
    }
    long runs = 200;
    if (argc == 3) {
        char *end = nullptr;
        runs = std::strtol(argv[2], &end, 10);
        if (end == argv[2] || *end != '\0' || runs < 1) {
            std::fprintf(stderr, "apdesc_load_cost: RUNS must be a positive number\n");
            return 2;
        }
    }
    double best = 1e30;
    long fewest = -1;
    for (long i = 0; i < runs; ++i) {
        const long f0 = minor_faults();
        const double t0 = now_ns();
        void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            std::fprintf(stderr, "apdesc_load_cost: %s\n", dlerror());
            return 1;
        }
        dlclose(lib);
        const double t = now_ns() - t0;
        const long f = minor_faults() - f0;
        // Still mapped after dlclose means the measurement is of nothing.
        if (dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD) != nullptr) {
            std::fprintf(stderr, "apdesc_load_cost: %s stays loaded\n", argv[1]);
            return 1;
        }
        if (t < best)
            best = t;
        if (fewest < 0 || f < fewest)
            fewest = f;
    }
    std::printf("%.0f %ld\n", best, fewest);
    return 0;
}
