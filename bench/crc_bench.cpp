// CRC-32: the library's crc32 against zlib's, loaded with dlopen because both
// export the name crc32.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "apdesc.h"
#include "bench/bench_support.hpp"

namespace apdesc::bench {

namespace {

using zlib_crc32_fn = unsigned long (*)(unsigned long crc, const unsigned char *buf,
                                        unsigned int len);

zlib_crc32_fn load_zlib_crc32()
{
    void *lib = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
    void *sym = lib ? dlsym(lib, "crc32") : nullptr;
    if (!sym) {
        std::fprintf(stderr, "crc bench: cannot load zlib's crc32: %s\n", dlerror());
        std::exit(1);
    }
    return reinterpret_cast<zlib_crc32_fn>(sym);
}

} // namespace

void register_crc()
{
    static const zlib_crc32_fn zlib_crc32 = load_zlib_crc32();
    static const std::vector<uint8_t> data = pseudo_random(1u << 20);
    static const struct {
        const char *name;
        uint32_t len;
    } sizes[] = {{"16B", 16}, {"1KiB", 1024}, {"9680B", INVENT_MAX_IMAGE_SIZE}, {"1MiB", 1u << 20}};

    for (const auto &s : sizes) {
        uint32_t len = s.len;
        // Both must give the same CRC, or the comparison means nothing.
        if (crc32(0, data.data(), len) != zlib_crc32(0, data.data(), len)) {
            std::fprintf(stderr, "crc bench: crc32 differs from zlib at %u bytes\n", len);
            std::exit(1);
        }
        auto bytes = [len](benchmark::State &st) {
            st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * len);
        };
        add_pair(
            std::string("crc32/") + s.name,
            [len, bytes](benchmark::State &st) {
                for (auto _ : st)
                    benchmark::DoNotOptimize(crc32(0, data.data(), len));
                bytes(st);
            },
            [len, bytes](benchmark::State &st) {
                for (auto _ : st)
                    benchmark::DoNotOptimize(zlib_crc32(0, data.data(), len));
                bytes(st);
            });
    }
}

} // namespace apdesc::bench
