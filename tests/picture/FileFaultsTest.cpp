/*
 * Checks that loading and saving a picture holder through real files fails without harm to it.
 * Each fixture clears the format registry and registers OtherGraphic under "jpg", so the file's
 * extension picks the class that reads it. HeldPicture wraps a picture around a 40 × 30 24-bit
 * bitmap and records its graphic pointer, pixel bytes and change count, so that state() can show
 * whether a failed load or save left it as it was. Faults that need outside help, a refused
 * creation or a capped file size, run the save through RunWithCreateBlocked or RunInChild, and the
 * tests read the exception class, message and lambda's report from the result.
 */
#include "picture/Exceptions.h"
#include "picture/Messages.h"
#include "picture/TBitmap.h"
#include "picture/TFileFormatsList.h"
#include "picture/TPicture.h"
#include "picture/TStream.h"
#include "support/Bytes.h"
#include "support/FileFaults.h"
#include "support/Pictures.h"
#include "support/Rows.h"
#include "support/TestGraphics.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace FileFaults;

// Loading and saving against the real file system. OtherGraphic stands in
// for the JPEG image under "jpg".
class FileFailureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Destroying first makes the next use rebuild the registry from its defaults, so "jpg" is
        // appended to a fresh list whatever an earlier test registered; TearDown destroys it again
        // so the entry reaches no later test.
        DestroyPictureFormats();
        TPicture::RegisterPictureFormat("jpg", "JPEG Image File", &OtherGraphic::Class);
    }
    void TearDown() override { DestroyPictureFormats(); }
};

// A picture holding a bitmap, with its change notifications counted.
struct HeldPicture {
    HeldPicture()
        : source(MakeBitmap24(40, 30, MixedColor))
    {
        picture.SetGraphic(source.get());
        graphic = picture.Graphic();
        pixels = PixelBlock(*source);
        // Installed last, so the SetGraphic call above is not counted and changes starts from
        // zero.
        picture.SetOnChange([this](TPicture&) { ++changes; });
    }

    // "unchanged" when the holder has its graphic and pixels as before and
    // was not notified; otherwise what differs.
    std::string state() const
    {
        if (picture.Graphic() != graphic)
            return "the graphic was replaced";
        if (!BytesEqual(pixels, PixelBlock(static_cast<TBitmap&>(*picture.Graphic()))))
            return "the pixels changed";
        if (changes != 0)
            return std::to_string(changes) + " change notifications";
        return "unchanged";
    }

    std::unique_ptr<TBitmap> source;
    TPicture picture;
    TGraphic* graphic { nullptr };
    Bytes pixels;
    int changes { 0 };
};

// Loading fails: the holder keeps its graphic and no file stays open.
struct LoadFailureCase {
    const char* name;
    const char* fileName; // Relative to the working directory, a fresh folder.
    const char* contents; // Written to the file first; null for none.
    const char* exceptionClass;
    // The message, with {dir} for the working directory.
    const char* message;
};
GRISAILLE_PRINT_ROW_BY_NAME(LoadFailureCase)

class LoadFailureTest : public FileFailureTest, public ::testing::WithParamInterface<LoadFailureCase> { };

TEST_P(LoadFailureTest, HolderKeepsItsGraphic)
{
    const LoadFailureCase& c = GetParam();
    TemporaryDirectory directory;
    WorkingDirectory inside(directory.Path());
    // Made in every case so the Folder row has a directory named like a picture; the other rows
    // never open it.
    std::filesystem::create_directory("folder.jpg");
    if (c.contents)
        WriteFile(c.fileName, BytesOf(c.contents));
    HeldPicture held;
    // Taken after the holder is built, so a difference at the end can only come from LoadFile
    // leaving a file open.
    int descriptors = OpenDescriptorCount();

    try {
        held.picture.LoadFile(c.fileName);
        FAIL() << "nothing was raised";
    } catch (const Exception& e) {
        std::string expected = c.message;
        // Only the first "{dir}" is replaced, 5 being its length. For MissingFileOddlyNamed the
        // message still names {dir}/flo.jpg, so the "./nowhere/.." part must be resolved away
        // before the name is quoted.
        if (auto at = expected.find("{dir}"); at != std::string::npos)
            expected.replace(at, 5, directory.Path());
        EXPECT_STREQ(e.ClassName(), c.exceptionClass);
        EXPECT_EQ(e.Message(), expected);
    }
    EXPECT_EQ(held.state(), "unchanged");
    EXPECT_EQ(OpenDescriptorCount(), descriptors) << "the file is closed";
}

// RefusedContents relies on OtherGraphic rejecting the text, and BitmapFile gives TBitmap a
// two-byte file holding only "BM", which it is expected to reject; both must leave the holder
// unchanged like the open failures.
INSTANTIATE_TEST_SUITE_P(Causes, LoadFailureTest,
    ::testing::Values(
        LoadFailureCase { "MissingFile", "flo.jpg", nullptr, "EFOpenError",
            "Cannot open file \"{dir}/flo.jpg\". No such file or directory" },
        LoadFailureCase { "MissingFileOddlyNamed", "./nowhere/../flo.jpg", nullptr, "EFOpenError",
            "Cannot open file \"{dir}/flo.jpg\". No such file or directory" },
        LoadFailureCase { "MissingBitmapFile", "test.bmp", nullptr, "EFOpenError",
            "Cannot open file \"{dir}/test.bmp\". No such file or directory" },
        LoadFailureCase { "Folder", "folder.jpg", nullptr, "EFOpenError",
            "Cannot open file \"{dir}/folder.jpg\". Is a directory" },
        LoadFailureCase { "RefusedContents", "flo.jpg", "bad contents", "EInvalidGraphic",
            OtherGraphic::RefusedText },
        LoadFailureCase { "BitmapFile", "test.bmp", "BM", "EInvalidGraphic", "Bitmap image is not valid" }),
    RowName {});

// Creating the file fails: nothing is written and an existing file keeps
// its contents.
struct CreateFailureCase {
    const char* name;
    bool fileExists;
};
GRISAILLE_PRINT_ROW_BY_NAME(CreateFailureCase)

class CreateFailureTest : public FileFailureTest, public ::testing::WithParamInterface<CreateFailureCase> { };

TEST_P(CreateFailureTest, NothingIsWritten)
{
    std::string why;
    auto blocker = FindCreateBlocker(&why);
    if (!blocker)
        SKIP_OR_FAIL_IN_CI("no means here to make creating a file fail for this user: " + why);
    TemporaryDirectory directory;
    std::string file = directory.File("test.bmp");
    const Bytes oldContents = BytesOf("the contents from before");
    if (GetParam().fileExists)
        WriteFile(file, oldContents);
    HeldPicture held;

    // The tests expect report to be empty when SaveFile throws and to carry the returned state
    // when it returns, so the empty report expected below shows the exception escaped the lambda.
    ChildResult result = RunWithCreateBlocked(*blocker, file, [&] {
        held.picture.SaveFile(file);
        return held.state();
    });

    ASSERT_EQ(result.setupFailure, "") << "by " << blocker->name;
    EXPECT_EQ(result.exceptionClass, "EFCreateError") << "by " << blocker->name;
    // Checked once through the message table and once as literal text, so the table entry and the
    // expected wording must agree.
    EXPECT_EQ(result.message, FormatMessage(MessageId::FCreateError, { file, blocker->systemText }));
    EXPECT_EQ(result.message, "Cannot create file \"" + file + "\". " + blocker->systemText);
    EXPECT_EQ(result.report, "");
    if (GetParam().fileExists)
        EXPECT_EQ(ReadFile(file), oldContents);
    else
        EXPECT_FALSE(FileExists(file));
}

INSTANTIATE_TEST_SUITE_P(Files, CreateFailureTest,
    ::testing::Values(CreateFailureCase { "ExistingFile", true }, CreateFailureCase { "NewFile", false }),
    RowName {});

TEST_F(FileFailureTest, CreatingInAMissingFolderFails)
{
    TemporaryDirectory directory;
    std::string file = directory.File("no-such-folder/test.bmp");
    HeldPicture held;
    try {
        held.picture.SaveFile(file);
        FAIL() << "nothing was raised";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(), "Cannot create file \"" + file + "\". No such file or directory");
    }
    EXPECT_EQ(held.state(), "unchanged");
}

// A write comes up short, as on a full disk: the file keeps what was
// written, a prefix of the whole BMP file.
struct ShortWriteCase {
    const char* name;
    uint64_t room;
};
GRISAILLE_PRINT_ROW_BY_NAME(ShortWriteCase)

class ShortWriteTest : public FileFailureTest, public ::testing::WithParamInterface<ShortWriteCase> { };

TEST_P(ShortWriteTest, FileKeepsWhatWasWritten)
{
    TemporaryDirectory directory;
    std::string file = directory.File("test.bmp");
    // At 5000 bytes against the BMP's 3654, a save that did not truncate would leave 0xEE bytes
    // after the written prefix and fail the comparison below.
    WriteFile(file, Bytes(5000, 0xEE)); // Longer than the BMP: emptied first.
    HeldPicture held;
    TMemoryStream whole;
    held.picture.Graphic()->WriteToStream(whole);
    Bytes full = StreamBytes(whole);
    // 40 pixels of 3 bytes make 120-byte rows, already a multiple of four, and 30 rows make 3600
    // pixel bytes; with the 54 header bytes the file is 3654 bytes.
    ASSERT_EQ(full.size(), 54u + 120 * 30);

    ChildLimits limits;
    limits.maxFileSize = GetParam().room;
    ChildResult result = RunInChild(limits, [&] {
        held.picture.SaveFile(file);
        return held.state();
    });

    ASSERT_EQ(result.setupFailure, "");
    EXPECT_EQ(result.exceptionClass, "EWriteError");
    EXPECT_EQ(result.message, "Stream write error");
    EXPECT_EQ(result.report, "");
    auto written = ReadFile(file);
    ASSERT_TRUE(written);
    // The file must equal the first room bytes of the full BMP; for AllButOneByte that is 3653 of
    // 3654, only the last pixel byte missing.
    EXPECT_TRUE(BytesEqual(Bytes(full.begin(), full.begin() + static_cast<ptrdiff_t>(GetParam().room)), *written));
}

// Room 10 ends inside the 14-byte file header, 30 inside the 40-byte info header after it, 54
// right after both headers, and 1000 inside the 3600 pixel bytes.
INSTANTIATE_TEST_SUITE_P(Room, ShortWriteTest,
    ::testing::Values(ShortWriteCase { "Nothing", 0 }, ShortWriteCase { "InsideTheFileHeader", 10 },
        ShortWriteCase { "InsideTheInfoHeader", 30 }, ShortWriteCase { "HeadersOnly", 54 },
        ShortWriteCase { "InsideThePixels", 1000 }, ShortWriteCase { "AllButOneByte", 54 + 120 * 30 - 1 }),
    RowName {});

TEST_F(FileFailureTest, SavingWithRoomToSpareWritesTheWholeFile)
{
    TemporaryDirectory directory;
    std::string file = directory.File("test.bmp");
    HeldPicture held;
    TMemoryStream whole;
    held.picture.Graphic()->WriteToStream(whole);

    ChildLimits limits;
    // The limit equals the BMP's exact size, 3654 bytes, so a save that fills the limit to its
    // last byte must still succeed.
    limits.maxFileSize = whole.ByteCount();
    ChildResult result = RunInChild(limits, [&] {
        held.picture.SaveFile(file);
        return held.state();
    });

    ASSERT_EQ(result.setupFailure, "");
    EXPECT_EQ(result.exceptionClass, "") << result.message;
    EXPECT_EQ(result.report, "unchanged");
    auto written = ReadFile(file);
    ASSERT_TRUE(written);
    EXPECT_TRUE(BytesEqual(StreamBytes(whole), *written));
}

} // namespace
