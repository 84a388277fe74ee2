#pragma once

#include "TColor.h"

#include <cstdint>

// What the picture model needs to know about the desktop it runs on. The
// window layer fills it from the real desktop at start; without a window the
// defaults below stand, and tests set what they need.
namespace Platform {

constexpr int SystemColorCount = 31;

// The plain RGB colour the desktop shows for system colour index 0..255.
// Indexes the desktop does not define give black.
TColor SysColor(int index);
void SetSysColor(int index, TColor rgb);
void ResetSysColors();

// Bits per pixel times colour planes of the screen.
int DisplayBitsPerPixel();
void SetDisplayBitsPerPixel(int bitsPerPixel);

// Milliseconds since some fixed moment, wrapping at 2^32.
uint32_t TickCount();

} // namespace Platform
