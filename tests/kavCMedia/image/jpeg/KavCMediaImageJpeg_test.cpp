// tests/kavCMedia/image/jpeg/KavCMediaImageJpeg_test.cpp
// The JPEG facade: probing, the encoding entry points and their backends,
// files written whole through the durable write, the library stubs.
#include "kavCMedia/image/jpeg/KavCMediaImageJpeg.h"

#include "KavTestSupport.h"
#include "kavCCoreLib/io/KavCFilePlatform_internal.h"
#include "kavCCoreLib/io/KavCFileStream.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Drives JPEG encoding and decoding through the public entry points and holds the encoded results
// against encodeDirect, which calls the encoder itself. Buffer owns one picture for the length of
// a test, and Smooth refills it with gentle ramps where a lossy result has to stay close to its
// source. Encoded blocks pass through take, which copies and frees them. Standard output is
// captured in places, so the tests can tell silent refusals from those that print a line. The file
// tests work in temporary folders and also force allocation and folder-flush failures.
struct Buffer {
    KavCMedia_ImageBuffer_t *p;
    Buffer(uint32_t w, uint32_t h) : p(KavCMedia_ImageBuffer_create(w, h)) {
        for (size_t i = 0; i < size_t{w} * h * 4; ++i) p->data[i] = static_cast<uint8_t>(i * 13 + i / 7);
    }
    ~Buffer() { KavCMedia_ImageBuffer_destroy(&p); }
    // A copy would hold the same pointer, and both destructors would then destroy one picture.
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
};

// Takes over an encoder result: the bytes are copied into a vector and the block is released, so
// the caller's pointer is dead afterwards and may be reused for the next call.
std::vector<uint8_t> take(uint8_t *data, uint32_t size) {
    std::vector<uint8_t> v(data, data + size);
    kav_mem_free(data);
    return v;
}

// The reference encoding. It starts from the encoder's defaults and changes just quality and
// profile, so an entry point that altered another setting would produce different bytes. Leaving
// out the last two arguments means no profile.
std::vector<uint8_t> encodeDirect(const KavCMedia_ImageBuffer_t *b, int quality, const uint8_t *icc = nullptr,
                                  uint32_t iccSize = 0) {
    KavCMedia_JpegEncodeOptions_t o;
    KavCMedia_JpegEncoder_defaults(&o);
    o.quality = quality;
    o.iccProfile = icc;
    o.iccProfileSize = iccSize;
    uint8_t *out = nullptr;
    size_t n = 0;
    // A non-fatal check, since the fatal ASSERT macros can only be used in functions returning
    // void.
    EXPECT_EQ(KavCMedia_JpegEncoder_encode(b->data, b->width, b->height, 4, size_t{b->width} * 4, &o, &out, &n), KAV_OK);
    return take(out, static_cast<uint32_t>(n));
}

TEST(KavCMediaImageJpeg, Probe) {
    const uint8_t soi[3] = {0xFF, 0xD8, 0xFF};
    EXPECT_TRUE(KavCMedia_ImageJpeg_probe(soi, 2));
    EXPECT_FALSE(KavCMedia_ImageJpeg_probe(soi, 1));
    EXPECT_FALSE(KavCMedia_ImageJpeg_probe(nullptr, 2));
    // Starting one byte later presents D8 FF, so the probe has to respect the order of the two
    // marker bytes and not just their presence.
    EXPECT_FALSE(KavCMedia_ImageJpeg_probe(soi + 1, 2));
}

TEST(KavCMediaImageJpeg, EncodingEntryPoints) {
    Buffer b(23, 11);
    uint8_t *out = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(KavCMedia_ImageJpeg_encodeBuffer(b.p, &out, &n), KAV_OK);
    // The short entry point takes no quality, and this pins the value it uses to 90.
    EXPECT_EQ(take(out, n), encodeDirect(b.p, 90));
    ASSERT_EQ(KavCMedia_ImageJpeg_encodeBufferOptions(b.p, nullptr, &out, &n), KAV_OK);  // encoder defaults
    EXPECT_EQ(take(out, n), encodeDirect(b.p, 90));
    ASSERT_EQ(KavCMedia_ImageJpeg_encodeBufferWithBackend(KAV_MEDIA_JPEG_BACKEND_INHOUSE, b.p, 33, &out, &n), KAV_OK);
    // A quality away from the default shows that the argument reaches the encoder.
    EXPECT_EQ(take(out, n), encodeDirect(b.p, 33));
    const uint8_t icc[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(KavCMedia_ImageJpeg_encodeBufferExt(b.p, icc, sizeof icc, &out, &n), KAV_OK);
    EXPECT_EQ(take(out, n), encodeDirect(b.p, 90, icc, sizeof icc));

    // Refusals leave the outputs null and 0.
    KavCMedia_ImageBuffer_t empty = {nullptr, 4, 4};
    // Both outputs start with junk, a non-null address that is not dereferenced and a size of 9,
    // so the null and 0 expected below must have been written by the call.
    out = reinterpret_cast<uint8_t *>(&n);
    n = 9;
    EXPECT_EQ(KavCMedia_ImageJpeg_encodeBuffer(&empty, &out, &n), KAV_PARAM_ERR);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(KavCMedia_ImageJpeg_encodeBuffer(nullptr, &out, &n), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_ImageJpeg_encodeBuffer(b.p, nullptr, &n), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_ImageJpeg_encodeBufferOptions(b.p, nullptr, &out, nullptr), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_ImageJpeg_encodeBufferExt(nullptr, icc, 5, &out, &n), KAV_PARAM_ERR);
    // Quality is checked before the backend; an unknown backend is 8.
    kavtest::CaptureFd log(1);
    out = reinterpret_cast<uint8_t *>(&n);
    n = 9;
    EXPECT_EQ(KavCMedia_ImageJpeg_encodeBufferWithBackend(KAV_MEDIA_JPEG_BACKEND_INHOUSE, b.p, 0, &out, &n),
              KAV_PARAM_ERR);
    // Unlike the refusals above, a bad quality returns before the outputs are touched, so the junk
    // 9 is still there.
    EXPECT_EQ(n, 9u);
    EXPECT_EQ(KavCMedia_ImageJpeg_encodeBufferWithBackend(static_cast<KavCMedia_JpegBackend_t>(2), b.p, 50, &out, &n),
              KAV_PARAM_ERR);
    // Read before the libjpeg call, which ties the line expected further down to that call alone.
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(KavCMedia_ImageJpeg_encodeBufferWithBackend(KAV_MEDIA_JPEG_BACKEND_LIBJPEG, b.p, 50, &out, &n),
              KAV_UNSUPPORTED);
    // The libjpeg path does clear both outputs, although it encodes nothing.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(log.text(), "KavCMedia_ImageJpeg_libjpeg_encode: _KAV_COMPILE_WITH_JPEG_ was not compiled into this "
                          "build (no libjpeg) -- NOT SUPPORTED\n");
}

TEST(KavCMediaImageJpeg, LibraryStubsAndMetadata) {
    EXPECT_FALSE(KavCMedia_ImageJpeg_libjpeg_available());
    // The pointers are aimed at a local variable merely to be non-null; the stub has to overwrite
    // them without following them.
    KavCMedia_ImageBuffer_t *img = reinterpret_cast<KavCMedia_ImageBuffer_t *>(&img);
    uint8_t *icc = reinterpret_cast<uint8_t *>(&img);
    uint32_t iccSize = 5;
    kavtest::CaptureFd log(1);
    const uint8_t soi[2] = {0xFF, 0xD8};
    EXPECT_EQ(KavCMedia_ImageJpeg_libjpeg_decode(soi, 2, &img, &icc, &iccSize), KAV_UNSUPPORTED);
    EXPECT_EQ(img, nullptr);
    EXPECT_EQ(icc, nullptr);
    EXPECT_EQ(iccSize, 0u);
    // Null outputs are accepted here: the status is the same and the message is printed a second
    // time.
    EXPECT_EQ(KavCMedia_ImageJpeg_libjpeg_decode(soi, 2, nullptr, nullptr, nullptr), KAV_UNSUPPORTED);
    EXPECT_EQ(log.text(),
                              "KavCMedia_ImageJpeg_libjpeg_decode: _KAV_COMPILE_WITH_JPEG_ was not compiled into this "
                              "build (no libjpeg) -- NOT SUPPORTED\n"
                              "KavCMedia_ImageJpeg_libjpeg_decode: _KAV_COMPILE_WITH_JPEG_ was not compiled into this "
                              "build (no libjpeg) -- NOT SUPPORTED\n");
    // The profile is a heap block and not a local array, because destroying the metadata disposes
    // of it. Afterwards all three fields must read as empty.
    KavCMedia_JpegMetadata_t md = {true, static_cast<uint8_t *>(kav_mem_alloc(7)), 7};
    KavCMedia_JpegMetadata_destroy(&md);
    EXPECT_FALSE(md.hasIccProfile);
    EXPECT_EQ(md.iccProfile, nullptr);
    EXPECT_EQ(md.iccProfileSize, 0u);
    KavCMedia_JpegMetadata_destroy(nullptr);
}

#ifndef _WIN32
// Replaces the folder flush with one that fails the way a system call does, returning -1 with
// errno set.
int failingFolderSync(int) {
    errno = EIO;
    return -1;
}
#endif

TEST(KavCMediaImageJpeg, EncodeFile) {
    Buffer b(9, 5);
    kavtest::TempDir dir;
    const std::string path = dir.file("a.jpg");
    ASSERT_TRUE(kavtest::writeFile(path, "old", 3));
    // The target already holds other bytes, so this checks replacing a file and not merely
    // creating one.
    ASSERT_EQ(KavCMedia_ImageJpeg_encodeFile(b.p, path.c_str()), KAV_OK);
    std::vector<uint8_t> file;
    ASSERT_TRUE(kavtest::readFile(path, &file));
    EXPECT_EQ(file, encodeDirect(b.p, 90));  // the file is the buffer, byte for byte
    EXPECT_EQ(KavCMedia_ImageJpeg_encodeFile(b.p, dir.file("no/such/folder/a.jpg").c_str()), KAV_IO_OPEN_ERR);
    EXPECT_EQ(KavCMedia_ImageJpeg_encodeFile(nullptr, path.c_str()), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_ImageJpeg_encodeFile(b.p, nullptr), KAV_PARAM_ERR);
    KavCMedia_ImageBuffer_t empty = {nullptr, 4, 4};
    EXPECT_EQ(KavCMedia_ImageJpeg_encodeFile(&empty, path.c_str()), KAV_PARAM_ERR);  // the encoder's status
#ifndef _WIN32
    // A flush that fails after the move is reported, not taken for success.
    const auto previous = kav::file::setSyncFolderForTest(failingFolderSync);
    // A non-fatal check, so that the next line is reached even on a mismatch and the real flush is
    // put back. Otherwise later tests would run with the failing one.
    EXPECT_EQ(KavCMedia_ImageJpeg_encodeFile(b.p, path.c_str()), KAV_IO_WRITE_ERR);
    kav::file::setSyncFolderForTest(previous);
#endif
    // Allocation failures: 2 and the old file untouched.
    ASSERT_TRUE(kavtest::writeFile(path, "old", 3));
    kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        const kav_c_status_t st = KavCMedia_ImageJpeg_encodeFile(b.p, path.c_str());
        // A false result from disarm() means the planned failure was not reached, so this encode
        // must have succeeded. In the other runs disarming comes before the file is read back,
        // which keeps the injected failure out of the check itself.
        if (!fail.disarm()) {
            ASSERT_EQ(st, KAV_OK);
            return;
        }
        EXPECT_EQ(st, KAV_MEM_ERR);
        std::string old;
        ASSERT_TRUE(kavtest::readFile(path, &old));
        EXPECT_EQ(old, "old");
    });
    size_t entries = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    // The one entry is a.jpg. The count would also rise if the attempt on a missing folder had
    // created that folder.
    EXPECT_EQ(entries, 1u);  // no temporary left behind
}

// A smooth picture survives the round trip within JPEG's error.
double psnr(const KavCMedia_ImageBuffer_t *a, const KavCMedia_ImageBuffer_t *b) {
    // Pictures of different size score 0, which fails each threshold used below.
    if (a->width != b->width || a->height != b->height) return 0;
    double se = 0;
    for (size_t i = 0; i < size_t{a->width} * a->height * 4; ++i) {
        // Alpha is left out because the encoded JPEG has three components and cannot carry it.
        if (i % 4 == 3) continue;
        const double d = static_cast<double>(a->data[i]) - static_cast<double>(b->data[i]);
        se += d * d;
    }
    // Identical pictures get 99 in place of a division by zero. Otherwise the squared error is
    // averaged over three samples per pixel: an error of 1 in each sample gives 10 * log10(65025),
    // about 48.1.
    return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * 3 * static_cast<double>(a->width) * a->height / se);
}

// Ramps without hard edges, which JPEG reproduces closely. The values must not wrap at 256: at
// 60x40 red ends at 40 + 59 * 3 = 217, green at 200 - 39 * 2 = 122 and blue at (59 + 39) * 2 =
// 196. Red allows a width of 72 at most; beyond that a sharp edge would appear and lower the
// measured quality.
struct Smooth : Buffer {
    Smooth(uint32_t w, uint32_t h) : Buffer(w, h) {
        for (size_t i = 0; i < size_t{w} * h; ++i) {
            const size_t x = i % w, y = i / w;
            p->data[4 * i] = static_cast<uint8_t>(40 + x * 3);
            p->data[4 * i + 1] = static_cast<uint8_t>(200 - y * 2);
            p->data[4 * i + 2] = static_cast<uint8_t>((x + y) * 2);
            p->data[4 * i + 3] = 255;
        }
    }
};

TEST(KavCMediaImageJpeg, DecodingEntryPoints) {
    Smooth b(60, 40);
    const std::vector<uint8_t> plain = encodeDirect(b.p, 92);
    const uint8_t icc[9] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    const std::vector<uint8_t> tagged = encodeDirect(b.p, 92, icc, sizeof icc);
    const uint32_t n = static_cast<uint32_t>(plain.size());
    KavCMedia_JpegImageInfo_t info;
    ASSERT_EQ(KavCMedia_ImageJpeg_readInfo(plain.data(), n, &info), KAV_OK);
    // Width and height are checked as one number: 60 * 1000 + 40 = 60040.
    EXPECT_EQ(info.width * 1000 + info.height, 60040u);
    EXPECT_EQ(info.componentCount, 3);
    EXPECT_FALSE(info.progressive);
    EXPECT_EQ(info.colorSpace, KAV_JPEG_COLOR_YCBCR);
    EXPECT_FALSE(info.hasIccProfile);
    ASSERT_EQ(KavCMedia_ImageJpeg_readInfo(tagged.data(), static_cast<uint32_t>(tagged.size()), &info), KAV_OK);
    EXPECT_TRUE(info.hasIccProfile);
    KavCMedia_ImageBuffer_t *img = nullptr;
    ASSERT_EQ(KavCMedia_ImageJpeg_decodeBuffer(plain.data(), n, &img), KAV_OK);
    // 38 dB corresponds to a root mean square error of about 3.2 levels out of 255.
    EXPECT_GT(psnr(img, b.p), 38.0);
    KavCMedia_ImageBuffer_destroy(&img);
    ASSERT_EQ(KavCMedia_ImageJpeg_decodeBufferScaled(plain.data(), n, 4, &img), KAV_OK);
    // The scale is a divisor: 60 / 4 = 15 and 40 / 4 = 10, hence 15010.
    EXPECT_EQ(img->width * 1000 + img->height, 15010u);
    KavCMedia_ImageBuffer_destroy(&img);
    KavCMedia_JpegMetadata_t md;
    ASSERT_EQ(KavCMedia_ImageJpeg_decodeBufferExt(tagged.data(), static_cast<uint32_t>(tagged.size()), &img, &md),
              KAV_OK);
    ASSERT_TRUE(md.hasIccProfile);
    // The profile comes back byte for byte although its nine bytes are no real colour profile;
    // this call hands it over without judging it.
    EXPECT_EQ(std::vector<uint8_t>(md.iccProfile, md.iccProfile + md.iccProfileSize), std::vector<uint8_t>(icc, icc + 9));
    // Picture and metadata are separate results, and each needs its own destroy call.
    KavCMedia_JpegMetadata_destroy(&md);
    KavCMedia_ImageBuffer_destroy(&img);
    // A profile that does not parse leaves the pixels as decoded.
    bool managed = true;
    ASSERT_EQ(KavCMedia_ImageJpeg_decodeBufferColorManaged(tagged.data(), static_cast<uint32_t>(tagged.size()), &img,
                                                           &managed), KAV_OK);
    // The flag was set to true beforehand, so false can only come from the call.
    EXPECT_FALSE(managed);
    // The unmanaged decode of the same picture. It is kept past this comparison because the sRGB
    // check below measures against it too.
    KavCMedia_ImageBuffer_t *same = nullptr;
    ASSERT_EQ(KavCMedia_ImageJpeg_decodeBuffer(tagged.data(), static_cast<uint32_t>(tagged.size()), &same), KAV_OK);
    EXPECT_EQ(0, std::memcmp(img->data, same->data, size_t{60} * 40 * 4));
    KavCMedia_ImageBuffer_destroy(&img);
    // sRGB's own profile: managed, and nearly the same colours.
    std::vector<uint8_t> srgb;
    // Depends on a profile installed on the system; where the file is absent this part is skipped
    // without failing.
    if (kavtest::readFile("/usr/share/color/icc/sRGB.icc", &srgb)) {
        const std::vector<uint8_t> withSrgb = encodeDirect(b.p, 92, srgb.data(), static_cast<uint32_t>(srgb.size()));
        ASSERT_EQ(KavCMedia_ImageJpeg_decodeBufferColorManaged(withSrgb.data(), static_cast<uint32_t>(withSrgb.size()),
                                                               &img, &managed), KAV_OK);
        EXPECT_TRUE(managed);
        // Both pictures come from the same pixels at the same quality, so the colour conversion
        // accounts for the difference. 40 dB allows a root mean square error of 2.55 levels.
        EXPECT_GT(psnr(img, same), 40.0);
        KavCMedia_ImageBuffer_destroy(&img);
    }
    KavCMedia_ImageBuffer_destroy(&same);
    // Backends and scales refused without a log line, but the library's.
    kavtest::CaptureFd log(1);
    // An address that serves only as a recognisable value. The refused scale must leave it in
    // place, while the libjpeg path further down must replace it with null.
    img = reinterpret_cast<KavCMedia_ImageBuffer_t *>(&md);
    EXPECT_EQ(KavCMedia_ImageJpeg_decodeBufferScaled(plain.data(), n, 3, &img), KAV_PARAM_ERR);
    EXPECT_EQ(img, reinterpret_cast<KavCMedia_ImageBuffer_t *>(&md));
    EXPECT_EQ(KavCMedia_ImageJpeg_decodeBufferWithBackend(static_cast<KavCMedia_JpegBackend_t>(2), plain.data(), n, &img),
              KAV_PARAM_ERR);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(KavCMedia_ImageJpeg_decodeBufferWithBackend(KAV_MEDIA_JPEG_BACKEND_LIBJPEG, plain.data(), n, &img),
              KAV_UNSUPPORTED);
    EXPECT_EQ(img, nullptr);
    EXPECT_EQ(KavCMedia_ImageJpeg_decodeBufferExtWithBackend(KAV_MEDIA_JPEG_BACKEND_LIBJPEG, plain.data(), n, &img, &md),
              KAV_UNSUPPORTED);
    EXPECT_FALSE(md.hasIccProfile);
    const std::string line = "KavCMedia_ImageJpeg_libjpeg_decode: _KAV_COMPILE_WITH_JPEG_ was not compiled into this "
                             "build (no libjpeg) -- NOT SUPPORTED\n";
    // Two calls reached the library stub and each printed one line; the refused scale and the
    // unknown backend added nothing.
    EXPECT_EQ(log.text(), line + line);
    EXPECT_EQ(KavCMedia_ImageJpeg_readInfo(plain.data(), 0, &info), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_ImageJpeg_decodeBuffer(nullptr, n, &img), KAV_PARAM_ERR);
}

TEST(KavCMediaImageJpeg, DecodingFilesAndStreams) {
    Smooth b(33, 21);
    kavtest::TempDir dir;
    const std::string path = dir.file("p.jpg");
    ASSERT_EQ(KavCMedia_ImageJpeg_encodeFile(b.p, path.c_str()), KAV_OK);
    KavCMedia_ImageBuffer_t *img = nullptr;
    ASSERT_EQ(KavCMedia_ImageJpeg_decodeFile(path.c_str(), &img), KAV_OK);
    EXPECT_GT(psnr(img, b.p), 35.0);
    KavCMedia_ImageBuffer_t *fromStream = nullptr;
    void *stream = nullptr;
    // The stream is created, opened and positioned by the test, and decoding does not take it
    // over: closing and deleting it stay with the caller.
    ASSERT_NE(KavCFileStream_create(&stream), nullptr);
    ASSERT_EQ(KavCFileStream_open(stream, path.c_str(), 1), KAV_OK);
    ASSERT_EQ(KavCMedia_ImageJpeg_decodeStream(stream, &fromStream), KAV_OK);
    KavCFileStream_close(stream);
    KavCFileStream_delete(&stream);
    // Decoding is repeatable, so reading one file by path and through a stream must give equal
    // pixels, with no tolerance.
    EXPECT_EQ(0, std::memcmp(img->data, fromStream->data, size_t{33} * 21 * 4));
    KavCMedia_ImageBuffer_destroy(&fromStream);
    KavCMedia_ImageBuffer_destroy(&img);
    KavCMedia_JpegMetadata_t md;
    ASSERT_EQ(KavCMedia_ImageJpeg_decodeFileExt(path.c_str(), &img, &md), KAV_OK);
    EXPECT_FALSE(md.hasIccProfile);
    KavCMedia_ImageBuffer_destroy(&img);
    ASSERT_TRUE(kavtest::writeFile(dir.file("empty.jpg"), "", 0));
    // An empty file is a format error, whereas a buffer of size 0 is a parameter error.
    EXPECT_EQ(KavCMedia_ImageJpeg_decodeFile(dir.file("empty.jpg").c_str(), &img), KAV_FORMAT_ERR);
    EXPECT_EQ(KavCMedia_ImageJpeg_decodeFile(dir.file("missing.jpg").c_str(), &img), KAV_IO_OPEN_ERR);
    EXPECT_EQ(KavCMedia_ImageJpeg_decodeFile(nullptr, &img), KAV_PARAM_ERR);
    // The earlier destroy call reset the pointer, and none of the three refusals may leave a
    // picture behind.
    EXPECT_EQ(img, nullptr);
}

}  // namespace
