// The lock of the "mfg" writers as ap_write_ccode and ap_erase_ccode take
// it: they wait for another writer (a second open file description of the
// lock file conflicts as another process's would), give up after 10 s with
// their flash code and flash untouched, lock again when the file they waited
// for was removed, and never block on something that is not a regular file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "flash_fixtures.hpp"

namespace {

using apdesc::test::capture_stdout;
using apdesc::test::factory_image;
using apdesc::test::FactoryData;
using apdesc::test::SimAp;

constexpr char lock_path[] = "/var/lock/apdesc-mfg.lock";

struct LockedAp {
    LockedAp() : ap("VN-303")
    {
        FactoryData f;
        f.country = "CCODE-DE-0000000000000000000000000000000000000000";
        ap.put("mfg", factory_image(f));
        std::filesystem::create_directories(ap.root.file("/var/lock"));
    }
    std::string lock() const { return ap.root.file(lock_path); }
    SimAp ap;
};

// An exclusive flock on the lock file through a descriptor of its own.
struct Holder {
    explicit Holder(const std::string &path)
        : fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644))
    {
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::flock(fd, LOCK_EX), 0);
    }
    ~Holder() { release(); }
    void release()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    int fd;
};

struct Call {
    const char *name;
    int32_t (*run)();
    int32_t lock_failure; // the code when the lock cannot be had
};

int32_t write_us()
{
    int32_t rc = 0;
    capture_stdout([&] { rc = ap_write_ccode("US"); });
    return rc;
}

int32_t erase()
{
    int32_t rc = 0;
    capture_stdout([&] { rc = ap_erase_ccode(); });
    return rc;
}

const Call calls[] = {
    {"Write", write_us, CCODE_WRITE_ERR_FLASH},
    {"Erase", erase, CCODE_ERASE_ERR_FLASH},
};

void PrintTo(const Call &c, std::ostream *os)
{
    *os << c.name;
}

std::string call_name(const testing::TestParamInfo<Call> &info)
{
    return info.param.name;
}

double seconds_of(const std::function<void()> &fn)
{
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

class CcodeWriterLock : public testing::TestWithParam<Call> {};

// The one test that waits the whole 10 seconds (one per call; ctest runs
// them side by side).
TEST_P(CcodeWriterLock, GivesUpAfterTenSecondsWithNothingWritten)
{
    LockedAp t;
    const auto before = t.ap.flash();
    Holder held(t.lock());
    int32_t rc = 0;
    double took = seconds_of([&] { rc = GetParam().run(); });
    EXPECT_EQ(rc, GetParam().lock_failure);
    EXPECT_GE(took, 9.9);
    EXPECT_LT(took, 15.0);
    EXPECT_EQ(t.ap.flash(), before);
    EXPECT_EQ(t.ap.root.read("/proc/mtd"), "lock flash\n");
    EXPECT_FALSE(t.ap.root.exists("/tmp/svpk"));
    EXPECT_EQ(global_cc_buf, nullptr);
}

TEST_P(CcodeWriterLock, WaitsForAnotherWriterThenWrites)
{
    LockedAp t;
    const auto before = t.ap.flash();
    Holder held(t.lock());
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        held.release();
    });
    int32_t rc = -100;
    double took = seconds_of([&] { rc = GetParam().run(); });
    releaser.join();
    EXPECT_EQ(rc, 0);
    EXPECT_GE(took, 0.25);
    EXPECT_NE(t.ap.flash(), before);
}

// The file a writer waits on is removed (a cleanup) and a new one made by
// the next writer: the lock of the removed file is worth nothing, so the
// writer locks the file at the path again.
TEST_P(CcodeWriterLock, LocksAgainWhenTheFileWaitedForWasRemoved)
{
    LockedAp t;
    Holder held(t.lock());
    std::thread remover([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_EQ(::unlink(t.lock().c_str()), 0);
        Holder next(t.lock()); // a writer that came after the removal
        held.release();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    int32_t rc = -100;
    double took = seconds_of([&] { rc = GetParam().run(); });
    remover.join();
    EXPECT_EQ(rc, 0);
    EXPECT_GE(took, 0.45) << "went ahead on the removed file while the next writer held the new";
    struct stat st {};
    ASSERT_EQ(::lstat(t.lock().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

// Made when missing, readable by every user whatever the umask, kept.
TEST_P(CcodeWriterLock, LockFileIsMadeReadableAndKept)
{
    LockedAp t;
    mode_t old = ::umask(077);
    int32_t rc = GetParam().run();
    ::umask(old);
    EXPECT_EQ(rc, 0);
    struct stat st {};
    ASSERT_EQ(::lstat(t.lock().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// A FIFO, a directory or a link at the lock path: a clear failure at once,
// never a hang, and nothing written. The call runs in a child process,
// killed if it hangs.
TEST_P(CcodeWriterLock, SomethingElseAtThePathFailsAtOnce)
{
    static const struct {
        const char *what;
        void (*lay_out)(const std::string &path, const std::string &dir);
    } things[] = {
        {"fifo", [](const std::string &p, const std::string &) { ::mkfifo(p.c_str(), 0666); }},
        {"directory", [](const std::string &p, const std::string &) { ::mkdir(p.c_str(), 0755); }},
        {"link", [](const std::string &p, const std::string &dir) {
             std::string target = dir + "/elsewhere";
             ::close(::open(target.c_str(), O_WRONLY | O_CREAT, 0644));
             ::symlink(target.c_str(), p.c_str());
         }}};
    for (const auto &thing : things) {
        SCOPED_TRACE(thing.what);
        LockedAp t;
        const auto before = t.ap.flash();
        thing.lay_out(t.lock(), t.ap.root.file("/var/lock"));
        const Call call = GetParam();
        int result = apdesc::test::result_within(5, [&] { return -call.run(); });
        EXPECT_EQ(result, -call.lock_failure) << "-1: hung or died";
        EXPECT_EQ(t.ap.flash(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, CcodeWriterLock, testing::ValuesIn(calls), call_name);

} // namespace
