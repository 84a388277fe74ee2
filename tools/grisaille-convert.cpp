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
#include <exception>
#include <string>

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

} // namespace

int main(int argc, char** argv)
{
    if (argc > 2) {
        std::fprintf(stderr, "usage: %s [INPUT]\n", argv[0]);
        return 2;
    }
    int status = 0;
    JPEGModule jpegModule;
    TImage shown;
    TImage* workingImage = nullptr;
    if (!run([&] { readBuiltinPicture(shown); }, status))
        return status;
    if (argc == 2 && !run([&] { LoadCommand(shown, argv[1]); }, status))
        return status;
    run([&] { ConvertCommand(shown, workingImage); }, status);
    return status;
}
