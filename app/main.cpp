// The program's entry: the start sequence, the message loop and the end.

#include "TApplication.h"
#include "picture/TJPEGImage.h"
#include "Unit1.h"

#include <cstdio>
#include <memory>
#include <optional>

int main(int argc, char** argv)
{
    // The program reads no command line: Qt sees the program's name only.
    static char defaultName[] = "grisaille";
    static char* qtArgv[] = { argc > 0 && argv[0] ? argv[0] : defaultName, nullptr };
    static int qtArgc = 1;

    TApplication::PrepareEnvironment();
    std::unique_ptr<TApplication> application;
    try {
        application = std::make_unique<TApplication>(qtArgc, qtArgv);
    } catch (...) {
        std::fputs("grisaille: the window system could not be started\n", stderr);
        return 1;
    }

    int exitCode = 0;
    {
        std::optional<JPEGModule> jpegModule;
        try {
            jpegModule.emplace();
            application->CreateForm<TForm1>();
        } catch (...) {
            application->ShowStartupError(std::current_exception());
            exitCode = 1;
        }
        if (exitCode == 0)
            exitCode = application->Run();
        application->ReleaseMainForm();
    }
    application.reset();
    return exitCode;
}
