// What a hostile "flo.jpg" meets: read into a JPEG image, decoded, turned
// grey through a picture control, encoded at quality 70, and written as BMP.
#include "picture/GreyConversion.h"
#include "picture/TBitmap.h"
#include "picture/TImage.h"
#include "picture/TJPEGImage.h"
#include "picture/TStream.h"
#include "picture/Exceptions.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static JPEGModule module;
    TMemoryStream input;
    input.WriteBuffer(data, size);
    input.SetPosition(0);

    TImage shown;
    try {
        auto jpeg = std::make_unique<TJPEGImage>();
        jpeg->ReadFromStream(input);
        // Large pictures are legal but slow; the fuzzer spends its time on
        // the many small ones instead. Tests cover the size rules.
        if (static_cast<int64_t>(jpeg->Width()) * jpeg->Height() > (int64_t { 1 } << 20))
            return 0;
        shown.Picture().SetGraphic(jpeg.get());

        TImage working;
        working.Picture().Bitmap().Assign(shown.Picture().Graphic());
        ConvertToGrey(working);
        TMemoryStream bmp;
        working.Picture().Bitmap().WriteBitmapFile(bmp, false);

        TJPEGImage encoded;
        encoded.Assign(working.Picture().Graphic());
        encoded.EncodeQuality = 70;
        encoded.EncodeBitmap();
        TMemoryStream jpg;
        encoded.WriteToStream(jpg);
    } catch (const Exception&) {
        // Every refusal is an Exception with its message; anything else,
        // a crash or a sanitizer report, is a finding.
    }
    return 0;
}
