#include "TJPEGImage.h"

#include "Exceptions.h"
#include "JPEGCodec.h"
#include "Messages.h"
#include "Platform.h"
#include "TCanvas.h"
#include "TPicture.h"

#include <cstring>
#include <limits>

GRISAILLE_DEFINE_GRAPHIC_CLASS(TJPEGImage, &TGraphic::Class);

TJPEGDefaults JPEGDefaults;

TJPEGImage::TJPEGImage()
    : BlockSmoothing(JPEGDefaults.BlockSmoothing)
    , GreyOutput(JPEGDefaults.GreyOutput)
    , PixelDepth(JPEGDefaults.PixelDepth)
    , EncodeQuality(JPEGDefaults.EncodeQuality)
    , ShowScans(JPEGDefaults.ShowScans)
    , MultiScan(JPEGDefaults.MultiScan)
    , DecodeSpeed(JPEGDefaults.DecodeSpeed)
    , DecodeScale(JPEGDefaults.DecodeScale)
    , m_data(SharedRef<TJPEGData>::adopt(new TJPEGData))
{
}

TJPEGImage::~TJPEGImage() = default;

void TJPEGImage::newData()
{
    m_data = SharedRef<TJPEGData>::adopt(new TJPEGData);
}

// Before decoding, the size libjpeg will give the bitmap at DecodeScale.
int TJPEGImage::Width() const
{
    return m_bitmap ? m_bitmap->Width() : JPEGCodec::ScaledSize(m_data->Width, DecodeScale);
}

int TJPEGImage::Height() const
{
    return m_bitmap ? m_bitmap->Height() : JPEGCodec::ScaledSize(m_data->Height, DecodeScale);
}

void TJPEGImage::SetWidth(int)
{
    throw EInvalidGraphicOperation(MessageId::JpegChangeSize);
}

void TJPEGImage::SetHeight(int)
{
    throw EInvalidGraphicOperation(MessageId::JpegChangeSize);
}

// Data of 0 bytes is not empty: it is a picture that fails to decode.
bool TJPEGImage::Empty() const
{
    return !m_data->Data && (!m_bitmap || m_bitmap->Empty());
}

void TJPEGImage::Draw(TCanvas& canvas, const TRect& rect)
{
    DecodedBitmap().Draw(canvas, rect);
}

bool TJPEGImage::Equals(const TGraphic& other) const
{
    auto* jpeg = dynamic_cast<const TJPEGImage*>(&other);
    if (!jpeg)
        return false;
    const TMemoryStream* mine = m_data->Data.get();
    const TMemoryStream* theirs = jpeg->m_data->Data.get();
    if (mine && theirs) {
        return mine->ByteCount() == theirs->ByteCount()
            && (mine->ByteCount() == 0 || std::memcmp(mine->Memory(), theirs->Memory(), mine->ByteCount()) == 0);
    }
    return m_data.get() == jpeg->m_data.get();
}

void TJPEGImage::Assign(const TPersistent* source)
{
    if (auto* jpeg = dynamic_cast<const TJPEGImage*>(source)) {
        if (jpeg == this)
            return;
        // A decoded bitmap of our own belongs to the old data: it goes, so the
        // new data is decoded on next use unless the source brings its own.
        std::unique_ptr<TBitmap> bitmap;
        if (jpeg->m_bitmap) {
            bitmap = std::make_unique<TBitmap>();
            bitmap->Assign(jpeg->m_bitmap.get());
        }
        m_data = jpeg->m_data;
        m_bitmap = std::move(bitmap);
        m_decodeFailure = jpeg->m_bitmap ? jpeg->m_decodeFailure : nullptr;
        return;
    }
    if (auto* sourceBitmap = dynamic_cast<const TBitmap*>(source)) {
        auto bitmap = std::make_unique<TBitmap>();
        bitmap->Assign(sourceBitmap);
        newData();
        m_bitmap = std::move(bitmap);
        m_decodeFailure = nullptr;
        return;
    }
    TGraphic::Assign(source);
}

void TJPEGImage::AssignTo(TPersistent& dest) const
{
    if (auto* bitmap = dynamic_cast<TBitmap*>(&dest)) {
        // Decoding fills in the bitmap this image keeps; logically the image
        // is unchanged.
        TBitmap& decoded = const_cast<TJPEGImage*>(this)->DecodedBitmap();
        // A picture that could not be decoded never passes on as a bitmap,
        // so it can never be saved as an empty or partial picture.
        if (m_decodeFailure)
            std::rethrow_exception(m_decodeFailure);
        bitmap->Assign(&decoded);
        return;
    }
    TGraphic::AssignTo(dest);
}

void TJPEGImage::ReadFromStream(TStream& stream)
{
    readData(stream, stream.Remaining());
}

void TJPEGImage::readData(TStream& stream, int64_t count)
{
    newData();
    m_bitmap.reset();
    m_decodeFailure = nullptr;
    if (count < 0 || static_cast<uint64_t>(count) > std::numeric_limits<size_t>::max())
        throw EReadError(MessageId::ReadError);

    auto data = std::make_unique<TMemoryStream>();
    data->SetSize(static_cast<size_t>(count));
    stream.ReadBuffer(data->Memory(), static_cast<size_t>(count));
    m_data->Data = std::move(data);

    // Headers only; decoding waits until a bitmap is needed.
    if (count > 0) {
        JPEGCodec::Header header = JPEGCodec::ReadHeader(m_data->Data->Memory(), m_data->Data->ByteCount());
        m_data->Width = header.width;
        m_data->Height = header.height;
        MultiScan = header.multiScan;
    }
    SetPaletteModified(true);
    Changed();
}

void TJPEGImage::WriteToStream(TStream& stream)
{
    if (!m_data->Data)
        EncodeBitmap();
    const TMemoryStream* data = m_data->Data.get();
    if (data && data->ByteCount() > 0)
        stream.WriteBuffer(data->Memory(), data->ByteCount());
}

// Stored form: a 32-bit little-endian signed length, then that many bytes of
// a whole JPEG file.
void TJPEGImage::ReadDefinitionData(TStream& stream)
{
    uint8_t bytes[4];
    stream.ReadBuffer(bytes, sizeof bytes);
    auto length = static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8
        | static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
    // The length is checked against what the stream holds before anything
    // is allocated for it.
    if (length < 0 || length > stream.Remaining())
        throw EReadError(MessageId::ReadError);
    readData(stream, length);
}

void TJPEGImage::WriteDefinitionData(TStream& stream)
{
    const TMemoryStream* data = m_data->Data.get();
    size_t size = data ? data->ByteCount() : 0;
    if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw EWriteError(MessageId::WriteError);
    auto length = static_cast<uint32_t>(size);
    uint8_t bytes[4] = { static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
        static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24) };
    stream.WriteBuffer(bytes, sizeof bytes);
    if (size > 0)
        stream.WriteBuffer(data->Memory(), size);
}

TPaletteEntries TJPEGImage::Palette() const
{
    if (m_bitmap)
        return m_bitmap->Palette();
    if (m_palette)
        return *m_palette;
    if (PixelDepth == jd24Bit && Platform::DisplayBitsPerPixel() <= 8) {
        // The display's halftone palette: the one a 24-bit bitmap shows with.
        TBitmap probe;
        probe.SetPixelFormat(pf24bit);
        m_palette = std::make_unique<TPaletteEntries>(probe.Palette());
        return *m_palette;
    }
    return {};
}

void TJPEGImage::SetPalette(TPaletteEntries palette)
{
    bool isKept = m_palette ? *m_palette == palette : palette.empty();
    if (isKept)
        return;
    bool dropped = false;
    if (m_bitmap && m_bitmap->Palette() != palette) {
        m_bitmap.reset();
        m_decodeFailure = nullptr;
        dropped = true;
    }
    if (palette.empty())
        m_palette.reset();
    else
        m_palette = std::make_unique<TPaletteEntries>(std::move(palette));
    if (dropped) {
        SetPaletteModified(true);
        Changed();
    }
}

TBitmap& TJPEGImage::DecodedBitmap()
{
    if (m_bitmap)
        return *m_bitmap;
    // The new bitmap stays the decoded bitmap whatever happens below.
    m_bitmap = std::make_unique<TBitmap>();
    m_decodeFailure = nullptr;
    // An image without data has nothing to decode: its bitmap stays empty.
    if (!m_data->Data)
        return *m_bitmap;

    JPEGCodec::DecodeOptions options;
    options.blockSmoothing = BlockSmoothing;
    options.greyOutput = GreyOutput;
    options.eightBit = PixelDepth == jd8Bit;
    options.fast = DecodeSpeed == dsFast;
    options.showScans = ShowScans;
    options.scale = DecodeScale;
    if (PixelDepth == jd24Bit)
        m_palette.reset();
    options.palette = m_palette.get();

    // Held for the decoding, whatever a progress listener does to the image.
    SharedRef<TJPEGData> data = m_data;
    TBitmap& bitmap = *m_bitmap;
    try {
        JPEGCodec::Decode(data->Data->Memory(), data->Data->ByteCount(), options, bitmap, *this);
    } catch (const EAbort&) {
        // A listener stopped the work: the bitmap stays as far as it got.
        return bitmap;
    } catch (...) {
        m_decodeFailure = std::current_exception();
        throw;
    }
    if (PaletteModified())
        Changed();
    return bitmap;
}

void TJPEGImage::EncodeBitmap()
{
    // Images sharing the old record keep it, data and all.
    if (m_data->Data || m_data->RefCount() > 1)
        newData();
    m_data->Data = std::make_unique<TMemoryStream>();
    if (!m_bitmap || m_bitmap->Width() == 0 || m_bitmap->Height() == 0)
        return;
    m_data->Width = m_bitmap->Width();
    m_data->Height = m_bitmap->Height();

    // The rows go to libjpeg as 24-bit pixels. The decoded bitmap itself is
    // not changed, and only read: encoding takes no reference on its pixel
    // record, so it may run beside other work on the same pixels.
    std::unique_ptr<TBitmap> working;
    if (m_bitmap->PixelFormat() != pf24bit)
        working = make24BitCopy(*m_bitmap);

    JPEGCodec::EncodeOptions options;
    options.quality = EncodeQuality;
    options.greyOutput = GreyOutput;
    options.multiScan = MultiScan;
    try {
        JPEGCodec::Encode(working ? *working : *m_bitmap, options, *m_data->Data, *this);
    } catch (const EAbort&) {
        newData();
    }
}

// A 24-bit bitmap of the same pixels; an 8-bit pixel takes the colour of
// its table entry.
std::unique_ptr<TBitmap> TJPEGImage::make24BitCopy(const TBitmap& source)
{
    auto copy = std::make_unique<TBitmap>();
    if (source.PixelFormat() != pf8bit) {
        copy->Assign(&source);
        copy->SetPixelFormat(pf24bit);
        return copy;
    }
    copy->SetPixelFormat(pf24bit);
    copy->SetSize(source.Width(), source.Height());
    const std::vector<RGBQuad>& table = source.ColorTable();
    for (int y = 0; y < source.Height(); ++y) {
        const uint8_t* in = source.ConstScanLine(y);
        uint8_t* out = copy->ScanLine(y);
        for (int x = 0; x < source.Width(); ++x, out += 3) {
            RGBQuad entry = in[x] < table.size() ? table[in[x]] : RGBQuad {};
            out[0] = entry.rgbBlue;
            out[1] = entry.rgbGreen;
            out[2] = entry.rgbRed;
        }
    }
    return copy;
}

JPEGModule::JPEGModule()
{
    JPEGDefaults.PixelDepth = Platform::DisplayBitsPerPixel() <= 8 ? jd8Bit : jd24Bit;
    TPicture::RegisterPictureFormat("jpeg", "JPEG Image File", &TJPEGImage::Class);
    TPicture::RegisterPictureFormat("jpg", "JPEG Image File", &TJPEGImage::Class);
}

JPEGModule::~JPEGModule()
{
    TPicture::UnregisterPictureClass(&TJPEGImage::Class);
}
