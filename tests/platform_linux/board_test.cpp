// Which board the Linux platform reports, from the kernel command line, the
// device tree and the board file, in that order.
#include <cerrno>
#include <string>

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
    EXPECT_EQ(b.device, c.device);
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
};
INSTANTIATE_TEST_SUITE_P(Sources, BoardSources, testing::ValuesIn(boards),
                         [](const auto &p) { return std::string(p.param.name); });

TEST(LogLevels, ModulesAndLevelsOfTheFile)
{
    std::vector<LogModule> table = log_modules_from("# module level\n"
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
    EXPECT_TRUE(log_modules_from("").empty());
}

} // namespace
} // namespace apdesc::linux_platform
