// grisaille-convert [INPUT]
//
// The main window's two commands without a window, for scripts and checks.
// It starts as the program does (the JPEG module, then the built-in picture
// as the window's picture), loads INPUT when given as the Load button loads
// "flo.jpg", then converts as the Convert button does, writing "test.bmp"
// and "test.jpg" in the current working directory.
//
// Each failure the window would show in a message box goes to standard error
// as one line with the same text. The exit status is 0 when nothing was
// reported and 1 otherwise; after a failed load nothing is written.

#include "BuiltinPicture.h"

#include "picture/Commands.h"
#include "picture/Exceptions.h"
#include "picture/TImage.h"
#include "picture/TJPEGImage.h"
#include "picture/TPicture.h"
#include "picture/TStream.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <unistd.h>

namespace {

// The error report's text: a full stop is added when the message ends in a
// character above '.'.
std::string reportText(const std::string& message)
{
    std::string text = message;
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.')
        text += '.';
    return text;
}

// Runs one step; a failure is reported and ends the program with status 1.
// EAbort is silent, as in the window, and also ends the work.
template<typename Step>
bool run(Step&& step, int& status)
{
    try {
        step();
        return true;
    } catch (const EAbort&) {
        return false;
    } catch (const Exception& error) {
        std::fprintf(stderr, "%s\n", reportText(error.Message()).c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", reportText(error.what()).c_str());
    }
    status = 1;
    return false;
}

// The picture holder's stored form of the built-in picture: the class name,
// then the JPEG image's own form, a 32-bit little-endian length and the file.
void readBuiltinPicture(TImage& image)
{
    TMemoryStream stream;
    const std::string className = "TJPEGImage";
    auto nameLength = static_cast<uint8_t>(className.size());
    stream.WriteBuffer(&nameLength, 1);
    stream.WriteBuffer(className.data(), className.size());
    auto length = static_cast<uint32_t>(BuiltinPictureSize);
    uint8_t lengthBytes[4] = { static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
        static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24) };
    stream.WriteBuffer(lengthBytes, sizeof lengthBytes);
    stream.WriteBuffer(BuiltinPicture, BuiltinPictureSize);
    stream.SetPosition(0);
    image.Picture().ReadDefinitionData(stream);
}

constexpr const char* usage = "usage: grisaille-convert [INPUT]\n"
                              "\n"
                              "Turns the built-in picture, or INPUT when given, grey and writes it as\n"
                              "test.bmp and test.jpg in the working directory, as the window's Load\n"
                              "and Convert buttons do. Failures go to standard error, one line each;\n"
                              "the exit status is then 1.\n"
                              "\n"
                              "  --help     show this text\n"
                              "  --version  show the version\n";

// On a terminal, decoding that runs longer than half a second shows its
// progress on one line of standard error, cleared when it ends. Elsewhere
// standard error carries failures only.
void showProgressOnTerminal(TPicture& picture)
{
    if (!isatty(STDERR_FILENO))
        return;
    picture.SetOnProgress([shown = false](TGraphic&, TProgressStage stage, uint8_t percentDone, bool,
                              const TRect&, const std::string&) mutable {
        if (stage == psRunning) {
            std::fprintf(stderr, "\rDecoding %3u%%", static_cast<unsigned>(percentDone));
            shown = true;
        } else if (stage == psEnding && shown) {
            std::fprintf(stderr, "\r\033[K");
            shown = false;
        }
        std::fflush(stderr);
    });
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("grisaille-convert %s\n", GRISAILLE_VERSION);
        return 0;
    }
    if (argc > 2) {
        std::fputs(usage, stderr);
        return 2;
    }
    int status = 0;
    JPEGModule jpegModule;
    TImage shown;
    TImage* workingImage = nullptr;
    showProgressOnTerminal(shown.Picture());
    if (!run([&] { readBuiltinPicture(shown); }, status))
        return status;
    if (argc == 2 && !run([&] { LoadCommand(shown, argv[1]); }, status))
        return status;
    run([&] { ConvertCommand(shown, workingImage); }, status);
    return status;
}
