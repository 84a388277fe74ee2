// Data of more than 500 scans reads as if it ended with the header of the
// 501st: the picture shows with what the first 500 carry, and thousands of
// tiny scans cannot keep decoding busy.
#include "picture/TBitmap.h"
#include "picture/TJPEGImage.h"
#include "picture/TStream.h"
#include "support/Bytes.h"

#include <gtest/gtest.h>

namespace {

struct Segment {
    size_t begin;
    size_t end;
};

// The scans of a JPEG file: each start-of-scan marker with its coded data.
std::vector<Segment> scansOf(const Bytes& bytes)
{
    std::vector<Segment> scans;
    size_t i = 2;
    while (i + 4 <= bytes.size() && bytes[i + 1] != 0xD9) {
        size_t length = static_cast<size_t>(bytes[i + 2] << 8 | bytes[i + 3]);
        if (bytes[i + 1] != 0xDA) {
            i += 2 + length;
            continue;
        }
        size_t j = i + 2 + length;
        while (j + 1 < bytes.size() && !(bytes[j] == 0xFF && bytes[j + 1] != 0 && (bytes[j + 1] & 0xF8) != 0xD0))
            ++j;
        scans.push_back({ i, j });
        i = j;
    }
    return scans;
}

Bytes progressivePicture()
{
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(64, 48);
    for (int y = 0; y < 48; ++y) {
        uint8_t* row = bitmap.ScanLine(y);
        for (int i = 0; i < 64 * 3; ++i)
            row[i] = static_cast<uint8_t>(i * 5 + y * 9);
    }
    TJPEGImage jpeg;
    jpeg.Assign(&bitmap);
    jpeg.MultiScan = true;
    jpeg.EncodeBitmap();
    TMemoryStream out;
    jpeg.WriteToStream(out);
    return Bytes(out.Memory(), out.Memory() + out.ByteCount());
}

Bytes decodedPixels(const Bytes& file)
{
    TMemoryStream in;
    in.WriteBuffer(file.data(), file.size());
    in.SetPosition(0);
    TJPEGImage jpeg;
    jpeg.ReadFromStream(in);
    const TBitmapImage& image = jpeg.DecodedBitmap().Image();
    return Bytes(image.bits, image.bits + image.ImageSize());
}

TEST(ManyScans, DataPastThe501stScanHeaderIsReadAsIfItEndedThere)
{
    Bytes original = progressivePicture();
    std::vector<Segment> scans = scansOf(original);
    ASSERT_GE(scans.size(), 3u);

    // The first scans, then one short scan repeated until there are 900, then
    // the last scan: it lies past the 500th, so it must have no effect.
    Segment repeated = scans[1];
    Bytes many(original.begin(), original.begin() + static_cast<ptrdiff_t>(scans[scans.size() - 1].begin));
    size_t count = scans.size() - 1;
    size_t cut = 0;
    size_t header = static_cast<size_t>(original[repeated.begin + 2] << 8 | original[repeated.begin + 3]) + 2;
    for (; count < 900; ++count) {
        if (count == 500)
            cut = many.size() + header;
        many.insert(many.end(), original.begin() + static_cast<ptrdiff_t>(repeated.begin),
            original.begin() + static_cast<ptrdiff_t>(repeated.end));
    }
    many.insert(many.end(), original.begin() + static_cast<ptrdiff_t>(scans.back().begin), original.end());
    ASSERT_EQ(scansOf(many).size(), 901u);
    Bytes cutShort(many.begin(), many.begin() + static_cast<ptrdiff_t>(cut));

    EXPECT_TRUE(BytesEqual(decodedPixels(cutShort), decodedPixels(many)));
    EXPECT_NE(decodedPixels(many), decodedPixels(original)) << "the last scan carries detail";
}

} // namespace
