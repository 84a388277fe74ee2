#pragma once

#include "picture/TBitmap.h"
#include "support/Bytes.h"

#include <functional>
#include <memory>
#include <vector>

// Bitmaps built in the tests, pixel by pixel through the drawing surface.
using PixelColor = std::function<TColor(int x, int y)>;

// A 24-bit bitmap of the size, each pixel set to colour(x, y).
std::unique_ptr<TBitmap> MakeBitmap24(int width, int height, const PixelColor& colour);
// An 8-bit bitmap whose table entry i is the grey (i, i, i); pixel (x, y)
// holds index(x, y).
std::unique_ptr<TBitmap> MakeGreyBitmap8(int width, int height, const std::function<uint8_t(int x, int y)>& index);
std::vector<RGBQuad> GreyTable();

// The pixel block of the bitmap's record as it lies, padding included; never
// copies a shared record.
Bytes PixelBlock(const TBitmap& bitmap);

// A fixed mix of colours that reaches every channel value: a small
// linear congruential sequence, the same on every run.
TColor MixedColor(int x, int y);
