/*
 * Implements the in-memory bitmap: pixel memory allocation that checks what the system has left,
 * colour reads and writes for every pixel layout, and the TBitmap operations that resize, convert
 * format, share and unshare the pixel record. An operation that alters the picture either builds a
 * fresh TBitmapImage and swaps it in through replaceImage, or calls PrepareForChange first, so a
 * record shared with other bitmaps is copied before anything is written. ReadPixelColor and
 * WritePixelColor are the common path for conversion and scaling: any layout is read as plain RGB
 * and written back in the target layout. The size, format and colour-table setters end with
 * Changed() when they change something.
 */
#include "TBitmap.h"

#include "Exceptions.h"
#include "FaultInjection.h"
#include "Platform.h"
#include "TCanvas.h"
#include "TStream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <sys/resource.h>

GRISAILLE_DEFINE_GRAPHIC_CLASS(TBitmap, &TGraphic::Class);

namespace {

// The memory the system could still give us: what it reports available,
// swap included. Zero when it cannot tell.
uint64_t availableMemory()
{
    FILE* file = std::fopen("/proc/meminfo", "re");
    if (!file)
        return 0;
    uint64_t available = 0;
    uint64_t swapFree = 0;
    char line[128];
    while (std::fgets(line, sizeof line, file)) {
        unsigned long long kib = 0;
        // sscanf returns 1 only when the literal prefix matches and a number follows, so other
        // lines are skipped. kB values are turned into bytes, e.g. 2048 kB gives 2,097,152. A key
        // that never appears counts as 0, so the sum can rest on one key alone.
        if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1)
            available = kib * 1024;
        else if (std::sscanf(line, "SwapFree: %llu kB", &kib) == 1)
            swapFree = kib * 1024;
    }
    std::fclose(file);
    return available + swapFree;
}

// pfDevice gives 0, which callers take as the display's own format, laid out at 24 bits. pf15bit
// and pf16bit both use two bytes per pixel and differ only in their masks.
int bitsFor(TPixelFormat format)
{
    switch (format) {
    case pfDevice:
        return 0;
    case pf1bit:
        return 1;
    case pf4bit:
        return 4;
    case pf8bit:
        return 8;
    case pf15bit:
    case pf16bit:
        return 16;
    case pf24bit:
        return 24;
    case pf32bit:
        return 32;
    }
    return 0;
}

// A grey ramp from black to white over 2^bits entries, for an indexed format that has no table
// yet. Entry i gets level i*255/(entries-1): at 4 bits that is i*17, so entry 15 is 255; at 1 bit
// the two entries are 0 and 255.
std::vector<RGBQuad> defaultColorTable(int bitsPerPixel)
{
    std::vector<RGBQuad> table(size_t { 1 } << bitsPerPixel);
    size_t last = table.size() - 1;
    for (size_t i = 0; i < table.size(); ++i) {
        auto level = static_cast<uint8_t>(i * 255 / last);
        table[i] = { level, level, level, 0 };
    }
    return table;
}

// Layout bits per pixel of a record: device-dependent pixels are laid out as
// 24-bit ones.
int layoutBits(const TBitmapImage& image)
{
    return image.deviceDependent ? 24 : image.header.biBitCount;
}

// Little-endian, the byte order BMP files use and WritePixelColor writes 16-bit pixels in.
uint16_t load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

} // namespace

uint8_t* AllocatePixelMemory(size_t bytes)
{
    // The checks run cheapest first: the injected fault, which fails as if memory ran out, then
    // the 32-bit cap, then /proc/meminfo for large requests. When availability cannot be read (0),
    // the request goes ahead.
    if (bytes == 0)
        return nullptr;
    if (GRISAILLE_FAULT(PixelMemory))
        RaiseOutOfResources();
    // A BMP file cannot describe more, and neither can this record.
    if (bytes > UINT32_MAX - 2048)
        RaiseOutOfResources();
    // Only a large request can exceed what the system has left; asking it
    // costs a read of /proc, so small ones do not.
    constexpr size_t worthAsking = size_t { 64 } << 20;
    if (bytes >= worthAsking) {
        uint64_t available = availableMemory();
        if (available != 0 && bytes > available)
            RaiseOutOfResources();
    }
    // Blocks of a megabyte or more are aligned for huge pages and asked to
    // get them: first touching fresh pages is costly, and a picture of 70 MB
    // then costs a few dozen page faults instead of 17,000.
    constexpr size_t hugePage = size_t { 2 } << 20;
    void* memory = nullptr;
    // Example: 3 MiB is at least 1 MiB, so it is rounded up to 4 MiB and aligned to 2 MiB, while
    // 500 KiB goes to malloc. madvise is only advice, so its result is ignored. Memory from
    // posix_memalign is released with free, as malloc's is.
    if (bytes >= hugePage / 2) {
        size_t rounded = (bytes + hugePage - 1) / hugePage * hugePage;
        // posix_memalign returns an error code instead of setting errno, so a failure becomes null
        // here and is raised below as ENOMEM.
        if (posix_memalign(&memory, hugePage, rounded) != 0)
            memory = nullptr;
        else
            madvise(memory, rounded, MADV_HUGEPAGE);
    } else {
        memory = std::malloc(bytes);
    }
    if (!memory)
        RaiseOutOfResources(ENOMEM);
    return static_cast<uint8_t*>(memory);
}

void FreePixelMemory(uint8_t* memory)
{
    std::free(memory);
}

TBitmapImage::~TBitmapImage()
{
    FreePixelMemory(bits);
}

// Colour of a pixel as plain RGB, for any layout.
TColor ReadPixelColor(const TBitmapImage& image, int x, int y)
{
    const uint8_t* row = image.Row(y);
    // Dispatch goes by layout bits, so device-dependent records read as 24-bit pixels. At 32 bits
    // the fourth byte is ignored.
    switch (layoutBits(image)) {
    case 24: {
        const uint8_t* p = row + 3 * static_cast<size_t>(x);
        return RGB(p[2], p[1], p[0]);
    }
    case 32: {
        const uint8_t* p = row + 4 * static_cast<size_t>(x);
        return RGB(p[2], p[1], p[0]);
    }
    case 16: {
        uint16_t v = load16(row + 2 * static_cast<size_t>(x));
        // Only BI_BITFIELDS with green mask 0x07E0 (six green bits) is read as 5-6-5; any other
        // 16-bit record is read as 5-5-5 with the top bit unused. Channels are widened by shifting
        // alone, so 0xFFFF in 5-6-5 gives red 31<<3 = 248, not 255.
        bool is565 = image.header.biCompression == BI_BITFIELDS && image.masks[1] == 0x07E0;
        if (is565)
            return RGB(static_cast<uint8_t>((v >> 11) << 3), static_cast<uint8_t>(((v >> 5) & 0x3F) << 2),
                static_cast<uint8_t>((v & 0x1F) << 3));
        return RGB(static_cast<uint8_t>(((v >> 10) & 0x1F) << 3), static_cast<uint8_t>(((v >> 5) & 0x1F) << 3),
            static_cast<uint8_t>((v & 0x1F) << 3));
    }
    default: {
        // Pixels below 8 bits are packed from the high end of each byte. At 4 bits, x = 2 starts
        // at bit 8, byte 1, shift 4 (high nibble), and x = 3 gets shift 0 (low nibble). An index
        // beyond the table reads as 0.
        int bits = image.header.biBitCount;
        size_t bit = static_cast<size_t>(x) * static_cast<size_t>(bits);
        unsigned index = row[bit / 8];
        if (bits < 8)
            index = (index >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        if (index >= image.colorTable.size())
            return 0;
        const RGBQuad& entry = image.colorTable[index];
        return RGB(entry.rgbRed, entry.rgbGreen, entry.rgbBlue);
    }
    }
}

// Stores a plain RGB colour, for any layout.
void WritePixelColor(TBitmapImage& image, int x, int y, TColor rgb)
{
    uint8_t* row = image.Row(y);
    uint8_t red = GetRValue(rgb);
    uint8_t green = GetGValue(rgb);
    uint8_t blue = GetBValue(rgb);
    // The mirror of ReadPixelColor, by the same layout bits. At 32 bits the fourth byte is
    // cleared.
    switch (layoutBits(image)) {
    case 24: {
        uint8_t* p = row + 3 * static_cast<size_t>(x);
        p[0] = blue;
        p[1] = green;
        p[2] = red;
        return;
    }
    case 32: {
        uint8_t* p = row + 4 * static_cast<size_t>(x);
        p[0] = blue;
        p[1] = green;
        p[2] = red;
        p[3] = 0;
        return;
    }
    case 16: {
        bool is565 = image.header.biCompression == BI_BITFIELDS && image.masks[1] == 0x07E0;
        // Each channel keeps only its top bits, so a written colour read back loses its low bits:
        // red 255 is stored as 31 and reads back as 248.
        uint16_t v = is565 ? static_cast<uint16_t>(((red >> 3) << 11) | ((green >> 2) << 5) | (blue >> 3))
                           : static_cast<uint16_t>(((red >> 3) << 10) | ((green >> 3) << 5) | (blue >> 3));
        uint8_t* p = row + 2 * static_cast<size_t>(x);
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        return;
    }
    default: {
        int bits = image.header.biBitCount;
        // The pixel gets the table entry nearest in RGB; an empty table gives index 0.
        auto index = static_cast<unsigned>(NearestColorIndex(image.colorTable, red, green, blue));
        size_t bit = static_cast<size_t>(x) * static_cast<size_t>(bits);
        uint8_t& byte = row[bit / 8];
        if (bits == 8) {
            byte = static_cast<uint8_t>(index);
            return;
        }
        // Only the pixel's own bits change. Example at 1 bit: x = 9 is bit 9, so byte 1, shift
        // 8-1-1 = 6, mask 0x40.
        unsigned shift = 8 - static_cast<unsigned>(bits) - bit % 8;
        unsigned mask = ((1u << bits) - 1) << shift;
        byte = static_cast<uint8_t>((byte & ~mask) | ((index << shift) & mask));
        return;
    }
    }
}

// Starts with a record that has no pixels and biBitCount 0, so PixelFormat reports pfDevice.
TBitmap::TBitmap()
    : m_image(SharedRef<TBitmapImage>::adopt(new TBitmapImage))
{
}

TBitmap::~TBitmap() = default;

void TBitmap::replaceImage(SharedRef<TBitmapImage> image)
{
    m_image = std::move(image);
}

// A new record with the given size in the format (and colour table) of the
// current one; pixels are white at more than 8 bits per pixel and index 0
// otherwise. A size of 0 gives no pixels but keeps the size.
void TBitmap::allocatePixels(int width, int height)
{
    // A new record is built instead of changing the current one, so a record shared with other
    // bitmaps stays as it was.
    auto image = SharedRef<TBitmapImage>::adopt(new TBitmapImage);
    const TBitmapImage& old = *m_image;
    image->header.biBitCount = old.header.biBitCount;
    image->header.biCompression = old.header.biCompression;
    image->masks = old.masks;
    image->colorTable = old.colorTable;
    image->header.biWidth = width;
    image->header.biHeight = height;
    image->deviceDependent = old.deviceDependent;
    if (width > 0 && height > 0) {
        // Pixels given before any format are the display's own.
        if (image->header.biBitCount == 0) {
            image->deviceDependent = true;
            image->header.biBitCount = 24;
        }
        int bits = layoutBits(*image);
        size_t stride = BitmapStride(width, bits);
        // stride * height must fit in size_t before it reaches the allocator, which then caps it
        // at 32 bits.
        if (stride > SIZE_MAX / static_cast<size_t>(height))
            RaiseOutOfResources();
        size_t size = stride * static_cast<size_t>(height);
        image->bits = AllocatePixelMemory(size);
        // At more than 8 bits, every byte 0xFF makes white (0xFFFF at 16 bits). At 8 bits or
        // fewer, 0 selects table entry 0.
        std::memset(image->bits, bits > 8 ? 0xFF : 0x00, size);
        image->stride = stride;
        image->header.biSizeImage = static_cast<uint32_t>(size);

        // Keep what fits of the old pixels, from the top-left corner.
        if (old.bits && layoutBits(old) == bits) {
            // Rows are addressed from the top through Row, so the top-left corner is kept
            // whichever way rows are stored. Nothing is copied when the two layouts differ.
            int rows = std::min(old.Height(), height);
            size_t bytes = std::min(old.stride, stride);
            for (int y = 0; y < rows; ++y)
                std::memcpy(image->Row(y), old.Row(y), bytes);
        }
        // Row padding is 0 whatever the pixels are: the BMP writer stores the
        // block as it lies.
        size_t used = (static_cast<size_t>(width) * static_cast<size_t>(bits) + 7) / 8;
        for (int y = 0; y < height; ++y)
            std::memset(image->Row(y) + used, 0, stride - used);
    }
    replaceImage(std::move(image));
}

void TBitmap::SetSize(int width, int height)
{
    // Negative sizes become 0. A size that does not change returns without rebuilding the record
    // or calling Changed.
    if (width < 0)
        width = 0;
    if (height < 0)
        height = 0;
    if (width == Width() && height == Height())
        return;
    allocatePixels(width, height);
    Changed();
}

void TBitmap::SetWidth(int width) { SetSize(width, Height()); }
void TBitmap::SetHeight(int height) { SetSize(Width(), height); }

TPixelFormat TBitmap::PixelFormat() const
{
    const TBitmapImage& image = *m_image;
    // A biBitCount of 0 or an unlisted count also reports pfDevice. 16 bits counts as pf16bit only
    // with BI_BITFIELDS and green mask 0x07E0.
    if (image.deviceDependent)
        return pfDevice;
    switch (image.header.biBitCount) {
    case 1:
        return pf1bit;
    case 4:
        return pf4bit;
    case 8:
        return pf8bit;
    case 16:
        return image.header.biCompression == BI_BITFIELDS && image.masks[1] == 0x07E0 ? pf16bit : pf15bit;
    case 24:
        return pf24bit;
    case 32:
        return pf32bit;
    default:
        return pfDevice;
    }
}

void TBitmap::SetPixelFormat(TPixelFormat format)
{
    // The conversion builds a fresh record, so bitmaps sharing the old one keep it unchanged, and
    // the new record holds no kept file bytes.
    if (format == PixelFormat())
        return;
    const TBitmapImage& old = *m_image;
    auto image = SharedRef<TBitmapImage>::adopt(new TBitmapImage);
    int bits = bitsFor(format);
    image->header.biBitCount = static_cast<uint16_t>(bits);
    image->header.biWidth = old.header.biWidth;
    image->header.biHeight = old.header.biHeight;
    if (format == pf16bit) {
        image->header.biCompression = BI_BITFIELDS;
        image->masks = { 0xF800, 0x07E0, 0x001F };
    }
    // Indexed targets take the old table, or a grey ramp when there is none, cut to 2^bits
    // entries. Example: a 256-entry table converted to pf4bit keeps its first 16.
    if (bits > 0 && bits <= 8)
        image->colorTable = old.colorTable.empty() ? defaultColorTable(bits) : old.colorTable;
    if (image->colorTable.size() > (size_t { 1 } << bits) && bits > 0 && bits <= 8)
        image->colorTable.resize(size_t { 1 } << bits);

    // Without pixels only the format changes. pfDevice then leaves biBitCount at 0, so
    // allocatePixels later marks the pixels device-dependent.
    if (old.bits) {
        // Every pixel keeps its colour (an indexed pixel takes its entry's).
        int width = old.Width();
        int height = old.Height();
        // pfDevice (bits 0) is stored as a 24-bit layout flagged deviceDependent.
        int layout = bits == 0 ? 24 : bits;
        image->deviceDependent = bits == 0;
        if (bits == 0)
            image->header.biBitCount = 24;
        size_t stride = BitmapStride(width, layout);
        if (stride > SIZE_MAX / static_cast<size_t>(height))
            RaiseOutOfResources();
        image->stride = stride;
        image->bits = AllocatePixelMemory(stride * static_cast<size_t>(height));
        // Zeroing first keeps row padding at 0, since WritePixelColor touches only pixel bytes.
        std::memset(image->bits, 0, stride * static_cast<size_t>(height));
        image->header.biSizeImage = static_cast<uint32_t>(stride * static_cast<size_t>(height));
        // Each pixel goes through plain RGB. Reducing to an indexed format maps each colour to the
        // nearest table entry.
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x)
                WritePixelColor(*image, x, y, ReadPixelColor(old, x, y));
        }
    }
    replaceImage(std::move(image));
    Changed();
}

void TBitmap::SetColorTable(const std::vector<RGBQuad>& table)
{
    // Unsharing first keeps the table change from reaching other bitmaps. At most 256 entries are
    // kept, whatever the pixel depth.
    PrepareForChange();
    auto& colorTable = m_image->colorTable;
    colorTable.assign(table.begin(), table.begin() + static_cast<ptrdiff_t>(std::min<size_t>(table.size(), 256)));
    SetPaletteModified(true);
    Changed();
}

uint8_t* TBitmap::ScanLine(int y)
{
    // A bitmap with a size but no pixels (width or height 0) throws here as well.
    if (y < 0 || y >= Height() || !m_image->bits)
        throw EInvalidGraphicOperation(MessageId::ScanLineOutOfRange);
    // The record is unshared before a writable pointer is handed out. The pointer goes into the
    // current record, so a later call that replaces the record (SetSize, SetPixelFormat, Assign, a
    // private copy) leaves it pointing into the old one.
    PrepareForChange();
    return m_image->Row(y);
}

const uint8_t* TBitmap::ConstScanLine(int y) const
{
    if (y < 0 || y >= Height() || !m_image->bits)
        throw EInvalidGraphicOperation(MessageId::ScanLineOutOfRange);
    return m_image->Row(y);
}

void TBitmap::makePrivateCopy(bool withPixels)
{
    // With withPixels false the new pixel memory is allocated but not filled; this serves
    // PrepareForRewrite, whose fill writes every pixel. Kept file bytes are copied here too, and
    // both prepare calls then drop them.
    const TBitmapImage& old = *m_image;
    auto image = SharedRef<TBitmapImage>::adopt(new TBitmapImage);
    image->header = old.header;
    image->masks = old.masks;
    image->colorTable = old.colorTable;
    image->deviceDependent = old.deviceDependent;
    image->stride = old.stride;
    if (old.bits) {
        size_t size = old.ImageSize();
        image->bits = AllocatePixelMemory(size);
        if (withPixels)
            std::memcpy(image->bits, old.bits, size);
    }
    image->fileBytes = old.fileBytes;
    image->hasFileBytes = old.hasFileBytes;
    replaceImage(std::move(image));
}

void TBitmap::dropFileBytes()
{
    m_image->fileBytes.clear();
    // shrink_to_fit gives back the buffer, not just its contents. With hasFileBytes false the
    // writer encodes from the pixels, and a bitmap without pixels then counts as Empty.
    m_image->fileBytes.shrink_to_fit();
    m_image->hasFileBytes = false;
}

TBitmapCanvas& TBitmap::Canvas()
{
    // Made once and kept; each call returns the same canvas, which is bound to this bitmap.
    if (!m_canvas)
        m_canvas = std::make_unique<TBitmapCanvas>(*this);
    return *m_canvas;
}

bool TBitmap::hasPalette() const
{
    return !Palette().empty();
}

TPaletteEntries TBitmap::Palette() const
{
    const TBitmapImage& image = *m_image;
    // Indexed layouts give their colour table. Other layouts get a palette only on a display of 8
    // bits or fewer that is shallower than the layout, e.g. a 24-bit or device-dependent bitmap on
    // an 8-bit display.
    int bits = layoutBits(image);
    if (bits > 0 && bits <= 8)
        return image.colorTable;
    int display = Platform::DisplayBitsPerPixel();
    if (display <= 8 && display < bits) {
        // A halftone palette: a 6 x 6 x 6 colour cube.
        TPaletteEntries palette;
        // 216 entries, each channel in steps of 51 from 0 to 255. Each entry is written blue,
        // green, red as in an RGBQuad, and red varies slowest.
        for (int r = 0; r < 6; ++r) {
            for (int g = 0; g < 6; ++g) {
                for (int b = 0; b < 6; ++b)
                    palette.push_back({ static_cast<uint8_t>(b * 51), static_cast<uint8_t>(g * 51),
                        static_cast<uint8_t>(r * 51), 0 });
            }
        }
        return palette;
    }
    return {};
}

void TBitmap::Assign(const TPersistent* source)
{
    if (!source) {
        // A fresh record with no pixels, and the palette is marked unmodified.
        replaceImage(SharedRef<TBitmapImage>::adopt(new TBitmapImage));
        SetPaletteModified(false);
        Changed();
        return;
    }
    if (auto* bitmap = dynamic_cast<const TBitmap*>(source)) {
        // The record is shared, not copied: pixels are copied only when one side later prepares
        // for a change. The transparency settings come along; the canvas does not.
        m_image = bitmap->m_image; // Takes the new reference before dropping the old.
        setTransparentFlag(bitmap->Transparent());
        m_transparentColor = bitmap->m_transparentColor;
        m_transparentModeFixed = bitmap->m_transparentModeFixed;
        SetPaletteModified(hasPalette());
        Changed();
        return;
    }
    // Other kinds go to the base class.
    TGraphic::Assign(source);
}

void TBitmap::Draw(TCanvas& canvas, const TRect& rect)
{
    // The target canvas scales the whole bitmap into rect.
    canvas.StretchBlt(rect, *this);
}

// Reading BMP files lies on no road of this program; a stored bitmap of 0
// bytes (what an empty bitmap writes) reads back as an empty one.
void TBitmap::ReadFromStream(TStream&)
{
    throw EInvalidGraphic(MessageId::InvalidBitmap);
}

void TBitmap::ReadDefinitionData(TStream& stream)
{
    uint8_t prefix[4];
    stream.ReadBuffer(prefix, sizeof prefix);
    // Little-endian, the same four bytes WriteBitmapFile puts before the file.
    uint32_t length = prefix[0] | prefix[1] << 8 | prefix[2] << 16 | static_cast<uint32_t>(prefix[3]) << 24;
    // Zero is the length the writer stores for a bitmap without pixels.
    if (length == 0) {
        Assign(nullptr);
        return;
    }
    // A length past the end of the value is a broken value, whatever it holds.
    if (length > static_cast<uint64_t>(std::max<int64_t>(stream.Remaining(), 0)))
        throw EReadError(MessageId::ReadError);
    // Any non-empty value that fits in the stream ends here, as ReadFromStream does.
    throw EInvalidGraphic(MessageId::InvalidBitmap);
}
