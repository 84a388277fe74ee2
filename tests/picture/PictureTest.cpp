/*
 * Tests the picture holder and the picture control. A picture builds its own graphic from the one
 * it is given and shares bitmap pixels with it until a write. Its change notifications become
 * repaint requests in the control. The tests count notifications at each step, check when an old
 * graphic is released, copy-on-write in both directions and the empty bitmap put in place of
 * another kind. They also check the class and text of each model failure, some forced through
 * fault-injection points.
 */
#include "picture/Exceptions.h"
#include "picture/FaultInjection.h"
#include "picture/Messages.h"
#include "picture/OtherGraphics.h"
#include "picture/TBitmap.h"
#include "picture/TCanvas.h"
#include "picture/TImage.h"
#include "picture/TPicture.h"
#include "support/Bytes.h"
#include "support/Pictures.h"
#include "support/Rows.h"
#include "support/TestGraphics.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Counts the change notifications a picture sends.
struct PictureWatch {
    // Counts only notifications sent after the watch is made.
    explicit PictureWatch(TPicture& picture)
    {
        picture.SetOnChange([this](TPicture&) { ++changes; });
    }
    int changes { 0 };
};

// The caller owns the result; OtherGraphic::Alive counts live instances, this one included.
std::unique_ptr<OtherGraphic> otherGraphic(int width, int height)
{
    auto graphic = std::make_unique<OtherGraphic>();
    graphic->SetWidth(width);
    graphic->SetHeight(height);
    return graphic;
}

TEST(PictureTest, EmptyHolderHasNoSize)
{
    TPicture picture;
    EXPECT_EQ(picture.Graphic(), nullptr);
    EXPECT_EQ(picture.Width(), 0);
    EXPECT_EQ(picture.Height(), 0);
}

TEST(PictureTest, SettingMakesItsOwnGraphicSharingThePixels)
{
    auto source = MakeBitmap24(3, 2, MixedColor);
    TPicture picture;
    PictureWatch watch(picture);

    // The picture makes a TBitmap of its own that points at the source's pixel block, and notifies
    // once.
    picture.SetGraphic(source.get());

    ASSERT_NE(picture.Graphic(), nullptr);
    EXPECT_NE(picture.Graphic(), source.get()) << "never adopts the source";
    EXPECT_STREQ(picture.Graphic()->ClassName(), "TBitmap");
    EXPECT_EQ(&picture.Bitmap().Image(), &source->Image());
    EXPECT_EQ(picture.Width(), 3);
    EXPECT_EQ(picture.Height(), 2);
    EXPECT_EQ(watch.changes, 1);

    // The new graphic carries the picture's change handler.
    picture.Bitmap().Canvas().SetPixels(0, 0, RGB(1, 1, 1));
    EXPECT_EQ(watch.changes, 2);

    // Setting null leaves the picture empty and still notifies.
    picture.SetGraphic(nullptr);
    EXPECT_EQ(picture.Graphic(), nullptr);
    EXPECT_EQ(watch.changes, 3) << "notifies also when left holding none";
}

TEST(PictureTest, OldGraphicIsReleasedAfterTheNewOneIsMade)
{
    TPicture picture;
    auto first = otherGraphic(4, 4);
    picture.SetGraphic(first.get());
    // Two are alive: the test's first and the picture's copy of it.
    ASSERT_EQ(OtherGraphic::Alive(), 2);
    int aliveAtNotification = -1;
    // Records how many graphics exist when the notification runs, which shows whether the old copy
    // went first.
    picture.SetOnChange([&](TPicture&) { aliveAtNotification = OtherGraphic::Alive(); });

    auto second = otherGraphic(5, 5);
    picture.SetGraphic(second.get());

    // Before the release there are four: first, second and the picture's copies of each. Dropping
    // the copy of first leaves three.
    EXPECT_EQ(OtherGraphic::Alive(), 3) << "first, second and the picture's copy of second";
    EXPECT_EQ(aliveAtNotification, 3) << "the old graphic is gone when the notification runs";
    EXPECT_EQ(picture.Width(), 5);
}

TEST(PictureTest, FailedAssignmentKeepsTheOldGraphicWithoutNotification)
{
    auto source = MakeBitmap24(2, 2, MixedColor);
    TPicture picture;
    picture.SetGraphic(source.get());
    TGraphic* old = picture.Graphic();
    PictureWatch watch(picture);

    TMetafile metafile;
    // A metafile cannot become a bitmap, so the call throws and the picture must keep its graphic
    // and pixels and send nothing.
    EXPECT_THROW(picture.SetGraphic(&metafile), EConvertError);

    EXPECT_EQ(picture.Graphic(), old);
    EXPECT_EQ(&picture.Bitmap().Image(), &source->Image());
    EXPECT_EQ(watch.changes, 0);
}

// Pictures holding bitmaps share pixels until one is written, both ways.
struct PictureCopyCase {
    const char* name;
    bool writeFirst;
};
GRISAILLE_PRINT_ROW_BY_NAME(PictureCopyCase)

class PictureCopyOnWriteTest : public ::testing::TestWithParam<PictureCopyCase> { };

TEST_P(PictureCopyOnWriteTest, WriteThroughOneLeavesTheOtherUnchanged)
{
    auto source = MakeBitmap24(3, 2, MixedColor);
    TPicture first;
    first.SetGraphic(source.get());
    // After the reset, first's bitmap still reaches the pixel block.
    source.reset();
    TPicture second;
    // Assign shares the pixel block instead of copying it, as the assertion checks.
    second.Assign(&first);
    ASSERT_EQ(&first.Bitmap().Image(), &second.Bitmap().Image());

    TPicture& writer = GetParam().writeFirst ? first : second;
    TPicture& other = GetParam().writeFirst ? second : first;
    // Taken before the write so the untouched picture can be compared byte for byte.
    const Bytes otherBefore = PixelBlock(other.Bitmap());
    PictureWatch writerWatch(writer);
    PictureWatch otherWatch(other);

    // The write first gives the writer a private block; only the writer's handler fires.
    writer.Bitmap().Canvas().SetPixels(2, 1, RGB(0xAB, 0xCD, 0xEF));

    EXPECT_TRUE(BytesEqual(otherBefore, PixelBlock(other.Bitmap())));
    EXPECT_EQ(writer.Bitmap().Canvas().Pixels(2, 1), RGB(0xAB, 0xCD, 0xEF));
    EXPECT_NE(&writer.Bitmap().Image(), &other.Bitmap().Image());
    EXPECT_EQ(writerWatch.changes, 1);
    EXPECT_EQ(otherWatch.changes, 0);
}

INSTANTIATE_TEST_SUITE_P(Directions, PictureCopyOnWriteTest,
    ::testing::Values(PictureCopyCase { "WriteTheAssignedFrom", true }, PictureCopyCase { "WriteTheAssigned", false }),
    RowName {});

TEST(PictureBitmapTest, ReplacesAnotherKindWithAnEmptyBitmapOnce)
{
    TPicture picture;
    auto other = otherGraphic(7, 3);
    picture.SetGraphic(other.get());
    ASSERT_EQ(OtherGraphic::Alive(), 2);
    PictureWatch watch(picture);

    // Called on a picture holding another kind, this destroys that graphic and puts an empty
    // TBitmap in its place with one notification. Alive drops from 2 to 1.
    TBitmap& bitmap = picture.Bitmap();

    EXPECT_EQ(OtherGraphic::Alive(), 1) << "the picture's graphic is destroyed";
    EXPECT_EQ(picture.Graphic(), &bitmap);
    EXPECT_STREQ(bitmap.ClassName(), "TBitmap");
    EXPECT_EQ(bitmap.Width(), 0);
    EXPECT_EQ(bitmap.Height(), 0);
    EXPECT_TRUE(bitmap.Empty());
    EXPECT_EQ(watch.changes, 1);

    EXPECT_EQ(&picture.Bitmap(), &bitmap);
    EXPECT_EQ(watch.changes, 1) << "the second call finds a bitmap and changes nothing";

    // The new bitmap carries the picture's handlers.
    bitmap.SetPixelFormat(pf24bit);
    EXPECT_EQ(watch.changes, 2);
}

TEST(PictureBitmapTest, EmptyHolderGetsABitmap)
{
    TPicture picture;
    PictureWatch watch(picture);
    // Even an empty picture notifies when it gets its bitmap.
    TBitmap& bitmap = picture.Bitmap();
    EXPECT_EQ(picture.Graphic(), &bitmap);
    EXPECT_EQ(watch.changes, 1);
}

TEST(PictureProgressTest, GraphicReportsReachThePicture)
{
    auto source = MakeBitmap24(1, 1, MixedColor);
    TPicture picture;
    picture.SetGraphic(source.get());
    std::vector<std::string> reports;
    // Records each report as class name, stage number, percent and message; psRunning prints as 1.
    picture.SetOnProgress([&](TGraphic& sender, TProgressStage stage, uint8_t percent, bool, const TRect&,
                              const std::string& message) {
        reports.push_back(std::string(sender.ClassName()) + " " + std::to_string(stage) + " "
            + std::to_string(percent) + " " + message);
    });
    // A report raised on the graphic is passed on through the picture's handler with the graphic
    // as sender.
    picture.Graphic()->Progress(psRunning, 40, false, {}, "step");
    EXPECT_EQ(reports, std::vector<std::string> { "TBitmap 1 40 step" });
}

// The picture control.

TEST(ImageCanvasTest, EmptyControlGetsABitmapOfItsSize)
{
    TImage image;
    int repaints = 0;
    image.SetOnRepaintRequest([&repaints] { ++repaints; });

    // Asking an empty control for its canvas creates a bitmap. With no bounds set, that bitmap is
    // 105 by 105.
    TBitmapCanvas& canvas = image.Canvas();

    TGraphic* graphic = image.Picture().Graphic();
    ASSERT_NE(graphic, nullptr);
    ASSERT_STREQ(graphic->ClassName(), "TBitmap");
    auto& bitmap = static_cast<TBitmap&>(*graphic);
    EXPECT_EQ(bitmap.Width(), 105);
    EXPECT_EQ(bitmap.Height(), 105);
    EXPECT_EQ(&canvas, &bitmap.Canvas());
    // The number of repaints while the bitmap is created is not fixed here, only that there is at
    // least one.
    EXPECT_GE(repaints, 1);
    EXPECT_EQ(&image.Canvas(), &canvas) << "the second request finds the bitmap";

    TImage sized;
    // With bounds of 20 by 10, the new bitmap takes that size.
    sized.SetBounds(0, 0, 20, 10);
    sized.Canvas();
    EXPECT_EQ(sized.Picture().Width(), 20);
    EXPECT_EQ(sized.Picture().Height(), 10);
}

TEST(ImageCanvasTest, PictureChangesReachTheControl)
{
    TImage image;
    image.Picture().Bitmap().SetPixelFormat(pf24bit);
    image.Picture().Bitmap().SetSize(2, 2);
    int repaints = 0;
    image.SetOnRepaintRequest([&repaints] { ++repaints; });
    // One pixel write gives one repaint.
    image.Canvas().SetPixels(1, 1, RGB(3, 4, 5));
    EXPECT_EQ(repaints, 1);
    TPicture other;
    // Taking an empty picture empties the control's picture and repaints once more.
    image.SetPicture(other);
    EXPECT_EQ(repaints, 2);
    EXPECT_EQ(image.Picture().Graphic(), nullptr);
}

// The failures of the picture model, each with its class and exact text.
struct FailureCase {
    const char* name;
    std::function<void()> action;
    const char* exceptionClass;
    std::string message;
    // When set, the row is skipped and this reason is shown.
    const char* skipReason { nullptr };
};
GRISAILLE_PRINT_ROW_BY_NAME(FailureCase)

// Runs over the library build with fault-injection points: the device
// context and pixel memory can be refused.
class ModelFailureTest : public ::testing::TestWithParam<FailureCase> {
protected:
    // Disarms every fault point after each row so that a refusal armed by one action cannot reach
    // the next row.
    void TearDown() override { FaultInjection::DisarmAll(); }
};

TEST_P(ModelFailureTest, RaisesItsClassWithItsText)
{
    const FailureCase& c = GetParam();
    if (c.skipReason)
        GTEST_SKIP() << c.skipReason;
    // An Exception is checked for its class name and message; if nothing is thrown, the row fails.
    try {
        c.action();
        FAIL() << "nothing was raised";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.ClassName(), c.exceptionClass);
        EXPECT_EQ(e.Message(), c.message);
    }
}

// A 3-row bitmap has rows 0 to 2, so -1 and 3 lie just outside it.
void scanLine(int y)
{
    auto bitmap = MakeBitmap24(2, 3, MixedColor);
    bitmap->ScanLine(y);
}

INSTANTIATE_TEST_SUITE_P(Failures, ModelFailureTest,
    ::testing::Values(
        FailureCase { "CanvasWithoutDevice",
            [] {
                TBitmap bitmap;
                bitmap.SetPixelFormat(pf24bit);
                bitmap.SetSize(2, 2);
                // Armed only after setup, so the refusal comes when the canvas reads a pixel.
                FaultInjection::Arm(FaultPoint::DeviceContext);
                bitmap.Canvas().Pixels(0, 0);
            },
            "EInvalidOperation", "Canvas does not allow drawing" },
        FailureCase { "ImageHoldingOtherKind",
            [] {
                TImage image;
                auto other = otherGraphic(2, 2);
                image.Picture().SetGraphic(other.get());
                image.Canvas();
            },
            "EInvalidOperation", "Can only modify an image if it contains a bitmap" },
        FailureCase { "BitmapFromMetafile",
            [] {
                TBitmap bitmap;
                TMetafile metafile;
                bitmap.Assign(&metafile);
            },
            "EConvertError", "Cannot assign a TMetafile to a TBitmap" },
        FailureCase { "BitmapFromOtherKind",
            [] {
                TBitmap bitmap;
                OtherGraphic other;
                bitmap.Assign(&other);
            },
            "EConvertError", "Cannot assign a OtherGraphic to a TBitmap" },
        FailureCase { "RowAboveTheTop", [] { scanLine(-1); }, "EInvalidGraphicOperation",
            "Scan line index out of range" },
        FailureCase { "RowBelowTheBottom", [] { scanLine(3); }, "EInvalidGraphicOperation",
            "Scan line index out of range" },
        FailureCase { "PixelsTooLarge",
            [] {
                TBitmap bitmap;
                bitmap.SetPixelFormat(pf24bit);
                // 70000 × 70000 × 3 bytes is about 14.7 GB, which is expected to raise out of
                // resources.
                bitmap.SetSize(70000, 70000);
            },
            "EOutOfResources", "Out of system resources" },
        FailureCase { "PrivateCopyWithoutMemory",
            [] {
                auto source = MakeBitmap24(2, 2, MixedColor);
                TBitmap copy;
                copy.Assign(source.get());
                // The copy still shares the source's pixels, so the first write needs a private
                // block, and the armed fault refuses that memory.
                FaultInjection::Arm(FaultPoint::PixelMemory);
                copy.Canvas().SetPixels(0, 0, RGB(1, 2, 3));
            },
            "EOutOfResources", "Out of system resources" }),
    RowName {});

// The rows at both ends of the valid range must not throw.
TEST(ScanLineEdgeTest, FirstAndLastRowsWork)
{
    auto bitmap = MakeBitmap24(2, 3, MixedColor);
    EXPECT_NO_THROW(bitmap->ScanLine(0));
    EXPECT_NO_THROW(bitmap->ScanLine(2));
}

} // namespace
