// Capability queries over shipped and synthetic hardware definition records.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "apdesc.h"
#include "apdesc_sim.hpp"
#include "fixtures.hpp"
#include "type_queries.hpp"
#include "apdesc_ap_type_counts.h"

namespace {

using apdesc::test::SyntheticRecord;
using apdesc::test::type_queries;

using word_field = uint32_t ap_hw_info::*;

// One flag query with the place it should read: a pointer to member picks flags or flags2, and the
// mask picks the bit. The table written by hand and the one generated from the .def list share
// this type, so they can be compared row by row.
struct FlagCase {
    const char *name;
    int32_t (*query)(int32_t);
    word_field word;
    uint32_t mask;
};

// The bit each flag query reads, written out independently of the list.
const FlagCase flag_cases[] = {
    {"is_ap_ili_enable", is_ap_ili_enable, &ap_hw_info::flags, 1u << 3},
    {"ap_is_6g_capable", ap_is_6g_capable, &ap_hw_info::flags, 1u << 4},
    {"ap_is_mbo_capable", ap_is_mbo_capable, &ap_hw_info::flags, 1u << 5},
    {"ap_is_aes_gcm_capable", ap_is_aes_gcm_capable, &ap_hw_info::flags, 1u << 6},
    {"ap_is_wpa3_capable", ap_is_wpa3_capable, &ap_hw_info::flags, 1u << 8},
    {"ap_is_qca_based", ap_is_qca_based, &ap_hw_info::flags, 1u << 9},
    {"ap_is_brcm_based", ap_is_brcm_based, &ap_hw_info::flags, 1u << 10},
    {"ap_supports_dynamic_mode_change", ap_supports_dynamic_mode_change, &ap_hw_info::flags,
     1u << 11},
    {"ap_is_tri_radio_capable", ap_is_tri_radio_capable, &ap_hw_info::flags, 1u << 12},
    {"ap_is_dual5g_capable", ap_is_dual5g_capable, &ap_hw_info::flags, 1u << 13},
    {"ap_is_rsdb_capable", ap_is_rsdb_capable, &ap_hw_info::flags, 1u << 14},
    {"ap_has_tlv_inventory", ap_has_tlv_inventory, &ap_hw_info::flags, 1u << 19},
    {"ap_has_factory_cert", ap_has_factory_cert, &ap_hw_info::flags, 1u << 25},
    {"ap_requires_signed_images", ap_requires_signed_images, &ap_hw_info::flags, 1u << 29},
    {"ap_has_standard_serial_number", ap_has_standard_serial_number, &ap_hw_info::flags, 1u << 31},
    {"ap_is_veltspan_capable", ap_is_veltspan_capable, &ap_hw_info::flags2, 1u << 5},
    {"ap_supports_precise_radar_freq", ap_supports_precise_radar_freq, &ap_hw_info::flags2,
     1u << 9},
    {"ap_is_mobility_mp", ap_is_mobility_mp, &ap_hw_info::flags2, 1u << 10},
    {"ap_is_11mc_ap", ap_is_11mc_ap, &ap_hw_info::flags2, 1u << 11},
    {"ap_is_11ax_ap", ap_is_11ax_ap, &ap_hw_info::flags2, 1u << 12},
    {"ap_requires_mumimo_amsdu_war", ap_requires_mumimo_amsdu_war, &ap_hw_info::flags2, 1u << 21},
};

using FlagPredicates = SyntheticRecord;

// The flag queries as the library's list gives them.
const FlagCase listed_flag_queries[] = {
#define APDESC_FLAG_QUERY(name, word, mask) {#name, name, &ap_hw_info::word, mask},
#define APDESC_RECORD_QUERY(name)
#include "apdesc_type_queries.def"
#undef APDESC_FLAG_QUERY
#undef APDESC_RECORD_QUERY
};

TEST(FlagQueries, TheListNamesEachQuerysOwnBit)
{
    // Equal sizes catch a query that only the table written by hand has; the loop below catches a
    // listed one that it lacks.
    ASSERT_EQ(std::size(listed_flag_queries), std::size(flag_cases));
    for (const FlagCase &row : listed_flag_queries) {
        SCOPED_TRACE(row.name);
        const FlagCase *want = nullptr;
        for (const FlagCase &c : flag_cases)
            if (std::strcmp(c.name, row.name) == 0)
                want = &c;
        // Must be fatal, because the checks after it dereference want.
        ASSERT_NE(want, nullptr);
        EXPECT_EQ(row.query, want->query);
        EXPECT_TRUE(row.word == want->word);
        EXPECT_EQ(row.mask, want->mask);
    }
}

// Each query is tried with only its own bit set, then with every bit of both words set but its
// own. For mask 1 << 4 in flags, the words are 0x10 and 0, which must give 1, then 0xffffffef and
// 0xffffffff, which must give 0. A wrong bit or a wrong word fails one of the two.
TEST_F(FlagPredicates, EachReadsItsOwnBitOfItsOwnWord)
{
    for (const FlagCase &c : flag_cases) {
        SCOPED_TRACE(c.name);
        // The word the query must ignore, whichever of the two that is.
        word_field other = c.word == &ap_hw_info::flags ? &ap_hw_info::flags2 : &ap_hw_info::flags;
        rec().*c.word = c.mask;
        rec().*other = 0;
        EXPECT_EQ(c.query(type()), 1);
        rec().*c.word = ~c.mask;
        rec().*other = 0xffffffff;
        EXPECT_EQ(c.query(type()), 0);
    }
}

TEST(CapabilityQueries, NoRecordAnswersZero)
{
    // Unknown AP, outside the type table, a known type without a record.
    for (int32_t type : {0, -1, AP_TYPE_COUNT, 67}) {
        SCOPED_TRACE(type);
        // Holds for each query in the shared list, so one added there is covered here without a
        // new line.
        for (auto query : type_queries)
            EXPECT_EQ(query(type), 0);
        EXPECT_EQ(getApHwOpmode(type, 2, 1, 1), 0);
        EXPECT_EQ(ap_is_outdoor_ap(type, 0), 0);
    }
}

// What the shipped records say about their models.
TEST(CapabilityQueries, ShippedModels)
{
    // The values follow the order of the fields. usb_or_port is 1 if the model has a secure access
    // port or USB Ethernet: type 71 has 0 for the port and 1 here, so USB Ethernet alone is
    // enough.
    static const struct {
        int32_t type;
        int32_t tlv, serial, outdoor, radios, secure_port, usb_or_port, ext_antenna, ht, mumimo,
            tpm, ili;
    } cases[] = {
        {64, 0, 1, 0, 2, 0, 0, 1, 1, 0, 0, 0}, // REFBRD-A
        {65, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0}, // REFBRD-B: one band 2 radio without HT
        {66, 1, 1, 0, 1, 0, 0, 0, 1, 0, 1, 0}, // VN-303
        {69, 1, 1, 0, 2, 0, 0, 0, 1, 1, 1, 0}, // VN-503
        {71, 1, 1, 0, 2, 0, 1, 0, 1, 1, 1, 1}, // VN-505: USB Ethernet
        {74, 1, 1, 0, 2, 1, 1, 0, 1, 1, 1, 0}, // VN-515
        {77, 1, 1, 0, 2, 1, 1, 0, 1, 1, 1, 0}, // VN-535
        {79, 1, 1, 0, 2, 1, 1, 0, 1, 1, 1, 1}, // VN-555
        {83, 1, 1, 0, 2, 1, 1, 0, 1, 1, 1, 0}, // VN-575
        {85, 1, 1, 1, 2, 1, 1, 1, 1, 0, 1, 0}, // VN-577
        {88, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1}, // VN-587
        {96, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 0}, // VN-677
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(getApString(c.type));
        EXPECT_EQ(ap_has_tlv_inventory(c.type), c.tlv);
        EXPECT_EQ(ap_has_standard_serial_number(c.type), c.serial);
        EXPECT_EQ(ap_is_outdoor_ap(c.type, 0), c.outdoor);
        EXPECT_EQ(ap_get_num_radios(c.type), c.radios);
        EXPECT_EQ(ap_is_single_radio(c.type), c.radios == 1 ? 1 : 0);
        EXPECT_EQ(ap_has_secure_access_port(c.type), c.secure_port);
        EXPECT_EQ(ap_has_secure_access_and_usb_enet_port(c.type), c.usb_or_port);
        EXPECT_EQ(ap_is_ext_antenna_capable(c.type), c.ext_antenna);
        EXPECT_EQ(ap_is_ht_capable(c.type), c.ht);
        EXPECT_EQ(ap_has_mumimo(c.type), c.mumimo);
        EXPECT_EQ(ap_has_tpm(c.type), c.tpm);
        EXPECT_EQ(ap_has_tpm20(c.type), 0);
        EXPECT_EQ(ap_is_tpm_pseudo(c.type), 0);
        EXPECT_EQ(is_ap_ili_enable(c.type), c.ili);
        EXPECT_EQ(ap_has_radio_operations(c.type), 0);
        // No shipped record has operating-mode radio sets, whatever its family bits.
        EXPECT_EQ(getApHwOpmode(c.type, 2, 1, 1), 0);
        EXPECT_EQ(getApHwOpmode(c.type, 0, 0, 0), 0);
        const ap_hw_info *rec = getApHwInfoPtr(c.type);
        EXPECT_EQ(ap_is_lacp_radio(rec, 0), 0);
        // With selector 0 none of these models has an LACP radio. With selector 1 the answer must
        // follow the LACP bit of the second port, so the expected value is read from the record
        // itself.
        EXPECT_EQ(ap_is_lacp_radio(rec, 1), (rec->ports[1].flags & AP_PORT_FLAG_LACP) ? 1 : 0);
    }
    EXPECT_EQ(ap_is_dual5g_capable(79), 1);
}

using FieldPredicates = SyntheticRecord;

// The three queries treat an odd count differently: has_radios asks for nonzero, so -1 gives 1;
// single asks for exactly 1; and the count itself comes back unchanged, negative or not.
TEST_F(FieldPredicates, RadioCount)
{
    static const struct {
        int32_t num_radios, has_radios, single;
    } cases[] = {{-1, 1, 0}, {0, 0, 0}, {1, 1, 1}, {2, 1, 0}, {3, 1, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.num_radios);
        rec().num_radios = c.num_radios;
        EXPECT_EQ(ap_has_radios(type()), c.has_radios);
        EXPECT_EQ(ap_is_single_radio(type()), c.single);
        EXPECT_EQ(ap_get_num_radios(type()), c.num_radios);
    }
}

TEST_F(FieldPredicates, PortsRssiMeterAndOperatingModes)
{
    // A secure access port needs more than one Ethernet port, so 0, 1 and a negative count all
    // give 0.
    static const struct {
        int32_t num_eth_ports, secure;
    } ports[] = {{-1, 0}, {0, 0}, {1, 0}, {2, 1}, {3, 1}};
    for (const auto &c : ports) {
        SCOPED_TRACE(c.num_eth_ports);
        rec().num_eth_ports = c.num_eth_ports;
        EXPECT_EQ(ap_has_secure_access_port(type()), c.secure);
    }
    // Any nonzero value means a meter is there, a negative one included.
    for (int32_t meter : {0, 1, -7}) {
        rec().rssi_meter = meter;
        EXPECT_EQ(ap_has_rssi_meter(type()), meter != 0 ? 1 : 0);
    }

    // The record holds only a pointer to this local, so it must stay in scope while the queries
    // run. Radio operations need both a positive count and a table.
    ap_opmode_info mode{};
    rec().opmodes = &mode;
    static const struct {
        int32_t num_opmodes, has_operations;
    } modes[] = {{-1, 0}, {0, 0}, {1, 1}};
    for (const auto &c : modes) {
        SCOPED_TRACE(c.num_opmodes);
        rec().num_opmodes = c.num_opmodes;
        EXPECT_EQ(ap_has_radio_operations(type()), c.has_operations);
    }
    // A count without a table counts as no operating-mode sets.
    rec().opmodes = nullptr;
    EXPECT_EQ(ap_has_radio_operations(type()), 0);
}

TEST_F(FieldPredicates, TpmKinds)
{
    // Any nonzero kind counts as a TPM. Kind 4 alone is also pseudo and kind 5 alone is also TPM
    // 2.0, so 3 and 255 answer 1 to the first query only.
    static const struct {
        uint8_t tpm_type;
        int32_t tpm, tpm20, pseudo;
    } cases[] = {{0, 0, 0, 0}, {3, 1, 0, 0}, {4, 1, 0, 1}, {5, 1, 1, 0}, {255, 1, 0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.tpm_type));
        rec().tpm_type = c.tpm_type;
        EXPECT_EQ(ap_has_tpm(type()), c.tpm);
        EXPECT_EQ(ap_has_tpm20(type()), c.tpm20);
        EXPECT_EQ(ap_is_tpm_pseudo(type()), c.pseudo);
    }
}

// The reserved fields are filled with ones, so a query that took in their bytes as well would give
// a wrong number. The value 255 shows that the byte is not read as signed.
TEST_F(FieldPredicates, MaxSsidsIsTheOneByte)
{
    std::memset(rec().reserved_4144, 0xff, sizeof rec().reserved_4144);
    rec().reserved_4148 = 0xffffffff;
    for (int ssids : {0, 7, 16, 255}) {
        rec().max_ssids = static_cast<uint8_t>(ssids);
        EXPECT_EQ(ap_get_max_ssids(type()), ssids);
    }
}

using MachineTypes = SyntheticRecord;

TEST_F(MachineTypes, RunningApAndModelNames)
{
    // Values above 127 would come back negative if they were read as signed bytes.
    rec().machine_boot_type = 200;
    rec().machine_os_type = 25;
    rec().kap_os_type = 255;
    // These queries take no type and answer for the running AP, so the simulator must name the
    // synthetic type first. The _for_String forms below go by model name instead, here in lower
    // case.
    apdesc::sim::set_ap_type(type());
    EXPECT_EQ(ap_get_machine_boot_type(), 200);
    EXPECT_EQ(ap_get_machine_os_type(), 25);
    EXPECT_EQ(ap_get_kap_os_type(), 255);

    std::string name = getApString(type());
    for (char &ch : name)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(ap_get_machine_boot_type_for_String(name.c_str()), 200);
    EXPECT_EQ(ap_get_machine_os_type_for_String(name.c_str()), 25);
    EXPECT_EQ(ap_get_kap_os_type_for_String(name.c_str()), 255);
}

TEST(MachineTypesNoRecord, AnswerNone)
{
    // The unknown type, a type of the table without a record, and a number past the table must all
    // give the same answer.
    for (int32_t type : {0, 67, 500}) {
        SCOPED_TRACE(type);
        apdesc::sim::set_ap_type(type);
        EXPECT_EQ(ap_get_machine_boot_type(), AP_MACHINE_TYPE_NONE);
        EXPECT_EQ(ap_get_machine_os_type(), AP_MACHINE_TYPE_NONE);
        EXPECT_EQ(ap_get_kap_os_type(), AP_MACHINE_TYPE_NONE);
    }
    // "VN-303H" is a model of the type table without a record.
    static const char *const names[] = {"AP-UNKNOWN", "ap-unknown", "VN-303H",
                                        "no-such-ap", "",           nullptr};
    for (const char *name : names) {
        SCOPED_TRACE(name ? name : "(null)");
        EXPECT_EQ(ap_get_machine_boot_type_for_String(name), AP_MACHINE_TYPE_NONE);
        EXPECT_EQ(ap_get_machine_os_type_for_String(name), AP_MACHINE_TYPE_NONE);
        EXPECT_EQ(ap_get_kap_os_type_for_String(name), AP_MACHINE_TYPE_NONE);
    }
    // The number lies far above 255, the largest machine type used in these tests, so it cannot be
    // mistaken for one of them.
    EXPECT_EQ(AP_MACHINE_TYPE_NONE, 10066329);
    // A type with a record, set after those without one, must give its own values, so no earlier
    // answer may stick.
    apdesc::sim::set_ap_type(66);
    EXPECT_EQ(ap_get_machine_boot_type(), 25);
    EXPECT_EQ(ap_get_kap_os_type_for_String("vn-303"), 3);
}

using UsbEthernet = SyntheticRecord;

// ap_is_support_usb_enet reads the running AP while the other two take a type, so both are pointed
// at the same record. The last column is the OR of the two before it: USB with one port gives 1,
// 0, 1. The inverted masks set every other bit of flags2, to show that none of them counts.
TEST_F(UsbEthernet, RunningApAndSecureAccessPort)
{
    apdesc::sim::set_ap_type(type());
    static const struct {
        uint32_t flags2;
        int32_t num_eth_ports;
        int32_t usb, secure, secure_or_usb;
    } cases[] = {
        {AP_FLAG2_USB_ENET, 1, 1, 0, 1},
        {AP_FLAG2_USB_ENET, 2, 1, 1, 1},
        {~AP_FLAG2_USB_ENET, 1, 0, 0, 0},
        {~AP_FLAG2_USB_ENET, 2, 0, 1, 1},
        {0, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flags2 << " ports " << c.num_eth_ports);
        rec().flags2 = c.flags2;
        rec().num_eth_ports = c.num_eth_ports;
        EXPECT_EQ(ap_is_support_usb_enet(), c.usb);
        EXPECT_EQ(ap_has_secure_access_port(type()), c.secure);
        EXPECT_EQ(ap_has_secure_access_and_usb_enet_port(type()), c.secure_or_usb);
    }
    // Type 0 has no record, so the answer drops to 0 although the synthetic record is still
    // installed; type 71 then answers from its shipped record.
    apdesc::sim::set_ap_type(0);
    EXPECT_EQ(ap_is_support_usb_enet(), 0);
    apdesc::sim::set_ap_type(71);
    EXPECT_EQ(ap_is_support_usb_enet(), 1);
}

using OperatingMode = SyntheticRecord;

TEST_F(OperatingMode, FamilyAndSelectors)
{
    // The family bit in flags decides which selector is read. RSDB maps 2 to mode 1, 1 to mode 2
    // and anything else to 3; dual 5 GHz maps 1 to 4, else 5; tri-radio gives 7 for 1 and 6 for 0.
    // No family bit, or more than one, gives the base mode 0.
    static const struct {
        uint32_t family;
        int32_t rsdb, dual5g, tri;
        int32_t opmode;
    } cases[] = {
        {AP_FLAG_RSDB, 2, 0, 0, 1},
        {AP_FLAG_RSDB, 1, 0, 0, 2},
        {AP_FLAG_RSDB, 0, 0, 0, 3},
        {AP_FLAG_RSDB, 7, 1, 1, 3}, // only the family's own selector counts
        {AP_FLAG_DUAL5G, 0, 1, 0, 4},
        {AP_FLAG_DUAL5G, 0, 0, 0, 5},
        {AP_FLAG_DUAL5G, 2, 2, 1, 5},
        {AP_FLAG_TRI_RADIO, 0, 0, 1, 7},
        {AP_FLAG_TRI_RADIO, 2, 1, 0, 6},
        {AP_FLAG_RSDB | AP_FLAG_DUAL5G, 2, 1, 1, 0},
        {AP_FLAG_OPMODE_FAMILY, 2, 1, 1, 0},
        {0, 2, 1, 1, 0},
    };
    // One entry is enough: the query must find a positive count and a table before it looks at the
    // family, and otherwise answers 0.
    ap_opmode_info mode{};
    mode.opmode = 1;
    rec().opmodes = &mode;
    rec().num_opmodes = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << c.family << std::dec << " " << c.rsdb << c.dual5g << c.tri);
        // Bits outside the family field do not matter.
        rec().flags = c.family | ~AP_FLAG_OPMODE_FAMILY;
        EXPECT_EQ(getApHwOpmode(type(), c.rsdb, c.dual5g, c.tri), c.opmode);
    }

    // Without operating-mode radio sets only the base mode exists.
    rec().flags = AP_FLAG_RSDB;
    // RSDB with selector 2 gives mode 1 in the table above, so the 0 here can only come from the
    // count, and below from the null table.
    for (int32_t count : {0, -1}) {
        rec().num_opmodes = count;
        EXPECT_EQ(getApHwOpmode(type(), 2, 0, 0), 0);
    }
    rec().num_opmodes = 1;
    rec().opmodes = nullptr;
    EXPECT_EQ(getApHwOpmode(type(), 2, 0, 0), 0);
}

using Outdoor = SyntheticRecord;

TEST_F(Outdoor, OverrideAndRecord)
{
    // Override 1 forces indoor and 2 forces outdoor; any other value, 3 and -1 included, leaves
    // the answer to the record. There only exactly 1 means outdoor, so 2 and -1 in the record give
    // 0.
    static const struct {
        int32_t outdoor, override_, expect;
    } cases[] = {
        {1, 0, 1}, {1, 3, 1}, {1, -1, 1}, {1, 1, 0}, {1, 2, 1},  {0, 0, 0},
        {0, 3, 0}, {0, 2, 1}, {0, 1, 0},  {2, 0, 0}, {-1, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.outdoor << " override " << c.override_);
        rec().outdoor = c.outdoor;
        EXPECT_EQ(ap_is_outdoor_ap(type(), c.override_), c.expect);
    }
    // The overrides decide without a record.
    EXPECT_EQ(ap_is_outdoor_ap(0, 2), 1);
    EXPECT_EQ(ap_is_outdoor_ap(AP_TYPE_COUNT, 2), 1);
    // Type 96 ships as an outdoor model, so override 1 turns its answer round and 0 leaves it.
    // Type 69 is an indoor one, and 3 does not override it.
    EXPECT_EQ(ap_is_outdoor_ap(96, 1), 0);
    EXPECT_EQ(ap_is_outdoor_ap(96, 0), 1);
    EXPECT_EQ(ap_is_outdoor_ap(69, 3), 0);
}

// Where a capable radio sits decides which queries see it.
class RadioSets : public SyntheticRecord {
  protected:
    // Places for the capable radio: a slot in use or not in the base set, an entry in use or not
    // in the mode table, and an entry whose table the record does not point to.
    enum Where { base, base_unused, opmode, opmode_unused, opmode_no_table };

    // Kept in the fixture because the record points into it for as long as the test runs.
    ap_opmode_info modes[2] = {};

    // Two radios in use, one capable radio placed at `where`.
    ap_radio_hw_info &place(Where where)
    {
        // Two radios in use means slots 0 and 1, so radios[2] must be ignored. One operating mode
        // in use means modes[0], so whatever is in modes[1] must be ignored too.
        rec().num_radios = 2;
        modes[0].opmode = 1;
        modes[1].opmode = 2;
        rec().opmodes = modes;
        rec().num_opmodes = 1;
        switch (where) {
        case base:
            return rec().radios[1];
        case base_unused:
            return rec().radios[2];
        case opmode:
            return modes[0].radios[1];
        case opmode_unused:
            return modes[1].radios[0];
        case opmode_no_table:
            // The count stays at 1, so a query that trusted the count alone would follow a null
            // pointer.
            rec().opmodes = nullptr;
            return modes[0].radios[0];
        }
        // Each enumerator returns above; this gives a value outside the enum a defined result.
        return rec().radios[0];
    }
};

TEST_F(RadioSets, ExtAntennaHtAndMuMimo)
{
    static const struct {
        Where where;
        int32_t all_sets; // ext antenna and HT look at every radio set
        int32_t base_set; // MU-MIMO looks at the base set only
    } cases[] = {
        {base, 1, 1},          {base_unused, 0, 0},     {opmode, 1, 0},
        {opmode_unused, 0, 0}, {opmode_no_table, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.where);
        // One capability is set at a time, and all three queries are asked each time. The two that
        // do not match must give 0, which shows that no query reads another's field.
        for (int field = 0; field < 3; ++field) {
            // Clears the capability left by the round before. The type has to be written back
            // after it, and place() has to come later still, because the reset also wipes the
            // counts and the table pointer that it sets.
            rec() = ap_hw_info{};
            rec().ap_type = type();
            modes[0] = modes[1] = ap_opmode_info{};
            ap_radio_hw_info &radio = place(c.where);
            if (field == 0)
                radio.ext_antenna = 1;
            else if (field == 1)
                radio.ht_caps = AP_HT_CAP_HT;
            else
                radio.vht_caps = AP_VHT_CAP_MUMIMO;
            EXPECT_EQ(ap_is_ext_antenna_capable(type()), field == 0 ? c.all_sets : 0);
            EXPECT_EQ(ap_is_ht_capable(type()), field == 1 ? c.all_sets : 0);
            EXPECT_EQ(ap_has_mumimo(type()), field == 2 ? c.base_set : 0);
        }
    }
}

TEST_F(RadioSets, OtherBitsOfTheCapabilityWordsDoNotCount)
{
    ap_radio_hw_info &radio = place(base);
    // Every bit is set but the one that counts, so a test for a nonzero word would wrongly answer
    // 1.
    radio.ht_caps = ~AP_HT_CAP_HT;
    radio.vht_caps = ~AP_VHT_CAP_MUMIMO;
    EXPECT_EQ(ap_is_ht_capable(type()), 0);
    EXPECT_EQ(ap_has_mumimo(type()), 0);
}

TEST_F(RadioSets, NoRadiosInUse)
{
    for (int32_t count : {0, -1}) {
        // place() sets the radio count to 2, so the count under test has to be written after it.
        // Both the base set and the mode set hold an external antenna, and neither may be seen
        // when the count is 0 or negative.
        place(opmode).ext_antenna = 1;
        rec().radios[0].ext_antenna = 1;
        rec().radios[0].vht_caps = AP_VHT_CAP_MUMIMO;
        rec().num_radios = count;
        EXPECT_EQ(ap_is_ext_antenna_capable(type()), 0);
        EXPECT_EQ(ap_has_mumimo(type()), 0);
    }
}

// A radio count above the three slots of a radio set reads the three slots
// only: never the next entry or past the table.
TEST_F(RadioSets, CountAboveTheSlotsStaysInTheSet)
{
    // Each radio set has three slots, so a loop that ran to 5 would leave it.
    rec().num_radios = 5;
    // On the heap, so that a read past the one entry is caught.
    auto one = std::make_unique<ap_opmode_info>();
    one->opmode = 1;
    rec().opmodes = one.get();
    rec().num_opmodes = 1;
    EXPECT_EQ(ap_is_ext_antenna_capable(type()), 0);
    EXPECT_EQ(ap_is_ht_capable(type()), 0);
    // Slot 2 is the last one, and it must still be read: the count is cut down to three and does
    // not make the whole set invalid.
    one->radios[2].ht_caps = AP_HT_CAP_HT;
    EXPECT_EQ(ap_is_ht_capable(type()), 1);
}

using LacpRadio = SyntheticRecord;

TEST_F(LacpRadio, Rules)
{
    // A fast radio here has the VHT bit and four streams. The last two values each have only one
    // half of that, and must not count as fast.
    enum Fast { none, in_base, in_opmode, streams_only, vht_only };
    // Both answers are 0 unless there are at least two Ethernet ports and the second has LACP.
    // Then plain is 1 with three radios or a fast one, and inverted is its opposite: two slow
    // radios give 0 and 1, and two with one fast give 1 and 0.
    static const struct {
        const char *what;
        int32_t num_eth_ports;
        bool lacp;
        int32_t num_radios;
        Fast fast;
        int32_t plain, inverted;
    } cases[] = {
        {"one port", 1, true, 3, in_base, 0, 0},
        {"no ports", -1, true, 2, in_base, 0, 0},
        {"second port without LACP", 2, false, 3, in_base, 0, 0},
        {"three radios", 2, true, 3, none, 1, 0},
        {"three radios, fast", 2, true, 3, in_base, 1, 0},
        {"two radios", 2, true, 2, none, 0, 1},
        {"two radios, fast", 2, true, 2, in_base, 1, 0},
        {"two radios, fast in a mode set", 2, true, 2, in_opmode, 1, 0},
        {"four streams without VHT", 2, true, 2, streams_only, 0, 1},
        {"VHT with three streams", 2, true, 2, vht_only, 0, 1},
        {"one radio, fast", 3, true, 1, in_base, 1, 0},
    };
    ap_opmode_info mode{};
    mode.opmode = 3;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        rec().num_eth_ports = c.num_eth_ports;
        // Without LACP every other bit of the port's flags is set, so only that one bit may
        // decide.
        rec().ports[1].flags = c.lacp ? AP_PORT_FLAG_LACP : ~AP_PORT_FLAG_LACP;
        rec().num_radios = c.num_radios;
        rec().opmodes = &mode;
        rec().num_opmodes = 1;
        // Binding the reference before the next line clears both radios is fine, since the
        // clearing assigns to the same objects. It has to happen before the capability is written,
        // or a fast radio from the row before would remain.
        ap_radio_hw_info &radio = c.fast == in_opmode ? mode.radios[0] : rec().radios[0];
        rec().radios[0] = mode.radios[0] = ap_radio_hw_info{};
        radio.vht_caps = c.fast == streams_only ? 0 : c.fast == none ? 0 : AP_VHT_CAP_VHT;
        // Three streams go with none and vht_only, four with the rest. So streams_only ends up
        // with four streams and no VHT, and vht_only with VHT and three streams.
        radio.vht_streams = c.fast == vht_only || c.fast == none ? 3 : 4;
        EXPECT_EQ(ap_is_lacp_radio(&rec(), 0), c.plain);
        EXPECT_EQ(ap_is_lacp_radio(&rec(), 1), c.inverted);
        // Any nonzero selector asks the inverted question, not just 1.
        EXPECT_EQ(ap_is_lacp_radio(&rec(), -5), c.inverted);

        // A copy gives the same answers.
        ap_hw_info copy{};
        // The row with the fast radio in a mode set must hold for the copy too, so the mode table
        // has to be reachable from it.
        ASSERT_EQ(getApHwInfo(type(), &copy), 1);
        EXPECT_EQ(ap_is_lacp_radio(&copy, 0), c.plain);
    }
    // A null record gives 0 for both selectors, so the inverted question does not turn a missing
    // record into a 1.
    EXPECT_EQ(ap_is_lacp_radio(nullptr, 0), 0);
    EXPECT_EQ(ap_is_lacp_radio(nullptr, 1), 0);
}

} // namespace
