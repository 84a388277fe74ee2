#pragma once

#include <cstdint>

class TImage;

// The grey level of a colour: 0.3 R + 0.59 G + 0.11 B, each weight the
// nearest number with a 64-bit significand, each of the five operations
// rounded to 64 significant bits (to nearest, ties to even), red and green
// added first, the result rounded to an integer with ties to even.
//
// Computed in whole numbers, so the result is the same on every processor
// and the start-up need not touch the floating-point unit.
uint8_t GreyLevel(uint8_t red, uint8_t green, uint8_t blue);

// The same rule, every step spelled out; GreyLevel takes a shortcut where no
// rounding can matter. Kept for tests and as the definition.
uint8_t GreyLevelExact(uint8_t red, uint8_t green, uint8_t blue);

// Turns every pixel of the image's picture grey, in place, one pixel read and
// one pixel write through the image's drawing surface per pixel.
void ConvertToGrey(TImage& image);
