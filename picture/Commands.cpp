#include "Commands.h"

#include "GreyConversion.h"
#include "TBitmap.h"
#include "TImage.h"
#include "TJPEGImage.h"

#include <memory>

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
    working.Picture().Bitmap().Assign(shown.Picture().Graphic());
    // The first write gives the working bitmap pixels of its own.
    ConvertToGrey(working);
    working.Picture().SaveFile("test.bmp");
    shown.SetPicture(working.Picture());

    auto jpeg = std::make_unique<TJPEGImage>();
    jpeg->Assign(shown.Picture().Graphic());
    jpeg->EncodeQuality = 70;
    jpeg->EncodeBitmap();
    jpeg->SaveFile("test.jpg");
}
