/*
 * A push button that handles its own keys. event intercepts Tab and the arrow keys before
 * QWidget's own Tab handling can see them, and moves the focus around the window itself.
 * keyPressEvent makes Enter and Return click. Focus in and out switch the default-button look on
 * and off.
 */
#include "TButton.h"

#include <QKeyEvent>

namespace {

// These modifiers stop Enter and Return from clicking; the keypad modifier is not among them.
constexpr Qt::KeyboardModifiers s_commandModifiers = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;

} // namespace

TButton::TButton(QWidget* parent)
    : QPushButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    // Auto-default is off, so the default look comes only from the focus handlers below.
    setAutoDefault(false);
}

bool TButton::event(QEvent* event)
{
    // QWidget::event consumes Tab before keyPressEvent runs, so Tab must be caught here.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers();
        switch (key->key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            // Ctrl+Tab and Alt+Tab move nothing.
            if (modifiers & (Qt::ControlModifier | Qt::AltModifier)) {
                // The button acts on nothing; the ignored key may go on to the parent.
                key->ignore();
                return true;
            }
            // Tab moves forward; Backtab, or Tab with Shift, moves back.
            focusNextPrevChild(key->key() == Qt::Key_Tab && !(modifiers & Qt::ShiftModifier));
            return true;
        case Qt::Key_Left:
        case Qt::Key_Up:
        case Qt::Key_Right:
        case Qt::Key_Down:
            // With Ctrl or Alt held, arrows get QPushButton's usual handling.
            if (modifiers & (Qt::ControlModifier | Qt::AltModifier))
                break;
            // Right and Down move forward; Left and Up move back.
            focusNextPrevChild(key->key() == Qt::Key_Right || key->key() == Qt::Key_Down);
            return true;
        default:
            break;
        }
    }
    return QPushButton::event(event);
}

void TButton::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Enter:
    case Qt::Key_Return:
        // The keypad's Enter carries the keypad modifier, which does not count.
        if (event->modifiers() & s_commandModifiers) {
            event->ignore();
            return;
        }
        // click emits clicked, which runs any OnClick handler connected by the form.
        click();
        return;
    default:
        QPushButton::keyPressEvent(event);
    }
}

void TButton::focusInEvent(QFocusEvent* event)
{
    // Only the button holding focus is drawn as default.
    setDefault(true);
    QPushButton::focusInEvent(event);
}

void TButton::focusOutEvent(QFocusEvent* event)
{
    setDefault(false);
    QPushButton::focusOutEvent(event);
}
