// The constant tables may be read from any thread: several threads running
// the catalogue, capability and identity queries at once must get the
// answers one thread gets, and the ThreadSanitizer build (preset tsan) must
// see no race.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "apdesc.h"
#include "type_queries.hpp"
#include "apdesc_ap_type_counts.h"

namespace {

// Folds an answer of any type into one integer. A pointer is kept as its address, so two threads
// agree on a string only when they were handed the same object, not merely the same text. A
// negative number wraps the same way each time, so -1 still compares equal to -1.
template <typename T> void add(std::vector<uintptr_t> &out, T v)
{
    if constexpr (std::is_pointer_v<T>)
        out.push_back(reinterpret_cast<uintptr_t>(v));
    else
        out.push_back(static_cast<uintptr_t>(v));
}

// The capability and channel queries of every AP type.
void capabilities(std::vector<uintptr_t> &out)
{
    // Both ends of the range are included, so the queries also run with -1 and with AP_TYPE_COUNT
    // itself, the values just outside 0 to AP_TYPE_COUNT - 1.
    for (int32_t type = -1; type <= AP_TYPE_COUNT; ++type) {
        for (apdesc::test::type_query q : apdesc::test::type_queries)
            add(out, q(type));
        for (int32_t o = 0; o <= 2; ++o)
            add(out, ap_is_outdoor_ap(type, o));
        // The low three bits of sel are the three flags, so eight turns cover every combination:
        // sel 5 passes 1, 0, 1.
        for (int32_t sel = 0; sel < 8; ++sel)
            add(out, getApHwOpmode(type, sel & 1, (sel >> 1) & 1, (sel >> 2) & 1));
        const ap_hw_info *rec = getApHwInfoPtr(type);
        add(out, ap_is_lacp_radio(rec, 0));
        add(out, ap_is_lacp_radio(rec, 1));
        for (int32_t band = 0; band <= 2; ++band) {
            // Set afresh on each turn, so that a call that leaves them alone records null and 0,
            // not the previous band's list.
            const void *chans = nullptr;
            uint32_t num = 0;
            add(out, getApChanList(rec, band, 0, &chans, &num));
            add(out, chans);
            add(out, num);
            // Channels 1 and 6 belong to the 2.4 GHz band and the other three to 5 GHz, so the
            // range check meets channels of both for each band value.
            for (uint32_t ch : {1u, 6u, 36u, 149u, 165u})
                add(out, isChannelInBandRange(type, 0, band, 0, ch));
        }
        const char *name = getApString(type);
        add(out, ap_get_machine_boot_type_for_String(name));
        add(out, ap_get_machine_os_type_for_String(name));
        add(out, ap_get_kap_os_type_for_String(name));
        add(out, oem_get_conductor_switch_by_ap_type(type));
    }
}

// The identity getters and the model catalogue lookups by every name the
// catalogues hold (those that answer from the tables alone).
void identity(std::vector<uintptr_t> &out)
{
    // All of these take no argument and return a string, which lets one loop call them; what is
    // recorded is the address each returns.
    for (const char *(*get)(void) :
         {oem_get_name, oem_get_shortname, oem_get_legal, oem_get_website, oem_get_supportsite,
          oem_get_support_email, oem_get_licensesite, oem_get_domainname, oem_get_conductor_switch,
          oem_get_trademark, oem_get_osname, oem_get_oslongname, platform_get_flashdir,
          platform_get_vardir, platform_get_confdir, oem_get_build_number})
        add(out, get());
    add(out, oem_check_oui_on_assoc());
    for (int32_t i = 0; i < __n_sm_types; ++i) {
        const char *internal = __switch_models[i]->internal_model;
        add(out, oem_get_internal_model(internal));
        add(out, oem_get_x86_switch_model(internal));
        add(out, oem_get_cdevice_switch_model(internal, 0));
        add(out, oem_get_user_visible_license_model(internal));
        add(out, oem_get_oid(internal));
        add(out, oem_get_build_info(internal, "build_image"));
    }
    for (int32_t i = 0; i < __n_am_types; ++i) {
        add(out, oem_get_ap_oid(__ap_models[i]->internal_model));
        add(out, oem_ap_user_visible_model(__ap_models[i]->internal_model));
        add(out, oem_get_ap_internal_model(__ap_models[i]->user_visible_model));
    }
}

// One pass of every query over every AP type and model name, folded into
// a list of answers that can be compared between threads.
std::vector<uintptr_t> answers()
{
    // Lists are compared position by position, so each pass must push in the same order. The one
    // conditional push below depends on constant data and falls in the same places each time.
    std::vector<uintptr_t> out;
    for (int32_t type = -1; type <= AP_TYPE_COUNT; ++type) {
        const char *name = getApString(type);
        out.push_back(static_cast<uintptr_t>(getApTypeFromString(name)));
        // Building a string from a null pointer is undefined, so this relies on getApString giving
        // some text even for -1 and AP_TYPE_COUNT.
        std::string lower(name);
        for (char &c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        out.push_back(static_cast<uintptr_t>(getApTypeFromString(lower.c_str())));
        out.push_back(static_cast<uintptr_t>(getRegApIndexFromString(name)));
        out.push_back(static_cast<uintptr_t>(getRegApIndexFromType(type)));
        // The index trails the type by one, so these two lookups run from -2 up to AP_TYPE_COUNT -
        // 1.
        out.push_back(reinterpret_cast<uintptr_t>(getRegApString(type - 1)));
        out.push_back(static_cast<uintptr_t>(getAptypeFromRegApIndex(type - 1)));
        const ap_hw_info *rec = getApHwInfoPtr(type);
        out.push_back(reinterpret_cast<uintptr_t>(rec));
        // Left uninitialised on purpose of comparison: it is read only when the type has a record.
        ap_hw_info copy;
        out.push_back(static_cast<uintptr_t>(getApHwInfo(type, &copy)));
        if (rec != nullptr)
            // The copy is the record's bytes, padding included.
            // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
            out.push_back(std::memcmp(&copy, rec, sizeof copy) == 0);
        for (int32_t opmode = 0; opmode <= 8; ++opmode)
            out.push_back(reinterpret_cast<uintptr_t>(getApRadioHwInfoPtr(type, opmode)));
    }
    out.push_back(reinterpret_cast<uintptr_t>(getApHwInfoArray()));
    out.push_back(static_cast<uintptr_t>(getApHwInfoCount()));
    capabilities(out);
    identity(out);
    return out;
}

TEST(ConcurrentCatalogueReaders, SeeWhatOneThreadSees)
{
    // The reference answers are taken before a second thread exists.
    const std::vector<uintptr_t> expected = answers();
    constexpr int threads = 4;
    constexpr int passes = 20;
    // Holds every thread until the last one has arrived, so that their passes overlap instead of
    // running one after another.
    std::latch start(threads);
    // Sized before the threads start and never resized while they run. Each thread writes only its
    // own element, so no lock is needed.
    std::vector<std::vector<uintptr_t>> seen(threads);
    std::vector<std::thread> pool;
    pool.reserve(static_cast<size_t>(threads));
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < passes; ++i) {
                std::vector<uintptr_t> got = answers();
                if (got != expected) {
                    // Keeps the first list that differs and stops, so that the main thread can
                    // report it.
                    seen[t] = got;
                    return;
                }
            }
            // Marks a thread that saw no difference; an element left empty would fail the
            // comparison below.
            seen[t] = expected;
        });
    // The joins come before any read of seen: they order the threads' writes before the main
    // thread's checks.
    for (std::thread &th : pool)
        th.join();
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(seen[t], expected) << "thread " << t;
}

} // namespace
