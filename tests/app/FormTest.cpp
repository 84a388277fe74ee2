// The main window made from its definition: layout, scroll bars, keyboard,
// painting and the commands behind the buttons.

#include "AppTestSupport.h"
#include "PictureControl.h"
#include "TButton.h"
#include "Unit1.h"
#include "picture/Platform.h"
#include "picture/TBitmap.h"

#include <QDir>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

namespace {

// Every form in these tests is read at 96 dots per inch, and the geometries compared below are the
// ones expected at that density.
const ScreenMetrics s_metrics96 { 96, MeasureTextHeight };

// The form is built from the built-in "Form1" definition; the tests below show that the global
// Form1 then points to it and is cleared when it is destroyed.
std::unique_ptr<TForm1> makeForm()
{
    auto form = std::make_unique<TForm1>();
    form->ReadDefinition(ParseWindowDefinition(BuiltInWindowDefinition("Form1")), s_metrics96);
    return form;
}

// Notes where Image1 stands at the moment its picture is read.
class RecordingForm : public TForm1 {
public:
    // Bounds of the widget and of its model, and whether a graphic was already set, all captured
    // at the moment Picture.Data is applied.
    QRect widgetAtPicture;
    QRect modelAtPicture;
    // Starts true, so false can only come from a recording made while no graphic was set.
    bool hadGraphic { true };

protected:
    // Each property of the definition passes through here; the state of Image1 is captured just
    // before the base class applies its picture data, so the order of the definition can be
    // checked.
    void ApplyProperty(QWidget* component, const PropertyEntry& property) override
    {
        if (component == Image1 && property.name == "Picture.Data") {
            widgetAtPicture = Image1->geometry();
            const TImage& model = Image1->Model();
            modelAtPicture = QRect(model.Left(), model.Top(), model.Width(), model.Height());
            hadGraphic = model.Picture().Graphic() != nullptr;
        }
        TForm1::ApplyProperty(component, property);
    }
};

// ColorToRGB turns a colour such as clBtnFace into concrete red, green and blue values, so it can
// be compared with pixels of a grabbed window.
QRgb asQRgb(TColor color)
{
    TColor rgb = ColorToRGB(color);
    return qRgb(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
}

} // namespace

class FormTest : public QObject {
    Q_OBJECT
private slots:
    // Every test runs inside the temporary folder, and files left there by an earlier test are
    // removed, so the button commands always start without test.bmp, test.jpg or flo.jpg.
    void init()
    {
        QVERIFY(m_folder.isValid());
        QVERIFY(QDir::setCurrent(m_folder.path()));
        QFile::remove("test.bmp");
        QFile::remove("test.jpg");
        QFile::remove("flo.jpg");
    }

    void layoutAsDefined()
    {
        auto form = makeForm();
        QCOMPARE(Form1, form.get());
        QCOMPARE(form->windowTitle(), QString("Form1"));
        // The stored frame is left 802, top 288, width 913 and height 675, as read from the
        // definition.
        QCOMPARE(form->StoredFrame(), QRect(802, 288, 913, 675));
        QCOMPARE(form->Image1->geometry(), QRect(200, 128, 425, 401));
        QCOMPARE(form->Button1->geometry(), QRect(688, 128, 113, 57));
        QCOMPARE(form->Button2->geometry(), QRect(688, 208, 113, 49));
        // Captions show as stored, whatever the locale (the test runs under LANG=C).
        QCOMPARE(form->Button1->text(), QString::fromUtf8("Преобразовать"));
        QCOMPARE(form->Button2->text(), QString::fromUtf8("Загрузить"));
        QCOMPARE(form->font().family(), QString("DejaVu Sans"));
        QCOMPARE(form->font().pixelSize(), 11);
        QCOMPARE(form->Controls(), (std::vector<QWidget*> { form->Image1, form->Button1, form->Button2 }));
        // The 700 by 525 picture is larger than the 425 by 401 control in both directions, which
        // is why the model reports itself opaque.
        QCOMPARE(form->Image1->Model().Picture().Width(), 700);
        QCOMPARE(form->Image1->Model().Picture().Height(), 525);
        QVERIFY(form->Image1->Model().Opaque());
        // Neither the picture nor the scroll area takes the focus, so the keyboard test below sees
        // it move only between the two buttons.
        QCOMPARE(form->Image1->focusPolicy(), Qt::NoFocus);
        QCOMPARE(form->ScrollArea()->focusPolicy(), Qt::NoFocus);

        // Without a frame (the offscreen platform has none) the outer
        // rectangle is the stored one.
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QCOMPARE(form->frameGeometry(), QRect(802, 288, 913, 675));
    }

    // Image1 must already have its final bounds, and no graphic yet, at the moment its picture
    // data is read.
    void pictureArrivesAfterTheBounds()
    {
        RecordingForm form;
        form.ReadDefinition(ParseWindowDefinition(BuiltInWindowDefinition("Form1")), s_metrics96);
        QCOMPARE(form.widgetAtPicture, QRect(200, 128, 425, 401));
        QCOMPARE(form.modelAtPicture, QRect(200, 128, 425, 401));
        QVERIFY(!form.hadGraphic);
    }

    // The child widgets are deleted together with the form, and the global Form1 goes back to
    // null.
    void releasedWithItsOwner()
    {
        auto form = makeForm();
        QPointer<QWidget> image = form->Image1;
        QPointer<QWidget> button = form->Button2;
        form.reset();
        QVERIFY(image.isNull());
        QVERIFY(button.isNull());
        QCOMPARE(Form1, nullptr);
    }

    // The controls reach 801 wide (Button1 at 688 plus 113) and 529 high (Image1 at 128 plus 401),
    // so a bar appears once the client is smaller than that in either direction.
    void scrollBars_data()
    {
        QTest::addColumn<QSize>("client");
        QTest::addColumn<bool>("horizontal");
        QTest::addColumn<bool>("vertical");
        QTest::newRow("as stored") << QSize(913, 675) << false << false;
        QTest::newRow("exactly the range") << QSize(801, 529) << false << false;
        QTest::newRow("wide and low") << QSize(1200, 528) << false << true;
        QTest::newRow("narrow and high") << QSize(800, 700) << true << false;
        // A bar takes room from the other direction, which then needs one too.
        QTest::newRow("one narrower") << QSize(800, 529) << true << true;
        // Height 528 is one short of 529, so a vertical bar appears; its width then leaves less
        // than 801, so a horizontal one follows.
        QTest::newRow("one lower") << QSize(801, 528) << true << true;
        QTest::newRow("small") << QSize(300, 200) << true << true;
    }
    // Posted events are flushed after each resize so that the scroll area has laid itself out
    // before its bars are checked.
    void scrollBars()
    {
        QFETCH(QSize, client);
        QFETCH(bool, horizontal);
        QFETCH(bool, vertical);
        auto form = makeForm();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->resize(client);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(form->ScrollArea()->horizontalScrollBar()->isVisible(), horizontal);
        QCOMPARE(form->ScrollArea()->verticalScrollBar()->isVisible(), vertical);

        // Enlarged again, no bar remains.
        form->resize(913, 675);
        QCoreApplication::sendPostedEvents();
        QVERIFY(!form->ScrollArea()->horizontalScrollBar()->isVisible());
        QVERIFY(!form->ScrollArea()->verticalScrollBar()->isVisible());
    }

    // In a 400 by 300 window scrolled by 150 and 100, every control moves by the same amount:
    // Image1 from (200, 128) to (50, 28), Button1 from 688 to 538, and Button2 from 208 to 108.
    void scrollingMovesTheControlsTogether()
    {
        auto form = makeForm();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->resize(400, 300);
        QCoreApplication::sendPostedEvents();
        form->ScrollArea()->horizontalScrollBar()->setValue(150);
        form->ScrollArea()->verticalScrollBar()->setValue(100);
        QCOMPARE(form->Image1->mapTo(form.get(), QPoint(0, 0)), QPoint(50, 28));
        QCOMPARE(form->Button1->mapTo(form.get(), QPoint(0, 0)), QPoint(538, 28));
        QCOMPARE(form->Button2->mapTo(form.get(), QPoint(0, 0)), QPoint(538, 108));
    }

    // Space, Return and keypad Enter click the focused button only when there is no Shift, Ctrl or
    // Alt; Tab and the arrows move the focus between the two buttons and wrap around, while
    // Ctrl+Tab leaves it where it is.
    void keyboard_data()
    {
        QTest::addColumn<int>("start"); // 1 or 2: the button with the focus
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("focusAfter");
        QTest::addColumn<int>("clicked"); // 0: none
        const int none = Qt::NoModifier;
        QTest::newRow("space on 1") << 1 << int(Qt::Key_Space) << none << 1 << 1;
        QTest::newRow("space on 2") << 2 << int(Qt::Key_Space) << none << 2 << 2;
        QTest::newRow("return") << 1 << int(Qt::Key_Return) << none << 1 << 1;
        QTest::newRow("keypad enter") << 2 << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << 2 << 2;
        QTest::newRow("shift return") << 1 << int(Qt::Key_Return) << int(Qt::ShiftModifier) << 1 << 0;
        QTest::newRow("ctrl return") << 1 << int(Qt::Key_Return) << int(Qt::ControlModifier) << 1 << 0;
        QTest::newRow("alt return") << 1 << int(Qt::Key_Return) << int(Qt::AltModifier) << 1 << 0;
        QTest::newRow("ctrl keypad enter") << 1 << int(Qt::Key_Enter) << int(Qt::ControlModifier | Qt::KeypadModifier)
                                           << 1 << 0;
        QTest::newRow("escape") << 1 << int(Qt::Key_Escape) << none << 1 << 0;
        QTest::newRow("alt letter") << 1 << int(Qt::Key_P) << int(Qt::AltModifier) << 1 << 0;
        QTest::newRow("tab") << 1 << int(Qt::Key_Tab) << none << 2 << 0;
        QTest::newRow("tab wraps") << 2 << int(Qt::Key_Tab) << none << 1 << 0;
        QTest::newRow("shift tab wraps") << 1 << int(Qt::Key_Backtab) << int(Qt::ShiftModifier) << 2 << 0;
        QTest::newRow("shift tab") << 2 << int(Qt::Key_Backtab) << int(Qt::ShiftModifier) << 1 << 0;
        QTest::newRow("ctrl tab") << 1 << int(Qt::Key_Tab) << int(Qt::ControlModifier) << 1 << 0;
        QTest::newRow("right") << 1 << int(Qt::Key_Right) << none << 2 << 0;
        QTest::newRow("down wraps") << 2 << int(Qt::Key_Down) << none << 1 << 0;
        QTest::newRow("left wraps") << 1 << int(Qt::Key_Left) << none << 2 << 0;
        QTest::newRow("up") << 2 << int(Qt::Key_Up) << none << 1 << 0;
    }
    void keyboard()
    {
        QFETCH(int, start);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, focusAfter);
        QFETCH(int, clicked);
        auto form = makeForm();
        // Slot 0 stays empty so that the values 1 and 2 from the data index the buttons directly,
        // and 3 minus one of them gives the other button.
        TButton* buttons[] = { nullptr, form->Button1, form->Button2 };
        // Only the mapping of keys to clicks is looked at here, not the commands.
        for (int i : { 1, 2 })
            disconnect(buttons[i], &QAbstractButton::clicked, nullptr, nullptr);
        QSignalSpy clicks1(form->Button1, &QAbstractButton::clicked);
        QSignalSpy clicks2(form->Button2, &QAbstractButton::clicked);

        // The focus is placed before the window is shown, and it has to land on Button1 before the
        // starting button is chosen.
        form->FocusFirstControl();
        form->show();
        QApplication::setActiveWindow(form.get());
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        QCOMPARE(QApplication::focusWidget(), form->Button1);
        buttons[start]->setFocus(Qt::OtherFocusReason);
        QCOMPARE(QApplication::focusWidget(), buttons[start]);

        // The key goes to the starting button, and afterwards both the focus and the click
        // counters are checked against the row.
        QTest::keyClick(buttons[start], Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(QApplication::focusWidget(), buttons[focusAfter]);
        QCOMPARE(clicks1.count(), clicked == 1 ? 1 : 0);
        QCOMPARE(clicks2.count(), clicked == 2 ? 1 : 0);
        // The focused button is drawn as the default one.
        QVERIFY(buttons[focusAfter]->isDefault());
        QVERIFY(!buttons[3 - focusAfter]->isDefault());
    }

    // Space works on release: while the key is held the button shows as down and no click has
    // happened, and the single click comes when the key goes up.
    void spacePressesThenClicks()
    {
        auto form = makeForm();
        disconnect(form->Button1, &QAbstractButton::clicked, nullptr, nullptr);
        QSignalSpy clicks(form->Button1, &QAbstractButton::clicked);
        form->FocusFirstControl();
        form->show();
        QApplication::setActiveWindow(form.get());
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        QTest::keyPress(form->Button1, Qt::Key_Space);
        QVERIFY(form->Button1->isDown());
        QCOMPARE(clicks.count(), 0);
        QTest::keyRelease(form->Button1, Qt::Key_Space);
        QVERIFY(!form->Button1->isDown());
        QCOMPARE(clicks.count(), 1);
    }

    // Image1 is painted at natural size, with no scaling: the top-left 425 by 401 pixels of the
    // decoded JPEG must appear unchanged at (200, 128) in the grabbed window.
    void paintsTheBuiltInPictureAtNaturalSize()
    {
        auto form = makeForm();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        const QImage shown = form->grab().toImage().convertToFormat(QImage::Format_RGB32);

        TJPEGImage reference;
        reference.Assign(form->Image1->Model().Picture().Graphic());
        const TBitmap& decoded = reference.DecodedBitmap();
        QCOMPARE(decoded.Image().BitsPerPixel(), 24);
        for (int y = 0; y < 401; ++y) {
            const uint8_t* row = decoded.Image().Row(y);
            for (int x = 0; x < 425; ++x) {
                // Decoded rows are stored blue, green, red, so bytes 2, 1 and 0 become red, green
                // and blue.
                const QRgb expected = qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
                if (shown.pixel(200 + x, 128 + y) != expected)
                    QFAIL(qPrintable(QString("Image1 differs at (%1, %2)").arg(x).arg(y)));
            }
        }
        // Around the control, the window's own colour.
        const QRgb face = asQRgb(clBtnFace);
        // These pixels lie just outside the control: column 199 to its left, column 625 (200 plus
        // 425) to its right, and row 529 (128 plus 401) below it.
        QCOMPARE(shown.pixel(199, 300), face);
        QCOMPARE(shown.pixel(625, 300), face);
        QCOMPARE(shown.pixel(400, 529), face);
        QCOMPARE(form->Image1->testAttribute(Qt::WA_OpaquePaintEvent), true);
    }

    // The model counts as opaque only when the picture covers the whole 425 by 401 control; a
    // picture one row short, or an empty one, leaves part of the background visible.
    void smallerPictureLeavesTheBackground_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("opaque");
        QTest::newRow("300 x 200") << QSize(300, 200) << false;
        QTest::newRow("as wide, lower") << QSize(425, 400) << false;
        QTest::newRow("exactly the control") << QSize(425, 401) << true;
        QTest::newRow("empty") << QSize(0, 0) << false;
    }
    void smallerPictureLeavesTheBackground()
    {
        QFETCH(QSize, size);
        QFETCH(bool, opaque);
        auto form = makeForm();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // A 24-bit bitmap stores its pixels as blue, green, red, so setting only the third byte to
        // 255 fills it with pure red.
        TBitmap red;
        red.SetPixelFormat(pf24bit);
        red.SetSize(size.width(), size.height());
        for (int y = 0; y < size.height(); ++y) {
            uint8_t* row = red.ScanLine(y);
            for (int x = 0; x < size.width(); ++x) {
                row[3 * x] = 0;
                row[3 * x + 1] = 0;
                row[3 * x + 2] = 255;
            }
        }
        form->Image1->Model().Picture().SetGraphic(&red);
        QCOMPARE(form->Image1->Model().Opaque(), opaque);
        QCOMPARE(form->Image1->testAttribute(Qt::WA_OpaquePaintEvent), opaque);

        const QImage shown = form->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRgb face = asQRgb(clBtnFace);
        // The sample points are the control's four corners and (299, 199), the last pixel of a 300
        // by 200 picture; each one must be red inside the picture and the window colour outside
        // it.
        for (QPoint at : { QPoint(0, 0), QPoint(299, 199), QPoint(424, 0), QPoint(0, 400), QPoint(424, 400) }) {
            const bool inPicture = at.x() < size.width() && at.y() < size.height();
            QCOMPARE(shown.pixel(QPoint(200, 128) + at), inPicture ? qRgb(255, 0, 0) : face);
        }
    }

    void convertCommandBehindButton1()
    {
        auto form = makeForm();
        BoxWatcher watcher;
        form->Button1->click();
        QVERIFY(watcher.boxes.empty());
        // The BMP is a 54-byte header followed by 700 times 3 bytes per row over 525 rows, which
        // gives 1102554 bytes; each 2100-byte row is already a multiple of 4, so no padding is
        // added.
        QCOMPARE(QFileInfo("test.bmp").size(), qint64(54 + 700 * 3 * 525));
        QVERIFY(QFileInfo("test.jpg").size() > 0);
        QVERIFY(WorkingImage);
        // After the conversion the model holds exactly one image of its own, and WorkingImage is
        // set.
        QCOMPARE(form->Image1->Model().OwnedImageCount(), size_t(1));
    }

    void loadCommandBehindButton2()
    {
        auto form = makeForm();
        BoxWatcher watcher;
        // init has removed flo.jpg, so loading fails with exactly one box, titled with the
        // application's title and naming the absolute path of the missing file.
        form->Button2->click();
        QCOMPARE(int(watcher.boxes.size()), 1);
        QCOMPARE(watcher.boxes[0].title, Application->Title());
        const QString expected = "Cannot open file \"" + QDir::current().absoluteFilePath("flo.jpg") + "\". ";
        QVERIFY2(watcher.boxes[0].text.startsWith(expected), qPrintable(watcher.boxes[0].text));
        QVERIFY(watcher.boxes[0].text.endsWith("."));
        // The picture stays.
        QCOMPARE(form->Image1->Model().Picture().Graphic()->ClassName(), std::string("TJPEGImage"));
    }

    // A picture that fails when first drawn is reported once, after the paint.
    void paintFailureReportedOnce()
    {
        auto form = makeForm();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // An empty flo.jpg opens without error, so clicking produces no box; the failure only
        // shows when the picture is decoded for painting.
        QFile empty("flo.jpg");
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        BoxWatcher watcher;
        form->Button2->click();
        QVERIFY(watcher.boxes.empty());
        form->Image1->repaint();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(int(watcher.boxes.size()), 1);
        QCOMPARE(watcher.boxes[0].text, QString("JPEG error #42."));
        // A second paint does not add another box to the one already reported.
        form->Image1->repaint();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(int(watcher.boxes.size()), 1);
    }

private:
    // The folder that every test works in; QTemporaryDir removes it when the test object is
    // destroyed.
    QTemporaryDir m_folder;
};

GRISAILLE_APP_TEST_MAIN(FormTest)
#include "FormTest.moc"
