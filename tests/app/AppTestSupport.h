#pragma once

// Shared by the headless window tests: the application object as the program
// makes it, and a watcher that answers the error reports' message boxes.

#include "TApplication.h"
#include "picture/TJPEGImage.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <vector>

struct ShownBox {
    QString title;
    QString text;
    QMessageBox::Icon icon;
    int buttonCount;
};

// Closes every message box as soon as the loop runs inside it, noting what
// it showed.
class BoxWatcher : public QObject {
    Q_OBJECT
public:
    BoxWatcher()
    {
        m_timer.setInterval(0);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            boxes.push_back({ box->windowTitle(), box->text(), box->icon(), static_cast<int>(box->buttons().size()) });
            box->button(QMessageBox::Ok)->click();
        });
        m_timer.start();
    }

    std::vector<ShownBox> boxes;

private:
    QTimer m_timer;
};

// The program gives Qt its name only; the tests keep their own arguments.
#define GRISAILLE_APP_TEST_MAIN(TestClass)                       \
    int main(int argc, char** argv)                              \
    {                                                            \
        qputenv("QT_QPA_PLATFORM", "offscreen");                 \
        TApplication::PrepareEnvironment();                      \
        static int qtArgc = 1;                                   \
        static char* qtArgv[] = { argv[0], nullptr };            \
        TApplication application(qtArgc, qtArgv);                \
        JPEGModule jpegModule;                                   \
        TestClass test;                                          \
        return QTest::qExec(&test, argc, argv);                  \
    }
