#include "GreyConversion.h"

#include "TBitmap.h"
#include "TCanvas.h"
#include "TImage.h"

#include <cstring>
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

// The bytes after a row's last pixel, which the copy keeps as they were.
void copyPadding(const TBitmapImage& from, TBitmapImage& to, int y, size_t used)
{
    if (&from != &to && used < from.stride)
        std::memcpy(to.Row(y) + used, from.Row(y) + used, from.stride - used);
}

void convertRows24(const TBitmapImage& from, TBitmapImage& to, int width, int firstRow, int endRow)
{
    for (int y = firstRow; y < endRow; ++y) {
        const uint8_t* p = from.Row(y);
        uint8_t* q = to.Row(y);
        for (int x = 0; x < width; ++x, p += 3, q += 3) {
            uint8_t grey = GreyLevel(p[2], p[1], p[0]);
            q[0] = q[1] = q[2] = grey;
        }
        copyPadding(from, to, y, 3 * static_cast<size_t>(width));
    }
}

void convertRows8(const TBitmapImage& from, TBitmapImage& to, int width, int firstRow, int endRow,
    const uint8_t* newIndex)
{
    for (int y = firstRow; y < endRow; ++y) {
        const uint8_t* p = from.Row(y);
        uint8_t* q = to.Row(y);
        for (int x = 0; x < width; ++x)
            q[x] = newIndex[p[x]];
        copyPadding(from, to, y, static_cast<size_t>(width));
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

// When nothing outside the control can see a single pixel change, the whole
// picture is rewritten row by row, straight from the pixels it shares into
// its private copy, with one change notification: the bytes, the failures
// (the copy's memory, the device context) and what every listener sees are
// the same as pixel by pixel, column by column. False, having done nothing,
// for a picture this path does not know.
bool convertInRows(TImage& image, int width, int height)
{
    if (!image.ChangesSeenOnlyHere())
        return false;
    TGraphic* graphic = image.Picture().Graphic();
    if (!graphic || !graphic->Is(&TBitmap::Class))
        return false;
    auto& bitmap = static_cast<TBitmap&>(*graphic);
    const TBitmapImage& record = bitmap.Image();
    bool known = record.header.biBitCount == 24 || (record.header.biBitCount == 8 && !record.deviceDependent);
    if (!known || !record.bits || bitmap.Canvas().HasHandlers() || bitmap.Width() != width
        || bitmap.Height() != height)
        return false;

    // A read makes the device context, as the first pixel read would.
    image.Canvas().Pixels(0, 0);
    int64_t pixels = static_cast<int64_t>(width) * height;
    if (record.header.biBitCount == 24) {
        bitmap.PrepareForRewrite([&](const TBitmapImage& from, TBitmapImage& to) {
            inRowBands(height, pixels, [&](int first, int end) { convertRows24(from, to, width, first, end); });
        });
    } else {
        // What each index becomes: the entry nearest to its colour's grey.
        const std::vector<RGBQuad>& table = record.colorTable;
        uint8_t newIndex[256];
        for (size_t index = 0; index < 256; ++index) {
            RGBQuad entry = index < table.size() ? table[index] : RGBQuad {};
            uint8_t grey = GreyLevel(entry.rgbRed, entry.rgbGreen, entry.rgbBlue);
            newIndex[index] = static_cast<uint8_t>(NearestColorIndex(table, grey, grey, grey));
        }
        bitmap.PrepareForRewrite([&](const TBitmapImage& from, TBitmapImage& to) {
            inRowBands(height, pixels,
                [&](int first, int end) { convertRows8(from, to, width, first, end, newIndex); });
        });
    }
    bitmap.Changed();
    return true;
}

} // namespace

void ConvertToGrey(TImage& image)
{
    const int width = image.Picture().Width();
    const int height = image.Picture().Height();
    if (width <= 0 || height <= 0)
        return;

    if (convertInRows(image, width, height))
        return;
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y)
            convertPixel(image, x, y);
    }
}
