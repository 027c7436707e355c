// Inputs the fuzz targets found, kept as cases (their bytes are also in
// tests/reliability/inputs/, which ./run test replays through the targets).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "flash_fixtures.hpp"

namespace {

using apdesc::test::Bytes;
using apdesc::test::capture_stdout;
using apdesc::test::factory_image;
using apdesc::test::SimAp;

std::string service_tag()
{
    char buf[32];
    return get_ap_service_tag(buf, sizeof buf) == 0 ? buf : "-1";
}

// fuzz_mfg_tlv: an "mfg" image with a length field of 0. Its CRC check
// covers no byte, so it failed on the first load, but once that check had
// zeroed the CRC bytes of the copy, the readers' next opening (after the
// eraser, failing on the same image, handed the inventory back) accepted
// it: values that never passed a check were handed out.
TEST(FuzzRegression, LengthFieldZeroIsNeverAccepted)
{
    SimAp ap("VN-303");
    Bytes image = factory_image();
    image[4] = image[5] = 0x00;
    ap.put("mfg", image);
    std::string tag;
    std::string out = capture_stdout([&] { tag = service_tag(); });
    EXPECT_EQ(tag, "-1");
    EXPECT_NE(out.find("Bad CRC"), std::string::npos);
    int32_t rc = 0;
    capture_stdout([&] { rc = ap_erase_ccode(); });
    EXPECT_EQ(rc, CCODE_ERASE_ERR_INIT);
    out = capture_stdout([&] { tag = service_tag(); });
    EXPECT_EQ(tag, "-1");
    EXPECT_NE(out.find("Unknown format"), std::string::npos) << out;
}

} // namespace
