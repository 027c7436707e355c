// CRC-32: the library's crc32, as exported and on each of its paths, beside
// its peers: zlib (loaded with dlopen because both export the name crc32),
// libdeflate, and ISA-L where the system has it (Debian builds it for
// x86-64 only). The paths are those of this processor; the bench compiles
// the CRC sources in to reach them, and takes the exported crc32 from the
// library itself.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "apdesc.h"
#include "bench/bench_support.hpp"
#include "inventory/crc32.hpp"
#if defined(__x86_64__) || defined(__i386__)
#include "inventory/x86_features.hpp"
#endif

namespace apdesc::bench {

namespace {

using zlib_crc32_fn = unsigned long (*)(unsigned long crc, const unsigned char *buf,
                                        unsigned int len);
using libdeflate_crc32_fn = uint32_t (*)(uint32_t crc, const void *buf, size_t len);
using isal_crc32_fn = uint32_t (*)(uint32_t crc, const unsigned char *buf, uint64_t len);

// `name` in `library`, or nullptr where the library or the name is missing.
void *find(const char *library, int flags, const char *name, const char *version = nullptr)
{
    void *lib = dlopen(library, flags);
    return !lib ? nullptr : version ? dlvsym(lib, name, version) : dlsym(lib, name);
}

void *require(const char *library, int flags, const char *name, const char *version = nullptr)
{
    void *sym = find(library, flags, name, version);
    if (!sym) {
        std::fprintf(stderr, "crc bench: no %s in %s: %s\n", name, library, dlerror());
        std::exit(1);
    }
    return sym;
}

zlib_crc32_fn zlib_crc32;
libdeflate_crc32_fn libdeflate_crc32;
isal_crc32_fn isal_crc32;

// ISA-L picks its code by CPUID, blind to the C library's feature switches
// (GLIBC_TUNABLES), which cap the library's choice when the report measures
// a processor without AVX-512 here; so the bench calls the code ISA-L runs
// on a processor with the features the C library reports.
const char *isal_variant()
{
#if defined(__x86_64__)
    if (CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512VL) &&
        CPU_FEATURE_ACTIVE(AVX512BW) && CPU_FEATURE_ACTIVE(AVX512DQ) &&
        CPU_FEATURE_ACTIVE(AVX512CD) && CPU_FEATURE_ACTIVE(VPCLMULQDQ))
        return "crc32_gzip_refl_by16_10";
    if (CPU_FEATURE_ACTIVE(AVX) && CPU_FEATURE_ACTIVE(PCLMULQDQ))
        return "crc32_gzip_refl_by8_02";
    if (CPU_FEATURE_ACTIVE(PCLMULQDQ))
        return "crc32_gzip_refl_by8";
#endif
    return "crc32_gzip_refl_base";
}

// Loads the peers; ISA-L only where the system has it.
void load_peers()
{
    zlib_crc32 =
        reinterpret_cast<zlib_crc32_fn>(require("libz.so.1", RTLD_NOW | RTLD_LOCAL, "crc32"));
    libdeflate_crc32 = reinterpret_cast<libdeflate_crc32_fn>(
        require("libdeflate.so.0", RTLD_NOW | RTLD_LOCAL, "libdeflate_crc32"));
    // ISA-L as programs call it, but where the C library's switches cap the
    // library, the code ISA-L would run on such a processor.
    const char *variant = std::getenv("GLIBC_TUNABLES") ? isal_variant() : "crc32_gzip_refl";
    isal_crc32 =
        reinterpret_cast<isal_crc32_fn>(find("libisal.so.2", RTLD_NOW | RTLD_LOCAL, variant));
    std::fprintf(stderr, "crc32 peers: zlib libdeflate%s%s\n", isal_crc32 ? " isal " : "",
                 isal_crc32 ? variant : "");
}

const std::vector<uint8_t> &data()
{
    static const std::vector<uint8_t> bytes = pseudo_random(1u << 20);
    return bytes;
}

// FIGURE/SIDE over the first `len` bytes; every side must give zlib's CRC,
// or the comparison means nothing. Each side's call is inlined into its own
// loop: one indirect call a CRC, as through a shared library's entry.
template <typename Fn> void add(const std::string &name, uint32_t len, Fn fn)
{
    const uint8_t *p = data().data();
    if (fn(p, len) != static_cast<uint32_t>(zlib_crc32(0, p, len))) {
        std::fprintf(stderr, "crc bench: %s differs from zlib\n", name.c_str());
        std::exit(1);
    }
    benchmark::RegisterBenchmark(name.c_str(), [p, len, fn](benchmark::State &st) {
        for (auto _ : st)
            benchmark::DoNotOptimize(fn(p, len));
        st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * len);
    });
}

} // namespace

void register_crc()
{
    load_peers();
    // The library is loaded already; its own definition, not this program's.
    static const auto library_crc32 =
        reinterpret_cast<uint32_t (*)(uint32_t, const void *, uint32_t)>(
            require("libapdesc.so.1", RTLD_NOW | RTLD_NOLOAD, "crc32", "APDESC_1"));
    static const struct {
        const char *name;
        uint32_t len;
    } sizes[] = {{"16B", 16},
                 {"64B", 64},
                 {"100B", 100},
                 {"256B", 256},
                 {"1KiB", 1024},
                 {"4KiB", 4096},
                 {"9680B", INVENT_MAX_IMAGE_SIZE},
                 {"64KiB", 1u << 16},
                 {"1MiB", 1u << 20}};
    std::fprintf(stderr, "crc32 runs: %s\n", crc32_path_name(crc32_best_path()));

    auto zlib = [](const uint8_t *p, uint32_t n) {
        return static_cast<uint32_t>(zlib_crc32(0, p, n));
    };
    for (const auto &s : sizes) {
        const std::string figure = std::string("crc32/") + s.name;
        add(figure + "/lib", s.len,
            [](const uint8_t *p, uint32_t n) { return library_crc32(0, p, n); });
        add(figure + "/zlib", s.len, zlib);
        add(figure + "/libdeflate", s.len,
            [](const uint8_t *p, uint32_t n) { return libdeflate_crc32(0, p, n); });
        if (isal_crc32)
            add(figure + "/isal", s.len,
                [](const uint8_t *p, uint32_t n) { return isal_crc32(0, p, n); });
        // Each path against zlib, to see what every processor's choice gives.
        for (crc32_path path : crc32_paths) {
            const crc32_update_fn update = crc32_path_update(path);
            if (update == nullptr)
                continue;
            const std::string path_figure =
                std::string("crc32.") + crc32_path_name(path) + "/" + s.name;
            add(path_figure + "/lib", s.len,
                [update](const uint8_t *p, uint32_t n) { return update(0, p, n, ~0u); });
            add(path_figure + "/zlib", s.len, zlib);
        }
    }
}

} // namespace apdesc::bench
