// Target: any bytes as the "Max EIRP" value of card 0, read by
// get_manuf_eirp with several capacities. Each value is put into the
// inventory as the country code writer hands it over: the readers' opening
// is closed, the TLV edited through an opening of the harness's own, and
// the next reader reopens over its copy and reads the edited cards. The
// answer is checked against the list rules written out here.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "apdesc_sim.hpp"
#include "fuzz_support.hpp"

namespace {

int32_t saturate(long long v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

// Fields split at ':', the list ending at the value's end or a NUL; at most
// `max` numbers; -1 at a field without digits (its slot then holds 0).
int32_t expected_list(const std::string &value, int32_t max, std::vector<int32_t> &out)
{
    std::string text = value.substr(0, value.find('\0'));
    int32_t count = 0;
    size_t pos = 0;
    for (;;) {
        size_t end = text.find(':', pos);
        bool last = end == std::string::npos;
        if (last)
            end = text.size();
        if (count >= max)
            return count;
        std::string field = text.substr(pos, end - pos);
        char *digits_end = nullptr;
        long long v = std::strtoll(field.c_str(), &digits_end, 10);
        if (digits_end == field.c_str()) {
            out[static_cast<size_t>(count)] = 0;
            return -1;
        }
        out[static_cast<size_t>(count++)] = saturate(v);
        if (last)
            return count;
        pos = end + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***argv)
{
    apdesc::fuzz::make_scratch_root((*argv)[0], "eirp");
    const ap_flash_partition &mfg = apdesc::fuzz::install_ap("VN-303", false);
    // A factory inventory: base card 0 and CPU card 1.
    std::vector<uint8_t> image(INVENT_MAX_IMAGE_SIZE);
    invent_handle h = 0;
    FUZZ_CHECK(invent_setup(image.data(), static_cast<uint32_t>(image.size()),
                            apdesc::fuzz::keep_buffer, apdesc::fuzz::keep_buffer, &h) == 0);
    FUZZ_CHECK(invent_set_card(h, 0, INVENT_CARD_BASE, INVENT_NO_PARENT) == 0);
    FUZZ_CHECK(invent_set_card(h, 1, INVENT_CARD_CPU, 0) == 0);
    FUZZ_CHECK(invent_add_tlv(h, 0, INVENT_TLV_SERIAL, "VRB1000042", 10) == 0);
    FUZZ_CHECK(invent_add_tlv(h, 0, INVENT_TLV_MAX_EIRP, "23:20:17", 8) == 0);
    FUZZ_CHECK(invent_save(h) == 0);
    FUZZ_CHECK(invent_delete_inventory(h) == 0);
    image.resize(static_cast<size_t>(invent_getshort(image.data() + 4)));
    FUZZ_CHECK(apdesc::sim::put_flash(mfg.offset, image));
    int32_t v[3];
    FUZZ_CHECK(get_ap_max_eirp(v, 3) == 3 && v[0] == 23 && v[2] == 17);
    apdesc::fuzz::discard_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > size_t{2} * INVENT_MAX_TLV_DATA)
        return 0;
    // Hand the inventory over, edit the value, hand it back.
    ap_manuf_delete_inventory();
    std::vector<uint8_t> dummy(16);
    invent_handle h = 0;
    FUZZ_CHECK(invent_setup(dummy.data(), 16, apdesc::fuzz::keep_buffer, apdesc::fuzz::keep_buffer,
                            &h) == INVENT_OK);
    FUZZ_CHECK(invent_add_tlv(h, 0, INVENT_TLV_MAX_EIRP, size ? data : dummy.data(),
                              static_cast<uint32_t>(size)) == INVENT_OK);
    FUZZ_CHECK(invent_delete_inventory(h) == INVENT_OK);

    std::string value(reinterpret_cast<const char *>(data),
                      std::min<size_t>(size, INVENT_MAX_TLV_DATA));
    int32_t type = getApType();
    for (int32_t max : {0, 1, 2, 3, 8, 48}) {
        std::vector<int32_t> got(64, 0x7E7E7E7E), want(64, 0x7E7E7E7E);
        int32_t n = get_manuf_eirp(type, got.data(), max);
        FUZZ_CHECK(n == expected_list(value, max, want));
        FUZZ_CHECK(got == want);
    }
    return 0;
}
