// Target: any bytes as a stored inventory image. The image goes through
// invent_setup and invent_init, then every listing and lookup runs over what
// was loaded. An accepted image must survive encoding and loading again
// with the same listing.
#include <cstring>
#include <vector>

#include "fuzz_support.hpp"

namespace {

// Every type of the TLV vocabulary plus a few outside it.
constexpr uint16_t lookup_types[] = {
#define APDESC_INVENT_TLV(code, label, kind, key) code,
#include "apdesc_invent_tlvs.def"
#undef APDESC_INVENT_TLV
    0x0000,
    0xFFFF,
};

constexpr uint32_t capacities[] = {0, 1, 4, INVENT_MAX_TLV_DATA, 200};

// Looks every type up on every card (and two card numbers past the table)
// with every capacity, checking the documented bounds of each answer.
void lookups(invent_handle h)
{
    uint8_t out[256];
    for (uint32_t card = 0; card < INVENT_MAX_CARDS + 2; ++card) {
        for (uint16_t type : lookup_types) {
            for (uint32_t cap : capacities) {
                std::memset(out, 0xA5, cap + 4);
                uint32_t length = cap;
                int32_t rc = invent_get_card_tlv(h, card, type, out, &length);
                FUZZ_CHECK(rc == INVENT_OK || rc == INVENT_ERR_NOT_FOUND);
                FUZZ_CHECK(length <= cap && length <= INVENT_MAX_TLV_DATA);
                if (rc != INVENT_OK)
                    FUZZ_CHECK(length == 0 && (cap == 0 || out[0] == 0));
                // Nothing written past what was reported (or the emptied first byte).
                uint32_t first = length > 0 ? length : (cap > 0 ? 1 : 0);
                for (uint32_t i = first; i < cap + 4 && i < sizeof out; ++i)
                    FUZZ_CHECK(out[i] == 0xA5);
            }
        }
    }
}

std::string listings(invent_handle h)
{
    return apdesc::fuzz::capture_stdout([h] {
        invent_dump(h);
        invent_mfginfo(h);
    });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    apdesc::fuzz::discard_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > size_t{2} * INVENT_MAX_IMAGE_SIZE)
        return 0;
    apdesc::fuzz::reset_store();

    // An exact-size heap copy, so that any access past the image is caught.
    uint8_t *buf = static_cast<uint8_t *>(std::malloc(size > 0 ? size : 1));
    if (size > 0)
        std::memcpy(buf, data, size);

    invent_handle h = 0;
    FUZZ_CHECK(invent_setup(buf, static_cast<uint32_t>(size), apdesc::fuzz::keep_buffer,
                            apdesc::fuzz::keep_buffer, &h) == INVENT_OK);
    int32_t loaded = invent_init(h);
    FUZZ_CHECK(loaded == 0 || loaded == 1);

    // Decoding writes nothing but the CRC bytes, and those only once the
    // magic and the version have passed.
    bool header_ok = size >= INVENT_HEADER_SIZE && invent_getlong(data) == INVENT_MAGIC &&
                     data[6] == INVENT_FORMAT_VERSION;
    for (size_t i = 0; i < size; ++i) {
        if (header_ok && i >= 8 && i < 12)
            FUZZ_CHECK(buf[i] == 0);
        else
            FUZZ_CHECK(buf[i] == data[i]);
    }

    lookups(h);
    std::string before = listings(h);
    FUZZ_CHECK(listings(h) == before); // listing changes nothing

    // Whatever was loaded fits the largest image; encoding it and loading
    // the result into a fresh store gives the same cards and values.
    std::vector<uint8_t> saved(INVENT_MAX_IMAGE_SIZE);
    FUZZ_CHECK(invent_delete_inventory(h) == INVENT_OK);
    FUZZ_CHECK(invent_setup(saved.data(), static_cast<uint32_t>(saved.size()),
                            apdesc::fuzz::keep_buffer, apdesc::fuzz::keep_buffer, &h) == INVENT_OK);
    FUZZ_CHECK(invent_save(h) == INVENT_OK);
    FUZZ_CHECK(invent_delete_inventory(h) == INVENT_OK);

    if (loaded == 1) {
        apdesc::fuzz::reset_store();
        FUZZ_CHECK(invent_setup(saved.data(), static_cast<uint32_t>(saved.size()),
                                apdesc::fuzz::keep_buffer, apdesc::fuzz::keep_buffer,
                                &h) == INVENT_OK);
        FUZZ_CHECK(invent_init(h) == 1);
        FUZZ_CHECK(listings(h) == before);
        FUZZ_CHECK(invent_delete_inventory(h) == INVENT_OK);
    }
    std::free(buf);
    return 0;
}
