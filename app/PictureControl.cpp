/*
 * Draws a picture model's graphic inside a Qt widget. PaintCanvas::StretchBlt turns a stored
 * bitmap's rows into a QImage. At natural size it copies only the part inside the exposed
 * rectangle; at any other size it scales the whole image without smoothing. PictureControl owns
 * the TImage model, passes bounds and stored picture data to it, and turns the model's repaint
 * requests into widget updates. Each paintEvent builds a PaintCanvas, has the graphic StretchDraw
 * onto it, and posts any exception to the application instead of letting it leave the paint.
 */
#include "PictureControl.h"

#include "TApplication.h"
#include "picture/TBitmap.h"
#include "picture/TStream.h"

#include <QImage>
#include <QPaintEvent>
#include <QPainter>

#include <cstring>

namespace {

// The colour of pixel x of a stored row at 1, 4, 8, 16 or 32 bits per pixel,
// as 0xffRRGGBB.
QRgb storedPixel(const TBitmapImage& image, const uint8_t* row, int x)
{
    // An index past the end of the colour table gives black instead of reading beyond it. For
    // example, index 5 with a 4-entry table is black.
    auto fromTable = [&](unsigned index) -> QRgb {
        if (index >= image.colorTable.size())
            return qRgb(0, 0, 0);
        const RGBQuad& entry = image.colorTable[index];
        return qRgb(entry.rgbRed, entry.rgbGreen, entry.rgbBlue);
    };
    switch (image.BitsPerPixel()) {
    case 1:
        // The highest bit is the leftmost pixel. For x = 10 this reads byte 1, shifted by 7 - 2 =
        // 5.
        return fromTable((row[x / 8] >> (7 - x % 8)) & 1);
    case 4:
        // An even x is in the high nibble and an odd x in the low one. For x = 3 this reads the
        // low nibble of byte 1.
        return fromTable((row[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F);
    case 8:
        return fromTable(row[x]);
    case 16: {
        // 5 bits each of red, green and blue, red highest.
        unsigned value = row[2 * x] | row[2 * x + 1] << 8;
        // Widens 5 bits to 8 by repeating the top bits in the low ones, so 31 becomes 248 | 7 =
        // 255, 16 becomes 132, and 0 stays 0.
        auto expand = [](unsigned five) { return static_cast<int>(five << 3 | five >> 2); };
        return qRgb(expand(value >> 10 & 0x1F), expand(value >> 5 & 0x1F), expand(value & 0x1F));
    }
    case 24:
        // Stored bytes run blue, green, red, so red is at offset 2.
        return qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    case 32:
        // The fourth byte is not read, and the result is always opaque.
        return qRgb(row[4 * x + 2], row[4 * x + 1], row[4 * x]);
    default:
        return qRgb(0, 0, 0);
    }
}

// Columns [left, left + width) of rows [top, top + height) as an image.
QImage copyRows(const TBitmapImage& image, int left, int top, int width, int height)
{
    const int bits = image.BitsPerPixel();
    // Rows at 24 and 8 bits have the same byte layout as BGR888 and Indexed8, so each row is one
    // memcpy. Other depths go pixel by pixel through storedPixel into RGB32.
    if (bits == 24 || bits == 8) {
        QImage copy(width, height, bits == 24 ? QImage::Format_BGR888 : QImage::Format_Indexed8);
        if (bits == 8) {
            // The table is padded to 256 black entries so every index byte has a colour; entries
            // past 256 are dropped.
            QList<QRgb> table(256, qRgb(0, 0, 0));
            for (size_t i = 0; i < image.colorTable.size() && i < 256; ++i) {
                const RGBQuad& entry = image.colorTable[i];
                table[static_cast<qsizetype>(i)] = qRgb(entry.rgbRed, entry.rgbGreen, entry.rgbBlue);
            }
            copy.setColorTable(table);
        }
        // This is 3 or 1. The source row starts left × bytesPerPixel in, so left = 10 at 24 bits
        // starts 30 bytes into the row.
        const size_t bytesPerPixel = static_cast<size_t>(bits / 8);
        for (int y = 0; y < height; ++y)
            std::memcpy(copy.scanLine(y), image.Row(top + y) + static_cast<size_t>(left) * bytesPerPixel,
                static_cast<size_t>(width) * bytesPerPixel);
        return copy;
    }
    QImage copy(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = image.Row(top + y);
        auto* out = reinterpret_cast<QRgb*>(copy.scanLine(y));
        for (int x = 0; x < width; ++x)
            out[x] = storedPixel(image, row, left + x);
    }
    return copy;
}

} // namespace

void PaintCanvas::StretchBlt(const TRect& rect, const TBitmap& source)
{
    const TBitmapImage& image = source.Image();
    if (!image.bits || image.Width() <= 0 || image.Height() <= 0 || rect.Width() <= 0 || rect.Height() <= 0)
        return;
    // Source mode makes the copied pixels replace what is beneath instead of blending with it.
    m_painter.setCompositionMode(QPainter::CompositionMode_Source);
    const QRect target(rect.Left, rect.Top, rect.Width(), rect.Height());
    // At equal size only the exposed part is copied. For a target of (0,0,100,100) and an exposed
    // rectangle of (40,50,200,200), shown is (40,50,60,50). Columns 40–99 and rows 50–99 are
    // copied and drawn at (40,50).
    if (rect.Width() == image.Width() && rect.Height() == image.Height()) {
        const QRect shown = target & m_exposed;
        if (shown.isEmpty())
            return;
        m_painter.drawImage(shown.topLeft(),
            copyRows(image, shown.left() - target.left(), shown.top() - target.top(), shown.width(), shown.height()));
        return;
    }
    // Another size: whole rows and columns are dropped or repeated.
    m_painter.save();
    // With smoothing off, scaling picks the nearest source pixel, so whole rows and columns are
    // dropped or repeated.
    m_painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    m_painter.drawImage(target, copyRows(image, 0, 0, image.Width(), image.Height()));
    m_painter.restore();
}

// The control never takes focus, and mouse events pass through to whatever lies beneath it. The
// model's repaint callback is bound to this widget.
PictureControl::PictureControl(QWidget* parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_image.SetOnRepaintRequest([this] { repaintRequested(); });
}

PictureControl::~PictureControl()
{
    // The callback captures this, so it is cleared before the model, a member, is destroyed after
    // this body.
    m_image.SetOnRepaintRequest({});
}

void PictureControl::SetBounds(int left, int top, int width, int height)
{
    setGeometry(left, top, width, height);
    // The widget's geometry and the model's bounds are kept identical.
    m_image.SetBounds(left, top, width, height);
}

void PictureControl::ReadPictureData(std::span<const uint8_t> storedForm)
{
    TMemoryStream stream;
    stream.WriteBuffer(storedForm.data(), storedForm.size());
    // Writing leaves the position at the end; rewinding lets the model read from the first byte.
    stream.SetPosition(0);
    m_image.Picture().ReadDefinitionData(stream);
}

void PictureControl::repaintRequested()
{
    // While the graphic covers the control, the window's background is not
    // painted beneath it.
    setAttribute(Qt::WA_OpaquePaintEvent, m_image.Opaque());
    // update only schedules a paint, so repeated requests merge into one.
    update();
}

void PictureControl::paintEvent(QPaintEvent* event)
{
    // Anything thrown here must not propagate out of Qt's paint handling.
    try {
        TGraphic* graphic = m_image.Picture().Graphic();
        if (!graphic)
            return;
        QPainter painter(this);
        // The canvas limits same-size bitmap copies to the region this event repaints.
        PaintCanvas canvas(painter, event->rect());
        // The graphic's own size from the origin is its natural size, which routes its bitmaps
        // through the same-size path of StretchBlt.
        canvas.StretchDraw({ 0, 0, graphic->Width(), graphic->Height() }, graphic);
    } catch (...) {
        // Reported once this paint is over, not from inside it.
        TApplication::PostException(std::current_exception());
    }
}
