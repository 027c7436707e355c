/*
 * Registers the two sides of each figure and makes repeatable input bytes for the suites.
 */
#include "bench/bench_support.hpp"

#include <utility>

namespace apdesc::bench {

void add_pair(const std::string &figure, std::function<void(benchmark::State &)> lib,
              std::function<void(benchmark::State &)> ref)
{
    benchmark::RegisterBenchmark((figure + "/lib").c_str(), std::move(lib));
    benchmark::RegisterBenchmark((figure + "/ref").c_str(), std::move(ref));
}

std::vector<uint8_t> pseudo_random(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    uint32_t x = seed;
    for (auto &b : v) {
        // The seed must not be zero: these shifts and XORs would keep x at zero for every byte.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return v;
}

} // namespace apdesc::bench
