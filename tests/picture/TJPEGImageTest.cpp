/*
 * Tests TJPEGImage against libjpeg: reading a file into a held byte record, decoding that record
 * on demand into a bitmap, encoding bitmaps back into bytes, and how images share data and
 * settings. Test pictures come from the jpeg folder of the test data directory, with libjpeg's own
 * decodings given as PPM or PGM files; syntheticJpeg builds files field by field to bring about
 * particular libjpeg failures. Failures surface as EJPEG with the message "JPEG error #" and
 * libjpeg's message code. Tests that change JPEGDefaults or the display depth hold a DefaultsGuard
 * so both are put back afterwards.
 */
#include "picture/Exceptions.h"
#include "picture/Platform.h"
#include "picture/TBitmap.h"
#include "picture/TCanvas.h"
#include "picture/TFileFormatsList.h"
#include "picture/TJPEGImage.h"
#include "picture/TPicture.h"
#include "picture/TStream.h"
#include "support/Bytes.h"
#include "support/FileFaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The failure numbers pictures from outside can bring are libjpeg's message
// codes; a libjpeg that numbers them otherwise must not pass unnoticed.
#include <jpeglib.h>
#include <jerror.h>

// The rows below give these codes as plain numbers, so a differing numbering stops the build
// rather than failing in confusing ways.
static_assert(JERR_NO_SOI == 53);
static_assert(JERR_NO_IMAGE == 51);
static_assert(JERR_SOF_UNSUPPORTED == 60);
static_assert(JERR_BAD_PRECISION == 15);
static_assert(JERR_COMPONENT_COUNT == 26);
static_assert(JERR_EMPTY_IMAGE == 32);
static_assert(JERR_IMAGE_TOO_BIG == 41);
static_assert(JERR_INPUT_EMPTY == 42);
static_assert(JERR_ARITH_NOTIMPL == 1);
static_assert(JERR_FILE_WRITE == 37);
static_assert(JWRN_JPEG_EOF == 120);
static_assert(JPEG_LIB_VERSION == 62);

namespace {

std::string fixturePath(const std::string& name)
{
    // GRISAILLE_TEST_DATA comes from the build; every fixture sits in its jpeg folder.
    return std::string(GRISAILLE_TEST_DATA) + "/jpeg/" + name;
}

// A missing file records a failure that does not stop the test and gives empty bytes, so the test
// goes on and fails its own checks instead of crashing.
Bytes fixture(const std::string& name)
{
    auto bytes = FileFaults::ReadFile(fixturePath(name));
    if (!bytes)
        ADD_FAILURE() << "missing fixture " << name;
    return bytes.value_or(Bytes {});
}

Bytes builtinPicture()
{
    // Same handling as fixture, but for the single file named by GRISAILLE_BUILTIN_PICTURE.
    auto bytes = FileFaults::ReadFile(GRISAILLE_BUILTIN_PICTURE);
    if (!bytes)
        ADD_FAILURE() << "missing built-in picture";
    return bytes.value_or(Bytes {});
}

void fill(TMemoryStream& stream, const Bytes& bytes)
{
    stream.WriteBuffer(bytes.data(), bytes.size());
    // Rewinding is needed because writing leaves the position at the end, where a reader would
    // find nothing.
    stream.SetPosition(0);
}

// Names a row of a table of cases by its name field.
struct RowName {
    template<typename Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& row) const
    {
        return row.param.name;
    }
};

// The stream is destroyed on return, so everything later tests see must come from what the image
// kept while reading.
std::unique_ptr<TJPEGImage> readImage(const Bytes& bytes)
{
    auto image = std::make_unique<TJPEGImage>();
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), bytes.size());
    stream.SetPosition(0);
    image->ReadFromStream(stream);
    return image;
}

// Gives exactly the bytes WriteToStream produces, for comparing against the file that was read.
Bytes saved(TJPEGImage& image)
{
    TMemoryStream stream;
    image.WriteToStream(stream);
    return StreamBytes(stream);
}

// Pixels as red, green, blue, the top row first, whatever the format.
Bytes rgbPixels(const TBitmap& bitmap)
{
    Bytes pixels;
    const auto& table = bitmap.ColorTable();
    for (int y = 0; y < bitmap.Height(); ++y) {
        const uint8_t* row = bitmap.ConstScanLine(y);
        for (int x = 0; x < bitmap.Width(); ++x) {
            if (bitmap.PixelFormat() == pf24bit) {
                pixels.insert(pixels.end(), { row[3 * x + 2], row[3 * x + 1], row[3 * x] });
            } else {
                const RGBQuad& entry = table.at(row[x]);
                pixels.insert(pixels.end(), { entry.rgbRed, entry.rgbGreen, entry.rgbBlue });
            }
        }
    }
    return pixels;
}

// The pixels of a binary PPM or PGM file as red, green, blue.
Bytes netpbmPixels(const Bytes& file, int* width = nullptr, int* height = nullptr)
{
    std::string text(file.begin(), file.begin() + std::min<size_t>(file.size(), 32));
    int w = 0, h = 0, maxValue = 0, headerLength = 0;
    char kind = 0;
    if (std::sscanf(text.c_str(), "P%c %d %d %d%n", &kind, &w, &h, &maxValue, &headerLength) != 4)
        return {};
    size_t offset = static_cast<size_t>(headerLength) + 1;
    if (width)
        *width = w;
    if (height)
        *height = h;
    if (kind == '6')
        return Bytes(file.begin() + static_cast<ptrdiff_t>(offset), file.end());
    Bytes pixels;
    for (size_t i = offset; i < file.size(); ++i)
        pixels.insert(pixels.end(), { file[i], file[i], file[i] });
    return pixels;
}

// The defaulted comparison lets whole vectors of events be checked with EXPECT_EQ.
struct ProgressEvent {
    TProgressStage stage;
    int percent;
    bool operator==(const ProgressEvent&) const = default;
};

// Records the stage and percentage of every progress report of the graphic.
void recordProgress(TGraphic& graphic, std::vector<ProgressEvent>& events)
{
    graphic.SetOnProgress([&events](TGraphic&, TProgressStage stage, uint8_t percent, bool, const TRect&,
                              const std::string&) { events.push_back({ stage, percent }); });
}

// JPEG lengths and sizes are big-endian: 67 gives 0x00, 0x43.
void appendBigEndian16(Bytes& bytes, int value)
{
    bytes.push_back(static_cast<uint8_t>(value >> 8));
    bytes.push_back(static_cast<uint8_t>(value));
}

// A JPEG file made field by field: every block codes as two 0 bits (DC
// difference 0, end of block), so the picture is mid-grey.
struct Frame {
    uint8_t sofMarker { 0xC0 };
    int precision { 8 };
    int width { 16 };
    int height { 16 };
    int components { 3 };
    // Entropy-coded bytes; -1 for all the frame needs.
    long dataBytes { -1 };
};

// Segment lengths count their own two bytes: the DQT is 2 + 1 + 64 = 67, the SOF is 8 plus 3 per
// component, 17 for three, and each DHT is 20, holding one code of length 1. All quantisation
// entries are 1, so the all-zero data decodes to flat mid-grey blocks.
Bytes syntheticJpeg(const Frame& frame)
{
    Bytes bytes { 0xFF, 0xD8 }; // SOI

    bytes.insert(bytes.end(), { 0xFF, 0xDB }); // DQT
    appendBigEndian16(bytes, 67);
    bytes.push_back(0x00); // 8-bit entries, table 0
    bytes.insert(bytes.end(), 64, 1);

    bytes.insert(bytes.end(), { 0xFF, frame.sofMarker }); // SOFn
    appendBigEndian16(bytes, 8 + 3 * frame.components);
    bytes.push_back(static_cast<uint8_t>(frame.precision));
    appendBigEndian16(bytes, frame.height);
    appendBigEndian16(bytes, frame.width);
    bytes.push_back(static_cast<uint8_t>(frame.components));
    for (int i = 0; i < frame.components; ++i)
        bytes.insert(bytes.end(), { static_cast<uint8_t>(i + 1), 0x11, 0x00 }); // id, 1 x 1, table 0

    for (uint8_t tableClass : { 0x00, 0x10 }) { // DHT: DC 0, then AC 0
        bytes.insert(bytes.end(), { 0xFF, 0xC4 });
        appendBigEndian16(bytes, 2 + 1 + 16 + 1);
        bytes.push_back(tableClass);
        bytes.push_back(1); // one code of length 1 ...
        bytes.insert(bytes.end(), 15, 0);
        bytes.push_back(0x00); // ... for DC category 0, or for end of block
    }

    // A scan can name at most four components, so a frame with more lists them all while its scan
    // names only the first four.
    int inScan = std::min(frame.components, 4);
    bytes.insert(bytes.end(), { 0xFF, 0xDA }); // SOS
    appendBigEndian16(bytes, 6 + 2 * inScan);
    bytes.push_back(static_cast<uint8_t>(inScan));
    for (int i = 0; i < inScan; ++i)
        bytes.insert(bytes.end(), { static_cast<uint8_t>(i + 1), 0x00 });
    bytes.insert(bytes.end(), { 0, 63, 0 }); // spectral selection 0..63, no approximation

    // One 8 x 8 block per component per block position; the default 16 x 16 three-component frame
    // has 2 x 2 x 3 = 12 blocks.
    long blocks = static_cast<long>((frame.width + 7) / 8) * ((frame.height + 7) / 8) * inScan;
    // Each block needs 2 bits, rounded up to whole bytes: 12 blocks take 24 bits, so 3 zero bytes.
    // A given dataBytes replaces this count, which lets huge frames stay small.
    long dataBytes = frame.dataBytes >= 0 ? frame.dataBytes : (2 * blocks + 7) / 8;
    bytes.insert(bytes.end(), static_cast<size_t>(dataBytes), 0x00);
    bytes.insert(bytes.end(), { 0xFF, 0xD9 }); // EOI
    return bytes;
}

// Offset just past the marker segment that starts with 0xFF, marker.
size_t segmentEnd(const Bytes& bytes, uint8_t marker)
{
    for (size_t i = 2; i + 3 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == marker)
            return i + 2 + (static_cast<size_t>(bytes[i + 2]) << 8 | bytes[i + 3]);
    }
    ADD_FAILURE() << "no marker " << int(marker);
    return bytes.size();
}

Bytes cut(const Bytes& bytes, size_t length)
{
    // The length is clamped to the data, so a cut past the end gives a copy of the whole.
    return Bytes(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(std::min(length, bytes.size())));
}

// A 24-bit bitmap with a pattern in every channel.
std::unique_ptr<TBitmap> patternBitmap(int width, int height)
{
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(pf24bit);
    bitmap->SetSize(width, height);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap->ScanLine(y);
        for (int x = 0; x < width; ++x) {
            row[3 * x] = static_cast<uint8_t>(x * 7 + y);       // blue
            row[3 * x + 1] = static_cast<uint8_t>(y * 5);       // green
            row[3 * x + 2] = static_cast<uint8_t>(255 - x * 3); // red
        }
    }
    return bitmap;
}

std::string jpegError(int code)
{
    // The exact message EJPEG carries for a libjpeg message code.
    return "JPEG error #" + std::to_string(code);
}

// Settings come from the defaults record; tests that change it put it back.
class DefaultsGuard {
public:
    DefaultsGuard()
        : m_saved(JPEGDefaults)
        , m_display(Platform::DisplayBitsPerPixel())
    {
    }
    ~DefaultsGuard()
    {
        JPEGDefaults = m_saved;
        Platform::SetDisplayBitsPerPixel(m_display);
    }

private:
    TJPEGDefaults m_saved;
    int m_display;
};

} // namespace

// --- The libjpeg failures a picture from outside can bring ----------------

namespace {

// The data is made by a function, so fixtures are read while the test runs and a missing one is
// reported against that row.
struct FailureCase {
    const char* name;
    std::function<Bytes()> data;
    int code;
    // Reading succeeds and the failure comes with the first decoding.
    bool atDecoding;
};

std::ostream& operator<<(std::ostream& out, const FailureCase& row)
{
    return out << row.name;
}

} // namespace

class JPEGFailure : public ::testing::TestWithParam<FailureCase> { };

// Rows failing while reading must raise and still save the bytes they were given. Rows failing
// while decoding must read without error, raise once when drawn, stay silent on a second draw and
// on DecodedBitmap, yet raise on every Assign.
TEST_P(JPEGFailure, RaisesEJPEGWithLibjpegsCode)
{
    const FailureCase& row = GetParam();
    Bytes data = row.data();
    TJPEGImage image;
    TMemoryStream stream;
    fill(stream, data);
    if (!row.atDecoding) {
        try {
            image.ReadFromStream(stream);
            FAIL() << "reading succeeded";
        } catch (const EJPEG& error) {
            EXPECT_EQ(error.Message(), jpegError(row.code));
        }
        // The image holds the bytes read, so they save unchanged.
        EXPECT_TRUE(BytesEqual(data, saved(image)));
        // Read-time failures stop here; the decoding checks apply only to pictures that were read.
        return;
    }

    ASSERT_NO_THROW(image.ReadFromStream(stream));
    EXPECT_FALSE(image.Empty());

    // Drawing reports the failure once and is silent afterwards.
    TBitmap target;
    target.SetPixelFormat(pf24bit);
    target.SetSize(4, 4);
    TRect rect { 0, 0, 4, 4 };
    try {
        target.Canvas().StretchDraw(rect, &image);
        FAIL() << "drawing succeeded";
    } catch (const EJPEG& error) {
        EXPECT_EQ(error.Message(), jpegError(row.code));
    }
    // After the failure has been reported once, drawing again and asking for the decoded bitmap
    // raise nothing.
    EXPECT_NO_THROW(target.Canvas().StretchDraw(rect, &image));
    EXPECT_NO_THROW(image.DecodedBitmap());

    // A bitmap is never assigned from a picture that could not be decoded:
    // the same failure comes every time.
    for (int attempt = 0; attempt < 2; ++attempt) {
        TBitmap bitmap;
        try {
            bitmap.Assign(&image);
            FAIL() << "assignment " << attempt << " succeeded";
        } catch (const EJPEG& error) {
            EXPECT_EQ(error.Message(), jpegError(row.code));
        }
    }
}

// The codes are the libjpeg numbers pinned above: 60 for lossless and hierarchical frames, 15 for
// 12-bit precision, 26 for eleven components, 32 for a zero size, 41 for one column past the 65500
// limit. Reading accepts zero bytes, arithmetic coding and two or five components, and those rows
// fail only when decoded.
INSTANTIATE_TEST_SUITE_P(Pictures, JPEGFailure,
    ::testing::Values(
        // A BMP file's first bytes: "BM", then its size.
        FailureCase { "NotJpeg", [] { return Concat({ BytesOf("BM"), LittleEndian({ Le32(70), Le32(0), Le32(54) }) }); },
            53, false },
        // SOI and APP0, then nothing: the data ends between two segments.
        FailureCase { "EndsBeforeFrame", [] { return cut(fixture("colour-64x48.jpg"), 20); }, 51, false },
        // The frame header is there, the first scan is not.
        FailureCase { "EndsAfterFrame",
            [] {
                Bytes bytes = fixture("colour-64x48.jpg");
                // The cut falls right after the SOF0 segment, so the frame header is whole and no
                // scan follows.
                return cut(bytes, segmentEnd(bytes, 0xC0));
            },
            59, false },
        FailureCase { "Lossless", [] { return syntheticJpeg({ .sofMarker = 0xC3 }); }, 60, false },
        FailureCase { "Hierarchical", [] { return syntheticJpeg({ .sofMarker = 0xC5 }); }, 60, false },
        FailureCase { "TwelveBit", [] { return syntheticJpeg({ .sofMarker = 0xC1, .precision = 12 }); }, 15, false },
        FailureCase { "ElevenComponents", [] { return syntheticJpeg({ .components = 11 }); }, 26, false },
        FailureCase { "NoRows", [] { return syntheticJpeg({ .height = 0 }); }, 32, false },
        FailureCase { "NoColumns", [] { return syntheticJpeg({ .width = 0 }); }, 32, false },
        FailureCase { "TooWide", [] { return syntheticJpeg({ .width = 65501, .height = 8, .dataBytes = 4 }); }, 41,
            false },
        FailureCase { "ZeroBytes", [] { return Bytes {}; }, 42, true },
        FailureCase { "Arithmetic", [] { return fixture("arithmetic-16x16.jpg"); }, 1, true },
        // Components that are neither grey, colour nor CMYK: libjpeg has no
        // conversion for them.
        FailureCase { "TwoComponents", [] { return syntheticJpeg({ .components = 2 }); }, JERR_CONVERSION_NOTIMPL,
            true },
        FailureCase { "FiveComponents", [] { return syntheticJpeg({ .components = 5 }); },
            JERR_CONVERSION_NOTIMPL, true }),
    RowName());

// --- Decoding ---------------------------------------------------------------

namespace {

struct DecodeCase {
    const char* name;
    const char* file;
    TJPEGPixelDepth depth;
    // libjpeg's own decoding with the same parameters.
    const char* reference;
    TPixelFormat format;
};

std::ostream& operator<<(std::ostream& out, const DecodeCase& row)
{
    return out << row.name;
}

} // namespace

class JPEGDecoding : public ::testing::TestWithParam<DecodeCase> { };

TEST_P(JPEGDecoding, GivesLibjpegsPixels)
{
    const DecodeCase& row = GetParam();
    DefaultsGuard guard;
    // Set before readImage because a new image takes its pixel depth from JPEGDefaults when it is
    // created.
    JPEGDefaults.PixelDepth = row.depth;
    auto image = readImage(fixture(row.file));
    int width = 0, height = 0;
    // The width and height come from the reference file, so the size checks do not depend on the
    // fixture's name.
    Bytes expected = netpbmPixels(fixture(row.reference), &width, &height);

    const TBitmap& bitmap = image->DecodedBitmap();
    ASSERT_EQ(bitmap.Width(), width);
    ASSERT_EQ(bitmap.Height(), height);
    EXPECT_EQ(bitmap.PixelFormat(), row.format);
    EXPECT_TRUE(BytesEqual(expected, rgbPixels(bitmap)));
}

// The grey picture decodes to an 8-bit bitmap even at jd24Bit, and the progressive file must give
// exactly the baseline file's pixels.
INSTANTIATE_TEST_SUITE_P(Pictures, JPEGDecoding,
    ::testing::Values(DecodeCase { "Colour", "colour-64x48.jpg", jd24Bit, "colour-64x48.decoded.ppm", pf24bit },
        // A lossless progressive transcode holds the same picture.
        DecodeCase { "Progressive", "colour-64x48-progressive.jpg", jd24Bit, "colour-64x48.decoded.ppm", pf24bit },
        DecodeCase { "ColourToEightBits", "colour-64x48.jpg", jd8Bit, "colour-64x48.236-colours.ppm", pf8bit },
        DecodeCase { "Grey", "grey-32x16.jpg", jd24Bit, "grey-32x16.decoded.pgm", pf8bit }),
    RowName());

// A grey picture gets a 256-entry table whose first 236 entries run from black at 0 to white at
// 235 with equal channels, while the last 20 stay zero and no pixel indexes them.
TEST(JPEGDecoding, GreyPictureGetsTableOf236GreysAndNothingElse)
{
    auto image = readImage(fixture("grey-32x16.jpg"));
    const TBitmap& bitmap = image->DecodedBitmap();
    ASSERT_EQ(bitmap.PixelFormat(), pf8bit);
    const auto& table = bitmap.ColorTable();
    ASSERT_EQ(table.size(), 256u);
    for (size_t i = 0; i < 236; ++i) {
        EXPECT_EQ(table[i].rgbRed, table[i].rgbGreen) << "entry " << i;
        EXPECT_EQ(table[i].rgbRed, table[i].rgbBlue) << "entry " << i;
    }
    EXPECT_EQ(table[0].rgbRed, 0);
    EXPECT_EQ(table[235].rgbRed, 255);
    // The entries libjpeg does not fill are fixed at 0.
    for (size_t i = 236; i < 256; ++i)
        EXPECT_EQ(table[i], RGBQuad {}) << "entry " << i;
    for (int y = 0; y < bitmap.Height(); ++y) {
        for (int x = 0; x < bitmap.Width(); ++x)
            ASSERT_LT(bitmap.ConstScanLine(y)[x], 236) << "pixel " << x << ", " << y;
    }
}

// Asking for 8 bits on a colour picture gives at most 236 colours from libjpeg, every pixel below
// 236 and the unused entries zero.
TEST(JPEGDecoding, ColourReducedToEightBitsUsesAtMost236Colours)
{
    DefaultsGuard guard;
    JPEGDefaults.PixelDepth = jd8Bit;
    auto image = readImage(fixture("colour-64x48.jpg"));
    const TBitmap& bitmap = image->DecodedBitmap();
    ASSERT_EQ(bitmap.PixelFormat(), pf8bit);
    for (int y = 0; y < bitmap.Height(); ++y) {
        for (int x = 0; x < bitmap.Width(); ++x)
            ASSERT_LT(bitmap.ConstScanLine(y)[x], 236) << "pixel " << x << ", " << y;
    }
    ASSERT_EQ(bitmap.ColorTable().size(), 256u);
    for (size_t i = 236; i < 256; ++i)
        EXPECT_EQ(bitmap.ColorTable()[i], RGBQuad {}) << "entry " << i;
}

TEST(JPEGDecoding, DataCutInsideTheScanDecodesWithMidGreyBlocksAfterTheCut)
{
    Bytes whole = fixture("colour-64x48.jpg");
    size_t scanStart = segmentEnd(whole, 0xDA);
    // The cut falls halfway between the start of the entropy-coded data and the EOI marker, which
    // is not counted in the length.
    Bytes data = cut(whole, scanStart + (whole.size() - 2 - scanStart) / 2);
    auto image = readImage(data);
    const TBitmap* bitmap = nullptr;
    ASSERT_NO_THROW(bitmap = &image->DecodedBitmap());
    ASSERT_EQ(bitmap->Width(), 64);
    ASSERT_EQ(bitmap->Height(), 48);
    // The last row of 16 x 16 blocks lies wholly after the cut; away from
    // the blocks before it, every pixel is (128, 128, 128).
    for (int y = 36; y < 48; ++y) {
        const uint8_t* row = bitmap->ConstScanLine(y);
        for (int x = 0; x < 64 * 3; ++x)
            ASSERT_EQ(row[x], 128) << "row " << y << ", byte " << x;
    }
    // The picture's first rows came through.
    Bytes reference = netpbmPixels(fixture("colour-64x48.decoded.ppm"));
    Bytes decoded = rgbPixels(*bitmap);
    // Only the first 8 rows, 64 x 3 x 8 bytes, must match the full decoding.
    EXPECT_TRUE(BytesEqual(cut(reference, 64 * 3 * 8), cut(decoded, 64 * 3 * 8)));
}

// A one-row picture decodes, and a 9 x 1 bitmap encoded at quality 100 reads back with the same
// size; Data().Data holds the encoded bytes after EncodeBitmap.
TEST(JPEGDecoding, OneRowPictureDecodesAndEncodes)
{
    auto image = readImage(fixture("one-row-40x1.jpg"));
    const TBitmap& bitmap = image->DecodedBitmap();
    ASSERT_EQ(bitmap.Width(), 40);
    ASSERT_EQ(bitmap.Height(), 1);
    Bytes pixels = rgbPixels(bitmap);
    // Red rises from left to right, green is 0 on the only row.
    EXPECT_LT(pixels[0], 40);
    EXPECT_GT(pixels[39 * 3], 215);
    EXPECT_LT(pixels[20 * 3 + 1], 30);

    auto source = patternBitmap(9, 1);
    TJPEGImage encoder;
    encoder.Assign(source.get());
    encoder.EncodeQuality = 100;
    encoder.EncodeBitmap();
    auto decoded = readImage(StreamBytes(*encoder.Data().Data));
    EXPECT_EQ(decoded->DecodedBitmap().Width(), 9);
    EXPECT_EQ(decoded->DecodedBitmap().Height(), 1);
}

TEST(JPEGDecoding, AdobeCmykPictureIsShownInColour)
{
    auto image = readImage(fixture("cmyk-adobe-16x8.jpg"));
    const TBitmap& bitmap = image->DecodedBitmap();
    ASSERT_EQ(bitmap.PixelFormat(), pf24bit);
    ASSERT_EQ(bitmap.Width(), 16);
    Bytes pixels = rgbPixels(bitmap);
    // The left half was red (220, 30, 30), the right half blue (30, 30, 220).
    auto near = [](int actual, int expected) { return std::abs(actual - expected) <= 16; };
    for (int y = 0; y < 8; ++y) {
        for (int x : { 1, 5, 10, 14 }) {
            // Offsets are (row x 16 + column) x 3, since the bitmap is 16 pixels wide; columns 1
            // and 5 lie in the red half, 10 and 14 in the blue.
            size_t at = (static_cast<size_t>(y) * 16 + static_cast<size_t>(x)) * 3;
            bool left = x < 8;
            EXPECT_TRUE(near(pixels[at], left ? 220 : 30)) << x << "," << y << " red " << int(pixels[at]);
            EXPECT_TRUE(near(pixels[at + 1], 30)) << x << "," << y << " green " << int(pixels[at + 1]);
            EXPECT_TRUE(near(pixels[at + 2], left ? 30 : 220)) << x << "," << y << " blue " << int(pixels[at + 2]);
        }
    }
}

namespace {

struct ScaleCase {
    const char* name;
    const char* file;
    TJPEGDecodeScale scale;
    int width;
    int height;
};

std::ostream& operator<<(std::ostream& out, const ScaleCase& row)
{
    return out << row.name;
}

} // namespace

class JPEGDecodeScale : public ::testing::TestWithParam<ScaleCase> { };

// Width and Height must already give the scaled size before any decoding, and the decoded bitmap
// must match it; sizes round up, so 40 x 1 at an eighth is 5 x 1, the single row staying 1.
TEST_P(JPEGDecodeScale, ReportsBeforeDecodingTheSizeItDecodesTo)
{
    const ScaleCase& row = GetParam();
    auto image = readImage(fixture(row.file));
    // Set after reading, so the scale must apply when decoding, not only when the header is read.
    image->DecodeScale = row.scale;
    EXPECT_EQ(image->Width(), row.width);
    EXPECT_EQ(image->Height(), row.height);
    const TBitmap& bitmap = image->DecodedBitmap();
    EXPECT_EQ(bitmap.Width(), row.width);
    EXPECT_EQ(bitmap.Height(), row.height);
}

INSTANTIATE_TEST_SUITE_P(Scales, JPEGDecodeScale,
    ::testing::Values(ScaleCase { "Full", "colour-64x48.jpg", dsFullSize, 64, 48 },
        ScaleCase { "Half", "colour-64x48.jpg", dsHalf, 32, 24 },
        ScaleCase { "EighthRoundsUp", "one-row-40x1.jpg", dsEighth, 5, 1 },
        ScaleCase { "QuarterRoundsUp", "grey-32x16.jpg", dsQuarter, 8, 4 }),
    RowName());

TEST(JPEGDecoding, ScanByScanEndsWithTheFullPicture)
{
    auto image = readImage(fixture("colour-64x48-progressive.jpg"));
    // MultiScan is taken from the file on reading, so a progressive file sets it without anyone
    // asking.
    EXPECT_TRUE(image->MultiScan);
    image->ShowScans = true;
    Bytes expected = netpbmPixels(fixture("colour-64x48.decoded.ppm"));
    // Showing each scan as it arrives must still end at the same pixels as a one-pass decoding.
    EXPECT_TRUE(BytesEqual(expected, rgbPixels(image->DecodedBitmap())));
}

// Two calls to DecodedBitmap give one start and one end, which shows the result is decoded once
// and kept. A failing decoding still ends its progress, with 0 percent.
TEST(JPEGDecoding, ProgressStartsAndEndsOnceAndEndsAtZeroOnFailure)
{
    auto good = readImage(fixture("colour-64x48.jpg"));
    std::vector<ProgressEvent> events;
    recordProgress(*good, events);
    good->DecodedBitmap();
    good->DecodedBitmap();
    EXPECT_EQ(events, (std::vector<ProgressEvent> { { psStarting, 0 }, { psEnding, 100 } }));

    auto bad = readImage(fixture("arithmetic-16x16.jpg"));
    std::vector<ProgressEvent> failed;
    recordProgress(*bad, failed);
    EXPECT_THROW(bad->DecodedBitmap(), EJPEG);
    EXPECT_EQ(failed, (std::vector<ProgressEvent> { { psStarting, 0 }, { psEnding, 0 } }));
}

// An EAbort thrown by the listener stops decoding without an error and leaves a bitmap 0 pixels
// wide.
TEST(JPEGDecoding, ListenerAbortStopsDecodingWithoutError)
{
    auto image = readImage(fixture("colour-64x48.jpg"));
    image->SetOnProgress([](TGraphic&, TProgressStage stage, uint8_t, bool, const TRect&, const std::string&) {
        if (stage == psStarting)
            throw EAbort(std::string());
    });
    const TBitmap* bitmap = nullptr;
    ASSERT_NO_THROW(bitmap = &image->DecodedBitmap());
    EXPECT_EQ(bitmap->Width(), 0);
    // The stopped result is kept; no second decoding starts.
    EXPECT_EQ(&image->DecodedBitmap(), bitmap);
    TBitmap copy;
    // Assigning from the stopped image raises nothing, unlike an image whose decoding failed.
    EXPECT_NO_THROW(copy.Assign(image.get()));
}

// A 65500 x 65500 header with only 16 bytes of data reads, and its size is reported, but decoding
// is refused with code 41 and so is every Assign.
TEST(JPEGDecoding, DecompressionBombHeaderIsRefusedAsTooBig)
{
    Bytes data = syntheticJpeg({ .width = 65500, .height = 65500, .dataBytes = 16 });
    auto image = readImage(data);
    EXPECT_EQ(image->Width(), 65500);
    EXPECT_EQ(image->Height(), 65500);
    EXPECT_THROW(image->DecodedBitmap(), EJPEG);
    TBitmap bitmap;
    try {
        bitmap.Assign(image.get());
        ADD_FAILURE() << "no exception";
    } catch (const EJPEG& error) {
        EXPECT_EQ(error.Message(), "JPEG error #41");
    }
}

// --- Reading, the stored form and sharing -----------------------------------

TEST(JPEGImage, NewImageIsEmptyWithTheDefaultSettings)
{
    // A new image holds no data record at all, unlike an image that read zero bytes.
    TJPEGImage image;
    EXPECT_TRUE(image.Empty());
    EXPECT_EQ(image.Width(), 0);
    EXPECT_EQ(image.Height(), 0);
    EXPECT_EQ(image.EncodeQuality, 90);
    EXPECT_TRUE(image.BlockSmoothing);
    EXPECT_EQ(image.PixelDepth, JPEGDefaults.PixelDepth);
    EXPECT_FALSE(image.GreyOutput);
    EXPECT_FALSE(image.ShowScans);
    EXPECT_FALSE(image.MultiScan);
    EXPECT_EQ(image.DecodeSpeed, dsAccurate);
    EXPECT_EQ(image.DecodeScale, dsFullSize);
    EXPECT_EQ(image.Data().Data, nullptr);
}

namespace {

struct ModuleCase {
    const char* name;
    int displayBits;
    TJPEGPixelDepth depth;
};

std::ostream& operator<<(std::ostream& out, const ModuleCase& row)
{
    return out << row.name;
}

} // namespace

class JPEGModuleStart : public ::testing::TestWithParam<ModuleCase> { };

// JPEGModule sets the default depth from the display, jd8Bit for 8 bits and jd24Bit for 16 or 24,
// and adds "jpeg" and then "jpg" at the end of the format list. Extension lookup ignores case, and
// the module's destruction removes the class again.
TEST_P(JPEGModuleStart, SetsDepthFromDisplayAndRegistersBothExtensions)
{
    DefaultsGuard guard;
    Platform::SetDisplayBitsPerPixel(GetParam().displayBits);
    {
        JPEGModule module;
        EXPECT_EQ(JPEGDefaults.PixelDepth, GetParam().depth);
        // A newly made image takes the depth just set.
        EXPECT_EQ(TJPEGImage().PixelDepth, GetParam().depth);
        EXPECT_EQ(PictureFormats().ClassForExtension("jpeg"), &TJPEGImage::Class);
        EXPECT_EQ(PictureFormats().ClassForExtension("JPG"), &TJPEGImage::Class);
        EXPECT_EQ(PictureFormats().ClassForName("TJPEGImage"), &TJPEGImage::Class);
        const auto& entries = PictureFormats().Entries();
        ASSERT_GE(entries.size(), 2u);
        EXPECT_EQ(entries[entries.size() - 2]->FileExtension, "jpeg");
        EXPECT_EQ(entries.back()->FileExtension, "jpg");
        EXPECT_EQ(entries.back()->FormatDescription, "JPEG Image File");
    }
    EXPECT_EQ(PictureFormats().ClassForExtension("jpg"), nullptr);
    EXPECT_EQ(PictureFormats().ClassForName("TJPEGImage"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Displays, JPEGModuleStart,
    ::testing::Values(ModuleCase { "TrueColour", 24, jd24Bit }, ModuleCase { "Palette", 8, jd8Bit },
        ModuleCase { "SixteenBits", 16, jd24Bit }),
    RowName());

TEST(JPEGImage, BuiltinPictureReadsFromStoredFormAndDecodesOnceOnDemand)
{
    DefaultsGuard guard;
    Platform::SetDisplayBitsPerPixel(24);
    JPEGModule module;
    Bytes jpeg = builtinPicture();
    // The size is fixed so the 32-bit length written into the stored form below is known.
    ASSERT_EQ(jpeg.size(), 155752u);
    // Picture holder's stored form: name length, class name, then the JPEG
    // image's own: 32-bit length and the file.
    Bytes stored = Concat({ { 10 }, BytesOf("TJPEGImage"), LittleEndian({ Le32(jpeg.size()) }), jpeg });
    TMemoryStream stream;
    fill(stream, stored);
    TPicture picture;
    picture.ReadDefinitionData(stream);

    auto* image = dynamic_cast<TJPEGImage*>(picture.Graphic());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Width(), 700);
    EXPECT_EQ(image->Height(), 525);
    EXPECT_FALSE(image->MultiScan);
    EXPECT_FALSE(image->Empty());
    // Reading the stored form does not decode; the pixels wait until something asks for them.
    EXPECT_FALSE(image->HasDecodedBitmap());

    std::vector<ProgressEvent> events;
    recordProgress(*image, events);
    TBitmap first;
    TBitmap second;
    // Two assignments decode once: one start and one end of progress, and both bitmaps then share
    // the image's decoded pixels.
    first.Assign(image);
    second.Assign(image);
    EXPECT_EQ(events, (std::vector<ProgressEvent> { { psStarting, 0 }, { psEnding, 100 } }));
    EXPECT_EQ(first.PixelFormat(), pf24bit);
    EXPECT_EQ(first.Width(), 700);
    EXPECT_EQ(first.Height(), 525);
    // Both share the decoded pixels.
    EXPECT_EQ(&first.Image(), &second.Image());
    EXPECT_EQ(&first.Image(), &image->DecodedBitmap().Image());

    // Written back, the stored form is the same bytes.
    TMemoryStream out;
    picture.WriteDefinitionData(out);
    // Writing back gives the same bytes, so neither decoding nor assigning changed the held data.
    EXPECT_TRUE(BytesEqual(stored, StreamBytes(out)));
}

namespace {

struct StoredLengthCase {
    const char* name;
    Bytes stored;
};

std::ostream& operator<<(std::ostream& out, const StoredLengthCase& row)
{
    return out << row.name;
}

} // namespace

class JPEGStoredLength : public ::testing::TestWithParam<StoredLengthCase> { };

// Each stored length must be rejected with EReadError before any memory for it is sought: a length
// near 2^31 with 3 bytes behind it, a length field with the sign bit set, and a length cut to 2
// bytes.
TEST_P(JPEGStoredLength, IsCheckedBeforeAnythingIsAllocated)
{
    TJPEGImage image;
    TMemoryStream stream;
    fill(stream, GetParam().stored);
    try {
        image.ReadDefinitionData(stream);
        FAIL() << "reading succeeded";
    } catch (const EReadError& error) {
        EXPECT_EQ(error.Message(), "Stream read error");
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, JPEGStoredLength,
    ::testing::Values(
        // A length of 2^31 - 1 with 3 bytes behind it.
        StoredLengthCase { "BeyondTheStream", Concat({ LittleEndian({ Le32(0x7FFFFFFF) }), { 0xFF, 0xD8, 0xFF } }) },
        StoredLengthCase { "Negative", Concat({ LittleEndian({ Le32(0xFFFFFFF0) }), { 0xFF, 0xD8 } }) },
        StoredLengthCase { "LengthCutShort", { 0x10, 0x00 } }),
    RowName());

// Reading zero bytes makes a data record holding 0 bytes, so the image counts as not empty though
// its size is 0 x 0.
TEST(JPEGImage, ZeroBytesIsANonEmptyPictureOfNoSize)
{
    auto image = readImage({});
    EXPECT_FALSE(image->Empty());
    EXPECT_EQ(image->Width(), 0);
    EXPECT_EQ(image->Height(), 0);
    ASSERT_NE(image->Data().Data, nullptr);
    EXPECT_EQ(image->Data().Data->ByteCount(), 0u);
}

namespace {

struct SaveCase {
    const char* name;
    bool decodeFirst;
};

std::ostream& operator<<(std::ostream& out, const SaveCase& row)
{
    return out << row.name;
}

} // namespace

class JPEGSaveRead : public ::testing::TestWithParam<SaveCase> { };

// Saving writes the bytes that were read, whether or not they were decoded in between, both to a
// stream and through SaveFile.
TEST_P(JPEGSaveRead, WritesTheFilesBytesUnchanged)
{
    Bytes file = fixture("colour-64x48.jpg");
    auto image = readImage(file);
    if (GetParam().decodeFirst)
        image->DecodedBitmap();
    EXPECT_TRUE(BytesEqual(file, saved(*image)));

    FileFaults::TemporaryDirectory folder;
    image->SaveFile(folder.File("copy.jpg"));
    auto copy = FileFaults::ReadFile(folder.File("copy.jpg"));
    ASSERT_TRUE(copy.has_value());
    EXPECT_TRUE(BytesEqual(file, *copy));
}

INSTANTIATE_TEST_SUITE_P(States, JPEGSaveRead,
    ::testing::Values(SaveCase { "NotDecoded", false }, SaveCase { "Decoded", true }),
    RowName());

TEST(JPEGImage, LoadFileReadsTheWholeFile)
{
    auto image = std::make_unique<TJPEGImage>();
    // LoadFile must take every byte of the file, which the saved copy below shows.
    image->LoadFile(fixturePath("grey-32x16.jpg"));
    EXPECT_EQ(image->Width(), 32);
    EXPECT_EQ(image->Height(), 16);
    EXPECT_TRUE(BytesEqual(fixture("grey-32x16.jpg"), saved(*image)));
}

// A stream that takes at most a few bytes of each write, as a full disk does.
class ShortStream : public TStream {
public:
    size_t Read(void*, size_t) override { return 0; }
    // Each write takes at most 100 bytes and stores nothing, so any longer write comes up short.
    size_t Write(const void*, size_t count) override { return std::min<size_t>(count, 100); }
    int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
};

// The fixture is larger than 100 bytes, so saving it must raise EWriteError rather than stop
// quietly.
TEST(JPEGImage, ShortWriteWhileSavingIsAStreamWriteError)
{
    auto image = readImage(fixture("colour-64x48.jpg"));
    ShortStream stream;
    try {
        image->WriteToStream(stream);
        FAIL() << "saving succeeded";
    } catch (const EWriteError& error) {
        EXPECT_EQ(error.Message(), "Stream write error");
    }
}

TEST(JPEGImage, SettingTheSizeFailsAndChangesNothing)
{
    auto image = readImage(fixture("colour-64x48.jpg"));
    // Loops over member function pointers so both setters are tried on the same image.
    for (auto set : { &TJPEGImage::SetWidth, &TJPEGImage::SetHeight }) {
        try {
            (image.get()->*set)(10);
            FAIL() << "setting the size succeeded";
        } catch (const EInvalidGraphicOperation& error) {
            EXPECT_EQ(error.Message(), "Cannot change the size of a JPEG image");
        }
    }
    // After both refusals the image still reports its file's 64 x 48.
    EXPECT_EQ(image->Width(), 64);
    EXPECT_EQ(image->Height(), 48);
}

// Assigning a bitmap shares its pixel storage, keeps the image's own quality of 55, sends no
// change notification, and makes no encoded data yet.
TEST(JPEGImage, AssignmentFromBitmapSharesPixelsAndNotifiesNobody)
{
    auto source = patternBitmap(8, 4);
    TJPEGImage image;
    image.EncodeQuality = 55;
    int changes = 0;
    image.SetOnChange([&changes](TGraphic&) { ++changes; });
    image.Assign(source.get());
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(image.Data().Data, nullptr);
    EXPECT_EQ(image.EncodeQuality, 55);
    ASSERT_TRUE(image.HasDecodedBitmap());
    EXPECT_EQ(&image.DecodedBitmap().Image(), &source->Image());
    EXPECT_EQ(image.Width(), 8);
    EXPECT_FALSE(image.Empty());

    // The stored form of a picture with pixels but no data: length 0 only.
    TMemoryStream stored;
    // With no data record, the stored form is only the length 0 in 4 bytes.
    image.WriteDefinitionData(stored);
    EXPECT_TRUE(BytesEqual(LittleEndian({ Le32(0) }), StreamBytes(stored)));
}

// Assigning another JPEG image shares its data record but not its settings: the target keeps its
// own quality of 90 rather than 33.
TEST(JPEGImage, AssignmentFromJPEGImageSharesDataButNotSettings)
{
    auto source = readImage(fixture("colour-64x48.jpg"));
    source->EncodeQuality = 33;
    TJPEGImage target;
    // A decoded bitmap of its own goes with the old data.
    auto other = patternBitmap(3, 3);
    // Assigning a bitmap first gives the target a decoded bitmap, which must go once the source's
    // data replaces its own.
    target.Assign(other.get());
    target.Assign(source.get());
    EXPECT_EQ(&target.Data(), &source->Data());
    EXPECT_EQ(target.EncodeQuality, 90);
    EXPECT_FALSE(target.HasDecodedBitmap());
    EXPECT_EQ(target.Width(), 64);

    // With a decoded source, the target shares its pixels.
    source->DecodedBitmap();
    TJPEGImage decodedTarget;
    decodedTarget.Assign(source.get());
    ASSERT_TRUE(decodedTarget.HasDecodedBitmap());
    EXPECT_EQ(&decodedTarget.DecodedBitmap().Image(), &source->DecodedBitmap().Image());
}

TEST(JPEGImage, AssignmentToOtherKindsIsAConvertError)
{
    auto image = readImage(fixture("colour-64x48.jpg"));
    TPicture picture;
    try {
        image->AssignTo(picture);
        FAIL() << "assignment succeeded";
    } catch (const EConvertError& error) {
        EXPECT_EQ(error.Message(), "Cannot assign a TJPEGImage to a TPicture");
    }
}

namespace {

struct EqualityCase {
    const char* name;
    std::function<bool()> compare;
    bool equal;
};

std::ostream& operator<<(std::ostream& out, const EqualityCase& row)
{
    return out << row.name;
}

} // namespace

class JPEGEquality : public ::testing::TestWithParam<EqualityCase> { };

// Images are equal when their stored bytes are equal or when they share one data record. Images
// built from the same pixels without data are not, and a TBitmap never is.
TEST_P(JPEGEquality, ComparesStoredBytesOrTheRecordItself)
{
    EXPECT_EQ(GetParam().compare(), GetParam().equal);
}

INSTANTIATE_TEST_SUITE_P(Pairs, JPEGEquality,
    ::testing::Values(
        EqualityCase { "SameBytesReadTwice",
            [] { return readImage(fixture("grey-32x16.jpg"))->Equals(*readImage(fixture("grey-32x16.jpg"))); },
            true },
        EqualityCase { "DifferentBytes",
            [] { return readImage(fixture("grey-32x16.jpg"))->Equals(*readImage(fixture("colour-64x48.jpg"))); },
            false },
        EqualityCase { "BitmapsWithoutData",
            [] {
                auto bitmap = patternBitmap(2, 2);
                TJPEGImage a, b;
                a.Assign(bitmap.get());
                b.Assign(bitmap.get());
                return a.Equals(b);
            },
            false },
        EqualityCase { "SharedRecordWithoutData",
            [] {
                auto bitmap = patternBitmap(2, 2);
                TJPEGImage a, b;
                a.Assign(bitmap.get());
                b.Assign(&a);
                return a.Equals(b);
            },
            true },
        EqualityCase { "Bitmap", [] { return readImage(fixture("grey-32x16.jpg"))->Equals(TBitmap()); }, false }),
    RowName());

// --- Encoding ---------------------------------------------------------------

TEST(JPEGEncoding, QualitySeventyOf700x525GivesTheFixedHeaders)
{
    auto bitmap = patternBitmap(700, 525);
    TJPEGImage image;
    image.Assign(bitmap.get());
    image.EncodeQuality = 70;
    // The DQT entries start at 25: 20 bytes of SOI and APP0, then 2 marker bytes, 2 length bytes
    // and 1 table byte. The entropy-coded data starts at 623, the SOS at 609 plus its 2 marker
    // bytes and its 12-byte length.
    image.EncodeBitmap();
    Bytes data = StreamBytes(*image.Data().Data);
    // Being longer than 625 bytes keeps every offset read below inside the data.
    ASSERT_GT(data.size(), 625u);

    // SOI, then APP0: "JFIF" 0, version 1.01, no unit, density 1 x 1, no thumbnail.
    Bytes start { 0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01,
        0x00, 0x01, 0x00, 0x00 };
    EXPECT_TRUE(BytesEqual(start, cut(data, 20)));
    // DQT of table 0, its first entries in zigzag order.
    EXPECT_TRUE(BytesEqual({ 0x0A, 0x07, 0x07, 0x08, 0x07, 0x06, 0x0A, 0x08 }, Bytes(data.begin() + 25, data.begin() + 33)));
    // SOF0 at 158: length 17, precision 8, 525 rows, 700 columns.
    EXPECT_TRUE(BytesEqual({ 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x02, 0x0D, 0x02, 0xBC }, Bytes(data.begin() + 158, data.begin() + 167)));
    // SOS at 609, entropy-coded data from 623, EOI at the end.
    EXPECT_TRUE(BytesEqual({ 0xFF, 0xDA, 0x00, 0x0C }, Bytes(data.begin() + 609, data.begin() + 613)));
    EXPECT_TRUE(BytesEqual({ 0xFF, 0xD9 }, Bytes(data.end() - 2, data.end())));
    // Everything before the entropy-coded data, as libjpeg's cjpeg writes
    // it for the same parameters.
    EXPECT_TRUE(BytesEqual(fixture("q70-700x525-header.bin"), cut(data, 623)));
    // Encoding also records the picture's size in the data record.
    EXPECT_EQ(image.Data().Width, 700);
    EXPECT_EQ(image.Data().Height, 525);

    auto decoded = readImage(data);
    EXPECT_EQ(decoded->DecodedBitmap().Width(), 700);
    EXPECT_EQ(decoded->DecodedBitmap().Height(), 525);
}

namespace {

struct QualityCase {
    const char* name;
    uint8_t quality;
    // Every entry of both tables; 0 when they vary.
    int everyEntry;
};

std::ostream& operator<<(std::ostream& out, const QualityCase& row)
{
    return out << row.name;
}

} // namespace

class JPEGEncodeQuality : public ::testing::TestWithParam<QualityCase> { };

// The quality is limited to 1..100 before use, so 0 gives every table entry 255 like 1, and 255
// gives every entry 1 like 100.
TEST_P(JPEGEncodeQuality, IsLimitedToOneToHundred)
{
    auto bitmap = patternBitmap(16, 16);
    TJPEGImage image;
    image.Assign(bitmap.get());
    image.EncodeQuality = GetParam().quality;
    image.EncodeBitmap();
    Bytes data = StreamBytes(*image.Data().Data);
    // The two DQT segments: marker, length 67, table number, 64 entries.
    for (size_t table : { 20u, 89u }) {
        ASSERT_EQ(data.at(table + 1), 0xDB);
        for (size_t i = 0; i < 64; ++i)
            ASSERT_EQ(data.at(table + 5 + i), GetParam().everyEntry) << "table at " << table << ", entry " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Qualities, JPEGEncodeQuality,
    ::testing::Values(QualityCase { "ZeroActsAsOne", 0, 255 }, QualityCase { "One", 1, 255 },
        QualityCase { "Hundred", 100, 1 }, QualityCase { "MaximumActsAsHundred", 255, 1 }),
    RowName());

namespace {

struct VariantCase {
    const char* name;
    bool grey;
    bool multiScan;
    uint8_t frameMarker;
    int components;
};

std::ostream& operator<<(std::ostream& out, const VariantCase& row)
{
    return out << row.name;
}

} // namespace

class JPEGEncodeVariant : public ::testing::TestWithParam<VariantCase> { };

// Grey output writes one component and MultiScan a progressive frame. Each result must read back
// with MultiScan and pixel format to match, and encoding must leave the image showing the bitmap
// it was given.
TEST_P(JPEGEncodeVariant, WritesTheFrameAndDecodesBack)
{
    const VariantCase& row = GetParam();
    auto bitmap = patternBitmap(24, 16);
    TJPEGImage image;
    image.Assign(bitmap.get());
    image.GreyOutput = row.grey;
    image.MultiScan = row.multiScan;
    image.EncodeBitmap();
    Bytes data = StreamBytes(*image.Data().Data);
    size_t frame = segmentEnd(data, row.frameMarker);
    ASSERT_LT(frame, data.size()) << "no frame marker";
    // The segment's start is its end less the SOF length of 8 plus 3 per component and less 2
    // marker bytes; the component count is at offset 9, past marker, length, precision, height and
    // width.
    size_t frameStart = frame - (8 + 3 * static_cast<size_t>(row.components)) - 2;
    EXPECT_EQ(data[frameStart + 1], row.frameMarker);
    EXPECT_EQ(data[frameStart + 9], row.components);

    auto decoded = readImage(data);
    EXPECT_EQ(decoded->MultiScan, row.multiScan);
    EXPECT_EQ(decoded->DecodedBitmap().Width(), 24);
    EXPECT_EQ(decoded->DecodedBitmap().PixelFormat(), row.grey ? pf8bit : pf24bit);
    // The encoded picture is left as it was.
    EXPECT_EQ(&image.DecodedBitmap().Image(), &bitmap->Image());
}

INSTANTIATE_TEST_SUITE_P(Variants, JPEGEncodeVariant,
    ::testing::Values(VariantCase { "Baseline", false, false, 0xC0, 3 },
        VariantCase { "Grey", true, false, 0xC0, 1 }, VariantCase { "Progressive", false, true, 0xC2, 3 }),
    RowName());

// An 8-bit bitmap is encoded through its colour table and stays 8-bit; decoding the result again
// gives each channel within 24 of the original.
TEST(JPEGEncoding, EightBitBitmapIsEncodedThroughItsTableAndLeftUnchanged)
{
    auto grey = readImage(fixture("grey-32x16.jpg"));
    TJPEGImage image;
    image.Assign(&grey->DecodedBitmap());
    image.EncodeBitmap();
    EXPECT_EQ(image.DecodedBitmap().PixelFormat(), pf8bit);
    auto decoded = readImage(StreamBytes(*image.Data().Data));
    Bytes original = rgbPixels(grey->DecodedBitmap());
    Bytes again = rgbPixels(decoded->DecodedBitmap());
    ASSERT_EQ(original.size(), again.size());
    for (size_t i = 0; i < original.size(); ++i)
        ASSERT_NEAR(original[i], again[i], 24) << "byte " << i;
}

namespace {

struct NothingToEncodeCase {
    const char* name;
    std::function<std::unique_ptr<TBitmap>()> bitmap;
};

std::ostream& operator<<(std::ostream& out, const NothingToEncodeCase& row)
{
    return out << row.name;
}

} // namespace

class JPEGNothingToEncode : public ::testing::TestWithParam<NothingToEncodeCase> { };

// With no bitmap or an empty one, encoding makes a data record of 0 bytes, and SaveFile then
// replaces a 3-byte file with an empty one.
TEST_P(JPEGNothingToEncode, GivesZeroBytesAndAnEmptyFile)
{
    TJPEGImage image;
    if (auto bitmap = GetParam().bitmap())
        image.Assign(bitmap.get());
    image.EncodeBitmap();
    ASSERT_NE(image.Data().Data, nullptr);
    EXPECT_EQ(image.Data().Data->ByteCount(), 0u);

    FileFaults::TemporaryDirectory folder;
    FileFaults::WriteFile(folder.File("out.jpg"), { 1, 2, 3 });
    image.SaveFile(folder.File("out.jpg"));
    // The fallback of one byte makes a missing file fail the check instead of passing as empty.
    EXPECT_TRUE(BytesEqual({}, FileFaults::ReadFile(folder.File("out.jpg")).value_or(Bytes { 9 })));
}

INSTANTIATE_TEST_SUITE_P(Bitmaps, JPEGNothingToEncode,
    ::testing::Values(NothingToEncodeCase { "NoBitmap", [] { return std::unique_ptr<TBitmap>(); } },
        NothingToEncodeCase { "EmptyBitmap", [] { return std::make_unique<TBitmap>(); } }),
    RowName());

// Saving an image without data encodes it first, at its own quality: 42 gives the same bytes as an
// explicit encode, and the default of 90 gives the table shown.
TEST(JPEGEncoding, SavingWithoutDataEncodesAtTheImagesOwnQuality)
{
    auto bitmap = patternBitmap(32, 32);
    TJPEGImage explicitly;
    explicitly.Assign(bitmap.get());
    explicitly.EncodeQuality = 42;
    explicitly.EncodeBitmap();

    TJPEGImage onSave;
    onSave.Assign(bitmap.get());
    onSave.EncodeQuality = 42;
    EXPECT_TRUE(BytesEqual(StreamBytes(*explicitly.Data().Data), saved(onSave)));

    TJPEGImage byDefault;
    byDefault.Assign(bitmap.get());
    Bytes data = saved(byDefault);
    // Quality 90: table 0 begins 3 2 2 3 2 2 3 3.
    EXPECT_TRUE(BytesEqual({ 3, 2, 2, 3, 2, 2, 3, 3 }, Bytes(data.begin() + 25, data.begin() + 33)));
}

// Encoding an image that shares a data record gives it a new record of its own, so the original
// still saves its file unchanged.
TEST(JPEGEncoding, EncodingKeepsTheDataOfImagesSharingTheRecord)
{
    auto original = readImage(fixture("colour-64x48.jpg"));
    TJPEGImage copy;
    copy.Assign(original.get());
    copy.DecodedBitmap();
    copy.EncodeQuality = 10;
    copy.EncodeBitmap();
    EXPECT_NE(&copy.Data(), &original->Data());
    EXPECT_TRUE(BytesEqual(fixture("colour-64x48.jpg"), saved(*original)));
}

TEST(JPEGEncoding, TooWideABitmapIsJPEGError41)
{
    // One column past libjpeg's 65500 limit is refused with code 41 when encoding too.
    auto bitmap = patternBitmap(65501, 1);
    TJPEGImage image;
    image.Assign(bitmap.get());
    try {
        image.EncodeBitmap();
        FAIL() << "encoding succeeded";
    } catch (const EJPEG& error) {
        EXPECT_EQ(error.Message(), jpegError(41));
    }
}

// An EAbort from the listener at the start stops encoding without an error and leaves no data
// record.
TEST(JPEGEncoding, ListenerAbortLeavesNoData)
{
    auto bitmap = patternBitmap(16, 16);
    TJPEGImage image;
    image.Assign(bitmap.get());
    image.SetOnProgress([](TGraphic&, TProgressStage stage, uint8_t, bool, const TRect&, const std::string&) {
        if (stage == psStarting)
            throw EAbort(std::string());
    });
    EXPECT_NO_THROW(image.EncodeBitmap());
    EXPECT_EQ(image.Data().Data, nullptr);
}

namespace {

struct ByteExactCase {
    const char* name;
    bool grey;
    bool multiScan;
    // libjpeg's cjpeg output for the same picture and parameters.
    const char* expected;
};

std::ostream& operator<<(std::ostream& out, const ByteExactCase& row)
{
    return out << row.name;
}

// A 24-bit bitmap of the pixels of a PPM file.
std::unique_ptr<TBitmap> bitmapOfPpm(const Bytes& file)
{
    int width = 0, height = 0;
    Bytes pixels = netpbmPixels(file, &width, &height);
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(pf24bit);
    bitmap->SetSize(width, height);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap->ScanLine(y);
        const uint8_t* rgb = pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 3;
        for (int x = 0; x < width; ++x) {
            row[3 * x] = rgb[3 * x + 2];
            row[3 * x + 1] = rgb[3 * x + 1];
            row[3 * x + 2] = rgb[3 * x];
        }
    }
    return bitmap;
}

} // namespace

class JPEGEncodeBytes : public ::testing::TestWithParam<ByteExactCase> { };

// Encodes libjpeg's own decoding at quality 70 and compares every byte with cjpeg's output, so
// headers, tables and entropy coding must all match.
TEST_P(JPEGEncodeBytes, EqualLibjpegsOwnEncoding)
{
    const ByteExactCase& row = GetParam();
    auto bitmap = bitmapOfPpm(fixture("colour-64x48.decoded.ppm"));
    TJPEGImage image;
    image.Assign(bitmap.get());
    image.EncodeQuality = 70;
    image.GreyOutput = row.grey;
    image.MultiScan = row.multiScan;
    image.EncodeBitmap();
    EXPECT_TRUE(BytesEqual(fixture(row.expected), StreamBytes(*image.Data().Data)));
}

INSTANTIATE_TEST_SUITE_P(Variants, JPEGEncodeBytes,
    ::testing::Values(ByteExactCase { "Colour", false, false, "colour-64x48.q70.jpg" },
        ByteExactCase { "Grey", true, false, "colour-64x48.q70-grey.jpg" },
        ByteExactCase { "Progressive", false, true, "colour-64x48.q70-progressive.jpg" }),
    RowName());

namespace {

struct SettingsCase {
    const char* name;
    const char* file;
    TJPEGPixelDepth depth;
    bool grey;
    TJPEGDecodeSpeed speed;
    bool showScans;
    TPixelFormat format;
    // 0 when decoding succeeds.
    int error;
};

std::ostream& operator<<(std::ostream& out, const SettingsCase& row)
{
    return out << row.name;
}

} // namespace

class JPEGDecodeSettings : public ::testing::TestWithParam<SettingsCase> { };

// The depth must be set before reading, since a new image copies it; the other settings are set
// after reading and take effect when decoding. Rows with a code must raise it, while 8-bit results
// must keep every pixel below 236 and a zero tail, and grey ones grey entries only.
TEST_P(JPEGDecodeSettings, GiveTheirFormatWithEveryPixelInTheTable)
{
    const SettingsCase& row = GetParam();
    DefaultsGuard guard;
    JPEGDefaults.PixelDepth = row.depth;
    auto image = readImage(fixture(row.file));
    image->GreyOutput = row.grey;
    image->DecodeSpeed = row.speed;
    image->ShowScans = row.showScans;
    if (row.error) {
        try {
            image->DecodedBitmap();
            FAIL() << "decoding succeeded";
        } catch (const EJPEG& error) {
            EXPECT_EQ(error.Message(), jpegError(row.error));
        }
        return;
    }
    const TBitmap& bitmap = image->DecodedBitmap();
    EXPECT_EQ(bitmap.PixelFormat(), row.format);
    EXPECT_EQ(bitmap.Width(), image->Data().Width);
    EXPECT_EQ(bitmap.Height(), image->Data().Height);
    // 24-bit results are checked only for their format and size.
    if (row.format != pf8bit)
        return;
    // Every pixel names one of the colours libjpeg chose; the rest are 0.
    const auto& table = bitmap.ColorTable();
    ASSERT_EQ(table.size(), 256u);
    for (size_t i = 236; i < 256; ++i)
        EXPECT_EQ(table[i], RGBQuad {}) << "entry " << i;
    for (int y = 0; y < bitmap.Height(); ++y) {
        for (int x = 0; x < bitmap.Width(); ++x)
            ASSERT_LT(bitmap.ConstScanLine(y)[x], 236) << "pixel " << x << ", " << y;
    }
    if (row.grey) {
        for (const RGBQuad& entry : table)
            ASSERT_TRUE(entry.rgbRed == entry.rgbGreen && entry.rgbGreen == entry.rgbBlue);
    }
}

// Fast decoding, scan-by-scan display and CMYK input must all keep the 8-bit table rules; only
// grey output of a four-component CMYK picture fails, with libjpeg's conversion error.
INSTANTIATE_TEST_SUITE_P(Settings, JPEGDecodeSettings,
    ::testing::Values(
        SettingsCase { "GreyOutputOfColour", "colour-64x48.jpg", jd24Bit, true, dsAccurate, false, pf8bit, 0 },
        SettingsCase { "FastEightBits", "colour-64x48.jpg", jd8Bit, false, dsFast, false, pf8bit, 0 },
        SettingsCase { "FastColour", "colour-64x48.jpg", jd24Bit, false, dsFast, false, pf24bit, 0 },
        SettingsCase { "ScansEightBits", "colour-64x48-progressive.jpg", jd8Bit, false, dsAccurate, true, pf8bit, 0 },
        SettingsCase { "ScansFastEightBits", "colour-64x48-progressive.jpg", jd8Bit, false, dsFast, true, pf8bit,
            0 },
        SettingsCase { "ScansGrey", "colour-64x48-progressive.jpg", jd24Bit, true, dsAccurate, true, pf8bit, 0 },
        SettingsCase { "CmykEightBits", "cmyk-adobe-16x8.jpg", jd8Bit, false, dsAccurate, false, pf8bit, 0 },
        // libjpeg makes no grey of four components.
        SettingsCase { "CmykGrey", "cmyk-adobe-16x8.jpg", jd24Bit, true, dsAccurate, false, pf8bit,
            JERR_CONVERSION_NOTIMPL }),
    RowName());
