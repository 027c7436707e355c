// Memory a process has for the library: the private dirty pages of
// libapdesc's mappings (from /proc/self/smaps) right after loading and after
// the first call into each subsystem, on a simulated AP.
//   apdesc_footprint DIR
// prints one line per stage: "STAGE PRIVATE_DIRTY_KIB RSS_KIB".
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apdesc.h"
#include "bench/sim_ap.hpp"

namespace {

struct Usage {
    long private_dirty_kib;
    long rss_kib;
};

// Sums the fields of every mapping of the library's file.
Usage library_usage()
{
    Usage u{0, 0};
    std::FILE *f = std::fopen("/proc/self/smaps", "r");
    if (f == nullptr)
        return {-1, -1};
    char line[512];
    bool ours = false;
    unsigned long library_end = 0;
    // The kernel writes the numbers of smaps; sscanf reads them as it gives them.
    // NOLINTBEGIN(cert-err34-c)
    while (std::fgets(line, sizeof line, f)) {
        // A mapping's header starts with its hexadecimal address range; its
        // fields ("Rss:", "Anonymous:") with a capital letter.
        // The part of the library's .bss beyond its file is the nameless
        // mapping that follows the library's last one.
        if ((line[0] >= '0' && line[0] <= '9') || (line[0] >= 'a' && line[0] <= 'f')) {
            unsigned long start = 0, end = 0;
            char path[256] = "";
            if (std::sscanf(line, "%lx-%lx %*s %*s %*s %*s %255s", &start, &end, path) < 2) {
                ours = false;
                library_end = 0;
                continue;
            }
            const char *slash = std::strrchr(path, '/');
            bool library = slash != nullptr && std::strncmp(slash, "/libapdesc.so", 13) == 0;
            ours = library || (path[0] == '\0' && start == library_end && start != 0);
            library_end = library ? end : 0;
            continue;
        }
        long kib = 0;
        if (!ours)
            continue;
        if (std::sscanf(line, "Anonymous: %ld kB", &kib) == 1)
            u.private_dirty_kib += kib;
        else if (std::sscanf(line, "Rss: %ld kB", &kib) == 1)
            u.rss_kib += kib;
    }
    // NOLINTEND(cert-err34-c)
    (void)std::fclose(f); // read only: nothing to lose
    return u;
}

void report(const char *stage)
{
    Usage u = library_usage();
    std::printf("%s %ld %ld\n", stage, u.private_dirty_kib, u.rss_kib);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    report("load");
    if (!apdesc::bench::make_sim_ap(argv[1]))
        return 1;
    int32_t type = getApTypeFromString(apdesc::bench::sim_model);
    volatile int32_t sink = 0;
    sink = sink + ap_is_wpa3_capable(type) + ap_get_num_radios(type);
    report("catalogue");
    char buf[64];
    sink = sink + get_ap_serial_num(buf, sizeof buf) + get_ap_ccode(buf, sizeof buf);
    report("flash+inventory");
    sink = sink + countryIndex("US");
    const char *text = domainStr("us");
    report("regulatory");
    const char *sc = oem_get_user_visible_sc_model("SC-03");
    const char *visible = oem_get_user_visible_switch_model(__switch_models[0]->internal_model, 0);
    report("identity");
    return text && sc && visible ? 0 : 1;
}
