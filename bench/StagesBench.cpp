// The stages of one Convert, each alone, on the built-in picture (0) and a
// 24-megapixel photograph (1): decoding, the grey conversion through a
// picture control, writing the BMP file, encoding at quality 70, and the
// whole command as the window runs it.
#include "BenchPictures.h"

#include "picture/Commands.h"
#include "picture/GreyConversion.h"
#include "picture/TImage.h"

#include <benchmark/benchmark.h>


namespace {

using namespace BenchPictures;


void decode(benchmark::State& state)
{
    JPEGModule module;
    Bytes bytes = picture(state.range(0));
    state.SetLabel(label(state.range(0)));
    for (auto _ : state) {
        auto jpeg = jpegOf(bytes);
        benchmark::DoNotOptimize(&jpeg->DecodedBitmap());
    }
}

void grey(benchmark::State& state)
{
    JPEGModule module;
    auto jpeg = jpegOf(picture(state.range(0)));
    TBitmap& decoded = jpeg->DecodedBitmap();
    state.SetLabel(label(state.range(0)));
    for (auto _ : state) {
        TImage working;
        working.Picture().Bitmap().Assign(&decoded);
        ConvertToGrey(working); // Includes the private copy of the pixels.
    }
    state.counters["ns/pixel"] = benchmark::Counter(static_cast<double>(decoded.Width()) * decoded.Height(),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void writeBmp(benchmark::State& state)
{
    JPEGModule module;
    ScratchFolder folder;
    auto jpeg = jpegOf(picture(state.range(0)));
    TBitmap bitmap;
    bitmap.Assign(&jpeg->DecodedBitmap());
    state.SetLabel(label(state.range(0)));
    for (auto _ : state)
        bitmap.SaveFile("test.bmp");
}

void encode(benchmark::State& state)
{
    JPEGModule module;
    auto source = jpegOf(picture(state.range(0)));
    state.SetLabel(label(state.range(0)));
    for (auto _ : state) {
        TJPEGImage jpeg;
        jpeg.Assign(&source->DecodedBitmap());
        jpeg.EncodeQuality = 70;
        jpeg.EncodeBitmap();
    }
}

void convertCommand(benchmark::State& state)
{
    JPEGModule module;
    ScratchFolder folder;
    Bytes bytes = picture(state.range(0));
    state.SetLabel(label(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        TImage shown;
        shown.Picture().SetGraphic(jpegOf(bytes).get());
        TImage* working = nullptr;
        state.ResumeTiming();
        ConvertCommand(shown, working); // Decodes, converts, writes both files.
    }
}

} // namespace

BENCHMARK(decode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(grey)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(writeBmp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(encode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(convertCommand)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
