// The apdesc tool run as a user runs it: the built executable against a
// simulated AP of its own (the test's TempRoot), its exit code, standard
// output and standard error checked.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <sstream>

#include "tool_runner.hpp"

namespace {

using namespace ::apdesc::test::tool;
using ::apdesc::test::TempRoot;
using ::apdesc::test::tool::apdesc;
using nlohmann::json;

void expect_lines_fit(const std::string &text)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t width = 0;
        for (char c : line)
            width = c == '\t' ? (width / 8 + 1) * 8 : width + 1;
        EXPECT_LE(width, 100u) << line;
    }
}

// ---- sim create ------------------------------------------------------------

TEST(SimCreate, LaysOutTheApWithItsFactoryData)
{
    static const struct {
        const char *model;
        bool tlv;
    } cases[] = {{"VN-505", true}, {"VN-303", true}, {"REFBRD-A", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.model);
        TempRoot root;
        Result r =
            apdesc(root, {"sim", "create", "--model", c.model, "--serial", "VN7654321", "--mac",
                          "02:56:4e:aa:bb:cc", "--major-rev", "02", "--minor-rev", "B1"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(root.read("/proc/vorna_info").find(std::string("model=") + c.model),
                  std::string::npos);
        const ap_hw_info *hw = getApHwInfoPtr(getApTypeFromString(c.model));
        EXPECT_EQ(flash(root).size(), hw->flash_variants[0].flash_size);

        const ap_flash_partition &mfg = mfg_of(c.model);
        std::vector<uint8_t> part = flash_bytes(root, mfg.offset, mfg.size);
        ASSERT_EQ(part.size(), mfg.size);
        if (c.tlv) {
            EXPECT_EQ(std::string(part.begin(), part.begin() + 4), "ANIV");
            EXPECT_EQ(apdesc(root, {"inventory", "verify", "mfg"}).status, 0);
            EXPECT_EQ(apdesc(root, {"inventory", "get", "mfg", "serial"}).out, "VN7654321\n");
            EXPECT_EQ(apdesc(root, {"inventory", "get", "mfg", "1:major-rev"}).out, "02\n");
        } else {
            // The legacy record: revisions at 9 and 11, MAC at 28, serial at 36.
            EXPECT_EQ(std::string(part.begin() + 9, part.begin() + 13), "02B1");
            EXPECT_EQ(std::vector<uint8_t>(part.begin() + 28, part.begin() + 34),
                      (std::vector<uint8_t>{0x02, 0x56, 0x4e, 0xaa, 0xbb, 0xcc}));
            EXPECT_EQ(std::string(part.begin() + 36, part.begin() + 45), "VN7654321");
            Result inv = apdesc(root, {"inventory", "show", "mfg"});
            EXPECT_EQ(inv.status, 1);
            EXPECT_NE(inv.err.find("legacy manufacturing record"), std::string::npos) << inv.err;
        }
        Result mfgr = apdesc(root, {"mfg", "--json"});
        ASSERT_EQ(mfgr.status, 0) << mfgr.err;
        json doc = json::parse(mfgr.out);
        std::map<std::string, json> values;
        for (const auto &v : doc["values"])
            values[v["name"]] = v["value"];
        EXPECT_EQ(values["serial number"], "VN7654321");
        EXPECT_EQ(values["wired MAC"], "02:56:4e:aa:bb:cc");
        EXPECT_EQ(values["hardware revision"], "02.B1");
    }
}

TEST(SimCreate, BindsTheCountryCodeAndKeepsTheRegulatoryRecord)
{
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
    Result again = apdesc(root, {"sim", "create", "--model", "VN-503"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("already holds a simulated AP"), std::string::npos) << again.err;
    EXPECT_TRUE(flash(root) == before);
    EXPECT_EQ(apdesc(root, {"sim", "create", "--model", "VN-503", "--force"}).status, 0);
    EXPECT_NE(root.read("/proc/vorna_info").find("model=VN-503"), std::string::npos);
}

// ---- show ------------------------------------------------------------------

TEST(Show, DescribesTheModelWithinOneHundredColumns)
{
    TempRoot root;
    create_vn505(root);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"show", "VN-505"}, {"show"}, {"show", "refbrd-b"}}) {
        SCOPED_TRACE(describe(args));
        Result r = apdesc(root, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        for (const char *part : {"Radios (", "Flash variant 0", "Ports (", "LEDs (", "GPIOs (",
                                 "Capability queries", "ap_has_tlv_inventory", "getApHwOpmode"})
            EXPECT_NE(r.out.find(part), std::string::npos) << part;
        expect_lines_fit(r.out);
    }
    Result running = apdesc(root, {"show"});
    EXPECT_NE(running.out.find("VN-505: AP type 71"), std::string::npos) << running.out;
    EXPECT_NE(running.out.find("(the running AP)"), std::string::npos);
    // The drawn map: "mfg" is a short run of '#' in its row.
    EXPECT_NE(running.out.find("  mfg "), std::string::npos);
}

// ---- inventory: round trip through a file ------------------------------------

TEST(Inventory, RoundTripThroughAFile)
{
    TempRoot root;
    create_vn505(root);
    const std::string img = root.file("/img.bin");
    ASSERT_EQ(apdesc(root, {"inventory", "copy", "mfg", img}).status, 0);

    Result set = apdesc(root, {"inventory", "set", img, "serial=VN7000001", "1:assembly=2010999-02",
                               "--add-card", "2:radio:0", "2:radio-5g-sn=R5G0001",
                               "2:wireless-mac-count=16"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_NE(set.out.find("~ card 0 Serial: VN1234567 -> VN7000001"), std::string::npos)
        << set.out;
    EXPECT_NE(set.out.find("+ card 2 (Radio), under card 0"), std::string::npos);

    Result show = apdesc(root, {"inventory", "show", img});
    ASSERT_EQ(show.status, 0) << show.err;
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
        if (v["name"] == "serial number") {
            EXPECT_EQ(v["value"], "VN7000001");
        }
        if (v["name"] == "CPU assembly") {
            EXPECT_EQ(v["value"], "2010999-02");
        }
    }
    EXPECT_EQ(root.read("/proc/mtd"), "lock flash\n");
}

TEST(Inventory, DryRunWritesNothing)
{
    TempRoot root;
    create_vn505(root);
    std::string before = flash(root);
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
    const std::string corrupt = file_text(img);

    Result verify = apdesc(root, {"inventory", "verify", img});
    EXPECT_EQ(verify.status, 1);
    EXPECT_NE(verify.out.find("crc      FAILED"), std::string::npos) << verify.out;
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
    std::ofstream(zero, std::ios::binary) << std::string(64, '\0');
    Result z = apdesc(root, {"inventory", "set", zero, "serial=X", "--force"});
    EXPECT_EQ(z.status, 1);
    EXPECT_NE(z.err.find("holds no inventory image: magic"), std::string::npos) << z.err;
    EXPECT_EQ(file_text(zero), std::string(64, '\0'));
}

TEST(Inventory, CorruptMfgIsRefusedAndFlashUntouched)
{
    TempRoot root;
    create_vn505(root);
    const ap_flash_partition &mfg = mfg_of("VN-505");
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
    ASSERT_EQ(::mkdir(root.file("/proc/mtd").c_str(), 0755), 0);
    std::string before = flash(root);
    Result r = apdesc(root, {"inventory", "set", "mfg", "service-tag=T1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("WriteApFlash of partition \"mfg\" failed with -4; flash unchanged"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(flash(root) == before);
    EXPECT_EQ(root.read("/proc/sys/kernel/printk"), "7\t4\t1\t7\n");
}

// ---- --json ------------------------------------------------------------------

TEST(Json, EveryReadOnlySubcommandPrintsOneDocument)
{
    TempRoot root;
    create_vn505(root, {"--country", "US", "--regdomain", "unrestricted"});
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
        ASSERT_NO_THROW(doc = json::parse(r.out)) << r.out;
        EXPECT_TRUE(doc.contains(json::json_pointer(c.pointer))) << r.out;

        // The same subcommand for people stays within 100 columns.
        Result text = apdesc(root, c.args);
        EXPECT_EQ(text.status, 0) << text.err;
        if (c.args[0] != std::string("regdomain"))
            expect_lines_fit(text.out);
    }
    json inv = json::parse(apdesc(root, {"inventory", "show", "mfg", "--json"}).out);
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
        {"inventory", "set", "mfg", "1:type=nosuchcard"},
        {"inventory", "set", "mfg", "--add-card", "8:radio"},
        {"inventory", "get", "mfg", "9:serial"},
        {"inventory", "get", "mfg", "nosuchtype"},
        {"ccode", "set"},
        {"ccode", "set", "U-S"},
        {"ccode", "set", "ABCDEFGHIJ"},
        {"build", "c3200", "nosuchkey"},
        {"sim", "create"},
        {"sim", "create", "--model", "VN-505", "--force", "--mac", "02:56"},
        {"sim", "create", "--model", "VN-505", "--force", "--variant", "2"},
        {"sim", "create", "--model", "REFBRD-A", "--force", "--serial", "TENCHARS01"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(describe(args));
        Result r = apdesc(root, args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("apdesc: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(flash(root) == before);
    }
    EXPECT_EQ(apdesc(root, {"--help"}).status, 0);
    EXPECT_EQ(apdesc(root, {"inventory", "set", "--help"}).status, 0);
}

TEST(ExitCodes, LibraryFailuresGiveOneWithTheirCode)
{
    TempRoot root;
    create_vn505(root);
    static const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"show", "VN-999"}, "no AP model \"VN-999\""},
        {{"controller", "C3200"}, "no controller model \"C3200\""},
        {{"apmodel", "vn-505"}, "no AP model \"vn-505\""},
        {{"build", "nosuchmodel", "build_image"}, "has no build_image"},
        {{"ccode", "erase"},
         "there is no country code record in \"mfg\" to erase; nothing written"},
        {{"regdomain", "set", "QQ"}, "no country code \"QQ\""},
        {{"inventory", "get", "mfg", "country"}, "found no Country TLV on card 0"},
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

// ---- the country code and the regulatory domain ----------------------------------

TEST(Ccode, SetGetAndErase)
{
    TempRoot root;
    create_vn505(root);
    EXPECT_EQ(apdesc(root, {"ccode"}).out, "NONE\n");
    Result set = apdesc(root, {"ccode", "set", "CA"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out.find("Country code CA bound to serial number VN1234567"), 0u) << set.out;
    EXPECT_EQ(apdesc(root, {"ccode", "get"}).out, "CA\n");
    EXPECT_EQ(apdesc(root, {"inventory", "get", "mfg", "country"}).out.rfind("CCODE-CA-", 0), 0u);
    // A new serial number needs --force and takes the country code along.
    Result serial = apdesc(root, {"inventory", "set", "mfg", "serial=VN7654321"});
    EXPECT_EQ(serial.status, 1);
    EXPECT_NE(serial.err.find("it changes the serial number VN1234567 -> VN7654321"),
              std::string::npos)
        << serial.err;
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
        std::string trail = root.read("/flash/config/.cc_trail");
        EXPECT_NE(trail.find(std::string(c.trail) + "\n"), std::string::npos) << trail;
    }
}

} // namespace
