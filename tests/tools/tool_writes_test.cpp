// The tool's writes of "mfg" and of the regulatory record as a hostile world
// meets them: the simulated platform drops, corrupts, shortens and tears the
// writes and kills the tool at each step ($APDESC_SIM_FAULTS); other writers
// run at the same time. After each, either the tool reported success and
// flash holds the new image, or it reported the failure and "mfg" holds the
// old image or `inventory restore` brings it back from the unit's history,
// which keeps no image that does not verify; the console and the flash lock
// are always put back. The library's country code writers take the same
// lock and framing: a daemon calling them never interleaves with the tool,
// and either repairs what the other left when it was killed. A provision
// reads flash no more often than its steps need.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <csignal>

#include <map>
#include <sstream>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "tool_runner.hpp"

namespace {

using namespace ::apdesc::test::tool;
using ::apdesc::test::TempRoot;
using ::apdesc::test::tool::apdesc;

const std::string console_default = "7\t4\t1\t7\n";

uint32_t be16(const std::vector<uint8_t> &b, size_t at)
{
    return static_cast<uint32_t>(b[at] << 8 | b[at + 1]);
}

// The value of a TLV of card 0 in an inventory image, or "" (a walk with
// every bound checked; the CRC is the tool's business).
std::string card0_value(const std::vector<uint8_t> &img, uint16_t type)
{
    if (img.size() < 16 || be16(img, 0) != 0x414E)
        return {};
    size_t len = std::min<size_t>(be16(img, 4), img.size()), off = 12;
    while (off + 4 <= len) {
        uint32_t rtype = be16(img, off), rlen = be16(img, off + 2);
        if (rtype == 0xFFFF || rlen < 4 || off + rlen > len)
            break;
        if (rtype == 1 && rlen >= 8 && be16(img, off + 4) == 0)
            for (size_t p = off + 8; p + 4 <= off + rlen;) {
                uint32_t tlen = be16(img, p + 2);
                if (tlen < 4 || p + tlen > off + rlen)
                    break;
                if (be16(img, p) == type)
                    return {img.begin() + static_cast<std::ptrdiff_t>(p + 4),
                            img.begin() + static_cast<std::ptrdiff_t>(p + tlen)};
                p += tlen;
            }
        off += rlen;
    }
    return {};
}

// A VN-505 with a country code bound, and what a case starts from.
class Unit {
  public:
    Unit()
    {
        create_vn505(root, {"--country", "US"});
        img = root.file("/other.bin");
        img2 = root.file("/same-unit.bin");
        // An image of another source (fips changed) and one of this unit
        // with another service tag, for copy and restore.
        EXPECT_EQ(apdesc(root, {"inventory", "set", "mfg", "-o", img, "fips=yes"}).status, 0);
        EXPECT_EQ(
            apdesc(root, {"inventory", "set", "mfg", "-o", img2, "service-tag=OLD-TAG"}).status, 0);
        initial = mfg();
        // Its history: the factory image (generation 1), then the country
        // code bound (2, what flash holds).
        std::filesystem::copy(root.file(history_dir), root.file("/.history"),
                              std::filesystem::copy_options::recursive);
        reset();
    }

    std::vector<uint8_t> mfg() const { return flash_bytes(root, part.offset, part.size); }

    nlohmann::json history() const
    {
        Result r = apdesc(root, {"inventory", "history", "--json"});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.status == 0 ? nlohmann::json::parse(r.out)["entries"] : nlohmann::json::array();
    }

    // Back to the initial state: "mfg", console, flash lock, no history,
    // no lock file.
    void reset() const
    {
        put_bytes(root.file("/dev/mtd0"), part.offset, initial);
        root.write("/proc/sys/kernel/printk", console_default);
        root.write("/proc/mtd", "lock flash\n");
        std::error_code ec;
        std::filesystem::remove_all(root.file(history_dir), ec);
        std::filesystem::copy(root.file("/.history"), root.file(history_dir),
                              std::filesystem::copy_options::recursive, ec);
        std::filesystem::remove(root.file("/var/lock/apdesc-mfg.lock"), ec);
        std::filesystem::remove(root.file("/tmp/svpk"), ec);
    }

    static constexpr const char *history_dir = "/flash/config/apdesc";
    TempRoot root;
    const ap_flash_partition &part = mfg_of("VN-505");
    std::string img, img2;
    std::vector<uint8_t> initial;
};

struct WritingCommand {
    const char *name;
    std::vector<std::string> args; // "IMG" and "IMG2" stand for the unit's files
};

void PrintTo(const WritingCommand &c, std::ostream *os)
{
    *os << describe(c.args);
}

std::string case_name(const testing::TestParamInfo<WritingCommand> &info)
{
    return info.param.name;
}

const WritingCommand writing_commands[] = {
    {"InventorySet", {"inventory", "set", "mfg", "service-tag=NEW-TAG"}},
    {"InventoryRm", {"inventory", "rm", "mfg", "fips"}},
    {"InventoryCopy", {"inventory", "copy", "IMG", "mfg", "--force"}},
    {"InventorySetFromFile", {"inventory", "set", "IMG", "-o", "mfg", "max-eirp=20:20", "--force"}},
    {"InventorySerialRebind", {"inventory", "set", "mfg", "serial=VN7654321", "--force"}},
    {"InventoryRestore", {"inventory", "restore", "IMG2", "--force"}},
    {"InventoryUndo", {"inventory", "restore"}},
    {"CcodeSet", {"ccode", "set", "DE"}},
    {"CcodeErase", {"ccode", "erase"}},
};

// The faults of one run: rules for $APDESC_SIM_FAULTS.
std::vector<std::string> fault_rules()
{
    std::vector<std::string> rules = {
        "write:1:fail",
        "write:1:drop",
        "write:1:corrupt:20",   // inside the image
        "write:1:corrupt:5000", // after it, inside the partition
        "write:1:short:100",
        "write:1:tear:100",
        "write:1:kill:0",
        "write:1:kill:100",
        "write:1:corrupt:20,write:2:fail",    // and the restore fails
        "write:1:corrupt:20,write:2:kill:50", // and the restore is torn
        "write:1:tear:100,write:2:tear:10",
        "write:1:corrupt:20,step:restore:kill",
    };
    for (const char *step : {"locked", "read", "backup", "write", "readback", "history"})
        rules.push_back(std::string("step:") + step + ":kill");
    // Every read of the run in turn: the tool's, the library's, the read-back.
    if (!emulated())
        for (int n = 1; n <= 6; ++n) {
            rules.push_back("read:" + std::to_string(n) + ":fail");
            rules.push_back("read:" + std::to_string(n) + ":corrupt:30");
        }
    return rules;
}

class FaultedWrite : public testing::TestWithParam<WritingCommand> {};

TEST_P(FaultedWrite, EndsInTheNewImageOrTheOldOne)
{
    Unit unit;
    std::vector<std::string> args = GetParam().args;
    for (auto &a : args)
        a = a == "IMG" ? unit.img : a == "IMG2" ? unit.img2 : a;

    // The image the command writes when nothing goes wrong.
    Result clean = apdesc(unit.root, args);
    ASSERT_EQ(clean.status, 0) << clean.err;
    const std::vector<uint8_t> written = unit.mfg();
    ASSERT_NE(written, unit.initial);
    unit.reset();

    int succeeded = 0, failed = 0, restored = 0, killed = 0;
    const std::vector<std::string> rules = fault_rules();
    for (const auto &rule : rules) {
        SCOPED_TRACE(describe(args) + " with APDESC_SIM_FAULTS=" + rule);
        Result r = apdesc(unit.root, args, {"APDESC_SIM_FAULTS=" + rule});
        std::vector<uint8_t> now = unit.mfg();
        if (r.status == 0) {
            ++succeeded;
            EXPECT_EQ(now, written) << "success reported, but flash does not hold the new image";
        } else if (r.status == 1) {
            ++failed;
            EXPECT_EQ(r.err.rfind("apdesc: ", 0), 0u) << r.err;
        } else {
            ++killed;
            EXPECT_EQ(r.status, 128 + SIGKILL) << r.err;
        }
        if (r.status == 1) {
            EXPECT_EQ(unit.root.read("/proc/sys/kernel/printk"), console_default);
            EXPECT_EQ(unit.root.read("/proc/mtd"), "lock flash\n");
        }
        for (const auto &e : unit.history())
            EXPECT_TRUE(e["verified"]) << "the history keeps " << e.dump();
        if (r.status != 0 && now != unit.initial) {
            // The way back: the newest entry of the history that verifies
            // (--force, as going back from a serial number change changes it
            // again).
            ++restored;
            // An undo cut short may leave generation 1 written: the way
            // back is then forward again, to generation 2.
            std::vector<std::string> way_back = {"inventory", "restore", "--force"};
            if (GetParam().args == std::vector<std::string>{"inventory", "restore"})
                way_back = {"inventory", "restore", "--to", "2", "--force"};
            Result back = apdesc(unit.root, way_back);
            EXPECT_EQ(back.status, 0) << r.err << "\n" << back.err;
            EXPECT_EQ(unit.mfg(), unit.initial) << "the backup does not restore the old image";
        } else if (r.status > 1) {
            // The next writer puts back what a killed one left.
            Result next =
                apdesc(unit.root, {"inventory", "set", "mfg", "service-tag=X", "--dry-run"});
            EXPECT_EQ(next.status, 0) << next.err;
            EXPECT_EQ(unit.mfg(), unit.initial);
        }
        EXPECT_EQ(unit.root.read("/proc/sys/kernel/printk"), console_default);
        EXPECT_EQ(unit.root.read("/proc/mtd"), "lock flash\n");
        unit.reset();
    }
    std::printf("%s: %zu faults injected: %d succeeded with the new image, %d failed with exit 1, "
                "%d killed; %d left flash changed and were restored from the history\n",
                GetParam().name, rules.size(), succeeded, failed, killed, restored);
}

INSTANTIATE_TEST_SUITE_P(Tool, FaultedWrite, testing::ValuesIn(writing_commands), case_name);

// ---- the writer lock -------------------------------------------------------------

// Holds a lock file of the root as another writer would.
struct HeldLock {
    explicit HeldLock(const std::string &path)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_EQ(::flock(fd, LOCK_EX), 0);
    }
    ~HeldLock() { release(); }
    void release()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    int fd = -1;
};

TEST(WriterLock, ASecondWriterWaitsThenFailsWithoutWriting)
{
    TempRoot root;
    create_vn505(root);
    const ap_flash_partition &part = mfg_of("VN-505");
    const std::vector<uint8_t> before = flash_bytes(root, part.offset, part.size);
    const std::string trail = root.read("/flash/config/.cc_trail");
    static const struct {
        const char *lock;
        std::vector<std::string> args;
    } cases[] = {
        {"mfg", {"--wait", "0.2", "inventory", "set", "mfg", "service-tag=T1"}},
        {"mfg", {"--wait", "0", "ccode", "set", "US"}},
        {"mfg", {"--wait", "0.2", "inventory", "restore", "/nonexistent"}},
        {"regdomain", {"--wait", "0.2", "regdomain", "set", "JP3"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(describe(c.args));
        HeldLock held(root.file(std::string("/var/lock/apdesc-") + c.lock + ".lock"));
        auto t0 = std::chrono::steady_clock::now();
        Result r = apdesc(root, c.args);
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (c.args[4] == "/nonexistent") {
            // A restore that cannot start never waits for the lock.
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("cannot read /nonexistent"), std::string::npos) << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(std::string("another apdesc is writing \"") + c.lock + "\""),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("gave up after " + c.args[1] + " s, nothing written"),
                  std::string::npos)
            << r.err;
        EXPECT_GE(took, std::stod(c.args[1]));
        EXPECT_EQ(flash_bytes(root, part.offset, part.size), before);
        EXPECT_EQ(root.read("/flash/config/.cc_trail"), trail);
        EXPECT_FALSE(root.exists("/flash/config/apdesc"));
    }

    // A writer that waits long enough goes ahead once the lock is free.
    HeldLock held(root.file("/var/lock/apdesc-mfg.lock"));
    Running waiting = start(root, {"inventory", "set", "mfg", "service-tag=T2"}, "-waiting");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    held.release();
    Result r = finish(waiting);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(card0_value(flash_bytes(root, part.offset, part.size), INVENT_TLV_SERVICE_TAG), "T2");
}

// Waits until a run stops itself at the step its $APDESC_SIM_FAULTS names
// ("step:NAME:stop"); false when it ended instead.
bool stopped_at_step(const Running &run)
{
    int ws = 0;
    return ::waitpid(run.pid, &ws, WUNTRACED) == run.pid && WIFSTOPPED(ws);
}

// The lock file of "mfg" removed, replaced or made a FIFO while a writer
// holds it (stopped right after it took the lock). Another writer that
// locks what is at the path then may write; the first one finds its lock
// lost and writes nothing, so no update is lost. A writer that waited on
// the removed file locks the new one. Nothing ever hangs.
struct LockMishap {
    const char *what;
    void (*act)(const std::string &lock);
    bool second_waits;       // the second writer starts before the act
    int second_status;       // its exit code
    const char *second_says; // in its error output, or ""
};

void remove_lock(const std::string &lock)
{
    ASSERT_EQ(::unlink(lock.c_str()), 0);
}

void replace_lock(const std::string &lock)
{
    const std::string other = lock + ".new";
    ::close(::open(other.c_str(), O_WRONLY | O_CREAT, 0644));
    ASSERT_EQ(::rename(other.c_str(), lock.c_str()), 0);
}

void fifo_lock(const std::string &lock)
{
    ASSERT_EQ(::unlink(lock.c_str()), 0);
    ASSERT_EQ(::mkfifo(lock.c_str(), 0644), 0);
}

const LockMishap lock_mishaps[] = {
    {"removed", remove_lock, false, 0, ""},
    {"replaced", replace_lock, false, 0, ""},
    {"made a FIFO", fifo_lock, false, 1, " is not a regular file"},
    {"removed while the second waits on it", remove_lock, true, 0, ""},
};

TEST(WriterLock, ALockFileRemovedOrReplacedLosesNoUpdate)
{
    for (const auto &m : lock_mishaps) {
        SCOPED_TRACE(m.what);
        Unit unit;
        const std::string lock = unit.root.file("/var/lock/apdesc-mfg.lock");
        Running first = start(unit.root, {"inventory", "set", "mfg", "service-tag=FIRST"}, "-1",
                              {"APDESC_SIM_FAULTS=step:locked:stop"});
        ASSERT_TRUE(stopped_at_step(first));
        Running second;
        const std::vector<std::string> args = {"--wait", "5",   "inventory",
                                               "set",    "mfg", "service-tag=SECOND"};
        if (m.second_waits) {
            second = start(unit.root, args, "-2");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        m.act(lock);
        if (m.second_waits) {
            ::kill(first.pid, SIGCONT);
        } else {
            second = start(unit.root, args, "-2");
        }
        auto t0 = std::chrono::steady_clock::now();
        Result r2 = finish(second);
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ::kill(first.pid, SIGCONT);
        Result r1 = finish(first);
        EXPECT_EQ(r1.status, 1) << r1.err;
        EXPECT_NE(r1.err.find(" was removed or replaced while this apdesc held it"),
                  std::string::npos)
            << r1.err;
        EXPECT_NE(r1.err.find("nothing written"), std::string::npos) << r1.err;
        EXPECT_EQ(r2.status, m.second_status) << r2.err;
        EXPECT_NE(r2.err.find(m.second_says), std::string::npos) << r2.err;
        EXPECT_LT(took, 4.0) << "the second writer hung";
        std::vector<uint8_t> now = unit.mfg();
        if (m.second_status == 0)
            EXPECT_EQ(card0_value(now, INVENT_TLV_SERVICE_TAG), "SECOND");
        else
            EXPECT_EQ(now, unit.initial);
        EXPECT_EQ(unit.root.read("/proc/sys/kernel/printk"), console_default);
        EXPECT_EQ(unit.root.read("/proc/mtd"), "lock flash\n");
    }
}

// The run's exit code, or -1 when it has not ended within `seconds` (it is
// killed then).
int status_within(const Running &run, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int ws = 0;
    while (::waitpid(run.pid, &ws, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(run.pid, SIGKILL);
            ::waitpid(run.pid, &ws, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

// A FIFO where the simulated AP has a file of the platform: the write
// fails clearly, or (a console level that cannot be read) goes ahead
// without silencing the console; it never hangs holding the lock.
TEST(WriterLock, AFifoForAPlatformFileNeverHangsTheWriter)
{
    static const struct {
        const char *file;
        int status;
    } fifos[] = {
        {"/dev/mtd0", 1},
        {"/proc/mtd", 1},
        {"/proc/vorna_info", 1},
        {"/proc/sys/kernel/printk", 0},
    };
    for (const auto &f : fifos) {
        SCOPED_TRACE(f.file);
        Unit unit;
        const std::string path = unit.root.file(f.file);
        const std::string kept = path + ".kept";
        ASSERT_EQ(::rename(path.c_str(), kept.c_str()), 0);
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
        Running r = start(unit.root, {"inventory", "set", "mfg", "service-tag=NEW-TAG"}, "");
        EXPECT_EQ(status_within(r, 10), f.status) << file_text(r.err);
        ASSERT_EQ(::unlink(path.c_str()), 0);
        ASSERT_EQ(::rename(kept.c_str(), path.c_str()), 0);
        EXPECT_EQ(card0_value(unit.mfg(), INVENT_TLV_SERVICE_TAG),
                  f.status == 0 ? "NEW-TAG" : card0_value(unit.initial, INVENT_TLV_SERVICE_TAG));
        EXPECT_EQ(unit.root.read("/proc/mtd"), "lock flash\n");
    }
}

// ---- the framing's ending ---------------------------------------------------------

// A driver that took "disable flash locking" and then refuses "lock flash",
// or a console level that cannot be put back: the write stands but the
// tool says what it could not put back (exit 1), and /tmp/svpk keeps the
// level, so the next writer repairs it with a warning.
struct Unclean {
    const char *what;
    const char *file;   // made a directory after the write, before the lock
    const char *left;   // what the file holds when it is a file again
    const char *report; // in the tool's error output
};

const Unclean unclean_endings[] = {
    {"flash not locked", "/proc/mtd", "disable flash locking\n",
     "the flash driver did not take \"lock flash\", so the flash is left unlocked"},
    {"console not restored", "/proc/sys/kernel/printk", "0\n",
     "the console level cannot be put back"},
};

TEST(Framing, AnEndingThatCannotPutAllBackIsReportedAndRepairedByTheNextWriter)
{
    for (const auto &u : unclean_endings) {
        SCOPED_TRACE(u.what);
        Unit unit;
        Running w = start(unit.root, {"inventory", "set", "mfg", "service-tag=NEW-TAG"}, "",
                          {"APDESC_SIM_FAULTS=step:relock:stop"});
        ASSERT_TRUE(stopped_at_step(w));
        const std::string file = unit.root.file(u.file);
        ASSERT_EQ(::unlink(file.c_str()), 0);
        ASSERT_EQ(::mkdir(file.c_str(), 0755), 0);
        ::kill(w.pid, SIGCONT);
        Result r = finish(w);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("partition \"mfg\" written and read back from flash"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(u.report), std::string::npos) << r.err;
        EXPECT_EQ(card0_value(unit.mfg(), INVENT_TLV_SERVICE_TAG), "NEW-TAG");
        EXPECT_EQ(unit.root.read("/tmp/svpk"), console_default);

        ASSERT_EQ(::rmdir(file.c_str()), 0);
        unit.root.write(u.file, u.left);
        Result next = apdesc(unit.root, {"inventory", "set", "mfg", "service-tag=X", "--dry-run"});
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_NE(next.err.find("warning: an earlier write of \"mfg\" was interrupted"),
                  std::string::npos)
            << next.err;
        EXPECT_EQ(unit.root.read("/proc/mtd"), "lock flash\n");
        EXPECT_EQ(unit.root.read("/proc/sys/kernel/printk"), console_default);
        EXPECT_FALSE(unit.root.exists("/tmp/svpk"));
    }
}

// A writer killed between the write and the flash lock, the tool or a
// daemon calling the library: the next writer, the other one, puts back
// the console level that /tmp/svpk kept and locks the flash.
int daemon_writes_country(const char *faults)
{
    // Unwritten output would be written twice, by parent and child.
    if (std::fflush(nullptr) != 0)
        return -1;
    pid_t child = ::fork();
    if (child == 0) {
        if (faults != nullptr)
            ::setenv("APDESC_SIM_FAULTS", faults, 1);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::_exit(-ap_write_ccode("DE") & 0xFF);
    }
    int ws = 0;
    if (child < 0 || ::waitpid(child, &ws, 0) != child)
        return -1;
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

TEST(Framing, AWriterKilledMidWriteIsRepairedByTheOther)
{
    {
        SCOPED_TRACE("the tool killed before the lock, a daemon writes next");
        Unit unit;
        Result r = apdesc(unit.root, {"inventory", "set", "mfg", "service-tag=NEW-TAG"},
                          {"APDESC_SIM_FAULTS=step:relock:kill"});
        ASSERT_EQ(r.status, 128 + SIGKILL) << r.err;
        ASSERT_EQ(unit.root.read("/proc/sys/kernel/printk"), "0\n");
        ASSERT_EQ(unit.root.read("/proc/mtd"), "disable flash locking\n");
        EXPECT_EQ(daemon_writes_country(nullptr), 0);
        EXPECT_EQ(unit.root.read("/proc/sys/kernel/printk"), console_default);
        EXPECT_EQ(unit.root.read("/proc/mtd"), "lock flash\n");
        EXPECT_FALSE(unit.root.exists("/tmp/svpk"));
        EXPECT_EQ(apdesc(unit.root, {"ccode", "get"}).out, "DE\n");
    }
    {
        SCOPED_TRACE("a daemon killed inside its write, the tool writes next");
        Unit unit;
        EXPECT_EQ(daemon_writes_country("write:1:kill:100"), 128 + SIGKILL);
        ASSERT_EQ(unit.root.read("/proc/sys/kernel/printk"), "0\n");
        Result next = apdesc(unit.root, {"inventory", "copy", unit.img2, "mfg", "--force"});
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_NE(next.err.find("warning: an earlier write of \"mfg\" was interrupted"),
                  std::string::npos)
            << next.err;
        EXPECT_EQ(unit.root.read("/proc/sys/kernel/printk"), console_default);
        EXPECT_EQ(unit.root.read("/proc/mtd"), "lock flash\n");
        EXPECT_FALSE(unit.root.exists("/tmp/svpk"));
    }
}

// ---- writers at the same time -----------------------------------------------------

int rounds()
{
    return emulated() ? 4 : 25;
}

TEST(Concurrency, PairsOfWritersLoseNoUpdate)
{
    TempRoot root;
    create_vn505(root, {"--country", "US"});
    const ap_flash_partition &part = mfg_of("VN-505");
    int lost = 0, spurious = 0;
    for (int i = 0; i < rounds(); ++i) {
        SCOPED_TRACE("round " + std::to_string(i));
        const std::string tag = numbered_tag(i), cc = i % 2 ? "GB" : "US";
        Running a = start(root, {"inventory", "set", "mfg", "service-tag=" + tag}, "-a");
        Running b = start(root, {"ccode", "set", cc}, "-b");
        Result ra = finish(a), rb = finish(b);
        spurious += (ra.status != 0) + (rb.status != 0);
        EXPECT_EQ(ra.status, 0) << ra.err;
        EXPECT_EQ(rb.status, 0) << rb.err;
        std::vector<uint8_t> img = flash_bytes(root, part.offset, part.size);
        lost += card0_value(img, INVENT_TLV_SERVICE_TAG) != tag;
        lost += apdesc(root, {"ccode", "get"}).out != cc + "\n";
        EXPECT_EQ(root.read("/proc/sys/kernel/printk"), console_default);
        EXPECT_EQ(root.read("/proc/mtd"), "lock flash\n");
    }
    // Two country code writers: one wins whole, the console is never left at 0.
    for (int i = 0; i < rounds(); ++i) {
        Running a = start(root, {"ccode", "set", "US"}, "-a");
        Running b = start(root, {"ccode", "set", "GB"}, "-b");
        Result ra = finish(a), rb = finish(b);
        spurious += (ra.status != 0) + (rb.status != 0);
        std::string now = apdesc(root, {"ccode", "get"}).out;
        EXPECT_TRUE(now == "US\n" || now == "GB\n") << now;
        EXPECT_EQ(root.read("/proc/sys/kernel/printk"), console_default);
    }
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(spurious, 0);
    std::printf("%d rounds of two writers each, twice: %d updates lost, %d spurious failures\n",
                rounds(), lost, spurious);
}

// A daemon that writes the country code through the library beside the
// tool's edits of "mfg": both take the one lock of the "mfg" writers, so an
// update of either stays until its writer makes the next one (an edit made
// from a read before the other's write would undo it), and neither ever
// waits out the other.
TEST(Concurrency, ADaemonWritingTheCountryCodeBesideTheToolLosesNothing)
{
    TempRoot root;
    create_vn505(root, {"--country", "US"});
    const ap_flash_partition &part = mfg_of("VN-505");
    const int n = rounds();
    auto country_of = [&] {
        std::string record =
            card0_value(flash_bytes(root, part.offset, part.size), INVENT_TLV_COUNTRY);
        return record.substr(0, record.find('-', 6) == std::string::npos ? 0 : record.find('-', 6));
    };
    // Unwritten output would be written twice, by parent and child.
    ASSERT_EQ(std::fflush(nullptr), 0);
    pid_t daemon = ::fork();
    ASSERT_GE(daemon, 0);
    if (daemon == 0) {
        // The writer prints the inventory it writes.
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        int wrong = 0;
        for (int i = 0; i < n; ++i) {
            const char *cc = i % 2 ? "GB" : "DE";
            wrong += ap_write_ccode(cc) != 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            wrong += country_of() != std::string("CCODE-") + cc;
        }
        ::_exit(wrong);
    }
    int lost = 0, failed = 0;
    for (int i = 0; i < n; ++i) {
        const std::string tag = numbered_tag(i);
        Result r = apdesc(root, {"inventory", "set", "mfg", "service-tag=" + tag});
        failed += r.status != 0;
        EXPECT_EQ(r.status, 0) << r.err;
        lost +=
            card0_value(flash_bytes(root, part.offset, part.size), INVENT_TLV_SERVICE_TAG) != tag;
    }
    int ws = 0;
    ASSERT_EQ(::waitpid(daemon, &ws, 0), daemon);
    ASSERT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(WEXITSTATUS(ws), 0) << "the daemon's writes failed or were undone";
    EXPECT_EQ(lost, 0) << "the tool's edits were undone";
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(country_of(), std::string("CCODE-") + ((n - 1) % 2 ? "GB" : "DE"));
    EXPECT_EQ(root.read("/proc/sys/kernel/printk"), console_default);
    EXPECT_EQ(root.read("/proc/mtd"), "lock flash\n");
    EXPECT_FALSE(root.exists("/tmp/svpk"));
}

TEST(Concurrency, RegulatoryRequestsLeaveTheTrailInStepWithTheRecord)
{
    TempRoot root;
    create_vn505(root);
    int out_of_step = 0;
    for (int i = 0; i < rounds(); ++i) {
        SCOPED_TRACE("round " + std::to_string(i));
        Running a = start(root, {"regdomain", "set", "JP3"}, "-a");
        Running b = start(root, {"regdomain", i % 2 ? "unrestricted" : "empty"}, "-b");
        Result ra = finish(a), rb = finish(b);
        EXPECT_EQ(ra.status, 0) << ra.err;
        EXPECT_EQ(rb.status, 0) << rb.err;
        std::string trail = root.read("/flash/config/.cc_trail");
        std::string last = trail.substr(trail.rfind('\n', trail.size() - 2) + 1);
        std::vector<uint8_t> rec = root.read_bytes("/tmp/countryCode");
        ASSERT_EQ(rec.size(), 16u);
        std::string domain(rec.begin() + 6, rec.begin() + 12);
        bool in_step =
            domain.rfind("JP3", 0) == 0 ? last.find("restricted domain: JP3") != std::string::npos
            : domain.rfind("UNRST", 0) == 0 ? last.find("unrestricted domain") != std::string::npos
                                            : last.find("empty domain") != std::string::npos;
        out_of_step += !in_step;
        EXPECT_TRUE(in_step) << last;
    }
    EXPECT_EQ(out_of_step, 0);
}

// The partitions of a model's first flash layout as the tool sees them
// (under `env`), by name, with offset and size.
std::map<std::string, std::pair<uint32_t, uint32_t>>
partitions_seen(const TempRoot &root, const std::vector<std::string> &env)
{
    Result r = apdesc(root, {"--json", "show"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    std::map<std::string, std::pair<uint32_t, uint32_t>> parts;
    for (const auto &p : doc["hardware"]["flash_variants"][0]["partitions"])
        parts[p["name"].get<std::string>()] = {p["offset"].get<uint32_t>(),
                                               p["size"].get<uint32_t>()};
    return parts;
}

// Every ReadApFlash of a blank unit's provision, the tool's and the
// library's, by partition: a whole one by its name, a part of one as
// NAME:LENGTH. "mfg" is read twice before the edit (the guard against a
// flaky read), once after the write by the transaction, whose read-back
// judges the write and becomes the history's entry, and once by the
// library's readers, whose copy of "mfg" is read once per process and
// never shared: the record is printed from it. Nothing reads "mfg" before
// the write on the library's behalf (its copy would be stale). A model
// with a "cc" partition (the probe gives REFBRD-A one) writes the country
// code in a transaction of its own: "cc" twice, its read-back, and the
// record's 64 bytes read by get_ap_ccode; the library's copy of "mfg" is
// then read by the country code step, which asks it for the serial number
// the record is bound to, and serves every value after it.
TEST(Reads, ProvisionReadsEachPartitionAsOftenAsItMust)
{
    if (emulated())
        GTEST_SKIP() << "the probe is preloaded into native builds only";
    const struct {
        const char *model;
        bool cc;
        const char *serial;
        std::vector<std::string> reads;
    } cases[] = {
        {"VN-505", false, "VN5050042", {"mfg", "mfg", "mfg", "mfg"}},
        {"REFBRD-A", true, "RB0000042", {"mfg", "mfg", "mfg", "cc", "cc", "mfg", "cc", "cc:64"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.model);
        TempRoot root;
        const std::string log = root.file("/reads.txt");
        const char *asan = std::getenv("ASAN_OPTIONS");
        std::vector<std::string> env = {"LD_PRELOAD=" APDESC_FLASH_PROBE,
                                        std::string("ASAN_OPTIONS=") +
                                            (asan ? std::string(asan) + ":" : "") +
                                            "verify_asan_link_order=0"};
        if (c.cc)
            env.push_back(std::string("APDESC_TEST_CC_MODEL=") + c.model);
        ASSERT_EQ(apdesc(root, {"sim", "create", root.path(), "--model", c.model}, env).status, 0);
        const auto parts = partitions_seen(root, env);
        ASSERT_EQ(parts.count("cc"), c.cc ? 1u : 0u);
        const auto [offset, size] = parts.at("mfg");
        put_bytes(root.file("/dev/mtd0"), offset, std::vector<uint8_t>(size, 0xFF));
        env.push_back("APDESC_TEST_READS=" + log);
        Result r = apdesc(root,
                          {"provision", std::string("serial=") + c.serial,
                           "wired-mac=02:56:4e:00:47:42", "--country", "US"},
                          env);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(nlohmann::json::parse(r.out)["binding"]["state"], "verified") << r.out;
        std::vector<std::string> reads;
        std::istringstream lines(root.read("/reads.txt"));
        for (uint32_t at = 0, length = 0; lines >> at >> length;) {
            std::string name = std::to_string(at) + ":" + std::to_string(length);
            for (const auto &[n, p] : parts)
                if (n != "all" && at >= p.first && at < p.first + p.second)
                    name = p == std::pair(at, length) ? n : n + ":" + std::to_string(length);
            reads.push_back(name);
        }
        EXPECT_EQ(reads, c.reads);
    }
}

} // namespace
