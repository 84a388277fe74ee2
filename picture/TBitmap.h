#pragma once

#include "TColor.h"
#include "TGraphic.h"
#include "TSharedImage.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class TBitmapCanvas;

enum TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit };

constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_BITFIELDS = 3;

// BITMAPINFOHEADER as the bitmap carries it and a BMP file stores it.
struct BitmapInfoHeader {
    uint32_t biSize { 40 };
    int32_t biWidth { 0 };
    int32_t biHeight { 0 }; // Positive: rows are stored bottom-up.
    uint16_t biPlanes { 1 };
    uint16_t biBitCount { 0 };
    uint32_t biCompression { BI_RGB };
    uint32_t biSizeImage { 0 };
    int32_t biXPelsPerMeter { 0 };
    int32_t biYPelsPerMeter { 0 };
    uint32_t biClrUsed { 0 };
    uint32_t biClrImportant { 0 };
};

// Bytes per stored row: rows are padded to a multiple of four bytes.
constexpr size_t BitmapStride(int64_t width, int bitsPerPixel)
{
    return static_cast<size_t>((width * bitsPerPixel + 31) / 32) * 4;
}

// The pixel record that bitmaps share. Rows are stored bottom-up: the
// picture's last row comes first in memory. A 24-bit pixel is blue, green,
// red; an 8-bit pixel is an index into the colour table.
class TBitmapImage final : public TSharedImage {
public:
    TBitmapImage() = default;
    ~TBitmapImage() override;

    // The header: size, format and the values a BMP file carries. The format
    // (biBitCount) and colour table stay in force while there are no pixels.
    BitmapInfoHeader header;
    // Red, green and blue masks; used with BI_BITFIELDS only.
    std::array<uint32_t, 3> masks {};
    // Up to 256 entries, for 8 bits per pixel or fewer.
    std::vector<RGBQuad> colorTable;
    // Pixel memory; null when the bitmap has no pixels.
    uint8_t* bits { nullptr };
    size_t stride { 0 };
    // Pixels in the display's own format: this platform lays them out as 24
    // bits per pixel, but the BMP writer makes a fresh header for them.
    bool deviceDependent { false };
    // The bytes the bitmap was read from, written back unchanged when kept.
    std::vector<uint8_t> fileBytes;
    bool hasFileBytes { false };

    int Width() const { return header.biWidth; }
    int Height() const { return header.biHeight < 0 ? -header.biHeight : header.biHeight; }
    int BitsPerPixel() const { return header.biBitCount; }
    size_t ImageSize() const { return stride * static_cast<size_t>(Height()); }

    // Start of row y (0 is the top row).
    uint8_t* Row(int y) const
    {
        int stored = header.biHeight > 0 ? Height() - 1 - y : y;
        return bits + static_cast<size_t>(stored) * stride;
    }
};

// A picture as pixels in memory, sharing its pixel record with other bitmaps
// until one of them is modified.
class TBitmap : public TGraphic {
    GRISAILLE_GRAPHIC_CLASS(TBitmap)
public:
    TBitmap();
    ~TBitmap() override;

    int Width() const override { return m_image->Width(); }
    int Height() const override { return m_image->Height(); }
    // Giving a size to a bitmap without pixels gives it pixels of that size.
    void SetWidth(int width) override;
    void SetHeight(int height) override;
    void SetSize(int width, int height);
    bool Empty() const override { return !m_image->bits && !m_image->hasFileBytes; }

    TPixelFormat PixelFormat() const;
    void SetPixelFormat(TPixelFormat format);
    const std::vector<RGBQuad>& ColorTable() const { return m_image->colorTable; }
    void SetColorTable(const std::vector<RGBQuad>& table);

    // The pixels of row y (0 is the top row), after preparing for a change.
    // EInvalidGraphicOperation "Scan line index out of range" outside the picture.
    uint8_t* ScanLine(int y);
    // The same row for reading only: never copies a shared record.
    const uint8_t* ConstScanLine(int y) const;
    size_t Stride() const { return m_image->stride; }

    // The drawing surface, made on first request and kept with the bitmap.
    TBitmapCanvas& Canvas();

    // From another bitmap: shares its pixel record. From nothing: empty.
    // From another kind: that kind's AssignTo.
    void Assign(const TPersistent* source) override;
    void Draw(TCanvas& canvas, const TRect& rect) override;

    void ReadFromStream(TStream& stream) override;
    void WriteToStream(TStream& stream) override { WriteBitmapFile(stream, false); }
    void ReadDefinitionData(TStream& stream) override;
    void WriteDefinitionData(TStream& stream) override { WriteBitmapFile(stream, true); }
    // The BMP writer; with the prefix, the file's length comes first.
    void WriteBitmapFile(TStream& stream, bool withSizePrefix);

    TPaletteEntries Palette() const override;

    TColor TransparentColor() const { return m_transparentColor; }
    void SetTransparentColor(TColor color) { m_transparentColor = color; }
    bool TransparentModeFixed() const { return m_transparentModeFixed; }
    void SetTransparentModeFixed(bool fixed) { m_transparentModeFixed = fixed; }

    // The record, for readers that must not trigger a copy.
    const TBitmapImage& Image() const { return *m_image; }
    // Before every modification of the pixels: a private copy of a shared
    // record, then the colour counts cleared and kept file bytes dropped.
    void PrepareForChange()
    {
        if (m_image->RefCount() > 1)
            makePrivateCopy();
        m_image->header.biClrUsed = 0;
        m_image->header.biClrImportant = 0;
        if (m_image->hasFileBytes)
            dropFileBytes();
    }

    // The same preparation for a change that rewrites every pixel: a shared
    // record is copied without its pixels, and fill(source, target) writes
    // them from the old record (source and target are one record when it was
    // not shared).
    template<typename Fill>
    void PrepareForRewrite(Fill&& fill)
    {
        if (m_image->RefCount() > 1) {
            SharedRef<TBitmapImage> old = m_image;
            makePrivateCopy(false);
            fill(static_cast<const TBitmapImage&>(*old), *m_image);
        } else {
            fill(static_cast<const TBitmapImage&>(*m_image), *m_image);
        }
        m_image->header.biClrUsed = 0;
        m_image->header.biClrImportant = 0;
        if (m_image->hasFileBytes)
            dropFileBytes();
    }

private:
    friend class TBitmapCanvas;

    void makePrivateCopy(bool withPixels = true);
    void dropFileBytes();
    void allocatePixels(int width, int height);
    void replaceImage(SharedRef<TBitmapImage> image);
    bool hasPalette() const;

    SharedRef<TBitmapImage> m_image;
    std::unique_ptr<TBitmapCanvas> m_canvas;
    TColor m_transparentColor { clDefault };
    bool m_transparentModeFixed { false };
};

// Colour of a pixel as plain RGB, and storing one, for any layout of the
// record; x and y must lie inside it.
TColor ReadPixelColor(const TBitmapImage& image, int x, int y);
void WritePixelColor(TBitmapImage& image, int x, int y, TColor rgb);

// Pixel memory that cannot be had raises EOutOfResources. Zero bytes give null.
uint8_t* AllocatePixelMemory(size_t bytes);
void FreePixelMemory(uint8_t* memory);
