// Pictures whose headers claim far more pixels than their data could hold
// are refused at once, before anything is allocated for them; real large
// pictures still decode.
#include "picture/Exceptions.h"
#include "picture/TBitmap.h"
#include "picture/TJPEGImage.h"
#include "picture/TPicture.h"
#include "support/FileFaults.h"

#include "support/Rows.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <memory>
#include <string>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool addressSpaceCanBeLimited = false; // The sanitizer reserves terabytes of it.
#else
constexpr bool addressSpaceCanBeLimited = true;
#endif

// A small picture of our own encoding, as a file's bytes.
Bytes encodedPicture(int width, int height, bool progressive, bool grey)
{
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(width, height);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap.ScanLine(y);
        for (size_t i = 0; i < bitmap.Stride(); ++i)
            row[i] = static_cast<uint8_t>((i / 3 + static_cast<size_t>(y)) * 8);
    }
    TJPEGImage jpeg;
    jpeg.Assign(&bitmap);
    jpeg.MultiScan = progressive;
    jpeg.GreyOutput = grey;
    jpeg.EncodeBitmap();
    TMemoryStream out;
    jpeg.WriteToStream(out);
    return Bytes(out.Memory(), out.Memory() + out.ByteCount());
}

// The same bytes with the frame header (SOF0 or SOF2) claiming another size.
Bytes withClaimedSize(Bytes bytes, int width, int height)
{
    for (size_t i = 2; i + 9 < bytes.size();) {
        uint8_t marker = bytes[i + 1];
        size_t length = static_cast<size_t>(bytes[i + 2] << 8 | bytes[i + 3]);
        if (marker == 0xC0 || marker == 0xC2) {
            bytes[i + 5] = static_cast<uint8_t>(height >> 8); // Y: number of lines
            bytes[i + 6] = static_cast<uint8_t>(height);
            bytes[i + 7] = static_cast<uint8_t>(width >> 8); // X: samples per line
            bytes[i + 8] = static_cast<uint8_t>(width);
            return bytes;
        }
        i += 2 + length;
    }
    ADD_FAILURE() << "no frame header";
    return bytes;
}

struct BombCase {
    std::string name;
    bool progressive;
    bool grey;
};
GRISAILLE_PRINT_ROW_BY_NAME(BombCase);


class HugeClaims : public testing::TestWithParam<BombCase> {
protected:
    JPEGModule m_module;
    FileFaults::TemporaryDirectory m_folder;
};

TEST_P(HugeClaims, AreRefusedAtOnceWithinModestMemory)
{
    const BombCase& c = GetParam();
    Bytes bomb = withClaimedSize(encodedPicture(16, 16, c.progressive, c.grey), 65500, 65500);
    ASSERT_LT(bomb.size(), 1024u);
    std::string file = m_folder.File("flo.jpg");
    FileFaults::WriteFile(file, bomb);

    auto result = FileFaults::RunInChild({}, [&]() -> std::string {
        if (addressSpaceCanBeLimited) {
            rlimit limit { 2ull << 30, 2ull << 30 };
            setrlimit(RLIMIT_AS, &limit);
        }
        TPicture picture;
        picture.LoadFile(file); // Reading the header succeeds: it is well formed.
        TBitmap bitmap;
        bitmap.Assign(picture.Graphic());
        return "decoded";
    });
    ASSERT_EQ(result.setupFailure, "");
    EXPECT_TRUE(result.exitedNormally) << "signal " << result.signalNumber;
    EXPECT_EQ(result.exceptionClass, "EJPEG");
    EXPECT_EQ(result.message, "JPEG error #41");
}

INSTANTIATE_TEST_SUITE_P(Headers, HugeClaims,
    testing::Values(BombCase { "Baseline", false, false }, BombCase { "Progressive", true, false },
        BombCase { "Greyscale", false, true }),
    RowName());

TEST(HugePictures, LargeRealPictureStillDecodes)
{
    JPEGModule module;
    // 17.2 megapixels, above the size any data may claim, with real data.
    Bytes bytes = encodedPicture(4300, 4000, false, false);
    TMemoryStream in;
    in.WriteBuffer(bytes.data(), bytes.size());
    in.SetPosition(0);
    TJPEGImage jpeg;
    jpeg.ReadFromStream(in);
    TBitmap bitmap;
    bitmap.Assign(&jpeg);
    EXPECT_EQ(bitmap.Width(), 4300);
    EXPECT_EQ(bitmap.Height(), 4000);
}

} // namespace
