// The country code record codec against fixed records: the digests below
// are SHA-1 over the country code, the byte 0x1F and the serial number,
// computed apart from this code base.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/ccode_record.hpp"

namespace {

namespace ccode = apdesc::ccode;
using ccode::record_state;

constexpr char serial[] = "VRB1000042";
constexpr char digest_us[] = "15010e3652a381d7dc1560b00e116dd1aaf26685";    // "US"
constexpr char digest_nine[] = "a5ea81a6b90e12ce914c31e318478532cbe3d3a4";  // "ABCDEFGHI"
constexpr char digest_dash[] = "33efe3ccaacd5b66b9319b318b5ac25ee3dc6a99";  // "U-S"
constexpr char digest_empty[] = "18e43b41ab659cd28a1aafa128c4272e26a633d9"; // ""

std::string upper(std::string s)
{
    for (char &c : s)
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    return s;
}

struct VerifyCase {
    const char *name;
    std::string record;
    record_state state;
    std::string country;
    bool asks_serial; // whether the serial number is needed to judge it
};

const VerifyCase verify_cases[] = {
    {"lower_case_digits", std::string("CCODE-US-") + digest_us, record_state::verified, "US", true},
    {"upper_case_digits", "CCODE-US-" + upper(digest_us), record_state::verified, "US", true},
    {"text_after_the_digest", std::string("CCODE-US-") + digest_us + "junk", record_state::verified,
     "US", true},
    {"empty_country", std::string("CCODE--") + digest_empty, record_state::verified, "", true},
    // Nine characters take part, and the digest follows them and one more.
    {"country_cut_to_nine", std::string("CCODE-ABCDEFGHIX") + digest_nine + "-",
     record_state::verified, "ABCDEFGHI", true},
    {"ten_characters_written_never_verify", std::string("CCODE-ABCDEFGHIJ-") + digest_nine,
     record_state::invalid, "", true},
    {"dash_in_the_country", std::string("CCODE-U-S-") + digest_dash, record_state::invalid, "",
     true},
    {"other_country", std::string("CCODE-DE-") + digest_us, record_state::invalid, "", true},
    {"digest_one_short", std::string("CCODE-US-") + std::string(digest_us).substr(0, 39),
     record_state::invalid, "", true},
    {"digest_not_hex", "CCODE-US-" + std::string(digest_us).replace(10, 1, "g"),
     record_state::invalid, "", true},
    {"no_dash_after_the_country", "CCODE-US", record_state::invalid, "", false},
    {"no_prefix", std::string("ccode-US-") + digest_us, record_state::none, "", false},
    {"empty", "", record_state::none, "", false},
};

void PrintTo(const VerifyCase &c, std::ostream *os)
{
    *os << c.name;
}

class CodecVerify : public testing::TestWithParam<VerifyCase> {};

TEST_P(CodecVerify, JudgesTheRecord)
{
    const VerifyCase &c = GetParam();
    bool asked = false;
    ccode::reading r = ccode::verify_record(c.record, [&](std::string_view &text) {
        asked = true;
        text = serial;
        return true;
    });
    EXPECT_EQ(r.state, c.state);
    EXPECT_EQ(std::string(r.country), c.country);
    EXPECT_EQ(asked, c.asks_serial);
    // Without a serial number nothing verifies, and a record without the
    // prefix is still no record.
    r = ccode::verify_record(c.record, [](std::string_view &) { return false; });
    EXPECT_EQ(r.state, c.state == record_state::none ? record_state::none : record_state::invalid);
}

std::string case_name(const testing::TestParamInfo<VerifyCase> &param)
{
    return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Records, CodecVerify, testing::ValuesIn(verify_cases), case_name);

TEST(CodecFormat, RecordTextAndItsLimit)
{
    const std::string want = std::string("CCODE-US-") + digest_us;
    char out[CCODE_TLV_TEXT_MAX];
    ASSERT_EQ(ccode::format_record(out, sizeof out, "US", serial),
              static_cast<int32_t>(want.size()));
    EXPECT_EQ(std::string(out), want);
    // The limit counts the terminator.
    EXPECT_EQ(ccode::format_record(out, want.size() + 1, "US", serial),
              static_cast<int32_t>(want.size()));
    EXPECT_EQ(ccode::format_record(out, want.size(), "US", serial), -1);
    // An empty country code makes "CCODE-" "-" digest.
    ASSERT_GT(ccode::format_record(out, sizeof out, "", serial), 0);
    EXPECT_EQ(std::string(out), std::string("CCODE--") + digest_empty);
}

TEST(CodecFormat, CcPartitionIsTheTextThenErasedBytes)
{
    const std::string text = std::string("CCODE-US-") + digest_us;
    std::vector<uint8_t> part(64, 0);
    ASSERT_TRUE(ccode::format_cc_partition(part.data(), part.size(), "US", serial));
    EXPECT_EQ(std::string(part.begin(), part.begin() + 49), text);
    for (size_t i = text.size(); i < part.size(); ++i)
        EXPECT_EQ(part[i], 0xFF) << "byte " << i;
    // The text needs room for its terminator, as snprintf formats it.
    std::vector<uint8_t> tight(text.size(), 0);
    EXPECT_FALSE(ccode::format_cc_partition(tight.data(), tight.size(), "US", serial));
}

// The record as the reader's 64-byte buffer holds it: from a TLV at most 63
// characters and a terminator, from "cc" 64 bytes; a NUL ends it early.
TEST(CodecRead, RecordTextIsCutAsTheReaderReadsIt)
{
    std::string long_value(100, 'x');
    auto value = [](const std::string &s) {
        return std::span(reinterpret_cast<const uint8_t *>(s.data()), s.size());
    };
    EXPECT_EQ(ccode::tlv_record_text(value(long_value)).size(), CCODE_RECORD_SIZE - 1u);
    EXPECT_EQ(ccode::cc_record_text(long_value.data(), long_value.size()).size(),
              size_t{CCODE_RECORD_SIZE});
    std::string with_nul("CCODE-US\0-abc", 13);
    EXPECT_EQ(ccode::tlv_record_text(value(with_nul)), "CCODE-US");
    EXPECT_EQ(ccode::cc_record_text(with_nul.data(), with_nul.size()), "CCODE-US");
}

} // namespace
