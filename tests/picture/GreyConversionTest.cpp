/*
 * Checks the grey level of a colour and the in-place grey conversion of a picture control. X87Grey
 * is an independent reference that evaluates the weighted sum on the x87 unit at 64-bit precision
 * with round to nearest, rounding once per operation; GreyLevel and GreyLevelExact must both match
 * it for all 256³ colours, and the check is skipped where long double is not the 80-bit format.
 * Fixed cases pin down exact ties and near-ties. ConvertToGrey then runs on images that share
 * their pixels with a source bitmap, and the tests require that the source keeps its colours, each
 * pixel brings one repaint request, and a failed private copy leaves both images as they were.
 */
#include "picture/Exceptions.h"
#include "picture/FaultInjection.h"
#include "picture/GreyConversion.h"
#include "picture/TBitmap.h"
#include "picture/TCanvas.h"
#include "picture/TImage.h"
#include "picture/TStream.h"
#include "support/Bytes.h"
#include "support/Pictures.h"
#include "support/Rows.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

namespace {

// The weights as 80-bit extended numbers, built from their exact 64-bit
// significands: significand * 2^(exponent - 63).
long double weight(uint64_t significand, int exponent)
{
    // ldexp scales by a power of two without rounding, and a 64-bit significand converts exactly,
    // so the result is exact: weight(2^63, -1) is 2^63 × 2^-64 = 0.5.
    return std::ldexp(static_cast<long double>(significand), exponent - 63);
}

#if defined(__i386__) || defined(__x86_64__)
uint16_t fpuControlWord()
{
    uint16_t word = 0;
    __asm__ volatile("fnstcw %0" : "=m"(word));
    return word;
}

void setFpuControlWord(uint16_t word)
{
    __asm__ volatile("fldcw %0" : : "m"(word));
}

// 64-bit precision (PC = 11) and round to nearest (RC = 00) while the object
// lives; the previous mode afterwards.
class ExtendedPrecision {
public:
    ExtendedPrecision()
        : m_saved(fpuControlWord())
    {
        // Clears bits 8 to 11, the precision and rounding fields, then sets bits 8 and 9, giving
        // PC = 11 and leaving RC = 00.
        setFpuControlWord(static_cast<uint16_t>((m_saved & ~0x0F00) | 0x0300));
    }
    // Restored on destruction, so an ASSERT that leaves the test early still resets the unit for
    // the tests after it.
    ~ExtendedPrecision() { setFpuControlWord(m_saved); }

private:
    uint16_t m_saved;
};
constexpr bool hasX87 = true;
#else
class ExtendedPrecision { };
constexpr bool hasX87 = false;
#endif

// The rule evaluated on the x87 unit: each of the five operations rounds
// once to 64 significant bits, as every intermediate is stored.
class X87Grey {
public:
    X87Grey()
        : m_red(weight(0x999999999999999Aull, -2))
        , m_green(weight(0x970A3D70A3D70A3Dull, -1))
        , m_blue(weight(0xE147AE147AE147AEull, -4))
    {
    }

    int operator()(int red, int green, int blue) const
    {
        // volatile sends each value through memory, so the compiler can neither hold a wider or
        // fused intermediate nor reorder the sum; the order (r·R + g·G) + b·B matters because each
        // addition rounds.
        volatile long double r = red;
        volatile long double g = green;
        volatile long double b = blue;
        volatile long double p = r * m_red;
        volatile long double q = g * m_green;
        volatile long double s = p + q;
        volatile long double t = b * m_blue;
        volatile long double sum = s + t;
        // nearbyint uses the current rounding mode, asserted to be round to nearest, where ties go
        // to even: an exact 76.5 becomes 76.
        return static_cast<int>(std::nearbyint(static_cast<long double>(sum)));
    }

    long double red() const { return m_red; }
    long double green() const { return m_green; }
    long double blue() const { return m_blue; }

private:
    long double m_red;
    long double m_green;
    long double m_blue;
};

bool haveExtendedLongDouble(std::string* why)
{
    if (!hasX87 || std::numeric_limits<long double>::digits != 64) {
        *why = "long double has " + std::to_string(std::numeric_limits<long double>::digits)
            + " significand bits here, not the 64 of the x87 extended format: the independent check cannot run";
        return false;
    }
    return true;
}

Bytes extendedBytes(long double value)
{
    // Only the first 10 bytes hold the 80-bit value; any further storage of the long double is
    // padding and is left out of the comparison.
    Bytes bytes(10);
    std::memcpy(bytes.data(), &value, 10);
    return bytes;
}

TEST(GreyLevelTest, WeightsAreTheExtendedNumbersOfTheTable)
{
    std::string why;
    if (!haveExtendedLongDouble(&why))
        GTEST_SKIP() << why;
    X87Grey grey;
    // 0.3, 0.59 and 0.11 as 10 bytes in memory order.
    EXPECT_TRUE(BytesEqual({ 0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0xFD, 0x3F }, extendedBytes(grey.red())));
    EXPECT_TRUE(BytesEqual({ 0x3D, 0x0A, 0xD7, 0xA3, 0x70, 0x3D, 0x0A, 0x97, 0xFE, 0x3F }, extendedBytes(grey.green())));
    EXPECT_TRUE(BytesEqual({ 0xAE, 0x47, 0xE1, 0x7A, 0x14, 0xAE, 0x47, 0xE1, 0xFB, 0x3F }, extendedBytes(grey.blue())));
    // And each is the extended number nearest to its decimal value.
    EXPECT_EQ(grey.red(), 0.3L);
    EXPECT_EQ(grey.green(), 0.59L);
    EXPECT_EQ(grey.blue(), 0.11L);
}

TEST(GreyLevelTest, EveryColourAgreesWithTheX87Unit)
{
    std::string why;
    if (!haveExtendedLongDouble(&why))
        GTEST_SKIP() << why;
    ExtendedPrecision mode;
    ASSERT_EQ(std::fegetround(), FE_TONEAREST);
    X87Grey x87;

    // The two are counted apart so the two failure messages tell which function departs from the
    // reference.
    size_t fastWrong = 0;
    size_t exactWrong = 0;
    std::ostringstream firstWrong;
    for (int red = 0; red < 256; ++red) {
        for (int green = 0; green < 256; ++green) {
            for (int blue = 0; blue < 256; ++blue) {
                int expected = x87(red, green, blue);
                auto r = static_cast<uint8_t>(red);
                auto g = static_cast<uint8_t>(green);
                auto b = static_cast<uint8_t>(blue);
                int fast = GreyLevel(r, g, b);
                int exact = GreyLevelExact(r, g, b);
                // Descriptions stop once the counts reach 10, keeping the message short, while
                // counting goes on over all 16,777,216 colours.
                if ((fast != expected || exact != expected) && fastWrong + exactWrong < 10) {
                    firstWrong << " (" << red << ", " << green << ", " << blue << "): x87 " << expected << ", GreyLevel "
                               << fast << ", GreyLevelExact " << exact << ";";
                }
                fastWrong += fast != expected;
                exactWrong += exact != expected;
            }
        }
    }
    EXPECT_EQ(fastWrong, 0u) << "colours where GreyLevel differs; first:" << firstWrong.str();
    EXPECT_EQ(exactWrong, 0u) << "colours where GreyLevelExact differs; first:" << firstWrong.str();
}

struct GreyCase {
    const char* name;
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    uint8_t grey;
};
GRISAILLE_PRINT_ROW_BY_NAME(GreyCase)

class GreyLevelCaseTest : public ::testing::TestWithParam<GreyCase> { };

TEST_P(GreyLevelCaseTest, GivesTheLevelOfTheRule)
{
    const GreyCase& c = GetParam();
    EXPECT_EQ(GreyLevel(c.red, c.green, c.blue), c.grey);
    EXPECT_EQ(GreyLevelExact(c.red, c.green, c.blue), c.grey);
}

// Worked sums: PureGreen is 255 × 0.59 = 150.45, giving 150; PureBlue is 255 × 0.11 = 28.05,
// giving 28; White is 255 × (0.3 + 0.59 + 0.11) = 255.
INSTANTIATE_TEST_SUITE_P(Levels, GreyLevelCaseTest,
    ::testing::Values(GreyCase { "Black", 0, 0, 0, 0 }, GreyCase { "White", 255, 255, 255, 255 },
        // t is exactly 76.5: the tie goes to the even 76.
        GreyCase { "PureRedTieToEven", 255, 0, 0, 76 }, GreyCase { "PureGreen", 0, 255, 0, 150 },
        GreyCase { "PureBlue", 0, 0, 255, 28 },
        // t is exactly 1.5 and 2.5: ties to even.
        GreyCase { "TieOnePointFive", 5, 0, 0, 2 }, GreyCase { "TieTwoPointFive", 6, 1, 1, 2 },
        // t is exactly 27.5; double precision gives 27.
        GreyCase { "TieDoubleGetsWrong", 0, 44, 14, 28 },
        // The exact sums are 3.5 and 29.5 but t falls just below: rounding
        // the exact sum or double precision give 4 and 30.
        GreyCase { "JustBelowThreePointFive", 0, 5, 5, 3 }, GreyCase { "JustBelowTwentyNinePointFive", 0, 50, 0, 29 },
        // The exact sum is 14.5 but t lies just above it; the others give 14.
        GreyCase { "JustAboveFourteenPointFive", 24, 12, 2, 15 }),
    RowName {});

// Pictures converted through a picture control, as the Convert command does.
enum class Content { Colour24, Grey24, GreyTable8 };

struct PictureCase {
    const char* name;
    int width;
    int height;
    Content content;
};
GRISAILLE_PRINT_ROW_BY_NAME(PictureCase)

std::unique_ptr<TBitmap> makeSource(const PictureCase& c)
{
    switch (c.content) {
    case Content::Colour24:
        return MakeBitmap24(c.width, c.height, MixedColor);
    case Content::Grey24:
        return MakeBitmap24(c.width, c.height, [](int x, int y) {
            auto v = static_cast<uint8_t>(MixedColor(x, y));
            return RGB(v, v, v);
        });
    case Content::GreyTable8:
        return MakeGreyBitmap8(c.width, c.height, [](int x, int y) { return static_cast<uint8_t>(MixedColor(x, y)); });
    }
    // Reached only for a value outside the three enumerators.
    return nullptr;
}

class ConvertToGreyTest : public ::testing::TestWithParam<PictureCase> { };

TEST_P(ConvertToGreyTest, ConvertsEveryPixelInPlace)
{
    const PictureCase& c = GetParam();
    auto source = makeSource(c);
    // A BMP written once sets biClrUsed of an 8-bit record; the conversion
    // must clear it again.
    TMemoryStream scratch;
    source->WriteBitmapFile(scratch, false);
    const Bytes sourceBefore = PixelBlock(*source);

    TImage working;
    working.Picture().Bitmap().Assign(source.get());
    // The address of the shared image is kept so the test can tell whether the conversion made its
    // own copy.
    const TBitmapImage* shared = &working.Picture().Bitmap().Image();
    ASSERT_EQ(shared, &source->Image()) << "the working bitmap shares the source's pixels before the conversion";
    int repaints = 0;
    working.SetOnRepaintRequest([&repaints] { ++repaints; });

    ConvertToGrey(working);

    TBitmap& converted = working.Picture().Bitmap();
    EXPECT_TRUE(BytesEqual(sourceBefore, PixelBlock(*source))) << "the source keeps its colours";
    if (c.width == 0 || c.height == 0) {
        EXPECT_EQ(repaints, 0) << "nothing is written";
        EXPECT_EQ(&converted.Image(), shared) << "nothing is written, so nothing is copied";
        return;
    }
    EXPECT_NE(&converted.Image(), &source->Image()) << "the first write made the pixels the working bitmap's own";
    // One repaint per pixel: the 7 × 5 PaddedRows picture gives 35.
    EXPECT_EQ(repaints, c.width * c.height) << "each write notifies the picture and the control";
    EXPECT_EQ(converted.Image().header.biClrUsed, 0u);
    EXPECT_EQ(converted.PixelFormat(), source->PixelFormat());

    switch (c.content) {
    case Content::Grey24:
    case Content::GreyTable8:
        // Grey pixels keep their level, an 8-bit one its index.
        EXPECT_TRUE(BytesEqual(sourceBefore, PixelBlock(converted)));
        // The 8-bit picture keeps its colour table; its index bytes were compared unchanged above.
        EXPECT_EQ(converted.ColorTable(), source->ColorTable());
        break;
    case Content::Colour24: {
        int wrong = 0;
        for (int y = 0; y < c.height; ++y) {
            const uint8_t* row = converted.ConstScanLine(y);
            for (int x = 0; x < c.width; ++x) {
                TColor before = MixedColor(x, y);
                uint8_t grey = GreyLevel(GetRValue(before), GetGValue(before), GetBValue(before));
                // Each 24-bit pixel takes 3 bytes from the row start; padding at the end of a row
                // is never read, which matters for the 7-wide PaddedRows case.
                const uint8_t* p = row + 3 * x;
                if (p[0] != grey || p[1] != grey || p[2] != grey) {
                    if (++wrong <= 5)
                        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is not grey " << int(grey);
                }
            }
        }
        EXPECT_EQ(wrong, 0);
        break;
    }
    }
}

// PaddedRows has 7 × 3 = 21 pixel bytes per row, not a multiple of four, so its rows carry
// padding; NoColumns and NoRows take the early return.
INSTANTIATE_TEST_SUITE_P(Pictures, ConvertToGreyTest,
    ::testing::Values(PictureCase { "NoColumns", 0, 5, Content::Colour24 },
        PictureCase { "NoRows", 5, 0, Content::Colour24 }, PictureCase { "OnePixel", 1, 1, Content::Colour24 },
        PictureCase { "OneRow", 17, 1, Content::Colour24 }, PictureCase { "OneColumn", 1, 17, Content::Colour24 },
        PictureCase { "PaddedRows", 7, 5, Content::Colour24 }, PictureCase { "AllGrey", 9, 4, Content::Grey24 },
        PictureCase { "GreyTable", 9, 4, Content::GreyTable8 }),
    RowName {});

TEST(ConvertToGreyEmptyTest, EmptyPictureIsLeftWithoutGraphic)
{
    TImage working;
    int repaints = 0;
    working.SetOnRepaintRequest([&repaints] { ++repaints; });
    ConvertToGrey(working);
    EXPECT_EQ(working.Picture().Graphic(), nullptr) << "W = H = 0: the drawing surface is never asked for";
    EXPECT_EQ(repaints, 0);
}

// Runs over the library build with fault-injection points.
TEST(ConvertToGreyFailureTest, PrivateCopyWithoutMemoryLeavesBothPicturesAsTheyWere)
{
    auto source = MakeBitmap24(4, 3, MixedColor);
    const Bytes before = PixelBlock(*source);
    TImage working;
    working.Picture().Bitmap().Assign(source.get());
    // Arming the pixel-memory point makes allocating pixels fail; the conversion must then raise
    // EOutOfResources before it writes any pixel.
    FaultInjection::Arm(FaultPoint::PixelMemory);
    try {
        ConvertToGrey(working);
        ADD_FAILURE() << "nothing was raised";
    } catch (const EOutOfResources& e) {
        EXPECT_EQ(e.Message(), "Out of system resources");
    }
    // Disarmed before the checks so the tests that follow run without the fault.
    FaultInjection::DisarmAll();
    EXPECT_TRUE(BytesEqual(before, PixelBlock(*source)));
    EXPECT_TRUE(BytesEqual(before, PixelBlock(working.Picture().Bitmap()))) << "no pixel was written";
}

} // namespace
