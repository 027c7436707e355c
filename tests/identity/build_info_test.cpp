// Build information: prefixes by key, image and platform family by
// controller model, the build number.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "apdesc.h"
#include "catalogue_guard.hpp"

namespace {

TEST(BuildInfo, PrefixesWhateverTheModel)
{
    static const struct {
        const char *key;
        const char *expect;
    } cases[] = {
        {"build_prefix", "V"},
        {"t_build_prefix", "T_V"},
        {"c_build_prefix", "C_V"},
        {"f_build_prefix", "F_V"},
    };
    for (const auto &c : cases)
        for (const char *model_name : {"c7210", "", "nosuch", static_cast<const char *>(nullptr)}) {
            // std::string cannot be built from a null pointer, so the null case gets a text of its
            // own in the trace.
            SCOPED_TRACE(std::string(c.key) + " " + (model_name ? model_name : "(null)"));
            EXPECT_STREQ(oem_get_build_info(model_name, c.key), c.expect);
        }
    // Address comparison: the answer is the string of the __build_model record itself, for an
    // empty model name too.
    EXPECT_EQ(oem_get_build_info("", "build_prefix"), __build_model.build_prefix);
    EXPECT_EQ(oem_get_build_info("", "f_build_prefix"), __build_model.f_build_prefix);
    EXPECT_STREQ(__build_model.build_prefix, __oemdefs.prefix);
}

TEST(BuildInfo, ImageAndTypeOfAControllerModel)
{
    static const struct {
        const char *model_name;
        const char *key;
        const char *expect;
    } cases[] = {
        {"c7210", "build_image", "Stork"},
        {"c7210", "build_type", "skua"},
        {"mcva-50", "build_type", "x86"},
        {"ol-wc400", "build_image", "Egret"},
        // An older model has neither, like a model not in the catalogue.
        {"c800", "build_image", ""},
        {"c800", "build_type", ""},
        {"nosuch", "build_image", ""},
        {"C7210", "build_type", ""},
        {"", "build_image", ""},
        {nullptr, "build_image", ""},
        // Keys are exact.
        {"c7210", "BUILD_PREFIX", ""},
        {"c7210", "Build_image", ""},
        {"c7210", "build_image ", ""},
        {"c7210", "build", ""},
        {"c7210", "", ""},
        {"c7210", nullptr, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.model_name ? c.model_name : "(null)") + " " +
                     (c.key ? c.key : "(null)"));
        const char *got = oem_get_build_info(c.model_name, c.key);
        // A miss must give an empty string rather than null, for an unknown model, an unknown key
        // and a null argument alike.
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, c.expect);
    }
    apdesc::test::CatalogueGuard guard;
    // With the controller catalogue emptied, the image falls back to "" while the prefix stays
    // "V": prefixes do not depend on the catalogue.
    __n_sm_types = 0;
    EXPECT_STREQ(oem_get_build_info("c7210", "build_image"), "");
    EXPECT_STREQ(oem_get_build_info("c7210", "build_prefix"), "V");
}

TEST(BuildInfo, EveryCatalogueRowAnswersWithItsOwnFields)
{
    for (int32_t i = 0; i < __n_sm_types; ++i) {
        const switch_model *row = __switch_models[i];
        SCOPED_TRACE(row->internal_model);
        // The addresses are compared, so each row has to be reached by its own internal model. A
        // second row with the same internal model would be answered with the first one's strings.
        EXPECT_EQ(oem_get_build_info(row->internal_model, "build_image"), row->build_image);
        EXPECT_EQ(oem_get_build_info(row->internal_model, "build_type"), row->build_type);
    }
}

TEST(BuildInfo, BuildNumberIsADecimalInParentheses)
{
    std::string number = oem_get_build_number();
    EXPECT_EQ(number, OEM_BUILD_NUMBER);
    // The shortest form is "(", one digit and ")".
    ASSERT_GE(number.size(), 3u);
    EXPECT_EQ(number.front(), '(');
    EXPECT_EQ(number.back(), ')');
    // The search starts after the "(" and must meet its first non-digit at the closing
    // parenthesis: for "(123)" that is index 4, the size 5 minus 1.
    EXPECT_EQ(number.find_first_not_of("0123456789", 1), number.size() - 1);
    EXPECT_EQ(oem_get_build_number(), oem_get_build_number());
}

} // namespace
