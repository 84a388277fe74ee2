#include "GreyConversion.h"

#include "TCanvas.h"
#include "TImage.h"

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

void ConvertToGrey(TImage& image)
{
    const int width = image.Picture().Width();
    const int height = image.Picture().Height();
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y) {
            TColor color = ColorToRGB(image.Canvas().Pixels(x, y));
            uint8_t grey = GreyLevel(GetRValue(color), GetGValue(color), GetBValue(color));
            image.Canvas().SetPixels(x, y, RGB(grey, grey, grey));
        }
    }
}
