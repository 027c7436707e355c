// The cache file of the current record, regulatory requests with their
// audit trail and log event, and the country suffix of a restricted domain.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "apdesc.h"
#include "apdesc_sim_log.hpp"
#include "country_fixture.hpp"
#include "support.hpp"

namespace {

using apdesc::sim::LogModule;
using apdesc::test::capture_stdout;
using apdesc::test::CountryTable;
using apdesc::test::fixture_count;
using apdesc::test::fixture_rows;
using apdesc::test::Image;
using apdesc::test::TempRoot;
using namespace apdesc::test; // the fixed images

// Exercises the file side of the regulatory code: reading the cached record, handling write
// requests with their trail lines and log event, and finding the country suffix. A TempRoot gives
// each case its own directory tree, so the absolute paths here are looked up below that root. A
// test usually installs a table, seeds the cache file, makes the call, then compares the result,
// the files and the captured output. The cache links the parts: a write request removes it, while
// reading and the suffix lookup both draw on it.
constexpr char cache[] = "/tmp/countryCode";
constexpr char trail[] = "/flash/config/.cc_trail";
constexpr char events[] = "/var/log/events";

const Image sentinel(16, 0x5A);

// Returns the bytes readCountryCode left in a record, for comparison with an image. The record
// starts out filled with 0x5A, so a zero in the result was written by the call. The return value
// is 0 even when there is no usable file, so only the bytes tell the cases apart.
Image read_record()
{
    CountryCodeRecord rec;
    std::memset(&rec, 0x5A, sizeof rec); // stale bytes that must not survive
    EXPECT_EQ(readCountryCode(&rec), 0);
    const auto *p = reinterpret_cast<const uint8_t *>(&rec);
    return Image(p, p + sizeof rec);
}

// ctime_r writes 26 bytes, the last two a newline and a NUL. The newline is cut off because the
// stamp sits at the front of a trail line.
std::string time_text(time_t t)
{
    char buf[26];
    std::string s = ctime_r(&t, buf);
    return s.substr(0, s.size() - 1);
}

// Runs `fn` and checks that it appended exactly the trail lines `messages`,
// each stamped with a local time of the call (a slow run may cross a second
// between two lines).
template <typename Fn>
void expect_trail(const TempRoot &root, const std::vector<std::string> &messages, Fn &&fn)
{
    // The length of the old trail marks where the new text starts, so lines already in the file do
    // not matter.
    std::string before = root.read(trail);
    time_t start = std::time(nullptr);
    fn();
    time_t end = std::time(nullptr);
    std::string added = root.read(trail).substr(before.size());
    std::string expected;
    size_t pos = 0;
    for (const std::string &m : messages) {
        // Takes one line with its newline. When none is found, npos + 1 is 0: at pos 0 the line is
        // then empty and pos stays put, while further on the length wraps to a huge value and
        // substr takes the rest. Either way the final comparison fails without reading out of
        // range.
        std::string line = added.substr(pos, added.find('\n', pos) + 1 - pos);
        std::string stamped = time_text(start) + ": " + m + "\n";
        // Tries each second from start to end until the stamp fits. If none does, the last try
        // stays in place and shows up as a difference below.
        for (time_t t = start; t <= end && line != stamped; ++t)
            stamped = time_text(t) + ": " + m + "\n";
        expected += stamped;
        pos += line.size();
    }
    // Comparing the whole text also catches extra lines after the expected ones.
    EXPECT_EQ(added, expected);
}

// The trail's directory has to exist beforehand: without it the trail lines are lost, as
// GoesOnWithoutATrail relies on.
void make_trail_dir(const TempRoot &root)
{
    std::filesystem::create_directories(root.file("/flash/config"));
}

// ---- readCountryCode ------------------------------------------------------------

TEST(ReadCountryCode, CacheFileStates)
{
    // A file shorter than 16 bytes gives zeros throughout, not its leading bytes, while bytes
    // after the sixteenth are ignored. Erased bytes come back as they are, since reading does not
    // judge the content.
    static const struct {
        const char *what;
        bool present;
        Image content;
        Image expect;
    } cases[] = {
        {"missing", false, {}, zero_image},
        {"a record", true, unrestricted_image, unrestricted_image},
        {"a record and more",
         true,
         {0xC0, 0xFF, 0xEE, 0xEE, 0x01, 0x00, 'J', 'P', 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x07,
          0x33, 0x99, 0x98},
         jp_image},
        {"short", true, {0xC0, 0xFF, 0xEE, 0xEE, 0x01, 0x00, 'J', 'P', 0x00}, zero_image},
        {"empty file", true, {}, zero_image},
        {"erased", true, empty_image, empty_image},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A new root for each case keeps one case's cache file from being seen by the next.
        TempRoot root;
        if (c.present)
            root.write_bytes(cache, c.content);
        EXPECT_EQ(read_record(), c.expect);
        EXPECT_EQ(root.exists(cache), c.present); // never created
    }
}

// The link leads to a good JP3 record, which would give the suffix "JP3" if it were followed, so
// zeros and a null suffix show that it was not.
TEST(ReadCountryCode, RefusesASymbolicLink)
{
    TempRoot root;
    root.write_bytes("/tmp/elsewhere", jp3_image);
    ASSERT_EQ(::symlink((root.path() + "/tmp/elsewhere").c_str(), root.file(cache).c_str()), 0);
    EXPECT_EQ(read_record(), zero_image);
    EXPECT_EQ(findDomainSuffix(), nullptr);
}

// Anyone can put a FIFO at /tmp/countryCode: the read neither waits for a
// writer nor takes bytes from one, and the cache file counts as absent. The
// read runs in a child process, which is killed if it hangs.
TEST(ReadCountryCode, FifoNeitherBlocksNorAnswers)
{
    CountryTable table(fixture_rows, fixture_count);
    TempRoot root;
    std::filesystem::create_directories(root.file("/tmp"));
    ASSERT_EQ(::mkfifo(root.file(cache).c_str(), 0666), 0);
    // The child's findings come back as its result number, so the checks inside are coded as 1 and
    // 2.
    int result = apdesc::test::result_within(10, [] {
        if (read_record() != zero_image)
            return 1;
        return findDomainSuffix() == nullptr ? 0 : 2;
    });
    EXPECT_EQ(result, 0) << "-1: hung or died; 1: not all zero; 2: a suffix";
    // A request that removes the cache file takes the FIFO away.
    capture_stdout([] { EXPECT_EQ(writeCountryCode(WRITE_MODE_EMPTY, 0), 0); });
    EXPECT_FALSE(root.exists(cache));
}

TEST(ReadCountryCode, DirectoryOrNoRootGivesZeros)
{
    {
        // The inner block ends this root before APDESC_ROOT is unset, so the read after it has no
        // root to work with.
        TempRoot root;
        std::filesystem::create_directories(root.file(cache));
        EXPECT_EQ(read_record(), zero_image);
    }
    ::unsetenv("APDESC_ROOT");
    EXPECT_EQ(read_record(), zero_image);
    // A null record is accepted and still returns 0.
    EXPECT_EQ(readCountryCode(nullptr), 0);
}

// ---- writeCountryCode -------------------------------------------------------------

TEST(WriteCountryCode, ModesAndDomains)
{
    CountryTable table(fixture_rows, fixture_count);
    constexpr char progress[] = "Writing...\nDone\n\n";
    // A valid request returns 0, prints the progress text and removes the cache. An invalid domain
    // returns -1 and leaves the cache alone, but an unknown mode returns 0 and removes it without
    // printing. The domain matters only in mode 2, which is why 12345 passes in mode 3. Row 7 is
    // logged as ABCDE, its six-letter code cut to five.
    static const struct {
        int32_t mode, domain, result;
        const char *message;
        const char *output;
        bool cache_kept;
    } cases[] = {
        {4, 0, 0, "Initializing the controller to corrupted domain", progress, false},
        {3, 12345, 0, "Initializing the controller to empty domain", progress, false},
        {2, UNRESTRICTED_INDEX, 0, "Setting the controller to unrestricted domain", progress,
         false},
        {2, 2, 0, "Setting the controller to restricted domain: JP", progress, false},
        {2, 4, 0, "Setting the controller to restricted domain: Jp4", progress, false},
        {2, 7, 0, "Setting the controller to restricted domain: ABCDE", progress, false},
        {2, fixture_count, -1, "Invalid domain: 8", "", true},
        {2, -1, -1, "Invalid domain: -1", "", true},
        {2, UNRESTRICTED_INDEX - 1, -1, "Invalid domain: 65533", "", true},
        {1, 0, 0, "Invalid mode: 1", "", false},
        {0, UNRESTRICTED_INDEX, 0, "Invalid mode: 0", "", false},
        {5, 2, 0, "Invalid mode: 5", "", false},
        {-7, 2, 0, "Invalid mode: -7", "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.domain);
        TempRoot root;
        make_trail_dir(root);
        // The cache starts with a known record so that removal and keeping can both be seen.
        root.write_bytes(cache, jp3_image);
        int32_t result = 0;
        std::string output;
        // The capture sits inside the trail check, so one call supplies the trail line, the
        // printed text and the result.
        expect_trail(root, {c.message}, [&] {
            output = capture_stdout([&] { result = writeCountryCode(c.mode, c.domain); });
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(output, c.output);
        EXPECT_EQ(root.exists(cache), c.cache_kept);
        if (c.cache_kept) {
            EXPECT_EQ(root.read_bytes(cache), jp3_image);
        }
    }
}

// Row 0 is refused when no row is in force, but the unrestricted index is accepted. Both requests
// run in one check, which also fixes the order of their trail lines.
TEST(WriteCountryCode, UnrestrictedNeedsNoTable)
{
    CountryTable table(fixture_rows, 0);
    TempRoot root;
    make_trail_dir(root);
    expect_trail(root, {"Setting the controller to unrestricted domain", "Invalid domain: 0"}, [] {
        EXPECT_EQ(writeCountryCode(WRITE_MODE_DOMAIN, UNRESTRICTED_INDEX), 0);
        EXPECT_EQ(writeCountryCode(WRITE_MODE_DOMAIN, 0), -1);
    });
}

// Removal acts on the name in the directory, so the link goes and the record it pointed to keeps
// its bytes.
TEST(WriteCountryCode, RemovesASymbolicLinkNotItsTarget)
{
    TempRoot root;
    root.write_bytes("/tmp/elsewhere", jp3_image);
    ASSERT_EQ(::symlink((root.path() + "/tmp/elsewhere").c_str(), root.file(cache).c_str()), 0);
    EXPECT_EQ(capture_stdout([] { EXPECT_EQ(writeCountryCode(WRITE_MODE_EMPTY, 0), 0); }),
              "Writing...\nDone\n\n");
    EXPECT_FALSE(root.exists(cache));
    EXPECT_EQ(root.read_bytes("/tmp/elsewhere"), jp3_image);
}

// The trail is a side record: losing it changes neither the result, the printed text nor the
// removal of the cache, and an invalid domain still returns -1.
TEST(WriteCountryCode, GoesOnWithoutATrail)
{
    TempRoot root; // no /flash/config: every trail line is lost
    root.write_bytes(cache, jp3_image);
    EXPECT_EQ(capture_stdout([] { EXPECT_EQ(writeCountryCode(WRITE_MODE_CORRUPT, 0), 0); }),
              "Writing...\nDone\n\n");
    EXPECT_FALSE(root.exists(cache));
    EXPECT_FALSE(root.exists(trail));
    EXPECT_EQ(writeCountryCode(WRITE_MODE_DOMAIN, -5), -1);
}

// ---- writeCountryLog ----------------------------------------------------------------

TEST(WriteCountryLog, AppendsOneStampedLine)
{
    TempRoot root;
    make_trail_dir(root);
    root.write(trail, "earlier line\n");
    // The second argument is joined straight onto the message, so the space after the colon
    // belongs to the caller's text. A null there leaves the message alone on its line.
    expect_trail(root, {"Invalid domain: 300", "no argument", "Setting: x"}, [] {
        writeCountryLog("Invalid domain: ", "300");
        writeCountryLog("no argument", nullptr);
        writeCountryLog("Setting: ", "x");
    });
    // rfind with position 0 can match only at the very start, so this tests for a prefix.
    EXPECT_EQ(root.read(trail).rfind("earlier line\n", 0), 0u); // only grows
}

TEST(WriteCountryLog, NullMessageOnlyCreatesTheFile)
{
    TempRoot root;
    make_trail_dir(root);
    // A null message writes no stamp and no newline even when an argument is given. The file is
    // still created if it was absent and keeps its text if it was there.
    writeCountryLog(nullptr, "ignored");
    EXPECT_TRUE(root.exists(trail));
    EXPECT_EQ(root.read(trail), "");
    root.write(trail, "kept\n");
    writeCountryLog(nullptr, nullptr);
    EXPECT_EQ(root.read(trail), "kept\n");
}

// ---- The log event of an invalid domain ------------------------------------------------

// The line of the logging statement in the library's source.
int logging_line()
{
    // The event carries the source line of its logging call, so the number is searched for in the
    // source and edits above the call do not break the test. Lines count from 1, and -1 means that
    // the file or the text was not found.
    std::ifstream in(COUNTRY_CODE_SOURCE);
    std::string text;
    for (int n = 1; std::getline(in, text); ++n)
        if (text.find("_vornaNewLog(") != std::string::npos)
            return n;
    return -1;
}

// Chooses the module table for a case: no table, one that lacks module 424, or one that holds it
// at the level the case gives.
enum class Modules { none, without_424, with_424 };

// The event goes out when default levels are on, or when module 424 is in the table at level 3 or
// higher. Default levels win even over a table that puts 424 at 0.
TEST(InvalidDomainEvent, GateAndArguments)
{
    static const struct {
        const char *what;
        bool default_levels;
        Modules modules;
        int32_t level;
        bool emitted;
    } cases[] = {
        {"default levels", true, Modules::none, 0, true},
        {"default levels before a low module level", true, Modules::with_424, 0, true},
        {"no module table", false, Modules::none, 0, false},
        {"module not in the table", false, Modules::without_424, 0, false},
        {"module below level 3", false, Modules::with_424, 2, false},
        {"module at level 3", false, Modules::with_424, 3, true},
        {"module above level 3", false, Modules::with_424, 7, true},
        {"module at a negative level", false, Modules::with_424, -1, false},
    };
    const int line = logging_line();
    // Without a line number the expected text below could not match, so the test stops here.
    ASSERT_GT(line, 0);
    const std::string event =
        "module=424 level=3 msg=399822 text= ^[actionToFrom write region code data to] "
        "[function writeCountryCode] [file countryCode.cpp] [line " +
        std::to_string(line) + "]\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempRoot root;
        apdesc::sim::set_default_log_level(c.default_levels);
        // The neighbours 423 and 425 stand at level 7, so a lookup that settles on the wrong
        // module would let the event through and fail the case.
        const LogModule others[] = {{423, 7}, {425, 7}};
        const LogModule with[] = {{423, 7}, {424, c.level}, {425, 7}};
        switch (c.modules) {
        case Modules::none:
            apdesc::sim::clear_log_modules();
            break;
        case Modules::without_424:
            apdesc::sim::set_log_modules(others);
            break;
        case Modules::with_424:
            apdesc::sim::set_log_modules(with);
            break;
        }
        // Domain -1 is invalid with any table, so this test needs no CountryTable to reach the
        // logging call.
        EXPECT_EQ(writeCountryCode(WRITE_MODE_DOMAIN, -1), -1);
        EXPECT_EQ(root.read(events), c.emitted ? event : "");
    }
}

// Default levels are on, so the gate is open and a missing event file is due to the requests
// alone. The last two pass domain -1 in modes that do not use it, which must not count as an
// invalid domain.
TEST(InvalidDomainEvent, OnlyForAnInvalidDomain)
{
    CountryTable table(fixture_rows, fixture_count);
    TempRoot root;
    apdesc::sim::set_default_log_level(true);
    capture_stdout([] {
        writeCountryCode(WRITE_MODE_DOMAIN, 2);
        writeCountryCode(WRITE_MODE_DOMAIN, UNRESTRICTED_INDEX);
        writeCountryCode(WRITE_MODE_EMPTY, -1);
        writeCountryCode(1, -1);
    });
    EXPECT_FALSE(root.exists(events));
}

// ---- findDomainSuffix ------------------------------------------------------------------

TEST(FindDomainSuffix, RestrictedCountryOfTheCurrentRecord)
{
    CountryTable table(fixture_rows, fixture_count);
    // The code alone decides, without a check of magic or checksum: the damaged record is zero
    // outside its code and still finds row 3. The row found must have restricted equal to 1, so
    // Jp4 with 2 gives none. Ten bytes of a good JP3 record give none either, because a short file
    // reads as zeros.
    static const struct {
        const char *what;
        bool present;
        Image content;
        int32_t row; // -1: no suffix
    } cases[] = {
        {"no cache file", false, {}, -1},
        {"restricted country", true, jp3_image, 3},
        {"restricted country in lower case, damaged",
         true,
         {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 'j', 'p', '3', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x00},
         3},
        {"first of two rows with the code",
         true,
         {0xC0, 0xFF, 0xEE, 0xEE, 0x01, 0x00, 'U', 'S', 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x07,
          0x41},
         -1}, // row 0 is not restricted, row 1 with the same code is
        {"unrestricted", true, unrestricted_image, -1},
        {"unrestricted country", true, jp_image, -1},
        {"restricted 2",
         true,
         {0xC0, 0xFF, 0xEE, 0xEE, 0x01, 0x00, 'J', 'p', '4', 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x06,
          0x88},
         -1},
        {"six letters without a NUL",
         true,
         {0xC0, 0xFF, 0xEE, 0xEE, 0x01, 0x00, 'A', 'B', 'C', 'D', 'E', 'F', 0x00, 0x00, 0x05, 0x31},
         -1},
        {"short file", true, {0xC0, 0xFF, 0xEE, 0xEE, 0x01, 0x00, 'J', 'P', '3', 0x00}, -1},
        {"empty", true, empty_image, -1},
        {"corrupted image", true, corrupt_image, -1},
        {"all zero", true, zero_image, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempRoot root;
        if (c.present)
            root.write_bytes(cache, c.content);
        const char *suffix = findDomainSuffix();
        if (c.row < 0) {
            EXPECT_EQ(suffix, nullptr);
        } else {
            // Comparing addresses shows that the suffix is not a copy, so it is good only as long
            // as the table's string is.
            EXPECT_EQ(suffix, country_code_mapping[c.row].code); // the table's own string
        }
    }
}

// The cache is rewritten between the two calls under one root, so the second answer shows that the
// file is read again and the first suffix is not remembered.
TEST(FindDomainSuffix, ShippedTable)
{
    TempRoot root;
    root.write_bytes(cache, jp3_image);
    EXPECT_STREQ(findDomainSuffix(), "JP3");
    root.write_bytes(cache, jp_image);
    EXPECT_EQ(findDomainSuffix(), nullptr);
}

} // namespace
