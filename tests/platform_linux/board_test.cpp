// Which board the Linux platform reports, from the kernel command line, the
// device tree and the board file, in that order.
#include <cerrno>
#include <climits>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "apdesc.h"
#include "board.hpp"
#include "log_levels.hpp"

namespace apdesc::linux_platform {
namespace {

using namespace std::string_literals;

struct BoardCase {
    const char *name;
    std::string cmdline;
    std::string compatible;
    std::string board_file;
    const char *model; // nullptr: unknown (type 0)
    int32_t variant;
    const char *device;
};

void PrintTo(const BoardCase &c, std::ostream *os)
{
    *os << c.name;
}

class BoardSources : public testing::TestWithParam<BoardCase> {};

TEST_P(BoardSources, NameTheModelVariantAndDevice)
{
    const BoardCase &c = GetParam();
    Board b = board_from({facts_from_cmdline(c.cmdline), facts_from_compatible(c.compatible),
                          facts_from_board_file(c.board_file)});
    int32_t want = c.model ? getApTypeFromString(c.model) : 0;
    ASSERT_TRUE(c.model == nullptr || want != 0) << c.model;
    EXPECT_EQ(b.type, want);
    EXPECT_EQ(b.variant, c.variant);
    EXPECT_STREQ(b.device, c.device);
    EXPECT_FALSE(b.device_too_long);
}

const BoardCase boards[] = {
    {"NothingNamesTheBoard", "", "", "", nullptr, 0, "/dev/mtd0"},
    {"CommandLine", "ro quiet apdesc.model=VN-505 apdesc.variant=1 console=ttyS0\n", "", "",
     "VN-505", 1, "/dev/mtd0"},
    {"CommandLineBeforeTheOthers", "apdesc.model=VN-505", "vorna,vn-200\0"s, "model=VN-120\n",
     "VN-505", 0, "/dev/mtd0"},
    {"DeviceTreeInLowerCase", "root=/dev/sda1", "acme,board\0vorna,vn-505\0"s, "", "VN-505", 0,
     "/dev/mtd0"},
    {"DeviceTreeOfAnotherMaker", "", "acme,vn-505\0"s, "", nullptr, 0, "/dev/mtd0"},
    {"BoardFile", "", "", "# the board\nmodel = vn-505 \nvariant=1\ndevice=/dev/mtd3 # spi flash\n",
     "VN-505", 1, "/dev/mtd3"},
    {"VariantFromTheBoardFileModelFromTheDeviceTree", "", "vorna,vn-505\0"s, "variant=1\n",
     "VN-505", 1, "/dev/mtd0"},
    {"UnknownModel", "apdesc.model=VN-9999", "", "", nullptr, 0, "/dev/mtd0"},
    {"BadVariant", "apdesc.model=VN-505 apdesc.variant=2", "", "variant=0", "VN-505", -EINVAL,
     "/dev/mtd0"},
    {"VariantThatIsNoNumber", "", "", "model=VN-505\nvariant=one\n", "VN-505", -EINVAL,
     "/dev/mtd0"},
    {"EmptyModel", "apdesc.model=", "", "model=VN-505", nullptr, 0, "/dev/mtd0"},
    {"FirstOfARepeatedParameter", "apdesc.model=VN-505 apdesc.model=VN-120", "", "", "VN-505", 0,
     "/dev/mtd0"},
    {"CommentedOutLines", "", "", "#model=VN-505\n # device=/dev/mtd3\nvariant=1#0\n", nullptr, 1,
     "/dev/mtd0"},
    {"EmptyDeviceNamesNone", "", "", "device=\ndevice = /dev/mtd2\n", nullptr, 0, "/dev/mtd2"},
    {"BareMakerEntryAndUnterminatedLast", "", "vorna,\0vorna,vn-505"s, "device=/dev/mtd1", "VN-505",
     0, "/dev/mtd1"},
};
INSTANTIATE_TEST_SUITE_P(Sources, BoardSources, testing::ValuesIn(boards),
                         [](const auto &p) { return std::string(p.param.name); });

// A device path as long as a path can be, and one byte longer: that one is
// kept cut and flagged, since the system would refuse to open it.
TEST(BoardDevice, ALongerDeviceThanAPathIsFlagged)
{
    for (size_t length : {size_t{PATH_MAX} - 1, size_t{PATH_MAX}}) {
        SCOPED_TRACE(length);
        std::string device = "/dev/" + std::string(length - 5, 'm');
        Board b = board_from({facts_from_board_file("device=" + device + "\n")});
        EXPECT_EQ(b.device_too_long, length >= PATH_MAX);
        EXPECT_EQ(std::string(b.device), device.substr(0, PATH_MAX - 1));
    }
}

// The board keeps a model name of longest_model_name characters at most: no
// row of the AP type table may have a longer one.
TEST(BoardModel, EveryModelNameFitsTheBoard)
{
    for (int32_t i = 0; i < __n_ap_types; ++i) {
        const char *name = __ap_types[i].name;
        if (name != nullptr) {
            EXPECT_LE(std::strlen(name), longest_model_name) << name;
        }
    }
    std::string longer(longest_model_name + 1, 'V');
    EXPECT_EQ(board_from({facts_from_cmdline("apdesc.model=" + longer)}).type, 0);
}

std::vector<LogModule> log_modules(std::string_view text)
{
    std::vector<LogModule> table(most_log_modules(text));
    table.resize(log_modules_from(text, table));
    return table;
}

TEST(LogLevels, ModulesAndLevelsOfTheFile)
{
    std::vector<LogModule> table = log_modules("# module level\n"
                                               "424 3\n"
                                               "  17=7   # radio\n"
                                               "bad line\n"
                                               "5 x\n"
                                               "9 1 2\n"
                                               "17 2\n"
                                               "\n"
                                               "100\t0");
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0].module, 424u);
    EXPECT_EQ(table[0].level, 3);
    EXPECT_EQ(find_log_module(table, 17)->level, 2);
    EXPECT_EQ(find_log_module(table, 100)->level, 0);
    EXPECT_EQ(find_log_module(table, 5), nullptr);
    EXPECT_TRUE(log_modules("").empty());
    EXPECT_EQ(most_log_modules(""), 1u);
}

// Each line names one module at most, so a table of most_log_modules
// entries holds every file; a smaller one keeps the first modules and is
// never written past its end.
TEST(LogLevels, TheTableHoldsWhatFits)
{
    constexpr std::string_view text = "1 1\n2=2\n1 3\n3 3\n4 4\n";
    EXPECT_EQ(most_log_modules(text), 6u);
    std::vector<LogModule> table(4, LogModule{99, 99});
    ASSERT_EQ(log_modules_from(text, std::span(table).first(2)), 2u);
    EXPECT_EQ(table[0].module, 1u);
    EXPECT_EQ(table[0].level, 3); // the later line for module 1
    EXPECT_EQ(table[1].module, 2u);
    EXPECT_EQ(table[2].module, 99u);
}

} // namespace
} // namespace apdesc::linux_platform
