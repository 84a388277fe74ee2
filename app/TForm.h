#pragma once

#include "Scaling.h"
#include "picture/TColor.h"
#include "WindowDefinition.h"

#include <QRect>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QScrollArea;

// A window made from a stored definition: its controls sit on a surface
// inside a scroll area, which shows scroll bars when the client area is
// smaller than the controls' extent. The stored size is the outer size,
// frame included; it is corrected once, when the frame is known.
class TForm : public QWidget {
    Q_OBJECT
public:
    TForm();
    ~TForm() override;

    // Applies the window's properties in stored order, makes each control
    // (owned by this window) and applies its properties in stored order,
    // then scales for the screen. EReadError for what this window cannot
    // take; the window is then not usable.
    void ReadDefinition(const WindowDefinition& definition, const ScreenMetrics& metrics);

    // Gives the focus to the first control in tab order that can take it,
    // unless a control has it already.
    void FocusFirstControl();

    // The window's background: its Color, resolved.
    TColor Color() const { return m_color; }
    // The outer rectangle as stored: screen position and size, frame included.
    QRect StoredFrame() const { return m_storedFrame; }
    // The extent the scroll bars cover: the controls' right and bottom edges.
    QSize ScrollRange() const;
    QScrollArea* ScrollArea() const { return m_scrollArea; }
    QWidget* Surface() const { return m_surface; }
    // The controls in the order the definition made them.
    const std::vector<QWidget*>& Controls() const { return m_controls; }

protected:
    using EventHandler = std::function<void(QObject* sender)>;

    // A form class connects its named fields here.
    virtual void BindComponent(const std::string& name, QWidget* component);
    // A form class names its methods here; none by default.
    virtual EventHandler FindHandler(const std::string& name);
    // Applies one property to the window (component == this) or a control.
    virtual void ApplyProperty(QWidget* component, const PropertyEntry& property);

    bool event(QEvent* event) override;

private:
    struct ControlState {
        QWidget* widget;
        ControlBounds bounds;
        int tabOrder;
    };

    QWidget* createControl(const ComponentEntry& entry);
    void applyWindowProperty(const PropertyEntry& property);
    void applyControlProperty(ControlState& control, const PropertyEntry& property);
    void setControlBounds(ControlState& control, const ControlBounds& bounds);
    ControlState& stateOf(QWidget* widget);
    void applyFont();
    void applyScaling(const ScreenMetrics& metrics);
    void applyTabOrder();
    void updateScrollRange();
    void correctFrameOnce();

    QScrollArea* m_scrollArea { nullptr };
    QWidget* m_surface { nullptr };
    std::vector<QWidget*> m_controls;
    std::vector<ControlState> m_states;

    QRect m_storedFrame;
    TColor m_color { clBtnFace };
    TColor m_fontColor { clWindowText };
    std::string m_fontName;
    int m_fontHeight { -11 };
    std::vector<std::string> m_fontStyle;
    int m_pixelsPerInch { 96 };
    int m_textHeight { 13 };
    bool m_frameCorrected { false };
};
