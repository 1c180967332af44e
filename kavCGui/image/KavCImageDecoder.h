// kavCGui/image/KavCImageDecoder.h
#pragma once
#include "kavCCoreLib/collection/KavCLinkList.h"
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCGui/color/KavCColor.h"
#include "kavCGui/image/KavCGuiImage_Buffer.h"

#include <cstdint>

// Image sources and the decoders that turn them into 32-bit BGRA pixels.
// A source is a pointer to an image descriptor, a path ("/img/a.png", the
// first byte naming a file-system driver) or a symbol text; its first byte
// tells which. Decoders sit in one list, newest first; the first whose info
// and open steps both accept a source decodes it, either into one whole
// picture (`img_data`) or line by line. The built-in decoder takes the
// toolkit's own formats (descriptors and ".bin" files). GUI thread only.

typedef uint8_t kav_img_src_t;
enum : uint8_t {
    KAV_IMG_SRC_DSC = 0,     // a KavCGuiImgDsc_t (its first byte, the header's, is below 0x20)
    KAV_IMG_SRC_PATH = 1,    // a NUL-terminated path, first byte 0x20..0x7F
    KAV_IMG_SRC_SYMBOL = 2,  // UTF-8 text whose first byte is 0x80 or above
    KAV_IMG_SRC_NONE = 3,    // null
};

typedef struct KavCGuiImgDecoder_t KavCGuiImgDecoder_t;
typedef struct KavCGuiImgDecoderDsc_t KavCGuiImgDecoderDsc_t;

// Results are KAV_RES_OK (1) or 0 for a failure.
typedef kav_res_t (*kav_img_decoder_info_f_t)(KavCGuiImgDecoder_t *decoder, const void *src,
                                              KavCGuiImgHeader_t *header);
typedef kav_res_t (*kav_img_decoder_open_f_t)(KavCGuiImgDecoder_t *decoder, KavCGuiImgDecoderDsc_t *dsc);
// `len` 32-bit pixels of row y from column x into buf.
typedef kav_res_t (*kav_img_decoder_read_line_f_t)(KavCGuiImgDecoder_t *decoder, KavCGuiImgDecoderDsc_t *dsc,
                                                   KavCGuiCoord_t x, KavCGuiCoord_t y, KavCGuiCoord_t len,
                                                   uint8_t *buf);
typedef void (*kav_img_decoder_close_f_t)(KavCGuiImgDecoder_t *decoder, KavCGuiImgDecoderDsc_t *dsc);

struct KavCGuiImgDecoder_t {
    kav_img_decoder_info_f_t info_cb;
    kav_img_decoder_open_f_t open_cb;
    kav_img_decoder_read_line_f_t read_line_cb;
    kav_img_decoder_close_f_t close_cb;
};

// One open source.
struct KavCGuiImgDecoderDsc_t {
    KavCGuiImgDecoder_t *decoder;  // the decoder that opened the source
    const void *src;               // for a path: a copy owned by the descriptor
    KavCGuiColor_t color;          // colour of alpha-only and symbol images
    int32_t frame_id;
    kav_img_src_t src_type;
    KavCGuiImgHeader_t header;     // from the decoder's info step
    const uint8_t *img_data;       // the whole picture in 32-bit BGRA, or null: line by line
    uint32_t time_to_open;         // ms the first successful open took (at least 1)
    const char *error_msg;         // a text to show instead of the image
    void *user_data;               // the decoder's own state
};

// Decoders, newest first: each node's payload is the decoder record.
extern KavCLinkList_t _kav_img_decoder_ll;

// Creates the list with the built-in decoder in it (start-up).
void _kav_img_decoder_init(void);
// Frees every decoder (shut-down).
void _kav_img_decoder_deinit(void);

// A new zeroed decoder at the head of the list; null without memory.
KavCGuiImgDecoder_t *kav_img_decoder_create(void);
void kav_img_decoder_delete(KavCGuiImgDecoder_t *decoder);  // null ignored
void kav_img_decoder_set_info_cb(KavCGuiImgDecoder_t *decoder, kav_img_decoder_info_f_t info_cb);
void kav_img_decoder_set_open_cb(KavCGuiImgDecoder_t *decoder, kav_img_decoder_open_f_t open_cb);
void kav_img_decoder_set_read_line_cb(KavCGuiImgDecoder_t *decoder, kav_img_decoder_read_line_f_t read_line_cb);
void kav_img_decoder_set_close_cb(KavCGuiImgDecoder_t *decoder, kav_img_decoder_close_f_t close_cb);

kav_img_src_t kav_img_src_get_type(const void *src);

// The zeroed header is filled by the first decoder whose info step accepts src.
kav_res_t kav_img_decoder_get_info(const void *src, KavCGuiImgHeader_t *header);
// Clears dsc, then opens src with the first decoder that accepts it. On
// failure nothing stays allocated.
kav_res_t kav_img_decoder_open(KavCGuiImgDecoderDsc_t *dsc, const void *src, KavCGuiColor_t color, int32_t frame_id);
kav_res_t kav_img_decoder_read_line(KavCGuiImgDecoderDsc_t *dsc, KavCGuiCoord_t x, KavCGuiCoord_t y,
                                    KavCGuiCoord_t len, uint8_t *buf);
// Releases what the open took; harmless on a closed or cleared descriptor.
void kav_img_decoder_close(KavCGuiImgDecoderDsc_t *dsc);

// The built-in decoder: descriptors, symbols and ".bin" files (the 4-byte
// little-endian header, then exactly the data a descriptor would hold).
kav_res_t kav_img_decoder_built_in_info(KavCGuiImgDecoder_t *decoder, const void *src, KavCGuiImgHeader_t *header);
kav_res_t kav_img_decoder_built_in_open(KavCGuiImgDecoder_t *decoder, KavCGuiImgDecoderDsc_t *dsc);
kav_res_t kav_img_decoder_built_in_read_line(KavCGuiImgDecoder_t *decoder, KavCGuiImgDecoderDsc_t *dsc,
                                             KavCGuiCoord_t x, KavCGuiCoord_t y, KavCGuiCoord_t len, uint8_t *buf);
void kav_img_decoder_built_in_close(KavCGuiImgDecoder_t *decoder, KavCGuiImgDecoderDsc_t *dsc);
