// A unit's history of "mfg" as the tool keeps it: ordered by generation
// whatever the clock says, never losing a good image to failed or repeated
// writes, and `inventory restore` as an undo that steps back one write at a
// time and keeps the identity guard, also while "mfg" is torn.
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>

#include "tool_runner.hpp"

namespace {

using namespace ::apdesc::test::tool;
using ::apdesc::test::TempRoot;
using ::apdesc::test::tool::apdesc;
using nlohmann::json;

// The same identity create_vn505 gives its unit, so provisioning such a unit with these values
// changes neither serial number nor MAC address.
const std::string vn505_serial = "serial=VN1234567";
const std::string vn505_mac = "wired-mac=02:56:4e:12:34:56";

json history(const TempRoot &root)
{
    // A failed command is reported here and gives an empty array, so the caller's own size checks
    // fail instead of the parser throwing on output that is not JSON.
    Result r = apdesc(root, {"inventory", "history", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0 ? json::parse(r.out)["entries"] : json::array();
}

std::vector<uint64_t> generations(const json &entries)
{
    std::vector<uint64_t> out;
    for (const auto &e : entries)
        out.push_back(e["generation"]);
    return out;
}

std::string service_tag(const TempRoot &root)
{
    // Drops the newline the tool prints after the value. The test for empty output comes first
    // because size() - 1 would wrap around on it.
    std::string out = apdesc(root, {"inventory", "get", "mfg", "service-tag"}).out;
    return out.empty() ? out : out.substr(0, out.size() - 1);
}

std::vector<uint8_t> mfg(const TempRoot &root)
{
    // The place and size are those of the VN-505 layout, so this fits only units made by
    // create_vn505.
    const ap_flash_partition &p = mfg_of("VN-505");
    return flash_bytes(root, p.offset, p.size);
}

Result set_tag(const TempRoot &root, const std::string &tag, std::vector<std::string> env = {})
{
    return apdesc(root, {"inventory", "set", "mfg", "service-tag=" + tag}, env);
}

// "mfg" failing its CRC, as a torn write leaves it (left as it is when it
// fails already).
void tear(const TempRoot &root)
{
    // The change below is an XOR with a fixed mask, so applying it twice would restore the CRC and
    // mend the image; hence a unit that is already torn is left out.
    if (apdesc(root, {"inventory", "verify", "mfg"}).status != 0)
        return;
    const ap_flash_partition &p = mfg_of("VN-505");
    // Offset 8 holds the first CRC byte. An XOR with a mask that is not zero changes it whatever
    // its value, for example 0x00 to 0x5a.
    std::vector<uint8_t> crc = flash_bytes(root, p.offset + 8, 1);
    put_bytes(root.file("/dev/mtd0"), p.offset + 8, {static_cast<uint8_t>(crc[0] ^ 0x5a)});
    // A fatal assertion in a helper leaves only the helper; the calling test is marked failed but
    // goes on.
    ASSERT_EQ(apdesc(root, {"inventory", "verify", "mfg"}).status, 1);
}

// The environment that runs the tool with its wall clock at `seconds`.
std::vector<std::string> clock_at(long long seconds)
{
    // AddressSanitizer refuses to start when another library is preloaded ahead of its runtime, so
    // that check is switched off. Options already set are kept in front, joined by a colon.
    const char *asan = std::getenv("ASAN_OPTIONS");
    return {"LD_PRELOAD=" APDESC_FIXED_CLOCK, "APDESC_TEST_CLOCK=" + std::to_string(seconds),
            std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                "verify_asan_link_order=0"};
}

TEST(History, GenerationsOrderItWhateverTheClockSays)
{
    if (emulated())
        GTEST_SKIP() << "the clock is preloaded into native builds only";
    // A unit without a real-time clock boots in 1970; a clock set by hand
    // can be far ahead (as far as a 32-bit time_t reaches); two writes can
    // share a second.
    static const struct {
        // Seconds since 1970, with the stamp the history must show for them in UTC: 100 seconds is
        // 00:01:40 on the first day.
        long long clock;
        const char *stamp;
    } writes[] = {
        {1798761600, "20270101T000000Z"}, {100, "19700101T000140Z"},
        {2145916800, "20380101T000000Z"}, {60, "19700101T000100Z"},
        {60, "19700101T000100Z"},         {1798761601, "20270101T000001Z"},
    };
    TempRoot root;
    create_vn505(root);
    // tags[g] is the service tag of generation g + 1; the first is the one the unit had before any
    // write.
    std::vector<std::string> tags = {service_tag(root)};
    for (size_t i = 0; i < std::size(writes); ++i) {
        tags.push_back(numbered_tag(i));
        Result r = set_tag(root, tags.back(), clock_at(writes[i].clock));
        ASSERT_EQ(r.status, 0) << r.err;
        // The first write also keeps the image it found as generation 1, so write 0 is reported as
        // generation 2.
        EXPECT_NE(r.out.find("(generation " + std::to_string(i + 2) + " in the history)"),
                  std::string::npos)
            << r.out;
    }
    json entries = history(root);
    // Six writes and the image found before them make seven entries.
    ASSERT_EQ(entries.size(), std::size(writes) + 1);
    for (size_t g = 0; g < entries.size(); ++g) {
        SCOPED_TRACE("generation " + std::to_string(g + 1));
        EXPECT_EQ(entries[g]["generation"], g + 1);
        EXPECT_TRUE(entries[g]["verified"]);
        // Generation 1 was found in flash and not written by a row of the table, so entry g is
        // checked against writes[g - 1]. Its parent is the generation before it: entry 3 is
        // generation 4 with parent 3.
        if (g > 0) {
            EXPECT_EQ(entries[g]["time"], writes[g - 1].stamp);
            EXPECT_EQ(entries[g]["parent"], g);
            EXPECT_EQ(entries[g]["command"], "inventory set mfg service-tag=" + tags[g]);
        }
    }
    EXPECT_TRUE(entries.back()["in_flash"]);

    // Undo, one write at a time, back to the first image, whatever the clock.
    for (size_t g = tags.size() - 1; g-- > 0;) {
        // The loop decrements g before the body runs, so with seven tags g goes from 5 down to 0
        // and generations 6 to 1 come back in turn. The clock is set to g seconds and so runs
        // backwards during the undo.
        Result r = apdesc(root, {"inventory", "restore"}, clock_at(static_cast<long long>(g)));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(service_tag(root), tags[g]);
        EXPECT_NE(r.out.find("restored generation " + std::to_string(g + 1) +
                             " to the \"mfg\" partition"),
                  std::string::npos)
            << r.out;
    }
    // With generation 1 in flash there is nothing to step back to: the next restore must fail and
    // leave these bytes as they are.
    const std::vector<uint8_t> first = mfg(root);
    Result past = apdesc(root, {"inventory", "restore"});
    EXPECT_EQ(past.status, 1);
    EXPECT_NE(past.err.find("the first of its history"), std::string::npos) << past.err;
    EXPECT_EQ(mfg(root), first);
    EXPECT_EQ(generations(history(root)).size(), std::size(writes) + 1) << "restores add entries";
}

TEST(History, AProvisionedUnitCanBeRepairedAtOnce)
{
    TempRoot root;
    create_vn505(root);
    // A new board: "mfg" erased, no history.
    const ap_flash_partition &p = mfg_of("VN-505");
    // Erased flash reads as 0xFF, so filling the whole partition makes it look never written.
    // create_vn505 leaves no history entry itself, as the single entry expected below shows.
    put_bytes(root.file("/dev/mtd0"), p.offset, std::vector<uint8_t>(p.size, 0xFF));
    ASSERT_EQ(apdesc(root, {"provision", vn505_serial, vn505_mac, "--country", "US"}).status, 0);
    const std::vector<uint8_t> provisioned = mfg(root);
    json entries = history(root);
    ASSERT_EQ(entries.size(), 1u) << "erased flash is no state to keep";
    EXPECT_TRUE(entries[0]["verified"]);
    EXPECT_TRUE(entries[0]["factory"]);
    EXPECT_TRUE(entries[0]["in_flash"]);
    tear(root);
    // The only entry is the image that flash held before it was torn. The repair must bring back
    // that entry itself and not look for a parent, which it does not have.
    Result r = apdesc(root, {"inventory", "restore"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(mfg(root), provisioned);
}

TEST(History, ATornMfgGoesBackToWhatFlashLastHeldNotToWhatWasUndone)
{
    TempRoot root;
    create_vn505(root);
    // Generation 1 is the image found, 2 is A and 3 is MISTAKE; the restore then puts generation 2
    // back in flash.
    ASSERT_EQ(set_tag(root, "A").status, 0);
    ASSERT_EQ(set_tag(root, "MISTAKE").status, 0);
    ASSERT_EQ(apdesc(root, {"inventory", "restore"}).status, 0);
    ASSERT_EQ(service_tag(root), "A");
    // Torn after the undo, by a write that failed, or by hand.
    Result torn = apdesc(root, {"inventory", "set", "mfg", "service-tag=B"},
                         {"APDESC_SIM_FAULTS=write:1:tear:10,write:2:fail"});
    // The first write is torn and the second fails too, so the command cannot put the old image
    // back and "mfg" stays broken.
    ASSERT_EQ(torn.status, 1);
    ASSERT_EQ(apdesc(root, {"inventory", "verify", "mfg"}).status, 1);
    Result back = apdesc(root, {"inventory", "restore"});
    ASSERT_EQ(back.status, 0) << back.err;
    // Generation 3 is the newest entry and verifies, but it was undone, so the repair must choose
    // 2, the last one flash really held.
    EXPECT_NE(back.out.find("generation 2 of its history, its last good image"), std::string::npos)
        << back.out;
    EXPECT_EQ(service_tag(root), "A");
    // The failed write of B leaves no entry, and the undone generation 3 is still kept.
    EXPECT_EQ(generations(history(root)), (std::vector<uint64_t>{1, 2, 3}));
}

// A write that brings back an image kept before (a country code set again)
// is undone to what it replaced, not to the older image's own parent.
TEST(History, UndoingAWriteThatReturnsToAnOlderImageGoesBackToWhatItReplaced)
{
    TempRoot root;
    create_vn505(root);
    const std::string first = service_tag(root);
    // The unit's first image is generation 1, and A, B and C become 2, 3 and 4. The second A has
    // the bytes of generation 2, so it adds no entry.
    for (const char *tag : {"A", "B", "C", "A"})
        ASSERT_EQ(set_tag(root, tag).status, 0) << tag;
    ASSERT_EQ(history(root).size(), 4u) << "the image of A is kept once";
    // The second write of A replaced C, so undoing it gives C and not generation 1, the parent A
    // got at its first write. From C the steps go on to B and to A.
    for (const char *want : {"C", "B", "A"}) {
        Result r = apdesc(root, {"inventory", "restore"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(service_tag(root), want);
    }
    // A is in flash again, but now as reached by undoing B, so this step leads to the first image.
    ASSERT_EQ(apdesc(root, {"inventory", "restore"}).status, 0);
    EXPECT_EQ(service_tag(root), first);
    EXPECT_EQ(apdesc(root, {"inventory", "restore"}).status, 1) << "the first entry";
    EXPECT_EQ(service_tag(root), first);
}

TEST(History, PruningKeepsTheFactoryImageAndTheNewestThatVerifies)
{
    TempRoot root;
    create_vn505(root);
    // The found image becomes generation 1 and this provisioned one generation 2, the factory
    // image that pruning must spare.
    ASSERT_EQ(apdesc(root, {"provision", vn505_serial, vn505_mac, "service-tag=FACTORY", "--force"})
                  .status,
              0);
    const std::string corrupt = root.file("/corrupt.bin");
    // T0 to T11 become generations 3 to 14, so the tag with number i is in generation i + 3.
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(set_tag(root, numbered_tag(i)).status, 0);
    ASSERT_EQ(apdesc(root, {"inventory", "copy", "mfg", corrupt}).status, 0);
    put_bytes(corrupt, 8, {0});

    json entries = history(root);
    // Eight entries remain: the factory image, generation 2, and the seven newest, 8 to 14.
    // Generation 1 and T0 to T4 have been dropped.
    ASSERT_EQ(entries.size(), 8u);
    EXPECT_EQ(entries[0]["generation"], 2) << "the provisioned image";
    EXPECT_TRUE(entries[0]["factory"]);
    EXPECT_EQ(entries.back()["generation"], 14);

    // An image that does not verify, written on purpose, goes first.
    ASSERT_EQ(apdesc(root, {"inventory", "restore", corrupt, "--force"}).status, 0);
    // The corrupt image is kept as generation 15 while it is in flash, and 8 makes room for it.
    ASSERT_EQ(generations(history(root)).back(), 15u);
    Result undo = apdesc(root, {"inventory", "restore"});
    ASSERT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(service_tag(root), "T11");
    ASSERT_EQ(set_tag(root, "LAST").status, 0);
    std::vector<uint64_t> kept = generations(history(root));
    // Writing LAST as generation 16 drops 15, which does not verify, although 9 is older.
    EXPECT_EQ(kept, (std::vector<uint64_t>{2, 9, 10, 11, 12, 13, 14, 16}));

    // Undo steps back until the chain leaves the kept entries.
    for (const char *tag : {"T11", "T10", "T9", "T8", "T7", "T6"}) {
        // LAST replaced generation 14, so the steps run through 14, 13, 12, 11, 10 and 9, whose
        // tags are T11 down to T6.
        Result r = apdesc(root, {"inventory", "restore"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(service_tag(root), tag);
    }
    // Generation 9 replaced 8, which has been pruned. The command must say so and fail, not jump
    // across the gap to generation 2.
    Result gone = apdesc(root, {"inventory", "restore"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_NE(gone.err.find("generation 8, which the \"mfg\" partition held before generation 9, "
                            "is no longer kept"),
              std::string::npos)
        << gone.err;
    // Naming a kept generation does not need the chain, so the factory image can still be reached.
    Result to = apdesc(root, {"inventory", "restore", "--to", "2"});
    ASSERT_EQ(to.status, 0) << to.err;
    EXPECT_EQ(service_tag(root), "FACTORY");
}

TEST(History, FailedWritesAndRestoresPushOutNoGoodEntry)
{
    TempRoot root;
    create_vn505(root);
    for (const char *tag : {"A", "B", "C"})
        ASSERT_EQ(set_tag(root, tag).status, 0);
    // The state to preserve: generations 1 to 4, with 4 holding C, and the file name of each
    // entry.
    const json good = history(root);
    // A torn write whose repair failed too.
    Result torn = apdesc(root, {"inventory", "set", "mfg", "service-tag=D"},
                         {"APDESC_SIM_FAULTS=write:1:tear:10,write:2:fail"});
    ASSERT_EQ(torn.status, 1);
    ASSERT_EQ(apdesc(root, {"inventory", "verify", "mfg"}).status, 1);

    static const struct {
        const char *name;
        std::vector<std::string> args;
        // Which write to flash goes wrong and how; in the torn case the second write, the attempt
        // to repair, fails as well.
        const char *faults;
    } failing[] = {
        {"restore", {"inventory", "restore"}, "write:1:fail"},
        {"torn restore", {"inventory", "restore"}, "write:1:tear:50,write:2:fail"},
        {"restore of a generation", {"inventory", "restore", "--to", "2"}, "write:1:drop"},
        {"forced set", {"inventory", "set", "mfg", "service-tag=E", "--force"}, "write:1:fail"},
        {"ccode set", {"ccode", "set", "DE"}, "write:1:fail"},
    };
    // Ten rounds are more than the eight entries the pruning test finds kept, so if each failure
    // left an entry, the good ones would be pushed out within one case.
    const int rounds = emulated() ? 3 : 10;
    for (const auto &c : failing) {
        SCOPED_TRACE(c.name);
        // A failed repair can leave a good image after all (a torn write
        // over a torn image): each case starts torn.
        tear(root);
        for (int i = 0; i < rounds; ++i) {
            Result r = apdesc(root, c.args, {std::string("APDESC_SIM_FAULTS=") + c.faults});
            EXPECT_EQ(r.status, 1) << r.out;
        }
        json now = history(root);
        ASSERT_EQ(generations(now), generations(good));
        // File names are compared as well as numbers, so an entry replaced by another of the same
        // generation would show.
        for (size_t i = 0; i < now.size(); ++i)
            EXPECT_EQ(now[i]["file"], good[i]["file"]);
    }
    tear(root);
    Result back = apdesc(root, {"inventory", "restore"});
    ASSERT_EQ(back.status, 0) << back.err;
    // After all the failures the last good image flash held is still generation 4, the one with C.
    EXPECT_NE(back.out.find("restored generation 4"), std::string::npos) << back.out;
    EXPECT_EQ(service_tag(root), "C");
}

TEST(History, WritesThatChangeNothingSucceedAndAddNoEntry)
{
    TempRoot root;
    create_vn505(root);
    // The found image is generation 1, this one 2 and the write of A below 3, which is why
    // restoring to 3 in the table changes nothing.
    ASSERT_EQ(
        apdesc(root, {"provision", vn505_serial, vn505_mac, "--country", "US", "--force"}).status,
        0);
    ASSERT_EQ(set_tag(root, "A").status, 0);
    const std::string same = root.file("/same.bin");
    ASSERT_EQ(apdesc(root, {"inventory", "copy", "mfg", same}).status, 0);
    // Each command asks for what flash holds already; "us" must count as equal to "US". "SAME"
    // stands for the path of the copied image, which is known only once the test's root exists.
    static const std::vector<std::string> cases[] = {
        {"ccode", "set", "US"},
        {"ccode", "set", "us"},
        {"inventory", "set", "mfg", "service-tag=A"},
        {"inventory", "restore", "--to", "3"},
        {"inventory", "restore", "SAME"},
    };
    const std::vector<uint8_t> flash = mfg(root);
    const json before = history(root);
    // Taken by value, because the placeholder is replaced in the copy and the table is const.
    for (auto args : cases) {
        for (auto &a : args)
            a = a == "SAME" ? same : a;
        SCOPED_TRACE(describe(args));
        Result r = apdesc(root, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind("unchanged: ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("nothing written"), std::string::npos) << r.out;
        EXPECT_EQ(mfg(root), flash);
        // The whole JSON is compared, so a changed time or command in an old entry would fail too.
        EXPECT_EQ(history(root), before);
    }
    // A factory step repeated with exactly what flash holds.
    static const std::vector<std::string> factory_steps[] = {
        {"provision", vn505_serial, vn505_mac, "--country", "US", "--force"},
        {"inventory", "init", "mfg", vn505_serial, vn505_mac, "--force"},
    };
    for (const auto &args : factory_steps) {
        SCOPED_TRACE(describe(args));
        // The first run may still change flash, for it drops the tag A, so the history to compare
        // with is read after it. Only the repetition has to add nothing.
        ASSERT_EQ(apdesc(root, args).status, 0);
        const json once = history(root);
        Result again = apdesc(root, args);
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(history(root), once);
        // Of provision only the status and the history are checked; the "unchanged" wording is
        // required of inventory init alone.
        if (args[0] == "inventory") {
            EXPECT_EQ(again.out.rfind("unchanged: ", 0), 0u) << again.out;
        }
    }
}

TEST(History, ForeignImagesAreNotRestoredWithoutForceWhileMfgIsTorn)
{
    // Another model's unit with the same serial number and MAC address.
    TempRoot other;
    // With the serial number and MAC address equal, a comparison of these two alone would let this
    // image through; it has to be refused as coming from another source.
    ASSERT_EQ(apdesc(other, {"sim", "create", other.path(), "--model", "VN-303", "--serial",
                             "VN1234567", "--mac", "02:56:4e:12:34:56"})
                  .status,
              0);
    const std::string other_model = other.file("/other-model.bin");
    ASSERT_EQ(apdesc(other, {"inventory", "copy", "mfg", other_model}).status, 0);
    static const struct {
        const char *name;
        std::vector<std::string> edit; // of this unit's image, into the file
        const char *why;
    } foreign[] = {
        {"other serial", {"serial=VN9999999", "--force"}, "serial number VN1234567 -> VN9999999"},
        {"other MAC",
         {"wired-mac=02:56:4e:99:99:99", "--force"},
         "wired MAC 02:56:4e:12:34:56 -> 02:56:4e:99:99:99"},
        {"same unit, outside the history", {"fips=yes"}, "from another source"},
        {"other model", {}, "from another source"},
    };
    // Each case gets a fresh unit with generation 1 as found, 2 with A and 3 with B. The file
    // own.bin is a copy of generation 2.
    for (const auto &f : foreign) {
        SCOPED_TRACE(f.name);
        TempRoot root;
        create_vn505(root);
        ASSERT_EQ(set_tag(root, "A").status, 0);
        const std::string own = root.file("/own.bin");
        ASSERT_EQ(apdesc(root, {"inventory", "copy", "mfg", own}).status, 0);
        ASSERT_EQ(set_tag(root, "B").status, 0);
        std::string file = other_model;
        // An empty edit means the image of the other model is used as it is.
        if (!f.edit.empty()) {
            file = root.file("/foreign.bin");
            // With -o the edited image goes to the file, so flash and history never see it and the
            // tool cannot know it as the unit's own.
            std::vector<std::string> args = {"inventory", "set", "mfg", "-o", file};
            args.insert(args.end(), f.edit.begin(), f.edit.end());
            ASSERT_EQ(apdesc(root, args).status, 0);
        }
        tear(root);
        // Kept to show that a refused command leaves even a torn partition byte for byte as it
        // was.
        const std::vector<uint8_t> torn = mfg(root);
        // An image can reach "mfg" by restore or by copy, and both have to refuse it with the same
        // reason.
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"inventory", "restore", file},
              std::vector<std::string>{"inventory", "copy", file, "mfg"}}) {
            Result r = apdesc(root, args);
            EXPECT_EQ(r.status, 1) << describe(args);
            EXPECT_NE(r.err.find(f.why), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("(--force writes it)"), std::string::npos) << r.err;
            EXPECT_EQ(mfg(root), torn);
        }
        // The unit's own earlier image needs no --force, torn "mfg" or not.
        Result own_back = apdesc(root, {"inventory", "restore", own});
        ASSERT_EQ(own_back.status, 0) << own_back.err;
        // The file is recognised by its contents as generation 2, although it is given by path.
        EXPECT_NE(own_back.out.find("(generation 2 of the history)"), std::string::npos)
            << own_back.out;
        EXPECT_EQ(service_tag(root), "A");
        // The restore above mended "mfg", so it is torn again before the forced write is tried.
        tear(root);
        Result forced = apdesc(root, {"inventory", "restore", file, "--force"});
        ASSERT_EQ(forced.status, 0) << forced.err;
        EXPECT_EQ(apdesc(root, {"inventory", "verify", "mfg"}).status, 0);
    }
}

TEST(History, AWriteWhoseHistoryCannotBeKeptWritesNothing)
{
    TempRoot root;
    create_vn505(root);
    // The history's directory is a file, or a link to one elsewhere.
    root.write("/elsewhere", "x");
    for (bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link" : "a file");
        // remove_all deletes a link itself and not what it points to, so /elsewhere outlives both
        // turns.
        std::filesystem::remove_all(root.file("/flash/config/apdesc"));
        if (link)
            std::filesystem::create_symlink(root.file("/elsewhere"),
                                            root.file("/flash/config/apdesc"));
        else
            root.write("/flash/config/apdesc", "x");
        const std::vector<uint8_t> before = mfg(root);
        Result r = set_tag(root, "NEW");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("cannot keep the history of partition \"mfg\""), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("; nothing written"), std::string::npos) << r.err;
        // The history must be stored before flash is written: were it the other way round, the
        // failure would come when the old image was already gone.
        EXPECT_EQ(mfg(root), before);
    }
    // Catches a write that followed the link and replaced or extended the file behind it.
    EXPECT_EQ(root.read("/elsewhere"), "x");
}

TEST(History, ALostOrStaleCounterGivesNoGenerationTwice)
{
    static const struct {
        const char *name;
        const char *counter; // nullptr: removed
    } cases[] = {{"removed", nullptr}, {"stale", "1\n"}, {"garbage", "x\n"}, {"empty", ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        create_vn505(root);
        ASSERT_EQ(set_tag(root, "A").status, 0);
        ASSERT_EQ(set_tag(root, "B").status, 0);
        const std::string counter = "/flash/config/apdesc/mfg-generation";
        // The counter holds the last generation given out: the found image is 1, A is 2 and B is
        // 3.
        ASSERT_EQ(root.read(counter), "3\n");
        if (c.counter)
            root.write(counter, c.counter);
        else
            std::filesystem::remove(root.file(counter));
        Result r = set_tag(root, "C");
        ASSERT_EQ(r.status, 0) << r.err;
        json entries = history(root);
        // A stale counter of 1 would make the next generation 2 if it were believed. The entries
        // still kept must win, so C gets 4 in every case.
        EXPECT_EQ(generations(entries), (std::vector<uint64_t>{1, 2, 3, 4}));
        EXPECT_EQ(entries.back()["parent"], 3);
        EXPECT_EQ(root.read(counter), "4\n");
    }
}

TEST(History, OldBackupsAreTakenInOnceInTheirTimeOrder)
{
    TempRoot root;
    create_vn505(root);
    const std::string dir = "/flash/config/apdesc/";
    std::filesystem::create_directories(root.file(dir));
    // Named by serial number and time: the order is the time's, and within
    // one second the count's, whatever the serial.
    static const struct {
        // The rows are deliberately out of order. Sorting whole names would put the "-1" file
        // before the one without a count, since '-' sorts before '.', while the expected order
        // puts the plain name first.
        const char *name, *tag;
    } backups[] = {
        {"mfg-VN1234567-20261224T135647Z-1.bin", "OLD3"},
        {"mfg-VN1234567-20261224T135647Z.bin", "OLD2"},
        {"mfg-VN0000001-19991231T235959Z.bin", "OLD1"},
        {"mfg-VN1234567-20261225T000000Z.bin", "OLD2"}, // the same image again
    };
    // The -o option writes each image to a file only, so flash keeps the unit's own image and no
    // history entry arises yet.
    for (const auto &b : backups)
        ASSERT_EQ(apdesc(root, {"inventory", "set", "mfg", "-o", root.file(dir + b.name),
                                std::string("service-tag=") + b.tag})
                      .status,
                  0);
    // A link named like a backup is no backup: left alone, never followed.
    const std::string link = dir + "mfg-VN1234567-20261231T000000Z.bin";
    std::filesystem::create_symlink(root.file("/dev/mtd0"), root.file(link));
    json entries = history(root);
    // Four files give three entries: the last row holds the same image as OLD2, so it adds none,
    // yet its file is removed with the others.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_TRUE(std::filesystem::is_symlink(root.file(link)));
    EXPECT_EQ(entries[0]["command"], "(backup mfg-VN0000001-19991231T235959Z.bin)");
    EXPECT_EQ(entries[0]["time"], "19991231T235959Z");
    EXPECT_EQ(entries[1]["command"], "(backup mfg-VN1234567-20261224T135647Z.bin)");
    EXPECT_EQ(entries[2]["command"], "(backup mfg-VN1234567-20261224T135647Z-1.bin)");
    for (const auto &b : backups)
        EXPECT_FALSE(root.exists(dir + b.name)) << b.name;
    EXPECT_EQ(history(root), entries) << "taken in once";
    // The unit's image when it was first written is the next generation.
    ASSERT_EQ(set_tag(root, "NEW").status, 0);
    // The three backups have 1 to 3, the image found in flash becomes 4 and NEW 5. Generation 3 is
    // the backup with the count, OLD3.
    EXPECT_EQ(generations(history(root)), (std::vector<uint64_t>{1, 2, 3, 4, 5}));
    ASSERT_EQ(apdesc(root, {"inventory", "restore", "--to", "3"}).status, 0);
    EXPECT_EQ(service_tag(root), "OLD3");
}

} // namespace
