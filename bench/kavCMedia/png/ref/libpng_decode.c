/* The reference of the PNG decoding benchmark: libpng reading files from
 * memory to RGBA8 (palette and grey expanded, 16-bit samples cut to 8, tRNS
 * to alpha, a filler alpha of 255), the way an image viewer reads them.
 * Built only when libpng's headers are present; never part of the product.
 *
 *     ref_libpng_decode REPEAT FILE...   prints the processor milliseconds
 *                                        of the best of REPEAT passes over
 *                                        all the files
 */
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

typedef struct {
    const unsigned char *data;
    size_t size, pos;
} Source;

static void readFromMemory(png_structp png, png_bytep out, png_size_t n) {
    Source *s = (Source *)png_get_io_ptr(png);
    if (n > s->size - s->pos) png_error(png, "short");
    memcpy(out, s->data + s->pos, n);
    s->pos += n;
}

static int decodeOne(const unsigned char *data, size_t size, unsigned char **pixels) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
    png_infop info = png_create_info_struct(png);
    Source src = {data, size, 0};
    png_bytep *rows = NULL;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, NULL);
        free(rows);
        return -1;
    }
    png_set_read_fn(png, &src, readFromMemory);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    *pixels = (unsigned char *)realloc(*pixels, (size_t)w * h * 4);
    rows = (png_bytep *)malloc(sizeof(png_bytep) * h);
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = *pixels + (size_t)y * w * 4;
    png_read_image(png, rows);
    png_read_end(png, NULL);
    png_destroy_read_struct(&png, &info, NULL);
    free(rows);
    return 0;
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);  /* processor time: steady on a busy machine */
    return t.tv_sec + t.tv_nsec * 1e-9;
}

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s REPEAT FILE...\n", argv[0]);
        return 2;
    }
    int repeat = atoi(argv[1]), n = argc - 2;
    unsigned char **files = malloc(sizeof(unsigned char *) * n);
    size_t *sizes = malloc(sizeof(size_t) * n);
    for (int i = 0; i < n; ++i) {
        FILE *f = fopen(argv[i + 2], "rb");
        if (!f) return 1;
        fseek(f, 0, SEEK_END);
        sizes[i] = (size_t)ftell(f);
        fseek(f, 0, SEEK_SET);
        files[i] = malloc(sizes[i]);
        if (fread(files[i], 1, sizes[i], f) != sizes[i]) return 1;
        fclose(f);
    }
    unsigned char *pixels = NULL;
    for (int i = 0; i < n; ++i) decodeOne(files[i], sizes[i], &pixels); /* warm up */
    double best = 1e30;
    for (int r = 0; r < repeat; ++r) {
        double t0 = now();
        for (int i = 0; i < n; ++i) decodeOne(files[i], sizes[i], &pixels);
        double t = now() - t0;
        if (t < best) best = t;
    }
    printf("%.4f\n", best * 1000.0);
    return 0;
}
