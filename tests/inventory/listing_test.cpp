// The store's messages and its two listings.
#include <gtest/gtest.h>

#include <string>

#include "image_bytes.hpp"
#include "support.hpp"

namespace
{

using namespace apdesc::test;

TEST(InventError, MessagesOfTheResultCodes)
{
    static const struct {
        int32_t code;
        const char *text;
    } cases[] = {
        {INVENT_OK, "Success"},
        {INVENT_ERR_CRC, "Bad CRC"},
        {INVENT_ERR_MAGIC, "Bad magic number"},
        {INVENT_ERR_FORMAT, "Unknown format"},
        {INVENT_ERR_NO_FREE_TLV, "No free TLVs"},
        {INVENT_ERR_NO_ROOM, "No room in buffer"},
        {INVENT_ERR_NO_CARD, "No card for reparent"},
        {INVENT_ERR_TOO_MANY, "Too many inventories"},
        {INVENT_ERR_NOT_FOUND, "Not found"},
        {INVENT_ERR_IN_USE, "Handle in use"},
        {-10, "Error 10\n"},
        {1, "Error 4294967295\n"},
        {INT32_MIN, "Error 2147483648\n"},
        {INT32_MAX, "Error 2147483649\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(invent_error(c.code), c.text);
    }
}

TEST(InventError, CodesOutsideTheTableShareOneScratch)
{
    const char *first = invent_error(-10);
    const char *second = invent_error(-11);
    EXPECT_EQ(first, second);
    EXPECT_STREQ(second, "Error 11\n");
    EXPECT_EQ(invent_error(-1), invent_error(-1)) << "table messages are constants";
}

} // namespace
