// The Load and Convert commands through the main window. The buttons are
// clicked on the offscreen platform in a fresh working directory; then the
// files' bytes, the picture Image1 shows and the messages are checked.
//
// Each session of the window runs in a child process of its own, made as the
// program makes it, so a real file failure can bind the whole process (no
// file rights, a file size limit, a read-only mount) and the picture
// library's fault points can be armed without touching the other rows. The
// expected files are built here, field by field, from an evaluation of the
// grey rule on the x87 unit that shares nothing with the library's.

#include "AppTestSupport.h"
#include "PictureControl.h"
#include "TButton.h"
#include "Unit1.h"
#include "picture/FaultInjection.h"
#include "picture/TBitmap.h"
#include "picture/TColor.h"
#include "picture/TJPEGImage.h"
#include "picture/TStream.h"
#include "support/Bytes.h"
#include "support/FileFaults.h"
#include "support/Pictures.h"
#include "support/Rows.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <sys/stat.h>

using namespace FileFaults;

namespace {

// The grey rule on the x87 unit: every value has a 64-bit significand and
// every operation rounds to nearest, ties to even, the precision Linux
// starts a process in. The weights are the long doubles nearest 0.3, 0.59
// and 0.11.
static_assert(std::numeric_limits<long double>::digits == 64, "needs the x87 extended format");

uint8_t greyByTheRule(uint8_t red, uint8_t green, uint8_t blue)
{
    long double p = static_cast<long double>(red) * 0.3L;
    long double q = static_cast<long double>(green) * 0.59L;
    long double s = p + q;
    long double r = static_cast<long double>(blue) * 0.11L;
    long double t = s + r;
    return static_cast<uint8_t>(std::nearbyint(t));
}

// A picture as red, green, blue bytes, the top row first.
struct RgbPicture {
    int width { 0 };
    int height { 0 };
    Bytes pixels;
};

// A JPEG picture as the library decodes it for a screen of 24 bits.
struct DecodedPicture {
    RgbPicture rgb;
    int bitsPerPixel { 24 };
    // 8 bits per pixel: the table and each pixel's index, the top row first.
    std::vector<RGBQuad> table;
    Bytes indices;
};

DecodedPicture decodeJpeg(const Bytes& file)
{
    TMemoryStream stream;
    stream.WriteBuffer(file.data(), file.size());
    stream.SetPosition(0);
    TJPEGImage jpeg;
    jpeg.PixelDepth = jd24Bit;
    jpeg.ReadFromStream(stream);
    const TBitmapImage& image = jpeg.DecodedBitmap().Image();
    DecodedPicture decoded;
    decoded.rgb = { image.Width(), image.Height(), {} };
    decoded.bitsPerPixel = image.BitsPerPixel();
    decoded.table = image.colorTable;
    for (int y = 0; y < image.Height(); ++y) {
        const uint8_t* row = image.Row(y);
        for (int x = 0; x < image.Width(); ++x) {
            if (decoded.bitsPerPixel == 8) {
                const RGBQuad& entry = decoded.table.at(row[x]);
                decoded.indices.push_back(row[x]);
                decoded.rgb.pixels.insert(
                    decoded.rgb.pixels.end(), { entry.rgbRed, entry.rgbGreen, entry.rgbBlue });
            } else {
                decoded.rgb.pixels.insert(
                    decoded.rgb.pixels.end(), { row[3 * x + 2], row[3 * x + 1], row[3 * x] });
            }
        }
    }
    return decoded;
}

RgbPicture greyByTheRule(const RgbPicture& colour)
{
    RgbPicture grey = colour;
    for (size_t i = 0; i < grey.pixels.size(); i += 3) {
        uint8_t level = greyByTheRule(colour.pixels[i], colour.pixels[i + 1], colour.pixels[i + 2]);
        grey.pixels[i] = grey.pixels[i + 1] = grey.pixels[i + 2] = level;
    }
    return grey;
}

// The BMP file of the grey copy, field by field: 24 bits per pixel, or for
// an 8-bit picture its 256-entry table with each pixel on the entry nearest
// its grey.
Bytes expectedBmp(const DecodedPicture& source)
{
    const int width = source.rgb.width;
    const int height = source.rgb.height;
    const bool eightBit = source.bitsPerPixel == 8;
    const uint32_t stride = ((static_cast<uint32_t>(width) * (eightBit ? 8 : 24) + 31) / 32) * 4;
    const uint32_t imageSize = stride * static_cast<uint32_t>(height);
    const uint32_t offBits = 14 + 40 + (eightBit ? 4 * 256 : 0);
    Bytes file = Concat({ BytesOf("BM"),
        LittleEndian({ Le32(offBits + imageSize), Le16(0), Le16(0), Le32(offBits), // BITMAPFILEHEADER
            Le32(40), Le32(static_cast<uint32_t>(width)), Le32(static_cast<uint32_t>(height)), Le16(1),
            Le16(eightBit ? 8 : 24), Le32(0), Le32(imageSize), Le32(0), Le32(0), // BITMAPINFOHEADER
            Le32(eightBit ? 256 : 0), Le32(0) }) });
    std::vector<uint8_t> newIndex(256);
    if (eightBit) {
        EXPECT_EQ(source.table.size(), 256u);
        for (const RGBQuad& entry : source.table)
            file.insert(file.end(), { entry.rgbBlue, entry.rgbGreen, entry.rgbRed, 0 });
        for (size_t index = 0; index < source.table.size(); ++index) {
            const RGBQuad& entry = source.table[index];
            uint8_t level = greyByTheRule(entry.rgbRed, entry.rgbGreen, entry.rgbBlue);
            // Only greys reach here, so an entry of exactly that grey exists.
            auto same = std::find_if(source.table.begin(), source.table.end(), [level](const RGBQuad& e) {
                return e.rgbRed == level && e.rgbGreen == level && e.rgbBlue == level;
            });
            newIndex[index] = static_cast<uint8_t>(same - source.table.begin());
        }
    }
    const RgbPicture grey = greyByTheRule(source.rgb);
    for (int y = height - 1; y >= 0; --y) { // Rows bottom-up.
        Bytes row;
        for (int x = 0; x < width; ++x) {
            const size_t at = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
            if (eightBit)
                row.push_back(newIndex[source.indices[at]]);
            else
                row.insert(row.end(), 3, grey.pixels[3 * at]);
        }
        row.resize(stride, 0);
        file.insert(file.end(), row.begin(), row.end());
    }
    return file;
}

Bytes ppm(const RgbPicture& picture)
{
    std::string header
        = "P6\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n255\n";
    return Concat({ BytesOf(header), picture.pixels });
}

// libjpeg's own encoder, through cjpeg, on the grey picture with the
// library's parameters: baseline at quality 70, floating-point DCT, 2 x 2
// luminance sampling. nullopt when cjpeg cannot be run.
std::optional<Bytes> cjpegQuality70(const RgbPicture& grey)
{
    TemporaryDirectory scratch;
    WriteFile(scratch.File("grey.ppm"), ppm(grey));
    ChildResult run = RunProgram({},
        { "/bin/sh", "-c",
            "exec cjpeg -quality 70 -dct float -baseline -sample 2x2 grey.ppm > grey.jpg 2> /dev/null" },
        scratch.Path());
    if (run.report != "exit 0")
        return std::nullopt;
    return ReadFile(scratch.File("grey.jpg"));
}

Bytes fixture(const std::string& name)
{
    auto bytes = ReadFile(std::string(GRISAILLE_TEST_DATA) + "/jpeg/" + name);
    EXPECT_TRUE(bytes) << name;
    return bytes.value_or(Bytes {});
}

Bytes builtInPicture()
{
    auto bytes = ReadFile(GRISAILLE_BUILTIN_PICTURE);
    EXPECT_TRUE(bytes);
    return bytes.value_or(Bytes {});
}

// The single-scan colour fixture cut 20 bytes into its coded data: only the
// first blocks arrive.
Bytes cutColourPicture()
{
    Bytes file = fixture("colour-64x48.jpg");
    for (size_t at = 2; at + 4 < file.size();) {
        const size_t length = static_cast<size_t>(file[at + 2] << 8 | file[at + 3]);
        if (file[at] == 0xFF && file[at + 1] == 0xDA) // SOS
            return Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(at + 2 + length + 20));
        at += 2 + length;
    }
    ADD_FAILURE() << "no SOS marker";
    return {};
}

// A colour picture of 8 x 8 pixels: its BMP file (246 bytes) is smaller than
// any JPEG file of it (at least 625).
Bytes tinyColourPicture()
{
    auto bitmap = MakeBitmap24(8, 8, MixedColor);
    TJPEGImage jpeg;
    jpeg.Assign(bitmap.get());
    TMemoryStream stream;
    jpeg.WriteToStream(stream);
    return StreamBytes(stream);
}

// A BMP file of one red pixel.
Bytes bitmapFile()
{
    return Concat({ BytesOf("BM"),
        LittleEndian({ Le32(58), Le16(0), Le16(0), Le32(54), Le32(40), Le32(1), Le32(1), Le16(1), Le16(24),
            Le32(0), Le32(4), Le32(0), Le32(0), Le32(0), Le32(0), Le8(0), Le8(0), Le8(255), Le8(0) }) });
}

std::string hex(const uint8_t* data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * size);
    for (size_t i = 0; i < size; ++i) {
        text.push_back(digits[data[i] >> 4]);
        text.push_back(digits[data[i] & 15]);
    }
    return text;
}

Bytes unhex(const std::string& text)
{
    Bytes bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

// --- The child: one session of the window ---

// The steps of a session: 'L' clicks "Загрузить", 'C' clicks
// "Преобразовать", 'c' clicks it with the session's fault point armed, and
// 'x' removes test.bmp and test.jpg as a user might.
class Session {
public:
    Session(TForm1& form, BoxWatcher& boxes)
        : m_form(form)
        , m_boxes(boxes)
    {
    }

    void click(TButton* button)
    {
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    }

    // Lets the window repaint as the loop would after a command, and shows
    // a report that a failed drawing posted.
    void settle()
    {
        m_form.Image1->repaint();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    // One line for the step: the shown graphic's class and which object it
    // is (#0 the built-in one, a new number for each replacement), the
    // working images Image1 owns, and "shared" when the working bitmap
    // shares the shown picture's pixels; then a line for each message box.
    void note(const std::string& step)
    {
        TImage& model = m_form.Image1->Model();
        TGraphic* graphic = model.Picture().Graphic();
        if (graphic != m_lastGraphic) {
            if (m_lastGraphic)
                ++m_serial;
            m_lastGraphic = graphic;
        }
        m_text += step + " " + (graphic ? graphic->ClassName() : "none") + "#" + std::to_string(m_serial)
            + " owned " + std::to_string(model.OwnedImageCount());
        if ((model.OwnedImageCount() > 0) != (WorkingImage != nullptr))
            m_text += " but WorkingImage does not name it";
        if (WorkingImage && graphic && sharedPixels(*WorkingImage, *graphic))
            m_text += " shared";
        m_text += "\n";
        for (; m_boxesSeen < m_boxes.boxes.size(); ++m_boxesSeen) {
            const ShownBox& box = m_boxes.boxes[m_boxesSeen];
            m_text += "! " + box.text.toStdString() + "\n";
            if (box.title != Application->Title() || box.icon != QMessageBox::Critical
                || box.buttonCount != 1)
                m_text += "  (not shown as an error report)\n";
        }
    }

    std::string text() const { return m_text; }

private:
    static bool sharedPixels(TImage& working, TGraphic& shown)
    {
        auto* workingBitmap = dynamic_cast<TBitmap*>(working.Picture().Graphic());
        if (!workingBitmap)
            return false;
        const TBitmapImage* shownRecord = nullptr;
        if (auto* bitmap = dynamic_cast<TBitmap*>(&shown))
            shownRecord = &bitmap->Image();
        else if (auto* jpeg = dynamic_cast<TJPEGImage*>(&shown))
            shownRecord = &jpeg->DecodedBitmap().Image(); // Decoded by the paint already.
        return shownRecord == &workingBitmap->Image();
    }

    TForm1& m_form;
    BoxWatcher& m_boxes;
    std::string m_text;
    TGraphic* m_lastGraphic { nullptr };
    int m_serial { 0 };
    size_t m_boxesSeen { 0 };
};

// Runs in the child: the program's start, the steps, and what was seen:
// the transcript, then "face r g b", "shown w h <hex>" (Image1's pixels as
// painted) and "graphic <hex>" (the shown graphic's file form).
std::string runWindow(const std::string& steps, FaultPoint fault)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication::PrepareEnvironment();
    static char name[] = "grisaille";
    static char* argv[] = { name, nullptr };
    static int argc = 1;
    TApplication application(argc, argv);
    std::string report;
    {
        JPEGModule jpegModule;
        TForm1* form = application.CreateForm<TForm1>();
        form->FocusFirstControl();
        form->show();
        form->activateWindow();
        if (!QTest::qWaitForWindowExposed(form))
            return "the window never showed";
        BoxWatcher boxes;
        Session session(*form, boxes);
        session.settle();
        session.note("start");
        for (char step : steps) {
            if (step == 'L') {
                session.click(form->Button2);
            } else if (step == 'C') {
                session.click(form->Button1);
            } else if (step == 'c') {
                FaultInjection::Arm(fault);
                session.click(form->Button1);
                FaultInjection::DisarmAll();
            } else if (step == 'x') {
                std::remove("test.bmp");
                std::remove("test.jpg");
            }
            session.settle();
            session.note(std::string(1, step));
        }
        report = session.text();

        const TColor face = ColorToRGB(clBtnFace);
        report += "face " + std::to_string(GetRValue(face)) + " " + std::to_string(GetGValue(face)) + " "
            + std::to_string(GetBValue(face)) + "\n";
        const QImage window = form->grab().toImage().convertToFormat(QImage::Format_RGB888);
        const QRect image1(form->Image1->mapTo(form, QPoint(0, 0)), form->Image1->size());
        const QImage shown = window.copy(image1);
        Bytes pixels;
        for (int y = 0; y < shown.height(); ++y)
            pixels.insert(pixels.end(), shown.constScanLine(y), shown.constScanLine(y) + 3 * shown.width());
        report += "shown " + std::to_string(shown.width()) + " " + std::to_string(shown.height()) + " "
            + hex(pixels.data(), pixels.size()) + "\n";
        TMemoryStream graphic;
        if (TGraphic* shownGraphic = form->Image1->Model().Picture().Graphic())
            shownGraphic->WriteToStream(graphic);
        report += "graphic " + hex(static_cast<const uint8_t*>(graphic.Memory()), graphic.ByteCount()) + "\n";
    }
    application.ReleaseMainForm();
    return report;
}

// What the parent reads back from the child's report.
struct WindowReport {
    std::string transcript;
    RgbPicture shown;
    uint8_t face[3] {};
    Bytes graphic;
};

WindowReport parseReport(const std::string& text)
{
    WindowReport report;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "face") {
            int r = 0, g = 0, b = 0;
            fields >> r >> g >> b;
            report.face[0] = static_cast<uint8_t>(r);
            report.face[1] = static_cast<uint8_t>(g);
            report.face[2] = static_cast<uint8_t>(b);
        } else if (key == "shown") {
            std::string pixels;
            fields >> report.shown.width >> report.shown.height >> pixels;
            report.shown.pixels = unhex(pixels);
        } else if (key == "graphic") {
            std::string bytes;
            fields >> bytes;
            report.graphic = unhex(bytes);
        } else {
            report.transcript += line + "\n";
        }
    }
    return report;
}

// Image1 as it should look: the picture at its natural size from the
// top-left corner, the window's colour where the picture does not reach.
RgbPicture inImage1(const RgbPicture* picture, const WindowReport& report)
{
    RgbPicture expected { report.shown.width, report.shown.height, {} };
    for (int y = 0; y < expected.height; ++y) {
        for (int x = 0; x < expected.width; ++x) {
            if (picture && x < picture->width && y < picture->height) {
                const size_t at = 3
                    * (static_cast<size_t>(y) * static_cast<size_t>(picture->width) + static_cast<size_t>(x));
                expected.pixels.insert(expected.pixels.end(),
                    picture->pixels.begin() + static_cast<ptrdiff_t>(at),
                    picture->pixels.begin() + static_cast<ptrdiff_t>(at + 3));
            } else {
                expected.pixels.insert(expected.pixels.end(), report.face, report.face + 3);
            }
        }
    }
    return expected;
}

::testing::AssertionResult samePixels(const RgbPicture& expected, const RgbPicture& actual)
{
    if (expected.width != actual.width || expected.height != actual.height
        || actual.pixels.size() != expected.pixels.size())
        return ::testing::AssertionFailure() << "Image1 is " << actual.width << " x " << actual.height
                                             << ", expected " << expected.width << " x " << expected.height;
    for (size_t i = 0; i < expected.pixels.size(); i += 3) {
        if (!std::equal(expected.pixels.begin() + static_cast<ptrdiff_t>(i),
                expected.pixels.begin() + static_cast<ptrdiff_t>(i + 3),
                actual.pixels.begin() + static_cast<ptrdiff_t>(i))) {
            const size_t pixel = i / 3;
            return ::testing::AssertionFailure()
                << "first difference at (" << pixel % static_cast<size_t>(expected.width) << ", "
                << pixel / static_cast<size_t>(expected.width) << "): shown " << int(actual.pixels[i]) << " "
                << int(actual.pixels[i + 1]) << " " << int(actual.pixels[i + 2]) << ", expected "
                << int(expected.pixels[i]) << " " << int(expected.pixels[i + 1]) << " "
                << int(expected.pixels[i + 2]);
        }
    }
    return ::testing::AssertionSuccess();
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// --- The rows ---

enum class Flo { None, Colour, Grey, Tiny, Cut, Bitmap, ZeroBytes, Arithmetic };

Bytes floBytes(Flo flo)
{
    switch (flo) {
    case Flo::None:
        return {};
    case Flo::Colour:
        return fixture("colour-64x48.jpg");
    case Flo::Grey:
        return fixture("grey-32x16.jpg");
    case Flo::Tiny:
        return tinyColourPicture();
    case Flo::Cut:
        return cutColourPicture();
    case Flo::Bitmap:
        return bitmapFile();
    case Flo::ZeroBytes:
        return {};
    case Flo::Arithmetic:
        return fixture("arithmetic-16x16.jpg");
    }
    return {};
}

// How the session is made to fail, when it is.
enum class Means {
    None,
    FloUnreadable, // flo.jpg without read permission, the child without the rights to read it anyway
    TestBmpBlocked, // creating test.bmp fails
    TestJpgBlocked, // creating test.jpg fails, test.bmp can be written
    Room, // no file may grow past `room` bytes, as on a full disk
    Fault, // the fault point is armed during each 'c'
};

// What Image1 shows at the end.
enum class Shown { BuiltIn, BuiltInGrey, Flo, FloGrey, Background };
// What a file holds at the end: not there, the bytes it had before the
// window started, the converted picture, or its first `room` bytes.
enum class Output { Absent, Old, Written, FirstBytes };

struct CommandCase {
    const char* name;
    Flo flo;
    const char* steps;
    Means means;
    // What the session shows, step by step; {cwd} is the working directory
    // and {system} the system's text for the blocked create.
    const char* transcript;
    Shown shown;
    Output bmp;
    Output jpg;
    uint64_t room { 0 };
    FaultPoint fault { FaultPoint::PixelMemory };
};
GRISAILLE_PRINT_ROW_BY_NAME(CommandCase)

const Bytes s_oldBmp = BytesOf("test.bmp of an earlier run");
const Bytes s_oldJpg = BytesOf("test.jpg of an earlier run");

class CommandsTest : public ::testing::TestWithParam<CommandCase> { };

TEST_P(CommandsTest, FilesPictureAndMessages)
{
    const CommandCase& row = GetParam();
    TemporaryDirectory folder;
    const std::string flo = folder.File("flo.jpg");
    if (row.flo != Flo::None)
        WriteFile(flo, floBytes(row.flo));
    // Files of an earlier run, which a failure must leave alone.
    WriteFile(folder.File("test.bmp"), s_oldBmp);
    WriteFile(folder.File("test.jpg"), s_oldJpg);

    auto session = [&row, &folder]() -> std::string {
        WorkingDirectory inFolder(folder.Path());
        return runWindow(row.steps, row.fault);
    };
    std::string systemText;
    ChildResult child;
    if (row.means == Means::TestBmpBlocked || row.means == Means::TestJpgBlocked) {
        std::string why;
        auto blocker = row.means == Means::TestBmpBlocked ? FindCreateBlocker(&why)
                                                          : FindSingleFileCreateBlocker(&why);
        if (!blocker)
            SKIP_OR_FAIL_IN_CI("no means here to make creating a file fail: " + why);
        systemText = blocker->systemText;
        const char* blocked = row.means == Means::TestBmpBlocked ? "test.bmp" : "test.jpg";
        child = RunWithCreateBlocked(*blocker, folder.File(blocked), session);
        ASSERT_EQ(child.setupFailure, "") << "by " << blocker->name;
    } else {
        ChildLimits limits;
        if (row.means == Means::FloUnreadable) {
            ASSERT_EQ(chmod(flo.c_str(), 0), 0);
            limits.withoutReadRights = true;
            systemText = "Permission denied";
        }
        if (row.means == Means::Room)
            limits.maxFileSize = row.room;
        child = RunInChild(limits, session);
        // A child that could not set its limits ends with 3 before the window starts.
        if (child.exitedNormally && child.exitStatus == 3)
            SKIP_OR_FAIL_IN_CI("the child's limits could not be set: " + child.setupFailure);
    }
    // A crash, or a sanitizer's report, ends the child otherwise.
    ASSERT_TRUE(child.exitedNormally && child.exitStatus == 0) << child.setupFailure;
    ASSERT_EQ(child.exceptionClass, "") << child.message;
    const WindowReport report = parseReport(child.report);

    std::string expectedTranscript = replaceAll(row.transcript, "{cwd}", folder.Path());
    expectedTranscript = replaceAll(expectedTranscript, "{system}", systemText);
    EXPECT_EQ(report.transcript, expectedTranscript);

    // The picture shown, and converted where a file was written.
    const bool fromFlo = row.shown == Shown::Flo || row.shown == Shown::FloGrey;
    const DecodedPicture source = decodeJpeg(fromFlo ? floBytes(row.flo) : builtInPicture());
    if (fromFlo && std::string(row.steps).back() == 'L') {
        // A new graphic whose stored bytes are the file's.
        EXPECT_TRUE(BytesEqual(floBytes(row.flo), report.graphic));
    }
    if (row.flo == Flo::Cut) {
        // Rows 24 to 47 lie in blocks after the cut, away from it: mid-grey.
        for (size_t i = 3 * 24 * 64; i < source.rgb.pixels.size(); ++i)
            ASSERT_EQ(source.rgb.pixels[i], 128) << "at pixel " << i / 3;
    }

    const RgbPicture grey = greyByTheRule(source.rgb);
    switch (row.shown) {
    case Shown::BuiltIn:
    case Shown::Flo:
        EXPECT_TRUE(samePixels(inImage1(&source.rgb, report), report.shown));
        break;
    case Shown::BuiltInGrey:
    case Shown::FloGrey:
        EXPECT_TRUE(samePixels(inImage1(&grey, report), report.shown));
        break;
    case Shown::Background:
        EXPECT_TRUE(samePixels(inImage1(nullptr, report), report.shown));
        break;
    }

    // The converted files, built here.
    const Bytes bmp = expectedBmp(source);
    std::optional<Bytes> jpg;
    if (row.jpg == Output::Written || row.jpg == Output::FirstBytes) {
        jpg = cjpegQuality70(grey);
        if (!jpg)
            SKIP_OR_FAIL_IN_CI("cjpeg, libjpeg's encoder, cannot be run");
    }
    auto check = [&](const char* name, Output output, const Bytes& written) {
        SCOPED_TRACE(name);
        auto bytes = ReadFile(folder.File(name));
        switch (output) {
        case Output::Absent:
            EXPECT_FALSE(bytes);
            break;
        case Output::Old:
            ASSERT_TRUE(bytes);
            EXPECT_TRUE(BytesEqual(std::string(name) == "test.bmp" ? s_oldBmp : s_oldJpg, *bytes));
            break;
        case Output::Written:
            ASSERT_TRUE(bytes);
            EXPECT_TRUE(BytesEqual(written, *bytes));
            break;
        case Output::FirstBytes:
            ASSERT_TRUE(bytes);
            ASSERT_LT(row.room, written.size());
            EXPECT_TRUE(BytesEqual(
                Bytes(written.begin(), written.begin() + static_cast<ptrdiff_t>(row.room)), *bytes));
            break;
        }
    };
    if (jpg && source.rgb.width == 700 && source.rgb.height == 525) {
        // The fixed headers of a 700 x 525 picture at quality 70, SOI to SOS.
        ASSERT_GE(jpg->size(), 623u);
        EXPECT_TRUE(BytesEqual(fixture("q70-700x525-header.bin"), Bytes(jpg->begin(), jpg->begin() + 623)));
    }
    check("test.bmp", row.bmp, bmp);
    check("test.jpg", row.jpg, jpg.value_or(Bytes {}));
}

INSTANTIATE_TEST_SUITE_P(Window, CommandsTest,
    ::testing::Values(CommandCase { "ConvertRightAfterStart", Flo::None, "C", Means::None,
                          "start TJPEGImage#0 owned 0\n"
                          "C TBitmap#1 owned 1 shared\n",
                          Shown::BuiltInGrey, Output::Written, Output::Written },
        CommandCase { "LoadThenConvert", Flo::Colour, "LC", Means::None,
            "start TJPEGImage#0 owned 0\n"
            "L TJPEGImage#1 owned 0\n"
            "C TBitmap#2 owned 1 shared\n",
            Shown::FloGrey, Output::Written, Output::Written },
        // Each Convert writes the files anew and keeps one working image:
        // the one before is released when the next is made.
        CommandCase { "ConvertRepeatedly", Flo::None, "CxCCC", Means::None,
            "start TJPEGImage#0 owned 0\n"
            "C TBitmap#1 owned 1 shared\n"
            "x TBitmap#1 owned 1 shared\n"
            "C TBitmap#2 owned 1 shared\n"
            "C TBitmap#3 owned 1 shared\n"
            "C TBitmap#4 owned 1 shared\n",
            Shown::BuiltInGrey, Output::Written, Output::Written },
        // A greyscale picture keeps its colours; test.bmp has 8 bits per
        // pixel and its table.
        CommandCase { "LoadGreyThenConvert", Flo::Grey, "LC", Means::None,
            "start TJPEGImage#0 owned 0\n"
            "L TJPEGImage#1 owned 0\n"
            "C TBitmap#2 owned 1 shared\n",
            Shown::Flo, Output::Written, Output::Written },
        CommandCase { "LoadTwice", Flo::Colour, "LL", Means::None,
            "start TJPEGImage#0 owned 0\n"
            "L TJPEGImage#1 owned 0\n"
            "L TJPEGImage#2 owned 0\n",
            Shown::Flo, Output::Old, Output::Old },
        // Shown without an error; the blocks after the cut are mid-grey.
        CommandCase { "LoadCutOff", Flo::Cut, "L", Means::None,
            "start TJPEGImage#0 owned 0\n"
            "L TJPEGImage#1 owned 0\n",
            Shown::Flo, Output::Old, Output::Old },
        CommandCase { "LoadMissing", Flo::None, "L", Means::None,
            "start TJPEGImage#0 owned 0\n"
            "L TJPEGImage#0 owned 0\n"
            "! Cannot open file \"{cwd}/flo.jpg\". No such file or directory.\n",
            Shown::BuiltIn, Output::Old, Output::Old },
        CommandCase { "LoadUnreadable", Flo::Colour, "L", Means::FloUnreadable,
            "start TJPEGImage#0 owned 0\n"
            "L TJPEGImage#0 owned 0\n"
            "! Cannot open file \"{cwd}/flo.jpg\". {system}.\n",
            Shown::BuiltIn, Output::Old, Output::Old },
        CommandCase { "LoadBitmapFile", Flo::Bitmap, "L", Means::None,
            "start TJPEGImage#0 owned 0\n"
            "L TJPEGImage#0 owned 0\n"
            "! JPEG error #53.\n",
            Shown::BuiltIn, Output::Old, Output::Old },
        // Loads; its first drawing reports once, and every Convert again,
        // touching no file.
        CommandCase { "LoadZeroBytes", Flo::ZeroBytes, "LCC", Means::None,
            "start TJPEGImage#0 owned 0\n"
            "L TJPEGImage#1 owned 0\n"
            "! JPEG error #42.\n"
            "C TJPEGImage#1 owned 1\n"
            "! JPEG error #42.\n"
            "C TJPEGImage#1 owned 1\n"
            "! JPEG error #42.\n",
            Shown::Background, Output::Old, Output::Old },
        CommandCase { "LoadArithmetic", Flo::Arithmetic, "LC", Means::None,
            "start TJPEGImage#0 owned 0\n"
            "L TJPEGImage#1 owned 0\n"
            "! JPEG error #1.\n"
            "C TJPEGImage#1 owned 1\n"
            "! JPEG error #1.\n",
            Shown::Background, Output::Old, Output::Old },
        // Step 4 fails: the colour picture stays, neither file changes.
        CommandCase { "TestBmpCannotBeCreated", Flo::None, "C", Means::TestBmpBlocked,
            "start TJPEGImage#0 owned 0\n"
            "C TJPEGImage#0 owned 1\n"
            "! Cannot create file \"{cwd}/test.bmp\". {system}.\n",
            Shown::BuiltIn, Output::Old, Output::Old },
        // Step 9 fails: test.bmp is written and the grey picture shows.
        CommandCase { "TestJpgCannotBeCreated", Flo::None, "C", Means::TestJpgBlocked,
            "start TJPEGImage#0 owned 0\n"
            "C TBitmap#1 owned 1 shared\n"
            "! Cannot create file \"{cwd}/test.jpg\". {system}.\n",
            Shown::BuiltInGrey, Output::Written, Output::Old },
        // The disk fills inside the pixels of test.bmp: what was written
        // stays, test.jpg is not touched.
        CommandCase { "DiskFullInTestBmp", Flo::None, "C", Means::Room,
            "start TJPEGImage#0 owned 0\n"
            "C TJPEGImage#0 owned 1\n"
            "! Stream write error.\n",
            Shown::BuiltIn, Output::FirstBytes, Output::Old, 500000 },
        // test.bmp (246 bytes) fits, test.jpg does not.
        CommandCase { "DiskFullInTestJpg", Flo::Tiny, "LC", Means::Room,
            "start TJPEGImage#0 owned 0\n"
            "L TJPEGImage#1 owned 0\n"
            "C TBitmap#2 owned 1 shared\n"
            "! Stream write error.\n",
            Shown::FloGrey, Output::Written, Output::FirstBytes, 400 },
        // The private copy of the pixels cannot be had: nothing is written,
        // the working image keeps sharing the colour pixels.
        CommandCase { "NoMemoryForTheGreyCopy", Flo::None, "c", Means::Fault,
            "start TJPEGImage#0 owned 0\n"
            "c TJPEGImage#0 owned 1 shared\n"
            "! Out of system resources.\n",
            Shown::BuiltIn, Output::Old, Output::Old, 0, FaultPoint::PixelMemory },
        CommandCase { "ConvertAgainWithMemory", Flo::None, "cC", Means::Fault,
            "start TJPEGImage#0 owned 0\n"
            "c TJPEGImage#0 owned 1 shared\n"
            "! Out of system resources.\n"
            "C TBitmap#1 owned 1 shared\n",
            Shown::BuiltInGrey, Output::Written, Output::Written, 0, FaultPoint::PixelMemory },
        CommandCase { "NoDeviceContext", Flo::None, "c", Means::Fault,
            "start TJPEGImage#0 owned 0\n"
            "c TJPEGImage#0 owned 1 shared\n"
            "! Canvas does not allow drawing.\n",
            Shown::BuiltIn, Output::Old, Output::Old, 0, FaultPoint::DeviceContext }),
    RowName {});

// The reference used above agrees with the rule's own worked examples,
// including the colours where double precision or the exact sum round the
// other way.
TEST(CommandsGreyReference, WeightsAndWorkedExamples)
{
    const struct {
        long double weight;
        uint8_t bytes[10];
    } weights[] = {
        { 0.3L, { 0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0xFD, 0x3F } },
        { 0.59L, { 0x3D, 0x0A, 0xD7, 0xA3, 0x70, 0x3D, 0x0A, 0x97, 0xFE, 0x3F } },
        { 0.11L, { 0xAE, 0x47, 0xE1, 0x7A, 0x14, 0xAE, 0x47, 0xE1, 0xFB, 0x3F } },
    };
    for (const auto& w : weights)
        EXPECT_EQ(std::memcmp(&w.weight, w.bytes, 10), 0);
    const uint8_t examples[][4] = { { 0, 0, 0, 0 }, { 255, 255, 255, 255 }, { 255, 0, 0, 76 },
        { 0, 255, 0, 150 }, { 0, 0, 255, 28 }, { 5, 0, 0, 2 }, { 6, 1, 1, 2 }, { 0, 44, 14, 28 },
        { 0, 5, 5, 3 }, { 0, 50, 0, 29 }, { 24, 12, 2, 15 } };
    for (const auto& e : examples)
        EXPECT_EQ(greyByTheRule(e[0], e[1], e[2]), e[3]) << int(e[0]) << " " << int(e[1]) << " " << int(e[2]);
}

} // namespace
