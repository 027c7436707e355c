// SHA-1 over pieces of input: start, update with each piece, finish into the
// 20-byte digest. A thin adapter over mbed TLS, the only place that names it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include <mbedtls/sha1.h>

namespace apdesc {

constexpr size_t sha1_digest_size = 20;
using Sha1Digest = std::array<uint8_t, sha1_digest_size>;

// One digest in progress, held by the caller. `ok` turns false when a step
// fails; finish then reports it.
struct Sha1 {
    mbedtls_sha1_context ctx;
    bool ok;
};

void sha1_start(Sha1 &sha);
void sha1_update(Sha1 &sha, std::span<const uint8_t> piece);
// Writes the digest and releases the context; false when any step failed.
bool sha1_finish(Sha1 &sha, Sha1Digest &digest);

} // namespace apdesc
