#pragma once

#include "TBitmap.h"
#include "TGraphic.h"
#include "TSharedImage.h"
#include "TStream.h"

#include <cstdint>
#include <exception>
#include <memory>

// Compressed JPEG data that JPEG images share. "No data" (null) and "data of
// 0 bytes" are different states: the second is a real, if broken, picture.
class TJPEGData final : public TSharedImage {
public:
    std::unique_ptr<TMemoryStream> Data;
    int32_t Height { 0 };
    int32_t Width { 0 };
};

enum TJPEGPixelDepth : uint8_t { jd24Bit = 0, jd8Bit = 1 };
enum TJPEGDecodeSpeed : uint8_t { dsAccurate = 0, dsFast = 1 };
enum TJPEGDecodeScale : uint8_t { dsFullSize = 0, dsHalf = 1, dsQuarter = 2, dsEighth = 3 };

// The settings every new JPEG image starts with; one record per process.
// PixelDepth is set once, when the JPEG module starts.
struct TJPEGDefaults {
    uint8_t EncodeQuality { 90 };
    bool GreyOutput { false };
    TJPEGDecodeSpeed DecodeSpeed { dsAccurate };
    TJPEGPixelDepth PixelDepth { jd24Bit };
    bool ShowScans { false };
    bool MultiScan { false };
    TJPEGDecodeScale DecodeScale { dsFullSize };
    bool BlockSmoothing { true };
};
extern TJPEGDefaults JPEGDefaults;

// A picture held as compressed JPEG data, decoded into a bitmap when one is
// needed and encoded from a bitmap on request.
class TJPEGImage final : public TGraphic {
    GRISAILLE_GRAPHIC_CLASS(TJPEGImage)
public:
    TJPEGImage();
    ~TJPEGImage() override;

    // Settings, one byte each.
    bool BlockSmoothing;
    bool GreyOutput;
    TJPEGPixelDepth PixelDepth;
    uint8_t EncodeQuality; // Below 1 acts as 1, above 100 as 100.
    bool ShowScans;
    bool MultiScan;
    TJPEGDecodeSpeed DecodeSpeed;
    TJPEGDecodeScale DecodeScale;

    int Width() const override;
    int Height() const override;
    // EInvalidGraphicOperation "Cannot change the size of a JPEG image".
    void SetWidth(int width) override;
    void SetHeight(int height) override;
    bool Empty() const override;

    void Draw(TCanvas& canvas, const TRect& rect) override;
    bool Equals(const TGraphic& other) const override;

    // From a JPEG image: shares its data. From a bitmap: new empty data and a
    // decoded bitmap sharing the source's pixels.
    void Assign(const TPersistent* source) override;
    // Into a bitmap: shares the decoded pixels.
    void AssignTo(TPersistent& dest) const override;

    void ReadFromStream(TStream& stream) override;
    void WriteToStream(TStream& stream) override;
    void ReadDefinitionData(TStream& stream) override;
    void WriteDefinitionData(TStream& stream) override;

    TPaletteEntries Palette() const override;
    void SetPalette(TPaletteEntries palette) override;

    // Decodes once and keeps the result.
    TBitmap& DecodedBitmap();
    // Replaces the compressed data by the encoding of the decoded bitmap.
    void EncodeBitmap();

    const TJPEGData& Data() const { return *m_data; }
    bool HasDecodedBitmap() const { return m_bitmap != nullptr; }

private:
    void readData(TStream& stream, int64_t count);
    void newData();
    static std::unique_ptr<TBitmap> make24BitCopy(const TBitmap& source);

    SharedRef<TJPEGData> m_data;
    std::unique_ptr<TBitmap> m_bitmap;
    // The kept display palette; Palette() may make it, hence mutable.
    mutable std::unique_ptr<TPaletteEntries> m_palette;
    // The failure of the last decoding, raised again when a bitmap is
    // assigned from this image, so a broken picture is never written out.
    std::exception_ptr m_decodeFailure;
};

// Starts the JPEG module: sets the default pixel depth from the display and
// registers "jpeg" and "jpg". Ending it removes the registration.
class JPEGModule {
public:
    JPEGModule();
    ~JPEGModule();
    JPEGModule(const JPEGModule&) = delete;
    JPEGModule& operator=(const JPEGModule&) = delete;
};
