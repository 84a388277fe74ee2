/*
 * The Convert work and nothing else, as a yardstick for grisaille-convert:
 * decode a JPEG file with the program's parameters, turn every pixel grey by
 * the same rule, write test.bmp in one write and test.jpg at quality 70.
 * It must write the same bytes as grisaille-convert.
 *
 * Usage: grisaille-reference INPUT   (files go to the working directory)
 *
 * With GRISAILLE_REFERENCE_HUGE_PAGES set in the environment, the pixel
 * buffers are aligned for huge pages and asked to get them, as the
 * program's own pixel memory is.
 */
#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>
#include <sys/mman.h>

/* Products of an 8-bit sample and a 64-bit significand shifted left by 3 need up to 75 bits, so
   the grey rule works in 128 bits. */
typedef unsigned __int128 u128;

/* The libjpeg manager comes first, so the cinfo->err pointer can be cast back to this struct to
   reach the jump buffer. */
struct error_mgr {
    struct jpeg_error_mgr pub;
    jmp_buf jump;
};

/* Replaces libjpeg's default, which ends the process: control returns to the setjmp in decode or
   encode, which destroys the object and returns 0. */
static void error_exit(j_common_ptr cinfo)
{
    struct error_mgr* err = (struct error_mgr*)cinfo->err;
    longjmp(err->jump, 1);
}

/* Warnings, such as data cut short, are dropped and libjpeg carries on. */
static void ignore_message(j_common_ptr cinfo, int level)
{
    (void)cinfo;
    (void)level;
}

/* The grey rule: whole multiples of 2^-67, each step rounded to 64 bits. */
static u128 round64(u128 v)
{
    /* Bit length by shifting, at most 128 steps; zero gives 0 and is returned unchanged. */
    int len = 0;
    for (u128 t = v; t; t >>= 1)
        ++len;
    if (len <= 64)
        return v;
    /* Example: a 66-bit value gives shift 2 and half 2; a rest of 2 rounds up only when the kept
       part is odd. */
    int shift = len - 64;
    u128 kept = v >> shift, rest = v & (((u128)1 << shift) - 1), half = (u128)1 << (shift - 1);
    if (rest > half || (rest == half && (kept & 1)))
        ++kept;
    return kept << shift;
}

/* Reached only on an exact tie of the hundredths sum; it repeats GreyLevelExact's five rounded
   steps with the same weights, in units of 2^-67. */
static uint8_t grey_on_half(unsigned r, unsigned g, unsigned b)
{
    u128 p = round64(r * ((u128)0x999999999999999AULL << 2));
    u128 q = round64(g * ((u128)0x970A3D70A3D70A3DULL << 3));
    u128 s = round64(p + q);
    u128 t = round64(s + round64(b * (u128)0xE147AE147AE147AEULL));
    /* The integer part and the fraction; half is 2^66 units, which is 0.5. */
    u128 whole = t >> 67, rest = t & (((u128)1 << 67) - 1), half = (u128)1 << 66;
    if (rest > half || (rest == half && (whole & 1)))
        ++whole;
    return (uint8_t)whole;
}

static inline uint8_t grey(unsigned r, unsigned g, unsigned b)
{
    /* n is 100 times the weighted sum, exactly. For (1,1,1), n is 100, which gives 1; for (5,0,0),
       n is 150, a tie at 1.5, so the 64-bit rule decides. */
    unsigned n = 30 * r + 59 * g + 11 * b;
    return n % 100 != 50 ? (uint8_t)((n + 50) / 100) : grey_on_half(r, g, b);
}

/* Little-endian, as the BMP header fields require. */
static void put32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

/* Returns main's exit status of 1. */
static int fail(const char* what)
{
    fprintf(stderr, "grisaille-reference: %s\n", what);
    return 1;
}

/* Zeroed pixel memory, on huge pages when asked for. */
static void* pixel_memory(size_t size)
{
    /* Buffers under 1 MiB, or any buffer without the variable, come from calloc. Otherwise the
       size is rounded up to whole 2 MiB: 3,000,000 bytes becomes 4,194,304. Only the bytes asked
       for are zeroed. */
    const size_t huge = (size_t)2 << 20;
    if (!getenv("GRISAILLE_REFERENCE_HUGE_PAGES") || size < huge / 2)
        return calloc(size, 1);
    size_t rounded = (size + huge - 1) / huge * huge;
    void* memory = NULL;
    if (posix_memalign(&memory, huge, rounded) != 0)
        return NULL;
    madvise(memory, rounded, MADV_HUGEPAGE);
    memset(memory, 0, size);
    return memory;
}

/* Rows are padded to 4 bytes; the table holds blue, green, red and a zero byte per entry, as a BMP
   colour table does, and is filled only for grey pictures. */
struct picture {
    int width, height, greyscale;
    size_t stride;
    uint8_t* pixels;
    uint8_t table[256][4];
};

/* Decodes with the program's parameters; rows bottom-up, blue-green-red. */
static int decode(unsigned char* data, unsigned long size, struct picture* pic)
{
    struct jpeg_decompress_struct d;
    struct error_mgr derr;
    /* Zeroing leaves table entries past libjpeg's colour count at black. */
    memset(pic, 0, sizeof *pic);
    d.err = jpeg_std_error(&derr.pub);
    derr.pub.error_exit = error_exit;
    derr.pub.emit_message = ignore_message;
    if (setjmp(derr.jump)) {
        jpeg_destroy_decompress(&d);
        return 0;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, data, size);
    jpeg_read_header(&d, TRUE);
    /* Grey files are reduced to 236 indexed colours with Floyd-Steinberg dithering. Colour files
       come out blue-green-red (a libjpeg-turbo extension), the order of 24-bit BMP rows. */
    pic->greyscale = d.num_components == 1;
    d.dct_method = JDCT_FLOAT;
    d.do_fancy_upsampling = TRUE;
    d.do_block_smoothing = TRUE;
    d.two_pass_quantize = TRUE;
    d.dither_mode = JDITHER_FS;
    if (pic->greyscale) {
        d.out_color_space = JCS_GRAYSCALE;
        d.quantize_colors = TRUE;
        d.desired_number_of_colors = 236;
    } else {
        d.out_color_space = JCS_EXT_BGR;
    }
    jpeg_start_decompress(&d);
    pic->width = (int)d.output_width;
    pic->height = (int)d.output_height;
    /* Bits per row rounded up to a multiple of 32. For width 10: at 24 bits, 271/32 = 8 words,
       which is 32 bytes with 2 of padding; at 8 bits, 12 bytes. */
    pic->stride = ((size_t)pic->width * (pic->greyscale ? 8 : 24) + 31) / 32 * 4;
    pic->pixels = pixel_memory(pic->stride * (size_t)pic->height);
    /* Jumps to the error path, so a failed allocation is reported as a JPEG error. */
    if (!pic->pixels)
        longjmp(derr.jump, 1);
    while (d.output_scanline < d.output_height) {
        /* Scanline 0 goes into the last row, so the rows lie bottom-up. */
        JSAMPROW row = pic->pixels + (size_t)(pic->height - 1 - (int)d.output_scanline) * pic->stride;
        jpeg_read_scanlines(&d, &row, 1);
    }
    if (pic->greyscale) {
        /* For one-component output, colormap[0] holds each palette entry's grey level. */
        for (int i = 0; i < d.actual_number_of_colors; ++i)
            pic->table[i][0] = pic->table[i][1] = pic->table[i][2] = d.colormap[0][i];
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return 1;
}

/* Encodes bottom-up blue-green-red rows at quality 70. */
static int encode(uint8_t* rgb, size_t stride, int width, int height, unsigned char** out, unsigned long* out_size)
{
    struct jpeg_compress_struct c;
    struct error_mgr cerr;
    c.err = jpeg_std_error(&cerr.pub);
    cerr.pub.error_exit = error_exit;
    cerr.pub.emit_message = ignore_message;
    if (setjmp(cerr.jump)) {
        jpeg_destroy_compress(&c);
        return 0;
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, out, out_size);
    c.image_width = (JDIMENSION)width;
    c.image_height = (JDIMENSION)height;
    /* jpeg_set_defaults chooses its settings from in_color_space, so it sees plain RGB; the rows
       are then declared blue-green-red, as they lie. */
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    c.in_color_space = JCS_EXT_BGR;
    /* TRUE keeps the quantisation tables within baseline limits. */
    jpeg_set_quality(&c, 70, TRUE);
    c.dct_method = JDCT_FLOAT;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = rgb + (size_t)(height - 1 - (int)c.next_scanline) * stride;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return 1;
}

int main(int argc, char** argv)
{
    if (argc != 2)
        return fail("usage: grisaille-reference INPUT");

    FILE* in = fopen(argv[1], "rb");
    if (!in)
        return fail("cannot open the input");
    fseek(in, 0, SEEK_END);
    long size = ftell(in);
    fseek(in, 0, SEEK_SET);
    unsigned char* data = malloc((size_t)size);
    if (!data || fread(data, 1, (size_t)size, in) != (size_t)size)
        return fail("cannot read the input");
    fclose(in);

    struct picture pic;
    if (!decode(data, (unsigned long)size, &pic))
        return fail("JPEG error");
    int width = pic.width, height = pic.height, greyscale = pic.greyscale, bits = greyscale ? 8 : 24;
    size_t stride = pic.stride, image_size = stride * (size_t)height;
    uint8_t* pixels = pic.pixels;
    uint8_t(*table)[4] = pic.table;

    /* Grey. A grey table maps each entry to the first entry of its grey. */
    if (greyscale) {
        /* Each entry of a grey table has equal components, so its grey is its own level. The
           strict < picks the first entry at distance 0, so an entry of level 128 maps to the
           lowest index holding 128. */
        uint8_t map[256];
        for (int i = 0; i < 256; ++i) {
            uint8_t g = grey(table[i][2], table[i][1], table[i][0]);
            int best = 0, best_distance = 1 << 30;
            for (int j = 0; j < 256; ++j) {
                int dr = table[j][2] - g, dg = table[j][1] - g, db = table[j][0] - g;
                int distance = dr * dr + dg * dg + db * db;
                if (distance < best_distance) {
                    best = j;
                    best_distance = distance;
                }
            }
            map[i] = (uint8_t)best;
        }
        for (int y = 0; y < height; ++y) {
            uint8_t* p = pixels + (size_t)y * stride;
            for (int x = 0; x < width; ++x)
                p[x] = map[p[x]];
        }
    } else {
        /* Pixels are blue, green, red; the padding bytes are left as they are. */
        for (int y = 0; y < height; ++y) {
            uint8_t* p = pixels + (size_t)y * stride;
            for (int x = 0; x < width; ++x, p += 3)
                p[0] = p[1] = p[2] = grey(p[2], p[1], p[0]);
        }
    }

    /* test.bmp: headers, the table, then the pixels in one write. */
    size_t colors = greyscale ? 256 : 0;
    /* The pixel data starts after 54 header bytes, plus 1024 table bytes for grey. For a 10 x 2
       colour picture: 64 pixel bytes and a file of 118 bytes. Fields left out stay zero,
       compression among them. */
    uint32_t off_bits = (uint32_t)(14 + 40 + 4 * colors);
    uint8_t header[14 + 40] = { 'B', 'M' };
    put32(header + 2, off_bits + (uint32_t)image_size);
    put32(header + 10, off_bits);
    put32(header + 14, 40);
    put32(header + 18, (uint32_t)width);
    put32(header + 22, (uint32_t)height);
    header[26] = 1;
    header[28] = (uint8_t)bits;
    put32(header + 34, (uint32_t)image_size);
    put32(header + 46, (uint32_t)colors);
    FILE* bmp = fopen("test.bmp", "wb");
    if (!bmp)
        return fail("cannot create test.bmp");
    /* Unbuffered, so the pixels reach the file in a single write call. */
    setvbuf(bmp, NULL, _IONBF, 0);
    if (fwrite(header, 1, sizeof header, bmp) != sizeof header
        || (colors && fwrite(table, 4, colors, bmp) != colors)
        || fwrite(pixels, 1, image_size, bmp) != image_size)
        return fail("cannot write test.bmp");
    fclose(bmp);

    /* test.jpg at quality 70, from 24-bit rows (a grey table expanded). */
    uint8_t* rgb = pixels;
    size_t rgb_stride = stride;
    if (greyscale) {
        /* The grey picture is expanded through its table into 24-bit rows; the table is already in
           blue-green-red order. */
        rgb_stride = ((size_t)width * 24 + 31) / 32 * 4;
        rgb = pixel_memory(rgb_stride * (size_t)height);
        if (!rgb)
            return fail("out of memory");
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const uint8_t* e = table[pixels[(size_t)y * stride + (size_t)x]];
                uint8_t* p = rgb + (size_t)y * rgb_stride + 3 * (size_t)x;
                p[0] = e[0];
                p[1] = e[1];
                p[2] = e[2];
            }
        }
    }
    /* jpeg_mem_dest allocates out and grows it as needed; it is released with free below. */
    unsigned char* out = NULL;
    unsigned long out_size = 0;
    if (!encode(rgb, rgb_stride, width, height, &out, &out_size))
        return fail("JPEG error while encoding");
    FILE* jpg = fopen("test.jpg", "wb");
    /* fclose is checked because it is the call that completes the file. */
    if (!jpg || fwrite(out, 1, out_size, jpg) != out_size || fclose(jpg) != 0)
        return fail("cannot write test.jpg");
    free(out);
    /* A separate buffer exists only for grey pictures. */
    if (rgb != pixels)
        free(rgb);
    free(pixels);
    free(data);
    return 0;
}
