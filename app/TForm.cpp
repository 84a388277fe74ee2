/*
 * Builds a window from a parsed window definition. Window properties set the stored frame, colour,
 * font and densities, and the font is applied once they are all read. Each control is created on a
 * scrolling surface and tracked in a ControlState holding its bounds and tab order. Its properties
 * are then applied by control type, followed by tab order, density scaling and the scroll range,
 * in that order. An unknown class, property or value throws EReadError naming component and
 * property. After the window is shown, the stored outer frame is corrected once the window frame
 * is known.
 */
#include "TForm.h"

#include "picture/Exceptions.h"
#include "PictureControl.h"
#include "TApplication.h"
#include "TButton.h"

#include <QScrollArea>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace {

[[noreturn]] void unknownProperty(const std::string& component, const std::string& property)
{
    // The message reads "Error reading <component>.<property>: Property does not exist".
    throw EReadError("Error reading " + component + "." + property + ": Property does not exist");
}

[[noreturn]] void invalidValue(const std::string& component, const std::string& property)
{
    throw EReadError("Error reading " + component + "." + property + ": Invalid property value");
}

template <typename Type>
const Type& valueAs(const std::string& component, const PropertyEntry& property)
{
    // A value of another type than the property needs becomes an invalid-value error.
    const Type* value = std::get_if<Type>(&property.value);
    if (!value)
        invalidValue(component, property.name);
    return *value;
}

// Named colours a definition may use.
TColor colorByName(const std::string& component, const PropertyEntry& property)
{
    // An integer is used as a colour as it is. Otherwise the value must be one of the four
    // identifiers below.
    if (const auto* number = std::get_if<int32_t>(&property.value))
        return *number;
    const std::string& name = valueAs<Identifier>(component, property).name;
    if (name == "clBtnFace")
        return clBtnFace;
    if (name == "clWindowText")
        return clWindowText;
    if (name == "clNone")
        return clNone;
    if (name == "clDefault")
        return clDefault;
    invalidValue(component, property.name);
}

QColor toQColor(TColor color)
{
    TColor rgb = ColorToRGB(color);
    return QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
}

// Fonts a definition may name that this platform does not have.
QString substituteFamily(const std::string& name)
{
    // An empty name also falls back to the substitute.
    if (name == "MS Sans Serif" || name.empty())
        return QStringLiteral("DejaVu Sans");
    return QString::fromStdString(name);
}

} // namespace

TForm::TForm()
{
    // The widget tree is: window, then scroll area, then surface; all controls are children of the
    // surface.
    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setFocusPolicy(Qt::NoFocus);
    m_scrollArea->viewport()->setFocusPolicy(Qt::NoFocus);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The surface fills the viewport. Its minimum size, from ScrollRange, makes scroll bars appear
    // once the window is smaller.
    m_scrollArea->setWidgetResizable(true);

    m_surface = new QWidget;
    m_surface->setFocusPolicy(Qt::NoFocus);
    m_surface->setBackgroundRole(QPalette::Window);
    // The surface paints the window colour behind the controls.
    m_surface->setAutoFillBackground(true);
    m_scrollArea->setWidget(m_surface);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_scrollArea);

    setAutoFillBackground(true);
}

TForm::~TForm() = default;

// Here BindComponent does nothing and FindHandler finds no handler, so an OnClick property fails
// with EReadError.
void TForm::BindComponent(const std::string&, QWidget*) { }

TForm::EventHandler TForm::FindHandler(const std::string&)
{
    return {};
}

void TForm::ReadDefinition(const WindowDefinition& definition, const ScreenMetrics& metrics)
{
    // Scaling needs the final font and every control's bounds, and the scroll range needs the
    // scaled bounds; hence the order of the steps below.
    setObjectName(QString::fromStdString(definition.window.name));
    for (const PropertyEntry& property : definition.window.properties)
        ApplyProperty(this, property);
    // Font properties arrive one by one, so the font is built once after all window properties are
    // read.
    applyFont();

    for (const ComponentEntry& entry : definition.controls) {
        QWidget* control = createControl(entry);
        for (const PropertyEntry& property : entry.properties)
            ApplyProperty(control, property);
    }
    applyTabOrder();
    applyScaling(metrics);
    updateScrollRange();
}

QWidget* TForm::createControl(const ComponentEntry& entry)
{
    QWidget* control = nullptr;
    if (entry.className == "TImage")
        control = new PictureControl(m_surface);
    else if (entry.className == "TButton")
        control = new TButton(m_surface);
    else
        throw EReadError("Class " + entry.className + " not found");
    control->setObjectName(QString::fromStdString(entry.name));
    m_controls.push_back(control);
    // The first bounds are the widget's current geometry. The creation index is the tab order
    // until a TabOrder property replaces it.
    m_states.push_back({ control, { control->x(), control->y(), control->width(), control->height() },
        static_cast<int>(m_states.size()) });
    if (auto* picture = qobject_cast<PictureControl*>(control)) {
        const TImage& model = picture->Model();
        // A picture control starts at its model's bounds.
        setControlBounds(m_states.back(), { model.Left(), model.Top(), model.Width(), model.Height() });
    }
    BindComponent(entry.name, control);
    return control;
}

TForm::ControlState& TForm::stateOf(QWidget* widget)
{
    // A linear search by widget pointer.
    auto it = std::find_if(m_states.begin(), m_states.end(), [widget](const ControlState& state) {
        return state.widget == widget;
    });
    return *it;
}

void TForm::ApplyProperty(QWidget* component, const PropertyEntry& property)
{
    if (component == this)
        applyWindowProperty(property);
    else
        applyControlProperty(stateOf(component), property);
}

void TForm::applyWindowProperty(const PropertyEntry& property)
{
    const std::string name = objectName().toStdString();
    const std::string& key = property.name;
    if (key == "Left" || key == "Top" || key == "Width" || key == "Height") {
        // Each edge updates the stored frame, which is then applied as the client area's position
        // and size, at least 1×1.
        int value = valueAs<int32_t>(name, property);
        if (key == "Left")
            m_storedFrame.moveLeft(value);
        else if (key == "Top")
            m_storedFrame.moveTop(value);
        else if (key == "Width")
            m_storedFrame.setWidth(value);
        else
            m_storedFrame.setHeight(value);
        // Before the frame is known the stored size goes to the client
        // area; correctFrameOnce() takes the frame off when it is.
        move(m_storedFrame.topLeft());
        resize(m_storedFrame.size().expandedTo(QSize(1, 1)));
    } else if (key == "Caption") {
        setWindowTitle(QString::fromStdString(valueAs<std::string>(name, property)));
    } else if (key == "Color") {
        m_color = colorByName(name, property);
        QPalette colours = palette();
        colours.setColor(QPalette::Window, toQColor(m_color));
        setPalette(colours);
    } else if (key == "Font.Charset") {
        // One character set: the captions are shown as stored.
    } else if (key == "Font.Color") {
        m_fontColor = colorByName(name, property);
    } else if (key == "Font.Height") {
        m_fontHeight = valueAs<int32_t>(name, property);
    } else if (key == "Font.Name") {
        m_fontName = valueAs<std::string>(name, property);
    } else if (key == "Font.Style") {
        m_fontStyle = valueAs<IdentifierSet>(name, property).members;
    } else if (key == "PixelsPerInch") {
        m_pixelsPerInch = valueAs<int32_t>(name, property);
    } else if (key == "TextHeight") {
        m_textHeight = valueAs<int32_t>(name, property);
    } else {
        unknownProperty(name, key);
    }
}

void TForm::applyControlProperty(ControlState& control, const PropertyEntry& property)
{
    const std::string name = control.widget->objectName().toStdString();
    const std::string& key = property.name;
    if (key == "Left" || key == "Top" || key == "Width" || key == "Height") {
        ControlBounds bounds = control.bounds;
        int value = valueAs<int32_t>(name, property);
        (key == "Left" ? bounds.left : key == "Top" ? bounds.top : key == "Width" ? bounds.width : bounds.height) = value;
        setControlBounds(control, bounds);
        return;
    }
    if (key == "TabOrder") {
        control.tabOrder = valueAs<int32_t>(name, property);
        return;
    }
    if (auto* picture = qobject_cast<PictureControl*>(control.widget)) {
        if (key == "Picture.Data") {
            picture->ReadPictureData(valueAs<BinaryBlock>(name, property).bytes);
            return;
        }
    } else if (auto* button = qobject_cast<TButton*>(control.widget)) {
        if (key == "Caption") {
            QString caption;
            if (const auto* wide = std::get_if<std::u16string>(&property.value))
                caption = QString::fromStdU16String(*wide);
            else
                caption = QString::fromStdString(valueAs<std::string>(name, property));
            // Captions carry no accelerator characters: '&' shows as itself.
            button->setText(caption.replace(QLatin1Char('&'), QLatin1String("&&")));
            return;
        }
        if (key == "OnClick") {
            const std::string& handlerName = valueAs<HandlerName>(name, property).name;
            EventHandler handler = FindHandler(handlerName);
            if (!handler)
                throw EReadError("Invalid property value: no method " + handlerName);
            // The handler is copied into the slot. Guarded keeps its exceptions out of Qt and
            // reports them.
            connect(button, &QAbstractButton::clicked, this, [handler, button] {
                Guarded([&] { handler(button); });
            });
            return;
        }
    }
    unknownProperty(name, key);
}

void TForm::setControlBounds(ControlState& control, const ControlBounds& bounds)
{
    control.bounds = bounds;
    // A picture control's bounds go through SetBounds so that its model learns them too.
    if (auto* picture = qobject_cast<PictureControl*>(control.widget))
        picture->SetBounds(bounds.left, bounds.top, bounds.width, bounds.height);
    else
        control.widget->setGeometry(bounds.left, bounds.top, bounds.width, bounds.height);
}

void TForm::applyFont()
{
    QFont font(substituteFamily(m_fontName));
    // A negative height is the characters' height; a positive one the cell's.
    font.setPixelSize(std::max(1, std::abs(m_fontHeight)));
    for (const std::string& style : m_fontStyle) {
        if (style == "fsBold")
            font.setBold(true);
        else if (style == "fsItalic")
            font.setItalic(true);
        else if (style == "fsUnderline")
            font.setUnderline(true);
        else if (style == "fsStrikeOut")
            font.setStrikeOut(true);
    }
    setFont(font);
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, toQColor(m_fontColor));
    colours.setColor(QPalette::ButtonText, toQColor(m_fontColor));
    setPalette(colours);
}

void TForm::applyScaling(const ScreenMetrics& metrics)
{
    FontScaling fontScaling = ScaleFontHeight(m_fontHeight, m_pixelsPerInch, metrics.pixelsPerInch);
    // A changed height rebuilds the font before measuring, so the measurement uses the scaled
    // font.
    if (fontScaling.scaled) {
        m_fontHeight = fontScaling.height;
        applyFont();
    }
    const int measured = metrics.measureTextHeight ? metrics.measureTextHeight(font()) : MeasureTextHeight(font());
    // Nothing is scaled when the measurement matches the stored text height, or when no TextHeight
    // was stored (0).
    if (measured == m_textHeight || m_textHeight == 0)
        return;
    for (ControlState& control : m_states)
        setControlBounds(control, ScaleBounds(control.bounds, measured, m_textHeight));
}

void TForm::applyTabOrder()
{
    // A stable sort on a copy keeps creation order among equal tab orders. Each neighbouring pair
    // is then chained.
    std::vector<ControlState> ordered = m_states;
    std::stable_sort(ordered.begin(), ordered.end(), [](const ControlState& a, const ControlState& b) {
        return a.tabOrder < b.tabOrder;
    });
    for (size_t i = 1; i < ordered.size(); ++i)
        QWidget::setTabOrder(ordered[i - 1].widget, ordered[i].widget);
}

QSize TForm::ScrollRange() const
{
    QSize range(0, 0);
    for (const ControlState& control : m_states) {
        // Hidden controls do not widen the range.
        if (control.widget->isHidden())
            continue;
        // The range is the largest right edge and largest bottom edge over the controls.
        range = range.expandedTo(QSize(control.bounds.left + control.bounds.width, control.bounds.top + control.bounds.height));
    }
    return range;
}

void TForm::updateScrollRange()
{
    m_surface->setMinimumSize(ScrollRange());
}

void TForm::FocusFirstControl()
{
    // Focus already placed is kept.
    if (focusWidget())
        return;
    std::vector<ControlState> ordered = m_states;
    std::stable_sort(ordered.begin(), ordered.end(), [](const ControlState& a, const ControlState& b) {
        return a.tabOrder < b.tabOrder;
    });
    for (const ControlState& control : ordered) {
        // The first control in tab order that takes Tab focus and is enabled and not hidden gets
        // the focus; picture controls never qualify.
        if ((control.widget->focusPolicy() & Qt::TabFocus) && control.widget->isEnabled() && !control.widget->isHidden()) {
            control.widget->setFocus(Qt::ActiveWindowFocusReason);
            return;
        }
    }
}

bool TForm::event(QEvent* event)
{
    // The base class handles the event first; the frame check then follows the events that can
    // reveal the frame.
    bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WindowStateChange:
    case QEvent::WindowActivate:
        correctFrameOnce();
        break;
    default:
        break;
    }
    return handled;
}

void TForm::correctFrameOnce()
{
    // The frame is known only once the window is shown, and only then can the
    // outer size be had; the maximized and minimized states keep theirs.
    if (m_frameCorrected || !isVisible() || windowState() != Qt::WindowNoState || !windowHandle())
        return;
    const QMargins frame = windowHandle()->frameMargins();
    // Null margins mean the frame is not known yet; a later event tries again.
    if (frame.isNull())
        return;
    // Set before resize and move, whose own Move and Resize events call back here.
    m_frameCorrected = true;
    // The stored size was the outer size. For 400×300 with margins 4, 30, 4, 4, the client area
    // becomes 392×266.
    resize(m_storedFrame.width() - frame.left() - frame.right(), m_storedFrame.height() - frame.top() - frame.bottom());
    move(m_storedFrame.topLeft());
}
