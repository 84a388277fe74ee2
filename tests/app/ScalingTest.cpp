// Scaling a window defined at 96 pixels per inch onto other screens.

#include "AppTestSupport.h"
#include "PictureControl.h"
#include "Scaling.h"
#include "TButton.h"
#include "Unit1.h"

Q_DECLARE_METATYPE(ControlBounds)

class ScalingTest : public QObject {
    Q_OBJECT
private slots:
    void fontHeight_data()
    {
        QTest::addColumn<int>("pixelsPerInch");
        QTest::addColumn<bool>("scaled");
        QTest::addColumn<int>("height");
        // At 94 pixels per inch the height is scaled, yet it stays -11, because -11 * 94 / 96 =
        // -10.77 rounds back to -11.
        QTest::newRow("94") << 94 << true << -11;
        // The densities 95 to 103 are expected to leave the font unscaled, while 94 and 104 just
        // outside them are expected to scale.
        for (int density = 95; density <= 103; ++density)
            QTest::addRow("%d", density) << density << false << -11;
        // -11 * 104 / 96 = -11.92, which rounds to -12.
        QTest::newRow("104") << 104 << true << -12;
        QTest::newRow("120") << 120 << true << -14;
        // -11 * 144 / 96 = -16.5 exactly; a half goes away from zero, giving -17.
        QTest::newRow("144") << 144 << true << -17;
        // -11 * 72 / 96 = -8.25, which rounds to -8.
        QTest::newRow("72") << 72 << true << -8;
        QTest::newRow("192") << 192 << true << -22;
    }
    void fontHeight()
    {
        QFETCH(int, pixelsPerInch);
        QFETCH(bool, scaled);
        QFETCH(int, height);
        FontScaling result = ScaleFontHeight(-11, 96, pixelsPerInch);
        QCOMPARE(result.scaled, scaled);
        QCOMPARE(result.height, height);
    }

    void controlBounds_data()
    {
        QTest::addColumn<int>("measured");
        QTest::addColumn<ControlBounds>("stored");
        QTest::addColumn<ControlBounds>("scaled");
        QTest::newRow("13 Image1") << 13 << ControlBounds { 200, 128, 425, 401 } << ControlBounds { 200, 128, 425, 401 };
        // Scaling by 16/13: left 200 gives 246.15, so 246; top 128 gives 157.5, so 158. The right
        // edge 625 gives 769, so the width is 769 - 246 = 523. The bottom edge 529 gives 651, so
        // the height is 651 - 158 = 493.
        QTest::newRow("16 Image1") << 16 << ControlBounds { 200, 128, 425, 401 } << ControlBounds { 246, 158, 523, 493 };
        QTest::newRow("16 Button1") << 16 << ControlBounds { 688, 128, 113, 57 } << ControlBounds { 847, 158, 139, 70 };
        QTest::newRow("16 Button2") << 16 << ControlBounds { 688, 208, 113, 49 } << ControlBounds { 847, 256, 139, 60 };
        // Edges are rounded, not sizes: 1 * 19 / 13 = 1.46 but 2 * 19 / 13 = 2.92.
        QTest::newRow("edges rounded") << 19 << ControlBounds { 1, 1, 1, 1 } << ControlBounds { 1, 1, 2, 2 };
        // Halves go away from zero: 13 * 15 / 26 and -13 * 15 / 26.
        QTest::newRow("half up") << 15 << ControlBounds { 0, 0, 13, 0 } << ControlBounds { 0, 0, 8, 0 };
    }
    void controlBounds()
    {
        QFETCH(int, measured);
        QFETCH(ControlBounds, stored);
        QFETCH(ControlBounds, scaled);
        // Only the "half up" row uses a stored text height of 26, which makes its width 13 * 15 /
        // 26 = 7.5. Every other row uses 13, the TextHeight the built-in window stores.
        const int storedHeight = QTest::currentDataTag() == QByteArray("half up") ? 26 : 13;
        QCOMPARE(ScaleBounds(stored, measured, storedHeight), scaled);
    }

    void halvesAwayFromZero()
    {
        // 7.5 rounds to 8 and -7.5 rounds to -8, so the rounding is the same for both signs.
        QCOMPARE(MulDivRound(13, 15, 26), 8);
        QCOMPARE(MulDivRound(-13, 15, 26), -8);
        QCOMPARE(MulDivRound(-11, 144, 96), -17);
        QCOMPARE(MulDivRound(-11, 94, 96), -11);
    }

    // The font the window pins is measured 13 pixels high at 96 pixels per
    // inch, which is what keeps the window unscaled there; a change of font
    // or hinting shows up here first.
    void pinnedFontMeasuresThirteen()
    {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(11);
        // The family is checked first, so that a substituted font fails here rather than as a
        // wrong height in the line below.
        QCOMPARE(QFontInfo(font).family(), QString("DejaVu Sans"));
        QCOMPARE(MeasureTextHeight(font), 13);
    }

    void formScaled_data()
    {
        QTest::addColumn<int>("pixelsPerInch");
        QTest::addColumn<int>("injectedHeight"); // 0: measured
        QTest::addColumn<int>("fontPixels");
        QTest::addColumn<QRect>("image1");
        QTest::addColumn<QRect>("button1");
        QTest::addColumn<QRect>("button2");
        const QRect image1(200, 128, 425, 401), button1(688, 128, 113, 57), button2(688, 208, 113, 49);
        const QRect image1At16(246, 158, 523, 493), button1At16(847, 158, 139, 70), button2At16(847, 256, 139, 60);
        // At 96 and 100 the measured height stays 13, so every control keeps its stored place and
        // the font keeps 11 pixels.
        QTest::newRow("96") << 96 << 0 << 11 << image1 << button1 << button2;
        QTest::newRow("100") << 100 << 0 << 11 << image1 << button1 << button2;
        // An injected text height of 16 at 96 pixels per inch moves the controls by 16/13, but the
        // font stays at 11 pixels; font size and control bounds follow different inputs.
        QTest::newRow("96 text 16") << 96 << 16 << 11 << image1At16 << button1At16 << button2At16;
        // At 120 the font becomes 14 pixels (-11 * 120 / 96 = -13.75), and the rows expect the
        // same geometry as a text height of 16.
        QTest::newRow("120") << 120 << 0 << 14 << image1At16 << button1At16 << button2At16;
    }
    void formScaled()
    {
        QFETCH(int, pixelsPerInch);
        QFETCH(int, injectedHeight);
        QFETCH(int, fontPixels);
        QFETCH(QRect, image1);
        QFETCH(QRect, button1);
        QFETCH(QRect, button2);
        // By default the real measurement is used; a nonzero injected height swaps in a lambda
        // that returns that value for any font.
        ScreenMetrics metrics { pixelsPerInch, MeasureTextHeight };
        if (injectedHeight)
            metrics.measureTextHeight = [injectedHeight](const QFont&) { return injectedHeight; };
        TForm1 form;
        form.ReadDefinition(ParseWindowDefinition(BuiltInWindowDefinition("Form1")), metrics);
        QCOMPARE(form.font().pixelSize(), fontPixels);
        QCOMPARE(form.Image1->geometry(), image1);
        QCOMPARE(form.Button1->geometry(), button1);
        QCOMPARE(form.Button2->geometry(), button2);
        // The picture control's model must carry the same scaled bounds as the widget.
        QCOMPARE(QRect(form.Image1->Model().Left(), form.Image1->Model().Top(), form.Image1->Model().Width(),
                     form.Image1->Model().Height()),
            image1);
        // The buttons draw in the window's font; the window keeps its place.
        QCOMPARE(form.Button1->font().pixelSize(), fontPixels);
        // In every row the stored frame stays the definition's own Left, Top, Width and Height,
        // unscaled.
        QCOMPARE(form.StoredFrame(), QRect(802, 288, 913, 675));
    }
};


GRISAILLE_APP_TEST_MAIN(ScalingTest)
#include "ScalingTest.moc"
