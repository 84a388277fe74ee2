/*
 * Checks the BMP files that TBitmap writes, byte for byte: file and info headers, the colour
 * table, the 16-bit masks and the bottom-up pixel rows with their padding. It also covers the
 * 32-bit length prefix used by definition data and empty bitmaps, which write nothing.
 * RecordingStream shows that each part of a file goes out in its own write and that the pixel
 * block leaves straight from the shared record, never a copy. Files are also read back by Python's
 * PIL through a helper script, and TPicture::SaveFile is checked against empty holders and
 * existing files.
 */
#include "picture/TBitmap.h"
#include "picture/TCanvas.h"
#include "picture/TPicture.h"
#include "picture/TStream.h"
#include "support/Bytes.h"
#include "support/FileFaults.h"
#include "support/Pictures.h"
#include "support/Rows.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace {

using namespace FileFaults;

Bytes bitmapFile(TBitmap& bitmap, bool withSizePrefix = false)
{
    TMemoryStream stream;
    bitmap.WriteBitmapFile(stream, withSizePrefix);
    return StreamBytes(stream);
}

Bytes head(const Bytes& bytes, size_t count)
{
    // Clamps count to the size, so a short output compares unequal instead of reading past its
    // end.
    return Bytes(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(std::min(count, bytes.size())));
}

Bytes tail(const Bytes& bytes, size_t from)
{
    // Gives an empty result when `from` lies past the end.
    return Bytes(bytes.begin() + static_cast<ptrdiff_t>(std::min(from, bytes.size())), bytes.end());
}

TEST(BitmapFileTest, Colour700By525)
{
    auto bitmap = MakeBitmap24(700, 525, MixedColor);
    Bytes file = bitmapFile(*bitmap);

    // A row is 700 * 3 = 2100 bytes, already a multiple of 4, so there is no padding. The pixels
    // take 2100 * 525 = 1102500 bytes, and adding the 54 header bytes gives 1102554.
    Bytes header = LittleEndian({
        Le16(0x4D42),  // bfType "BM"
        Le32(1102554), // bfSize
        Le16(0),       // bfReserved1
        Le16(0),       // bfReserved2
        Le32(54),      // bfOffBits
        Le32(40),      // biSize
        Le32(700),     // biWidth
        Le32(525),     // biHeight: positive, bottom-up
        Le16(1),       // biPlanes
        Le16(24),      // biBitCount
        Le32(0),       // biCompression BI_RGB
        Le32(1102500), // biSizeImage: 2100 x 525
        Le32(0),       // biXPelsPerMeter
        Le32(0),       // biYPelsPerMeter
        Le32(0),       // biClrUsed
        Le32(0),       // biClrImportant
    });
    ASSERT_EQ(file.size(), 1102554u);
    EXPECT_TRUE(BytesEqual(header, head(file, 54)));
    // Row 524 is the bottom row; with a positive height it is the first row stored.
    const uint8_t* bottom = bitmap->ConstScanLine(524);
    EXPECT_TRUE(BytesEqual(Bytes(bottom, bottom + 2100), Bytes(file.begin() + 54, file.begin() + 54 + 2100)))
        << "the first stored row is the picture's bottom row";
    // Everything after the header is the bitmap's pixel block, in the order it is held.
    EXPECT_TRUE(BytesEqual(PixelBlock(*bitmap), tail(file, 54)));
}

TEST(BitmapFileTest, Grey700By525WithItsTable)
{
    auto bitmap = MakeGreyBitmap8(700, 525, [](int x, int y) { return static_cast<uint8_t>(x ^ y); });
    Bytes file = bitmapFile(*bitmap);

    // A row of 700 bytes needs no padding; 700 * 525 = 367500 pixel bytes, and 1078 header and
    // table bytes bring the total to 368578.
    Bytes header = LittleEndian({
        Le16(0x4D42), // bfType "BM"
        Le32(368578), // bfSize
        Le16(0),      // bfReserved1
        Le16(0),      // bfReserved2
        Le32(1078),   // bfOffBits: 54 + 256 x 4
        Le32(40),     // biSize
        Le32(700),    // biWidth
        Le32(525),    // biHeight
        Le16(1),      // biPlanes
        Le16(8),      // biBitCount
        Le32(0),      // biCompression BI_RGB
        Le32(367500), // biSizeImage: 700 x 525
        Le32(0),      // biXPelsPerMeter
        Le32(0),      // biYPelsPerMeter
        Le32(256),    // biClrUsed: the entries written
        Le32(0),      // biClrImportant
    });
    Bytes table;
    for (int i = 0; i < 256; ++i) // RGBQUAD: blue, green, red, 0
        table.insert(table.end(), { uint8_t(i), uint8_t(i), uint8_t(i), 0 });
    ASSERT_EQ(file.size(), 368578u);
    EXPECT_TRUE(BytesEqual(Concat({ header, table }), head(file, 1078)));
    EXPECT_TRUE(BytesEqual(PixelBlock(*bitmap), tail(file, 1078)));
    // The writer also writes its count back into the bitmap's own header; BitmapTest relies on
    // this when it checks that a later pixel write clears the count again.
    EXPECT_EQ(bitmap->Image().header.biClrUsed, 256u) << "the writer sets the bitmap's own count";
}

// 3 x 2 at 24 bits: rows of 9 pixel bytes padded to 12.
Bytes threeByTwoFile()
{
    // Each row has 9 pixel bytes padded to 12; two rows make 24 bytes, and 54 + 24 = 78 bytes in
    // all.
    return Concat({
        LittleEndian({
            Le16(0x4D42), Le32(78), Le16(0), Le16(0), Le32(54), // file header: bfSize 54 + 24
            Le32(40), Le32(3), Le32(2), Le16(1), Le16(24),      // biSize, biWidth, biHeight, biPlanes, biBitCount
            Le32(0), Le32(24), Le32(0), Le32(0), Le32(0), Le32(0), // biCompression, biSizeImage, ppm x y, used, important
        }),
        // Bottom row first: (0,1) red, (1,1) green, (2,1) blue as B G R, then padding.
        { 0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0, 0, 0 },
        // Top row: (0,0) 0x102030, (1,0) left white, (2,0) black.
        { 0x10, 0x20, 0x30, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0, 0, 0 },
    });
}

std::unique_ptr<TBitmap> threeByTwo()
{
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(pf24bit);
    bitmap->SetSize(3, 2);
    auto& canvas = bitmap->Canvas();
    // RGB(0x30, 0x20, 0x10) is stored as B G R, so the file holds 10 20 30. Pixel (1, 0) is never
    // written and keeps the white a new 24-bit bitmap starts with.
    canvas.SetPixels(0, 0, RGB(0x30, 0x20, 0x10));
    canvas.SetPixels(2, 0, RGB(0, 0, 0));
    canvas.SetPixels(0, 1, RGB(0xFF, 0, 0));
    canvas.SetPixels(1, 1, RGB(0, 0xFF, 0));
    canvas.SetPixels(2, 1, RGB(0, 0, 0xFF));
    return bitmap;
}

TEST(BitmapFileTest, ThreeByTwoWithPaddedRows)
{
    auto bitmap = threeByTwo();
    EXPECT_TRUE(BytesEqual(threeByTwoFile(), bitmapFile(*bitmap)));
}

TEST(BitmapFileTest, DefinitionDataPutsTheFileLengthFirst)
{
    auto bitmap = threeByTwo();
    // The prefix is the file's own length, 78, as a little-endian 32-bit value;
    // WriteDefinitionData must produce the same bytes as writing with the prefix.
    EXPECT_TRUE(BytesEqual(Concat({ LittleEndian({ Le32(78) }), threeByTwoFile() }), bitmapFile(*bitmap, true)));
    TMemoryStream stream;
    bitmap->WriteDefinitionData(stream);
    EXPECT_TRUE(BytesEqual(Concat({ LittleEndian({ Le32(78) }), threeByTwoFile() }), StreamBytes(stream)));
}

TEST(BitmapFileTest, EmptyBitmapWritesNothingOrAZeroPrefix)
{
    TBitmap empty;
    // An empty bitmap writes no bytes at all, and with the prefix only a zero length.
    EXPECT_TRUE(BytesEqual({}, bitmapFile(empty)));
    EXPECT_TRUE(BytesEqual({ 0, 0, 0, 0 }, bitmapFile(empty, true)));
    // Width 5 with no rows also counts as empty and writes nothing.
    auto noRows = MakeBitmap24(5, 0, MixedColor);
    EXPECT_TRUE(BytesEqual({}, bitmapFile(*noRows)));
}

TEST(BitmapFileTest, SixteenBitsWriteTheirMasks)
{
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf16bit);
    bitmap.SetSize(1, 1);
    bitmap.Canvas().SetPixels(0, 0, RGB(0xFF, 0, 0));
    // 16 bits per pixel write BI_BITFIELDS (3) and three 4-byte masks after the info header, so
    // the pixels start at 14 + 40 + 12 = 66. One 2-byte pixel padded to 4 bytes makes 70 bytes in
    // all, and red 0xF800 is stored as 00 F8.
    Bytes expected = Concat({
        LittleEndian({
            Le16(0x4D42), Le32(70), Le16(0), Le16(0), Le32(66), // bfOffBits 14 + 40 + 12
            Le32(40), Le32(1), Le32(1), Le16(1), Le16(16),      // biSize, biWidth, biHeight, biPlanes, biBitCount
            Le32(3), Le32(4), Le32(0), Le32(0), Le32(0), Le32(0), // BI_BITFIELDS, biSizeImage 4, ..., used, important
            Le32(0xF800), Le32(0x07E0), Le32(0x001F),             // red, green and blue masks
        }),
        { 0x00, 0xF8, 0, 0 }, // red in 5-6-5, then padding
    });
    EXPECT_TRUE(BytesEqual(expected, bitmapFile(bitmap)));
}

// The writes a stream receives: each part of the file its own write, the
// pixel block straight from the bitmap's memory.
class RecordingStream final : public TStream {
public:
    // Reads return nothing and seeks are ignored. Only the pointer and count of each write are
    // kept, not the bytes, so the last write's address can be compared with the bitmap's memory.
    size_t Read(void*, size_t) override { return 0; }
    size_t Write(const void* buffer, size_t count) override
    {
        writes.push_back({ buffer, count });
        return count;
    }
    int64_t Seek(int64_t, TSeekOrigin) override { return 0; }

    struct Write_ {
        const void* from;
        size_t count;
    };
    std::vector<Write_> writes;
};

struct WriteOrderCase {
    const char* name;
    TPixelFormat format;
    bool withSizePrefix;
    std::vector<size_t> headerWrites;
};
GRISAILLE_PRINT_ROW_BY_NAME(WriteOrderCase)

class WriteOrderTest : public ::testing::TestWithParam<WriteOrderCase> { };

TEST_P(WriteOrderTest, EachPartInAWriteOfItsOwn)
{
    const WriteOrderCase& c = GetParam();
    TBitmap bitmap;
    bitmap.SetPixelFormat(c.format);
    bitmap.SetSize(5, 3);
    TBitmap sharer;
    // The sharer holds the same record, so the check at the end shows that writing leaves that
    // record shared.
    sharer.Assign(&bitmap);
    RecordingStream stream;

    bitmap.WriteBitmapFile(stream, c.withSizePrefix);

    std::vector<size_t> counts;
    for (const auto& write : stream.writes)
        counts.push_back(write.count);
    std::vector<size_t> expected = c.headerWrites;
    // The expected counts are the header parts followed by one write covering the whole pixel
    // block.
    expected.push_back(bitmap.Image().ImageSize());
    EXPECT_EQ(counts, expected);
    ASSERT_FALSE(stream.writes.empty());
    EXPECT_EQ(stream.writes.back().from, bitmap.Image().bits) << "the pixel block goes out from the bitmap's memory";
    EXPECT_EQ(&bitmap.Image(), &sharer.Image()) << "writing never copies";
}

INSTANTIATE_TEST_SUITE_P(Formats, WriteOrderTest,
    ::testing::Values(WriteOrderCase { "Colour", pf24bit, false, { 14, 40 } },
        WriteOrderCase { "ColourWithPrefix", pf24bit, true, { 4, 14, 40 } },
        WriteOrderCase { "WithTable", pf8bit, false, { 14, 40, 1024 } },
        WriteOrderCase { "WithMasks", pf16bit, false, { 14, 40, 12 } }),
    RowName {});

// An independent reader agrees on the pixels.
std::string python()
{
    // Tries the fixed path first, then whatever python3 is found on the search path, and takes the
    // first one that can import PIL.
    for (const char* candidate : { "/usr/bin/python3", "python3" }) {
        std::string command = std::string(candidate) + " -c 'import PIL' >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0)
            return candidate;
    }
    return {};
}

std::string runReader(const std::string& interpreter, const std::string& file)
{
    // Error output is merged into the captured text, so any failure of the script appears in the
    // comparison.
    std::string command = interpreter + " " GRISAILLE_TEST_SUPPORT_DIR "/bmp-pixels.py '" + file + "' 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "cannot run " + command;
    char buffer[4096];
    size_t n;
    // Reads until end of file and keeps everything the script printed.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    pclose(pipe);
    return output;
}

struct ReaderCase {
    const char* name;
    std::function<std::unique_ptr<TBitmap>()> make;
    const char* mode;
};
GRISAILLE_PRINT_ROW_BY_NAME(ReaderCase)

class IndependentReaderTest : public ::testing::TestWithParam<ReaderCase> { };

TEST_P(IndependentReaderTest, AgreesOnEveryPixel)
{
    std::string interpreter = python();
    if (interpreter.empty())
        SKIP_OR_FAIL_IN_CI("python3 with PIL (Debian package python3-pil) is not installed");
    auto bitmap = GetParam().make();
    TemporaryDirectory directory;
    std::string file = directory.File("picture.bmp");
    bitmap->SaveFile(file);

    std::ostringstream expected;
    // The expected output is "BMP", the mode, the width and height, and then one "r g b" line for
    // each pixel, row by row from the top.
    expected << "BMP " << GetParam().mode << "\n" << bitmap->Width() << " " << bitmap->Height() << "\n";
    for (int y = 0; y < bitmap->Height(); ++y) {
        for (int x = 0; x < bitmap->Width(); ++x) {
            // Pixels are read through the canvas, so table formats give their colours rather than
            // their indices.
            TColor colour = bitmap->Canvas().Pixels(x, y);
            expected << int(GetRValue(colour)) << " " << int(GetGValue(colour)) << " " << int(GetBValue(colour))
                     << "\n";
        }
    }
    EXPECT_EQ(runReader(interpreter, file), expected.str());
}

// Three colours; the writer writes those three entries and biClrUsed 3.
std::unique_ptr<TBitmap> shortColourTable()
{
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(pf8bit);
    // Entries are blue, green, red, reserved; the pixels use indices (x + y) % 3, so all three
    // entries appear.
    bitmap->SetColorTable({ { 0x10, 0x20, 0x30, 0 }, { 0xFF, 0, 0, 0 }, { 0, 0x80, 0xFF, 0 } });
    bitmap->SetSize(5, 2);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 5; ++x)
            bitmap->ScanLine(y)[x] = static_cast<uint8_t>((x + y) % 3);
    }
    return bitmap;
}

INSTANTIATE_TEST_SUITE_P(Bitmaps, IndependentReaderTest,
    ::testing::Values(ReaderCase { "ColourPadded", [] { return MakeBitmap24(7, 5, MixedColor); }, "RGB" },
        ReaderCase { "ThreeByTwo", threeByTwo, "RGB" },
        ReaderCase { "GreyTable",
            [] { return MakeGreyBitmap8(6, 3, [](int x, int y) { return static_cast<uint8_t>(40 * x + y); }); },
            "L" },
        ReaderCase { "ShortColourTable", shortColourTable, "P" }),
    RowName {});

// Saving through a picture holder and a graphic.

TEST(SaveFileTest, EmptyHolderCreatesNoFile)
{
    TemporaryDirectory directory;
    TPicture picture;
    // An empty holder saves without throwing and leaves no file behind.
    EXPECT_NO_THROW(picture.SaveFile(directory.File("test.bmp")));
    EXPECT_FALSE(FileExists(directory.File("test.bmp")));
}

TEST(SaveFileTest, EmptyBitmapReplacesOldContentsWithNothing)
{
    TemporaryDirectory directory;
    std::string file = directory.File("test.bmp");
    WriteFile(file, BytesOf("old contents"));
    TPicture picture;
    // After Bitmap() the holder holds an empty bitmap, and unlike an empty holder this truncates
    // the existing file to zero bytes.
    picture.Bitmap();
    // The descriptor count taken before and after shows that the file was closed.
    int descriptors = OpenDescriptorCount();
    picture.SaveFile(file);
    EXPECT_EQ(ReadFile(file), Bytes {});
    EXPECT_EQ(OpenDescriptorCount(), descriptors) << "the file is closed";
}

TEST(SaveFileTest, ExtensionPlaysNoPartInSaving)
{
    TemporaryDirectory directory;
    std::string file = directory.File("x.jpg");
    WriteFile(file, BytesOf("a longer file than the bitmap will write, so truncation shows: "
                            "0123456789012345678901234567890123456789012345678901234567890123456789"));
    auto bitmap = threeByTwo();
    TPicture picture;
    picture.SetGraphic(bitmap.get());
    picture.SaveFile(file);
    auto written = ReadFile(file);
    ASSERT_TRUE(written);
    // The .jpg name still receives BMP bytes, and the older, longer contents are gone.
    EXPECT_TRUE(BytesEqual(threeByTwoFile(), *written));
}

} // namespace
