#pragma once

#include "picture/TCanvas.h"
#include "picture/TImage.h"

#include <QRect>
#include <QWidget>

#include <cstdint>
#include <span>

class QPainter;

// A drawing surface over a QPainter for one paint event. Bitmaps are copied
// row by row, and only the rows and columns inside the exposed rectangle.
class PaintCanvas final : public TCanvas {
public:
    PaintCanvas(QPainter& painter, const QRect& exposed)
        : m_painter(painter)
        , m_exposed(exposed)
    {
    }

    const char* ClassName() const override { return "TCanvas"; }
    void StretchBlt(const TRect& rect, const TBitmap& source) override;

protected:
    // The painter is the device; it is always there.
    void RequireDevice() override { }

private:
    QPainter& m_painter;
    QRect m_exposed;
};

// The picture control on the screen: it draws its model's graphic at natural
// size from its top-left corner, clipped to its bounds, and repaints when the
// model asks. It takes no focus and answers no mouse or key.
class PictureControl final : public QWidget {
    Q_OBJECT
public:
    explicit PictureControl(QWidget* parent);
    ~PictureControl() override;

    TImage& Model() { return m_image; }

    // Moves the widget and tells the model, which needs its size when its
    // picture arrives.
    void SetBounds(int left, int top, int width, int height);
    // The picture's stored form, as a window definition carries it.
    void ReadPictureData(std::span<const uint8_t> storedForm);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void repaintRequested();

    TImage m_image;
};
