#pragma once

#include <functional>

class QFont;

// Scaling of a window defined at one pixel density onto a screen of another.
// Every product and quotient is rounded to the nearest integer, halves away
// from zero.

// number * numerator / denominator, rounded; the product does not overflow.
int MulDivRound(int number, int numerator, int denominator);

// The height the window's font starts with on a screen of this density, in
// the negative "character height" form: -(8 points at density).
int StartFontHeight(int pixelsPerInch);

struct FontScaling {
    bool scaled;
    int height;
};
// The stored font height on a screen of this density: kept at 96 and where it
// equals the starting font, otherwise stored × density / definition density.
FontScaling ScaleFontHeight(int storedHeight, int definitionPixelsPerInch, int pixelsPerInch);

struct ControlBounds {
    int left;
    int top;
    int width;
    int height;
    bool operator==(const ControlBounds&) const = default;
};
// Each edge scaled by measured / stored; width and height follow from the
// rounded edges.
ControlBounds ScaleBounds(const ControlBounds& bounds, int measuredTextHeight, int storedTextHeight);

// What the scaling reads from the screen. Tests put in their own values.
struct ScreenMetrics {
    int pixelsPerInch { 96 };
    // The height in pixels of the text "0" in the font.
    std::function<int(const QFont&)> measureTextHeight;

    // The primary screen's logical density, and text measured in it.
    static ScreenMetrics FromScreen();
};

int MeasureTextHeight(const QFont& font);
