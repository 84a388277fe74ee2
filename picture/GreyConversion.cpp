#include "GreyConversion.h"

#include "TBitmap.h"
#include "TCanvas.h"
#include "TImage.h"

#include <system_error>
#include <thread>

namespace {

__extension__ typedef unsigned __int128 u128;

// Every value below is a whole number of units of 2^-67. Each weight's
// 64-bit significand, scaled to those units.
constexpr u128 weightRed = u128 { 0x999999999999999Aull } << 2;   // 0.3 = sig * 2^-65
constexpr u128 weightGreen = u128 { 0x970A3D70A3D70A3Dull } << 3; // 0.59 = sig * 2^-64
constexpr u128 weightBlue = u128 { 0xE147AE147AE147AEull };       // 0.11 = sig * 2^-67

int bitLength(u128 value)
{
    auto high = static_cast<uint64_t>(value >> 64);
    if (high)
        return 128 - __builtin_clzll(high);
    auto low = static_cast<uint64_t>(value);
    return low ? 64 - __builtin_clzll(low) : 0;
}

// Rounds to 64 significant bits, to nearest, ties to even.
u128 round64(u128 value)
{
    int length = bitLength(value);
    if (length <= 64)
        return value;
    int shift = length - 64;
    u128 kept = value >> shift;
    u128 rest = value & ((u128 { 1 } << shift) - 1);
    u128 half = u128 { 1 } << (shift - 1);
    if (rest > half || (rest == half && (kept & 1)))
        ++kept; // May carry to 2^64, which still has 64 significant bits.
    return kept << shift;
}

} // namespace

uint8_t GreyLevelExact(uint8_t red, uint8_t green, uint8_t blue)
{
    u128 p = round64(red * weightRed);
    u128 q = round64(green * weightGreen);
    u128 s = round64(p + q);
    u128 r = round64(blue * weightBlue);
    u128 t = round64(s + r);

    // To an integer, ties to even.
    constexpr int unitBits = 67;
    u128 whole = t >> unitBits;
    u128 rest = t & ((u128 { 1 } << unitBits) - 1);
    u128 half = u128 { 1 } << (unitBits - 1);
    if (rest > half || (rest == half && (whole & 1)))
        ++whole;
    return static_cast<uint8_t>(whole);
}

uint8_t GreyLevel(uint8_t red, uint8_t green, uint8_t blue)
{
    // Away from a half the exact sum is at least 0.01 from it, far beyond the
    // rounding error of the rule, so the nearest integer is the answer. Only
    // on a half does the rule itself decide.
    unsigned hundredths = 30u * red + 59u * green + 11u * blue;
    if (hundredths % 100 != 50)
        return static_cast<uint8_t>((hundredths + 50) / 100);
    return GreyLevelExact(red, green, blue);
}

namespace {

// One pixel the whole way: read through the drawing surface, write through
// it, with the copy on write and the change notification that brings.
void convertPixel(TImage& image, int x, int y)
{
    TColor color = ColorToRGB(image.Canvas().Pixels(x, y));
    uint8_t grey = GreyLevel(GetRValue(color), GetGValue(color), GetBValue(color));
    image.Canvas().SetPixels(x, y, RGB(grey, grey, grey));
}

void convertRows24(TBitmapImage& record, int width, int firstRow, int endRow)
{
    for (int y = firstRow; y < endRow; ++y) {
        // Pixel (0, 0) went the whole way already.
        int x = y == 0 ? 1 : 0;
        uint8_t* p = record.Row(y) + 3 * static_cast<size_t>(x);
        for (; x < width; ++x, p += 3) {
            uint8_t grey = GreyLevel(p[2], p[1], p[0]);
            p[0] = p[1] = p[2] = grey;
        }
    }
}

void convertRows8(TBitmapImage& record, int width, int firstRow, int endRow, const uint8_t* newIndex)
{
    for (int y = firstRow; y < endRow; ++y) {
        uint8_t* p = record.Row(y);
        for (int x = y == 0 ? 1 : 0; x < width; ++x)
            p[x] = newIndex[p[x]];
    }
}

// Large pictures are shared out between two threads, each on its own rows.
template<typename Convert>
void inRowBands(int height, int64_t pixels, Convert convert)
{
    constexpr int64_t worthASecondThread = 1 << 20;
    if (pixels < worthASecondThread || std::thread::hardware_concurrency() < 2) {
        convert(0, height);
        return;
    }
    int middle = height / 2;
    std::thread other;
    try {
        other = std::thread(convert, middle, height);
    } catch (const std::system_error&) {
        convert(0, height);
        return;
    }
    convert(0, middle);
    other.join();
}

// The rest of the picture straight in its rows, when nothing outside the
// control can see a single pixel change: the result and what every listener
// sees are the same as pixel by pixel, column by column. False when the
// picture is not one this path knows.
bool convertRestInRows(TImage& image, int width, int height)
{
    if (!image.ChangesSeenOnlyHere())
        return false;
    auto& bitmap = static_cast<TBitmap&>(*image.Picture().Graphic());
    if (bitmap.Canvas().HasHandlers() || bitmap.Width() != width || bitmap.Height() != height)
        return false;
    // The first pixel made the record private; only this bitmap writes it.
    auto& record = const_cast<TBitmapImage&>(bitmap.Image());
    if (record.RefCount() != 1 || !record.bits)
        return false;

    int64_t pixels = static_cast<int64_t>(width) * height;
    if (record.header.biBitCount == 24) {
        inRowBands(height, pixels, [&](int first, int end) { convertRows24(record, width, first, end); });
        return true;
    }
    if (record.header.biBitCount == 8 && !record.deviceDependent) {
        // What each index becomes: the entry nearest to its colour's grey.
        uint8_t newIndex[256];
        for (int index = 0; index < 256; ++index) {
            RGBQuad entry = static_cast<size_t>(index) < record.colorTable.size() ? record.colorTable[index] : RGBQuad {};
            uint8_t grey = GreyLevel(entry.rgbRed, entry.rgbGreen, entry.rgbBlue);
            newIndex[index] = static_cast<uint8_t>(NearestColorIndex(record.colorTable, grey, grey, grey));
        }
        inRowBands(height, pixels, [&](int first, int end) { convertRows8(record, width, first, end, newIndex); });
        return true;
    }
    return false;
}

} // namespace

void ConvertToGrey(TImage& image)
{
    const int width = image.Picture().Width();
    const int height = image.Picture().Height();
    if (width <= 0 || height <= 0)
        return;

    // The first pixel makes the working bitmap's pixels its own, which is the
    // one step that can fail, and announces the change.
    convertPixel(image, 0, 0);
    if (convertRestInRows(image, width, height))
        return;

    for (int x = 0; x < width; ++x) {
        for (int y = x == 0 ? 1 : 0; y < height; ++y)
            convertPixel(image, x, y);
    }
}
