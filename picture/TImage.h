#pragma once

#include "TPicture.h"

#include <functional>
#include <memory>
#include <vector>

class TBitmapCanvas;

// The picture control as the picture model sees it: a picture of its own, a
// drawing surface while that picture holds a bitmap, and the components it
// owns. The window layer hooks the repaint request.
class TImage {
public:
    TImage();
    ~TImage();
    TImage(const TImage&) = delete;
    TImage& operator=(const TImage&) = delete;

    TPicture& Picture() { return m_picture; }
    const TPicture& Picture() const { return m_picture; }
    // Assigns the given picture to the control's own.
    void SetPicture(const TPicture& picture) { m_picture.Assign(&picture); }

    // The drawing surface of the picture's bitmap; an empty picture first gets
    // a bitmap of the control's size. EInvalidOperation "Can only modify an
    // image if it contains a bitmap" for any other graphic.
    TBitmapCanvas& Canvas();

    int Left() const { return m_left; }
    int Top() const { return m_top; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    void SetBounds(int left, int top, int width, int height);

    bool AutoSize = false;
    bool Center = false;
    bool IncrementalDisplay = false;
    bool Proportional = false;
    bool Stretch = false;
    bool Transparent = false;

    // Opaque while the graphic is not transparent and covers the control.
    bool Opaque() const { return m_opaque; }

    // Asked after every change of the picture; the window repaints.
    void SetOnRepaintRequest(std::function<void()> handler) { m_onRepaintRequest = std::move(handler); }
    // Asked when the picture's palette changed; the window may realise it.
    void SetOnPaletteChanged(std::function<void()> handler) { m_onPaletteChanged = std::move(handler); }

    // Whether the changes of the picture and its graphic reach this control
    // and nothing else: no repaint or palette hook, no handler replaced.
    bool ChangesSeenOnlyHere() const;

    // Components this control owns: made by it, released with it.
    TImage& CreateOwnedImage();
    void ReleaseOwnedImage(TImage* image);
    size_t OwnedImageCount() const { return m_ownedImages.size(); }

private:
    void pictureChanged();

    TPicture m_picture;
    int m_left { 0 };
    int m_top { 0 };
    int m_width { 105 };
    int m_height { 105 };
    bool m_opaque { false };
    unsigned m_pictureHandlerVersion { 0 };
    std::function<void()> m_onRepaintRequest;
    std::function<void()> m_onPaletteChanged;
    std::vector<std::unique_ptr<TImage>> m_ownedImages;
};
