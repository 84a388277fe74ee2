#pragma once

#include <QApplication>
#include <QString>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

class TForm;

// The application object: its title and icon, the main window it owns, the
// message loop and the error reports. One per process.
class TApplication final : public QApplication {
    Q_OBJECT
public:
    // Qt's own scaling is switched off: the window scales itself from the
    // screen's logical density. Call before the application object is made.
    static void PrepareEnvironment();

    // argc and argv must outlive the object; the program passes argv[0] only.
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    const QString& Title() const { return m_title; }

    // Makes the form, reads its definition built into the program and makes
    // its system window, still hidden. The first form made becomes the main
    // window, owned by this object.
    template <typename FormClass>
    FormClass* CreateForm()
    {
        auto form = std::make_unique<FormClass>();
        FormClass* made = form.get();
        readFormDefinition(*form, FormClass::DefinitionName);
        adoptForm(std::move(form));
        return made;
    }
    TForm* MainForm() const { return m_mainForm.get(); }
    // Releases the main window and everything it owns.
    void ReleaseMainForm();

    // Shows the main window and runs the message loop until the main window
    // is closed or the session ends. Returns the exit code.
    int Run();

    // The error report: nothing for EAbort; a message box for the rest. The
    // loop goes on afterwards.
    void HandleException(std::exception_ptr exception) noexcept;
    // Hands the exception to the error report once the current event is done.
    static void PostException(std::exception_ptr exception);
    // The report for a failure during start: a box without owner.
    void ShowStartupError(std::exception_ptr exception) noexcept;

    bool notify(QObject* receiver, QEvent* event) override;

private:
    void readFormDefinition(TForm& form, const char* definitionName);
    void adoptForm(std::unique_ptr<TForm> form);
    void fillDesktopColours();
    void watchSessionEnd();

    QString m_title;
    std::unique_ptr<TForm> m_mainForm;
};

// The application object while it lives; null otherwise.
extern TApplication* Application;

// Runs step; whatever it throws goes to the error report. Every slot and
// event override of ours runs inside one, so that no exception crosses Qt.
template <typename Step>
void Guarded(Step&& step) noexcept
{
    try {
        step();
    } catch (...) {
        if (Application)
            Application->HandleException(std::current_exception());
    }
}

// The title made from the executable's full file name: at most 255
// characters are taken; the folder goes; the rest is cut at its first '.';
// every character but the first is lower-cased.
QString ApplicationTitle(const QString& executablePath);

// The error report's text: the message with '.' appended when it is not
// empty and its last byte is above '.'.
std::string ErrorReportText(const std::string& message);

// Where an exception arose, as far as this platform can tell: the file name
// of the module and the offset within it.
struct ThrowLocation {
    std::string module;
    uintptr_t address { 0 };
};
ThrowLocation LastThrowLocation();

// The start-up report's text: "Exception <class> in module <module> at
// <address>.", a line break, the message with '.' appended unless it is empty
// or ends in '.', and a final line break.
std::string StartupReportText(const std::string& className, const ThrowLocation& location, const std::string& message);

// The class name and message of any thrown object.
struct ExceptionDescription {
    std::string className;
    std::string message;
};
ExceptionDescription DescribeException(std::exception_ptr exception);
