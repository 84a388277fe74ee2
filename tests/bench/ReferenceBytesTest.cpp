// The reference that bench/compare measures against must do the very work
// grisaille-convert does: on the same input both write the same test.bmp and
// test.jpg, byte for byte.
#include "picture/TBitmap.h"
#include "picture/TJPEGImage.h"
#include "picture/TStream.h"
#include "support/Bytes.h"
#include "support/FileFaults.h"
#include "support/Rows.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using FileFaults::TemporaryDirectory;

// A picture of our own encoding: 4:2:0 colour, or one grey component.
Bytes encodedPicture(bool grey)
{
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf24bit);
    // Each row holds 251 * 3 = 753 bytes.
    bitmap.SetSize(251, 167); // Odd sizes: padded rows, partial blocks.
    for (int y = 0; y < bitmap.Height(); ++y) {
        uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < bitmap.Width(); ++x) {
            // The channel values wrap modulo 256 through the casts, which gives smooth gradients
            // in two channels and sharp edges from the XOR in the third.
            row[3 * x] = static_cast<uint8_t>(x + y);
            row[3 * x + 1] = static_cast<uint8_t>(x * 3 - y);
            row[3 * x + 2] = static_cast<uint8_t>((x ^ y) * 5);
        }
    }
    TJPEGImage jpeg;
    jpeg.Assign(&bitmap);
    // Grey output writes a single component; otherwise the encoder writes colour, which the
    // comment above the function describes as 4:2:0.
    jpeg.GreyOutput = grey;
    jpeg.EncodeQuality = 85;
    jpeg.EncodeBitmap();
    TMemoryStream out;
    jpeg.WriteToStream(out);
    // The encoded file exactly as the stream holds it; it becomes the input both tools are run on.
    return StreamBytes(out);
}

struct InputCase {
    std::string name;
    enum { BuiltIn, Colour420, Grey } input;
};
GRISAILLE_PRINT_ROW_BY_NAME(InputCase);

class ReferenceBytes : public testing::TestWithParam<InputCase> { };

TEST_P(ReferenceBytes, EqualTheConvertersFiles)
{
    const InputCase& c = GetParam();
    TemporaryDirectory input;
    // The built-in case passes the shipped picture as it is; the other cases write an encoded
    // picture into a temporary directory and pass that path.
    std::string picture = GRISAILLE_BUILTIN_PICTURE;
    if (c.input != InputCase::BuiltIn) {
        picture = input.File("flo.jpg");
        FileFaults::WriteFile(picture, encodedPicture(c.input == InputCase::Grey));
    }

    TemporaryDirectory ours;
    TemporaryDirectory reference;
    // Each tool runs in its own empty directory, so the two tools' test.bmp and test.jpg files are
    // kept apart.
    auto converted = FileFaults::RunProgram({}, { GRISAILLE_CONVERT_TOOL, picture }, ours.Path());
    auto referenced = FileFaults::RunProgram({}, { GRISAILLE_REFERENCE_TOOL, picture }, reference.Path());
    // If either tool fails, the test stops here instead of comparing missing outputs.
    ASSERT_EQ(converted.report, "exit 0");
    ASSERT_EQ(referenced.report, "exit 0");

    for (const char* name : { "test.bmp", "test.jpg" }) {
        auto expected = FileFaults::ReadFile(reference.File(name));
        auto actual = FileFaults::ReadFile(ours.File(name));
        // A missing output file on either side fails here; the file name goes into the message.
        ASSERT_TRUE(expected && actual) << name;
        EXPECT_TRUE(BytesEqual(*expected, *actual)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, ReferenceBytes,
    testing::Values(InputCase { "BuiltIn", InputCase::BuiltIn }, InputCase { "Baseline420", InputCase::Colour420 },
        InputCase { "Greyscale", InputCase::Grey }),
    RowName());

} // namespace
