// Start-up of the apdesc tool as a whole process, the processor time of its
// run from exec to exit, beside a C++ hello and U-Boot's fw_printenv reading
// one value of a 16 KiB environment file: the pair
// "startup/mfg get serial/lib" and ".../PEER" interleaved like every other
// pair. Each side's minor page faults per run are its "faults" counter.
//
//   apdesc_startup TOOL HELLO FW_PRINTENV READER WORKDIR [--benchmark_...]
//
// READER, a C program printing get_ap_serial_num, is the library's share of
// the tool's run.
//
// WORKDIR receives a simulated VN-505 (unit/) and the environment file with
// its fw_env.config; fw_printenv's lock file (/var/lock) is the caller's to
// keep off the workstation.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "apdesc.h"

extern char **environ;

namespace {

struct Command {
    std::vector<std::string> argv;
    std::string expect; // its whole output
};

[[noreturn]] void die(const std::string &what)
{
    std::fprintf(stderr, "apdesc_startup: %s\n", what.c_str());
    std::exit(1);
}

// What one run of a command cost: the processor time of its process (user
// and system: what the start-up costs, whatever else the processor runs
// meanwhile) and its minor page faults.
struct Cost {
    double seconds = 0;
    long faults = 0;
};

// Runs `cmd` once with its output to `out_fd`.
Cost run(const Command &cmd, int out_fd, int *status)
{
    std::vector<char *> argv;
    for (const std::string &a : cmd.argv)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        die(cmd.argv[0] + ": " + std::strerror(rc));
    struct rusage usage {};
    if (wait4(pid, status, 0, &usage) != pid)
        die(cmd.argv[0] + ": wait4 failed");
    auto seconds = [](const timeval &t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_minflt};
}

// Each command must print what it is measured for, or the figures mean
// nothing.
void check(const Command &cmd, const std::string &workdir)
{
    const std::string path = workdir + "/check.out";
    FILE *f = std::fopen(path.c_str(), "w+");
    if (f == nullptr)
        die(path + ": " + std::strerror(errno));
    int status = 0;
    run(cmd, fileno(f), &status);
    std::string got(4096, '\0');
    std::rewind(f);
    got.resize(std::fread(got.data(), 1, got.size(), f));
    if (std::fclose(f) != 0)
        die(path + ": " + std::strerror(errno));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got != cmd.expect)
        die(cmd.argv[0] + " printed \"" + got + "\", not \"" + cmd.expect + "\"");
}

// Each run's processor time is the iteration's; the cheapest run of the
// repetition is its "least" counter (seconds), which the report takes.
void measure(benchmark::State &state, const Command &cmd, int null_fd)
{
    long faults = 0;
    double least = 1e9;
    while (state.KeepRunning()) {
        int status = 0;
        const Cost cost = run(cmd, null_fd, &status);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("the command failed");
        faults += cost.faults;
        least = std::min(least, cost.seconds);
        state.SetIterationTime(cost.seconds);
    }
    state.counters["faults"] =
        benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
    state.counters["least"] = least;
}

// A U-Boot environment of `size` bytes: its CRC-32 (little-endian) over the
// rest, then NUL-terminated name=value pairs, then zeros.
void write_environment(const std::string &path, uint32_t size, const std::string &serial)
{
    std::string vars = "baudrate=115200";
    vars.push_back('\0');
    vars += "bootdelay=3";
    vars.push_back('\0');
    vars += "serial=" + serial;
    vars.push_back('\0');
    std::string data = vars + std::string(size - 4 - vars.size(), '\0');
    const uint32_t crc = crc32(0, data.data(), static_cast<uint32_t>(data.size()));
    std::string image(4, '\0');
    for (int i = 0; i < 4; ++i)
        image[static_cast<size_t>(i)] = static_cast<char>((crc >> (8 * i)) & 0xff);
    std::ofstream(path, std::ios::binary) << image << data;
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (argc != 6)
        die("usage: apdesc_startup TOOL HELLO FW_PRINTENV READER WORKDIR [--benchmark_...]");
    const std::string tool = argv[1], hello = argv[2], fw = argv[3], reader = argv[4],
                      work = argv[5];
    const std::string unit = work + "/unit", serial = "VN5050042";
    mkdir(work.c_str(), 0755);
    setenv("APDESC_ROOT", unit.c_str(), 1);

    int status = 0;
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    (void)run(
        {{tool, "sim", "create", "--force", "--model", "VN-505", "--serial", serial, unit}, ""},
        null_fd, &status);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        die("apdesc sim create failed under " + unit);
    write_environment(work + "/uboot.env", 16384, serial);
    std::ofstream(work + "/fw_env.config") << work << "/uboot.env 0x0 0x4000\n";

    const Command apdesc{{tool, "mfg", "get", "serial"}, serial + "\n"};
    const Command peers[] = {
        {{hello}, "hello\n"},
        {{fw, "-c", work + "/fw_env.config", "-n", "serial"}, serial + "\n"},
        {{reader}, serial + "\n"},
    };
    const char *names[] = {"hello", "fw_printenv", "reader"};
    check(apdesc, work);
    for (const Command &p : peers)
        check(p, work);

    const std::string figure = "startup/mfg get serial/";
    benchmark::RegisterBenchmark((figure + "lib").c_str(), measure, apdesc, null_fd)
        ->UseManualTime();
    for (size_t i = 0; i < std::size(peers); ++i)
        benchmark::RegisterBenchmark((figure + names[i]).c_str(), measure, peers[i], null_fd)
            ->UseManualTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
