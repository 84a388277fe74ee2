/*
 * Checks how a picture holder writes and reads its stored form through WriteDefinitionData and
 * ReadDefinitionData. Each test starts from a format list that holds only the "oth" entry for
 * OtherGraphic, so that class can be found by name while a name nobody registered cannot.
 * storedForm captures what a holder writes, and streamOf turns bytes back into a stream rewound to
 * 0. Two tables of rows cover values that leave the holder empty with exactly one change
 * notification, and values that raise while the old graphic stays and no notification is sent.
 */
#include "picture/Exceptions.h"
#include "picture/Messages.h"
#include "picture/TBitmap.h"
#include "picture/TFileFormatsList.h"
#include "picture/TPicture.h"
#include "picture/TStream.h"
#include "support/Bytes.h"
#include "support/Pictures.h"
#include "support/Rows.h"
#include "support/TestGraphics.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The stored form of a picture holder: a length byte, the class name, the
// graphic's own definition data.
class StoredFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Destroying the list first keeps registrations made by other tests from changing which
        // class names can be read here.
        DestroyPictureFormats();
        // OtherGraphic is registered so the round trip below can turn its class name back into a
        // new graphic.
        PictureFormats().AddFormat("oth", "Other", &OtherGraphic::Class, 0);
    }
    // Destroying the list again keeps the "oth" registration from reaching tests that run later.
    void TearDown() override { DestroyPictureFormats(); }
};

// Returns every byte WriteDefinitionData puts into a fresh memory stream, so the checks compare
// the whole value, leading length byte included.
Bytes storedForm(TPicture& picture)
{
    TMemoryStream stream;
    picture.WriteDefinitionData(stream);
    return StreamBytes(stream);
}

std::unique_ptr<TMemoryStream> streamOf(const Bytes& bytes)
{
    // An empty value writes nothing, which gives the zero-length stream the NoBytes row needs; the
    // rewind lets ReadDefinitionData start at the name length byte.
    auto stream = std::make_unique<TMemoryStream>();
    if (!bytes.empty())
        stream->WriteBuffer(bytes.data(), bytes.size());
    stream->SetPosition(0);
    return stream;
}

TEST_F(StoredFormTest, EmptyHolderWritesLengthZero)
{
    TPicture picture;
    // With no graphic, only the name length 0 is written: no class name and no graphic data
    // follow.
    EXPECT_TRUE(BytesEqual({ 0 }, storedForm(picture)));
}

TEST_F(StoredFormTest, BitmapWritesItsNameAndPrefixedFile)
{
    auto bitmap = MakeBitmap24(2, 1, MixedColor);
    TPicture picture;
    picture.SetGraphic(bitmap.get());
    TMemoryStream file;
    bitmap->WriteBitmapFile(file, false);
    // The expected value is the length byte 7 and "TBitmap", then the bitmap's own data: its file
    // size as a 32-bit little-endian number, then the file bytes themselves.
    Bytes expected = Concat({ { 7 }, BytesOf("TBitmap"), LittleEndian({ Le32(62) }), StreamBytes(file) });
    ASSERT_EQ(file.ByteCount(), 62u); // 54 + one row of 6 bytes padded to 8
    EXPECT_TRUE(BytesEqual(expected, storedForm(picture)));
}

TEST_F(StoredFormTest, ClassNameIsCutTo63Characters)
{
    LongNameGraphic graphic;
    TPicture picture;
    picture.SetGraphic(&graphic);
    // The class name is 70 characters, so the stored value is the length byte 63, the first 63
    // characters, and then LongNameGraphic's own data length of 0.
    std::string name = LongNameGraphic::Class.name;
    ASSERT_EQ(name.size(), 70u);
    Bytes expected = Concat({ { 63 }, BytesOf(name.substr(0, 63)), LittleEndian({ Le32(0) }) });
    EXPECT_TRUE(BytesEqual(expected, storedForm(picture)));
}

TEST_F(StoredFormTest, ReadsBackWhatItWrote)
{
    OtherGraphic graphic;
    auto contents = streamOf(BytesOf("abc"));
    // The graphic first reads "abc" so the round trip has some graphic data to carry.
    graphic.ReadFromStream(*contents);
    TPicture written;
    written.SetGraphic(&graphic);
    auto stream = streamOf(storedForm(written));

    TPicture read;
    int changes = 0;
    // The handler is set before reading, so the change caused by the read itself is counted.
    read.SetOnChange([&changes](TPicture&) { ++changes; });
    read.ReadDefinitionData(*stream);

    ASSERT_NE(read.Graphic(), nullptr);
    EXPECT_STREQ(read.Graphic()->ClassName(), "OtherGraphic");
    // The new graphic got exactly the bytes that were written, which shows the 32-bit length and
    // the data were read back in step.
    EXPECT_EQ(static_cast<OtherGraphic*>(read.Graphic())->ReadBytes(), BytesOf("abc"));
    EXPECT_EQ(changes, 1);
    // A change made on the new graphic alone reaches the picture's handler, raising the count from
    // 1 to 2.
    read.Graphic()->Changed();
    EXPECT_EQ(changes, 2) << "the new graphic carries the picture's change handler";
}

// Values that leave the holder empty, without an error, and notify.
struct EmptyingCase {
    const char* name;
    Bytes value;
    // Chooses which of the two end states a row must give, since the EmptyBitmap row keeps a
    // graphic object while the others keep none.
    bool emptyBitmap; // A TBitmap with nothing in it, else no graphic.
};
GRISAILLE_PRINT_ROW_BY_NAME(EmptyingCase)

class StoredFormEmptyingTest : public StoredFormTest, public ::testing::WithParamInterface<EmptyingCase> { };

// Each row replaces a real 2 x 2 bitmap, so a width of 0 and exactly one change show the old
// graphic really went and the change was reported once.
TEST_P(StoredFormEmptyingTest, LeavesTheHolderEmpty)
{
    auto old = MakeBitmap24(2, 2, MixedColor);
    TPicture picture;
    picture.SetGraphic(old.get());
    int changes = 0;
    picture.SetOnChange([&changes](TPicture&) { ++changes; });
    auto stream = streamOf(GetParam().value);

    // None of these values may raise, not even the one naming an unregistered class.
    EXPECT_NO_THROW(picture.ReadDefinitionData(*stream));

    if (GetParam().emptyBitmap) {
        ASSERT_NE(picture.Graphic(), nullptr);
        EXPECT_STREQ(picture.Graphic()->ClassName(), "TBitmap");
        EXPECT_TRUE(picture.Graphic()->Empty());
    } else {
        EXPECT_EQ(picture.Graphic(), nullptr);
    }
    EXPECT_EQ(picture.Width(), 0);
    EXPECT_EQ(changes, 1);
}

// The three ways to empty are a name length of 0, a 14-character name that no format registered,
// and TBitmap with a data size of 0, which leaves an empty TBitmap rather than no graphic.
INSTANTIATE_TEST_SUITE_P(Values, StoredFormEmptyingTest,
    ::testing::Values(EmptyingCase { "NoClass", { 0 }, false },
        // The rest of the value belongs to a class nobody registered.
        EmptyingCase { "UnregisteredClass", Concat({ { 14 }, BytesOf("TNoSuchGraphic"), { 4, 0, 0, 0, 1, 2, 3, 4 } }),
            false },
        EmptyingCase { "EmptyBitmap", Concat({ { 7 }, BytesOf("TBitmap"), { 0, 0, 0, 0 } }), true }),
    RowName {});

// Values that cannot be read: the holder keeps its graphic and nothing is
// notified.
struct BadValueCase {
    const char* name;
    Bytes value;
    const char* exceptionClass;
    std::string message;
};
GRISAILLE_PRINT_ROW_BY_NAME(BadValueCase)

class StoredFormBadValueTest : public StoredFormTest, public ::testing::WithParamInterface<BadValueCase> { };

// Each row must raise the exception class and message it names, leave the very same graphic in
// place and send no change.
TEST_P(StoredFormBadValueTest, KeepsTheOldGraphic)
{
    const BadValueCase& c = GetParam();
    auto old = MakeBitmap24(2, 2, MixedColor);
    TPicture picture;
    picture.SetGraphic(old.get());
    // The pointer is kept so the check after the catch proves it is the same object, not merely
    // some bitmap.
    TGraphic* oldGraphic = picture.Graphic();
    int changes = 0;
    picture.SetOnChange([&changes](TPicture&) { ++changes; });
    auto stream = streamOf(c.value);

    try {
        picture.ReadDefinitionData(*stream);
        // FAIL returns from the test, so the checks after the catch run only when something was
        // raised.
        FAIL() << "nothing was raised";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.ClassName(), c.exceptionClass);
        EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_EQ(picture.Graphic(), oldGraphic);
    EXPECT_EQ(changes, 0);
}

// The rows cut the value at each stage: no bytes at all, a name shorter than its length, two of
// the four size bytes, a size larger than what follows, a size field of all ones, and an
// OtherGraphic size of 50 with 3 bytes behind it. Only the complete bitmap value raises
// EInvalidGraphic rather than a read error.
INSTANTIATE_TEST_SUITE_P(Values, StoredFormBadValueTest,
    ::testing::Values(BadValueCase { "NoBytes", {}, "EReadError", "Stream read error" },
        // A name length of 10 with 4 bytes of name.
        BadValueCase { "NamePastTheEnd", Concat({ { 10 }, BytesOf("TBit") }), "EReadError", "Stream read error" },
        BadValueCase { "BitmapPrefixCut", Concat({ { 7 }, BytesOf("TBitmap"), { 0x10, 0 } }), "EReadError",
            "Stream read error" },
        // The bitmap's size prefix says 1000 bytes; 10 follow.
        BadValueCase { "BitmapLengthPastTheEnd",
            Concat({ { 7 }, BytesOf("TBitmap"), LittleEndian({ Le32(1000) }), Bytes(10, 0) }), "EReadError",
            "Stream read error" },
        BadValueCase { "BitmapNegativeLength",
            Concat({ { 7 }, BytesOf("TBitmap"), LittleEndian({ Le32(0xFFFFFFFF) }), Bytes(10, 0) }), "EReadError",
            "Stream read error" },
        // Reading BMP data is not supported: a whole value is refused.
        BadValueCase { "BitmapData", Concat({ { 7 }, BytesOf("TBitmap"), LittleEndian({ Le32(4) }), BytesOf("BM..") }),
            "EInvalidGraphic", "Bitmap image is not valid" },
        BadValueCase { "GraphicDataPastTheEnd",
            Concat({ { 12 }, BytesOf("OtherGraphic"), LittleEndian({ Le32(50) }), BytesOf("abc") }), "EReadError",
            "Stream read error" }),
    RowName {});

} // namespace
