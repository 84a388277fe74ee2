// A picture's stored form from arbitrary bytes: the length byte, the class
// name and the graphic's own data, then the picture written back.
#include "picture/Exceptions.h"
#include "picture/TJPEGImage.h"
#include "picture/TPicture.h"
#include "picture/TStream.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static JPEGModule module;
    TMemoryStream input;
    input.WriteBuffer(data, size);
    input.SetPosition(0);
    TPicture picture;
    try {
        picture.ReadDefinitionData(input);
        TMemoryStream output;
        picture.WriteDefinitionData(output);
    } catch (const Exception&) {
    }
    return 0;
}
