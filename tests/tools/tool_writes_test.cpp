// The tool's writes of "mfg" and of the regulatory record as a hostile world
// meets them: the simulated platform drops, corrupts, shortens and tears the
// writes and kills the tool at each step ($APDESC_SIM_FAULTS); other writers
// run at the same time. After each, either the tool reported success and
// flash holds the new image, or it reported the failure and "mfg" holds the
// old image or its backup restores it; the console and the flash lock are
// always put back.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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
        reset();
    }

    std::vector<uint8_t> mfg() const { return flash_bytes(root, part.offset, part.size); }

    // Back to the initial state: "mfg", console, flash lock, no backups,
    // no lock file.
    void reset() const
    {
        put_bytes(root.file("/dev/mtd0"), part.offset, initial);
        root.write("/proc/sys/kernel/printk", console_default);
        root.write("/proc/mtd", "lock flash\n");
        std::error_code ec;
        std::filesystem::remove_all(root.file("/flash/config/apdesc"), ec);
        std::filesystem::remove(root.file("/var/lock/apdesc-mfg.lock"), ec);
        std::filesystem::remove(root.file("/tmp/svpk"), ec);
    }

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
    {"InventoryRestore", {"inventory", "restore", "IMG2"}},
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
    for (const char *step : {"locked", "read", "backup", "write", "readback"})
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
        if (r.status != 0 && now != unit.initial) {
            // The way back: the newest backup that verifies (--force, as
            // going back from a serial number change changes it again).
            ++restored;
            Result back = apdesc(unit.root, {"inventory", "restore", "--force"});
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
                "%d killed; %d left flash changed and were restored from the backup\n",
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
        const std::string tag = "T" + std::to_string(i), cc = i % 2 ? "GB" : "US";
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

} // namespace
