// A simulated AP for the benchmarks and probes: a root under a directory of
// the build tree with a factory inventory in "mfg", and inventory images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace apdesc::bench {

// The production model every probe runs as.
constexpr char sim_model[] = "VN-303";

// An inventory image of `cards` cards of `tlvs` text TLVs of `data` bytes
// each, CRC filled in; 8, 12, 96 give the largest image, 9,680 bytes.
std::vector<uint8_t> filled_image(uint32_t cards, uint32_t tlvs, uint32_t data);

// The factory inventory: serial, MAC, service tag, EIRP, FIPS on card 0,
// assembly and revisions on card 1.
std::vector<uint8_t> factory_image();

// Lays out the simulated AP under `dir` (created), sets $APDESC_ROOT to it and
// puts the factory image into "mfg". False, with a message, on failure.
bool make_sim_ap(const std::string &dir);

} // namespace apdesc::bench
