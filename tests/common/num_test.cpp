/*
 * Tests the numeric helpers: big-endian byte packing, 64-bit arithmetic with fixed answers for
 * zero divisors, text in bases 8, 10 and 16, grouped number fields, data sizes with units,
 * transfer rates, percentages and ratios, and size parsing with unit suffixes. NumTest sets number
 * format 1 before each test, which groups with commas and marks decimals with a point. One case
 * switches to format 5, where the two marks swap. Unit texts come from the message catalog once
 * one is open; a catalog built with gencat at setup shows this and the built-in fallback.
 */
#include "common/ut/num.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "common/nls/locale.h"
#include "testutil/scratchdir.h"
#include "testutil/messagecapture.h"

namespace {

class NumTest : public ::testing::Test {
protected:
    // Reset before every test, since FieldFormatting switches to format 5.
    void SetUp() override { setNumberFmt(1); }
};

TEST(ByteOrder, BigEndianRoundTrips) {
    unsigned char buf[8];
    // SetEight stores the most significant byte first, so 0x0102030405060708 gives the bytes 1 to
    // 8 in order.
    SetEight(buf, 0x0102030405060708ull);
    const unsigned char eight[] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(memcmp(buf, eight, 8), 0);
    EXPECT_EQ(GetEight(buf), 0x0102030405060708ull);

    struct Case {
        uint32_t value;
        unsigned char bytes[4];
    };
    const Case fours[] = {{0xDEADBEEF, {0xDE, 0xAD, 0xBE, 0xEF}}, {1, {0, 0, 0, 1}},
                          {0x80000000u, {0x80, 0, 0, 0}}};
    for (const Case& c : fours) {
        SetFour(buf, c.value);
        EXPECT_EQ(memcmp(buf, c.bytes, 4), 0);
        EXPECT_EQ(GetFour(c.bytes), c.value);
        // Only the round trip of psSetFour and psGetFour is checked, not their byte layout.
        psSetFour(buf, c.value);
        EXPECT_EQ(psGetFour(buf), c.value);
    }
    const unsigned char ffff[] = {0xFF, 0xFF};
    EXPECT_EQ(GetTwo(ffff), 65535);
    SetTwo(buf, 0x1234);
    EXPECT_EQ(buf[0], 0x12);
    EXPECT_EQ(buf[1], 0x34);
    EXPECT_EQ(psGetTwo(buf), 0x1234);
    SetEight(buf, UINT64_MAX);
    EXPECT_EQ(GetEight(buf), UINT64_MAX);
}

TEST(Arithmetic, FixedAnswersAtZero) {
    struct PercentCase {
        uint64_t part, whole, expected;
    };
    // Percent64 gives 100 whenever whole is 0, even for part 0. Otherwise it truncates, so 1 of 3
    // gives 33.
    const PercentCase percents[] = {{5, 0, 100}, {0, 0, 100}, {0, 7, 0}, {1, 3, 33}, {50, 200, 25}};
    for (const PercentCase& c : percents) EXPECT_EQ(Percent64(c.part, c.whole), c.expected);

    struct DivCase {
        uint64_t a, b, quotient, remainder;
    };
    // Division by zero returns 0 and also writes 0 to the remainder, replacing the 99.
    const DivCase divs[] = {{7, 0, 0, 0}, {7, 2, 3, 1}, {0, 5, 0, 0}};
    for (const DivCase& c : divs) {
        unsigned long long remainder = 99;
        EXPECT_EQ(Div64(c.a, c.b, &remainder), c.quotient);
        EXPECT_EQ(remainder, c.remainder);
    }
    EXPECT_DOUBLE_EQ(Div64byU64(7, 0), 0.0);
    EXPECT_DOUBLE_EQ(Div64byU32(3, 2), 1.5);
    unsigned short overflow = 5;
    // 2^63 times 4 does not fit in 64 bits. The call returns 0 and writes 0 to overflow.
    EXPECT_EQ(Mul64(1ull << 63, 4, &overflow), 0u);
    EXPECT_EQ(overflow, 0);
    // Make160 puts a small value in word[4], and Set160 fills the words from word[0] onward.
    uint160_t value = Make160(9);
    EXPECT_EQ(value.word[4], 9u);
    EXPECT_EQ(value.word[0], 0u);
    EXPECT_EQ(Set160(1, 2, 3, 4, 5).word[0], 1u);
}

TEST(Arithmetic, TextInThreeBases) {
    char buf[32];
    struct Case {
        uint64_t value;
        int base;
        const char* text;
    };
    const Case cases[] = {{255, 16, "FF"}, {255, 8, "377"}, {255, 10, "255"},
                          {UINT64_MAX, 10, "18446744073709551615"}};
    for (const Case& c : cases) {
        EXPECT_STREQ(I64toCh(c.value, buf, sizeof buf, c.base), c.text);
        EXPECT_EQ(ChtoI64(c.text, c.base), c.value);
    }
    strcpy(buf, "unchanged");
    // Base 2 is refused with null and the buffer left as it was. A 2-byte buffer is too small for
    // "255".
    EXPECT_EQ(I64toCh(255, buf, sizeof buf, 2), nullptr);
    EXPECT_STREQ(buf, "unchanged");
    EXPECT_EQ(I64toCh(255, buf, 2, 10), nullptr);
    // Parsing skips leading blanks and stops at the first character that is not a digit of the
    // base, so "12x" gives 12 and "10" in base 2 gives 0.
    EXPECT_EQ(ChtoI64("  ff", 16), 255u);
    EXPECT_EQ(ChtoI64("12x", 10), 12u);
    EXPECT_EQ(ChtoI64("10", 2), 0u);
}

TEST_F(NumTest, GroupedCounts) {
    struct Case {
        uint64_t value;
        unsigned char size;
        const char* expected;  // null: too small
    };
    // The null cases are one byte short and must leave the buffer untouched. "1,234" needs 6 bytes
    // with the terminator, and the 26 characters of grouped UINT64_MAX need 27.
    const Case cases[] = {
        {999, 10, "999"},           {1000, 10, "1,000"}, {1234567, 20, "1,234,567"},
        {1234, 5, nullptr},         {1234, 6, "1,234"},  {0, 2, "0"},
        {UINT64_MAX, 27, "18,446,744,073,709,551,615"},  {UINT64_MAX, 26, nullptr},
    };
    for (const Case& c : cases) {
        char out[40] = "untouched";
        char* result = numFormatUint64ToString(c.value, out, c.size);
        if (c.expected == nullptr) {
            EXPECT_EQ(result, nullptr) << c.value;
            EXPECT_STREQ(out, "untouched");
        } else {
            EXPECT_STREQ(result, c.expected) << c.value;
        }
    }
    wchar_t wide[16];
    // The wide-character overload groups the same way.
    EXPECT_STREQ(numFormatUint64ToString(1234567, wide, 16), L"1,234,567");
}

TEST_F(NumTest, FieldFormatting) {
    struct Case {
        int64_t value;  // signed values go through the Int32 form
        bool isSigned;
        unsigned char width;
        unsigned char decimals;
        const char* number;
    };
    const Case cases[] = {
        {-1234567, true, 50, 0, "-1,234,567"}, {-123456, true, 50, 0, "-123,456"},
        {5, false, 40, 2, "0.05"},             {0, false, 40, 2, "0.00"},
        {150, false, 40, 2, "1.50"},           {123456789, false, 40, 2, "1,234,567.89"},
        {4294967295u, false, 40, 0, "4,294,967,295"}, {-5, true, 40, 2, "-0.05"},
    };
    for (const Case& c : cases) {
        char out[64];
        // The number is right-aligned in a field of width - 1 characters, and the returned pointer
        // is where it starts. For example, "0.05" in width 40 starts at offset 39 - 4 = 35.
        char* number = c.isSigned
                           ? numFormatInt32ToString(static_cast<int32_t>(c.value), out, c.width, c.decimals)
                           : numFormatUint32ToString(static_cast<uint32_t>(c.value), out, c.width,
                                                     c.decimals);
        ASSERT_NE(number, nullptr) << c.value;
        EXPECT_STREQ(number, c.number);
        EXPECT_EQ(strlen(out), c.width - 1u) << "field is width - 1 characters";
        EXPECT_EQ(number - out, static_cast<long>(c.width - 1 - strlen(c.number)));
    }
    char out[8];
    // Width 1 leaves no room, a null buffer fails, and "1,234,567" has 9 characters, too many for
    // width 8.
    EXPECT_EQ(numFormatUint32ToString(5, out, 1, 0), nullptr);
    EXPECT_EQ(numFormatUint32ToString(5, static_cast<char*>(nullptr), 10, 0), nullptr);
    EXPECT_EQ(numFormatUint32ToString(1234567, out, 8, 0), nullptr);
    wchar_t wide[40];
    EXPECT_STREQ(numFormatInt32ToString(-1234, wide, 40, 0), L"-1,234");

    setNumberFmt(5);
    char wider[9];
    // 123456 with 2 decimals gives "1.234,56", 8 characters, exactly filling width 9 - 1.
    EXPECT_STREQ(numFormatUint32ToString(123456, wider, 9, 2), "1.234,56");
}

TEST_F(NumTest, DataSizesInUnits) {
    struct Case {
        uint64_t bytes;
        const char* text;
    };
    // Below 1024 the count is shown in bytes with grouping. From 1024 on it is divided by the
    // largest power of 1024 that fits, up to PB, with two decimals: 1536 / 1024 gives 1.50 KB, and
    // UINT64_MAX, just under 2^64 = 16384 PB, rounds to 16,384.00 PB.
    const Case cases[] = {
        {0, "0 bytes"},          {1023, "1,023 bytes"},        {1024, "1.00 KB"},
        {1536, "1.50 KB"},       {(1ull << 20) * 3, "3.00 MB"}, {(1ull << 30) * 5 / 2, "2.50 GB"},
        {1ull << 40, "1.00 TB"}, {(1ull << 50) * 2, "2.00 PB"}, {UINT64_MAX, "16,384.00 PB"},
    };
    for (const Case& c : cases) {
        char out[48];
        char* text = numFormatUint64ToMegKB(c.bytes, out, 30);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.text) << c.bytes;
        EXPECT_EQ(strlen(out), 29u);
    }
    char out[64];
    // Size 49 is refused. Size 8 holds the 7 characters of "1.00 TB" plus the terminator, and size
    // 7 does not.
    EXPECT_EQ(numFormatUint64ToMegKB(1, out, 49), nullptr);
    EXPECT_STREQ(numFormatUint64ToMegKB(1ull << 40, out, 8), "1.00 TB");
    EXPECT_EQ(numFormatUint64ToMegKB(1ull << 40, out, 7), nullptr);
    wchar_t wide[48];
    EXPECT_STREQ(numFormatUint64ToMegKB(1536, wide, 20), L"1.50 KB");
    EXPECT_EQ(wcslen(wide), 19u);
}

// The unit texts come from the catalog once it is open (leading blanks of a text dropped).
class NumCatalogTest : public MessageFixture {
protected:
    void SetUp() override {
        // The catalog has texts for 477, 482 and 480 only, which give the byte, KiB and MiB units.
        // GB has no text, so its built-in text is used. system fails the setup if gencat cannot
        // build the catalog.
        const std::string catDir = dir_.path() + "/en_US";
        ASSERT_EQ(0, mkdir(catDir.c_str(), 0700));
        dir_.write("units.msg",
                   "$set 1\n$quote \"\n"
                   "477 \"ZLD0477Z \\001 Oktette\"\n482 \"ZLD0482Z \\001 KiB\"\n480 \"ZLD0480Z \\001MiB\"\n");
        const std::string command = "gencat " + catDir + "/units.cat " + dir_.file("units.msg");
        ASSERT_EQ(0, system(command.c_str()));
        ASSERT_EQ(0, startMessages(dir_.path().c_str(), "units.cat"));
        setNumberFmt(1);
    }
    ScratchDir dir_;
};

TEST_F(NumCatalogTest, UnitTextsComeFromTheCatalogWithTheBuiltInOnesAsFallback) {
    struct Case {
        uint64_t bytes;
        const char* text;
    };
    const Case cases[] = {
        {12, "12 Oktette"}, {1536, "1.50 KiB"}, {(1ull << 20) * 3, "3.00 MiB"}, {1ull << 30, "1.00 GB"},
    };
    for (const Case& c : cases) {
        char out[48];
        char* text = numFormatUint64ToMegKB(c.bytes, out, 30);
        ASSERT_NE(text, nullptr) << c.bytes;
        EXPECT_STREQ(text, c.text) << c.bytes;
        EXPECT_EQ(strlen(out), 29u) << c.bytes;
    }
}

TEST_F(NumTest, RatesPercentagesAndRatios) {
    char out[40];
    // Zero elapsed time gives 0.00 instead of dividing by zero. The cases fit bytes / 1024 per
    // million time units: 2,048,000 bytes is 2,000 KB, and over 2,000,000 units that gives
    // 1,000.00.
    EXPECT_STREQ(numCalcXferRate(1000, 0, out, sizeof out), "0.00");
    EXPECT_STREQ(numCalcXferRate(2048 * 1000, 2000000, out, sizeof out), "1,000.00");
    char small[4];
    // A 4-byte buffer cuts the text to "1,0" instead of failing.
    EXPECT_STREQ(numCalcXferRate(2048 * 1000, 2000000, small, sizeof small), "1,0");
    wchar_t wide[40];
    EXPECT_STREQ(numCalcXferRate(10240, 1000000, wide, 40), L"10.00");
    EXPECT_DOUBLE_EQ(numCalcOnlyXferRate(2048, 0), 0.0);
    EXPECT_DOUBLE_EQ(numCalcOnlyXferRate(2048, 500000), 4.0);

    struct PercentCase {
        double done;
        uint32_t total;
        int expected;
    };
    // The percentage is not linear, since 50 of 100 gives 70. Done at or above total caps at 99, a
    // negative done gives 0, and total 0 gives 0.
    const PercentCase percents[] = {{50, 100, 70}, {100, 100, 99}, {150, 100, 99},
                                    {-5, 100, 0},  {5, 0, 0}};
    for (const PercentCase& c : percents)
        EXPECT_EQ(numCalcXferPercentage(c.done, c.total), c.expected) << c.done;

    struct RatioCase {
        uint64_t before, after, expected;
    };
    // The ratio is the saving in hundredths of a percent: 1000 down to 250 saves 75%, giving 7500.
    // Growth gives 0, after 0 gives 10000 and before 0 gives 0. The large cases show no overflow,
    // and halving UINT64_MAX gives 5001.
    const RatioCase ratios[] = {{1000, 250, 7500}, {0, 5, 0}, {100, 200, 0},
                                {1000, 0, 10000},  {UINT64_MAX, UINT64_MAX / 2, 5001},
                                {1ull << 60, 1ull << 59, 5000},  {1ull << 52, 1ull << 50, 7500}};
    for (const RatioCase& c : ratios)
        EXPECT_EQ(numReductionRatioX10k(c.before, c.after), c.expected) << c.before;
}

TEST(SizeParsing, UnitsAndLimits) {
    struct Case {
        const char* text;
        int rc;
        uint64_t value;
    };
    // The suffixes seen here (K, M, G, T, E, upper or lower case, with an optional B) multiply by
    // powers of 1024. A 0x or 0 prefix selects hex or octal. "15E" fits, but "16E" and 2^54 K both
    // equal 2^64 and fail. After a failure the value differs by case: 10 for "10X", UINT64_MAX for
    // the overlong number, 42 for the empty text, 0 otherwise.
    const Case cases[] = {
        {"10K", 0, 10240},
        {"1g", 0, 1ull << 30},
        {"16E", RC_INVALID_VALUE, 0},
        {"15E", 0, 15ull << 60},
        {"10X", RC_INVALID_VALUE, 10},
        {"0x10", 0, 16},
        {"010", 0, 8},
        {"7b", 0, 7},
        {"5", 0, 5},
        {"3TB", 0, 3ull << 40},
        {"", RC_INVALID_VALUE, 42},
        {"99999999999999999999", RC_INVALID_VALUE, UINT64_MAX},
        {"18014398509481983K", 0, 18014398509481983ull << 10},  // 2^54 - 1
        {"18014398509481984K", RC_INVALID_VALUE, 0},        // 2^54
        {"-5", RC_INVALID_VALUE, 0},
        {" -1K", RC_INVALID_VALUE, 0},
        {"K", RC_INVALID_VALUE, 0},
        {" 12", 0, 12},
    };
    for (const Case& c : cases) {
        uint64_t value = 42;
        EXPECT_EQ(numFormatStringToUint64(c.text, &value), c.rc) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    // A null text with a null result pointer fails with RC_INVALID_VALUE.
    EXPECT_EQ(numFormatStringToUint64(static_cast<const char*>(nullptr), nullptr),
              RC_INVALID_VALUE);
    uint64_t value = 0;
    EXPECT_EQ(numFormatStringToUint64(L"2M", &value), 0);
    EXPECT_EQ(value, 2ull << 20);
}

}  // namespace
