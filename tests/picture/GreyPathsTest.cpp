// A control whose changes nobody outside watches converts its rows directly;
// one that is watched goes pixel by pixel with a notification each. Both must
// leave the same bytes.
#include "picture/GreyConversion.h"
#include "picture/TBitmap.h"
#include "picture/TImage.h"

#include "support/Rows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// One parameter row: the pixel format and size of the source bitmap, with a name that the row
// printer shows.
struct PictureCase {
    std::string name;
    TPixelFormat format;
    int width;
    int height;
    bool colourTable; // An 8-bit table of colours with repeated entries.
};
GRISAILLE_PRINT_ROW_BY_NAME(PictureCase);


// Builds a 256-entry table: a grey ramp when colours is false, otherwise entries whose components
// differ. v / 2 * 2 makes the second component repeat in pairs, so entries 4 and 5 both give 4. v
// * 3 wraps past 255, so entry 86 gives 2.
std::vector<RGBQuad> testTable(bool colours)
{
    std::vector<RGBQuad> table(256);
    for (int i = 0; i < 256; ++i) {
        auto v = static_cast<uint8_t>(i);
        table[static_cast<size_t>(i)] = colours ? RGBQuad { static_cast<uint8_t>(v * 3), static_cast<uint8_t>(v / 2 * 2), v, 0 }
                                                : RGBQuad { v, v, v, 0 };
    }
    return table;
}

void fill(TBitmap& bitmap, const PictureCase& c)
{
    bitmap.SetPixelFormat(c.format);
    // Only the 8-bit format gets a colour table.
    if (c.format == pf8bit)
        bitmap.SetColorTable(testTable(c.colourTable));
    bitmap.SetSize(c.width, c.height);
    for (int y = 0; y < c.height; ++y) {
        uint8_t* row = bitmap.ScanLine(y);
        // Writes every byte up to Stride, padding included, in a pattern that varies by column and
        // row. In row 0, byte 1 is 37 + 11 = 48 and byte 7 wraps: 270 becomes 14.
        for (size_t i = 0; i < bitmap.Stride(); ++i)
            row[i] = static_cast<uint8_t>(i * 37 + static_cast<size_t>(y) * 101 + 11);
    }
}

std::vector<uint8_t> pixelBytes(const TBitmap& bitmap)
{
    const TBitmapImage& image = bitmap.Image();
    // Copies the whole block of ImageSize bytes, so padding is compared as well.
    return { image.bits, image.bits + image.ImageSize() };
}

class GreyPaths : public testing::TestWithParam<PictureCase> { };

TEST_P(GreyPaths, WatchedAndUnwatchedControlsGiveTheSameBytes)
{
    const PictureCase& c = GetParam();
    TBitmap source;
    fill(source, c);
    // Kept to prove afterwards that converting either control never wrote through the pixels it
    // shared with the source.
    const std::vector<uint8_t> original = pixelBytes(source);

    TImage quiet;
    quiet.Picture().Bitmap().Assign(&source);
    // No repaint handler is set, so nothing outside watches this control's changes.
    ConvertToGrey(quiet);

    TImage watched;
    watched.Picture().Bitmap().Assign(&source);
    int repaints = 0;
    // With a repaint handler set, the control is watched and the conversion goes pixel by pixel.
    watched.SetOnRepaintRequest([&] { ++repaints; });
    ConvertToGrey(watched);

    auto& quietBitmap = static_cast<TBitmap&>(*quiet.Picture().Graphic());
    auto& watchedBitmap = static_cast<TBitmap&>(*watched.Picture().Graphic());
    EXPECT_EQ(pixelBytes(quietBitmap), pixelBytes(watchedBitmap));
    EXPECT_EQ(repaints, c.width * c.height) << "one change notification per pixel written";
    EXPECT_EQ(pixelBytes(source), original) << "the shared source keeps its colours";
    EXPECT_NE(&quietBitmap.Image(), &source.Image());
    // After conversion the bitmap reports no colour-table entries in use, even in the 8-bit cases.
    EXPECT_EQ(quietBitmap.Image().header.biClrUsed, 0u);
}

// The small cases use odd widths, the large ones pass a million pixels, and one row or one column
// checks the edges.
INSTANTIATE_TEST_SUITE_P(Pictures, GreyPaths,
    testing::Values(PictureCase { "Colour24", pf24bit, 37, 23, false },
        PictureCase { "Colour24Large", pf24bit, 1100, 1000, false },
        PictureCase { "GreyTable8", pf8bit, 33, 17, false },
        PictureCase { "ColourTable8", pf8bit, 31, 19, true },
        PictureCase { "ColourTable8Large", pf8bit, 1030, 1100, true },
        PictureCase { "Colour32", pf32bit, 9, 7, false },
        PictureCase { "OneRow", pf24bit, 40, 1, false },
        PictureCase { "OneColumn", pf24bit, 1, 40, false }),
    RowName());

// A handler set on the picture instead of the control still gets one change per pixel: 5 × 4 = 20.
TEST(GreyPaths, ReplacedPictureHandlerStillSeesEveryPixel)
{
    TBitmap source;
    fill(source, { "", pf24bit, 5, 4, false });
    TImage image;
    image.Picture().Bitmap().Assign(&source);
    int changes = 0;
    image.Picture().SetOnChange([&](TPicture&) { ++changes; });
    ConvertToGrey(image);
    EXPECT_EQ(changes, 20);
}

} // namespace
