// apdesc: the platform description of a (simulated) AP from the command line.
#include <cstdio>
#include <cstring>
#include <string>

#include "apdesc.h"
#include "apdesc_sim.hpp"

namespace {

int demo()
{
    std::string root = apdesc::sim::root();
    if (root.empty()) {
        std::fprintf(stderr, "apdesc: APDESC_ROOT is not set\n");
        return 2;
    }
    if (!apdesc::sim::create_root(root, "VN-505", 0, 32u << 20)) {
        std::fprintf(stderr, "apdesc: cannot lay out a simulated AP under %s\n", root.c_str());
        return 1;
    }
    int32_t type = getApType();
    std::printf("Simulated AP under %s\n", root.c_str());
    std::printf("  model              %s\n", getApString(type));
    std::printf("  AP type            %d\n", type);
    std::printf("  registration index %d\n", getRegApIndexFromType(type));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "demo") == 0)
        return demo();
    std::fprintf(stderr, "usage: apdesc demo\n");
    return 2;
}
