// kavCColorManagement/profile/KavCIccProfile.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstdint>

// ICC profiles (versions 2 and 4) read from memory: the header, the tag
// table and the tag types the transforms need. The profile record borrows
// the caller's bytes: tags found later point into them, so they must outlive
// the record. Nothing here logs; malformed data is KAV_FORMAT_ERR, missing
// pointers KAV_PARAM_ERR, memory KAV_MEM_ERR, and a failed call hands out
// nothing.

typedef enum KavCIccRenderingIntent {
    KAV_ICC_INTENT_PERCEPTUAL = 0,
    KAV_ICC_INTENT_MEDIA_RELATIVE_COLORIMETRIC = 1,
    KAV_ICC_INTENT_SATURATION = 2,
    KAV_ICC_INTENT_ICC_ABSOLUTE_COLORIMETRIC = 3,
} KavCIccRenderingIntent_t;

// The 128-byte header; signatures as big-endian numbers ('RGB ' is 0x52474220).
typedef struct KavCIccProfileHeader {
    uint32_t profileSize;  // as stored, not compared with the buffer
    uint32_t preferredCmmType;
    uint8_t versionMajor;
    uint8_t versionMinor;   // high nibble of byte 9
    uint8_t versionBugfix;  // low nibble of byte 9
    uint32_t deviceClass;
    uint32_t dataColourSpace;
    uint32_t pcs;  // 'XYZ ' or 'Lab '
    uint16_t creationYear, creationMonth, creationDay, creationHour, creationMinute, creationSecond;
    uint32_t primaryPlatform;
    uint32_t profileFlags;
    uint32_t deviceManufacturer;
    uint32_t deviceModel;
    uint32_t deviceAttributes[2];
    KavCIccRenderingIntent_t renderingIntent;  // a stored value above 3 reads as perceptual
    double pcsIlluminantX, pcsIlluminantY, pcsIlluminantZ;
    uint32_t profileCreator;
    uint8_t profileId[16];
} KavCIccProfileHeader_t;

typedef struct KavCIccTagEntry {
    uint32_t signature;
    uint32_t offset;  // from the start of the profile
    uint32_t size;
} KavCIccTagEntry_t;

typedef struct KavCIccProfile {
    KavCIccProfileHeader_t header;
    const uint8_t *data;  // borrowed
    uint32_t dataSize;
    KavCIccTagEntry_t *tags;  // owned; null when there are none
    uint32_t tagCount;
} KavCIccProfile_t;

typedef struct KavCIccXyz {
    double x, y, z;
} KavCIccXyz_t;

// A decoded tone curve: a successful decode sets exactly one kind flag.
typedef struct KavCIccCurve {
    bool isIdentity;  // curv with no entries
    bool isGamma;     // curv with one entry
    double gamma;
    bool isParametric;  // para
    uint16_t parametricFunctionType;  // 0..4
    double parametricParams[7];        // g, a, b, c, d, e, f (as many as the type has)
    bool isSampled;                    // curv with two or more entries
    double *sampledValues;             // owned, each entry / 65535
    uint32_t sampledCount;
} KavCIccCurve_t;

// Parameters of parametricCurveType functions 0..4.
inline constexpr uint8_t KAV_ICC_PARAMETRIC_PARAM_COUNT[5] = {1, 3, 4, 5, 7};

// Signatures the transforms look for.
inline constexpr uint32_t KAV_ICC_SIG_ACSP = 0x61637370;  // 'acsp'
inline constexpr uint32_t KAV_ICC_SIG_RGB = 0x52474220;   // 'RGB '
inline constexpr uint32_t KAV_ICC_SIG_XYZ = 0x58595A20;   // 'XYZ '
inline constexpr uint32_t KAV_ICC_SIG_LAB = 0x4C616220;   // 'Lab '

double KavCIcc_s15Fixed16ToDouble(int32_t raw);
double KavCIcc_u8Fixed8ToDouble(uint16_t raw);
// The four characters, most significant byte first, then a NUL (5 bytes).
void KavCIcc_fourCcToString(uint32_t signature, char *out_str);

// Reads the header and the tag table; every tag must lie inside `size`.
kav_c_status_t KavCIccProfile_parse(const uint8_t *data, uint32_t size, KavCIccProfile_t *out_profile);
// Frees the tag table and forgets the bytes; null is ignored.
void KavCIccProfile_destroy(KavCIccProfile_t *profile);
// The first tag with the signature: its bytes inside the profile and its
// size, and (when asked) its type signature, 0 for a tag under 4 bytes.
bool KavCIccProfile_getTag(const KavCIccProfile_t *profile, uint32_t signature, uint32_t *out_typeSignature,
                           const uint8_t **out_data, uint32_t *out_size);

kav_c_status_t KavCIccProfile_decodeXyz(const uint8_t *tagData, uint32_t tagSize, KavCIccXyz_t *out_xyz);
// curv or para; the record is zeroed first (a failure leaves it zeroed).
kav_c_status_t KavCIccProfile_decodeCurve(const uint8_t *tagData, uint32_t tagSize, KavCIccCurve_t *out_curve);
// Frees the samples of a sampled curve; null is ignored.
void KavCIccProfile_freeCurve(KavCIccCurve_t *curve);
// text, desc (its ASCII part) or mluc (its first record) as a new
// NUL-terminated UTF-8 string, freed with kav_mem_free.
kav_c_status_t KavCIccProfile_decodeText(const uint8_t *tagData, uint32_t tagSize, char **out_text);
