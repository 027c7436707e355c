#include "fuzz_support.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "internal/bytes.hpp"

namespace apdesc::fuzz
{
namespace
{

std::string scratch_dir;

void remove_scratch()
{
    std::error_code ec;
    if (!scratch_dir.empty())
        std::filesystem::remove_all(scratch_dir, ec);
}

// Types of the placeholder TLVs; none of them is a known TLV type.
constexpr uint16_t placeholder_type = 0xFFF0;

} // namespace

std::string make_scratch_root(const char *argv0, const char *name)
{
    const char *base = std::getenv("APDESC_FUZZ_TMPDIR");
    std::string dir;
    if (base && *base) {
        dir = base;
    } else {
        dir = std::filesystem::absolute(argv0).parent_path().string();
    }
    std::filesystem::create_directories(dir);
    std::string tmpl = dir + "/" + name + "-XXXXXX";
    FUZZ_CHECK(::mkdtemp(tmpl.data()) != nullptr);
    scratch_dir = std::filesystem::absolute(tmpl).string();
    std::atexit(remove_scratch);
    ::setenv("APDESC_ROOT", scratch_dir.c_str(), 1);
    return scratch_dir;
}

void discard_stdout()
{
    FUZZ_CHECK(std::freopen("/dev/null", "w", stdout) != nullptr);
}

int32_t keep_buffer(uint8_t *, uint32_t)
{
    return 0;
}

std::basic_string<uint8_t> reset_image()
{
    constexpr uint32_t card_len =
        INVENT_CARD_HEADER_SIZE + INVENT_MAX_TLVS * INVENT_TLV_HEADER_SIZE;
    constexpr uint32_t length =
        INVENT_HEADER_SIZE + INVENT_MAX_CARDS * card_len + INVENT_REC_HEADER_SIZE;
    std::basic_string<uint8_t> img(length, 0);
    uint8_t *p = img.data();
    store_be32(p, INVENT_MAGIC);
    store_be16(p + 4, static_cast<uint16_t>(length));
    p[6] = INVENT_FORMAT_VERSION;
    uint32_t pos = INVENT_HEADER_SIZE;
    for (uint16_t card = 0; card < INVENT_MAX_CARDS; ++card) {
        store_be16(p + pos, INVENT_REC_CARD);
        store_be16(p + pos + 2, card_len);
        store_be16(p + pos + 4, card);
        store_be16(p + pos + 6, INVENT_NO_PARENT);
        pos += INVENT_CARD_HEADER_SIZE;
        for (uint16_t slot = 0; slot < INVENT_MAX_TLVS; ++slot) {
            store_be16(p + pos, static_cast<uint16_t>(placeholder_type + slot));
            store_be16(p + pos + 2, INVENT_TLV_HEADER_SIZE);
            pos += INVENT_TLV_HEADER_SIZE;
        }
    }
    store_be16(p + pos, INVENT_REC_END);
    store_be16(p + pos + 2, INVENT_REC_HEADER_SIZE);
    store_be32(p + 8, crc32(0, p, length));
    return img;
}

void reset_store()
{
    static const std::basic_string<uint8_t> image = reset_image();
    static std::basic_string<uint8_t> work;
    work = image;
    invent_handle h = 0;
    FUZZ_CHECK(invent_setup(work.data(), static_cast<uint32_t>(work.size()), keep_buffer,
                            keep_buffer, &h) == INVENT_OK);
    // Every slot of every card now holds a placeholder: take them all out.
    FUZZ_CHECK(invent_init(h) == 1);
    for (uint32_t card = 0; card < INVENT_MAX_CARDS; ++card) {
        for (uint16_t slot = 0; slot < INVENT_MAX_TLVS; ++slot)
            FUZZ_CHECK(invent_remove_tlv(h, card, static_cast<uint16_t>(placeholder_type + slot)) ==
                       INVENT_OK);
        FUZZ_CHECK(invent_del_card(h, card) == INVENT_OK);
    }
    FUZZ_CHECK(invent_orphan_inventory(h) == INVENT_OK);
    FUZZ_CHECK(invent_delete_inventory(h) == INVENT_OK);
}

} // namespace apdesc::fuzz
