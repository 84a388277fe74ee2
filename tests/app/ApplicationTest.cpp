// The application object: its title, and the error reports' texts and boxes.

#include "AppTestSupport.h"
#include "TButton.h"
#include "TForm.h"
#include "WindowFormat.h"
#include "picture/Exceptions.h"

#include <QSignalSpy>

#include <cstring>
#include <new>

namespace {

// A window with two buttons whose click handlers run what the test gives.
class ThrowingForm : public TForm {
public:
    // Each button's handler calls its own hook only when the hook is set, so an empty hook makes a
    // click do nothing; firstRuns is raised before onFirst runs, so it also counts the runs that
    // throw.
    std::function<void()> onFirst;
    std::function<void()> onSecond;
    int firstRuns { 0 };

protected:
    // Gives the callable for a handler name read from the window definition; any name other than
    // "First" or "Second" gets a default-constructed EventHandler.
    EventHandler FindHandler(const std::string& name) override
    {
        if (name == "First")
            return [this](QObject*) {
                ++firstRuns;
                if (onFirst)
                    onFirst();
            };
        if (name == "Second")
            return [this](QObject*) {
                if (onSecond)
                    onSecond();
            };
        return {};
    }
};

// Builds the definition in WindowFormat: magic, a Window record ("Form7", "TForm"), one TButton
// Control record per button with an OnClick Handler property naming the button itself, then End;
// the handler names therefore match FindHandler's.
std::vector<uint8_t> twoButtons()
{
    std::vector<uint8_t> out(std::begin(WindowFormat::Magic), std::end(WindowFormat::Magic));
    auto shortString = [&](const std::string& text) {
        // The length byte is the size cut to 8 bits, so every string written here must stay under
        // 256 bytes.
        out.push_back(static_cast<uint8_t>(text.size()));
        out.insert(out.end(), text.begin(), text.end());
    };
    auto property = [&](const std::string& name, WindowFormat::Value kind, const std::string& value) {
        out.push_back(static_cast<uint8_t>(WindowFormat::Record::Property));
        shortString(name);
        out.push_back(static_cast<uint8_t>(kind));
        shortString(value);
    };
    out.push_back(static_cast<uint8_t>(WindowFormat::Record::Window));
    shortString("Form7");
    shortString("TForm");
    for (const char* name : { "First", "Second" }) {
        out.push_back(static_cast<uint8_t>(WindowFormat::Record::Control));
        shortString(name);
        shortString("TButton");
        // A Handler value is a short string, written with the same helper as the names.
        property("OnClick", WindowFormat::Value::Handler, name);
    }
    out.push_back(static_cast<uint8_t>(WindowFormat::Record::End));
    return out;
}

} // namespace

class ApplicationTest : public QObject {
    Q_OBJECT
private slots:
    void title_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        // The rows show the title as the name up to its first dot, first letter kept as it is and
        // the rest lowercased: "PROGRAM.EXE" gives "Program", "gRISAILLE" gives "grisaille".
        QTest::newRow("plain") << "/usr/bin/grisaille" << "grisaille";
        QTest::newRow("capitals and extension") << "/opt/PROGRAM.EXE" << "Program";
        QTest::newRow("cut at the first dot") << "/home/u/my.tool.exe" << "my";
        QTest::newRow("no dot") << "/bin/TOOL" << "Tool";
        QTest::newRow("dots in the folder") << "/a.b/c.d/Viewer" << "Viewer";
        QTest::newRow("first letter stays") << "/x/gRISAILLE" << "grisaille";
        QTest::newRow("cyrillic") << QString::fromUtf8("/x/ПРОГРАММА.bin") << QString::fromUtf8("Программа");
        // Only the first 255 characters of the full name are taken.
        QTest::newRow("300 characters") << "/" + QString(300, 'X') << "X" + QString(253, 'x');
        // The first 255 characters are "/d/" and the 252 N's, so ".exe" lies past the cut and the
        // title has 252 letters; in the row above, "/" takes one of the 255, leaving 254 X's.
        QTest::newRow("dot after the cut") << "/d/" + QString(252, 'N') + ".exe" << "N" + QString(251, 'n');
    }
    void title()
    {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QCOMPARE(ApplicationTitle(path), title);
    }

    void runningProgramTitle()
    {
        // The running test program's title comes from its own path by the rule above.
        QCOMPARE(Application->Title(), QString("Applicationtest"));
    }

    void reportText_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        // The rows show a full stop added after a letter, digit, slash, colon or Cyrillic letter,
        // and none after ".", "!", ")", ",", a space or "-", nor to an empty message.
        QTest::newRow("letter") << "Stream write error" << "Stream write error.";
        QTest::newRow("digit") << "JPEG error #53" << "JPEG error #53.";
        QTest::newRow("slash") << "see /tmp/" << "see /tmp/.";
        QTest::newRow("colon") << "Reason:" << "Reason:.";
        QTest::newRow("cyrillic") << QString::fromUtf8("Ошибка") << QString::fromUtf8("Ошибка.");
        QTest::newRow("full stop") << "Done." << "Done.";
        QTest::newRow("exclamation") << "Stop!" << "Stop!";
        QTest::newRow("parenthesis") << "Failed (twice)" << "Failed (twice)";
        QTest::newRow("comma") << "one," << "one,";
        QTest::newRow("space") << "trailing " << "trailing ";
        QTest::newRow("hyphen") << "a-" << "a-";
        QTest::newRow("empty") << "" << "";
    }
    void reportText()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(QString::fromStdString(ErrorReportText(message.toStdString())), shown);
    }

    void startupText_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        // The address 0x1A2F0 is written as eight hex digits, "0001A2F0"; the message line gets a
        // full stop even after "!", unlike ErrorReportText.
        QTest::newRow("letter") << "Out of system resources"
                                << "Exception EOutOfResources in module grisaille at 0001A2F0.\nOut of system resources.\n";
        QTest::newRow("exclamation gets one") << "Stop!"
                                              << "Exception EOutOfResources in module grisaille at 0001A2F0.\nStop!.\n";
        QTest::newRow("full stop") << "Done." << "Exception EOutOfResources in module grisaille at 0001A2F0.\nDone.\n";
        QTest::newRow("empty") << "" << "Exception EOutOfResources in module grisaille at 0001A2F0.\n\n";
    }
    void startupText()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        const std::string text = StartupReportText("EOutOfResources", { "grisaille", 0x1A2F0 }, message.toStdString());
        QCOMPARE(QString::fromStdString(text), shown);
    }

    void errorReportBoxes_data()
    {
        // kind picks what onFirst throws: 0 EJPEG, 1 EAbort, 2 a class derived from EAbort, 3
        // EReadError with an empty message, 4 std::bad_alloc.
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("boxes");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("textStart");
        QTest::newRow("exception") << 0 << 1 << "Applicationtest" << "JPEG error #53.";
        QTest::newRow("abort") << 1 << 0 << "" << "";
        QTest::newRow("derived from abort") << 2 << 0 << "" << "";
        QTest::newRow("empty message") << 3 << 1 << "Applicationtest" << "";
        // An exception outside the hierarchy gets a generic title and startup-style text, whose
        // module and address vary, so only the start is compared.
        QTest::newRow("outside the hierarchy")
            << 4 << 1 << "Application Error" << "Exception std::bad_alloc in module ";
    }
    void errorReportBoxes()
    {
        QFETCH(int, kind);
        QFETCH(int, boxes);
        QFETCH(QString, title);
        QFETCH(QString, textStart);
        // A local class derived from EAbort checks that aborts stay silent by type, not only for
        // EAbort itself; its message must never appear.
        class QuietAbort : public EAbort {
            using EAbort::EAbort;
        };
        ThrowingForm form;
        // Reading the two-button definition creates the controls named "First" and "Second" that
        // findChild finds below.
        form.ReadDefinition(ParseWindowDefinition(twoButtons()), { 96, MeasureTextHeight });
        form.onFirst = [kind] {
            switch (kind) {
            case 0:
                throw EJPEG("JPEG error #53");
            case 1:
                throw EAbort("");
            case 2:
                throw QuietAbort("not shown");
            case 3:
                throw EReadError("");
            default:
                throw std::bad_alloc();
            }
        };
        // The watcher must exist before the click so that its zero-interval timer fires inside the
        // message box's modal loop and closes it.
        BoxWatcher watcher;
        auto* first = form.findChild<TButton*>("First");
        // The click runs the handler and the report synchronously, so the boxes are already
        // counted when it returns.
        first->click();
        QCOMPARE(int(watcher.boxes.size()), boxes);
        if (boxes) {
            QCOMPARE(watcher.boxes[0].title, title);
            if (kind == 4)
                QCOMPARE(watcher.boxes[0].text.left(textStart.size()), textStart);
            else
                QCOMPARE(watcher.boxes[0].text, textStart);
            QCOMPARE(watcher.boxes[0].icon, QMessageBox::Critical);
            QCOMPARE(watcher.boxes[0].buttonCount, 1);
        }
        // The loop goes on: the next click runs the handler again.
        form.onFirst = nullptr;
        first->click();
        // Two runs show the handler ran again after throwing; the count of boxes is unchanged
        // because onFirst is now empty.
        QCOMPARE(form.firstRuns, 2);
        QCOMPARE(int(watcher.boxes.size()), boxes);
    }

    void focusAndActivationComeBack()
    {
        ThrowingForm form;
        form.ReadDefinition(ParseWindowDefinition(twoButtons()), { 96, MeasureTextHeight });
        form.onSecond = [] { throw EWriteError("Stream write error"); };
        form.show();
        // The window must be active and the button focused before the key press, or the check that
        // focus comes back would prove nothing.
        QApplication::setActiveWindow(&form);
        QVERIFY(QTest::qWaitForWindowActive(&form));
        auto* second = form.findChild<TButton*>("Second");
        second->setFocus();
        QCOMPARE(QApplication::focusWidget(), second);

        BoxWatcher watcher;
        // Space on the focused button clicks it; the box opens while the key is being handled.
        QTest::keyClick(second, Qt::Key_Space);
        QCOMPARE(int(watcher.boxes.size()), 1);
        QCOMPARE(watcher.boxes[0].text, QString("Stream write error."));
        // Activation is handed back through the window system.
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QCOMPARE(QApplication::focusWidget(), second);
        // The button must not stay pressed although the box took the input between press and
        // release.
        QVERIFY(!second->isDown());
    }

    // A failure in an event handler outside our guards still reaches the
    // report through the application's notify.
    void notifyIsTheBackstop()
    {
        class Failing : public QObject {
        public:
            bool event(QEvent* event) override
            {
                if (event->type() == QEvent::User)
                    throw EConvertError("Cannot assign a TBitmap to a TIcon");
                return QObject::event(event);
            }
        } failing;
        BoxWatcher watcher;
        QEvent event(QEvent::User);
        // The exception thrown in event is caught and reported in the application's notify, so
        // sendEvent returns false instead of unwinding into the test.
        QCOMPARE(QApplication::sendEvent(&failing, &event), false);
        QCOMPARE(int(watcher.boxes.size()), 1);
        QCOMPARE(watcher.boxes[0].text, QString("Cannot assign a TBitmap to a TIcon."));
    }

    void iconIsOurs()
    {
        const QIcon icon = QApplication::windowIcon();
        // The window icon is the single 32 x 32 image from the resource, a palette image of at
        // most 16 colours.
        QCOMPARE(icon.availableSizes(), QList<QSize> { QSize(32, 32) });
        QImage image(QStringLiteral(":/MAINICON"));
        QCOMPARE(image.size(), QSize(32, 32));
        QVERIFY(image.colorCount() > 0 && image.colorCount() <= 16);
    }
};

// Expands to main: offscreen platform, the application object made as the program makes it, and a
// JPEGModule kept alive through every test slot.
GRISAILLE_APP_TEST_MAIN(ApplicationTest)
#include "ApplicationTest.moc"
