#pragma once

#include <QPushButton>

// A push button worked by mouse and keyboard: Space presses on key down and
// clicks on key up; Enter and Return click when neither Shift, Ctrl nor Alt
// is held; Tab, Shift+Tab and the arrow keys move the focus round the
// window's controls; Esc and Ctrl+Tab do nothing. The focused button is drawn
// as the default button.
class TButton final : public QPushButton {
    Q_OBJECT
public:
    explicit TButton(QWidget* parent);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};
