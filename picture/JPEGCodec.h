#pragma once

// The JPEG coding layer. Only JPEGCodec.cpp sees libjpeg; this header names
// none of its types, so the rest of the library never includes jpeglib.h.
//
// Every libjpeg failure leaves libjpeg by a jump back to the function that
// called it; the libjpeg object is destroyed and only then is EJPEG "JPEG
// error #<code>" thrown. A progress listener's exception (EAbort) and a
// failure of the memory stream are caught inside the callbacks and rethrown
// the same way, so no C++ exception ever crosses libjpeg's frames.

#include "TGraphic.h"

#include <cstddef>
#include <cstdint>

class TBitmap;
class TMemoryStream;

namespace JPEGCodec {

struct Header {
    int32_t width { 0 };
    int32_t height { 0 };
    // More than one scan: progressive, or components in separate scans.
    bool multiScan { false };
};

// Reads the headers before the first scan, and nothing past them.
Header ReadHeader(const uint8_t* data, size_t size);

struct DecodeOptions {
    bool blockSmoothing { true };
    bool greyOutput { false };
    // Eight bits per pixel with a colour table instead of 24.
    bool eightBit { false };
    // Integer inverse DCT, one-pass colour reduction, ordered dithering.
    bool fast { false };
    // Multi-scan data is shown scan by scan, the bitmap filled after each.
    bool showScans { false };
    // The bitmap is 1 / 2^scale of the full size, scale 0..3.
    int scale { 0 };
    // The kept display palette handed to libjpeg as its colour map (eight
    // bits only); null or empty for none.
    const TPaletteEntries* palette { nullptr };
};

// Decodes into bitmap, which must be new and empty. The bitmap is given its
// format (and colour table) first, its size once libjpeg knows the output
// size, and then its rows from the top; after a failure it stays as far as
// it got. Progress goes to sender: psStarting, psRunning every 500 ms or
// more, psEnding (0 % when an exception passes). Sets sender's
// palette-modified flag when the bitmap gets libjpeg's colour map.
void Decode(const uint8_t* data, size_t size, const DecodeOptions& options, TBitmap& bitmap,
    TGraphic& sender);

struct EncodeOptions {
    // Limited to 1..100.
    int quality { 90 };
    // One grey component instead of YCbCr.
    bool greyOutput { false };
    // Progressive, with optimal Huffman tables.
    bool multiScan { false };
};

// Appends the JPEG file of bitmap, which must have 24 bits per pixel and a
// size of at least 1 x 1, to out. On failure out keeps what was written.
void Encode(const TBitmap& bitmap, const EncodeOptions& options, TMemoryStream& out, TGraphic& sender);

// Output size of a picture of the given full size at scale 0..3, as libjpeg
// computes it (rounded up).
int32_t ScaledSize(int32_t fullSize, int scale);

} // namespace JPEGCodec
