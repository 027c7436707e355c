// Runs one reader a given number of times on a simulated AP and prints the
// best time per call. Under callgrind the calls are the function probe_run
// alone (--toggle-collect=probe_run), so the count of instructions per call
// is the collected total divided by the number of calls.
//   apdesc_probe DIR OPERATION CALLS
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "apdesc.h"
#include "bench/sim_ap.hpp"

namespace {

std::vector<uint8_t> largest; // the 9,680-byte image
std::vector<uint8_t> work;    // the inventory's buffer
invent_handle handle;

int32_t read_largest(uint8_t *buffer, uint32_t size)
{
    std::memcpy(buffer, largest.data(), size < largest.size() ? size : largest.size());
    return 0;
}

int32_t write_nothing(uint8_t *, uint32_t)
{
    return 0;
}

int32_t sink;

void serial()
{
    char buf[32];
    sink += get_ap_serial_num(buf, sizeof buf);
}

void ccode()
{
    char buf[16];
    sink += get_ap_ccode(buf, sizeof buf);
}

void write_ccode()
{
    sink += ap_write_ccode("US");
}

void decode()
{
    sink += invent_init(handle);
}

void encode()
{
    sink += invent_save(handle);
}

void crc()
{
    sink += static_cast<int32_t>(crc32(0, largest.data(), static_cast<uint32_t>(largest.size())));
}

struct Operation {
    const char *name;
    void (*setup)();
    void (*call)();
};

void nothing()
{
}
void open_largest()
{
    largest = apdesc::bench::filled_image(INVENT_MAX_CARDS, INVENT_MAX_TLVS, INVENT_MAX_TLV_DATA);
    work.resize(largest.size());
    if (invent_setup(work.data(), static_cast<uint32_t>(work.size()), read_largest, write_nothing,
                     &handle) != 0 ||
        invent_init(handle) != 1) {
        std::fprintf(stderr, "probe: the largest image is not accepted\n");
        std::exit(1);
    }
}

const Operation operations[] = {
    {"serial_first", nothing, serial}, // the first call of the process
    {"serial", serial, serial},        // later calls
    {"ccode", write_ccode, ccode},     // a record to verify
    {"write_ccode", serial, write_ccode}, {"decode", open_largest, decode},
    {"encode", open_largest, encode},     {"crc32_9680", open_largest, crc},
};

} // namespace

extern "C" __attribute__((noinline)) void probe_run(void (*call)(), long calls)
{
    for (long i = 0; i < calls; ++i)
        call();
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: apdesc_probe DIR OPERATION CALLS\n");
        return 2;
    }
    const Operation *op = nullptr;
    for (const Operation &o : operations)
        if (std::strcmp(o.name, argv[2]) == 0)
            op = &o;
    char *end = nullptr;
    long calls = std::strtol(argv[3], &end, 10);
    if (end == argv[3] || *end != '\0')
        calls = 0;
    if (op == nullptr || calls < 1 || !apdesc::bench::make_sim_ap(argv[1]))
        return 2;
    // Listings of the writer go to standard output; only the figures matter.
    if (!std::freopen("/dev/null", "w", stdout))
        return 1;
    op->setup();
    timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    probe_run(op->call, calls);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    double ns = static_cast<double>(t1.tv_sec - t0.tv_sec) * 1e9 +
                static_cast<double>(t1.tv_nsec - t0.tv_nsec);
    std::fprintf(stderr, "%.1f\n", ns / static_cast<double>(calls));
    return sink == 12345678 ? 3 : 0;
}
