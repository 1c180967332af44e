// kavCCoreLib/configuration/KavCConfigurationFile.h
#pragma once
#include "kavCCoreLib/configuration/KavCConfiguration.h"
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstddef>

// Configuration stores backed by a file: INI (read only), key=value
// properties, JSON, XML and YAML (read, changed in memory, saved). A store
// reads its whole file when it is made and writes the whole file only when
// its save is called; a save replaces the file atomically, so a save that
// fails leaves the previous file as it was. Saving and loading again gives
// back every key and value exactly.
//
// A key given twice: JSON, XML and YAML files that name one key twice (two
// members of one object or mapping, two child elements of one name) are
// refused with KAV_FORMAT_ERR; INI and properties readers, which never fail
// on content, keep the last value.

struct KavCApplication;
struct KavCHashMapAuto;
struct KavCJsonValue;
struct KavCXmlNode;
struct KavCYamlValue;

typedef struct KavCIniConfigurationFile {
    KavCConfiguration_t base;
    struct KavCHashMapAuto *map;  // lower-case full key -> heap copy of the value
} KavCIniConfigurationFile_t;

// A properties file is a map store filled from the file.
typedef KavCConfigurationMap_t KavCPropertyConfigurationFile_t;

typedef struct KavCJSONConfigurationFile {
    KavCConfiguration_t base;
    struct KavCJsonValue *root;  // an object
    char scratch[64];            // the text of the last number read
} KavCJSONConfigurationFile_t;

typedef struct KavCXMLConfigurationFile {
    KavCConfiguration_t base;
    struct KavCXmlNode *root;  // the document's root element
} KavCXMLConfigurationFile_t;

typedef struct KavCYAMLConfigurationFile {
    KavCConfiguration_t base;
    struct KavCYamlValue *root;  // a mapping
    char scratch[64];
} KavCYAMLConfigurationFile_t;

typedef struct KavCPropertyConfigurationFileOptions {
    bool strip_value_quotes;  // remove one pair of quote_char around a whole value
    char quote_char;
} KavCPropertyConfigurationFileOptions_t;

// Each creator reads and parses the whole file and returns a store with one
// reference, or null (unreadable file, syntax error, wrong root, memory).
KavCConfiguration_t *KavCIniConfigurationFile_create(const char *path);
KavCConfiguration_t *KavCPropertyConfigurationFile_create(const char *path);
KavCConfiguration_t *KavCPropertyConfigurationFile_createEx(const char *path,
                                                            const KavCPropertyConfigurationFileOptions_t *options);
KavCConfiguration_t *KavCJSONConfigurationFile_create(const char *path);
KavCConfiguration_t *KavCXMLConfigurationFile_create(const char *path);
KavCConfiguration_t *KavCYAMLConfigurationFile_create(const char *path);

// Durable saves of the whole store: the status of the write, KAV_PARAM_ERR
// for null arguments, KAV_MEM_ERR when the text cannot be built.
kav_c_status_t KavCPropertyConfigurationFile_save(KavCConfiguration_t *self, const char *path);
kav_c_status_t KavCJSONConfigurationFile_save(KavCConfiguration_t *self, const char *path);
kav_c_status_t KavCXMLConfigurationFile_save(KavCConfiguration_t *self, const char *path);
kav_c_status_t KavCYAMLConfigurationFile_save(KavCConfiguration_t *self, const char *path);

// Opens a file by its extension (".ini", ".properties", ".xml", ".json",
// ".yaml", ".yml", any letter case). KAV_UNSUPPORTED for another or no
// extension; KAV_IO_OPEN_ERR when the file cannot be read; KAV_FORMAT_ERR when
// it does not parse or its root is not an object (mapping), with the
// parser's message logged; KAV_MEM_ERR.
kav_c_status_t KavCConfiguration_loadFile(const char *path, KavCConfiguration_t **out_config);
// The same, handing the reason to the caller in errbuf instead of the log.
kav_c_status_t KavCConfiguration_loadFileEx(const char *path, KavCConfiguration_t **out_config, char *errbuf,
                                            size_t errbufSize);

// Loads a configuration file (as KavCConfiguration_loadFile) and adds it to
// the application's layered configuration as a read-only layer at
// `priority`. KAV_PARAM_ERR for null arguments, else the load's or the add's
// status (a loaded store that cannot be added is released).
kav_c_status_t KavCApplication_loadConfigurationFile(struct KavCApplication *app, const char *path, int priority);
