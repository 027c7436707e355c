// Values as the tool takes them, on every path that takes them: each
// spelling of a MAC address, raw hex: bytes, empty values and keys given
// twice; what a run that changes nothing, fails after a write or meets a
// torn unit says; text from outside in messages; files that are no files.
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "tool_runner.hpp"

namespace {

using namespace ::apdesc::test::tool;
using ::apdesc::test::TempRoot;
using ::apdesc::test::tool::apdesc;
using json = nlohmann::json;

const std::string esc = "\x1b[2J";

// A VN-505 (serial VN1234567, MAC 02:56:4e:12:34:56) and its "mfg" partition.
struct Unit {
    Unit() { create_vn505(root); }

    std::vector<uint8_t> mfg() const { return flash_bytes(root, part.offset, part.size); }
    void erase() const { put_bytes(root.file("/dev/mtd0"), part.offset, erased); }

    TempRoot root;
    const ap_flash_partition &part = mfg_of("VN-505");
    const std::vector<uint8_t> erased = std::vector<uint8_t>(part.size, 0xFF);
};

struct SetCase {
    std::vector<std::string> fields; // after "inventory set IMAGE"
    int status;
    const char *field = nullptr; // read back after a success
    const char *value = nullptr;
};

// Each spelling through inventory set on an image file: stored in one form,
// or refused with the file unchanged.
TEST(ValueSpellings, SetStoresOneFormOrRefusesWithoutWriting)
{
    const std::string zeros(40, '0');
    const std::vector<SetCase> cases = {
        {{"wired-mac=02:56:4E:AA:BB:CC"}, 0, "wired-mac", "02:56:4e:aa:bb:cc"},
        {{"wired-mac=02-56-4e-aa-bb-cc"}, 0, "wired-mac", "02:56:4e:aa:bb:cc"},
        {{"wired-mac=hex:02564EAABBCC"}, 0, "wired-mac", "02:56:4e:aa:bb:cc"},
        {{"wired-mac=00:00:00:00:00:00"}, 2},
        {{"wired-mac=00-00-00-00-00-00", "--force"}, 0, "wired-mac", "00:00:00:00:00:00"},
        {{"wired-mac=FF:FF:FF:FF:FF:FF"}, 2},
        {{"wired-mac=ff:ff:ff:ff:ff:ff", "--force"}, 0, "wired-mac", "ff:ff:ff:ff:ff:ff"},
        {{"wired-mac=01:00:5e:00:00:01"}, 2},
        {{"wired-mac=01:00:5E:00:00:01", "--force"}, 0, "wired-mac", "01:00:5e:00:00:01"},
        {{"internal-mac=hex:0300000000ff"}, 2},
        {{"wired-mac=hex:0102", "--force"}, 2},
        {{"wired-mac-count=hex:01"}, 2},
        {{"wired-mac-count=hex:0001"}, 0, "wired-mac-count", "1"},
        {{"serial=hex:00", "--force"}, 2},
        {{"serial=hex:41004142", "--force"}, 2},
        {{"serial=hex:" + std::string(64, '4')}, 2},
        {{"serial=hex:"}, 2},
        {{"serial="}, 2},
        {{"serial=hex:564e39"}, 0, "serial", "VN9"},
        {{"service-tag=hex:1b41"}, 2},
        {{"service-tag=hex:1b41", "--force"}, 0, "service-tag", "\\x1bA"},
        {{"service-tag=A", "service-tag=B"}, 2},
        {{"0:service-tag=A", "Service Tag=B"}, 2},
        {{"country=CCODE-JP-" + zeros}, 1},
        {{"country=CCODE-JP-" + zeros, "--force"}, 0, "country", nullptr},
    };
    Unit u;
    const std::string img = u.root.file("/unit.bin");
    ASSERT_EQ(apdesc(u.root, {"inventory", "copy", "mfg", img}).status, 0);
    const std::string original = file_text(img);
    for (const auto &c : cases) {
        std::vector<std::string> args = {"inventory", "set", img};
        args.insert(args.end(), c.fields.begin(), c.fields.end());
        SCOPED_TRACE(describe(args));
        Result r = apdesc(u.root, args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status != 0) {
            EXPECT_EQ(file_text(img), original);
            continue;
        }
        if (c.value != nullptr) {
            Result got = apdesc(u.root, {"inventory", "get", img, c.field});
            EXPECT_EQ(got.out, std::string(c.value) + "\n") << got.err;
        }
        u.root.write("/unit.bin", original);
    }
}

// The factory paths take the same spellings and the same rules, and store
// the form the read-back compares with.
TEST(ValueSpellings, FactoryPathsTakeEveryMacSpellingAndRefuseSpecialOnesWithoutForce)
{
    struct MacCase {
        const char *mac;
        bool force;
        int status;
    };
    const std::vector<MacCase> macs = {
        {"02:56:4E:AA:BB:CC", false, 0}, {"02-56-4e-aa-bb-cc", false, 0},
        {"00:00:00:00:00:00", false, 2}, {"00:00:00:00:00:00", true, 0},
        {"ff:ff:ff:ff:ff:ff", false, 2}, {"FF:FF:FF:FF:FF:FF", true, 0},
        {"01:00:5e:00:00:01", false, 2}, {"01-00-5e-00-00-01", true, 0},
    };
    Unit u;
    int fresh = 0; // sim create lays out a unit of its own each time
    for (const std::string cmd : {"provision", "init", "sim create"}) {
        for (const auto &m : macs) {
            u.erase();
            const std::string mac = std::string("wired-mac=") + m.mac;
            const std::string sim = u.root.file("/sim" + std::to_string(++fresh));
            std::vector<std::string> args =
                cmd == "provision" ? std::vector<std::string>{"provision", "serial=VN7", mac}
                : cmd == "init"
                    ? std::vector<std::string>{"inventory", "init", "mfg", "serial=VN7", mac}
                    : std::vector<std::string>{"sim",    "create", sim,  "--model",
                                               "VN-505", "--mac",  m.mac};
            if (m.force)
                args.push_back("--force");
            SCOPED_TRACE(describe(args));
            Result r = apdesc(u.root, args);
            EXPECT_EQ(r.status, m.status) << r.err;
            if (m.status != 0) {
                if (cmd != "sim create") {
                    EXPECT_EQ(u.mfg(), u.erased);
                }
                continue;
            }
            std::string want = m.mac;
            for (auto &ch : want)
                ch = ch == '-' ? ':'
                               : static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            const std::string root = cmd == "sim create" ? sim : u.root.path();
            EXPECT_EQ(apdesc(u.root, {"--root", root, "mfg", "get", "wired-mac"}).out, want + "\n");
        }
    }
}

// A provision with a MAC in capitals writes once, binds, prints its record
// and succeeds; a retry is refused, or with --force changes nothing.
TEST(Provision, CapitalMacWritesOnceBindsAndARetryChangesNothing)
{
    Unit u;
    u.erase();
    const std::vector<std::string> args = {"provision", "serial=VN5050042",
                                           "wired-mac=02:56:4E:00:47:11", "--country", "US"};
    Result r = apdesc(u.root, args);
    ASSERT_EQ(r.status, 0) << r.err;
    json doc = json::parse(r.out);
    EXPECT_EQ(doc["binding"]["state"], "verified");
    EXPECT_EQ(doc["binding"]["ccode"], "US");
    for (const auto &v : doc["values"])
        if (v["key"] == "wired-mac") {
            EXPECT_EQ(v["value"], "02:56:4e:00:47:11");
        }
    EXPECT_EQ(apdesc(u.root, {"ccode", "get"}).out, "US\n");

    Result again = apdesc(u.root, args);
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("holds a valid inventory; --force replaces it"), std::string::npos)
        << again.err;
    std::vector<std::string> forced = args;
    forced.push_back("--force");
    const std::vector<std::string> init = {
        "inventory", "init", "mfg", "serial=VN5050042", "wired-mac=02-56-4E-00-47-11", "--force"};
    for (const std::vector<std::string> &retry : {forced, init}) {
        SCOPED_TRACE(describe(retry));
        if (retry == init) { // a first init, then the same again
            ASSERT_EQ(apdesc(u.root, init).status, 0);
        }
        const std::vector<uint8_t> before = u.mfg();
        Result same = apdesc(u.root, retry);
        EXPECT_EQ(same.status, 0) << same.err;
        EXPECT_NE((same.out + same.err).find("already holds"), std::string::npos)
            << same.out << same.err;
        EXPECT_NE((same.out + same.err).find("nothing written"), std::string::npos);
        EXPECT_EQ(u.mfg(), before);
    }
}

// An empty value, a key given twice and a wait that is no finite number
// are usage errors on every command, and nothing is written.
TEST(ValueSpellings, EmptyValuesRepeatedKeysAndBadWaitsAreUsageErrors)
{
    Unit u;
    const std::string mac = "wired-mac=02:56:4e:00:00:09";
    const std::vector<std::vector<std::string>> cases = {
        {"provision", "serial=VN1", mac, "--country", ""},
        {"provision", "serial=VN1", mac, "--force", "--country", ""},
        {"provision", "serial=", mac, "--force"},
        {"provision", "serial=VN1", "serial=VN2", mac, "--force"},
        {"inventory", "init", "mfg", "serial=VN1", mac, mac, "--force"},
        {"inventory", "init", "mfg", "serial=VN1", "wired-mac=", "--force"},
        {"ccode", "set", ""},
        {"sim", "create", u.root.path(), "--model", "VN-505", "--force", "--country", ""},
        {"sim", "create", u.root.path(), "--model", "VN-505", "--force", "--serial", "A1",
         "--serial", "B1"},
        {"inventory", "set", "mfg", "fips="},
        {"inventory", "set", "mfg", "fips=yes", "0:fips=no"},
        {"inventory", "rm", "mfg", "fips", "fips"},
        {"inventory", "set", "mfg", "--add-card", "2:radio:0", "--add-card", "2:radio:1"},
        {"mfg", "get", "serial", "serial"},
        {"--wait", "nan", "inventory", "set", "mfg", "fips=yes"},
        {"--wait", "inf", "inventory", "set", "mfg", "fips=yes"},
        {"--wait", "-inf", "inventory", "set", "mfg", "fips=yes"},
        {"--wait", "-1", "inventory", "set", "mfg", "fips=yes"},
    };
    const std::vector<uint8_t> before = u.mfg();
    for (const auto &args : cases) {
        SCOPED_TRACE(describe(args));
        Result r = apdesc(u.root, args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(u.mfg(), before);
    }
    u.root.write("/twice.txt", "# a script that repeats a field of the command line\nfips=no\n");
    Result script = apdesc(
        u.root, {"inventory", "set", "mfg", "fips=yes", "--script", u.root.file("/twice.txt")});
    EXPECT_EQ(script.status, 2);
    EXPECT_NE(script.err.find("twice.txt:2: card 0 FIPS given twice"), std::string::npos)
        << script.err;
}

// Standard output gone after the write: the run fails, and says that the
// unit was written and where its record is.
TEST(Provision, OutputLostAfterTheWriteSaysTheUnitWasWritten)
{
    Unit u;
    u.erase();
    Result r = apdesc_into_closed_pipe(u.root, {"provision", "serial=VN5050043",
                                                "wired-mac=02:56:4e:00:47:12", "--country", "US"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("apdesc: standard output: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\"mfg\" partition was written and reads back as meant"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("its image is generation "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(u.root.file("/flash/config/apdesc/mfg-")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("apdesc --json mfg prints its values again"), std::string::npos) << r.err;
    EXPECT_EQ(apdesc(u.root, {"mfg", "get", "serial", "ccode"}).out, "VN5050043\nUS\n");
}

// Words of a case: "IMAGE" stands for an image file of the unit's root,
// "ROOT" for the root.
struct LostOutputCase {
    std::vector<std::vector<std::string>> setup; // run first, as a user runs them
    std::vector<std::string> args;               // stdout at /dev/full
    bool blank = false;                          // "mfg" erased before the setup
};

// Every writer of "mfg": when its write landed and its output then cannot
// be written (a full disk), the run fails, says that the unit was written
// and names the history entry flash holds now.
TEST(Writers, OutputLostAfterTheWriteSaysTheUnitWasWritten)
{
    const std::string image = "IMAGE";
    const std::vector<std::string> keep = {"inventory", "copy", "mfg", image};
    const std::vector<LostOutputCase> cases = {
        {{},
         {"provision", "serial=VN5050043", "wired-mac=02:56:4e:00:47:12", "--country", "US"},
         true},
        {{}, {"inventory", "init", "mfg", "serial=VN5050044", "wired-mac=02:56:4e:00:47:13"}, true},
        {{}, {"inventory", "set", "mfg", "service-tag=T1"}},
        {{}, {"--json", "inventory", "set", "mfg", "service-tag=T2"}},
        {{}, {"inventory", "rm", "mfg", "fips"}},
        {{keep, {"inventory", "set", image, "service-tag=T3"}},
         {"inventory", "copy", image, "mfg", "--force"}},
        {{keep}, {"inventory", "set", image, "service-tag=T4", "-o", "mfg", "--force"}},
        {{}, {"ccode", "set", "US"}},
        {{{"ccode", "set", "DE"}}, {"ccode", "erase"}},
        {{{"inventory", "set", "mfg", "service-tag=T5"}}, {"inventory", "restore"}},
        {{keep, {"inventory", "set", "mfg", "service-tag=T6"}}, {"inventory", "restore", image}},
        {{}, {"sim", "create", "ROOT", "--model", "VN-505", "--force", "--country", "US"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(describe(c.args));
        Unit u;
        auto words = [&](std::vector<std::string> w) {
            std::replace(w.begin(), w.end(), image, u.root.file("/image.bin"));
            std::replace(w.begin(), w.end(), std::string("ROOT"), u.root.path());
            return w;
        };
        if (c.blank)
            u.erase();
        for (const auto &step : c.setup)
            ASSERT_EQ(apdesc(u.root, words(step)).status, 0) << describe(step);
        const std::vector<std::string> args = words(c.args);
        const std::vector<uint8_t> before = u.mfg();
        Result r = apdesc_into(u.root, args, "/dev/full");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(u.mfg(), before) << "nothing was written";
        EXPECT_NE(r.err.find("apdesc: standard output: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("apdesc: the \"mfg\" partition was written and reads back as meant; "
                             "its image is generation "),
                  std::string::npos)
            << r.err;
        // The entry named is the one the history says flash holds.
        const std::string in = " in the history (";
        const size_t at = r.err.find(in);
        ASSERT_NE(at, std::string::npos) << r.err;
        const std::string path = r.err.substr(at + in.size(), r.err.find(')', at) - at - in.size());
        json h = json::parse(apdesc(u.root, {"--json", "inventory", "history"}).out);
        ASSERT_TRUE(h["flash"].is_number()) << h;
        const auto gen = h["flash"].get<uint64_t>();
        EXPECT_NE(r.err.find("generation " + std::to_string(gen) + in), std::string::npos) << r.err;
        bool named = false;
        for (const auto &e : h["entries"])
            named = named || (e["generation"] == gen && e["file"] == path);
        EXPECT_TRUE(named) << path << " is not generation " << gen << " of " << h;
    }
}

// The image with its end record (the last four bytes) erased, as a write
// cut short leaves it.
std::vector<uint8_t> torn(std::vector<uint8_t> mfg)
{
    const size_t length = static_cast<size_t>(mfg[4]) << 8 | mfg[5];
    std::fill(mfg.begin() + static_cast<std::ptrdiff_t>(length - 4),
              mfg.begin() + static_cast<std::ptrdiff_t>(length), uint8_t{0xFF});
    return mfg;
}

// On a torn unit the --json documents of failures say why, and verify
// calls what it walked behind the failed CRC a warning, never "ok".
TEST(TornUnit, FailuresSayWhyAndVerifyWarns)
{
    Unit u;
    put_bytes(u.root.file("/dev/mtd0"), u.part.offset, torn(u.mfg()));
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--json", "ccode", "get"}, {"--json", "mfg", "get", "serial"}}) {
        SCOPED_TRACE(describe(args));
        Result r = apdesc(u.root, args);
        EXPECT_EQ(r.status, 1);
        json doc = json::parse(r.out);
        ASSERT_TRUE(doc.contains("problem")) << r.out;
        EXPECT_NE(doc["problem"].get<std::string>().find(
                      "the inventory in \"mfg\" does not verify: crc: "),
                  std::string::npos)
            << doc["problem"];
    }
    Result v = apdesc(u.root, {"inventory", "verify", "mfg"});
    EXPECT_EQ(v.status, 1);
    EXPECT_NE(v.out.find("crc      FAILED"), std::string::npos) << v.out;
    EXPECT_NE(v.out.find("records  warning  not read by the store (CRC mismatch)"),
              std::string::npos)
        << v.out;
    EXPECT_NE(v.out.find("records  warning  erased flash at offset"), std::string::npos) << v.out;
    EXPECT_EQ(v.out.find("records  ok"), std::string::npos) << v.out;
    EXPECT_EQ(v.out.find("read as the end"), std::string::npos) << v.out;
    json doc = json::parse(apdesc(u.root, {"--json", "inventory", "verify", "mfg"}).out);
    size_t records = 0;
    for (const auto &c : doc["checks"])
        if (c["name"] == "records") {
            EXPECT_EQ(c["result"], "warning") << c;
            ++records;
        }
    EXPECT_EQ(records, 2u) << doc["checks"];
}

// Paths, arguments and file contents in messages are escaped as listings
// escape them: no ESC byte reaches the terminal.
TEST(Messages, TextFromOutsideIsEscaped)
{
    Unit u;
    const std::string odd = u.root.file("/img" + esc + ".bin");
    u.root.write("/img" + esc + ".bin", "ANIV garbage");
    u.root.write("/script.txt", "serial=VN" + esc + "\n");
    const std::vector<std::vector<std::string>> cases = {
        {"inventory", "show", u.root.file("/missing" + esc + ".bin")},
        {"inventory", "verify", odd},
        {"inventory", "copy", odd, u.root.file("/out.bin")},
        {"sim", "create", u.root.file("/other"), "--model", "VN" + esc},
        {"inventory", "set", "mfg", "--script", u.root.file("/script.txt")},
        {"inventory", "set", "mfg", "fips" + esc + "=yes"},
        {"provision", "serial=VN1", "wired-mac=02:56:4e:00:00:09", "--country", "U" + esc},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(describe(args));
        Result r = apdesc(u.root, args);
        EXPECT_NE(r.status, 0);
        EXPECT_EQ((r.out + r.err).find('\x1b'), std::string::npos) << r.out << r.err;
        EXPECT_NE(r.err.find("\\x1b[2J"), std::string::npos) << r.err;
    }
}

// A FIFO where an image or a script belongs is refused at once, nothing
// written.
TEST(Files, AFifoWhereAFileBelongsIsAClearError)
{
    Unit u;
    const std::string fifo = u.root.file("/image.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<uint8_t> before = u.mfg();
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"inventory", "show", fifo},
          {"inventory", "verify", fifo},
          {"inventory", "copy", fifo, "mfg"},
          {"inventory", "restore", fifo},
          {"inventory", "set", "mfg", "--script", fifo}}) {
        SCOPED_TRACE(describe(args));
        Result r = apdesc(u.root, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("a FIFO, not a regular file"), std::string::npos) << r.err;
        EXPECT_EQ(u.mfg(), before);
    }
}

} // namespace
