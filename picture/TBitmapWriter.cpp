/*
 * Encodes a bitmap as a BMP file. The parts come in this order: an optional four-byte length
 * prefix, the 14-byte file header, the 40-byte info header, masks for BI_BITFIELDS, the colour
 * table, and then the pixel block exactly as it lies in memory, stride padding and row order
 * included. A record that kept the bytes it was read from writes them back instead. A record
 * without pixels writes only a zero prefix, which ReadDefinitionData reads back as empty. The
 * writer also stores default masks and the colour count into the record it writes.
 */
#include "TBitmap.h"
#include "TStream.h"

#include <array>

namespace {

// Little-endian stores, the byte order of every BMP field.
void put16(uint8_t* p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

void put32(uint8_t* p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

// Offsets follow the 40-byte BITMAPINFOHEADER layout; signed fields go out as their
// two's-complement bits.
std::array<uint8_t, 40> encodeInfoHeader(const BitmapInfoHeader& h)
{
    std::array<uint8_t, 40> bytes {};
    put32(&bytes[0], h.biSize);
    put32(&bytes[4], static_cast<uint32_t>(h.biWidth));
    put32(&bytes[8], static_cast<uint32_t>(h.biHeight));
    put16(&bytes[12], h.biPlanes);
    put16(&bytes[14], h.biBitCount);
    put32(&bytes[16], h.biCompression);
    put32(&bytes[20], h.biSizeImage);
    put32(&bytes[24], static_cast<uint32_t>(h.biXPelsPerMeter));
    put32(&bytes[28], static_cast<uint32_t>(h.biYPelsPerMeter));
    put32(&bytes[32], h.biClrUsed);
    put32(&bytes[36], h.biClrImportant);
    return bytes;
}

} // namespace

// Each part of the file goes out in a write of its own, the pixel block in
// one write straight from the bitmap's memory: what a short write leaves
// behind is then always a prefix of the whole file.
void TBitmap::WriteBitmapFile(TStream& stream, bool withSizePrefix)
{
    TBitmapImage& image = *m_image;
    if (image.hasFileBytes) {
        if (withSizePrefix) {
            uint8_t prefix[4];
            put32(prefix, static_cast<uint32_t>(image.fileBytes.size()));
            stream.WriteBuffer(prefix, sizeof prefix);
        }
        stream.WriteBuffer(image.fileBytes.data(), image.fileBytes.size());
        return;
    }
    if (!image.bits) {
        if (withSizePrefix) {
            uint8_t prefix[4] = {};
            stream.WriteBuffer(prefix, sizeof prefix);
        }
        return;
    }

    // Pixels in the display's format are written as what they are laid out
    // as, under a fresh header.
    BitmapInfoHeader deviceHeader;
    // A device-dependent record's own header is left untouched. The fresh one starts from the
    // struct defaults (size 40, one plane, BI_RGB).
    BitmapInfoHeader& header = image.deviceDependent ? deviceHeader : image.header;
    if (image.deviceDependent) {
        header.biWidth = image.Width();
        header.biHeight = image.Height();
        header.biBitCount = 24;
        header.biSizeImage = static_cast<uint32_t>(image.ImageSize());
    }

    size_t colors = 0;
    if (header.biBitCount <= 8) {
        colors = std::min<size_t>(image.colorTable.size(), 256);
        // A nonzero biClrUsed smaller than the table trims it; e.g. 16 with a 256-entry table
        // writes 16 entries.
        if (header.biClrUsed != 0 && header.biClrUsed < colors)
            colors = header.biClrUsed;
    }
    bool withMasks = header.biBitCount > 8 && header.biCompression == BI_BITFIELDS;
    // Masks left at zero get 5-6-5 defaults at 16 bits and 8-8-8 at 32. They are stored into the
    // record, not only into the file.
    if (withMasks && image.masks[0] == 0) {
        if (header.biBitCount == 16)
            image.masks = { 0xF800, 0x07E0, 0x001F };
        else if (header.biBitCount == 32)
            image.masks = { 0xFF0000, 0xFF00, 0xFF };
    }

    // Example: 8 bits with 256 colours gives 40 + 1024 = 1064, so pixels start at byte 1078. A
    // 16-bit BI_BITFIELDS file gives 52 and 66.
    uint32_t headerSize = 40 + 4 * static_cast<uint32_t>(colors) + (withMasks ? 12 : 0);
    uint32_t offBits = 14 + headerSize;
    uint32_t imageSize = static_cast<uint32_t>(image.ImageSize());
    // These fit in 32 bits: AllocatePixelMemory refuses blocks within 2048 bytes of UINT32_MAX,
    // and offBits is at most 1090.
    uint32_t fileSize = offBits + imageSize;
    if (colors != 0)
        header.biClrUsed = static_cast<uint32_t>(colors);

    // The prefix counts the BMP bytes after it, not itself.
    if (withSizePrefix) {
        uint8_t prefix[4];
        put32(prefix, fileSize);
        stream.WriteBuffer(prefix, sizeof prefix);
    }

    std::array<uint8_t, 14> fileHeader {};
    put16(&fileHeader[0], 0x4D42); // bfType "BM"
    put32(&fileHeader[2], fileSize); // bfSize
    put32(&fileHeader[10], offBits); // bfOffBits; bfReserved1 and 2 stay 0
    stream.WriteBuffer(fileHeader.data(), fileHeader.size());

    auto info = encodeInfoHeader(header);
    stream.WriteBuffer(info.data(), info.size());

    if (withMasks) {
        std::array<uint8_t, 12> masks {};
        for (size_t i = 0; i < 3; ++i)
            put32(&masks[4 * i], image.masks[i]);
        stream.WriteBuffer(masks.data(), masks.size());
    }
    // Table entries go out as they lie in memory, four bytes each.
    if (colors != 0)
        stream.WriteBuffer(image.colorTable.data(), 4 * colors);

    stream.WriteBuffer(image.bits, imageSize);
}
