// kavCCoreLib/configuration/KavCConfigurationFile_internal.h
#pragma once
#include "kavCCoreLib/configuration/KavCConfigurationFile.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <cstddef>

// Shared by the file stores: creators that say why they failed, the whole
// file as text, number text, and the failure message.

kav_c_status_t kavConfigFile_createIni(const char *path, KavCConfiguration_t **out, char *errbuf, size_t errbufSize);
kav_c_status_t kavConfigFile_createProperties(const char *path, const KavCPropertyConfigurationFileOptions_t *options,
                                              KavCConfiguration_t **out, char *errbuf, size_t errbufSize);
kav_c_status_t kavConfigFile_createJson(const char *path, KavCConfiguration_t **out, char *errbuf, size_t errbufSize);
kav_c_status_t kavConfigFile_createXml(const char *path, KavCConfiguration_t **out, char *errbuf, size_t errbufSize);
kav_c_status_t kavConfigFile_createYaml(const char *path, KavCConfiguration_t **out, char *errbuf, size_t errbufSize);

// The file's bytes with a NUL after them (free with kav_mem_free).
kav_c_status_t kavConfigFile_read(const char *path, char **out_text, size_t *out_len, char *errbuf,
                                  size_t errbufSize);
// The file read and parsed by a tree parser of the shape
// parse(text, length, &root, errbuf, errbufSize) -> status (XML, YAML). A
// construct the parser does not support makes the file malformed: the
// status is then KAV_FORMAT_ERR, with the parser's message.
template <class Node>
kav_c_status_t kavConfigFile_parseTree(const char *path,
                                       kav_c_status_t (*parse)(const char *, size_t, Node **, char *, size_t),
                                       Node **out_root, char *errbuf, size_t errbufSize) {
    char *text = nullptr;
    size_t len = 0;
    kav_c_status_t st = kavConfigFile_read(path, &text, &len, errbuf, errbufSize);
    if (st != KAV_OK) return st;
    st = parse(text, len, out_root, errbuf, errbufSize);
    kav_mem_free(text);
    return st == KAV_UNSUPPORTED ? static_cast<kav_c_status_t>(KAV_FORMAT_ERR) : st;
}
// Writes "%s" of msg into errbuf when there is one.
void kavConfigFile_message(char *errbuf, size_t errbufSize, const char *msg);
// "the key '<key>' is given twice", or "out of memory" for a null key.
void kavConfigFile_repeatedKeyMessage(char *errbuf, size_t errbufSize, const char *key);
// A number as the stores hand it out: an integer when the value converts to
// a 64-bit integer and back exactly, else the shortest of 15 or 17
// significant digits that reads back as the same double.
void kavConfigFile_numberText(double value, char *buf, size_t size);
// The readers and the properties writer, for the stores and the fuzz targets.
// Readers fail only when memory runs out; lines they do not understand are
// skipped.
bool kavConfigFile_parseIni(const char *text, size_t len, struct KavCHashMapAuto *map);
void kavConfigFile_freeIniValues(struct KavCHashMapAuto *map);
bool kavConfigFile_parseProperties(KavCConfiguration_t *store, const char *text, size_t len,
                                   const KavCPropertyConfigurationFileOptions_t *options);
char *kavConfigFile_propertiesText(KavCConfiguration_t *self);  // null when memory runs out

// Saves text durably and frees it.
kav_c_status_t kavConfigFile_writeDurable(const char *path, char *text);
