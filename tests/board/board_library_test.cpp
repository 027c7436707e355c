// The library over a real kernel's MTD device, after `apdesc provision`:
// the board the platform names, the manufacturing readers, the country code
// writer and eraser, and the inventory store over the "mfg" partition. The
// guest's init sets APDESC_BOARD_MODEL, _SERIAL and _MAC to what it
// provisioned; each case runs in a process of its own.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apdesc.h"

namespace {

std::string env(const char *name)
{
    const char *v = std::getenv(name);
    return v ? v : "";
}

std::string ccode()
{
    char cc[32] = {};
    EXPECT_EQ(get_ap_ccode(cc, sizeof cc), 0);
    return cc;
}

TEST(Board, NamesTheProvisionedModel)
{
    ASSERT_FALSE(env("APDESC_BOARD_MODEL").empty());
    EXPECT_EQ(getApType(), getApTypeFromString(env("APDESC_BOARD_MODEL").c_str()));
    EXPECT_EQ(getApFlashVariant(), 0);
}

TEST(Readers, SerialNumberAndMacAddress)
{
    char serial[64] = {};
    ASSERT_EQ(get_ap_serial_num(serial, sizeof serial), 0);
    EXPECT_EQ(serial, env("APDESC_BOARD_SERIAL"));
    uint8_t mac[6] = {};
    ASSERT_EQ(get_mac_addr(mac, sizeof mac), 0);
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    EXPECT_EQ(text, env("APDESC_BOARD_MAC"));
}

TEST(Ccode, WrittenThenErasedOnFlash)
{
    ASSERT_EQ(ap_write_ccode("US"), 0);
    EXPECT_EQ(ccode(), "US");
    ASSERT_EQ(ap_write_ccode("DE"), 0);
    EXPECT_EQ(ccode(), "DE");
    ASSERT_EQ(ap_erase_ccode(), 0);
    EXPECT_EQ(ccode(), "NONE");
}

// The inventory store over the "mfg" partition through the platform.
const ap_flash_partition *mfg()
{
    return apflash_get_info_by_name("mfg");
}

int32_t read_mfg(uint8_t *buffer, uint32_t size)
{
    return ReadApFlash(mfg()->offset, size, buffer, mfg()->device) == 0 ? 0 : -1;
}

int32_t write_mfg(uint8_t *buffer, uint32_t size)
{
    // The whole partition, as the library's writers write it.
    std::vector<uint8_t> whole(mfg()->size, 0xFF);
    std::memcpy(whole.data(), buffer, size);
    return WriteApFlash(mfg()->offset, mfg()->size, whole.data(), mfg()->device) == 0 ? 0 : -1;
}

TEST(Inventory, ATlvSavedToFlashIsReadBack)
{
    ASSERT_NE(mfg(), nullptr);
    std::vector<uint8_t> buf(mfg()->size);
    invent_handle h{};
    ASSERT_EQ(invent_setup(buf.data(), mfg()->size, read_mfg, write_mfg, &h), 0);
    ASSERT_EQ(invent_init(h), 1); // accepted
    const char tag[] = "SBOARD-TEST";
    ASSERT_EQ(invent_add_tlv(h, 0, INVENT_TLV_SERVICE_TAG, tag, sizeof tag - 1), 0);
    ASSERT_EQ(invent_save(h), 0);
    ASSERT_EQ(invent_delete_inventory(h), 0);

    std::vector<uint8_t> again(mfg()->size);
    ASSERT_EQ(invent_setup(again.data(), mfg()->size, read_mfg, write_mfg, &h), 0);
    ASSERT_EQ(invent_init(h), 1); // accepted
    char back[32] = {};
    uint32_t length = sizeof back - 1;
    ASSERT_EQ(invent_get_card_tlv(h, 0, INVENT_TLV_SERVICE_TAG, back, &length), 0);
    EXPECT_STREQ(back, tag);
    EXPECT_EQ(invent_delete_inventory(h), 0);
}

// The logging library: the module levels of /etc/apdesc/log-levels, which
// the guest's init writes as "424 3" and "17 7" (and removes for the case
// of default levels).
bool levels_file()
{
    FILE *f = std::fopen("/etc/apdesc/log-levels", "r");
    if (f != nullptr)
        std::fclose(f);
    return f != nullptr;
}

int32_t level_of(uint32_t module)
{
    const auto *entry = static_cast<const uint32_t *>(HashFind(lgClientInfo.module_table, module));
    return entry ? static_cast<int32_t>(entry[1]) : -1;
}

TEST(Logging, LevelsOfTheFile)
{
    if (!levels_file())
        GTEST_SKIP() << "no /etc/apdesc/log-levels";
    EXPECT_EQ(_isdefaultLogLevel, 0);
    ASSERT_NE(lgClientInfo.module_table, nullptr);
    EXPECT_EQ(level_of(424), 3);
    EXPECT_EQ(level_of(17), 7);
    EXPECT_EQ(level_of(5), -1);
}

TEST(Logging, DefaultLevelsWithoutAFile)
{
    if (levels_file())
        GTEST_SKIP() << "/etc/apdesc/log-levels is there";
    EXPECT_EQ(_isdefaultLogLevel, 1);
    EXPECT_EQ(lgClientInfo.module_table, nullptr);
}

// The regulatory audit trail at its real path, and the logging event of a
// rejected domain on its way to syslog.
TEST(Regulatory, ARejectedDomainIsInTheTrailAtItsRealPath)
{
    ASSERT_EQ(writeCountryCode(2, -1), -1);
    FILE *trail = std::fopen("/flash/config/.cc_trail", "r");
    ASSERT_NE(trail, nullptr);
    char line[256];
    std::string last;
    while (std::fgets(line, sizeof line, trail))
        last = line;
    std::fclose(trail);
    EXPECT_NE(last.find(": Invalid domain: -1\n"), std::string::npos) << last;
}

} // namespace
