/*
 * Builds test bitmaps pixel by pixel: 24-bit ones through the canvas, 8-bit grey ones by writing
 * table indices straight into each scan line, and copies a bitmap's raw pixel block so tests can
 * compare pictures byte for byte.
 */
#include "support/Pictures.h"

#include "picture/TCanvas.h"

std::unique_ptr<TBitmap> MakeBitmap24(int width, int height, const PixelColor& colour)
{
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(pf24bit);
    bitmap->SetSize(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            bitmap->Canvas().SetPixels(x, y, colour(x, y));
    }
    return bitmap;
}

std::vector<RGBQuad> GreyTable()
{
    std::vector<RGBQuad> table(256);
    for (int i = 0; i < 256; ++i) {
        auto level = static_cast<uint8_t>(i);
        // All three channels are equal, so the field order of RGBQuad does not matter; entry 200
        // is grey (200, 200, 200).
        table[static_cast<size_t>(i)] = { level, level, level, 0 };
    }
    return table;
}

std::unique_ptr<TBitmap> MakeGreyBitmap8(int width, int height, const std::function<uint8_t(int x, int y)>& index)
{
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(pf8bit);
    bitmap->SetColorTable(GreyTable());
    bitmap->SetSize(width, height);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap->ScanLine(y);
        for (int x = 0; x < width; ++x)
            row[x] = index(x, y);
    }
    return bitmap;
}

Bytes PixelBlock(const TBitmap& bitmap)
{
    const TBitmapImage& image = bitmap.Image();
    // A bitmap without pixel data gives an empty block instead of reading through a null pointer.
    if (!image.bits)
        return {};
    return Bytes(image.bits, image.bits + image.ImageSize());
}

TColor MixedColor(int x, int y)
{
    // Unsigned arithmetic wraps modulo 2^32, so the same (x, y) gives the same colour on every
    // run.
    uint32_t seed = static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u;
    seed = seed * 1664525u + 1013904223u;
    // Drops the lowest four bits and keeps 24, one byte per channel.
    return static_cast<TColor>((seed >> 4) & 0x00FFFFFF);
}
