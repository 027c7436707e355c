// The constant tables may be read from any thread: several threads running
// the catalogue queries at once must get the answers one thread gets, and
// the ThreadSanitizer build (preset tsan) must see no race.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "apdesc.h"

namespace
{

// One pass of every query over every AP type and model name, folded into
// a list of answers that can be compared between threads.
std::vector<uintptr_t> answers()
{
    std::vector<uintptr_t> out;
    for (int32_t type = -1; type <= AP_TYPE_COUNT; ++type) {
        const char *name = getApString(type);
        out.push_back(static_cast<uintptr_t>(getApTypeFromString(name)));
        std::string lower(name);
        for (char &c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        out.push_back(static_cast<uintptr_t>(getApTypeFromString(lower.c_str())));
        out.push_back(static_cast<uintptr_t>(getRegApIndexFromString(name)));
        out.push_back(static_cast<uintptr_t>(getRegApIndexFromType(type)));
        out.push_back(reinterpret_cast<uintptr_t>(getRegApString(type - 1)));
        out.push_back(static_cast<uintptr_t>(getAptypeFromRegApIndex(type - 1)));
        const ap_hw_info *rec = getApHwInfoPtr(type);
        out.push_back(reinterpret_cast<uintptr_t>(rec));
        ap_hw_info copy;
        out.push_back(static_cast<uintptr_t>(getApHwInfo(type, &copy)));
        if (rec != nullptr)
            out.push_back(std::memcmp(&copy, rec, sizeof copy) == 0);
        for (int32_t opmode = 0; opmode <= 8; ++opmode)
            out.push_back(reinterpret_cast<uintptr_t>(getApRadioHwInfoPtr(type, opmode)));
    }
    out.push_back(reinterpret_cast<uintptr_t>(getApHwInfoArray()));
    out.push_back(static_cast<uintptr_t>(getApHwInfoCount()));
    return out;
}

TEST(ConcurrentCatalogueReaders, SeeWhatOneThreadSees)
{
    const std::vector<uintptr_t> expected = answers();
    constexpr int threads = 4;
    constexpr int passes = 20;
    std::latch start(threads);
    std::vector<std::vector<uintptr_t>> seen(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < passes; ++i) {
                std::vector<uintptr_t> got = answers();
                if (got != expected) {
                    seen[t] = got;
                    return;
                }
            }
            seen[t] = expected;
        });
    for (std::thread &th : pool)
        th.join();
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(seen[t], expected) << "thread " << t;
}

} // namespace
