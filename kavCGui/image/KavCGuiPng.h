// kavCGui/image/KavCGuiPng.h
#pragma once
#include "kavCGui/image/KavCImageDecoder.h"

// The GUI's PNG decoder: PNG files (paths ending in "png") and PNG bytes in
// an image descriptor, decoded whole into 32-bit BGRA by the still-image
// library's reader. A picture opens only when it decodes to exactly the size
// its header announced, and only below 2048 pixels a side.

// Registers one more PNG decoder at the head of the decoder list; null
// without memory.
KavCGuiImgDecoder_t *kav_gui_png_init(void);

// The PNG decoder's steps, for tests and for callers that assemble a decoder.
kav_res_t kav_gui_png_decoder_info(KavCGuiImgDecoder_t *decoder, const void *src, KavCGuiImgHeader_t *header);
kav_res_t kav_gui_png_decoder_open(KavCGuiImgDecoder_t *decoder, KavCGuiImgDecoderDsc_t *dsc);
void kav_gui_png_decoder_close(KavCGuiImgDecoder_t *decoder, KavCGuiImgDecoderDsc_t *dsc);

// A file of more than this many bytes is not read into memory.
#define KAV_GUI_PNG_MAX_FILE_BYTES (64u * 1024u * 1024u)
