// Target: random sequences of store operations, checked against a model of
// the store's rules, then saved into a buffer of a chosen size and loaded
// into a fresh store: the image holds exactly what the model expects, and
// every value comes back.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "fuzz_support.hpp"

namespace {

struct ModelSlot {
    uint16_t type = 0;
    uint16_t length = 0;
    bool used = false;
    std::array<uint8_t, INVENT_MAX_TLV_DATA> data{};
};

struct ModelCard {
    bool used = false;
    uint16_t parent = INVENT_NO_PARENT;
    std::array<ModelSlot, INVENT_MAX_TLVS> slots{};
};

using Model = std::array<ModelCard, INVENT_MAX_CARDS>;

// A few known types and a few unknown ones, so that replacing and filling
// slots both happen often.
constexpr uint16_t types[] = {
    INVENT_TLV_SERIAL,
    INVENT_TLV_COUNTRY,
    INVENT_TLV_WIRED_MAC,
    INVENT_TLV_MAX_EIRP,
    INVENT_TLV_CARD_TYPE,
    INVENT_TLV_RADIO_5G_SN,
    0x0000,
    0x7777,
    0xFFFF,
    0x0200,
    0x0201,
    0x0202,
    0x0203,
    0x0204,
    0x0205,
    0x0206,
};

ModelSlot *model_find(ModelCard &c, uint16_t type)
{
    for (ModelSlot &s : c.slots)
        if (s.used && s.type == type)
            return &s;
    return nullptr;
}

void model_put(ModelSlot &s, uint16_t type, const uint8_t *data, uint32_t length)
{
    uint32_t n = std::min<uint32_t>(length, INVENT_MAX_TLV_DATA);
    s.type = type;
    s.used = true;
    s.length = static_cast<uint16_t>(n);
    std::copy_n(data, n, s.data.begin());
}

// The image length the model's cards in use need.
uint32_t model_image_length(const Model &m)
{
    uint32_t n = INVENT_HEADER_SIZE + INVENT_REC_HEADER_SIZE;
    for (const ModelCard &c : m) {
        if (!c.used)
            continue;
        n += INVENT_CARD_HEADER_SIZE;
        for (const ModelSlot &s : c.slots)
            if (s.used)
                n += INVENT_TLV_HEADER_SIZE + s.length;
    }
    return n;
}

// Every value the model holds, and some it does not, read through the
// store must match the model.
void check_against(const Model &m, invent_handle h)
{
    for (uint32_t card = 0; card < INVENT_MAX_CARDS + 1; ++card) {
        for (uint16_t type : types) {
            uint8_t out[INVENT_MAX_TLV_DATA];
            uint32_t length = sizeof out;
            int32_t rc = invent_get_card_tlv(h, card, type, out, &length);
            const ModelSlot *s = nullptr;
            if (card < INVENT_MAX_CARDS && m[card].used)
                s = model_find(const_cast<ModelCard &>(m[card]), type);
            if (!s) {
                FUZZ_CHECK(rc == INVENT_ERR_NOT_FOUND && length == 0);
                continue;
            }
            FUZZ_CHECK(rc == INVENT_OK && length == s->length);
            FUZZ_CHECK(std::memcmp(out, s->data.data(), length) == 0);
        }
    }
}

int32_t write_result = 0;
uint32_t write_calls = 0;
const uint8_t *write_buffer = nullptr;
uint32_t write_size = 0;

int32_t record_write(uint8_t *buffer, uint32_t size)
{
    ++write_calls;
    write_buffer = buffer;
    write_size = size;
    return write_result;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    apdesc::fuzz::discard_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    apdesc::fuzz::reset_store();
    Model m{};

    // The buffer size decides whether the image fits: often exactly around
    // the needed length, sometimes anything up to the largest image.
    uint32_t buffer_size = in.ConsumeIntegralInRange<uint32_t>(0, INVENT_MAX_IMAGE_SIZE + 16);
    uint8_t size_mode = in.ConsumeIntegralInRange<uint8_t>(0, 3);
    int32_t size_delta = in.ConsumeIntegralInRange<int32_t>(-4, 4);
    write_result = in.ConsumeBool() ? 0 : in.ConsumeIntegral<int32_t>();

    // The buffer is allocated once the operations have run (its size may
    // depend on them); the store is opened over a placeholder until then,
    // which invent_save never sees.
    std::vector<uint8_t> placeholder(16);
    invent_handle h = 0;
    FUZZ_CHECK(invent_setup(placeholder.data(), 16, apdesc::fuzz::keep_buffer, record_write, &h) ==
               INVENT_OK);
    invent_handle again = 0x5A5A;
    FUZZ_CHECK(invent_setup(placeholder.data(), 16, apdesc::fuzz::keep_buffer, record_write,
                            &again) == INVENT_ERR_TOO_MANY);
    FUZZ_CHECK(again == 0x5A5A);

    unsigned ops = 0;
    while (in.remaining_bytes() > 0 && ops++ < 200) {
        uint8_t op = in.ConsumeIntegralInRange<uint8_t>(0, 7);
        uint32_t card = in.ConsumeIntegralInRange<uint32_t>(0, INVENT_MAX_CARDS + 1);
        bool valid_card = card < INVENT_MAX_CARDS;
        // Now and then a wrong handle: nothing may change.
        invent_handle use = in.ConsumeIntegralInRange<uint8_t>(0, 15) == 0 ? h + 1 : h;
        bool valid = use == h;
        switch (op) {
        case 0: { // set card
            uint8_t ctype = in.ConsumeIntegral<uint8_t>();
            uint16_t parent =
                in.ConsumeBool() ? INVENT_NO_PARENT : in.ConsumeIntegralInRange<uint16_t>(0, 9);
            int32_t rc = invent_set_card(use, card, ctype, parent);
            if (!valid || !valid_card) {
                FUZZ_CHECK(rc == INVENT_ERR_NOT_FOUND);
                break;
            }
            FUZZ_CHECK(rc == INVENT_OK);
            m[card].used = true;
            m[card].parent = parent;
            model_put(m[card].slots[0], INVENT_TLV_CARD_TYPE, &ctype, 1);
            break;
        }
        case 1: { // delete card
            int32_t rc = invent_del_card(use, card);
            if (!valid || !valid_card) {
                FUZZ_CHECK(rc == INVENT_ERR_NOT_FOUND);
                break;
            }
            FUZZ_CHECK(rc == INVENT_OK);
            m[card].used = false;
            break;
        }
        case 2:
        case 3: { // add a TLV, sometimes longer than a slot holds
            uint16_t type = types[in.ConsumeIntegralInRange<size_t>(0, std::size(types) - 1)];
            size_t want = in.ConsumeIntegralInRange<size_t>(0, INVENT_MAX_TLV_DATA + 24);
            std::vector<uint8_t> value = in.ConsumeBytes<uint8_t>(want);
            const uint8_t *p = value.empty() ? reinterpret_cast<const uint8_t *>("") : value.data();
            int32_t rc = invent_add_tlv(use, card, type, p, static_cast<uint32_t>(value.size()));
            if (!valid || !valid_card) {
                FUZZ_CHECK(rc == INVENT_ERR_NOT_FOUND);
                break;
            }
            ModelSlot *s = model_find(m[card], type);
            if (!s)
                for (ModelSlot &free_slot : m[card].slots)
                    if (!free_slot.used) {
                        s = &free_slot;
                        break;
                    }
            if (!s) {
                FUZZ_CHECK(rc == INVENT_ERR_NO_FREE_TLV);
                break;
            }
            FUZZ_CHECK(rc == INVENT_OK);
            model_put(*s, type, p, static_cast<uint32_t>(value.size()));
            break;
        }
        case 4: { // remove a TLV
            uint16_t type = types[in.ConsumeIntegralInRange<size_t>(0, std::size(types) - 1)];
            int32_t rc = invent_remove_tlv(use, card, type);
            if (!valid || !valid_card) {
                FUZZ_CHECK(rc == INVENT_ERR_NOT_FOUND);
                break;
            }
            ModelSlot *s = model_find(m[card], type);
            FUZZ_CHECK(rc == (s ? INVENT_OK : INVENT_ERR_NO_FREE_TLV));
            if (s)
                s->used = false;
            break;
        }
        case 5: { // adopt: only the open inventory itself, never as a root
            uint16_t parent =
                in.ConsumeBool() ? INVENT_NO_PARENT : in.ConsumeIntegralInRange<uint16_t>(0, 9);
            uint16_t c = in.ConsumeBool() ? INVENT_NO_PARENT : static_cast<uint16_t>(card);
            invent_handle child = in.ConsumeBool() ? use : use + 1;
            int32_t rc = invent_adopt_inventory(use, child, parent, c);
            if (parent == INVENT_NO_PARENT || c == INVENT_NO_PARENT || !valid || child != use ||
                c >= INVENT_MAX_CARDS) {
                FUZZ_CHECK(rc == INVENT_ERR_NOT_FOUND);
                break;
            }
            FUZZ_CHECK(rc == INVENT_OK);
            if (m[c].used)
                m[c].parent = parent;
            break;
        }
        case 6: // orphan
            FUZZ_CHECK(invent_orphan_inventory(use) == (valid ? INVENT_OK : INVENT_ERR_NOT_FOUND));
            break;
        case 7: // read everything back
            if (valid)
                check_against(m, h);
            break;
        }
    }
    check_against(m, h);

    // Save into an exact-size heap buffer.
    uint32_t need = model_image_length(m);
    switch (size_mode) {
    case 0:
        break;
    case 1:
        buffer_size = static_cast<uint32_t>(std::max<int64_t>(0, int64_t{need} + size_delta));
        break;
    case 2:
        buffer_size = need;
        break;
    default:
        buffer_size = INVENT_MAX_IMAGE_SIZE;
        break;
    }
    uint8_t *buf = static_cast<uint8_t *>(std::malloc(buffer_size > 0 ? buffer_size : 1));
    std::memset(buf, 0xEE, buffer_size);
    FUZZ_CHECK(invent_delete_inventory(h) == INVENT_OK);
    FUZZ_CHECK(invent_setup(buf, buffer_size, apdesc::fuzz::keep_buffer, record_write, &h) ==
               INVENT_OK);
    write_calls = 0;
    int32_t rc = invent_save(h);
    FUZZ_CHECK(invent_delete_inventory(h) == INVENT_OK);
    if (need > buffer_size) {
        FUZZ_CHECK(rc == INVENT_ERR_NO_ROOM && write_calls == 0);
        std::free(buf);
        return 0;
    }
    FUZZ_CHECK(rc == write_result && write_calls == 1);
    FUZZ_CHECK(write_buffer == buf && write_size == buffer_size);

    // The header: magic, exact length, version, CRC over the image.
    FUZZ_CHECK(invent_getlong(buf) == INVENT_MAGIC);
    FUZZ_CHECK(static_cast<uint32_t>(invent_getshort(buf + 4)) == need);
    FUZZ_CHECK(buf[6] == INVENT_FORMAT_VERSION && buf[7] == 0);
    uint32_t stored = invent_getlong(buf + 8);
    std::vector<uint8_t> copy(buf, buf + need);
    std::memset(copy.data() + 8, 0, 4);
    FUZZ_CHECK(crc32(0, copy.data(), need) == stored);
    for (uint32_t i = need; i < buffer_size; ++i)
        FUZZ_CHECK(buf[i] == 0xEE); // nothing after the end record

    // Loaded into a fresh store, every value comes back.
    apdesc::fuzz::reset_store();
    FUZZ_CHECK(invent_setup(buf, buffer_size, apdesc::fuzz::keep_buffer, record_write, &h) ==
               INVENT_OK);
    FUZZ_CHECK(invent_init(h) == 1);
    check_against(m, h);
    FUZZ_CHECK(invent_delete_inventory(h) == INVENT_OK);
    std::free(buf);
    return 0;
}
