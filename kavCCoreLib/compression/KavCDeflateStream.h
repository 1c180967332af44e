// kavCCoreLib/compression/KavCDeflateStream.h
#pragma once
#include "kavCCoreLib/io/KavCStream.h"

// Raw deflate as streams. The reader decodes the whole deflate data of its
// base on the first read (at most KAV_STREAM_PROP_MAX_TOTAL_OUT bytes, 64 MiB
// when that is not set) and then hands it out; the writer keeps every byte
// written and compresses them into its base on close. Only the in-house
// backend (1) runs; the external library's (0) answers KAV_UNSUPPORTED.

typedef struct kav_c_io_stream_deflate_reader_s {
    kav_c_stream stream;  // `base` is the compressed input
    uint8_t buffer[32767];  // the external library's input buffer
    int64_t total_in;
    int64_t total_out;
    int64_t max_total_in;  // stored and reported, limits nothing
    int64_t max_total_out;
    int8_t initialized;
    int32_t window_bits;
    int32_t error;
    int32_t backend;
    uint8_t *inhouse_output;
    uint32_t inhouse_output_len;
    uint32_t inhouse_output_pos;
    bool inhouse_ran;
} kav_c_io_stream_deflate_reader;

typedef struct kav_c_io_stream_deflate_writer_s {
    kav_c_stream stream;  // `base` receives the compressed output
    uint8_t buffer[32767];  // the external library's output buffer
    int32_t buffer_len;
    int64_t total_in;
    int64_t total_out;
    int8_t initialized;
    int16_t level;
    int32_t window_bits;
    int32_t error;
    int32_t backend;
    uint8_t *inhouse_input;
    uint32_t inhouse_input_len;
    uint32_t inhouse_input_cap;
} kav_c_io_stream_deflate_writer;

enum : uint32_t { KAV_DEFLATE_READER_DEFAULT_MAX_OUT = 64u * 1024 * 1024 };

extern kav_c_stream_vtbl KavCIoStream_Deflate_Reader_vtbl;
extern kav_c_stream_vtbl KavCIoStream_Deflate_Writer_vtbl;

void *KavCIoStream_Deflate_Reader_create(void **stream);
void KavCIoStream_Deflate_Reader_delete(void **stream);
kav_c_stream_vtbl *KavCIoStream_Deflate_Reader_get_interface(void);

void *KavCIoStream_Deflate_Writer_create(void **stream);
void KavCIoStream_Deflate_Writer_delete(void **stream);
kav_c_stream_vtbl *KavCIoStream_Deflate_Writer_get_interface(void);
