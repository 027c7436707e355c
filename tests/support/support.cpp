/*
 * Gives each test a directory tree of its own and puts a time limit on calls that may hang.
 * TempRoot creates the directory and publishes it in APDESC_ROOT; that variable is shared by the
 * whole process, so with two objects alive the later one's path holds, and destroying either
 * unsets it. The byte helpers go through the string helpers. result_within forks, so the callback
 * works on a copy of the test's memory.
 */
#include "support.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace apdesc::test {

TempRoot::TempRoot()
{
    const char *base = std::getenv("APDESC_TEST_TMPDIR");
    std::string tmpl = std::string(base && *base ? base : ".") + "/root-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable buffer that ends in a NUL.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr)
        ADD_FAILURE() << "mkdtemp failed under " << tmpl;
    path_ = std::filesystem::absolute(buf.data()).string();
    ::setenv("APDESC_ROOT", path_.c_str(), 1);
}

TempRoot::~TempRoot()
{
    ::unsetenv("APDESC_ROOT");
    // The overload with an error code reports failure without throwing, which a destructor must
    // not do.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

bool TempRoot::exists(const std::string &rel) const
{
    // lstat does not follow links, so a dangling link counts as existing.
    struct stat st {};
    return ::lstat(file(rel).c_str(), &st) == 0;
}

std::string TempRoot::read(const std::string &rel) const
{
    std::ifstream in(file(rel), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> TempRoot::read_bytes(const std::string &rel) const
{
    std::string s = read(rel);
    return {s.begin(), s.end()};
}

void TempRoot::write(const std::string &rel, const std::string &content) const
{
    std::filesystem::create_directories(std::filesystem::path(file(rel)).parent_path());
    std::ofstream out(file(rel), std::ios::binary | std::ios::trunc);
    out << content;
}

void TempRoot::write_bytes(const std::string &rel, const std::vector<uint8_t> &content) const
{
    write(rel, std::string(content.begin(), content.end()));
}

int result_within(int seconds, const std::function<int()> &fn)
{
    // Unwritten output would be written twice, by parent and child.
    if (std::fflush(nullptr) != 0)
        return -1;
    pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        int rc = fn();
        // Output that cannot be written is lost with the child; the result stands.
        (void)std::fflush(nullptr);
        ::_exit(rc & 0xFF);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Only the low eight bits of a result survive: 256 comes back as 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace apdesc::test
