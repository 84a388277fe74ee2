/*
 * Builds and caches the picture bytes that benchmarks take, and provides a scratch working folder.
 * builtin and large each keep their bytes in a function-local static, so the file is read, or the
 * large picture resampled and encoded, only once per process, and later calls return a copy.
 * picture and label map argument 0 to the built-in picture and any other value to the large one.
 */
#pragma once

// Pictures the benchmarks work on: the built-in photograph, and a
// 24-megapixel photograph made from it (enlarged bilinearly to 6000 x 4000
// and encoded at quality 90, 4:2:0), or the file GRISAILLE_LARGE_PICTURE
// names.

#include "picture/TBitmap.h"
#include "picture/TJPEGImage.h"
#include "picture/TStream.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace BenchPictures {

using Bytes = std::vector<uint8_t>;

inline Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file gives empty bytes rather than an error.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline Bytes builtin()
{
    static const Bytes bytes = readFile(GRISAILLE_BUILTIN_PICTURE);
    return bytes;
}

inline std::unique_ptr<TJPEGImage> jpegOf(const Bytes& bytes)
{
    TMemoryStream in;
    in.WriteBuffer(bytes.data(), bytes.size());
    in.SetPosition(0);
    auto jpeg = std::make_unique<TJPEGImage>();
    jpeg->ReadFromStream(in);
    return jpeg;
}

inline Bytes large()
{
    static const Bytes bytes = [] {
        if (const char* path = std::getenv("GRISAILLE_LARGE_PICTURE"))
            return readFile(path);
        auto small = jpegOf(builtin());
        const TBitmap& from = small->DecodedBitmap();
        TBitmap to;
        to.SetPixelFormat(pf24bit);
        to.SetSize(6000, 4000);
        const int sw = from.Width();
        const int sh = from.Height();
        for (int y = 0; y < 4000; ++y) {
            // Maps the output pixel's centre into source coordinates. With sh 525, y 2000 gives fy
            // of about 262.07, so y0 is 262 and wy about 0.07. Near the top fy goes negative, so
            // the row is clamped to 0 with weight 0.
            double fy = (y + 0.5) * sh / 4000 - 0.5;
            int y0 = fy < 0 ? 0 : static_cast<int>(fy);
            // On the last source row y1 stays at y0, so the read never goes past the bitmap.
            int y1 = y0 + 1 < sh ? y0 + 1 : y0;
            double wy = fy - y0 < 0 ? 0 : fy - y0;
            const uint8_t* r0 = from.ConstScanLine(y0);
            const uint8_t* r1 = from.ConstScanLine(y1);
            uint8_t* out = to.ScanLine(y);
            for (int x = 0; x < 6000; ++x) {
                double fx = (x + 0.5) * sw / 6000 - 0.5;
                int x0 = fx < 0 ? 0 : static_cast<int>(fx);
                int x1 = x0 + 1 < sw ? x0 + 1 : x0;
                double wx = fx - x0 < 0 ? 0 : fx - x0;
                for (int c = 0; c < 3; ++c) {
                    double top = r0[3 * x0 + c] * (1 - wx) + r0[3 * x1 + c] * wx;
                    double bottom = r1[3 * x0 + c] * (1 - wx) + r1[3 * x1 + c] * wx;
                    // Adding 0.5 before truncating rounds to the nearest value.
                    out[3 * x + c] = static_cast<uint8_t>(top * (1 - wy) + bottom * wy + 0.5);
                }
            }
        }
        TJPEGImage jpeg;
        jpeg.Assign(&to);
        jpeg.EncodeQuality = 90;
        jpeg.EncodeBitmap();
        TMemoryStream out;
        jpeg.WriteToStream(out);
        return Bytes(out.Memory(), out.Memory() + out.ByteCount());
    }();
    return bytes;
}

// A folder of its own as the working directory, so the files a benchmark
// writes land on the real file system and go with it.
struct ScratchFolder {
    ScratchFolder()
    {
        // The process id in the name keeps concurrent benchmark runs apart.
        path = std::filesystem::temp_directory_path() / ("grisaille-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
        previous = std::filesystem::current_path();
        std::filesystem::current_path(path);
    }
    ~ScratchFolder()
    {
        // Restores the previous directory before removing the folder, so the process is not left
        // in a deleted directory.
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(path);
    }
    std::filesystem::path path;
    std::filesystem::path previous;
};

inline Bytes picture(int64_t which) { return which == 0 ? builtin() : large(); }
inline const char* label(int64_t which) { return which == 0 ? "built-in 700x525" : "6000x4000"; }

} // namespace BenchPictures
