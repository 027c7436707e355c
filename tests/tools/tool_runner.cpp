/*
 * Runs programs as child processes with redirected standard streams and hands back their exit
 * status and captured text. For most runs, tool_argv builds the command line, spawn starts it with
 * output going to files in the test's root, and finish waits before reading those files. The file
 * names depend only on the root and the tag, so runs that overlap in one root need different tags.
 * The terminal run has its own spawn and wait, because its output must be read while the tool is
 * running. The remaining helpers read and patch files, chiefly the simulated flash at /dev/mtd0,
 * and create a simulated device.
 */
#include "tool_runner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string_view>

// POSIX leaves it to the program to declare this variable.
extern char **environ;

namespace apdesc::test::tool {

namespace {

// The emulator of a cross build ("qemu-s390x|-L|..."), then the tool and
// its arguments.
std::vector<std::string> tool_argv(const std::vector<std::string> &args)
{
    std::vector<std::string> argv;
    std::string emulator = APDESC_TOOL_EMULATOR;
    // Splits at each '|': "a|-L|b" gives a, -L and b, and the last piece sets at to npos, which
    // ends the loop. An empty emulator skips the loop, leaving the tool itself as argv[0].
    for (size_t at = 0; !emulator.empty() && at != std::string::npos;) {
        size_t bar = emulator.find('|', at);
        argv.push_back(emulator.substr(at, bar == std::string::npos ? bar : bar - at));
        at = bar == std::string::npos ? bar : bar + 1;
    }
    argv.push_back(APDESC_TOOL);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Starts `argv_s` with its output into files of the root named by `tag`,
// standard input from `input`.
// Standard output goes to `out_fd` instead when it is not -1.
Running spawn(const TempRoot &root, std::vector<std::string> argv_s, const std::string &tag,
              const std::vector<std::string> &env, const std::string &input, int out_fd = -1)
{
    Running run;
    run.out = root.file("/.tool-out" + tag);
    run.err = root.file("/.tool-err" + tag);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, input.c_str(), O_RDONLY, 0);
    // The callers' descriptors are close-on-exec, but the duplicate made at 1 is not, so the child
    // keeps it as standard output only.
    if (out_fd >= 0)
        posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    else
        posix_spawn_file_actions_addopen(&fa, 1, run.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    posix_spawn_file_actions_addopen(&fa, 2, run.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // These pointers refer into argv_s, which must not change until the spawn call; the list has
    // to end in a null pointer.
    std::vector<char *> argv;
    argv.reserve(argv_s.size() + 1);
    for (auto &a : argv_s)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The test's environment, each NAME that `env` gives replaced by it.
    auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    // Whole names are compared, so an entry for PATH does not drop PATHS. The old entry is removed
    // because, with two of one name, a lookup may find the inherited value.
    std::vector<std::string> env_s;
    for (char **e = environ; *e; ++e)
        if (std::none_of(env.begin(), env.end(),
                         [&](const std::string &x) { return name_of(x) == name_of(*e); }))
            env_s.emplace_back(*e);
    env_s.insert(env_s.end(), env.begin(), env.end());
    std::vector<char *> envp;
    envp.reserve(env_s.size() + 1);
    for (auto &e : env_s)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // The pid is not specified after a failed spawn, so it is set to -1, which makes finish skip
    // the wait and leave status at -1.
    if (posix_spawnp(&run.pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0)
        run.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return run;
}

} // namespace

// Returns while the tool may still be running; the caller owes one finish() to reap it.
Running start(const TempRoot &root, const std::vector<std::string> &args, const std::string &tag,
              const std::vector<std::string> &env, const std::string &input)
{
    return spawn(root, tool_argv(args), tag, env, input);
}

Result finish(const Running &run)
{
    Result r;
    if (run.pid > 0) {
        int ws = 0;
        // The output files are complete only once the child has ended, so the wait comes before
        // reading them. The wait also reaps the pid, so call this once per Running.
        waitpid(run.pid, &ws, 0);
        // A child killed by SIGKILL (9) gives 137, while a plain exit code is passed on unchanged.
        r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    }
    r.out = file_text(run.out);
    r.err = file_text(run.err);
    return r;
}

Result apdesc(const TempRoot &root, const std::vector<std::string> &args,
              const std::vector<std::string> &env)
{
    return finish(start(root, args, "", env));
}

Result apdesc_from(const TempRoot &root, const std::vector<std::string> &args,
                   const std::string &input)
{
    return finish(start(root, args, "", {}, input));
}

Result apdesc_into_closed_pipe(const TempRoot &root, const std::vector<std::string> &args)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe: " << std::strerror(errno);
        return {};
    }
    ::close(fds[0]);
    // An ignored signal stays ignored across exec: the tool's writes fail
    // with EPIPE instead of ending it.
    struct sigaction ignore {
    }, saved{};
    // The signal action belongs to the whole test process, so it is changed just around the spawn,
    // when the child inherits it, and put back before the wait.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &saved);
    Running running = spawn(root, tool_argv(args), "", {}, "/dev/null", fds[1]);
    ::sigaction(SIGPIPE, &saved, nullptr);
    ::close(fds[1]);
    return finish(running);
}

Result apdesc_into(const TempRoot &root, const std::vector<std::string> &args,
                   const std::string &path)
{
    // Without O_CREAT the path must already exist; otherwise the test fails and the result keeps
    // status -1.
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        ADD_FAILURE() << "cannot open " << path << ": " << std::strerror(errno);
        return {};
    }
    Running running = spawn(root, tool_argv(args), "", {}, "/dev/null", fd);
    ::close(fd);
    return finish(running);
}

Result apdesc_on_terminal(const TempRoot &root, const std::vector<std::string> &args)
{
    Result r;
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
        if (master >= 0)
            ::close(master);
        return r;
    }
    const std::string slave = ::ptsname(master);
    // Opened here so that raw mode is set before the tool can write. It must be closed before the
    // read loop: while this process held it, the read would block after the tool's exit instead of
    // failing.
    int keep = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Raw mode turns off output processing, which by default would deliver each newline as "\r\n".
    termios raw{};
    ::tcgetattr(keep, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(keep, TCSANOW, &raw);
    const std::string err = root.file("/.tool-err");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // Only standard output is the terminal; input and standard error are not, so the tool can tell
    // them apart.
    posix_spawn_file_actions_addopen(&fa, 1, slave.c_str(), O_RDWR | O_NOCTTY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> argv_s = tool_argv(args);
    std::vector<char *> argv;
    argv.reserve(argv_s.size() + 1);
    for (auto &a : argv_s)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    bool started = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&fa);
    // Read until the tool has closed its side (EIO), so that a long output
    // never fills the terminal's buffer.
    ::close(keep);
    char buf[4096];
    ssize_t n = 0;
    // An interrupted read is tried again with nothing appended; end of file or another error ends
    // the loop.
    while (started && ((n = ::read(master, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
        if (n > 0)
            r.out.append(buf, static_cast<size_t>(n));
    ::close(master);
    if (started) {
        int ws = 0;
        waitpid(pid, &ws, 0);
        r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    }
    r.err = file_text(err);
    return r;
}

// Does not go through tool_argv, so no emulator is put in front and argv[0] must be runnable on
// the host.
Result run(const TempRoot &root, const std::vector<std::string> &argv)
{
    return finish(spawn(root, argv, "", {}, "/dev/null"));
}

bool emulated()
{
    return std::strlen(APDESC_TOOL_EMULATOR) > 0;
}

std::string describe(const std::vector<std::string> &args)
{
    std::string s = "apdesc";
    for (const auto &a : args)
        s += " " + a;
    return s;
}

const ap_flash_partition &mfg_of(const char *model)
{
    const ap_hw_info *hw = getApHwInfoPtr(getApTypeFromString(model));
    const ap_flash_variant &v = hw->flash_variants[0];
    for (uint32_t i = 0; i < v.num_partitions; ++i)
        if (std::strcmp(v.partitions[i].name, "mfg") == 0)
            return v.partitions[i];
    // The result is a reference into the partition table, so there is no empty value to return for
    // a miss.
    throw std::runtime_error("no mfg partition");
}

// A file that cannot be opened gives the same empty string as an empty one. The size is taken
// once, so bytes appended later are left out, and a file that shrinks meanwhile is cut to what was
// read.
std::string file_text(const std::string &path)
{
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0)
            ::close(fd);
        return text;
    }
    text.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::read(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    text.resize(done);
    return text;
}

std::string flash(const TempRoot &root)
{
    return file_text(root.file("/dev/mtd0"));
}

std::vector<uint8_t> flash_bytes(const TempRoot &root, uint32_t offset, uint32_t size)
{
    std::vector<uint8_t> out(size);
    int fd = ::open(root.file("/dev/mtd0").c_str(), O_RDONLY | O_CLOEXEC);
    // All or nothing: a range running past the end of the flash reads short and gives an empty
    // vector, not a partial one.
    bool ok = fd >= 0 && ::pread(fd, out.data(), size, offset) == static_cast<ssize_t>(size);
    if (fd >= 0)
        ::close(fd);
    return ok ? out : std::vector<uint8_t>{};
}

void put_bytes(const std::string &path, size_t offset, const std::vector<uint8_t> &bytes)
{
    // Opening with in as well as out keeps the existing contents; out alone would truncate the
    // file. The stream's destructor flushes the bytes, so they are in the file on return.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void create_vn505(const TempRoot &root, std::vector<std::string> extra)
{
    std::vector<std::string> args = {"sim",       "create", root.path(),
                                     "--model",   "VN-505", "--serial",
                                     "VN1234567", "--mac",  "02:56:4e:12:34:56"};
    args.insert(args.end(), extra.begin(), extra.end());
    Result r = apdesc(root, args);
    // A failed ASSERT leaves only this function; the calling test carries on unless it checks for
    // a fatal failure itself.
    ASSERT_EQ(r.status, 0) << r.err;
}

} // namespace apdesc::test::tool
