// Shared fixtures of the test suites.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "apdesc.h"
#include "apdesc_sim.hpp"

namespace apdesc::test {

// A fresh simulated AP root for one test: a new directory under
// $APDESC_TEST_TMPDIR (never /tmp), set as $APDESC_ROOT while the object
// lives and removed afterwards.
class TempRoot {
  public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot &) = delete;
    TempRoot &operator=(const TempRoot &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &rel) const { return path_ + rel; }

    // File helpers relative to the root ("/tmp/countryCode").
    bool exists(const std::string &rel) const;
    std::string read(const std::string &rel) const;
    std::vector<uint8_t> read_bytes(const std::string &rel) const;
    void write(const std::string &rel, const std::string &content) const;
    void write_bytes(const std::string &rel, const std::vector<uint8_t> &content) const;

  private:
    std::string path_;
};

// Runs `fn` and returns what it printed to standard output.
template <typename Fn> std::string capture_stdout(Fn &&fn)
{
    EXPECT_EQ(fflush(stdout), 0);
    testing::internal::CaptureStdout();
    fn();
    EXPECT_EQ(fflush(stdout), 0);
    return testing::internal::GetCapturedStdout();
}

// Runs `fn` in a child process and returns its result (0 to 255), or -1 when
// it did not finish within `seconds` (the child is then killed) or died. For
// calls that might block for ever; the child's effects on files remain, its
// memory does not.
int result_within(int seconds, const std::function<int()> &fn);

} // namespace apdesc::test
