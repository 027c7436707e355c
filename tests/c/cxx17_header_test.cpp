// Compiles the public header as ISO C++17 with -Wpedantic and calls the
// library from it: the records with a flexible array keep the layout they
// have in C.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "apdesc.h"

static_assert(sizeof(ap_scan_range_list) == 2 * sizeof(uint32_t), "scan range list header");
static_assert(offsetof(ap_scan_range_list, ranges) == 8, "scan ranges follow the count");
static_assert(sizeof(ap_pwr_restriction_list) == sizeof(uint32_t), "restriction list header");
static_assert(offsetof(ap_pwr_restriction_list, pairs) == 4, "pairs follow the count");

int main()
{
    int failures = 0;
    auto check = [&failures](bool ok, const char *what) {
        if (!ok) {
            std::fprintf(stderr, "check failed: %s\n", what);
            ++failures;
        }
    };
    check(std::strcmp(oem_get_ap_oid("no-such-ap"), GENERIC_AP_OID) == 0, "generic AP identifier");
    check(std::strcmp(oem_get_build_info("", "build_prefix"), OEM_BUILD_PREFIX) == 0,
          "build prefix");
    check(getApTypeFromString(getApString(AP_TYPE_LAST)) == AP_TYPE_LAST, "AP type round trip");
    std::printf("%d failed\n", failures);
    return failures != 0;
}
