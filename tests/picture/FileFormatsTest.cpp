/*
 * Tests the picture format registry, which maps file extensions and class names to graphic
 * classes, and how TPicture::LoadFile uses it. The registry is built on first use with four
 * default entries, stores extensions lowered as the locale lowers them, answers an extension
 * lookup from the most recently added match, and removes a class together with the classes derived
 * from it. RegistryTest destroys it before and after each test, so PictureFormatsExist shows
 * whether a call built it. LoadByExtensionTest registers OtherGraphic under "jpeg" and "jpg" and
 * checks that a file is read by the class its extension names, or rejected with the picture left
 * untouched.
 */
#include "picture/Exceptions.h"
#include "picture/Messages.h"
#include "picture/OtherGraphics.h"
#include "picture/TBitmap.h"
#include "picture/TFileFormatsList.h"
#include "picture/TPicture.h"
#include "support/FileFaults.h"
#include "support/Pictures.h"
#include "support/Rows.h"
#include "support/TestGraphics.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>

namespace {

using namespace FileFaults;

// Each test starts and ends without a registry.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { DestroyPictureFormats(); }
    void TearDown() override { DestroyPictureFormats(); }
};

std::string describe(const TFileFormat& entry)
{
    return entry.FileExtension + " " + entry.FormatDescription + " " + entry.FormatClass->name + " "
        + std::to_string(entry.DescriptionResourceId);
}

// Calling PictureFormats() is itself a first use and builds the registry when none exists.
std::vector<std::string> entries()
{
    std::vector<std::string> result;
    for (const auto& entry : PictureFormats().Entries())
        result.push_back(describe(*entry));
    return result;
}

TEST_F(RegistryTest, FirstUseFillsTheFourEntriesInOrder)
{
    // Checked before entries() runs, because that call creates the registry.
    EXPECT_FALSE(PictureFormatsExist());
    std::vector<std::string> expected = { "wmf Metafiles TMetafile 0", "emf Enhanced Metafiles TMetafile 0",
        "ico Icons TIcon 0", "bmp Bitmaps TBitmap 0" };
    EXPECT_EQ(entries(), expected);
}

TEST_F(RegistryTest, FirstPictureHolderMakesIt)
{
    TPicture picture;
    EXPECT_TRUE(PictureFormatsExist());
}

// Removing a class from a registry that does not exist yet must not build it first.
TEST_F(RegistryTest, UnregisteringNeverMakesIt)
{
    TPicture::UnregisterPictureClass(&TBitmap::Class);
    EXPECT_FALSE(PictureFormatsExist());
}

TEST_F(RegistryTest, RegisteringAppendsLowerCased)
{
    TPicture::RegisterPictureFormat("JPeG", "JPEG Image File", &OtherGraphic::Class);
    ASSERT_EQ(PictureFormats().Entries().size(), 5u);
    EXPECT_EQ(describe(*PictureFormats().Entries().back()), "jpeg JPEG Image File OtherGraphic 0");
}

TEST_F(RegistryTest, LaterEntryWins)
{
    // The uppercase "BMP" entry coexists with the default bmp one; the case-blind extension lookup
    // prefers the later entry, while the name lookup still finds TBitmap by its class name.
    PictureFormats().AddFormat("BMP", "Other bitmaps", &OtherGraphic::Class, 7);
    EXPECT_EQ(PictureFormats().ClassForExtension("bmp"), &OtherGraphic::Class);
    EXPECT_EQ(PictureFormats().ClassForExtension("Bmp"), &OtherGraphic::Class);
    EXPECT_EQ(PictureFormats().ClassForName("TBitmap"), &TBitmap::Class);

    // Once the later entry goes, the default bmp entry answers again, so adding never replaced it.
    TPicture::UnregisterPictureClass(&OtherGraphic::Class);
    EXPECT_EQ(PictureFormats().ClassForExtension("bmp"), &TBitmap::Class);
}

TEST_F(RegistryTest, RemovingAClassRemovesItsDerivedClasses)
{
    auto& formats = PictureFormats();
    formats.AddFormat("oth", "", &OtherGraphic::Class, 0);
    formats.AddFormat("der", "", &DerivedOtherGraphic::Class, 0);
    formats.AddFormat("oth2", "", &OtherGraphic::Class, 0);

    // Removing the derived class leaves its base's entries; after der is re-added, removing the
    // base takes oth, oth2 and der, and removing TGraphic empties the list, defaults included.
    formats.RemoveGraphicClass(&DerivedOtherGraphic::Class);
    EXPECT_EQ(formats.ClassForExtension("der"), nullptr);
    EXPECT_EQ(formats.ClassForExtension("oth"), &OtherGraphic::Class);

    formats.AddFormat("der", "", &DerivedOtherGraphic::Class, 0);
    formats.RemoveGraphicClass(&OtherGraphic::Class);
    std::vector<std::string> expected = { "wmf Metafiles TMetafile 0", "emf Enhanced Metafiles TMetafile 0",
        "ico Icons TIcon 0", "bmp Bitmaps TBitmap 0" };
    EXPECT_EQ(entries(), expected);

    formats.RemoveGraphicClass(&TGraphic::Class);
    EXPECT_TRUE(formats.Entries().empty());
}

TEST_F(RegistryTest, ClassNamesMatchExactly)
{
    EXPECT_EQ(PictureFormats().ClassForName("TBitmap"), &TBitmap::Class);
    EXPECT_EQ(PictureFormats().ClassForName("TMetafile"), &TMetafile::Class);
    // Names must match in case and length: a lowercase spelling, a prefix and a longer name all
    // find nothing, as does the empty name.
    EXPECT_EQ(PictureFormats().ClassForName("tbitmap"), nullptr);
    EXPECT_EQ(PictureFormats().ClassForName("TBitma"), nullptr);
    EXPECT_EQ(PictureFormats().ClassForName("TBitmapX"), nullptr);
    EXPECT_EQ(PictureFormats().ClassForName(""), nullptr);
}

TEST_F(RegistryTest, LowerCasingFollowsTheLocale)
{
    // Copied into a string because the pointer setlocale returns may be overwritten by the next
    // call.
    std::string previous = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "C.UTF-8"))
        SKIP_OR_FAIL_IN_CI("the C.UTF-8 locale is missing");
    // "ФОТО" and "фото" in UTF-8.
    PictureFormats().AddFormat("\xD0\xA4\xD0\x9E\xD0\xA2\xD0\x9E", "", &OtherGraphic::Class, 0);
    std::string stored = PictureFormats().Entries().back()->FileExtension;
    TGraphicClass found = PictureFormats().ClassForExtension("\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE");
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(stored, "\xD1\x84\xD0\xBE\xD1\x82\xD0\xBE");
    EXPECT_EQ(found, &OtherGraphic::Class);
}

// Loading chooses the class by the name's extension. OtherGraphic stands in
// for the JPEG image under "jpeg" and "jpg".
struct ExtensionCase {
    const char* name;
    const char* fileName;
    bool loads;
    // When it does not: the extension the message names.
    const char* unknownExtension;
};
GRISAILLE_PRINT_ROW_BY_NAME(ExtensionCase)

class LoadByExtensionTest : public ::testing::TestWithParam<ExtensionCase> {
protected:
    void SetUp() override
    {
        DestroyPictureFormats();
        TPicture::RegisterPictureFormat("jpeg", "JPEG Image File", &OtherGraphic::Class);
        TPicture::RegisterPictureFormat("jpg", "JPEG Image File", &OtherGraphic::Class);
    }
    void TearDown() override { DestroyPictureFormats(); }
};

TEST_P(LoadByExtensionTest, ChoosesTheRegisteredClass)
{
    const ExtensionCase& c = GetParam();
    TemporaryDirectory directory;
    WorkingDirectory inside(directory.Path());
    // Lets the DotInFolderOnly row write dir.x/picture, a file whose only dot belongs to the
    // folder, so it has no extension.
    std::filesystem::create_directory("dir.x");
    WriteFile(c.fileName, BytesOf("picture bytes"));

    auto old = MakeBitmap24(2, 2, MixedColor);
    TPicture picture;
    picture.SetGraphic(old.get());
    TGraphic* oldGraphic = picture.Graphic();
    int changes = 0;
    int progress = 0;
    picture.SetOnChange([&changes](TPicture&) { ++changes; });
    picture.SetOnProgress([&progress](TGraphic&, TProgressStage, uint8_t, bool, const TRect&, const std::string&) {
        ++progress;
    });

    if (c.loads) {
        picture.LoadFile(c.fileName);
        ASSERT_NE(picture.Graphic(), nullptr);
        EXPECT_STREQ(picture.Graphic()->ClassName(), "OtherGraphic");
        EXPECT_EQ(static_cast<OtherGraphic*>(picture.Graphic())->ReadBytes(), BytesOf("picture bytes"));
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(progress, 1) << "the new graphic's reports reach the picture during the load";
        return;
    }
    try {
        picture.LoadFile(c.fileName);
        FAIL() << "nothing was raised";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.ClassName(), "EInvalidGraphic");
        // The message names the extension as written: XYZ stays uppercase though the lookup
        // ignores case, and NoDot, EndsInDot and DotInFolderOnly all name an empty extension.
        EXPECT_EQ(e.Message(), FormatMessage(MessageId::UnknownExtension, { c.unknownExtension }));
    }
    // A rejected name keeps the old graphic and sends no change notice.
    EXPECT_EQ(picture.Graphic(), oldGraphic);
    EXPECT_EQ(changes, 0);
}

INSTANTIATE_TEST_SUITE_P(Names, LoadByExtensionTest,
    ::testing::Values(ExtensionCase { "FloJpg", "flo.jpg", true, "" },
        ExtensionCase { "UpperCase", "FLO.JPG", true, "" }, ExtensionCase { "MixedCaseJpeg", "photo.Jpeg", true, "" },
        ExtensionCase { "Unknown", "picture.xyz", false, "xyz" },
        ExtensionCase { "UnknownKeepsItsCase", "Picture.XYZ", false, "XYZ" },
        ExtensionCase { "NoDot", "picture", false, "" }, ExtensionCase { "EndsInDot", "picture.", false, "" },
        ExtensionCase { "DotInFolderOnly", "dir.x/picture", false, "" }),
    RowName {});

} // namespace
