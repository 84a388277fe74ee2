/*
 * Integer arithmetic for fitting a window defined at one density onto the current screen.
 * MulDivRound multiplies in 64 bits and rounds halves away from zero. The font height and the
 * control bounds are both derived from it. FromScreen supplies the real density and text
 * measurement.
 */
#include "Scaling.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>
#include <cstdint>
#include <cstdlib>

int MulDivRound(int number, int numerator, int denominator)
{
    // Done in 64 bits, so 100000 × 100000 does not overflow.
    int64_t product = static_cast<int64_t>(number) * numerator;
    // (2|p| + |d|) / (2|d|) is |p|/|d| rounded to nearest. For 8 × 96 / 72: (1536 + 72) / 144 =
    // 11.
    int64_t magnitude = (2 * std::llabs(product) + std::llabs(denominator)) / (2 * std::llabs(static_cast<int64_t>(denominator)));
    // The sign is applied after rounding the magnitude, so -5/2 gives -3, matching 5/2 giving 3.
    bool negative = (product < 0) != (denominator < 0);
    return static_cast<int>(negative ? -magnitude : magnitude);
}

int StartFontHeight(int pixelsPerInch)
{
    // 96 dpi gives -11, and 120 dpi gives -MulDivRound(8,120,72) = -13.
    return -MulDivRound(8, pixelsPerInch, 72);
}

FontScaling ScaleFontHeight(int storedHeight, int definitionPixelsPerInch, int pixelsPerInch)
{
    if (pixelsPerInch == definitionPixelsPerInch || storedHeight == StartFontHeight(pixelsPerInch))
        return { false, storedHeight };
    // For example, -11 stored at 96 shown at 120: -1320 / 96 = -13.75, which rounds to -14.
    return { true, MulDivRound(storedHeight, pixelsPerInch, definitionPixelsPerInch) };
}

ControlBounds ScaleBounds(const ControlBounds& bounds, int measuredTextHeight, int storedTextHeight)
{
    int left = MulDivRound(bounds.left, measuredTextHeight, storedTextHeight);
    int top = MulDivRound(bounds.top, measuredTextHeight, storedTextHeight);
    // Right and bottom edges are scaled rather than width and height, so neighbouring controls
    // stay flush. Left 10, width 75 at 13/11 gives edges 12 and 100, so the width becomes 88.
    int right = MulDivRound(bounds.left + bounds.width, measuredTextHeight, storedTextHeight);
    int bottom = MulDivRound(bounds.top + bounds.height, measuredTextHeight, storedTextHeight);
    return { left, top, right - left, bottom - top };
}

int MeasureTextHeight(const QFont& font)
{
    // The extent of "0" is as high as the font's cell: ascent plus descent.
    return QFontMetrics(font).height();
}

ScreenMetrics ScreenMetrics::FromScreen()
{
    ScreenMetrics metrics;
    if (QScreen* screen = QGuiApplication::primaryScreen())
        metrics.pixelsPerInch = static_cast<int>(std::lround(screen->logicalDotsPerInchY()));
    metrics.measureTextHeight = MeasureTextHeight;
    return metrics;
}
