#pragma once

#include <cstdint>

// A colour: plain RGB is 0x00BBGGRR (red in bits 0-7). A negative value names
// a system colour whose index is in bits 0-7.
using TColor = int32_t;

constexpr TColor SystemColorBase = static_cast<TColor>(0xFF000000u);
constexpr TColor clWindowText = static_cast<TColor>(0xFF000008u);
constexpr TColor clBtnFace = static_cast<TColor>(0xFF00000Fu);
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;

constexpr uint8_t GetRValue(TColor color) { return static_cast<uint8_t>(color); }
constexpr uint8_t GetGValue(TColor color) { return static_cast<uint8_t>(static_cast<uint32_t>(color) >> 8); }
constexpr uint8_t GetBValue(TColor color) { return static_cast<uint8_t>(static_cast<uint32_t>(color) >> 16); }

constexpr TColor RGB(uint8_t red, uint8_t green, uint8_t blue)
{
    return static_cast<TColor>(red | (green << 8) | (blue << 16));
}

// Resolves a system colour through the desktop's colour scheme; every other
// value, clNone and clDefault included, passes unchanged.
TColor ColorToRGB(TColor color);
