#include "Platform.h"

#include <array>
#include <chrono>

namespace {

// A light desktop scheme, used until the window layer reads the real one.
constexpr std::array<TColor, Platform::SystemColorCount> s_defaultSysColors {
    RGB(0xC8, 0xC8, 0xC8), // 0 scroll bar
    RGB(0x00, 0x00, 0x00), // 1 background
    RGB(0x99, 0xB4, 0xD1), // 2 active caption
    RGB(0xBF, 0xCD, 0xDB), // 3 inactive caption
    RGB(0xF0, 0xF0, 0xF0), // 4 menu
    RGB(0xFF, 0xFF, 0xFF), // 5 window
    RGB(0x64, 0x64, 0x64), // 6 window frame
    RGB(0x00, 0x00, 0x00), // 7 menu text
    RGB(0x00, 0x00, 0x00), // 8 window text
    RGB(0x00, 0x00, 0x00), // 9 caption text
    RGB(0xB4, 0xB4, 0xB4), // 10 active border
    RGB(0xF4, 0xF7, 0xFC), // 11 inactive border
    RGB(0xAB, 0xAB, 0xAB), // 12 application workspace
    RGB(0x00, 0x78, 0xD7), // 13 highlight
    RGB(0xFF, 0xFF, 0xFF), // 14 highlighted text
    RGB(0xF0, 0xF0, 0xF0), // 15 button face
    RGB(0xA0, 0xA0, 0xA0), // 16 button shadow
    RGB(0x6D, 0x6D, 0x6D), // 17 grey text
    RGB(0x00, 0x00, 0x00), // 18 button text
    RGB(0x00, 0x00, 0x00), // 19 inactive caption text
    RGB(0xFF, 0xFF, 0xFF), // 20 button highlight
    RGB(0x69, 0x69, 0x69), // 21 3D dark shadow
    RGB(0xE3, 0xE3, 0xE3), // 22 3D light
    RGB(0x00, 0x00, 0x00), // 23 tooltip text
    RGB(0xFF, 0xFF, 0xE1), // 24 tooltip background
    RGB(0x00, 0x00, 0x00), // 25 unused
    RGB(0x00, 0x66, 0xCC), // 26 hot light
    RGB(0xB9, 0xD1, 0xEA), // 27 gradient active caption
    RGB(0xD7, 0xE4, 0xF2), // 28 gradient inactive caption
    RGB(0x33, 0x99, 0xFF), // 29 menu highlight
    RGB(0xF0, 0xF0, 0xF0), // 30 menu bar
};

std::array<TColor, 256> s_sysColors {};
bool s_sysColorsSet = false;
int s_displayBitsPerPixel = 24;

void ensureSysColors()
{
    if (s_sysColorsSet)
        return;
    Platform::ResetSysColors();
}

} // namespace

namespace Platform {

TColor SysColor(int index)
{
    ensureSysColors();
    return s_sysColors[static_cast<size_t>(index) & 0xFF];
}

void SetSysColor(int index, TColor rgb)
{
    ensureSysColors();
    s_sysColors[static_cast<size_t>(index) & 0xFF] = rgb & 0x00FFFFFF;
}

void ResetSysColors()
{
    s_sysColors.fill(0);
    for (size_t i = 0; i < s_defaultSysColors.size(); ++i)
        s_sysColors[i] = s_defaultSysColors[i];
    s_sysColorsSet = true;
}

int DisplayBitsPerPixel() { return s_displayBitsPerPixel; }
void SetDisplayBitsPerPixel(int bitsPerPixel) { s_displayBitsPerPixel = bitsPerPixel; }

uint32_t TickCount()
{
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<uint32_t>(ms);
}

} // namespace Platform
