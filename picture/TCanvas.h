#pragma once

#include "TColor.h"
#include "TGraphic.h"

#include <functional>

class TBitmap;

// A drawing surface. Every modification runs the changing handler before
// and the changed handler after it.
class TCanvas : public TPersistent {
public:
    using NotifyHandler = std::function<void(TCanvas& sender)>;

    const char* ClassName() const override { return "TCanvas"; }

    void SetOnChanging(NotifyHandler handler) { m_onChanging = std::move(handler); }
    void SetOnChange(NotifyHandler handler) { m_onChange = std::move(handler); }
    bool HasHandlers() const { return m_onChanging || m_onChange; }

    // Draws the graphic into rect; nothing for no graphic.
    void StretchDraw(const TRect& rect, TGraphic* graphic);
    void Draw(int x, int y, TGraphic* graphic);

    // Copies the bitmap's pixels into rect of this surface, scaled when the
    // sizes differ. TBitmap::Draw calls it.
    virtual void StretchBlt(const TRect& rect, const TBitmap& source) = 0;

    // The brush colour; white unless changed.
    TColor BrushColor() const { return m_brushColor; }
    void SetBrushColor(TColor color) { m_brushColor = color; }

    void Lock() { ++m_lockCount; }
    void Unlock() { --m_lockCount; }

protected:
    virtual void Changing()
    {
        if (m_onChanging)
            m_onChanging(*this);
    }
    virtual void Changed()
    {
        if (m_onChange)
            m_onChange(*this);
    }
    // Makes the device context if there is none; EInvalidOperation "Canvas
    // does not allow drawing" when none can be had.
    virtual void RequireDevice() = 0;

private:
    NotifyHandler m_onChanging;
    NotifyHandler m_onChange;
    TColor m_brushColor { RGB(255, 255, 255) };
    int m_lockCount { 0 };
};

// The drawing surface of one bitmap: its changing handler is the bitmap's
// preparation for a change, its changed handler the bitmap's notification.
class TBitmapCanvas final : public TCanvas {
public:
    explicit TBitmapCanvas(TBitmap& bitmap)
        : m_bitmap(bitmap)
    {
    }

    const char* ClassName() const override { return "TBitmapCanvas"; }

    // The pixel's colour as plain RGB; 0xFFFFFFFF outside the bitmap.
    TColor Pixels(int x, int y);
    // Stores the colour, resolved to plain RGB: exactly at 24 bits per pixel,
    // as the first table entry of exactly that colour or else the nearest one
    // at 8 bits. Outside the bitmap nothing is stored, but the handlers run.
    void SetPixels(int x, int y, TColor color);

    void StretchBlt(const TRect& rect, const TBitmap& source) override;

protected:
    void Changing() override;
    void Changed() override;
    void RequireDevice() override;

private:
    TBitmap& m_bitmap;
    bool m_hasDevice { false };
};

// Index of the first entry of exactly that colour, else of the nearest one by
// squared distance in red, green and blue (the first of equals wins).
int NearestColorIndex(const std::vector<RGBQuad>& table, uint8_t red, uint8_t green, uint8_t blue);
