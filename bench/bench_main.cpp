// The benchmark driver: the suites register their pairs at start-up.
#include <benchmark/benchmark.h>

#include "bench/bench_support.hpp"

namespace apdesc::bench {
void register_crc();
void register_lookups();
} // namespace apdesc::bench

int main(int argc, char **argv)
{
    apdesc::bench::register_crc();
    apdesc::bench::register_lookups();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
