/*
 * Chains mbed TLS SHA-1 calls, with ok carrying a failure forward so later hashing steps are
 * skipped.
 */
#include "internal/sha1.hpp"

namespace apdesc {

void sha1_start(Sha1 &sha)
{
    mbedtls_sha1_init(&sha.ctx);
    sha.ok = mbedtls_sha1_starts_ret(&sha.ctx) == 0;
}

void sha1_update(Sha1 &sha, std::span<const uint8_t> piece)
{
    if (sha.ok && !piece.empty())
        sha.ok = mbedtls_sha1_update_ret(&sha.ctx, piece.data(), piece.size()) == 0;
}

bool sha1_finish(Sha1 &sha, Sha1Digest &digest)
{
    if (sha.ok)
        sha.ok = mbedtls_sha1_finish_ret(&sha.ctx, digest.data()) == 0;
    // Runs after a failure too, so every start needs its finish.
    mbedtls_sha1_free(&sha.ctx);
    return sha.ok;
}

} // namespace apdesc
