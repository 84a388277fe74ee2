// The grey conversion over a picture control, as the Convert command runs it:
// one pixel read and one pixel write through the drawing surface per pixel.
#include "picture/GreyConversion.h"
#include "picture/TBitmap.h"
#include "picture/TImage.h"

#include <benchmark/benchmark.h>

namespace {

void fillWithColours(TBitmap& bitmap)
{
    for (int y = 0; y < bitmap.Height(); ++y) {
        uint8_t* row = bitmap.ScanLine(y);
        for (size_t i = 0; i < bitmap.Stride(); ++i)
            row[i] = static_cast<uint8_t>(i * 7 + static_cast<size_t>(y) * 13);
    }
}

void convertToGrey(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    TBitmap source;
    source.SetPixelFormat(pf24bit);
    source.SetSize(width, height);
    fillWithColours(source);

    for (auto _ : state) {
        TImage image;
        image.Picture().Bitmap().Assign(&source); // Shared: the first write copies.
        ConvertToGrey(image);
        benchmark::DoNotOptimize(image.Picture().Graphic());
    }
    state.counters["ns/pixel"] = benchmark::Counter(static_cast<double>(width) * height,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void greyLevel(benchmark::State& state)
{
    uint32_t colour = 0x123456;
    for (auto _ : state) {
        colour = colour * 1664525u + 1013904223u;
        benchmark::DoNotOptimize(GreyLevel(static_cast<uint8_t>(colour), static_cast<uint8_t>(colour >> 8),
            static_cast<uint8_t>(colour >> 16)));
    }
}

} // namespace

BENCHMARK(convertToGrey)->Args({ 700, 525 })->Args({ 6000, 4000 })->Unit(benchmark::kMillisecond);
BENCHMARK(greyLevel);
