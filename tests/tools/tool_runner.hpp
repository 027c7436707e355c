// The apdesc tool run as a user runs it, for the tool's suites: the built
// executable (under the emulator of a cross build) against a simulated AP
// of the test's own, its exit code, standard output and standard error.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support.hpp"

namespace apdesc::test::tool {

struct Result {
    int status = -1; // the exit code, or 128 + the signal that ended it
    std::string out, err;
};

// Runs the tool with `args` and `env` (NAME=VALUE entries added to the
// test's environment, or replacing a variable of that name), standard input
// from /dev/null.
Result apdesc(const TempRoot &root, const std::vector<std::string> &args,
              const std::vector<std::string> &env = {});

// The same with standard input from the file `input`.
Result apdesc_from(const TempRoot &root, const std::vector<std::string> &args,
                   const std::string &input);

// The same, started and not waited for; `tag` names its output files.
struct Running {
    pid_t pid = -1;
    std::string out, err;
};
Running start(const TempRoot &root, const std::vector<std::string> &args, const std::string &tag,
              const std::vector<std::string> &env = {}, const std::string &input = "/dev/null");
Result finish(const Running &run);

// Runs the tool as apdesc() does, but with standard output a pipe whose
// reader is gone, so that every write to it fails (EPIPE).
Result apdesc_into_closed_pipe(const TempRoot &root, const std::vector<std::string> &args);

// Runs the tool as apdesc() does, but with standard output opened on
// `path` (/dev/full: every write fails with ENOSPC).
Result apdesc_into(const TempRoot &root, const std::vector<std::string> &args,
                   const std::string &path);

// Runs another program (`argv`, found on $PATH) as apdesc() runs the tool.
Result run(const TempRoot &root, const std::vector<std::string> &argv);

// Runs the tool as apdesc() does, but with standard output on a terminal
// (a pseudo-terminal in raw mode, so the text arrives as printed).
Result apdesc_on_terminal(const TempRoot &root, const std::vector<std::string> &args);

// Whether the tool runs under an emulator (a cross build): slower, so the
// suites that repeat it run fewer rounds.
bool emulated();

std::string describe(const std::vector<std::string> &args);

// The "mfg" partition of a model's first flash variant.
const ap_flash_partition &mfg_of(const char *model);

// A whole file, read in one go (the flash file is tens of MiB).
std::string file_text(const std::string &path);
std::string flash(const TempRoot &root);
std::vector<uint8_t> flash_bytes(const TempRoot &root, uint32_t offset, uint32_t size);
void put_bytes(const std::string &path, size_t offset, const std::vector<uint8_t> &bytes);

// A simulated VN-505 (TLV inventory) in the root, with fixed factory data:
// serial VN1234567, MAC 02:56:4e:12:34:56.
void create_vn505(const TempRoot &root, std::vector<std::string> extra = {});

// The service tag "T<i>" of a test's i-th write. Appended rather than
// prepended: GCC 12 at -O3 takes the insertion of "T" + std::string for an
// overlapping copy (-Wrestrict).
template <typename Number> std::string numbered_tag(Number i)
{
    return std::string("T").append(std::to_string(i));
}

} // namespace apdesc::test::tool
