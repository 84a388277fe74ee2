/*
 * Reacts to changes in the control's own picture: pictureChanged syncs transparency and opacity,
 * then forwards palette and repaint requests. Canvas gives drawing access, first putting in a
 * bitmap when the picture is empty.
 */
#include "TImage.h"

#include "Exceptions.h"
#include "OtherGraphics.h"
#include "TBitmap.h"
#include "TCanvas.h"

#include <algorithm>

TImage::TImage()
{
    m_picture.SetOnChange([this](TPicture&) { pictureChanged(); });
    // Recorded right after installing the handler, so ChangesSeenOnlyHere can tell whether it was
    // later replaced.
    m_pictureHandlerVersion = m_picture.ChangeHandlerVersion();
}

bool TImage::ChangesSeenOnlyHere() const
{
    return !m_onRepaintRequest && !m_onPaletteChanged
        && m_picture.ChangeHandlerVersion() == m_pictureHandlerVersion && m_picture.GraphicReportsOnlyHere();
}

TImage::~TImage() = default;

void TImage::SetBounds(int left, int top, int width, int height)
{
    m_left = left;
    m_top = top;
    m_width = width;
    m_height = height;
}

TBitmapCanvas& TImage::Canvas()
{
    TGraphic* graphic = m_picture.Graphic();
    if (!graphic) {
        // The graphic is read back from the picture afterwards, since this local bitmap is
        // destroyed when the block ends.
        TBitmap bitmap;
        bitmap.SetWidth(m_width);
        bitmap.SetHeight(m_height);
        m_picture.SetGraphic(&bitmap);
        graphic = m_picture.Graphic();
    }
    if (!graphic->Is(&TBitmap::Class))
        throw EInvalidOperation(MessageId::ImageNotBitmap);
    return static_cast<TBitmap*>(graphic)->Canvas();
}

void TImage::pictureChanged()
{
    TGraphic* graphic = m_picture.Graphic();
    if (graphic) {
        if (!graphic->Is(&TMetafile::Class) && !graphic->Is(&TIcon::Class))
            graphic->SetTransparent(Transparent);
        // A 100x100 opaque bitmap in the default 105x105 control leaves it non-opaque, since the
        // bitmap does not cover the control.
        m_opaque = !graphic->Transparent() && graphic->Width() >= m_width && graphic->Height() >= m_height;
        if (graphic->PaletteModified() && m_onPaletteChanged)
            m_onPaletteChanged();
    } else {
        m_opaque = false;
    }
    if (m_onRepaintRequest)
        m_onRepaintRequest();
}

TImage& TImage::CreateOwnedImage()
{
    m_ownedImages.push_back(std::make_unique<TImage>());
    return *m_ownedImages.back();
}

void TImage::ReleaseOwnedImage(TImage* image)
{
    auto it = std::find_if(m_ownedImages.begin(), m_ownedImages.end(),
        [image](const std::unique_ptr<TImage>& owned) { return owned.get() == image; });
    if (it != m_ownedImages.end())
        m_ownedImages.erase(it);
}
