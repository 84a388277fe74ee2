#include "Commands.h"

#include "GreyConversion.h"
#include "TBitmap.h"
#include "TImage.h"
#include "TJPEGImage.h"

#include <exception>
#include <memory>
#include <system_error>
#include <thread>

namespace {

// Encodes on a second thread, when there is one, while the caller goes on;
// Finish() waits and passes on what the encoding raised.
class BackgroundEncoding {
public:
    explicit BackgroundEncoding(TJPEGImage& jpeg)
        : m_jpeg(jpeg)
    {
        if (std::thread::hardware_concurrency() < 2)
            return;
        try {
            m_thread = std::thread([this] {
                try {
                    m_jpeg.EncodeBitmap();
                } catch (...) {
                    m_failure = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
        }
    }
    // On the way out after a failure of the caller's own: the encoding is
    // waited for and whatever it made is dropped with the JPEG image.
    ~BackgroundEncoding()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    BackgroundEncoding(const BackgroundEncoding&) = delete;
    BackgroundEncoding& operator=(const BackgroundEncoding&) = delete;

    void Finish()
    {
        if (!m_thread.joinable()) {
            m_jpeg.EncodeBitmap();
            return;
        }
        m_thread.join();
        if (m_failure)
            std::rethrow_exception(m_failure);
    }

private:
    TJPEGImage& m_jpeg;
    std::thread m_thread;
    std::exception_ptr m_failure;
};

} // namespace

void LoadCommand(TImage& shown, const std::string& fileName)
{
    shown.Picture().LoadFile(fileName);
}

void ConvertCommand(TImage& shown, TImage*& workingImage)
{
    // Only the newest working image is kept: nothing uses an older one.
    if (workingImage) {
        shown.ReleaseOwnedImage(workingImage);
        workingImage = nullptr;
    }
    TImage& working = shown.CreateOwnedImage();
    workingImage = &working;

    // Shares the shown picture's pixels (decoding a JPEG picture first).
    TBitmap& grey = working.Picture().Bitmap();
    grey.Assign(shown.Picture().Graphic());
    // The first write gives the working bitmap pixels of its own.
    ConvertToGrey(working);

    // The JPEG image shares the grey pixels that the shown picture will
    // share after it takes the working picture, so it can be encoded into
    // memory while "test.bmp" is written. Its bytes reach "test.jpg" only
    // after "test.bmp" is written and the grey picture is shown, and its
    // failures surface there too: the files and the window end as they
    // would one step after another.
    auto jpeg = std::make_unique<TJPEGImage>();
    jpeg->Assign(&grey);
    jpeg->EncodeQuality = 70;
    BackgroundEncoding encoding(*jpeg);

    working.Picture().SaveFile("test.bmp");
    shown.SetPicture(working.Picture());

    encoding.Finish();
    jpeg->SaveFile("test.jpg");
}
