// Decodes a JPEG file with the picture library and writes the decoded bitmap
// as a binary PPM, so that a screenshot of the window can be compared with
// what the program itself decodes.
//
//     grisaille-decode-ppm <picture.jpg> <out.ppm>

#include "picture/Exceptions.h"
#include "picture/TBitmap.h"
#include "picture/TJPEGImage.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // Exactly two arguments are expected, the JPEG path and the output path; anything else prints
    // the usage and exits with 2, apart from the 1 returned for a failed decode or write.
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <picture.jpg> <out.ppm>\n", argv[0]);
        return 2;
    }
    try {
        TJPEGImage jpeg;
        jpeg.LoadFile(argv[1]);
        const TBitmap& bitmap = jpeg.DecodedBitmap();
        const TBitmapImage& image = bitmap.Image();
        std::ofstream out(argv[2], std::ios::binary);
        // The PPM header is the magic P6, then width and height, then 255 as the largest sample
        // value; the binary RGB triplets follow directly after it.
        out << "P6\n" << bitmap.Width() << " " << bitmap.Height() << "\n255\n";
        // One buffer holding a whole output row, three bytes per pixel, is filled and written once
        // for each line.
        std::vector<char> row(static_cast<size_t>(bitmap.Width()) * 3);
        for (int y = 0; y < bitmap.Height(); ++y) {
            const uint8_t* stored = image.Row(y);
            for (int x = 0; x < bitmap.Width(); ++x) {
                uint8_t red, green, blue;
                // Rows of a 24-bit bitmap are stored blue, green, red; any other depth is read as
                // one byte per pixel indexing the colour table, where at() throws
                // std::out_of_range for an index past the table, which the second catch reports.
                if (image.BitsPerPixel() == 24) {
                    blue = stored[3 * x];
                    green = stored[3 * x + 1];
                    red = stored[3 * x + 2];
                } else {
                    const RGBQuad& entry = image.colorTable.at(stored[x]);
                    blue = entry.rgbBlue;
                    green = entry.rgbGreen;
                    red = entry.rgbRed;
                }
                // PPM wants red first, so the stored order is reversed here.
                row[3 * static_cast<size_t>(x)] = static_cast<char>(red);
                row[3 * static_cast<size_t>(x) + 1] = static_cast<char>(green);
                row[3 * static_cast<size_t>(x) + 2] = static_cast<char>(blue);
            }
            out.write(row.data(), static_cast<std::streamsize>(row.size()));
        }
        // The stream sets its failure state instead of throwing when it cannot open or write, so
        // one check after all rows covers every write.
        if (!out)
            throw std::runtime_error(std::string("cannot write ") + argv[2]);
    } catch (const Exception& error) {
        // The picture library's exceptions carry a class name as well as a message, and both are
        // printed.
        std::fprintf(stderr, "%s: %s\n", error.ClassName(), error.Message().c_str());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
