// Shared pieces of the benchmarks and the callgrind probe.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace apdesc::bench {

// Registers the pair "FIGURE/lib" and "FIGURE/ref", adjacent so that they run
// side by side; the report turns each pair into one ratio.
void add_pair(const std::string &figure, std::function<void(benchmark::State &)> lib,
              std::function<void(benchmark::State &)> ref);

// Bytes that look like data: a fixed pseudo-random sequence.
std::vector<uint8_t> pseudo_random(size_t n, uint32_t seed = 0x2545F491u);

} // namespace apdesc::bench
