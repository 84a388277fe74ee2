#include "JPEGCodec.h"

#include "Exceptions.h"
#include "Messages.h"
#include "Platform.h"
#include "TBitmap.h"
#include "TStream.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

namespace {

// Compressed data moves between libjpeg and our memory in pieces this big.
constexpr size_t BufferSize = 4096;

// Colours libjpeg may choose when it reduces a picture to eight bits per
// pixel; the rest of the 256-entry table stays 0.
constexpr int ReducedColorCount = 236;

// A picture far larger than its data could describe is refused before
// anything is allocated for it. Every 8 x 8 block of every component costs a
// complete file at least a bit or two, so no real file, even one cut short
// at a tenth of its length, claims more than a few hundred pixels per byte;
// a few hundred bytes claiming 65,500 x 65,500 pixels claim millions. Small
// pictures pass whatever their data, so cut-off files still show.
constexpr uint64_t MaxPixelsPerByte = 1024;
constexpr uint64_t PixelsAlwaysAllowed = uint64_t { 1 } << 24;

// Data with more scans than this is read as if it ended with the header of
// the next scan: its picture shows with the detail those scans carry, as a
// file cut short shows, and a file of thousands of tiny scans cannot keep
// decoding busy for long. Real progressive files have about ten scans.
constexpr int MaxScans = 500;

// The progress monitor reports at most this often.
constexpr uint32_t ProgressInterval = 500;

// libjpeg's error manager with the place to jump back to. error_exit stores
// the message code and jumps; it never throws and never ends the process.
struct ErrorManager {
    jpeg_error_mgr pub {};
    std::jmp_buf jump {};
    int code { 0 };
};

struct ProgressMonitor {
    jpeg_progress_mgr pub {};
    TGraphic* sender { nullptr };
    // Tick count of the last call that got past the 500 ms gate.
    uint32_t lastTick { 0 };
    bool started { false };
    // psStarting reported 0 %, so a running 0 % is not reported again.
    int lastPercent { 0 };
    JDIMENSION lastRow { 0 };
};

// State shared by decoding and encoding jobs. A job is owned by the C++
// function that runs the libjpeg calls; everything with a destructor lives
// here, not in the frames a jump can skip.
struct JobBase {
    JobBase() = default;
    JobBase(const JobBase&) = delete;
    JobBase& operator=(const JobBase&) = delete;

    ErrorManager error;
    ProgressMonitor progress;
    // A C++ failure caught inside a callback (a progress listener's EAbort,
    // a memory stream that cannot grow), rethrown once libjpeg is left.
    std::exception_ptr failure;
};

JobBase& jobOf(j_common_ptr cinfo)
{
    return *static_cast<JobBase*>(cinfo->client_data);
}

[[noreturn]] void throwJpegError(int code)
{
    throw EJPEG(FormatMessage(MessageId::JpegError, { std::to_string(code) }));
}

// What libjpeg may use for whole-picture buffers (progressive data, two-pass
// colour reduction): a quarter of the physical memory. This build of libjpeg
// keeps no backing store, so a picture that needs more fails with EJPEG
// instead of taking the machine's memory.
long memoryBudget()
{
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 256L << 20;
    return pages / 4 * pageSize;
}

// Runs one group of libjpeg calls. An error inside them jumps back here and
// the group ends with false. The step must hold nothing with a destructor:
// the jump skips its frame.
template<typename Job, typename Step>
bool runStep(Job& job, Step&& step)
{
    if (setjmp(job.error.jump) != 0)
        return false;
    step();
    return true;
}

// Throws what made a step fail: the C++ failure caught in a callback, or
// EJPEG with libjpeg's message code.
void check(JobBase& job, bool succeeded)
{
    if (succeeded)
        return;
    if (job.failure)
        std::rethrow_exception(std::exchange(job.failure, nullptr));
    throwJpegError(job.error.code);
}

[[noreturn]] void leaveLibjpeg(JobBase& job)
{
    job.error.code = 0;
    std::longjmp(job.error.jump, 1);
}

} // namespace

extern "C" {

static void errorExit(j_common_ptr cinfo) noexcept
{
    auto* error = reinterpret_cast<ErrorManager*>(cinfo->err);
    error->code = cinfo->err->msg_code;
    std::longjmp(error->jump, 1);
}

// Warnings and traces are neither shown nor counted; libjpeg carries on.
static void emitMessage(j_common_ptr, int) noexcept { }
static void outputMessage(j_common_ptr) noexcept { }
static void formatMessage(j_common_ptr, char* buffer) noexcept { buffer[0] = '\0'; }

static void resetErrorManager(j_common_ptr cinfo) noexcept
{
    cinfo->err->num_warnings = 0;
    cinfo->err->msg_code = 0;
}

// Every 500 ms at most: psRunning with the share of the passes done and, when
// decoding, the rows decoded since the last report.
static void limitScans(j_common_ptr cinfo) noexcept;

static void progressMonitor(j_common_ptr cinfo) noexcept
{
    limitScans(cinfo);
    JobBase& job = jobOf(cinfo);
    ProgressMonitor& monitor = job.progress;
    uint32_t now = Platform::TickCount();
    if (monitor.started && now - monitor.lastTick < ProgressInterval)
        return;
    bool first = !monitor.started;
    monitor.started = true;
    monitor.lastTick = now;
    if (first)
        return;

    const jpeg_progress_mgr& pub = monitor.pub;
    double passes = pub.completed_passes;
    if (pub.pass_limit > 0)
        passes += static_cast<double>(pub.pass_counter) / static_cast<double>(pub.pass_limit);
    int percent = pub.total_passes > 0 ? static_cast<int>(100.0 * passes / pub.total_passes) : 0;
    percent = std::clamp(percent, 0, 100);
    if (percent == monitor.lastPercent)
        return;
    monitor.lastPercent = percent;

    TRect rect;
    if (cinfo->is_decompressor) {
        auto* decompressor = reinterpret_cast<j_decompress_ptr>(cinfo);
        rect.Left = 0;
        rect.Right = static_cast<int>(decompressor->output_width);
        rect.Top = static_cast<int>(monitor.lastRow);
        rect.Bottom = static_cast<int>(decompressor->output_scanline);
        // A new pass has begun: the rest of the picture is new as well.
        if (decompressor->output_scanline < monitor.lastRow)
            rect.Bottom = static_cast<int>(decompressor->output_height);
        monitor.lastRow = decompressor->output_scanline;
    }

    bool failed = false;
    try {
        monitor.sender->Progress(psRunning, static_cast<uint8_t>(percent), rect.Height() >= 4, rect, std::string());
    } catch (...) {
        job.failure = std::current_exception();
        failed = true;
    }
    if (failed)
        leaveLibjpeg(job);
}

} // extern "C"

namespace {

void installErrorManager(JobBase& job, jpeg_common_struct& cinfo)
{
    jpeg_std_error(&job.error.pub);
    job.error.pub.error_exit = errorExit;
    job.error.pub.emit_message = emitMessage;
    job.error.pub.output_message = outputMessage;
    job.error.pub.format_message = formatMessage;
    job.error.pub.reset_error_mgr = resetErrorManager;
    job.error.pub.trace_level = 0;
    cinfo.err = &job.error.pub;
    cinfo.client_data = &job;
}

// Reads the compressed data from memory in pieces of up to 4096 bytes. Past
// the end it warns and supplies an end-of-image marker, so data cut short
// decodes as far as it goes.
struct SourceManager {
    jpeg_source_mgr pub {};
    const uint8_t* data { nullptr };
    size_t size { 0 };
    size_t offset { 0 };
    // The rest of the data was dropped after the last scan allowed.
    bool cut { false };
};

constexpr JOCTET EndOfImage[2] = { 0xFF, JPEG_EOI };

} // namespace

extern "C" {

static void initSource(j_decompress_ptr) noexcept { }

static boolean fillInputBuffer(j_decompress_ptr cinfo) noexcept
{
    auto* source = reinterpret_cast<SourceManager*>(cinfo->src);
    if (source->offset < source->size) {
        size_t count = std::min(BufferSize, source->size - source->offset);
        source->pub.next_input_byte = source->data + source->offset;
        source->pub.bytes_in_buffer = count;
        source->offset += count;
        return TRUE;
    }
    if (source->size == 0)
        ERREXIT(cinfo, JERR_INPUT_EMPTY);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    source->pub.next_input_byte = EndOfImage;
    source->pub.bytes_in_buffer = sizeof EndOfImage;
    return TRUE;
}

// Called between steps of reading the data: past the last scan allowed,
// what remains of the data is dropped, so the next refill meets its end.
static void limitScans(j_common_ptr cinfo) noexcept
{
    if (!cinfo->is_decompressor)
        return;
    auto* decompressor = reinterpret_cast<j_decompress_ptr>(cinfo);
    auto* source = reinterpret_cast<SourceManager*>(decompressor->src);
    if (decompressor->input_scan_number > MaxScans && source && !source->cut) {
        source->cut = true;
        source->offset = source->size;
        source->pub.bytes_in_buffer = 0;
    }
}

static void skipInputData(j_decompress_ptr cinfo, long count) noexcept
{
    if (count <= 0)
        return;
    auto* source = reinterpret_cast<SourceManager*>(cinfo->src);
    auto remaining = static_cast<size_t>(count);
    while (remaining > source->pub.bytes_in_buffer) {
        remaining -= source->pub.bytes_in_buffer;
        fillInputBuffer(cinfo);
    }
    source->pub.next_input_byte += remaining;
    source->pub.bytes_in_buffer -= remaining;
}

static void termSource(j_decompress_ptr) noexcept { }

} // extern "C"

namespace {

struct DecodeJob : JobBase {
    DecodeJob(const uint8_t* data, size_t size, TGraphic* sender)
    {
        installErrorManager(*this, *reinterpret_cast<j_common_ptr>(&cinfo));
        source.data = data;
        source.size = size;
        source.pub.init_source = initSource;
        source.pub.fill_input_buffer = fillInputBuffer;
        source.pub.skip_input_data = skipInputData;
        source.pub.resync_to_restart = jpeg_resync_to_restart;
        source.pub.term_source = termSource;
        progress.sender = sender;
        progress.pub.progress_monitor = progressMonitor;
    }
    // Safe also when creation failed or never ran: the object starts zeroed.
    ~DecodeJob() { jpeg_destroy_decompress(&cinfo); }

    jpeg_decompress_struct cinfo {};
    SourceManager source;
    // Where decoded rows go: the top row and the distance from one row to
    // the next, negative for rows stored bottom-up.
    uint8_t* topRow { nullptr };
    ptrdiff_t rowStep { 0 };
    // Four-component output: one row of samples, converted into the bitmap.
    std::vector<uint8_t> fourComponentRow;
    bool convertFourComponents { false };
    // Adobe files store CMYK inverted: 255 means no ink.
    bool invertedCmyk { false };
};

// Made inside a step: creation can fail in libjpeg.
void createDecompressor(DecodeJob& job, bool withProgress)
{
    jpeg_create_decompress(&job.cinfo);
    job.cinfo.mem->max_memory_to_use = memoryBudget();
    job.cinfo.src = &job.source.pub;
    if (withProgress)
        job.cinfo.progress = &job.progress.pub;
}

// One row of CMYK samples into blue, green, red.
void cmykToBgr(const uint8_t* in, uint8_t* out, JDIMENSION width, bool inverted)
{
    for (JDIMENSION x = 0; x < width; ++x, in += 4, out += 3) {
        unsigned c = in[0], m = in[1], y = in[2], k = in[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        out[0] = static_cast<uint8_t>((y * k + 127) / 255);
        out[1] = static_cast<uint8_t>((m * k + 127) / 255);
        out[2] = static_cast<uint8_t>((c * k + 127) / 255);
    }
}

// Reads every row of the current output pass from the top, each straight
// into its bitmap row. Runs inside a step.
void readRows(DecodeJob& job)
{
    jpeg_decompress_struct& cinfo = job.cinfo;
    while (cinfo.output_scanline < cinfo.output_height) {
        uint8_t* row = job.topRow + static_cast<ptrdiff_t>(cinfo.output_scanline) * job.rowStep;
        JSAMPROW target = job.convertFourComponents ? job.fourComponentRow.data() : row;
        if (jpeg_read_scanlines(&cinfo, &target, 1) != 1)
            break;
        if (job.convertFourComponents)
            cmykToBgr(job.fourComponentRow.data(), row, cinfo.output_width, job.invertedCmyk);
    }
}

// The bitmap's colour table from libjpeg's colour map; entries past the
// map's stay 0.
void setColorTableFromMap(DecodeJob& job, TBitmap& bitmap, TGraphic& sender)
{
    const jpeg_decompress_struct& cinfo = job.cinfo;
    std::vector<RGBQuad> table(256);
    int count = std::clamp(cinfo.actual_number_of_colors, 0, 256);
    for (int i = 0; i < count; ++i) {
        RGBQuad& entry = table[static_cast<size_t>(i)];
        if (cinfo.out_color_components == 1) {
            uint8_t level = cinfo.colormap[0][i];
            entry = { level, level, level, 0 };
        } else if (cinfo.out_color_components == 4) {
            JSAMPLE cmyk[4] = { cinfo.colormap[0][i], cinfo.colormap[1][i], cinfo.colormap[2][i],
                cinfo.colormap[3][i] };
            uint8_t bgr[3];
            cmykToBgr(cmyk, bgr, 1, job.invertedCmyk);
            entry = { bgr[0], bgr[1], bgr[2], 0 };
        } else {
            entry = { cinfo.colormap[2][i], cinfo.colormap[1][i], cinfo.colormap[0][i], 0 };
        }
    }
    bitmap.SetColorTable(table);
    sender.SetPaletteModified(true);
}

void decodeInto(DecodeJob& job, const JPEGCodec::DecodeOptions& options, bool multiScan, TBitmap& bitmap,
    TGraphic& sender)
{
    jpeg_decompress_struct& cinfo = job.cinfo;

    cinfo.scale_num = 1;
    cinfo.scale_denom = 1u << std::clamp(options.scale, 0, 3);
    cinfo.do_block_smoothing = options.blockSmoothing ? TRUE : FALSE;

    // Output colour space: grey on request; otherwise libjpeg's choice for
    // the data, with colour delivered in the bitmap's blue-green-red order.
    // Four components are converted to colour here; libjpeg itself refuses
    // the other counts (JERR_CONVERSION_NOTIMPL) when decoding starts.
    bool fourComponents = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    if (options.greyOutput)
        cinfo.out_color_space = JCS_GRAYSCALE;
    bool grey = cinfo.out_color_space == JCS_GRAYSCALE;
    bool eightBit = options.eightBit || grey;
    if (fourComponents && !grey) {
        cinfo.out_color_space = JCS_CMYK;
    } else if (cinfo.out_color_space == JCS_UNKNOWN || cinfo.out_color_space == JCS_RGB) {
        cinfo.out_color_space = eightBit ? JCS_RGB : JCS_EXT_BGR;
    }
    job.convertFourComponents = cinfo.out_color_space == JCS_CMYK && !eightBit;
    job.invertedCmyk = cinfo.saw_Adobe_marker != FALSE;

    // A kept palette becomes libjpeg's colour map; only three-component
    // output can be mapped to one.
    const TPaletteEntries* palette = options.palette;
    bool paletteGiven = eightBit && palette && !palette->empty() && cinfo.out_color_space == JCS_RGB;

    cinfo.quantize_colors = eightBit ? TRUE : FALSE;
    if (eightBit)
        cinfo.desired_number_of_colors = ReducedColorCount;
    cinfo.dct_method = options.fast ? JDCT_IFAST : JDCT_FLOAT;
    cinfo.two_pass_quantize = options.fast ? FALSE : TRUE;
    cinfo.dither_mode = options.fast ? JDITHER_ORDERED : JDITHER_FS;
    cinfo.do_fancy_upsampling = TRUE;
    cinfo.buffered_image = FALSE;

    // libjpeg reduces colours in two passes only for three-component output.
    bool twoPass = eightBit && !options.fast && cinfo.out_color_space == JCS_RGB && !paletteGiven;
    J_DCT_METHOD finalDct = cinfo.dct_method;
    J_DITHER_MODE finalDither = cinfo.dither_mode;
    bool byScans = options.showScans && multiScan;
    if (byScans) {
        cinfo.enable_2pass_quant = cinfo.two_pass_quantize;
        cinfo.dct_method = JDCT_IFAST;
        cinfo.two_pass_quantize = FALSE;
        cinfo.dither_mode = JDITHER_ORDERED;
        cinfo.buffered_image = TRUE;
    }

    // The format and table are set before the size, so the pixels get them.
    bitmap.SetPixelFormat(eightBit ? pf8bit : pf24bit);
    if (eightBit)
        bitmap.SetColorTable(std::vector<RGBQuad>(256));
    sender.Progress(psStarting, 0, false, TRect {}, std::string());

    try {
        if (paletteGiven) {
            TPaletteEntries table(*palette);
            table.resize(256);
            bitmap.SetColorTable(table);
        }
        // This libjpeg can decode arithmetic coding, but pictures that use it
        // are refused as a libjpeg without it would refuse them.
        if (cinfo.arith_code)
            throwJpegError(JERR_ARITH_NOTIMPL);
        uint64_t pixels = uint64_t { cinfo.image_width } * cinfo.image_height;
        if (pixels > PixelsAlwaysAllowed && pixels / MaxPixelsPerByte > job.source.size)
            throwJpegError(JERR_IMAGE_TOO_BIG);

        check(job, runStep(job, [&] {
            if (paletteGiven) {
                auto count = static_cast<JDIMENSION>(std::min<size_t>(palette->size(), 256));
                cinfo.colormap = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                    count, 3);
                for (JDIMENSION i = 0; i < count; ++i) {
                    const RGBQuad& entry = (*palette)[i];
                    cinfo.colormap[0][i] = entry.rgbRed;
                    cinfo.colormap[1][i] = entry.rgbGreen;
                    cinfo.colormap[2][i] = entry.rgbBlue;
                }
                cinfo.actual_number_of_colors = static_cast<int>(count);
            }
            jpeg_start_decompress(&cinfo);
        }));

        // Rows must take exactly what libjpeg delivers per pixel.
        int expected = eightBit ? 1 : job.convertFourComponents ? 4 : 3;
        if (cinfo.output_components != expected)
            throwJpegError(JERR_CONVERSION_NOTIMPL);

        bitmap.SetSize(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height));
        job.topRow = bitmap.ScanLine(0);
        auto stride = static_cast<ptrdiff_t>(bitmap.Stride());
        job.rowStep = bitmap.Image().header.biHeight > 0 ? -stride : stride;
        if (job.convertFourComponents)
            job.fourComponentRow.resize(static_cast<size_t>(cinfo.output_width) * 4);

        if (byScans) {
            for (;;) {
                int status = 0;
                check(job, runStep(job, [&] { status = jpeg_consume_input(&cinfo); }));
                if (status == JPEG_REACHED_EOI)
                    break;
                check(job, runStep(job, [&] { jpeg_start_output(&cinfo, cinfo.input_scan_number); }));
                if (cinfo.progress->completed_passes == 0 && cinfo.colormap && eightBit && !paletteGiven)
                    setColorTableFromMap(job, bitmap, sender);
                check(job, runStep(job, [&] {
                    readRows(job);
                    jpeg_finish_output(&cinfo);
                }));
            }
            // The last pass at full quality.
            cinfo.dct_method = finalDct;
            cinfo.dither_mode = finalDither;
            if (twoPass) {
                cinfo.two_pass_quantize = TRUE;
                cinfo.colormap = nullptr;
            }
            check(job, runStep(job, [&] { jpeg_start_output(&cinfo, cinfo.input_scan_number); }));
        }

        if (cinfo.quantize_colors && cinfo.colormap && !paletteGiven && (!byScans || twoPass))
            setColorTableFromMap(job, bitmap, sender);

        check(job, runStep(job, [&] {
            readRows(job);
            if (byScans)
                jpeg_finish_output(&cinfo);
            jpeg_finish_decompress(&cinfo);
        }));
    } catch (...) {
        sender.Progress(psEnding, 0, sender.PaletteModified(), TRect {}, std::string());
        throw;
    }
    sender.Progress(psEnding, 100, sender.PaletteModified(), TRect {}, std::string());
}

} // namespace

extern "C" {

static void initDestination(j_compress_ptr cinfo) noexcept;
static boolean emptyOutputBuffer(j_compress_ptr cinfo) noexcept;
static void termDestination(j_compress_ptr cinfo) noexcept;

} // extern "C"

namespace {

// Collects the compressed data in a 4096-byte buffer and appends each full
// buffer, and what is left at the end, to the memory stream.
struct DestinationManager {
    jpeg_destination_mgr pub {};
    TMemoryStream* out { nullptr };
    JOCTET buffer[BufferSize] {};
};

struct EncodeJob : JobBase {
    EncodeJob(TMemoryStream& out, TGraphic& sender)
    {
        installErrorManager(*this, *reinterpret_cast<j_common_ptr>(&cinfo));
        destination.out = &out;
        destination.pub.init_destination = initDestination;
        destination.pub.empty_output_buffer = emptyOutputBuffer;
        destination.pub.term_destination = termDestination;
        progress.sender = &sender;
        progress.pub.progress_monitor = progressMonitor;
    }
    ~EncodeJob() { jpeg_destroy_compress(&cinfo); }

    jpeg_compress_struct cinfo {};
    DestinationManager destination;
};

// Appends count bytes of the buffer; a stream that cannot take them all is
// JERR_FILE_WRITE, one that fails is left with its own exception.
void writeOut(j_compress_ptr cinfo, size_t count) noexcept
{
    auto* destination = reinterpret_cast<DestinationManager*>(cinfo->dest);
    JobBase& job = jobOf(reinterpret_cast<j_common_ptr>(cinfo));
    size_t written = 0;
    bool failed = false;
    try {
        written = count == 0 ? 0 : destination->out->Write(destination->buffer, count);
    } catch (...) {
        job.failure = std::current_exception();
        failed = true;
    }
    if (failed)
        leaveLibjpeg(job);
    if (written != count)
        ERREXIT(cinfo, JERR_FILE_WRITE);
}

} // namespace

extern "C" {

static void initDestination(j_compress_ptr cinfo) noexcept
{
    auto* destination = reinterpret_cast<DestinationManager*>(cinfo->dest);
    destination->pub.next_output_byte = destination->buffer;
    destination->pub.free_in_buffer = BufferSize;
}

static boolean emptyOutputBuffer(j_compress_ptr cinfo) noexcept
{
    writeOut(cinfo, BufferSize);
    initDestination(cinfo);
    return TRUE;
}

static void termDestination(j_compress_ptr cinfo) noexcept
{
    auto* destination = reinterpret_cast<DestinationManager*>(cinfo->dest);
    writeOut(cinfo, BufferSize - destination->pub.free_in_buffer);
}

} // extern "C"

namespace JPEGCodec {

Header ReadHeader(const uint8_t* data, size_t size)
{
    DecodeJob job(data, size, nullptr);
    Header header;
    check(job, runStep(job, [&] {
        createDecompressor(job, false);
        jpeg_read_header(&job.cinfo, TRUE);
        header.multiScan = jpeg_has_multiple_scans(&job.cinfo) != FALSE;
    }));
    header.width = static_cast<int32_t>(job.cinfo.image_width);
    header.height = static_cast<int32_t>(job.cinfo.image_height);
    return header;
}

void Decode(const uint8_t* data, size_t size, const DecodeOptions& options, TBitmap& bitmap, TGraphic& sender)
{
    DecodeJob job(data, size, &sender);
    bool multiScan = false;
    check(job, runStep(job, [&] {
        createDecompressor(job, true);
        jpeg_read_header(&job.cinfo, TRUE);
        multiScan = jpeg_has_multiple_scans(&job.cinfo) != FALSE;
    }));
    decodeInto(job, options, multiScan, bitmap, sender);
}

void Encode(const TBitmap& bitmap, const EncodeOptions& options, TMemoryStream& out, TGraphic& sender)
{
    EncodeJob job(out, sender);
    jpeg_compress_struct& cinfo = job.cinfo;
    auto width = static_cast<JDIMENSION>(bitmap.Width());
    auto height = static_cast<JDIMENSION>(bitmap.Height());
    const uint8_t* topRow = bitmap.ConstScanLine(0);
    auto stride = static_cast<ptrdiff_t>(bitmap.Stride());
    ptrdiff_t rowStep = bitmap.Image().header.biHeight > 0 ? -stride : stride;
    int quality = std::clamp(options.quality, 1, 100);

    check(job, runStep(job, [&] {
        jpeg_create_compress(&cinfo);
        cinfo.mem->max_memory_to_use = memoryBudget();
        cinfo.dest = &job.destination.pub;
        cinfo.progress = &job.progress.pub;
        cinfo.image_width = width;
        cinfo.image_height = height;
        // The rows are handed over as they lie: blue, green, red.
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_EXT_BGR;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, quality, TRUE);
        cinfo.dct_method = JDCT_FLOAT;
        if (options.greyOutput)
            jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
        if (options.multiScan)
            jpeg_simple_progression(&cinfo);
    }));

    sender.Progress(psStarting, 0, false, TRect {}, std::string());
    try {
        check(job, runStep(job, [&] {
            jpeg_start_compress(&cinfo, TRUE);
            while (cinfo.next_scanline < cinfo.image_height) {
                // libjpeg only reads the rows it is given.
                auto* row = const_cast<JSAMPLE*>(topRow + static_cast<ptrdiff_t>(cinfo.next_scanline) * rowStep);
                jpeg_write_scanlines(&cinfo, &row, 1);
            }
            jpeg_finish_compress(&cinfo);
        }));
    } catch (...) {
        sender.Progress(psEnding, 0, false, TRect {}, std::string());
        throw;
    }
    sender.Progress(psEnding, 100, false, TRect {}, std::string());
}

int32_t ScaledSize(int32_t fullSize, int scale)
{
    if (fullSize <= 0)
        return fullSize;
    int64_t denominator = int64_t { 1 } << std::clamp(scale, 0, 3);
    return static_cast<int32_t>((fullSize + denominator - 1) / denominator);
}

} // namespace JPEGCodec
