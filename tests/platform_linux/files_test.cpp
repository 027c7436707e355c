// The small files the Linux platform reads whole (the board file, the
// log-levels file, /proc entries): a regular file's first 64 KiB, nothing
// of one that is missing or no regular file. The files are a test root's.
#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "files.hpp"
#include "support.hpp"

namespace apdesc::linux_platform {
namespace {

TEST(SmallFile, HoldsTheFirst64KiB)
{
    constexpr size_t most = size_t{64} * 1024;
    const struct {
        const char *name;
        size_t size;
    } cases[] = {
        {"empty", 0},        {"one line", 12},        {"one read", 4096}, {"growing", 3 * 4096 + 1},
        {"all of it", most}, {"longer", most + 5000},
    };
    apdesc::test::TempRoot root;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string content(c.size, '\0');
        for (size_t i = 0; i < c.size; ++i)
            content[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
        root.write("/file", content);
        SmallFile file(root.file("/file").c_str());
        ASSERT_TRUE(file.text());
        EXPECT_EQ(std::string(*file.text()), content.substr(0, most));
    }
}

TEST(SmallFile, NothingOfAMissingFileOrADirectory)
{
    apdesc::test::TempRoot root;
    EXPECT_FALSE(SmallFile(root.file("/missing").c_str()).text());
    EXPECT_FALSE(SmallFile(root.path().c_str()).text());
}

} // namespace
} // namespace apdesc::linux_platform
