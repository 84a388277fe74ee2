// The window's Convert handler, run headless (offscreen) in the real main
// window, against the same command without a window. Both start from a
// decoded picture, so the figures show the cost of the window layer over the
// grey conversion and the two files: the per-pixel drawing-surface path with
// its notifications, and the repaint requests.
#include "BenchPictures.h"

#include "PictureControl.h"
#include "TApplication.h"
#include "Unit1.h"
#include "picture/Commands.h"
#include "picture/TImage.h"

#include <benchmark/benchmark.h>


namespace {

using namespace BenchPictures;


// A picture holder's graphic: a JPEG image that has decoded its data.
void showDecoded(TImage& image, const Bytes& bytes)
{
    auto jpeg = jpegOf(bytes);
    jpeg->DecodedBitmap();
    image.Picture().SetGraphic(jpeg.get()); // Shares the decoded pixels.
}

void windowConvert(benchmark::State& state)
{
    ScratchFolder folder;
    Bytes bytes = picture(state.range(0));
    state.SetLabel(label(state.range(0)));
    auto* application = static_cast<TApplication*>(QCoreApplication::instance());
    TForm1* form = application->CreateForm<TForm1>();
    for (auto _ : state) {
        state.PauseTiming();
        showDecoded(form->Image1->Model(), bytes);
        state.ResumeTiming();
        form->Button1Click(nullptr);
    }
    application->ReleaseMainForm();
}

void headlessConvert(benchmark::State& state)
{
    ScratchFolder folder;
    Bytes bytes = picture(state.range(0));
    state.SetLabel(label(state.range(0)));
    TImage shown;
    TImage* working = nullptr;
    for (auto _ : state) {
        state.PauseTiming();
        showDecoded(shown, bytes);
        state.ResumeTiming();
        ConvertCommand(shown, working);
    }
}

} // namespace

BENCHMARK(windowConvert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(headlessConvert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication::PrepareEnvironment();
    static int qtArgc = 1;
    static char* qtArgv[] = { argv[0], nullptr };
    TApplication application(qtArgc, qtArgv);
    JPEGModule jpegModule;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
