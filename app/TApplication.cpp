/*
 * The Qt application object. It prepares the environment, copies the desktop palette into the
 * system colour table, owns the first form as the main window, runs the loop, and reports errors.
 * Exceptions from event handlers are caught in notify and go to HandleException; PostException
 * defers a report until the current event is done. Session end uses a socket pair: the signal
 * handler only writes one byte, and a notifier on the other end reads it inside the event loop and
 * exits the loop.
 */
#include "TApplication.h"

#include "picture/Exceptions.h"
#include "picture/Platform.h"
#include "TForm.h"
#include "WindowDefinition.h"

#include <QAbstractButton>
#include <QIcon>
#include <QMessageBox>
#include <QPalette>
#include <QScreen>
#include <QSocketNotifier>

#include <cxxabi.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <typeinfo>

// Set by the constructor and cleared by the destructor.
TApplication* Application = nullptr;

namespace {

// Element [0] is written by the signal handler and [1] is watched by the notifier; both are -1
// when not set up.
int s_sessionEndSocket[2] { -1, -1 };

// Only write is called here, since a signal handler may do little else.
extern "C" void sessionEndSignal(int)
{
    char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(s_sessionEndSocket[0], &byte, 1);
}

std::string demangle(const char* name)
{
    int status = 0;
    // If demangling fails, the raw name is returned. free accepts the null result.
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string result = status == 0 && readable ? readable : name;
    std::free(readable);
    return result;
}

std::string hex8(uintptr_t value)
{
    // Two hex digits per byte plus the terminator, so a 64-bit value fits. Values are zero-padded
    // to at least 8 uppercase digits.
    char text[2 * sizeof value + 1];
    std::snprintf(text, sizeof text, "%08llX", static_cast<unsigned long long>(value));
    return text;
}

// A modal box owned by the application: every window is disabled while it
// shows; afterwards the window and control that were active get the
// activation and the focus back.
void showErrorBox(const QString& caption, const std::string& text)
{
    // Read before exec, since the box takes activation and focus while it shows.
    QWidget* active = QApplication::activeWindow();
    QWidget* focused = QApplication::focusWidget();
    QMessageBox box(QMessageBox::Critical, caption, QString::fromStdString(text), QMessageBox::Ok);
    // Plain text keeps messages containing '<' from being read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    if (active)
        box.setScreen(active->screen());
    box.exec();
    if (active)
        active->activateWindow();
    if (focused)
        focused->setFocus(Qt::OtherFocusReason);
}

// A drag or a pressed button is let go before a report shows.
void cancelMode()
{
    if (QWidget* grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    if (QWidget* grabber = QWidget::keyboardGrabber())
        grabber->releaseKeyboard();
    // Every widget is visited so that any button left drawn as pressed is released.
    for (QWidget* widget : QApplication::allWidgets()) {
        if (auto* button = qobject_cast<QAbstractButton*>(widget); button && button->isDown())
            button->setDown(false);
    }
}

} // namespace

void TApplication::PrepareEnvironment()
{
    // Qt reads these when the application object is built. Scaling is turned off, and every
    // variable that could force a factor is removed.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    qunsetenv("QT_SCALE_FACTOR");
    qunsetenv("QT_SCREEN_SCALE_FACTORS");
    qunsetenv("QT_AUTO_SCREEN_SCALE_FACTOR");
    qunsetenv("QT_SCALE_FACTOR_ROUNDING_POLICY");
    qunsetenv("QT_USE_PHYSICAL_DPI");
}

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
    Application = this;
    m_title = ApplicationTitle(applicationFilePath());
    // The icon comes from the resource file and is set only when that resource yields any size.
    QIcon icon(QStringLiteral(":/MAINICON"));
    if (!icon.availableSizes().isEmpty())
        setWindowIcon(icon);
    fillDesktopColours();
    if (QScreen* screen = primaryScreen())
        Platform::SetDisplayBitsPerPixel(screen->depth());
    // Closing the last window ends exec, so Run returns.
    setQuitOnLastWindowClosed(true);
    watchSessionEnd();
}

TApplication::~TApplication()
{
    // The main form's widgets are destroyed here, while the QApplication base still exists.
    ReleaseMainForm();
    if (s_sessionEndSocket[0] >= 0) {
        // Default handlers come back before the sockets close, so a late signal does not write to
        // a closed descriptor.
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGHUP, SIG_DFL);
        ::close(s_sessionEndSocket[0]);
        ::close(s_sessionEndSocket[1]);
        s_sessionEndSocket[0] = s_sessionEndSocket[1] = -1;
    }
    Application = nullptr;
}

void TApplication::fillDesktopColours()
{
    // The desktop's colour scheme, by system colour index.
    const QPalette colours = palette();
    // Copies one palette colour, as RGB, into the system colour table at index.
    auto set = [&](int index, QPalette::ColorGroup group, QPalette::ColorRole role) {
        QColor colour = colours.color(group, role);
        Platform::SetSysColor(index, RGB(static_cast<uint8_t>(colour.red()), static_cast<uint8_t>(colour.green()),
                                         static_cast<uint8_t>(colour.blue())));
    };
    set(4, QPalette::Active, QPalette::Window);            // menu
    set(5, QPalette::Active, QPalette::Base);              // window
    set(7, QPalette::Active, QPalette::WindowText);        // menu text
    set(8, QPalette::Active, QPalette::WindowText);        // window text
    set(12, QPalette::Active, QPalette::Dark);             // application workspace
    set(13, QPalette::Active, QPalette::Highlight);        // highlight
    set(14, QPalette::Active, QPalette::HighlightedText);  // highlighted text
    set(15, QPalette::Active, QPalette::Button);           // button face
    set(16, QPalette::Active, QPalette::Dark);             // button shadow
    set(17, QPalette::Disabled, QPalette::Text);           // grey text
    set(18, QPalette::Active, QPalette::ButtonText);       // button text
    set(20, QPalette::Active, QPalette::Light);            // button highlight
    set(21, QPalette::Active, QPalette::Shadow);           // dark shadow
    set(22, QPalette::Active, QPalette::Midlight);         // light
    set(23, QPalette::Active, QPalette::ToolTipText);      // tooltip text
    set(24, QPalette::Active, QPalette::ToolTipBase);      // tooltip background
    set(26, QPalette::Active, QPalette::Link);             // hot light
    set(29, QPalette::Active, QPalette::Highlight);        // menu highlight
    set(30, QPalette::Active, QPalette::Window);           // menu bar
}

void TApplication::watchSessionEnd()
{
    // The end of the session reaches a program as SIGTERM or SIGHUP; it ends
    // the loop as closing the window does.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s_sessionEndSocket) != 0)
        return;
    auto* notifier = new QSocketNotifier(s_sessionEndSocket[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [] {
        char byte = 0;
        // The byte is read so the notifier does not fire again for it.
        [[maybe_unused]] ssize_t got = ::read(s_sessionEndSocket[1], &byte, 1);
        // Ends exec with 0, so Run returns 0 just as after the last window closes.
        QCoreApplication::exit(0);
    });
    struct sigaction action {};
    action.sa_handler = sessionEndSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls that the signal interrupts, rather than failing them.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

void TApplication::readFormDefinition(TForm& form, const char* definitionName)
{
    // The named built-in definition is parsed and read with the current screen's density and text
    // measurement.
    form.ReadDefinition(ParseWindowDefinition(BuiltInWindowDefinition(definitionName)), ScreenMetrics::FromScreen());
    // The system window, still hidden.
    form.winId();
}

void TApplication::adoptForm(std::unique_ptr<TForm> form)
{
    // The form is taken only when no main form is held.
    if (!m_mainForm)
        m_mainForm = std::move(form);
}

void TApplication::ReleaseMainForm()
{
    m_mainForm.reset();
}

int TApplication::Run()
{
    // Without a main form, no loop runs and the exit code is 0.
    if (!m_mainForm)
        return 0;
    // Focus is placed before showing, so the window opens with a control focused.
    m_mainForm->FocusFirstControl();
    m_mainForm->show();
    m_mainForm->activateWindow();
    return exec();
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        // Any exception from any handler ends here. false marks the event unhandled, and the loop
        // continues.
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException(std::current_exception());
        return false;
    }
}

void TApplication::HandleException(std::exception_ptr exception) noexcept
{
    try {
        // Grabs and pressed buttons are released first, so the modal box gets input.
        cancelMode();
        try {
            // The exception is rethrown to sort it by type. EAbort is silent, and Exception shows
            // its message under the title. Anything else goes on to the fuller report below.
            std::rethrow_exception(exception);
        } catch (const EAbort&) {
            return;
        } catch (const Exception& error) {
            showErrorBox(m_title, ErrorReportText(error.Message()));
            return;
        } catch (...) {
        }
        ExceptionDescription description = DescribeException(exception);
        showErrorBox(QStringLiteral("Application Error"),
            StartupReportText(description.className, LastThrowLocation(), description.message));
    } catch (...) {
        // The report itself failed, most likely for want of memory; there is
        // nothing left to show it with.
    }
}

void TApplication::PostException(std::exception_ptr exception)
{
    // Without an application, the report is dropped.
    if (!Application)
        return;
    // Queued, the call runs after the current event returns. Application is checked again when it
    // runs.
    QMetaObject::invokeMethod(Application, [exception] {
        if (Application)
            Application->HandleException(exception);
    }, Qt::QueuedConnection);
}

void TApplication::ShowStartupError(std::exception_ptr exception) noexcept
{
    try {
        ExceptionDescription description = DescribeException(exception);
        std::string text = StartupReportText(description.className, LastThrowLocation(), description.message);
        // Also written to stderr, so the text exists even if the box cannot show.
        std::fputs(text.c_str(), stderr);
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"), QString::fromStdString(text),
            QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText);
        box.setWindowModality(Qt::ApplicationModal);
        box.exec();
    } catch (...) {
    }
}

QString ApplicationTitle(const QString& executablePath)
{
    // For example, "/usr/bin/MYAPP.bin" becomes "MYAPP.bin", then "MYAPP", then "Myapp".
    QString name = executablePath.left(255);
    // A cut at 255 can split a surrogate pair; the lone high half is dropped.
    if (!name.isEmpty() && name.back().isHighSurrogate())
        name.chop(1);
    // Without a '/', lastIndexOf gives -1, so the whole name is kept.
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    if (qsizetype dot = name.indexOf(QLatin1Char('.')); dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

std::string ErrorReportText(const std::string& message)
{
    // Compares raw bytes. "Failed" gets a '.', but "Failed!" does not, since '!' is below '.'.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}

std::string StartupReportText(const std::string& className, const ThrowLocation& location, const std::string& message)
{
    std::string text = FormatMessage(MessageId::StartupError, { className, location.module, hex8(location.address) });
    text += "\n";
    text += message;
    // Unlike ErrorReportText, any final character other than '.' gets one appended.
    if (!message.empty() && message.back() != '.')
        text += ".";
    text += "\n";
    return text;
}

ExceptionDescription DescribeException(std::exception_ptr exception)
{
    // Own exceptions give their class name and message, and standard ones give their demangled
    // type and what(). Anything else gives only its type, or "Exception" if the type is unknown.
    try {
        std::rethrow_exception(exception);
    } catch (const Exception& error) {
        return { error.ClassName(), error.Message() };
    } catch (const std::exception& error) {
        return { demangle(typeid(error).name()), error.what() };
    } catch (...) {
        std::type_info* type = abi::__cxa_current_exception_type();
        return { type ? demangle(type->name()) : std::string("Exception"), {} };
    }
}
