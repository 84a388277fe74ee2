/*
 * Tests colour values and TBitmap's shared pixel records. ColorToRGB resolves negative values
 * through the platform's system colours, which the fixture sets to known values and resets
 * afterwards. Assign makes bitmaps share one reference-counted TBitmapImage; every way of writing
 * (pixel, row, drawing, format change) first gives the writer a private copy, while reads keep the
 * share. Further tests cover size and format rules, the bottom-up order behind ScanLine, how the
 * canvas matches colours against a table, and the order of change events around a pixel write.
 */
#include "picture/Exceptions.h"
#include "picture/Platform.h"
#include "picture/TBitmap.h"
#include "picture/TCanvas.h"
#include "picture/TColor.h"
#include "picture/TStream.h"
#include "support/Bytes.h"
#include "support/Pictures.h"
#include "support/Rows.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// Colour values.

class ColorToRGBTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Entries 15 and 8 get known values; the cases below expect clBtnFace to resolve through
        // 15 and clWindowText through 8.
        Platform::SetSysColor(15, RGB(0x12, 0x34, 0x56));
        Platform::SetSysColor(8, RGB(0x01, 0x02, 0x03));
    }
    // The colours are reset so that later tests see the platform defaults again.
    void TearDown() override { Platform::ResetSysColors(); }
};

struct ColorCase {
    const char* name;
    TColor color;
    TColor expected;
};
GRISAILLE_PRINT_ROW_BY_NAME(ColorCase)

class ColorToRGBCaseTest : public ColorToRGBTest, public ::testing::WithParamInterface<ColorCase> { };

TEST_P(ColorToRGBCaseTest, ResolvesOnlyNegativeValues)
{
    EXPECT_EQ(ColorToRGB(GetParam().color), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Colors, ColorToRGBCaseTest,
    ::testing::Values(ColorCase { "ButtonFace", clBtnFace, 0x563412 },
        ColorCase { "WindowText", clWindowText, 0x030201 },
        // Any negative value is a system colour; its index is bits 0-7.
        ColorCase { "OtherNegativeWithIndex15", static_cast<TColor>(0x8000010Fu), 0x563412 },
        ColorCase { "None", clNone, clNone }, ColorCase { "Default", clDefault, clDefault },
        ColorCase { "TopByteOne", 0x010000FF, 0x010000FF }, ColorCase { "TopByteTwo", 0x0200FF00, 0x0200FF00 },
        ColorCase { "PlainRGB", 0x00F0CAA6, 0x00F0CAA6 }),
    RowName {});

TEST(ColorChannelsTest, SplitAndPack)
{
    EXPECT_EQ(GetRValue(0xF0CAA6), 0xA6);
    EXPECT_EQ(GetGValue(0xF0CAA6), 0xCA);
    EXPECT_EQ(GetBValue(0xF0CAA6), 0xF0);
    EXPECT_EQ(RGB(0xA6, 0xCA, 0xF0), 0xF0CAA6);
    // The top byte is ignored.
    EXPECT_EQ(GetBValue(0x7FF0CAA6), 0xF0);
    EXPECT_EQ(GetBValue(clBtnFace), 0x00);
}

TEST_F(ColorToRGBTest, PixelWriteResolvesSystemColour)
{
    auto bitmap = MakeBitmap24(2, 1, [](int, int) { return RGB(0, 0, 0); });
    bitmap->Canvas().SetPixels(1, 0, clBtnFace);
    EXPECT_EQ(bitmap->Canvas().Pixels(1, 0), 0x563412);
    const uint8_t* row = bitmap->ConstScanLine(0);
    // The pixel's bytes sit at offsets 3 to 5 in B G R order, so blue 0x56 comes first.
    EXPECT_TRUE(BytesEqual({ 0, 0, 0, 0x56, 0x34, 0x12 }, Bytes(row, row + 6)));
}

// Copy on write. Bitmap b is assigned from bitmap a; one of them is then
// modified in one of the ways that prepare for a change.
using Modification = std::function<void(TBitmap&)>;

constexpr TColor written = RGB(0x11, 0x22, 0x33);

struct CopyOnWriteCase {
    const char* name;
    bool modifySource;
    Modification modify; // Sets pixel (1, 0) to `written`.
};
GRISAILLE_PRINT_ROW_BY_NAME(CopyOnWriteCase)

void setPixel(TBitmap& bitmap) { bitmap.Canvas().SetPixels(1, 0, written); }
void writeRow(TBitmap& bitmap)
{
    uint8_t* row = bitmap.ScanLine(0);
    // Pixel 1 is bytes 3 to 5 of the row, in B G R order.
    row[3] = GetBValue(written);
    row[4] = GetGValue(written);
    row[5] = GetRValue(written);
}
void drawInto(TBitmap& bitmap)
{
    auto dot = MakeBitmap24(1, 1, [](int, int) { return written; });
    // A 1 x 1 source stretched into the rectangle that covers only pixel (1, 0).
    bitmap.Canvas().StretchDraw({ 1, 0, 2, 1 }, dot.get());
}

class CopyOnWriteTest : public ::testing::TestWithParam<CopyOnWriteCase> { };

TEST_P(CopyOnWriteTest, WriteToOneLeavesTheOtherUnchanged)
{
    const CopyOnWriteCase& c = GetParam();
    auto a = MakeBitmap24(3, 2, MixedColor);
    TBitmap b;
    b.Assign(a.get());
    ASSERT_EQ(&a->Image(), &b.Image());
    // After Assign both bitmaps hold the same record with a count of 2.
    ASSERT_EQ(a->Image().RefCount(), 2);

    // Writing to the source has to split the share just as writing to the copy does.
    TBitmap& writer = c.modifySource ? *a : b;
    TBitmap& other = c.modifySource ? b : *a;
    const TBitmapImage* sharedRecord = &other.Image();
    const Bytes otherBefore = PixelBlock(other);

    c.modify(writer);

    EXPECT_NE(&writer.Image(), &other.Image());
    EXPECT_EQ(&other.Image(), sharedRecord) << "the other holder keeps the shared record";
    EXPECT_EQ(other.Image().RefCount(), 1);
    EXPECT_TRUE(BytesEqual(otherBefore, PixelBlock(other)));
    EXPECT_EQ(writer.Canvas().Pixels(1, 0), written);
    Bytes writerExpected = otherBefore;
    // Pixel (1, 0) lies in the last stored row: rows are stored bottom-up.
    size_t at = other.Stride() * 1 + 3;
    writerExpected[at] = GetBValue(written);
    writerExpected[at + 1] = GetGValue(written);
    writerExpected[at + 2] = GetRValue(written);
    EXPECT_TRUE(BytesEqual(writerExpected, PixelBlock(writer))) << "an exact copy, then the write";

    // The record is now its own: a second write copies nothing.
    const TBitmapImage* own = &writer.Image();
    // The record is no longer shared, so the pointer stays the same.
    c.modify(writer);
    EXPECT_EQ(&writer.Image(), own);
}

INSTANTIATE_TEST_SUITE_P(Modifications, CopyOnWriteTest,
    ::testing::Values(CopyOnWriteCase { "PixelOfCopy", false, setPixel },
        CopyOnWriteCase { "PixelOfSource", true, setPixel }, CopyOnWriteCase { "RowOfCopy", false, writeRow },
        CopyOnWriteCase { "RowOfSource", true, writeRow }, CopyOnWriteCase { "DrawingIntoCopy", false, drawInto },
        CopyOnWriteCase { "DrawingIntoSource", true, drawInto }),
    RowName {});

TEST(CopyOnWriteReadTest, ReadsNeverCopy)
{
    auto a = MakeGreyBitmap8(3, 2, [](int x, int y) { return static_cast<uint8_t>(x + 3 * y); });
    TBitmap b;
    b.Assign(a.get());
    const TBitmapImage* shared = &a->Image();

    // The pixel holds index 2 + 3 * 1 = 5, and its grey table entry reads back as RGB(5, 5, 5).
    EXPECT_EQ(b.Canvas().Pixels(2, 1), RGB(5, 5, 5));
    EXPECT_EQ(b.ConstScanLine(1)[2], 5);
    TMemoryStream stream;
    b.WriteBitmapFile(stream, false);
    EXPECT_EQ(b.Width(), 3);
    EXPECT_FALSE(b.Palette().empty());

    // None of the reads above (pixel, row, file write, width, palette) split the record, so its
    // count stays at 2.
    EXPECT_EQ(&b.Image(), shared);
    EXPECT_EQ(&a->Image(), shared);
    EXPECT_EQ(shared->RefCount(), 2);
}

TEST(CopyOnWriteReadTest, PreparationClearsColourCountsEvenWhenUnshared)
{
    auto bitmap = MakeGreyBitmap8(2, 2, [](int, int) { return uint8_t { 7 }; });
    TMemoryStream stream;
    bitmap->WriteBitmapFile(stream, false); // Sets biClrUsed to the 256 entries it wrote.
    ASSERT_EQ(bitmap->Image().header.biClrUsed, 256u);
    const TBitmapImage* own = &bitmap->Image();
    // The record is not shared, so no copy is made, but preparing for the write still clears
    // biClrUsed and biClrImportant.
    bitmap->Canvas().SetPixels(0, 0, RGB(7, 7, 7));
    EXPECT_EQ(&bitmap->Image(), own);
    EXPECT_EQ(bitmap->Image().header.biClrUsed, 0u);
    EXPECT_EQ(bitmap->Image().header.biClrImportant, 0u);
}

// Assignment.

TEST(BitmapAssignTest, SharesTheRecordAndCopiesTransparency)
{
    auto a = MakeGreyBitmap8(2, 2, [](int, int) { return uint8_t { 1 }; });
    a->SetTransparent(true);
    a->SetTransparentColor(RGB(1, 2, 3));
    a->SetTransparentModeFixed(true);
    TBitmap b;
    TBitmap c;
    c.Assign(&b); // c shares b's first record, so it outlives b's move.
    const TBitmapImage* bFirst = &b.Image();
    int changes = 0;
    b.SetOnChange([&changes](TGraphic&) { ++changes; });

    b.Assign(a.get());

    EXPECT_EQ(&b.Image(), &a->Image());
    EXPECT_EQ(a->Image().RefCount(), 2);
    EXPECT_EQ(&c.Image(), bFirst);
    // b dropped its old record, leaving c as its only holder.
    EXPECT_EQ(bFirst->RefCount(), 1) << "b gave up its old record";
    EXPECT_TRUE(b.Transparent());
    EXPECT_EQ(b.TransparentColor(), RGB(1, 2, 3));
    EXPECT_TRUE(b.TransparentModeFixed());
    EXPECT_TRUE(b.PaletteModified()) << "an 8-bit record has a colour table";
    // Exactly one change event is fired for the Assign.
    EXPECT_EQ(changes, 1);

    // From a bitmap that already shares the record: nothing changes.
    b.Assign(a.get());
    EXPECT_EQ(a->Image().RefCount(), 2);
    // Assigning a bitmap to itself leaves the share as it was.
    b.Assign(&b);
    EXPECT_EQ(a->Image().RefCount(), 2);
    EXPECT_EQ(&b.Image(), &a->Image());

    auto colour = MakeBitmap24(1, 1, MixedColor);
    b.Assign(colour.get());
    EXPECT_FALSE(b.PaletteModified()) << "no colour table at 24 bits on a 24-bit display";
    // Moving b to another record lowers the count on a's record back to 1.
    EXPECT_EQ(a->Image().RefCount(), 1);
}

TEST(BitmapAssignTest, FromNothingGivesANewEmptyRecord)
{
    auto a = MakeGreyBitmap8(2, 2, [](int, int) { return uint8_t { 1 }; });
    TBitmap b;
    b.Assign(a.get());
    ASSERT_TRUE(b.PaletteModified());
    int changes = 0;
    b.SetOnChange([&changes](TGraphic&) { ++changes; });

    // Assign(nullptr) gives b a fresh empty record, drops its share of a's record, clears
    // PaletteModified and fires one change.
    b.Assign(nullptr);

    EXPECT_NE(&b.Image(), &a->Image());
    EXPECT_EQ(a->Image().RefCount(), 1);
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 0);
    EXPECT_FALSE(b.PaletteModified());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(a->Width(), 2) << "the other holder keeps the old record";
}

// Size and format.

TEST(BitmapFormatTest, NewPixelsAt24BitsAreWhiteWithZeroPadding)
{
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(3, 2);
    // 3 pixels * 3 bytes = 9, which is padded to 12.
    ASSERT_EQ(bitmap.Stride(), 12u);
    // Each row: three white pixels, then three bytes of padding.
    Bytes row = { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0 };
    EXPECT_TRUE(BytesEqual(Concat({ row, row }), PixelBlock(bitmap)));
    EXPECT_EQ(bitmap.Canvas().Pixels(2, 1), RGB(255, 255, 255));
}

TEST(BitmapFormatTest, ZeroWidthOrHeightMeansNoPixels)
{
    auto bitmap = MakeBitmap24(4, 4, MixedColor);
    // A height of 0 frees the pixel memory; width 0 with height 3 is also empty even though
    // Height() reports 3, and ScanLine on an empty bitmap throws.
    bitmap->SetHeight(0);
    EXPECT_TRUE(bitmap->Empty());
    EXPECT_EQ(bitmap->Image().bits, nullptr);
    bitmap->SetSize(0, 3);
    EXPECT_TRUE(bitmap->Empty());
    EXPECT_EQ(bitmap->Height(), 3);
    EXPECT_THROW(bitmap->ScanLine(0), EInvalidGraphicOperation);
}

TEST(BitmapFormatTest, FormatAndTableSetBeforeTheSizeStayInForce)
{
    std::vector<RGBQuad> table = { { 0, 0, 0, 0 }, { 0, 0, 255, 0 }, { 0, 255, 0, 0 }, { 255, 0, 0, 0 } };
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf8bit);
    bitmap.SetColorTable(table);
    bitmap.SetWidth(5);
    bitmap.SetHeight(3);

    EXPECT_EQ(bitmap.PixelFormat(), pf8bit);
    EXPECT_EQ(bitmap.ColorTable(), table);
    // 5 bytes per row at 8 bits, padded to 8.
    EXPECT_EQ(bitmap.Stride(), 8u);
    EXPECT_EQ(bitmap.Width(), 5);
    EXPECT_EQ(bitmap.Height(), 3);
    bitmap.Canvas().SetPixels(4, 2, RGB(0, 255, 0));
    // RGB(0, 255, 0) matches entry 2 exactly, so that index is stored.
    EXPECT_EQ(bitmap.ConstScanLine(2)[4], 2);
}

TEST(BitmapFormatTest, To24BitsOnASharedRecordTakesColoursThroughTheTable)
{
    std::vector<RGBQuad> table = { { 0x10, 0x20, 0x30, 0 }, { 0x40, 0x50, 0x60, 0 }, { 0x70, 0x80, 0x90, 0 } };
    auto a = std::make_unique<TBitmap>();
    a->SetPixelFormat(pf8bit);
    a->SetColorTable(table);
    a->SetSize(3, 2);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x)
            a->ScanLine(y)[x] = static_cast<uint8_t>((x + y) % 3);
    }
    TBitmap b;
    b.Assign(a.get());
    TBitmap c;
    c.Assign(a.get());
    const TBitmapImage* old = &a->Image();
    const Bytes oldPixels = PixelBlock(*a);

    // Only b gets a new record; a and c keep the old one, whose count falls from 3 to 2.
    b.SetPixelFormat(pf24bit);

    EXPECT_NE(&b.Image(), old);
    EXPECT_EQ(&a->Image(), old);
    EXPECT_EQ(&c.Image(), old);
    EXPECT_EQ(old->RefCount(), 2);
    EXPECT_EQ(a->PixelFormat(), pf8bit);
    EXPECT_TRUE(BytesEqual(oldPixels, PixelBlock(*a)));
    EXPECT_EQ(b.PixelFormat(), pf24bit);
    EXPECT_EQ(b.Width(), 3);
    EXPECT_EQ(b.Height(), 2);
    // Stored bottom-up: row 1 (indices 1 2 0) first, then row 0 (0 1 2).
    Bytes expected = { 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0x10, 0x20, 0x30, 0, 0, 0, //
        0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0, 0, 0 };
    EXPECT_TRUE(BytesEqual(expected, PixelBlock(b)));
}

TEST(BitmapFormatTest, SettingTheSameFormatChangesNothing)
{
    auto bitmap = MakeBitmap24(2, 2, MixedColor);
    TBitmap other;
    other.Assign(bitmap.get());
    int changes = 0;
    bitmap->SetOnChange([&changes](TGraphic&) { ++changes; });
    // Setting the format the bitmap already has neither copies the record nor fires a change.
    bitmap->SetPixelFormat(pf24bit);
    EXPECT_EQ(&bitmap->Image(), &other.Image());
    EXPECT_EQ(changes, 0);
}

// Row access.

TEST(ScanLineTest, RowZeroIsTheTopRowStoredLast)
{
    auto bitmap = MakeBitmap24(2, 3, MixedColor);
    const uint8_t* bits = bitmap->Image().bits;
    // Row y is stored at (Height - 1 - y) * Stride, so with three rows row 0 starts at 2 * Stride.
    EXPECT_EQ(bitmap->ScanLine(0), bits + 2 * bitmap->Stride());
    EXPECT_EQ(bitmap->ScanLine(2), bits);
    EXPECT_EQ(bitmap->ConstScanLine(1), bits + bitmap->Stride());
}

// Pixel read and write.

TEST(CanvasPixelsTest, EightBitGreyWrittenReadsBackTheSame)
{
    auto bitmap = MakeGreyBitmap8(4, 1, [](int, int) { return uint8_t { 0 }; });
    // Every level written, 0 and 255 included, reads back unchanged, so each grey level maps to
    // one index.
    const uint8_t levels[] = { 0, 1, 128, 254, 255 };
    for (uint8_t level : levels) {
        bitmap->Canvas().SetPixels(3, 0, RGB(level, level, level));
        EXPECT_EQ(bitmap->Canvas().Pixels(3, 0), RGB(level, level, level));
        EXPECT_EQ(bitmap->ConstScanLine(0)[3], level);
    }
}

TEST(CanvasPixelsTest, EightBitStoresTheFirstExactEntryElseTheNearest)
{
    // Entries 1 and 2 hold the same red; 3 is white.
    std::vector<RGBQuad> table = { { 0, 0, 0, 0 }, { 0, 0, 200, 0 }, { 0, 0, 200, 0 }, { 255, 255, 255, 0 } };
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf8bit);
    bitmap.SetColorTable(table);
    bitmap.SetSize(3, 1);

    // RGB(200, 0, 0) matches entries 1 and 2 exactly, and the first match, 1, is stored. RGB(190,
    // 10, 0) is equally near both and also gets 1. RGB(240, 240, 250) is nearest to white, entry
    // 3.
    bitmap.Canvas().SetPixels(0, 0, RGB(200, 0, 0));
    bitmap.Canvas().SetPixels(1, 0, RGB(190, 10, 0));
    bitmap.Canvas().SetPixels(2, 0, RGB(240, 240, 250));
    const uint8_t* row = bitmap.ConstScanLine(0);
    EXPECT_TRUE(BytesEqual({ 1, 1, 3 }, Bytes(row, row + 3)));
    // Reading back gives the table's colour, not the colour that was written.
    EXPECT_EQ(bitmap.Canvas().Pixels(2, 0), RGB(255, 255, 255));
}

TEST(CanvasPixelsTest, ReadOutsideGivesAllBitsSet)
{
    auto bitmap = MakeBitmap24(2, 2, MixedColor);
    // Coordinates beyond any of the four edges read as 0xFFFFFFFF.
    const TColor outside = static_cast<TColor>(0xFFFFFFFFu);
    EXPECT_EQ(bitmap->Canvas().Pixels(-1, 0), outside);
    EXPECT_EQ(bitmap->Canvas().Pixels(2, 0), outside);
    EXPECT_EQ(bitmap->Canvas().Pixels(0, 2), outside);
    EXPECT_EQ(bitmap->Canvas().Pixels(0, -1), outside);
}

TEST(CanvasPixelsTest, WriteRunsChangingBeforeAndChangedAfterTheStore)
{
    auto bitmap = MakeBitmap24(2, 1, [](int, int) { return RGB(0, 0, 0); });
    TBitmap sharer;
    // The sharer makes the record shared, so the write must copy it first.
    sharer.Assign(bitmap.get());
    std::vector<std::string> events;
    auto& canvas = bitmap->Canvas();
    canvas.SetOnChanging([&](TCanvas&) {
        // This handler sees a count of 1 and the old pixel 0, which shows the copy was made before
        // the handler ran and the store happens after it.
        events.push_back("changing, shared " + std::to_string(bitmap->Image().RefCount()) + ", pixel "
            + std::to_string(canvas.Pixels(1, 0)));
    });
    canvas.SetOnChange([&](TCanvas&) { events.push_back("changed, pixel " + std::to_string(canvas.Pixels(1, 0))); });
    bitmap->SetOnChange([&](TGraphic&) { events.push_back("bitmap changed"); });

    canvas.SetPixels(1, 0, RGB(0, 0, 9));

    // The private copy is made before the changing handler runs.
    std::vector<std::string> expected = { "changing, shared 1, pixel 0", "bitmap changed",
        "changed, pixel " + std::to_string(RGB(0, 0, 9)) };
    EXPECT_EQ(events, expected);
    EXPECT_TRUE(bitmap->Modified());
}

} // namespace
