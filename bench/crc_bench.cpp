// CRC-32: the library's crc32 and each of its paths against zlib's, which is
// loaded with dlopen because both export the name crc32. The paths are
// those of this processor; the bench compiles the CRC sources in to reach
// them, and takes the exported crc32 from the library itself.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "apdesc.h"
#include "bench/bench_support.hpp"
#include "inventory/crc32.hpp"

namespace apdesc::bench {

namespace {

using zlib_crc32_fn = unsigned long (*)(unsigned long crc, const unsigned char *buf,
                                        unsigned int len);
using crc32_fn = uint32_t (*)(uint32_t crc, const void *buf, uint32_t len);

void *symbol(const char *library, int flags, const char *name, const char *version)
{
    void *lib = dlopen(library, flags);
    void *sym = !lib ? nullptr : version ? dlvsym(lib, name, version) : dlsym(lib, name);
    if (!sym) {
        std::fprintf(stderr, "crc bench: no %s in %s: %s\n", name, library, dlerror());
        std::exit(1);
    }
    return sym;
}

} // namespace

void register_crc()
{
    static const auto zlib_crc32 = reinterpret_cast<zlib_crc32_fn>(
        symbol("libz.so.1", RTLD_NOW | RTLD_LOCAL, "crc32", nullptr));
    // The library is loaded already; its own definition, not this program's.
    static const auto library_crc32 = reinterpret_cast<crc32_fn>(
        symbol("libapdesc.so.1", RTLD_NOW | RTLD_NOLOAD, "crc32", "APDESC_1"));
    static const std::vector<uint8_t> data = pseudo_random(1u << 20);
    static const struct {
        const char *name;
        uint32_t len;
    } sizes[] = {{"16B", 16},         {"64B", 64},       {"256B", 256},
                 {"1KiB", 1024},      {"4KiB", 4096},    {"9680B", INVENT_MAX_IMAGE_SIZE},
                 {"64KiB", 1u << 16}, {"1MiB", 1u << 20}};

    std::fprintf(stderr, "crc32 runs: %s\n", crc32_path_name(crc32_best_path()));
    auto reference = [](uint32_t len) {
        return [len](benchmark::State &st) {
            for (auto _ : st)
                benchmark::DoNotOptimize(zlib_crc32(0, data.data(), len));
            st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * len);
        };
    };
    for (const auto &s : sizes) {
        const uint32_t len = s.len;
        const uint32_t expect = static_cast<uint32_t>(zlib_crc32(0, data.data(), len));
        // Every side must give zlib's CRC, or the comparison means nothing.
        if (library_crc32(0, data.data(), len) != expect) {
            std::fprintf(stderr, "crc bench: crc32 differs from zlib at %u bytes\n", len);
            std::exit(1);
        }
        add_pair(
            std::string("crc32/") + s.name,
            [len](benchmark::State &st) {
                for (auto _ : st)
                    benchmark::DoNotOptimize(library_crc32(0, data.data(), len));
                st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * len);
            },
            reference(len));
        for (crc32_path path : crc32_paths) {
            const crc32_update_fn update = crc32_path_update(path);
            if (update == nullptr)
                continue;
            if (~update(~0u, data.data(), len) != expect) {
                std::fprintf(stderr, "crc bench: the %s path differs from zlib at %u bytes\n",
                             crc32_path_name(path), len);
                std::exit(1);
            }
            add_pair(
                std::string("crc32.") + crc32_path_name(path) + "/" + s.name,
                [len, update](benchmark::State &st) {
                    for (auto _ : st)
                        benchmark::DoNotOptimize(~update(~0u, data.data(), len));
                    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * len);
                },
                reference(len));
        }
    }
}

} // namespace apdesc::bench
