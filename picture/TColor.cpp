/*
 * Negative colours resolve to the platform's system colour for their low byte.
 */
#include "TColor.h"

#include "Platform.h"

TColor ColorToRGB(TColor color)
{
    if (color < 0)
        return Platform::SysColor(color & 0xFF);
    return color;
}
