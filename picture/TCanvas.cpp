/*
 * Provides the drawing path shared by canvases, and the bitmap canvas that paints into a TBitmap's
 * pixel record. StretchDraw wraps a graphic's Draw in Changing and Changed. On a bitmap canvas,
 * Changing unshares the bitmap's record before anything is written, and Changed notifies the
 * bitmap before the canvas. Single-pixel access and nearest-neighbour scaling go through
 * ReadPixelColor and WritePixelColor, with a direct path for 24-bit records.
 */
#include "TCanvas.h"

#include "Exceptions.h"
#include "FaultInjection.h"
#include "TBitmap.h"

#include <climits>

void TCanvas::StretchDraw(const TRect& rect, TGraphic* graphic)
{
    if (!graphic)
        return;
    Changing();
    // If the device is refused, Changing has already run but Changed does not.
    RequireDevice();
    graphic->Draw(*this, rect);
    Changed();
}

void TCanvas::Draw(int x, int y, TGraphic* graphic)
{
    if (!graphic)
        return;
    // The graphic's own size from (x, y), so no scaling takes place.
    StretchDraw({ x, y, x + graphic->Width(), y + graphic->Height() }, graphic);
}

// Nearest by squared distance in RGB. Ties keep the earlier entry, an exact match stops the
// search, and an empty table gives 0. Example: a black and a white entry against (200, 200, 200)
// score 120,000 and 9,075, so the result is 1.
int NearestColorIndex(const std::vector<RGBQuad>& table, uint8_t red, uint8_t green, uint8_t blue)
{
    int best = 0;
    int bestDistance = INT_MAX;
    for (size_t i = 0; i < table.size(); ++i) {
        const RGBQuad& entry = table[i];
        int dr = entry.rgbRed - red;
        int dg = entry.rgbGreen - green;
        int db = entry.rgbBlue - blue;
        int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            best = static_cast<int>(i);
            bestDistance = distance;
            if (distance == 0)
                break;
        }
    }
    return best;
}

void TBitmapCanvas::Changing()
{
    // The bitmap's record is unshared before the canvas writes into it.
    m_bitmap.PrepareForChange();
    TCanvas::Changing();
}

void TBitmapCanvas::Changed()
{
    m_bitmap.Changed();
    TCanvas::Changed();
}

void TBitmapCanvas::RequireDevice()
{
    // The device context is the bitmap's current pixel record; only a test
    // can refuse it.
    if (m_hasDevice)
        return;
    if (GRISAILLE_FAULT(DeviceContext))
        throw EInvalidOperation(MessageId::CanvasNoDrawing);
    // Granted once; later calls skip the fault check.
    m_hasDevice = true;
}

TColor TBitmapCanvas::Pixels(int x, int y)
{
    RequireDevice();
    const TBitmapImage& image = *m_bitmap.m_image;
    // Outside the picture, or with no pixels, the result has every bit set instead of a colour.
    if (!image.bits || x < 0 || y < 0 || x >= image.Width() || y >= image.Height())
        return static_cast<TColor>(0xFFFFFFFF);
    // 24-bit records, device-dependent ones included, are read directly.
    if (image.header.biBitCount == 24) {
        const uint8_t* p = image.Row(y) + 3 * static_cast<size_t>(x);
        return RGB(p[2], p[1], p[0]);
    }
    return ReadPixelColor(image, x, y);
}

void TBitmapCanvas::SetPixels(int x, int y, TColor color)
{
    Changing();
    RequireDevice();
    // System colours become plain RGB first. Writes outside the picture are dropped, but Changing
    // and Changed still run.
    TColor rgb = ColorToRGB(color);
    TBitmapImage& image = *m_bitmap.m_image;
    if (image.bits && x >= 0 && y >= 0 && x < image.Width() && y < image.Height()) {
        if (image.header.biBitCount == 24) {
            uint8_t* p = image.Row(y) + 3 * static_cast<size_t>(x);
            p[0] = GetBValue(rgb);
            p[1] = GetGValue(rgb);
            p[2] = GetRValue(rgb);
        } else {
            WritePixelColor(image, x, y, rgb);
        }
    }
    Changed();
}

void TBitmapCanvas::StretchBlt(const TRect& rect, const TBitmap& source)
{
    RequireDevice();
    const TBitmapImage& from = source.Image();
    TBitmapImage& to = *m_bitmap.m_image;
    int width = rect.Width();
    int height = rect.Height();
    if (!from.bits || !to.bits || width <= 0 || height <= 0)
        return;
    // Nearest-neighbour scaling: whole rows and columns dropped or repeated.
    for (int y = std::max(rect.Top, 0); y < std::min(rect.Bottom, to.Height()); ++y) {
        // The product is taken in 64 bits so it cannot overflow int. Since y stays below
        // rect.Bottom, the offset stays below height and sy stays below the source height; e.g. a
        // 100-row source drawn into 200 rows maps offset 150 to row 75.
        int sy = static_cast<int>(static_cast<int64_t>(y - rect.Top) * from.Height() / height);
        for (int x = std::max(rect.Left, 0); x < std::min(rect.Right, to.Width()); ++x) {
            int sx = static_cast<int>(static_cast<int64_t>(x - rect.Left) * from.Width() / width);
            WritePixelColor(to, x, y, ReadPixelColor(from, sx, sy));
        }
    }
}
