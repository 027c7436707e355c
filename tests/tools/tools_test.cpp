// The apdesc tool run as a user runs it: the built executable against a
// simulated AP of its own (the test's TempRoot), its exit code, standard
// output and standard error checked.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "internal/legacy_record.hpp"
#include "tool_runner.hpp"

namespace {

using namespace ::apdesc::test::tool;
using ::apdesc::test::TempRoot;
using ::apdesc::test::tool::apdesc;
using nlohmann::json;

// Measures each line on its own and prints the offending one, so a failure in a long table points
// to its row. The limit is inclusive: 100 columns pass, 101 fail. Text without lines passes too,
// which is why the callers check the exit status or the content separately.
void expect_lines_fit(const std::string &text)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t width = 0;
        // A tab moves to the next multiple of 8: from width 5 it gives (5 / 8 + 1) * 8 = 8, and
        // from width 8 it gives 16. Other bytes count one column each, so a multi-byte UTF-8
        // character would measure wider than it looks.
        for (char c : line)
            width = c == '\t' ? (width / 8 + 1) * 8 : width + 1;
        EXPECT_LE(width, 100u) << line;
    }
}

// ---- sim create ------------------------------------------------------------

TEST(SimCreate, LaysOutTheApWithItsFactoryData)
{
    // The `tlv` flag separates the two storage forms of "mfg". VN-505 and VN-303 keep a TLV
    // inventory that the inventory commands can read; REFBRD-A keeps a record with fields at fixed
    // offsets. The closing checks through `mfg --json` run for both, so a reader has to give the
    // same values whichever form is underneath.
    static const struct {
        const char *model;
        bool tlv;
    } cases[] = {{"VN-505", true}, {"VN-303", true}, {"REFBRD-A", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.model);
        TempRoot root;
        // The revisions 02 and B1 differ from the 01 and A0 that `inventory init` fills in by
        // default, so options that were ignored would show up in the checks below.
        Result r =
            apdesc(root, {"sim", "create", "--model", c.model, "--serial", "VN7654321", "--mac",
                          "02:56:4e:aa:bb:cc", "--major-rev", "02", "--minor-rev", "B1"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(root.read("/proc/vorna_info").find(std::string("model=") + c.model),
                  std::string::npos);
        // No --variant was given, so the flash file must have the size of the model's variant 0.
        const ap_hw_info *hw = getApHwInfoPtr(getApTypeFromString(c.model));
        EXPECT_EQ(flash(root).size(), hw->flash_variants[0].flash_size);

        const ap_flash_partition &mfg = mfg_of(c.model);
        // Taken from the flash by offset and not through an inventory command, so an error shared
        // by the tool's writer and its reader cannot hide.
        std::vector<uint8_t> part = flash_bytes(root, mfg.offset, mfg.size);
        // An ASSERT, because the code below steps iterators into `part` by fixed offsets and a
        // short read would take them past its end.
        ASSERT_EQ(part.size(), mfg.size);
        if (c.tlv) {
            EXPECT_EQ(std::string(part.begin(), part.begin() + 4), "ANIV");
            EXPECT_EQ(apdesc(root, {"inventory", "verify", "mfg"}).status, 0);
            EXPECT_EQ(apdesc(root, {"inventory", "get", "mfg", "serial"}).out, "VN7654321\n");
            EXPECT_EQ(apdesc(root, {"inventory", "get", "mfg", "1:major-rev"}).out, "02\n");
        } else {
            // The legacy record: revisions, MAC address, serial number.
            namespace legacy = apdesc::legacy;
            // Copies the bytes [at, at + size) of the partition. Offsets and sizes come from
            // legacy_record.hpp, while the expected bytes are spelled out in the test, so the
            // layout may move in the header without touching this code but the contents may not
            // change.
            auto field = [&](uint32_t at, uint32_t size) {
                return std::vector<uint8_t>(part.begin() + at, part.begin() + at + size);
            };
            // Four bytes from the major revision's offset cover both revisions, which lie next to
            // each other without a separator: "02" and "B1" are stored as 0, 2, B, 1. The dot in
            // "02.B1" further down is added by the reader.
            EXPECT_EQ(field(legacy::major_rev_at, 4), (std::vector<uint8_t>{'0', '2', 'B', '1'}));
            EXPECT_EQ(field(legacy::mac_at, legacy::mac_size),
                      (std::vector<uint8_t>{0x02, 0x56, 0x4e, 0xaa, 0xbb, 0xcc}));
            // Comparing vectors compares their lengths as well, so this holds just for a nine-byte
            // field that the serial number fills with no terminator. That is why the ten-character
            // "TENCHARS01" is a usage error in the exit code tests.
            EXPECT_EQ(field(legacy::serial_at, legacy::serial_size),
                      (std::vector<uint8_t>{'V', 'N', '7', '6', '5', '4', '3', '2', '1'}));
            // An inventory command on a legacy model has to fail and name the reason instead of
            // trying to parse the record as TLVs.
            Result inv = apdesc(root, {"inventory", "show", "mfg"});
            EXPECT_EQ(inv.status, 1);
            EXPECT_NE(inv.err.find("legacy manufacturing record"), std::string::npos) << inv.err;
        }
        Result mfgr = apdesc(root, {"mfg", "--json"});
        ASSERT_EQ(mfgr.status, 0) << mfgr.err;
        json doc = json::parse(mfgr.out);
        // Indexed by key so that the checks do not depend on the order of the array. A key absent
        // from the output gives a null value here, which then fails the comparison with the
        // expected string.
        std::map<std::string, json> values;
        for (const auto &v : doc["values"])
            values[v["key"]] = v["value"];
        EXPECT_EQ(values["serial"], "VN7654321");
        EXPECT_EQ(values["wired-mac"], "02:56:4e:aa:bb:cc");
        EXPECT_EQ(values["hw-revision"], "02.B1");
    }
}

TEST(SimCreate, BindsTheCountryCodeAndKeepsTheRegulatoryRecord)
{
    // The two options go to separate records: US is read back by `ccode get` and JP3 by `regdomain
    // show`. The controller's visible name shows the regulatory one, "Vorna3200-JP", where a unit
    // created without these options gives plain "Vorna3200".
    TempRoot root;
    create_vn505(root, {"--country", "US", "--regdomain", "JP3"});
    EXPECT_EQ(apdesc(root, {"ccode", "get"}).out, "US\n");
    Result reg = apdesc(root, {"regdomain", "show", "--json"});
    ASSERT_EQ(reg.status, 0) << reg.err;
    json doc = json::parse(reg.out);
    EXPECT_EQ(doc["state_name"], "Restricted");
    EXPECT_EQ(doc["domain"], "JP3");
    EXPECT_EQ(apdesc(root, {"controller", "c3200"}).out.find("Vorna3200-JP") != std::string::npos,
              true);
}

TEST(SimCreate, RefusesToReplaceAnApWithoutForce)
{
    TempRoot root;
    create_vn505(root);
    std::string before = flash(root);
    // A different model is asked for, so that both outcomes can be seen: after the refusal the
    // flash is unchanged, and after --force vorna_info names VN-503.
    Result again = apdesc(root, {"sim", "create", "--model", "VN-503"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("already holds a simulated AP"), std::string::npos) << again.err;
    // The comparison sits inside EXPECT_TRUE because EXPECT_EQ would print both flash images when
    // it fails.
    EXPECT_TRUE(flash(root) == before);
    EXPECT_EQ(apdesc(root, {"sim", "create", "--model", "VN-503", "--force"}).status, 0);
    EXPECT_NE(root.read("/proc/vorna_info").find("model=VN-503"), std::string::npos);
}

TEST(SimCreate, MakesMissingParentsAndSaysWhyItCannot)
{
    TempRoot root;
    // Neither parent directory exists yet, and both names contain a space, so the path has to
    // survive as one argument and as one directory name per level.
    const std::string deep = root.file("/site/rack 4/unit 7");
    Result r = apdesc(root, {"sim", "create", deep, "--model", "VN-505"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("export APDESC_ROOT=" + deep + "\n"), std::string::npos) << r.out;
    // The test's own root holds no AP at this point, just the directory below it does, so success
    // here shows that --root selected the tree.
    EXPECT_EQ(apdesc(root, {"--root", deep, "inventory", "verify", "mfg"}).status, 0);

    // A plain file in the place of a parent directory makes mkdir fail with ENOTDIR. The message
    // must carry that system text as well as the path, and stay on one line, which is what
    // counting the newlines checks.
    root.write("/plain-file", "not a directory\n");
    Result blocked =
        apdesc(root, {"sim", "create", root.file("/plain-file/ap"), "--model", "VN-505"});
    EXPECT_EQ(blocked.status, 1);
    EXPECT_NE(blocked.err.find("cannot lay out a simulated AP under " +
                               root.file("/plain-file/ap") + ": cannot make directory"),
              std::string::npos)
        << blocked.err;
    EXPECT_NE(blocked.err.find(": Not a directory\n"), std::string::npos) << blocked.err;
    EXPECT_EQ(std::count(blocked.err.begin(), blocked.err.end(), '\n'), 1) << blocked.err;
}

// An option the model has no place for is a usage error, and nothing is laid out.
TEST(SimCreate, ChecksEveryOptionAgainstTheModelBeforeWriting)
{
    static const struct {
        std::vector<std::string> options;
        const char *message;
    } cases[] = {
        {{"--country", "US"},
         "--country: model REFBRD-A keeps its country code in a \"cc\" partition"},
        {{"--service-tag", "S1"},
         "--service-tag: model REFBRD-A keeps a legacy manufacturing record"},
        {{"--assembly", "2010064-01"}, "--assembly: model REFBRD-A keeps a legacy"},
        {{"--eirp", "20"}, "--eirp: model REFBRD-A keeps a legacy"},
        {{"--fips", "yes"}, "--fips: model REFBRD-A keeps a legacy"},
    };
    for (const auto &c : cases) {
        TempRoot root;
        // The target is a directory that does not exist yet. Its absence afterwards proves that
        // the options were checked before even the top directory was made, which an existing root
        // could not show.
        const std::string dir = root.file("/ap");
        std::vector<std::string> args = {"sim", "create", dir, "--model", "REFBRD-A"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(describe(args));
        Result r = apdesc(root, args);
        EXPECT_EQ(r.status, 2);
        // Usage errors leave standard output empty, so a script that captures it gets nothing it
        // could mistake for a result.
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(root.exists("/ap"));
    }
    // What the legacy record holds is still taken.
    TempRoot root;
    EXPECT_EQ(
        apdesc(root, {"sim", "create", "--model", "REFBRD-A", "--serial", "RB0000001"}).status, 0);
}

// dev/mtd0 takes disk space only where flash was written; the rest reads
// as erased flash, and a write into it leaves its neighbours erased.
TEST(SimCreate, TheFlashFileIsSparseAndReadsErased)
{
    TempRoot root;
    create_vn505(root);
    const std::string dev = root.file("/dev/mtd0");
    // Gives the disk space the file really occupies. st_blocks counts units of 512 bytes whatever
    // the block size of the file system, while the file's size, checked separately below, counts
    // the holes too.
    auto allocated = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(dev.c_str(), &st), 0);
        return static_cast<uint64_t>(st.st_blocks) * 512;
    };
    const ap_hw_info *hw = getApHwInfoPtr(getApTypeFromString("VN-505"));
    const uint32_t flash_size = hw->flash_variants[0].flash_size;
    EXPECT_EQ(flash(root).size(), flash_size);
    // 1 << 20 is 1 MiB: ample for the written factory data and block rounding, yet far less than a
    // flash file written out in full would take.
    EXPECT_LT(allocated(), uint64_t{1} << 20);

    // A hole far from "mfg", read through the platform and the back door.
    const ap_flash_partition &mfg = mfg_of("VN-505");
    // This lands 0x31234 bytes past the end of "mfg", off any round address, so the later write
    // has erased bytes before and after it.
    const uint32_t at = mfg.offset + mfg.size + 0x30000 + 0x1234;
    // The buffer starts as zeros, so the 0xFF bytes expected must come from the read. The kernel
    // reads a hole in a file as zeros, which means the simulated flash has to turn unwritten
    // ranges into 0xFF itself.
    std::vector<uint8_t> got(0x100, 0);
    ASSERT_EQ(ReadApFlash(at, 0x100, got.data(), nullptr), 0);
    EXPECT_EQ(got, std::vector<uint8_t>(0x100, 0xFF));

    // The test calls the flash writer directly, so it puts the unlocking text in place itself.
    // After writes made by the tool, other tests expect "lock flash" in this file.
    root.write("/proc/mtd", "disable flash locking\n");
    // The zero in the middle matters: it is a written value and must come back as 0x00, although
    // an unwritten range of the file also holds zeros underneath and has to come back as 0xFF.
    const std::vector<uint8_t> bytes = {0x12, 0x00, 0x34};
    ASSERT_EQ(WriteApFlash(at, 3, bytes.data(), nullptr), 0);
    std::vector<uint8_t> around(0x20000, 0);
    // The window of 0x20000 bytes starts 0x10000 before the write, still 0x21234 bytes beyond
    // "mfg". It should therefore hold erased flash and the three bytes at index at - from =
    // 0x10000, and nothing else.
    const uint32_t from = at - 0x10000;
    ASSERT_TRUE(apdesc::sim::get_flash(from, around));
    std::vector<uint8_t> expect(around.size(), 0xFF);
    std::copy(bytes.begin(), bytes.end(), expect.begin() + (at - from));
    EXPECT_TRUE(around == expect);
    // Writing three bytes may allocate the blocks around them but must not fill in the rest of the
    // file.
    EXPECT_LT(allocated(), uint64_t{1} << 20);

    // The factory data reads the same through the platform as in the file.
    std::vector<uint8_t> part(mfg.size);
    // The platform read and the direct read must agree on written ranges too, not just on holes.
    ASSERT_EQ(ReadApFlash(mfg.offset, mfg.size, part.data(), nullptr), 0);
    EXPECT_TRUE(part == flash_bytes(root, mfg.offset, mfg.size));
    EXPECT_EQ(apdesc(root, {"inventory", "verify", "mfg"}).status, 0);
}

// ---- show ------------------------------------------------------------------

TEST(Show, DescribesTheModelWithinOneHundredColumns)
{
    TempRoot root;
    create_vn505(root);
    // Covers a named model, the AP found in the root, and a name in the other letter case. They
    // are run on a terminal because text wider than the limit is cut just there, as the Output
    // test below shows.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"show", "VN-505"}, {"show"}, {"show", "refbrd-b"}}) {
        SCOPED_TRACE(describe(args));
        Result r = apdesc_on_terminal(root, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        for (const char *part : {"Radios (", "Flash variant 0", "Ports (", "LEDs (", "GPIOs (",
                                 "Capability queries", "ap_has_tlv_inventory", "getApHwOpmode"})
            EXPECT_NE(r.out.find(part), std::string::npos) << part;
        expect_lines_fit(r.out);
    }
    // Without a model argument `show` describes the AP in the root and marks it as the running
    // one. This run is not on a terminal.
    Result running = apdesc(root, {"show"});
    EXPECT_NE(running.out.find("VN-505: AP type 71"), std::string::npos) << running.out;
    EXPECT_NE(running.out.find("(the running AP)"), std::string::npos);
    // The drawn map: "mfg" is a short run of '#' in its row.
    EXPECT_NE(running.out.find("  mfg "), std::string::npos);
}

TEST(Show, MarksTheRunningFlashVariant)
{
    TempRoot root;
    // Both variants of VN-535 are 32 MiB, so their size cannot tell them apart and the mark is
    // what identifies the running one.
    ASSERT_EQ(apdesc(root, {"sim", "create", "--model", "VN-535", "--variant", "1"}).status, 0);
    Result text = apdesc(root, {"show"});
    ASSERT_EQ(text.status, 0) << text.err;
    // The leading newline ties the match to the start of a line, and the colon right after the
    // closing quote shows that variant 0 carries no mark.
    EXPECT_NE(text.out.find("\nFlash variant 0 \"variant0\": 32 MiB"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("\nFlash variant 1 \"variant1\" (the running AP's): 32 MiB"),
              std::string::npos)
        << text.out;

    json running = json::parse(apdesc(root, {"show", "--json"}).out);
    EXPECT_EQ(running["flash_variant"], 1);
    EXPECT_EQ(running["hardware"]["flash_variants"][0]["running"], false);
    EXPECT_EQ(running["hardware"]["flash_variants"][1]["running"], true);
    // A model named on the command line describes no running AP.
    json named = json::parse(apdesc(root, {"show", "VN-535", "--json"}).out);
    EXPECT_TRUE(named["flash_variant"].is_null());
    for (const auto &v : named["hardware"]["flash_variants"])
        EXPECT_EQ(v["running"], false);
    EXPECT_EQ(apdesc(root, {"show", "VN-535"}).out.find("running AP's"), std::string::npos);
}

// Each counted heading of `show` ("Ports (2: 1 Ethernet, 1 other)") counts
// the rows of the table under it, on every model with a hardware definition.
TEST(Show, HeadingsCountTheRowsUnderThem)
{
    TempRoot root;
    // The model list comes from the tool, so a new hardware definition is covered without editing
    // this test. The ASSERT below keeps an empty list from passing as a loop with nothing to do.
    json models = json::parse(apdesc(root, {"models", "--hw", "--json"}).out);
    ASSERT_FALSE(models["models"].empty());
    for (const auto &m : models["models"]) {
        const std::string name = m["name"];
        SCOPED_TRACE(name);
        Result r = apdesc(root, {"show", name});
        ASSERT_EQ(r.status, 0) << r.err;
        // Blocks are separated by an empty line: a heading, the table's
        // header, its rows.
        std::istringstream in(r.out + "\n");
        // Lines gather here until an empty line ends the block, and the block is then checked and
        // cleared. The newline appended to the output supplies that empty line for the last block,
        // which would otherwise go unchecked.
        std::vector<std::string> block;
        std::string line;
        int counted = 0;
        while (std::getline(in, line)) {
            if (!line.empty()) {
                block.push_back(line);
                continue;
            }
            for (const char *title :
                 {"Radios (", "Ports (", "LEDs (", "GPIOs (", "Channel lists ("})
                if (!block.empty() && block[0].rfind(title, 0) == 0) {
                    ++counted;
                    // The number follows the opening parenthesis directly and std::stoul stops at
                    // the first character that is no digit, so "Ports (2: 1 Ethernet, 1 other)"
                    // gives 2. Such a block must have 2 + 2 = 4 lines: heading, table header and
                    // two rows.
                    size_t n = std::stoul(block[0].substr(std::strlen(title)));
                    EXPECT_EQ(block.size(), n + 2) << block[0];
                }
            block.clear();
        }
        // Of the five headings looked for, four must have been found. Without this a renamed
        // heading would make the loop check nothing and still pass; one may be absent on a given
        // model.
        EXPECT_GE(counted, 4);
        json d = json::parse(apdesc(root, {"show", name, "--json"}).out);
        // The expected heading is rebuilt from the JSON form of the same model. Adding the result
        // of a comparison counts the Ethernet ports, since true adds 1, and the remaining ports
        // are the "other" ones.
        size_t ports = d["hardware"]["ports"].size(), ethernet = 0;
        for (const auto &p : d["hardware"]["ports"])
            ethernet += p["kind"] == AP_PORT_KIND_ETHERNET;
        EXPECT_NE(r.out.find("Ports (" + std::to_string(ports) + ": " + std::to_string(ethernet) +
                             " Ethernet, " + std::to_string(ports - ethernet) + " other)"),
                  std::string::npos);
    }
    // VN-505's record counts one Ethernet port; it lists two ports.
    Result vn505 = apdesc(root, {"show", "VN-505"});
    EXPECT_NE(vn505.out.find("\nPorts (2: 1 Ethernet, 1 other)\n"), std::string::npos) << vn505.out;
    EXPECT_NE(vn505.out.find("  Ethernet ports      1\n"), std::string::npos) << vn505.out;
}

// ---- text output -------------------------------------------------------------

TEST(Output, TablesAreCutOnlyOnATerminal)
{
    TempRoot root;
    // With 90 characters the value, two spaces and the 20 characters of the source column already
    // make 112 columns, so the row has to be cut to fit a terminal.
    const std::string tag(90, 'T');
    create_vn505(root, {"--service-tag", tag});
    Result piped = apdesc(root, {"mfg"});
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_NE(piped.out.find(tag + "  card 0 \"Service Tag\"\n"), std::string::npos) << piped.out;

    // The cut falls on the value, which ends in "...", and leaves the source column behind it
    // whole. Output into a pipe keeps the full value, so that scripts do not receive a shortened
    // one.
    Result terminal = apdesc_on_terminal(root, {"mfg"});
    ASSERT_EQ(terminal.status, 0) << terminal.err;
    EXPECT_EQ(terminal.out.find(tag), std::string::npos) << terminal.out;
    EXPECT_NE(terminal.out.find("TTTTTT...  card 0 \"Service Tag\"\n"), std::string::npos)
        << terminal.out;
    expect_lines_fit(terminal.out);
}

// ---- model names -----------------------------------------------------------

TEST(ModelNames, AreTakenIgnoringLetterCase)
{
    TempRoot root;
    create_vn505(root);
    // The lookup has to work in both directions: AP models are listed in upper case and typed here
    // in lower or mixed case, controller models the other way round. In the rows that print a
    // model, the expected text has the catalogue's spelling, not the typed one.
    static const struct {
        std::vector<std::string> args;
        const char *expect; // in standard output
    } cases[] = {
        {{"show", "vn-505"}, "VN-505: AP type 71"},
        {{"channels", "Vn-505"}, "VN-505: channels"},
        {{"apmodel", "vn-505"}, "AP model VN-505\n"},
        {{"apmodel", "ol-w200"}, "AP model OL-W200\n"},
        {{"controller", "C3200"}, "Controller model c3200\n"},
        {{"controller", "C6000-M3"}, "Controller model c6000-m3\n"},
        {{"build", "C3200", "build_image"}, "Egret\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(describe(c.args));
        Result r = apdesc(root, c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.expect), std::string::npos) << r.out;
    }
    // The library is asked with the catalogue's own name.
    json upper = json::parse(apdesc(root, {"controller", "C3200", "--json"}).out);
    json lower = json::parse(apdesc(root, {"controller", "c3200", "--json"}).out);
    EXPECT_EQ(upper, lower);
    EXPECT_EQ(upper["user_visible"], "Vorna3200");
    EXPECT_EQ(json::parse(apdesc(root, {"apmodel", "VN-505", "--json"}).out),
              json::parse(apdesc(root, {"apmodel", "vn-505", "--json"}).out));

    // The name written into the simulated AP is the catalogue's as well. The newline in the match
    // makes sure that nothing follows it.
    TempRoot other;
    ASSERT_EQ(apdesc(other, {"sim", "create", "--model", "vn-503"}).status, 0);
    EXPECT_NE(other.read("/proc/vorna_info").find("model=VN-503\n"), std::string::npos);
}

// ---- inventory: round trip through a file ------------------------------------

TEST(Inventory, RoundTripThroughAFile)
{
    TempRoot root;
    create_vn505(root);
    const std::string img = root.file("/img.bin");
    ASSERT_EQ(apdesc(root, {"inventory", "copy", "mfg", img}).status, 0);

    // One command changes existing values, adds a card and sets values on that card. --add-card
    // takes number, type and parent, so "2:radio:0" hangs card 2 under card 0. The keys that start
    // with "2:" depend on it: a value for a card that is not in the inventory is refused.
    Result set = apdesc(root, {"inventory", "set", img, "serial=VN7000001", "1:assembly=2010999-02",
                               "--add-card", "2:radio:0", "2:radio-5g-sn=R5G0001",
                               "2:wireless-mac-count=16"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_NE(set.out.find("~ card 0 Serial: VN1234567 -> VN7000001"), std::string::npos)
        << set.out;
    EXPECT_NE(set.out.find("+ card 2 (Radio), under card 0"), std::string::npos);

    Result show = apdesc(root, {"inventory", "show", img});
    ASSERT_EQ(show.status, 0) << show.err;
    // The whole text is compared, so values that were not named must be untouched. The service tag
    // still reads SVN1234567 although the serial number is now VN7000001: `set` derives nothing
    // from a new serial number, unlike `inventory init`, which fills in a tag from it.
    EXPECT_EQ(show.out, "Inventory:\n"
                        "Card 0: Base\n"
                        "\tWired MAC           : 02:56:4e:12:34:56\n"
                        "\tSerial              : VN7000001\n"
                        "\tService Tag         : SVN1234567\n"
                        "\tMax EIRP            : 24:27\n"
                        "\tFIPS                : no\n"
                        "Card 1: CPU\n"
                        "\tAssembly            : 2010999-02\n"
                        "\tMajor Rev           : 01\n"
                        "\tMinor Rev/Variant   : A0\n"
                        "Card 2: Radio\n"
                        "\tRadio 5G SN         : R5G0001\n"
                        "\tWireless MAC Count  : 16\n");

    // Removing a value has to leave a valid image behind: the reader no longer finds it, and
    // verify still accepts the file.
    Result rm = apdesc(root, {"inventory", "rm", img, "1:minor-rev"});
    ASSERT_EQ(rm.status, 0) << rm.err;
    EXPECT_EQ(apdesc(root, {"inventory", "get", img, "1:minor-rev"}).status, 1);
    EXPECT_EQ(apdesc(root, {"inventory", "verify", img}).status, 0);

    // Back into flash: the readers of the library see the edited values.
    // Another source and another serial number: refused without --force,
    // the changes shown against what "mfg" holds.
    std::string before = flash(root);
    Result refused = apdesc(root, {"inventory", "copy", img, "mfg"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find("~ card 0 Serial: VN1234567 -> VN7000001"), std::string::npos)
        << refused.out;
    // Both grounds for refusal stand in one message, so a user learns of the foreign source and of
    // the changed serial number before deciding on --force.
    EXPECT_NE(refused.err.find("not written: it replaces the image in \"mfg\" by one from another "
                               "source; it changes the serial number VN1234567 -> VN7000001 "
                               "(--force writes it)"),
              std::string::npos)
        << refused.err;
    EXPECT_TRUE(flash(root) == before);
    ASSERT_EQ(apdesc(root, {"inventory", "copy", img, "mfg", "--force"}).status, 0);
    EXPECT_EQ(apdesc(root, {"inventory", "get", "mfg", "2:radio-5g-sn"}).out, "R5G0001\n");
    Result mfg = apdesc(root, {"mfg", "--json"});
    ASSERT_EQ(mfg.status, 0) << mfg.err;
    json doc = json::parse(mfg.out);
    for (const auto &v : doc["values"]) {
        if (v["key"] == "serial") {
            EXPECT_EQ(v["value"], "VN7000001");
        }
        if (v["key"] == "assembly") {
            EXPECT_EQ(v["value"], "2010999-02");
        }
    }
    // After the flash has been written the driver must be locked again.
    EXPECT_EQ(root.read("/proc/mtd"), "lock flash\n");
}

TEST(Inventory, DryRunWritesNothing)
{
    TempRoot root;
    create_vn505(root);
    std::string before = flash(root);
    // The dry run goes through the edit and prints the resulting inventory, with the new value in
    // it, but ends before the write. The unchanged flash is the proof.
    Result r = apdesc(root, {"inventory", "set", "mfg", "service-tag=NEW", "--dry-run"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("dry run: would write"), std::string::npos);
    EXPECT_NE(r.out.find("Service Tag         : NEW"), std::string::npos);
    EXPECT_TRUE(flash(root) == before);
}

TEST(Inventory, EditsChecksTheInventoryBeforeWriting)
{
    TempRoot root;
    create_vn505(root);
    std::string before = flash(root);
    // These arguments are well formed and fail against what the inventory holds, hence status 1
    // and not the 2 of a usage error. The last row protects the card tree: removing card 0 would
    // leave card 1 without its parent.
    static const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"set", "mfg", "3:serial=X"}, "card 3 is not in the inventory"},
        {{"set", "mfg", "--add-card", "1:cpu:0"}, "card 1 is already in the inventory"},
        {{"set", "mfg", "--add-card", "4:radio:5"}, "no parent card 5"},
        {{"rm", "mfg", "country"}, "card 0 holds no Country TLV"},
        {{"rm", "mfg", "--card", "0"}, "card 0 has card 1 under it"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"inventory"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(describe(args));
        Result r = apdesc(root, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_TRUE(flash(root) == before);
}

// ---- corrupt images ----------------------------------------------------------

TEST(Inventory, CorruptImageIsRefusedAndNothingWritten)
{
    TempRoot root;
    create_vn505(root);
    const std::string img = root.file("/img.bin");
    ASSERT_EQ(apdesc(root, {"inventory", "copy", "mfg", img}).status, 0);
    put_bytes(img, 20, {'X'}); // inside the first card: the CRC no longer matches
    // Taken after the damage, so the loop can show that a refused edit leaves the file as it was,
    // without repairing or rewriting it.
    const std::string corrupt = file_text(img);

    Result verify = apdesc(root, {"inventory", "verify", img});
    EXPECT_EQ(verify.status, 1);
    EXPECT_NE(verify.out.find("crc      FAILED"), std::string::npos) << verify.out;
    // Readers and writers refuse alike. The copy matters most for the flash: a damaged file must
    // not get into "mfg", which is why the flash is compared as well as the file.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"inventory", "set", img, "serial=VN0000009"},
          {"inventory", "rm", img, "fips"},
          {"inventory", "show", img},
          {"inventory", "copy", img, "mfg"}}) {
        SCOPED_TRACE(describe(args));
        std::string before = flash(root);
        Result r = apdesc(root, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("does not verify: crc: stored"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
        EXPECT_TRUE(file_text(img) == corrupt);
        EXPECT_TRUE(flash(root) == before);
    }
    // --force edits it, and the result verifies.
    ASSERT_EQ(apdesc(root, {"inventory", "set", img, "serial=VN0000009", "--force"}).status, 0);
    EXPECT_EQ(apdesc(root, {"inventory", "verify", img}).status, 0);

    // No header: not even --force starts from an empty inventory.
    const std::string zero = root.file("/zero.bin");
    // The 64 zero bytes need the count constructor, since a string literal would end at the first
    // of them. There is no inventory here for an edit to start from, and the file must keep all 64
    // bytes.
    std::ofstream(zero, std::ios::binary) << std::string(64, '\0');
    Result z = apdesc(root, {"inventory", "set", zero, "serial=X", "--force"});
    EXPECT_EQ(z.status, 1);
    EXPECT_NE(z.err.find("holds no inventory image: magic"), std::string::npos) << z.err;
    EXPECT_EQ(file_text(zero), std::string(64, '\0'));
}

// An end record whose length field is not 4 still ends the image for the
// store, so verify accepts it with a warning and the edits work on it.
TEST(Inventory, EndRecordOfAnotherLengthVerifiesWithAWarning)
{
    TempRoot root;
    create_vn505(root);
    const std::string img = root.file("/img.bin");
    ASSERT_EQ(apdesc(root, {"inventory", "copy", "mfg", img}).status, 0);
    std::string bytes = file_text(img);
    ASSERT_GE(bytes.size(), 16u);
    // The image's length is stored high byte first: bytes 0x00 and 0x9C give 0 * 256 + 156 = 156.
    // The casts are needed where char is signed, because 0x9C would otherwise become negative and
    // its sign bits would spoil the OR.
    const size_t length = static_cast<uint8_t>(bytes[4]) << 8 | static_cast<uint8_t>(bytes[5]);
    // The copied file must hold the image and nothing behind it. The offsets below count back from
    // the length, so they rely on this.
    ASSERT_EQ(length, bytes.size());
    // The end record takes the last four bytes, type and then length, so the byte at length - 1 is
    // the low byte of its length field. Writing 8 there changes that field from 4 to 8.
    put_bytes(img, length - 1, {8});
    std::vector<uint8_t> image(bytes.begin(), bytes.end());
    // `bytes` was read before the file was patched, so the same change is made in this copy;
    // otherwise the checksum would not match the file.
    image[length - 1] = 8;
    // The checksum covers the whole image with its own four bytes, 8 to 11, taken as zero. They
    // have to be cleared before crc32 runs, and the result is then stored high byte first.
    std::fill(image.begin() + 8, image.begin() + 12, uint8_t{0});
    uint32_t crc = crc32(0, image.data(), static_cast<uint32_t>(length));
    put_bytes(img, 8,
              {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
               static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)});

    Result verify = apdesc(root, {"inventory", "verify", img});
    EXPECT_EQ(verify.status, 0) << verify.err;
    EXPECT_NE(verify.out.find("records  warning  end record at offset " +
                              std::to_string(length - 4) + " has length 8, not 4"),
              std::string::npos)
        << verify.out;
    // A warning does not count against the result: `verified` is true in JSON just as the exit
    // status is 0 above.
    json doc = json::parse(apdesc(root, {"inventory", "verify", img, "--json"}).out);
    EXPECT_EQ(doc["verified"], true);
    Result set = apdesc(root, {"inventory", "set", img, "serial=VN0000009"});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(apdesc(root, {"inventory", "get", img, "serial"}).out, "VN0000009\n");
}

// A country code record that no longer fits the writer's work buffer: the
// library refuses with -11 and writes nothing, and the tool names the code.
TEST(Ccode, ImageBeyondTheWorkBufferIsNamed)
{
    TempRoot root;
    create_vn505(root);
    // The starting length is asked from the tool, so the arithmetic below keeps working if the
    // factory data changes size.
    json before = json::parse(apdesc(root, {"inventory", "verify", "mfg", "--json"}).out);
    size_t length = before["length"];
    // Grow the image to `target`: ten bytes short of the work buffer, so that
    // it still loads but not with a record of 53 bytes more.
    const size_t target = CCODE_WORK_BUFFER_SIZE - 10, tlv_size = INVENT_TLV_HEADER_SIZE + 90;
    std::vector<std::string> args = {"inventory", "set", "mfg"};
    // Fills the inventory with new cards under card 0 until the computed length reaches the
    // target. Both loops also stop at the library's limits for cards and TLVs, in which case the
    // ASSERT after them fails.
    for (uint32_t card = 2; card < INVENT_MAX_CARDS && length < target; ++card) {
        args.insert(args.end(), {"--add-card", std::to_string(card) + ":radio:0"});
        // A new card costs its header and one TLV with a single data byte. That TLV takes the
        // card's slot 0, so the inner loop starts at 1.
        length += INVENT_CARD_HEADER_SIZE + INVENT_TLV_HEADER_SIZE + 1;
        for (uint32_t slot = 1; slot < INVENT_MAX_TLVS && length < target; ++slot) {
            // A TLV carries 90 data bytes until less room than that is left. The last one is
            // shortened to the remainder less its header, which makes the sum land exactly on the
            // target.
            size_t data = std::min(tlv_size, target - length) - INVENT_TLV_HEADER_SIZE;
            char type[16];
            // The slot number makes the type distinct on its card: slot 1 gives "0x0201". The text
            // is two characters and four digits, hence the expected 6.
            ASSERT_EQ(std::snprintf(type, sizeof type, "0x%04x", 0x0200 + slot), 6);
            args.push_back(std::to_string(card) + ":" + type + "=" + std::string(data, 'x'));
            length += INVENT_TLV_HEADER_SIZE + data;
        }
    }
    ASSERT_EQ(length, target);
    Result grow = apdesc(root, args);
    ASSERT_EQ(grow.status, 0) << grow.err;
    json grown = json::parse(apdesc(root, {"inventory", "verify", "mfg", "--json"}).out);
    // The test's own sum has to agree with the length the tool reports. If it did not, the failure
    // expected below could come from another limit.
    ASSERT_EQ(grown["length"], target);

    std::string flash_before = flash(root);
    // The image has 10 bytes to spare and the country code record needs 53, so the edited
    // inventory is 43 bytes too long. It loads, which puts the failure at the edit and not at the
    // reading.
    Result set = apdesc(root, {"ccode", "set", "US"});
    EXPECT_EQ(set.status, 1);
    EXPECT_NE(set.err.find("ap_write_ccode(\"US\") failed with -11: the edited inventory does "
                           "not fit the work buffer; flash not written"),
              std::string::npos)
        << set.err;
    EXPECT_TRUE(flash(root) == flash_before);
}

TEST(Inventory, CorruptMfgIsRefusedAndFlashUntouched)
{
    TempRoot root;
    create_vn505(root);
    const ap_flash_partition &mfg = mfg_of("VN-505");
    // Damages the flash file behind the tool's back. Unlike the damaged image file above, the
    // source and the destination are the same partition here, and the message names it.
    put_bytes(root.file("/dev/mtd0"), mfg.offset + 30, {0x00, 0x01});
    std::string before = flash(root);
    Result r = apdesc(root, {"inventory", "set", "mfg", "serial=VN0000009"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the \"mfg\" partition does not verify"), std::string::npos) << r.err;
    EXPECT_TRUE(flash(root) == before);
}

TEST(Inventory, FailedFlashWriteLeavesFlashAsItWas)
{
    TempRoot root;
    create_vn505(root);
    // A flash driver that cannot be unlocked refuses the write.
    ASSERT_EQ(::unlink(root.file("/proc/mtd").c_str()), 0);
    // A directory in place of the file makes opening it for writing fail for root too, whereas
    // permission bits would not stop a test that runs as root.
    ASSERT_EQ(::mkdir(root.file("/proc/mtd").c_str(), 0755), 0);
    std::string before = flash(root);
    Result r = apdesc(root, {"inventory", "set", "mfg", "service-tag=T1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("WriteApFlash of partition \"mfg\" failed with -4; flash unchanged"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(flash(root) == before);
    // The kernel log levels must read as usual after the failure as well, so a write that gives up
    // cannot leave them changed.
    EXPECT_EQ(root.read("/proc/sys/kernel/printk"), "7\t4\t1\t7\n");
}

// ---- --json ------------------------------------------------------------------

TEST(Json, EveryReadOnlySubcommandPrintsOneDocument)
{
    TempRoot root;
    create_vn505(root, {"--country", "US", "--regdomain", "unrestricted"});
    // The pointer checks one member deep in the document, and an index in it also sets a minimum
    // length: "/models/71/name" needs at least 72 models.
    static const struct {
        std::vector<std::string> args;
        const char *pointer; // a member the document must have
    } cases[] = {
        {{"models"}, "/models/71/name"},
        {{"show", "VN-505"}, "/hardware/radios/1/band_name"},
        {{"show"}, "/capabilities/ap_is_support_usb_enet"},
        {{"channels", "VN-505"}, "/radios/0/accepts"},
        {{"mfg"}, "/values/0/source"},
        {{"ccode", "get"}, "/record"},
        {{"regdomain", "show"}, "/state_name"},
        {{"regdomain", "list"}, "/countries/0/code"},
        {{"identity"}, "/maker/oem_get_name"},
        {{"controller"}, "/controllers/0/internal_model"},
        {{"controller", "c3200"}, "/user_visible"},
        {{"apmodel", "VN-505"}, "/oem_get_ap_oid"},
        {{"build", "c3200", "build_image"}, "/value"},
        {{"inventory", "show", "mfg"}, "/cards/0/tlvs/1/value"},
        {{"inventory", "dump", "mfg"}, "/cards/1/parent"},
        {{"inventory", "get", "mfg", "wired-mac"}, "/value"},
        {{"inventory", "verify", "mfg"}, "/checks/3/ok"},
        {{"inventory", "types"}, "/tlv_types/22/label"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("--json");
        SCOPED_TRACE(describe(args));
        Result r = apdesc(root, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        json doc;
        // The whole of standard output must parse, so a stray line before or after the document
        // fails here.
        ASSERT_NO_THROW(doc = json::parse(r.out)) << r.out;
        EXPECT_TRUE(doc.contains(json::json_pointer(c.pointer))) << r.out;

        // The same subcommand for people stays within 100 columns.
        Result text = apdesc_on_terminal(root, c.args);
        EXPECT_EQ(text.status, 0) << text.err;
        // Both `regdomain` rows are exempt from the width limit; their exit status is still
        // checked.
        if (c.args[0] != std::string("regdomain"))
            expect_lines_fit(text.out);
    }
    json inv = json::parse(apdesc(root, {"inventory", "show", "mfg", "--json"}).out);
    // Order within a card is part of the output: on card 0 the wired MAC address is at index 1 and
    // the serial number at index 2.
    EXPECT_EQ(inv["cards"][0]["tlvs"][2]["label"], "Serial");
    EXPECT_EQ(inv["cards"][0]["tlvs"][2]["value"], "VN1234567");
    EXPECT_EQ(inv["cards"][0]["tlvs"][1]["value"], "02:56:4e:12:34:56");
    json cc = json::parse(apdesc(root, {"ccode", "get", "--json"}).out);
    EXPECT_EQ(cc["ccode"], "US");
    EXPECT_EQ(cc["state"], "verified");
}

// ---- exit codes ----------------------------------------------------------------

TEST(ExitCodes, UsageErrorsGiveTwoAndChangeNothing)
{
    TempRoot root;
    create_vn505(root);
    std::string before = flash(root);
    // Several rows sit just outside a limit: 65536 is one more than 16 bits hold, "ABCDEFGHIJ" has
    // ten characters where nine are allowed, and "TENCHARS01" has ten for a nine-byte field. The
    // `sim create` rows with --force would replace the AP if the bad option were noticed too late.
    static const std::vector<std::string> cases[] = {
        {},
        {"bogus"},
        {"show", "--bogus"},
        {"inventory"},
        {"inventory", "show"},
        {"inventory", "set", "mfg"},
        {"inventory", "set", "mfg", "serial"},
        {"inventory", "set", "mfg", "wired-mac=02:56:4e"},
        {"inventory", "set", "mfg", "wired-mac-count=65536"},
        {"inventory", "set", "mfg", "serial=" + std::string(97, 'x')},
        {"inventory", "set", "mfg", "--add-card", "8:radio"},
        {"inventory", "get", "mfg", "9:serial"},
        {"ccode", "set"},
        {"ccode", "set", "U-S"},
        {"ccode", "set", "ABCDEFGHIJ"},
        {"sim", "create"},
        {"sim", "create", "--model", "VN-505", "--force", "--mac", "02:56"},
        {"sim", "create", "--model", "VN-505", "--force", "--variant", "2"},
        {"sim", "create", "--model", "REFBRD-A", "--force", "--serial", "TENCHARS01"},
        {"sim", "create", "--model", "REFBRD-A", "--force", "--country", "US"},
        {"completion"},
        {"completion", "fish"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(describe(args));
        Result r = apdesc(root, args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // rfind with position 0 matches at the start or not at all, so the message has to begin
        // with the tool's name. Together with the newline count this fixes the form of an error:
        // one prefixed line.
        EXPECT_EQ(r.err.rfind("apdesc: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(flash(root) == before);
    }
    // Asking for help is a success even where the same command without arguments would be a usage
    // error.
    EXPECT_EQ(apdesc(root, {"--help"}).status, 0);
    EXPECT_EQ(apdesc(root, {"inventory", "set", "--help"}).status, 0);
}

TEST(ExitCodes, LibraryFailuresGiveOneWithTheirCode)
{
    TempRoot root;
    create_vn505(root);
    // The other half of the rule above: these command lines are well formed, but what they name
    // does not exist, so the status is 1. The last two rows extend it to files and roots, where
    // the message must carry the path.
    static const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"show", "VN-999"}, "no AP model \"VN-999\""},
        {{"controller", "C3201"}, "no controller model \"C3201\""},
        {{"apmodel", "vn-999"}, "no AP model \"vn-999\""},
        {{"build", "nosuchmodel", "build_image"}, "no controller model \"nosuchmodel\""},
        {{"build", "nosuchmodel", "build_prefix"}, "no controller model \"nosuchmodel\""},
        {{"build", "c3200", "nosuchkey"}, "unknown build key \"nosuchkey\""},
        {{"inventory", "get", "mfg", "nosuchtype"}, "unknown TLV type \"nosuchtype\""},
        {{"inventory", "set", "mfg", "1:type=nosuchcard"}, "unknown card type \"nosuchcard\""},
        {{"mfg", "get", "serial", "nosuchkey"}, "unknown manufacturing value \"nosuchkey\""},
        {{"ccode", "erase"},
         "there is no country code record in \"mfg\" to erase; nothing written"},
        {{"regdomain", "set", "QQ"}, "no country code \"QQ\""},
        {{"inventory", "get", "mfg", "country"}, "found no Country TLV on any card"},
        {{"inventory", "get", "mfg", "0:assembly"},
         "no Assembly TLV on card 0 of the \"mfg\" "
         "partition (it is on card 1)"},
        {{"inventory", "show", "/nonexistent/img.bin"}, "cannot read /nonexistent/img.bin"},
        {{"--root", "/nonexistent/root", "mfg"}, "no simulated AP under /nonexistent/root"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(describe(c.args));
        Result r = apdesc(root, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST(ExitCodes, HealthIsInTheExitStatus)
{
    TempRoot root;
    create_vn505(root);
    // A unit that was never bound: NONE and success.
    Result none = apdesc(root, {"ccode", "get"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "NONE\n");
    EXPECT_EQ(apdesc(root, {"mfg"}).status, 0);

    // A record bound to another serial number: INVLD and failure, from
    // ccode get, mfg and mfg get alike.
    ASSERT_EQ(apdesc(root, {"inventory", "set", "mfg", "country=CCODE-DE-" + std::string(40, '0'),
                            "--force"})
                  .status,
              0);
    // The result is still printed, with INVLD on standard output, while the explanation goes to
    // standard error and the status is 1. A script notices the bad record whichever of the three
    // it looks at.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"ccode", "get"}, {"mfg"}, {"mfg", "get", "ccode"}}) {
        SCOPED_TRACE(describe(args));
        Result r = apdesc(root, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("INVLD"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("does not verify against the serial number"), std::string::npos)
            << r.err;
    }

    // One byte of "mfg" flipped: mfg still lists what the readers give, and
    // fails.
    TempRoot flipped;
    create_vn505(flipped);
    const ap_flash_partition &mfg = mfg_of("VN-505");
    // A second root is used because the first now holds an invalid country code, which would fail
    // `mfg` for a different reason.
    put_bytes(flipped.file("/dev/mtd0"), mfg.offset + 20, {'X'});
    Result r = apdesc(flipped, {"mfg"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("wired-mac"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("the inventory in \"mfg\" does not verify: crc"), std::string::npos)
        << r.err;
    // The failure does not cost the document: it is printed in full, parses, and says itself that
    // the inventory is not verified.
    Result j = apdesc(flipped, {"mfg", "--json"});
    EXPECT_EQ(j.status, 1);
    EXPECT_EQ(json::parse(j.out)["inventory"]["verified"], false);
    // ccode get cannot tell NONE from a record it cannot read: it fails.
    Result cc = apdesc(flipped, {"ccode", "get"});
    EXPECT_EQ(cc.status, 1);
    EXPECT_NE(cc.err.find("does not verify: crc"), std::string::npos) << cc.err;

    Result help = apdesc(root, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Exit status: 0 success; 1 failure"), std::string::npos);
}

// ---- mfg get ---------------------------------------------------------------------

TEST(MfgGet, OneValueALineInTheOrderAsked)
{
    // The rows ask for keys out of their storage order, across cards and from both storage forms.
    // An unset country code counts as a value, printed as NONE, and does not make the command
    // fail.
    static const struct {
        const char *model;
        std::vector<std::string> keys;
        const char *out;
    } cases[] = {
        {"VN-505",
         {"wired-mac", "serial", "hw-revision", "max-eirp", "assembly", "fips-sku", "ccode"},
         "02:56:4e:aa:bb:cc\nVN7654321\n02.B1\n24:27\n2010071-01\nno\nNONE\n"},
        {"VN-505",
         {"standard-serial", "minor-rev", "service-tag", "fips"},
         "VN7654321\nB1\nSVN7654321\nno\n"},
        {"REFBRD-A",
         {"serial", "wired-mac", "hw-revision"},
         "VN7654321\n02:56:4e:aa:bb:cc\n02.B1\n"},
    };
    for (const auto &c : cases) {
        TempRoot root;
        ASSERT_EQ(
            apdesc(root, {"sim", "create", "--model", c.model, "--serial", "VN7654321", "--mac",
                          "02:56:4e:aa:bb:cc", "--major-rev", "02", "--minor-rev", "B1"})
                .status,
            0);
        std::vector<std::string> args = {"mfg", "get"};
        args.insert(args.end(), c.keys.begin(), c.keys.end());
        SCOPED_TRACE(std::string(c.model) + ": " + describe(args));
        Result r = apdesc(root, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        // "mfg KEY..." is the same.
        args.erase(args.begin() + 1);
        EXPECT_EQ(apdesc(root, args).out, c.out);
    }
}

TEST(MfgGet, AMissingValueFailsUnlessADefaultIsGiven)
{
    TempRoot root;
    ASSERT_EQ(
        apdesc(root, {"sim", "create", "--model", "REFBRD-A", "--serial", "VN7654321"}).status, 0);
    // The legacy record keeps no assembly number nor service tag.
    Result r = apdesc(root, {"mfg", "get", "serial", "assembly", "service-tag"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "VN7654321\n");
    EXPECT_NE(r.err.find("no assembly (CPU assembly) on this REFBRD-A"), std::string::npos)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;

    // The default takes the missing value's line, so the output keeps one line per key and can be
    // matched to the keys by position.
    Result d = apdesc(root, {"mfg", "get", "serial", "assembly", "--default", "-"});
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.out, "VN7654321\n-\n");

    // JSON gives null for the missing value, and the array follows the order of the keys asked
    // for, not that of the record.
    json doc = json::parse(apdesc(root, {"mfg", "get", "assembly", "serial", "--json"}).out);
    EXPECT_EQ(doc["schema"], "apdesc/1");
    EXPECT_EQ(doc["values"][0]["key"], "assembly");
    EXPECT_TRUE(doc["values"][0]["value"].is_null());
    EXPECT_EQ(doc["values"][1]["value"], "VN7654321");
}

// ---- inventory get on any card ----------------------------------------------------

TEST(Inventory, GetFindsATypeOnTheOneCardThatHoldsIt)
{
    TempRoot root;
    create_vn505(root);
    EXPECT_EQ(apdesc(root, {"inventory", "get", "mfg", "assembly"}).out, "2010071-01\n");
    EXPECT_EQ(apdesc(root, {"inventory", "get", "mfg", "serial"}).out, "VN1234567\n");
    // No card was named, so the document has to say where the value was found. The hex member
    // shows the stored bytes: "01" is 0x30 and 0x31 in ASCII.
    json doc = json::parse(apdesc(root, {"inventory", "get", "mfg", "major-rev", "--json"}).out);
    EXPECT_EQ(doc["card"], 1);
    EXPECT_EQ(doc["key"], "major-rev");
    EXPECT_EQ(doc["type"], 0x0105);
    EXPECT_EQ(doc["hex"], "0x3031");

    // On two cards the card must be named.
    ASSERT_EQ(apdesc(root, {"inventory", "set", "mfg", "--add-card", "2:radio:0",
                            "2:assembly=2010555-01"})
                  .status,
              0);
    // A second card with the same type makes the short form ambiguous. The command fails, lists
    // the cards and shows the form to use, instead of picking the first match.
    Result r = apdesc(root, {"inventory", "get", "mfg", "assembly"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Assembly TLV on cards 1, 2"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(1:assembly)"), std::string::npos) << r.err;
    EXPECT_EQ(apdesc(root, {"inventory", "get", "mfg", "2:assembly"}).out, "2010555-01\n");
}

// ---- strict values ------------------------------------------------------------------

TEST(StrictValues, BadValuesAreRefusedWithTheirBytesShown)
{
    TempRoot root;
    create_vn505(root);
    std::string before = flash(root);
    // Status 2 is for values that are malformed in themselves, such as "DE" with a carriage
    // return; "XX" has a valid form and fails just against the country table, so it gives 1. Bytes
    // that would not print are expected as escapes, a tab as \x09, so the message shows what was
    // wrong with the value.
    static const struct {
        std::vector<std::string> args;
        int status;
        const char *message;
    } cases[] = {
        {{"inventory", "set", "mfg", "serial="}, 2, "value for Serial: empty value"},
        {{"inventory", "set", "mfg", "fips="}, 2, "value for FIPS: empty value"},
        {{"inventory", "set", "mfg", "serial=VN 1"}, 2, "\"VN 1\": printable ASCII without"},
        {{"inventory", "set", "mfg", "serial=VN,1"}, 2, "\"VN,1\": printable ASCII without"},
        {{"inventory", "set", "mfg", "serial=VN1\r"}, 2, "\"VN1\\x0d\": printable ASCII"},
        {{"inventory", "set", "mfg", "1:assembly=20\t1"}, 2, "\"20\\x091\": printable ASCII"},
        {{"inventory", "set", "mfg", "service-tag=S\xc3\xa9"}, 2, "\"S\\xc3\\xa9\": printable"},
        {{"inventory", "set", "mfg", "serial=" + std::string(32, 'V')},
         2,
         "32 characters, at most 31 fit"},
        {{"ccode", "set", ""}, 2, "empty country code"},
        {{"ccode", "set", "DE\r"}, 2, "country code \"DE\\x0d\": 1 to 9 letters or digits"},
        {{"ccode", "set", "XX"}, 1, "no country code \"XX\" in the country table"},
        {{"regdomain", "set", ""}, 2, "empty country code"},
        {{"sim", "create", "--model", "VN-505", "--force", "--serial", ""}, 2, "empty value"},
        {{"sim", "create", "--model", "VN-505", "--force", "--serial", "VN 1"},
         2,
         "--serial \"VN 1\": printable ASCII"},
        {{"sim", "create", "--model", "VN-505", "--force", "--country", "XX"},
         1,
         "no country code \"XX\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(describe(c.args));
        Result r = apdesc(root, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // The refused values contain control characters, so one newline also shows that the
        // message stays a single line whatever was typed.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(flash(root) == before);
    }
}

TEST(StrictValues, CountryCodesComeFromTheTableInItsCase)
{
    TempRoot root;
    create_vn505(root);
    // Typed in lower case, stored and read back in the spelling of the table.
    Result r = apdesc(root, {"ccode", "set", "de"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(apdesc(root, {"ccode", "get"}).out, "DE\n");
    // --force binds a code the table lacks, as given.
    ASSERT_EQ(apdesc(root, {"ccode", "set", "XX", "--force"}).status, 0);
    EXPECT_EQ(apdesc(root, {"ccode", "get"}).out, "XX\n");
}

// ---- inventory set --script ---------------------------------------------------------

TEST(Script, SetsEveryLineInOneWrite)
{
    TempRoot root;
    create_vn505(root);
    const std::string script = root.file("/unit.txt");
    // The text mixes the line forms a script may have: CRLF and plain LF endings, an empty CRLF
    // line, an indented comment and a last line without a newline. A carriage return left on a
    // value would be refused as unprintable.
    root.write("/unit.txt", "# unit 7 of the batch\r\n"
                            "serial=VN7000007\r\n"
                            "\r\n"
                            "   # indented comment\n"
                            "1:assembly=2010071-07\r\n"
                            "service-tag=SVN7000007");
    // The assignment on the command line is applied along with those of the script. --force is
    // needed because the script changes the serial number.
    Result r = apdesc(root, {"inventory", "set", "mfg", "--script", script, "fips=yes", "--force"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(apdesc(root, {"mfg", "get", "serial", "assembly", "service-tag", "fips"}).out,
              "VN7000007\n2010071-07\nSVN7000007\nyes\n");

    // From standard input, written once with --json reporting it.
    root.write("/stdin.txt", "serial=VN7000008\n");
    // The name "-" reads the script from standard input. The old value in the reported change,
    // VN7000007, shows that the earlier script really reached the flash.
    Result in = apdesc_from(root, {"inventory", "set", "mfg", "--script", "-", "--json", "--force"},
                            root.file("/stdin.txt"));
    ASSERT_EQ(in.status, 0) << in.err;
    json doc = json::parse(in.out);
    EXPECT_EQ(doc["written"], true);
    EXPECT_EQ(doc["changes"][0], "~ card 0 Serial: VN7000007 -> VN7000008");
}

TEST(Script, ABadLineWritesNothingAndIsNamed)
{
    TempRoot root;
    create_vn505(root);
    std::string before = flash(root);
    static const struct {
        const char *text;
        int status;
        const char *message;
    } cases[] = {
        {"serial=VN1\r\nservice-tag=\r\n", 2, "unit.txt:2: value for Service Tag: empty value"},
        {"serial=VN1\nserial VN2\n", 2, "unit.txt:2: \"serial VN2\": [CARD:]TYPE=VALUE expected"},
        {"# one\n\nnosuchtype=1\n", 1, "unit.txt:3: unknown TLV type \"nosuchtype\""},
        {"serial=VN1\n3:serial=VN1\n", 1, "card 3 is not in the inventory"},
        {"# nothing\n\n", 2, "sets nothing"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        root.write("/unit.txt", c.text);
        Result r = apdesc(root, {"inventory", "set", "mfg", "--script", root.file("/unit.txt")});
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(flash(root) == before);
    }
}

// ---- blank flash: inventory init and provision -----------------------------------

// Erases the "mfg" partition of a simulated VN-505 as a new board's flash is.
void erase_mfg(const TempRoot &root)
{
    // Offset and size are those of VN-505, so the root passed in must hold that model.
    const ap_flash_partition &mfg = mfg_of("VN-505");
    put_bytes(root.file("/dev/mtd0"), mfg.offset, std::vector<uint8_t>(mfg.size, 0xFF));
}

TEST(Init, ProgramsAnErasedMfgAndRefusesAValidOne)
{
    TempRoot root;
    create_vn505(root);
    // A valid inventory stays unless --force.
    std::string before = flash(root);
    Result valid =
        apdesc(root, {"inventory", "init", "mfg", "serial=VN9", "wired-mac=02:56:4e:00:00:09"});
    EXPECT_EQ(valid.status, 1);
    EXPECT_NE(valid.err.find("holds a valid inventory (serial \"VN1234567\"); --force replaces it"),
              std::string::npos)
        << valid.err;
    EXPECT_TRUE(flash(root) == before);

    erase_mfg(root);
    // The editors point nowhere on blank flash; init programs it.
    EXPECT_EQ(apdesc(root, {"inventory", "set", "mfg", "serial=VN9"}).status, 1);
    // `init` takes factory keys and no card prefixes. The refusal must come before the write, so
    // that the next `init` without --force still finds the partition blank.
    Result r = apdesc(root, {"inventory", "init", "mfg", "serial=VN0000009",
                             "wired-mac=02:56:4e:00:00:09", "1:assembly=x"});
    EXPECT_EQ(r.status, 1) << "a CARD: prefix is no factory key";
    EXPECT_NE(r.err.find("unknown factory value \"1:assembly\""), std::string::npos) << r.err;
    r = apdesc(root, {"inventory", "init", "mfg", "serial=VN0000009", "wired-mac=02:56:4e:00:00:09",
                      "fips=yes"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Erased flash reads as 0xFF, so the four bytes where an image has its magic show up as
    // 0xffffffff.
    EXPECT_NE(r.out.find("over magic: 0xffffffff"), std::string::npos) << r.out;
    EXPECT_EQ(apdesc(root, {"inventory", "verify", "mfg"}).status, 0);
    // Three values were given and the rest are filled in: the service tag is the serial number
    // with an S before it, and the revisions and the assembly number have fixed defaults.
    EXPECT_EQ(apdesc(root, {"mfg", "get", "serial", "wired-mac", "fips", "service-tag",
                            "hw-revision", "assembly"})
                  .out,
              "VN0000009\n02:56:4e:00:00:09\nyes\nSVN0000009\n01.A0\n2010071-01\n");
    EXPECT_EQ(apdesc(root, {"mfg"}).status, 0);
    EXPECT_EQ(root.read("/proc/mtd"), "lock flash\n");

    // --force replaces a valid one.
    ASSERT_EQ(apdesc(root, {"inventory", "init", "mfg", "--force", "serial=VN0000010",
                            "wired-mac=02:56:4e:00:00:10"})
                  .status,
              0);
    EXPECT_EQ(apdesc(root, {"mfg", "get", "serial", "fips"}).out, "VN0000010\nno\n");
}

TEST(Init, TakesSimCreatesValuesAndChecks)
{
    TempRoot root;
    create_vn505(root);
    erase_mfg(root);
    std::string before = flash(root);
    // The serial number and the MAC address have no defaults and must both be given, once each. As
    // elsewhere, a malformed value gives 2 and an unknown name gives 1. The partition is blank, so
    // an accepted row would change the flash and be noticed.
    static const struct {
        std::vector<std::string> values;
        int status;
        const char *message;
    } cases[] = {
        {{"serial=VN1"}, 2, "give the unit's serial=... and wired-mac=..."},
        {{"wired-mac=02:56:4e:00:00:01"}, 2, "give the unit's serial=..."},
        {{"serial=VN1", "wired-mac=02:56"}, 2, "wired-mac \"02:56\": a MAC address"},
        {{"serial=", "wired-mac=02:56:4e:00:00:01"}, 2, "serial: empty value"},
        {{"serial=VN1", "serial=VN2", "wired-mac=02:56:4e:00:00:01"}, 2, "serial given twice"},
        {{"serial=VN 1", "wired-mac=02:56:4e:00:00:01"}, 2, "serial \"VN 1\": printable ASCII"},
        {{"serial=VN1", "wired-mac=02:56:4e:00:00:01", "max-eirp=24:x"},
         2,
         "max-eirp \"24:x\": decimal numbers"},
        {{"serial=VN1", "wired-mac=02:56:4e:00:00:01", "nosuch=1"}, 1, "unknown factory value"},
        {{"serial=VN1", "wired-mac=02:56:4e:00:00:01", "assembly"}, 2, "KEY=VALUE expected"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"inventory", "init", "mfg"};
        args.insert(args.end(), c.values.begin(), c.values.end());
        SCOPED_TRACE(describe(args));
        Result r = apdesc(root, args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(flash(root) == before);
    }
    Result dry = apdesc(root, {"inventory", "init", "mfg", "serial=VN1",
                               "wired-mac=02:56:4e:00:00:01", "--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_NE(dry.out.find("nothing written"), std::string::npos);
    EXPECT_TRUE(flash(root) == before);
}

TEST(Provision, OneWriteAndTheFactoryRecordReadBack)
{
    TempRoot root;
    create_vn505(root);
    erase_mfg(root);
    // The country code is bound to the serial number given in the same command, so one call turns
    // a blank partition into a complete unit.
    Result r = apdesc(root, {"provision", "serial=VN0000077", "wired-mac=02:56:4e:00:00:77",
                             "service-tag=ST77", "--country", "de"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The document is printed without --json being asked for.
    json doc = json::parse(r.out);
    EXPECT_EQ(doc["schema"], "apdesc/1");
    EXPECT_EQ(doc["binding"]["ccode"], "DE");
    EXPECT_EQ(doc["binding"]["state"], "verified");
    EXPECT_EQ(doc["binding"]["serial"], "VN0000077");
    EXPECT_EQ(std::string(doc["binding"]["record"]).rfind("CCODE-DE-", 0), 0u);
    std::map<std::string, json> values;
    for (const auto &v : doc["values"])
        values[v["key"]] = v["value"];
    EXPECT_EQ(values["serial"], "VN0000077");
    EXPECT_EQ(values["wired-mac"], "02:56:4e:00:00:77");
    EXPECT_EQ(values["service-tag"], "ST77");
    // JSON splits the pair into numbers, where the text form prints 24:27.
    EXPECT_EQ(values["max-eirp"], json::array({24, 27}));
    // The library agrees with what was printed.
    EXPECT_EQ(apdesc(root, {"ccode", "get"}).out, "DE\n");
    EXPECT_EQ(apdesc(root, {"inventory", "verify", "mfg"}).status, 0);

    // A valid unit is provisioned again only with --force; a country code the
    // table lacks is refused before anything is written.
    std::string before = flash(root);
    Result again = apdesc(root, {"provision", "serial=VN0000078", "wired-mac=02:56:4e:00:00:78"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("--force replaces it"), std::string::npos) << again.err;
    // --force lifts the protection of a valid unit but not the check of the country code, and that
    // check has to come before the write, as the unchanged flash shows.
    Result bad = apdesc(root, {"provision", "--force", "serial=VN0000078",
                               "wired-mac=02:56:4e:00:00:78", "--country", "XX"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("no country code \"XX\""), std::string::npos) << bad.err;
    EXPECT_TRUE(flash(root) == before);
}

TEST(Provision, LegacyModelsKeepTheirRecord)
{
    TempRoot root;
    ASSERT_EQ(apdesc(root, {"sim", "create", "--model", "REFBRD-A"}).status, 0);
    // No --force is given although `sim create` has already laid out a record: the legacy form is
    // written without the question asked of a valid TLV inventory.
    Result r =
        apdesc(root, {"provision", "serial=VN3", "wired-mac=02:56:4e:00:00:0b", "major-rev=03"});
    ASSERT_EQ(r.status, 0) << r.err;
    json doc = json::parse(r.out);
    EXPECT_EQ(doc["storage"], "legacy");
    EXPECT_TRUE(doc["image"].is_null());
    EXPECT_EQ(apdesc(root, {"mfg", "get", "serial", "hw-revision"}).out, "VN3\n03.A0\n");
    // A legacy record has no place for a service tag, so the value is refused as a usage error
    // instead of being dropped silently.
    Result tag =
        apdesc(root, {"provision", "serial=VN3", "wired-mac=02:56:4e:00:00:0b", "service-tag=S1"});
    EXPECT_EQ(tag.status, 2);
    EXPECT_NE(tag.err.find("service-tag: model REFBRD-A keeps a legacy manufacturing record"),
              std::string::npos)
        << tag.err;
}

// ---- one JSON contract --------------------------------------------------------------

TEST(Json, TheFlagIsTakenAnywhereAndWritersReportWhatTheyWrote)
{
    TempRoot root;
    create_vn505(root);
    // The flag is tried before the command, between its words, before the operand and at the end.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--json", "inventory", "show", "mfg"},
          {"inventory", "--json", "show", "mfg"},
          {"inventory", "show", "--json", "mfg"},
          {"inventory", "show", "mfg", "--json"}}) {
        SCOPED_TRACE(describe(args));
        Result r = apdesc(root, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(json::parse(r.out)["schema"], "apdesc/1");
    }
    // The rows share one AP and run in order. `ccode erase` needs the record that the row before
    // it writes, because erasing without one is a failure. `sim create` comes last since it
    // replaces the AP the others work on.
    static const struct {
        std::vector<std::string> args;
        const char *pointer;
        json expect;
    } writers[] = {
        {{"ccode", "set", "us"}, "/ccode", "US"},
        {{"ccode", "erase"}, "/state", "none"},
        {{"regdomain", "set", "jp3"}, "/domain", "JP3"},
        {{"regdomain", "unrestricted"}, "/state_name", "Unrestricted"},
        {{"inventory", "set", "mfg", "fips=yes"}, "/cards/0/tlvs/5/value", "yes"},
        {{"inventory", "set", "mfg", "fips=no", "--dry-run"}, "/written", false},
        {{"inventory", "copy", "mfg", "img.bin"}, "/destination", "img.bin"},
        {{"sim", "create", "--force", "--model", "VN-503", "--serial", "VN5030001"},
         "/values/serial",
         "VN5030001"},
    };
    for (const auto &w : writers) {
        std::vector<std::string> args = w.args;
        // Inserting the flag first shifts the command words by one, so they are at args[1] and
        // args[2] below. Each row has at least two words, which keeps args[2] within the vector.
        args.insert(args.begin(), "--json");
        // The "img.bin" in the table is a placeholder; the real path lies in this test's root and
        // is put in here, then compared separately below.
        if (args[1] == "inventory" && args[2] == "copy")
            args.back() = root.file("/img.bin");
        SCOPED_TRACE(describe(args));
        Result r = apdesc(root, args);
        ASSERT_EQ(r.status, 0) << r.err;
        json doc;
        ASSERT_NO_THROW(doc = json::parse(r.out)) << r.out;
        EXPECT_EQ(doc["schema"], "apdesc/1");
        if (args[2] == "copy")
            EXPECT_EQ(doc["destination"], root.file("/img.bin"));
        else
            EXPECT_EQ(doc[json::json_pointer(w.pointer)], w.expect) << r.out;
    }
}

// ---- the country code and the regulatory domain ----------------------------------

TEST(Ccode, SetGetAndErase)
{
    TempRoot root;
    create_vn505(root);
    EXPECT_EQ(apdesc(root, {"ccode"}).out, "NONE\n");
    Result set = apdesc(root, {"ccode", "set", "CA"});
    ASSERT_EQ(set.status, 0) << set.err;
    // find must return 0: the sentence has to open the output, not just occur in it.
    EXPECT_EQ(set.out.find("Country code CA bound to serial number VN1234567"), 0u) << set.out;
    EXPECT_EQ(apdesc(root, {"ccode", "get"}).out, "CA\n");
    EXPECT_EQ(apdesc(root, {"inventory", "get", "mfg", "country"}).out.rfind("CCODE-CA-", 0), 0u);
    // A new serial number needs --force and takes the country code along.
    Result serial = apdesc(root, {"inventory", "set", "mfg", "serial=VN7654321"});
    EXPECT_EQ(serial.status, 1);
    EXPECT_NE(serial.err.find("it changes the serial number VN1234567 -> VN7654321"),
              std::string::npos)
        << serial.err;
    // The country code record is checked against the serial number, so a new number alone would
    // turn CA into INVLD. The tool binds the code again in the same command, and the reader must
    // still give CA.
    serial = apdesc(root, {"inventory", "set", "mfg", "serial=VN7654321", "--force"});
    ASSERT_EQ(serial.status, 0) << serial.err;
    EXPECT_NE(serial.out.find("country code CA re-bound to serial number VN7654321"),
              std::string::npos)
        << serial.out;
    EXPECT_EQ(apdesc(root, {"ccode", "get"}).out, "CA\n");
    EXPECT_EQ(apdesc(root, {"inventory", "verify", "mfg"}).status, 0);
    ASSERT_EQ(apdesc(root, {"ccode", "erase"}).status, 0);
    EXPECT_EQ(apdesc(root, {"ccode", "get"}).out, "NONE\n");
}

TEST(Regdomain, RequestsLeaveTheirTrailAndTheRecord)
{
    TempRoot root;
    create_vn505(root);
    static const struct {
        std::vector<std::string> args;
        const char *state;
        const char *trail;
    } cases[] = {
        {{"regdomain", "set", "jp3"},
         "Restricted",
         "Setting the controller to restricted domain: JP3"},
        {{"regdomain", "unrestricted"},
         "Unrestricted",
         "Setting the controller to unrestricted domain"},
        {{"regdomain", "empty"}, "Empty", "Initializing the controller to empty domain"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(describe(c.args));
        Result r = apdesc(root, c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        json doc = json::parse(apdesc(root, {"regdomain", "--json"}).out);
        EXPECT_EQ(doc["state_name"], c.state);
        // The trail is searched for a complete line ending, not compared as a whole, because lines
        // of earlier requests may stand before it.
        std::string trail = root.read("/flash/config/.cc_trail");
        EXPECT_NE(trail.find(std::string(c.trail) + "\n"), std::string::npos) << trail;
    }
}

// ---- version, completion -----------------------------------------------------

TEST(Version, NamesTheToolTheLibraryAndTheBuild)
{
    TempRoot root;
    Result r = apdesc(root, {"--version"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(std::string("apdesc ") + APDESC_PROJECT_VERSION + "\n", 0), 0u) << r.out;
    // The library the tool runs with, by the file it was loaded from.
    const std::string library = "library: libapdesc " APDESC_PROJECT_VERSION ", ";
    // The path runs from the end of the prefix to the end of that line. The ASSERT is needed
    // because the substring arithmetic makes no sense when the prefix is missing.
    size_t at = r.out.find(library);
    ASSERT_NE(at, std::string::npos) << r.out;
    std::string path =
        r.out.substr(at + library.size(), r.out.find('\n', at) - at - library.size());
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_NE(path.find("libapdesc.so."), std::string::npos) << path;
    // The expected build data comes from the library linked into the test, so tool and test have
    // to run with the same build of it.
    EXPECT_NE(r.out.find(std::string("build information: build number ") + oem_get_build_number() +
                         ", build prefix " + __build_model.build_prefix + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("-endian, "), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(apdesc(root, {"show", "--version"}).out, r.out);
}

// A word in single quotes for the shell.
std::string sh_word(const std::string &w)
{
    // Inside single quotes the shell takes everything literally except the quote itself. Each
    // quote therefore closes the word, adds an escaped quote and opens it again: it's becomes
    // 'it'\''s'.
    std::string out = "'";
    for (char c : w)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A set, so the order and repetition of candidates do not matter to the comparisons. Empty lines
// are dropped because bash's printf prints one when COMPREPLY is empty, and that must count as no
// candidates.
std::set<std::string> lines_of(const std::string &text)
{
    std::set<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            out.insert(line);
    return out;
}

// The tool's command tree as `apdesc completion commands` lists it: each
// command's words, and the names of its options.
struct CommandEntry {
    // The command words joined by spaces, such as "inventory set"; empty for the tool itself.
    std::string path;
    std::vector<std::string> options;
};

std::vector<CommandEntry> command_tree(const TempRoot &root)
{
    Result r = apdesc(root, {"completion", "commands"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<CommandEntry> out;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        // A line has three fields separated by tabs: the command's words, a middle field that is
        // skipped here, and its options.
        size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
        CommandEntry e{line.substr(0, tab1), {}};
        std::istringstream opts(line.substr(tab2 + 1));
        std::string names;
        // Options are separated by white space, and the names of one option by commas. A trailing
        // "=" is removed and the rest split, so "-o,--output=" gives "-o" and "--output".
        while (opts >> names) {
            if (!names.empty() && names.back() == '=')
                names.pop_back();
            // `at` is the start of the next name. Without a further comma, substr takes the rest
            // of the text and `at` becomes npos, which ends the loop.
            for (size_t at = 0; at != std::string::npos;) {
                size_t comma = names.find(',', at);
                e.options.push_back(
                    names.substr(at, comma == std::string::npos ? comma : comma - at));
                at = comma == std::string::npos ? comma : comma + 1;
            }
        }
        out.push_back(e);
    }
    return out;
}

// What bash completes for the last of `words` (the command line so far),
// with the script the tool printed.
struct Completer {
    // Held by reference, so the TempRoot has to outlive the Completer.
    const TempRoot &root;
    std::string script;

    std::set<std::string> bash(const std::vector<std::string> &words) const
    {
        // Does by hand what bash does on a Tab key: it loads the script, fills COMP_WORDS, points
        // COMP_CWORD at the last word and calls the function, then prints COMPREPLY. `words` must
        // not be empty, since the index is its size less one. Status 9 marks a script that could
        // not be loaded.
        std::string code = "source " + sh_word(script) + " || exit 9\nCOMP_WORDS=(";
        for (const auto &w : words)
            code += sh_word(w) + " ";
        code += ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) +
                "\n_apdesc\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
        // The options keep startup files out, so the developer's own completions cannot affect the
        // result.
        Result r = run(root, {"bash", "--norc", "--noprofile", "-c", code});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return lines_of(r.out);
    }
    // The candidates the zsh script's function gives, markers included.
    std::set<std::string> zsh(const std::vector<std::string> &words) const
    {
        // The candidate function is called directly with the index of the word to complete,
        // followed by the words, so no interactive completion session is needed. The -f option
        // skips the startup files.
        std::string code = "source " + sh_word(script) + " || exit 9\n_apdesc_candidates " +
                           std::to_string(words.size() - 1);
        for (const auto &w : words)
            code.append(" ").append(sh_word(w));
        Result r = run(root, {"zsh", "-f", "-c", code});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return lines_of(r.out);
    }
};

Completer completer(const TempRoot &root, const char *shell)
{
    Result r = apdesc(root, {"completion", shell});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string file = root.file(std::string("/completion.") + shell);
    // The path passed to the shell is absolute while root.write takes one relative to the root, so
    // the root's own path is cut off the front.
    root.write(file.substr(root.path().size()), r.out);
    return {root, file};
}

std::set<std::string> hw_models_starting(const std::string &prefix)
{
    std::set<std::string> out;
    // The expected names come from the library's hardware table, so the completion tests follow it
    // when models are added. An empty prefix matches every name.
    for (int32_t i = 0; i < getApHwInfoCount(); ++i) {
        std::string name = getApString(getApHwInfoArray()[i].ap_type);
        if (name.rfind(prefix, 0) == 0)
            out.insert(name);
    }
    return out;
}

TEST(Completion, BashOffersWhatTheCommandLineTakesNext)
{
    TempRoot root;
    // One directory whose name starts with "ap", so that completing the path "/ap" has a single
    // answer.
    ASSERT_EQ(::mkdir(root.file("/aps").c_str(), 0755), 0);
    Completer c = completer(root, "bash");
    // The rows probe how the words before the cursor are read: the "x" after --root is that
    // option's value and not a command, --verbose takes no value, and options are still offered
    // after operands. --card must not appear under `inventory set`, as it belongs to `inventory
    // rm`.
    static const struct {
        std::vector<std::string> words;
        std::set<std::string> exactly; // empty: see `has`
        std::vector<std::string> has, lacks;
    } cases[] = {
        {{"apdesc", "inventory", "s"}, {"show", "set"}, {}, {}},
        {{"apdesc", "--root", "x", "sh"}, {"show"}, {}, {}},
        {{"apdesc", "inventory", "set", "--"},
         {},
         {"--add-card", "--dry-run", "--output", "--script", "--root", "--json"},
         {"--card"}},
        {{"apdesc", "inventory", "set", "mfg", "serial=X", "--ad"}, {"--add-card"}, {}, {}},
        {{"apdesc", "show", "VN-50"}, {}, {"VN-503", "VN-505"}, {"VN-303"}},
        {{"apdesc", "build", "c3200", "build_i"}, {"build_image"}, {}, {}},
        {{"apdesc", "controller", "c320"}, {"c3200", "c3200-8"}, {}, {}},
        {{"apdesc", "ccode", "set", "--verbose", "U"}, {}, {"US"}, {"DE"}},
        {{"apdesc", "sim", "create", "--regdomain", "un"}, {"unrestricted"}, {}, {}},
        {{"apdesc", "inventory", "copy", "mf"}, {"mfg"}, {}, {}},
        {{"apdesc", "sim", "create", root.file("/ap")}, {root.file("/aps")}, {}, {}},
        {{"apdesc", "completion", ""}, {"bash", "zsh", "commands"}, {}, {}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(describe(k.words));
        std::set<std::string> got = c.bash(k.words);
        // Where `exactly` is filled in, anything extra is a failure. The other rows name just a
        // few candidates, so that longer lists may grow.
        if (!k.exactly.empty()) {
            EXPECT_EQ(got, k.exactly);
        }
        for (const auto &w : k.has)
            EXPECT_TRUE(got.count(w)) << w;
        for (const auto &w : k.lacks)
            EXPECT_FALSE(got.count(w)) << w;
    }
    EXPECT_EQ(c.bash({"apdesc", "sim", "create", "--model", "VN-5"}), hw_models_starting("VN-5"));
}

// The scripts are made from the parser's tree: every command is offered
// where it may stand, and every option of every command after it.
TEST(Completion, EveryCommandAndOptionIsOffered)
{
    TempRoot root;
    Completer bash = completer(root, "bash");
    Completer zsh = completer(root, "zsh");
    std::vector<CommandEntry> tree = command_tree(root);
    // Guards the loops below, which would pass without checking anything if the tree came out
    // empty.
    ASSERT_GT(tree.size(), 20u);
    // Maps a command's words to the words that may follow: "inventory set" puts "set" under
    // "inventory", and "inventory" itself goes under the empty path.
    std::map<std::string, std::set<std::string>> children;
    for (const auto &e : tree) {
        size_t space = e.path.rfind(' ');
        if (!e.path.empty())
            children[space == std::string::npos ? "" : e.path.substr(0, space)].insert(
                e.path.substr(space == std::string::npos ? 0 : space + 1));
    }
    for (const auto &e : tree) {
        SCOPED_TRACE("apdesc " + e.path);
        std::vector<std::string> words = {"apdesc"};
        std::istringstream in(e.path);
        for (std::string w; in >> w;)
            words.push_back(w);
        // A lone dash as the word to complete asks for the options of the command before it.
        words.push_back("-");
        std::set<std::string> options = bash.bash(words);
        EXPECT_EQ(zsh.zsh(words), options);
        // The two sets must be equal, so an option offered where the command does not take it
        // fails as well as one that is missing.
        EXPECT_EQ(options, std::set<std::string>(e.options.begin(), e.options.end()));
        // Every option the command's own --help lists ("  -o,--output TEXT").
        words.back() = "--help";
        // The first word is left out because the runner starts the tool itself. The list in --help
        // serves as a second source, independent of `completion commands`.
        Result help = apdesc(root, std::vector<std::string>(words.begin() + 1, words.end()));
        ASSERT_EQ(help.status, 0) << help.err;
        std::istringstream lines(help.out);
        size_t listed = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("  -", 0) != 0)
                continue;
            // Takes the names between the indentation and the next space: "  -o,--output TEXT"
            // gives "-o,--output", which the loop splits at the comma.
            std::string names = line.substr(2, line.find(' ', 2) - 2);
            for (size_t at = 0; at != std::string::npos;) {
                size_t comma = names.find(',', at);
                std::string name =
                    names.substr(at, comma == std::string::npos ? comma : comma - at);
                EXPECT_TRUE(options.count(name)) << name;
                ++listed;
                at = comma == std::string::npos ? comma : comma + 1;
            }
        }
        // Makes sure that the parsing of the help text found something; a changed indentation
        // would otherwise skip every line and pass.
        EXPECT_GE(listed, 2u) << help.out;
        if (children.count(e.path)) {
            // An empty last word asks for what may come next. Subcommands are checked for presence
            // only, since other words may be offered beside them.
            words.back() = "";
            std::set<std::string> next = bash.bash(words);
            for (const auto &child : children[e.path])
                EXPECT_TRUE(next.count(child)) << child;
        }
    }
}

TEST(Completion, ZshFindsTheScriptThroughCompinit)
{
    TempRoot root;
    Completer zsh = completer(root, "zsh");
    ASSERT_EQ(::mkdir(root.file("/functions").c_str(), 0755), 0);
    // The file must be called _apdesc: zsh autoloads a function from a file of the same name on
    // fpath, and compinit looks there for the commands it serves.
    root.write("/functions/_apdesc", root.read(zsh.script.substr(root.path().size())));
    // The -u option stops compinit from asking about the ownership and modes of directories, which
    // would hang a run without a user. The -d option puts its dump file into the root instead of
    // the home directory. The entry in $_comps is what zsh consults when completing apdesc.
    Result r = run(root, {"zsh", "-f", "-c",
                          "fpath=(" + sh_word(root.file("/functions")) +
                              " $fpath); autoload -Uz compinit; compinit -u -d " +
                              sh_word(root.file("/zcompdump")) + "; print -r -- $_comps[apdesc]"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "_apdesc\n");
    // zsh matches the word typed against the candidates itself.
    EXPECT_EQ(zsh.zsh({"apdesc", "sim", "create", "--model", "VN-5"}), hw_models_starting(""));
    // "@files" is a marker the script's function returns beside real candidates, so it is compared
    // literally.
    EXPECT_EQ(zsh.zsh({"apdesc", "inventory", "copy", ""}),
              (std::set<std::string>{"mfg", "@files"}));
}

} // namespace

namespace {

// ---- identity ----------------------------------------------------------------------

// Offset of card `n`'s record in an image.
size_t card_record(const std::vector<uint8_t> &img, uint16_t n)
{
    // Records start behind the 12-byte header. Each begins with a type and a length of two bytes,
    // high byte first, and the length includes these four bytes, so adding it leads to the next
    // record. A card record has type 1 and its number in bytes 4 and 5.
    size_t off = 12;
    while (off + 8 <= img.size()) {
        uint32_t type = img[off] << 8 | img[off + 1], len = img[off + 2] << 8 | img[off + 3];
        if (type == 1 && (img[off + 4] << 8 | img[off + 5]) == n)
            return off;
        // A length below 4 cannot hold the record's own type and length, and a length of 0 would
        // keep the loop on the same spot forever. The end record, type 0xFFFF, stops the search as
        // well.
        if (type == 0xFFFF || len < 4)
            break;
        off += len;
    }
    // 0 stands for "not found"; it cannot be a card's offset, since the first record is at 12.
    return 0;
}

// Makes a patched image pass the checksum test again, so that a test reaches the check behind it.
// The length comes from the image's own header and must not exceed the vector. The checksum is
// taken with its field zeroed and stored high byte first: the shift is 24 for i = 0 and 0 for i =
// 3.
void store_crc(std::vector<uint8_t> &img)
{
    size_t len = img[4] << 8 | img[5];
    std::fill(img.begin() + 8, img.begin() + 12, uint8_t{0});
    uint32_t crc = crc32(0, img.data(), static_cast<uint32_t>(len));
    for (int i = 0; i < 4; ++i)
        img[8 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
}

TEST(Identity, VerifyReportsTheCountryCodeBinding)
{
    TempRoot root;
    create_vn505(root, {"--country", "US"});
    json doc = json::parse(apdesc(root, {"inventory", "verify", "mfg", "--json"}).out);
    EXPECT_EQ(doc["ccode"]["state"], "verified");
    EXPECT_EQ(doc["ccode"]["country"], "US");
    // A value that starts like a country code record but does not verify fails the check, even
    // when cut short. Text that is no such record at all counts as no binding and passes with
    // "none".
    static const struct {
        const char *record;
        int status;
        const char *shown;
    } cases[] = {
        {"CCODE-US-0000000000000000000000000000000000000000", 1,
         "ccode    FAILED  invalid: the record CCODE-US-0000"},
        {"CCODE-US", 1, "ccode    FAILED  invalid"},
        {"not a record", 0, "ccode    ok      none"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.record);
        ASSERT_EQ(
            apdesc(root, {"inventory", "set", "mfg", std::string("country=") + c.record, "--force"})
                .status,
            0);
        Result r = apdesc(root, {"inventory", "verify", "mfg"});
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
    }
    ASSERT_EQ(apdesc(root, {"inventory", "rm", "mfg", "country"}).status, 0);
    EXPECT_NE(apdesc(root, {"inventory", "verify", "mfg"}).out.find("ccode    ok      none"),
              std::string::npos);
}

TEST(Identity, WritesThatChangeTheIdentityNeedForce)
{
    TempRoot root;
    create_vn505(root, {"--country", "US"});
    const std::string other = root.file("/other-unit.bin");
    // Another unit's image, as the field engineer was handed it.
    ASSERT_EQ(apdesc(root, {"inventory", "set", "mfg", "-o", other, "serial=VN9999999",
                            "wired-mac=02:56:4e:99:99:99", "--force"})
                  .status,
              0);
    const std::string before = flash(root);
    // Four routes by which another identity could reach the flash: an edit with another source, a
    // copy, a changed MAC address alone, and a restore. Each is refused, but with the changes
    // listed on standard output so the user can judge them.
    static const std::vector<std::string> cases[] = {
        {"inventory", "set", other, "-o", "mfg", "fips=yes"},
        {"inventory", "copy", other, "mfg"},
        {"inventory", "set", "mfg", "wired-mac=02:56:4e:00:00:01"},
        {"inventory", "restore", other},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(describe(args));
        Result r = apdesc(root, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("(--force writes it)"), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("~ card 0 "), std::string::npos) << r.out;
        EXPECT_TRUE(flash(root) == before);
    }
    // The source file already holds VN9999999, yet the change is shown from VN1234567: the
    // comparison is made with what "mfg" holds before the write, not with the source.
    Result forced = apdesc(root, {"inventory", "set", other, "-o", "mfg", "fips=yes", "--force"});
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_NE(forced.out.find("~ card 0 Serial: VN1234567 -> VN9999999"), std::string::npos)
        << forced.out;
    EXPECT_NE(forced.out.find("~ card 0 FIPS: no -> yes"), std::string::npos);
}

TEST(Identity, ImagesTheCountryCodeWriterCannotLoadNeedForce)
{
    TempRoot root;
    create_vn505(root);
    // 96 bytes is the longest value accepted; 97 is a usage error. Three cards with eight such
    // values make 3 * 8 * 96 = 2304 bytes of data, beyond the 2048 even before headers are
    // counted.
    const std::string big(96, 'x');
    std::vector<std::string> args = {"inventory",  "set",        "mfg",
                                     "--add-card", "2:radio:0",  "--add-card",
                                     "3:radio:0",  "--add-card", "4:radio:0"};
    for (const char *card : {"2", "3", "4"})
        for (const char *type : {"radio-5g-sn", "radio-2g-sn", "model", "oem", "date-code",
                                 "test-station-id", "korvante-no", "assembly"})
            args.push_back(std::string(card) + ":" + type + "=" + big);
    std::string before = flash(root);
    Result r = apdesc(root, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("more than the 2048 the country code writer can load"), std::string::npos)
        << r.err;
    EXPECT_TRUE(flash(root) == before);
    args.push_back("--force");
    ASSERT_EQ(apdesc(root, args).status, 0);
    // An image of this size is valid in itself, so verify succeeds and just warns.
    Result v = apdesc(root, {"inventory", "verify", "mfg"});
    EXPECT_EQ(v.status, 0);
    EXPECT_NE(v.out.find("warning: the image is"), std::string::npos) << v.out;
    before = flash(root);
    // With the oversized image in place the country code cannot be set. The tool must say so
    // without touching the flash.
    Result cc = apdesc(root, {"ccode", "set", "US"});
    EXPECT_EQ(cc.status, 1);
    EXPECT_NE(cc.err.find("the country code writer can load; nothing written"), std::string::npos)
        << cc.err;
    EXPECT_TRUE(flash(root) == before);
}

TEST(Identity, CardTreesStayWhole)
{
    TempRoot root;
    create_vn505(root);
    // In the first row each parent exists once both cards are added, so a check for missing
    // parents would let it through; the cards just point at each other. The second row is the
    // shortest cycle, a card that is its own parent.
    static const struct {
        std::vector<std::string> add;
        const char *message;
    } refused[] = {
        {{"--add-card", "2:radio:3", "--add-card", "3:radio:2"}, "would make a cycle of parents"},
        {{"--add-card", "2:radio:2"}, "2:radio:2 would make a cycle of parents (2 -> 2)"},
    };
    for (const auto &c : refused) {
        std::vector<std::string> args = {"inventory", "set", "mfg"};
        args.insert(args.end(), c.add.begin(), c.add.end());
        SCOPED_TRACE(describe(args));
        Result r = apdesc(root, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // Images made elsewhere: verify finds the cards no walk from a root reaches.
    const std::string img = root.file("/img.bin");
    ASSERT_EQ(apdesc(root, {"inventory", "copy", "mfg", img}).status, 0);
    // Card 1 is hung under itself, which is a cycle, and then under card 5, which does not exist.
    static const struct {
        uint8_t parent;
        const char *message;
    } trees[] = {{1, "card 1 is in a cycle of parents"},
                 {5, "card 1 hangs under card 5, which is not in the inventory"}};
    for (const auto &c : trees) {
        std::vector<uint8_t> bytes = root.read_bytes("/img.bin");
        size_t at = card_record(bytes, 1);
        ASSERT_NE(at, 0u);
        // Bytes 6 and 7 of a card record hold its parent, high byte first. The checksum is stored
        // anew afterwards, so that the tree check and not the crc check is what fails. /img.bin is
        // left alone and read afresh for each row.
        bytes[at + 6] = 0;
        bytes[at + 7] = c.parent;
        store_crc(bytes);
        root.write_bytes("/bad.bin", bytes);
        Result r = apdesc(root, {"inventory", "verify", root.file("/bad.bin")});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(std::string("tree     FAILED  ") + c.message), std::string::npos)
            << r.out;
    }
}

// ---- files and terminals ----------------------------------------------------------

TEST(Files, InPlaceEditsKeepModeOwnerAndLinks)
{
    TempRoot root;
    create_vn505(root);
    const std::string img = root.file("/img.bin"), link = root.file("/link.bin");
    ASSERT_EQ(apdesc(root, {"inventory", "copy", "mfg", img}).status, 0);
    ASSERT_EQ(::chmod(img.c_str(), 0600), 0);
    // Changing the owner of a file takes root rights, so the owner is set and checked just when
    // the test has them.
    const bool root_user = ::geteuid() == 0;
    if (root_user) {
        ASSERT_EQ(::chown(img.c_str(), 4321, 4321), 0);
    }
    ASSERT_EQ(::symlink(img.c_str(), link.c_str()), 0);

    // The edit goes through the symbolic link. The link must remain a link, and the file behind it
    // must get the new content with its mode and owner kept.
    Result r = apdesc(root, {"inventory", "set", link, "fips=yes"});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    // lstat looks at the link itself, where stat below follows it to the image.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
    ASSERT_EQ(::stat(img.c_str(), &st), 0);
    // The mask removes the file type and keeps the permission bits together with set-uid, set-gid
    // and sticky.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (root_user) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4321u);
    }
    EXPECT_EQ(apdesc(root, {"inventory", "get", img, "fips"}).out, "yes\n");

    // A hard link would be split by the rename, a dangling link has no target.
    const std::string hard = root.file("/hard.bin"), dangling = root.file("/dangling.bin");
    // Made after the edit above, which needs the image to have a single name.
    ASSERT_EQ(::link(img.c_str(), hard.c_str()), 0);
    ASSERT_EQ(::symlink(root.file("/missing.bin").c_str(), dangling.c_str()), 0);
    const std::string before = file_text(img);
    static const struct {
        std::vector<std::string> args;
        const char *message;
    } refused[] = {
        {{"inventory", "set", hard, "fips=no"}, "has 2 hard links"},
        {{"inventory", "set", "mfg", "-o", dangling, "fips=no"},
         "a symbolic link to a missing file"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(describe(c.args));
        Result f = apdesc(root, c.args);
        EXPECT_EQ(f.status, 1);
        EXPECT_NE(f.err.find(c.message), std::string::npos) << f.err;
        // `img` and `hard` are the same file, so this shows that the refused edit did not reach it
        // by either name. The dangling link must not have its target created.
        EXPECT_EQ(file_text(img), before);
        EXPECT_FALSE(root.exists("/missing.bin"));
    }
}

TEST(Files, SimCreateNeverFollowsLinks)
{
    TempRoot root;
    create_vn505(root);
    // Files outside the simulated tree that a link inside it points to.
    TempRoot outside;
    outside.write("/precious", "keep me");
    std::filesystem::create_directories(outside.file("/dir"));
    // One link stands in place of a file and the other in place of a directory on the way to a
    // file. In the second case the damage would appear as a new file in the outside directory,
    // hence the check for vorna_info there.
    for (const char *inside : {"/dev/mtd0", "/proc"}) {
        SCOPED_TRACE(inside);
        TempRoot ap;
        create_vn505(ap);
        std::filesystem::remove_all(ap.file(inside));
        // The target has the kind of what it replaces, a directory for /proc and a file for the
        // flash, so it is the link itself that must be refused and not a mismatch of kinds.
        std::string target =
            std::string(inside) == "/proc" ? outside.file("/dir") : outside.file("/precious");
        ASSERT_EQ(::symlink(target.c_str(), ap.file(inside).c_str()), 0);
        Result r = apdesc(ap, {"sim", "create", "--model", "VN-505", "--force"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("never follows"), std::string::npos) << r.err;
        EXPECT_EQ(outside.read("/precious"), "keep me");
        EXPECT_FALSE(outside.exists("/dir/vorna_info"));
    }
}

TEST(Terminal, ControlBytesFromFlashAreShownEscaped)
{
    TempRoot root;
    create_vn505(root);
    // ESC [ 2 J, a newline and a forged line, a carriage return, a backslash.
    const std::string forged = "hex:1b5b324a0a4361726420353a20466f72676564";
    ASSERT_EQ(apdesc(root, {"inventory", "set", "mfg", "service-tag=" + forged,
                            "1:assembly=hex:0d5c41", "--force"})
                  .status,
              0);
    // The commands before the last read or do a dry run. `ccode set` comes last because it writes
    // the flash.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"inventory", "show", "mfg"},
          {"inventory", "dump", "mfg"},
          {"inventory", "get", "mfg", "service-tag"},
          {"inventory", "set", "mfg", "fips=yes", "--dry-run"},
          {"mfg"},
          {"ccode", "set", "US", "-v"}}) {
        SCOPED_TRACE(describe(args));
        Result r = apdesc(root, args);
        ASSERT_EQ(r.status, 0) << r.err;
        // None of the raw bytes may reach the output: the escape could clear the screen, the
        // carriage return could overwrite a line, and the newline could make "Card 5" look like a
        // line of the tool's own.
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("\nCard 5"), std::string::npos) << r.out;
        // `ccode set` is held to the absence checks alone; the other commands have to show the
        // service tag in its escaped form.
        if (args[0] != "ccode") {
            EXPECT_NE(r.out.find("\\x1b[2J\\x0aCard 5: Forged"), std::string::npos) << r.out;
        }
        // `inventory get` prints just the value it was asked for. A stored backslash is doubled,
        // so it cannot be confused with one that starts an escape: the bytes 0d 5c 41 are shown as
        // \x0d, then \\, then A.
        if (args[0] == "inventory" && args[1] != "get") {
            EXPECT_NE(r.out.find("\\x0d\\\\A"), std::string::npos) << r.out;
        }
    }
    // JSON keeps the exact bytes.
    json doc = json::parse(apdesc(root, {"inventory", "show", "mfg", "--json"}).out);
    EXPECT_EQ(doc["cards"][0]["tlvs"][3]["value"], "\x1b[2J\nCard 5: Forged");
    EXPECT_EQ(doc["cards"][1]["tlvs"][1]["value"], "\r\\A");
}

TEST(Regdomain, ATrailLineThatCannotBeAppendedFailsAfterTheRecord)
{
    TempRoot root;
    create_vn505(root);
    // A directory where the trail goes: the library cannot open it.
    std::filesystem::remove(root.file("/flash/config/.cc_trail"));
    // Opening a directory for appending fails even for root, so the trail line is sure to be
    // refused.
    std::filesystem::create_directories(root.file("/flash/config/.cc_trail"));
    // The record is written before the trail. The command fails and says which part was done, and
    // the domain read back is already JP3, so status 1 does not mean here that nothing changed.
    Result r = apdesc(root, {"regdomain", "set", "JP3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Regulatory domain set: Restricted JP3, but the audit trail line could "
                         "not be appended to"),
              std::string::npos)
        << r.err;
    json doc = json::parse(apdesc(root, {"regdomain", "show", "--json"}).out);
    EXPECT_EQ(doc["domain"], "JP3");
}

} // namespace
