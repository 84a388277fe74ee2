// Decoding and encoding the built-in picture (700 x 525, baseline), as the
// window's first paint and the Convert command do them.
#include "picture/TBitmap.h"
#include "picture/TJPEGImage.h"
#include "picture/TStream.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

std::vector<uint8_t> readBuiltinPicture()
{
    std::vector<uint8_t> bytes;
    if (FILE* file = std::fopen(GRISAILLE_BUILTIN_PICTURE, "rb")) {
        uint8_t buffer[65536];
        size_t count;
        while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + count);
        std::fclose(file);
    }
    return bytes;
}

std::unique_ptr<TJPEGImage> readImage(const std::vector<uint8_t>& bytes)
{
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), bytes.size());
    stream.SetPosition(0);
    auto image = std::make_unique<TJPEGImage>();
    image->ReadFromStream(stream);
    return image;
}

// Reading the data (headers only) and decoding it into a 24-bit bitmap.
void decodeBuiltinPicture(benchmark::State& state)
{
    auto bytes = readBuiltinPicture();
    if (bytes.empty()) {
        state.SkipWithError("cannot read the built-in picture");
        return;
    }
    for (auto _ : state) {
        auto image = readImage(bytes);
        benchmark::DoNotOptimize(image->DecodedBitmap().ConstScanLine(0));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(decodeBuiltinPicture)->Unit(benchmark::kMillisecond);

// Encoding the decoded picture at quality 70, as the Convert command does.
void encodeBuiltinPicture(benchmark::State& state)
{
    auto bytes = readBuiltinPicture();
    if (bytes.empty()) {
        state.SkipWithError("cannot read the built-in picture");
        return;
    }
    auto decoded = readImage(bytes);
    const TBitmap& bitmap = decoded->DecodedBitmap();
    for (auto _ : state) {
        TJPEGImage image;
        image.Assign(&bitmap);
        image.EncodeQuality = 70;
        image.EncodeBitmap();
        benchmark::DoNotOptimize(image.Data().Data->ByteCount());
    }
}
BENCHMARK(encodeBuiltinPicture)->Unit(benchmark::kMillisecond);

} // namespace
