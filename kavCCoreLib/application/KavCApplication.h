// kavCCoreLib/application/KavCApplication.h
#pragma once
#include "kavCCoreLib/collection/KavCList.h"
#include "kavCCoreLib/configuration/KavCConfiguration.h"
#include "kavCCoreLib/debugger/KavCLogger.h"
#include "kavCCoreLib/foundation/KavCAtomicObject.h"
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCCoreLib/option/KavCOption.h"

#include <cstdio>

// The frame of a command-line program: one application object owns the
// layered configuration (a writeable map layer at priority -100 receives
// every value set through it), the subsystems, the arguments, the options
// and the logger. init turns the command line into configuration values and
// option callbacks; run brings the subsystems up in order, calls the main
// function and takes them down in reverse. At most one exists at a time;
// made, initialised and run on the main thread.

typedef struct KavCApplication KavCApplication_t;
typedef struct KavCSubSystem KavCSubSystem_t;

typedef struct KavCSubSystem_vtbl {
    const char *(*name)(KavCSubSystem_t *self);
    kav_c_status_t (*initialize)(KavCSubSystem_t *self, KavCApplication_t *app);
    void (*uninitialize)(KavCSubSystem_t *self);
    void (*defineOptions)(KavCSubSystem_t *self, KavCOptionSet_t *options);  // may be null
} KavCSubSystem_vtbl_t;

struct KavCSubSystem {
    KavCAtomicObject_t atomic;
    const KavCSubSystem_vtbl_t *vtbl;
};

typedef int (*KavCApplicationMainFn_t)(KavCApplication_t *app, int argc, char **argv, void *userdata);
typedef void (*KavCApplicationDefineOptionsFn_t)(KavCApplication_t *app, KavCOptionSet_t *options, void *userdata);

struct KavCApplication {
    KavCConfiguration_t *config;  // layered
    KavCList *subsystems;         // of KavCSubSystem_t *, in the order added
    bool initialized;             // the subsystems are up
    char *command;                // argv[0] as given
    char *commandBaseName;        // the program file's name without directory and extension
    KavCList *args;               // of char *; after init only the non-options
    KavCOptionSet_t *options;
    bool unixOptions;  // "--name" and "-x" rather than "/name"
    bool stopOptionsProcessing;
    bool helpRequested;
    char *usage;
    char *header;
    char *footer;
    KavCLogger_t *logger;
    KavCApplicationMainFn_t mainFn;
    void *mainUserdata;
    KavCApplicationDefineOptionsFn_t extraDefineOptionsFn;
    void *extraDefineOptionsUserdata;
};

KavCApplication_t *KavCApplication_create(void);  // null when one exists or anything cannot be made
void KavCApplication_destroy(KavCApplication_t *app);
KavCApplication_t *KavCApplication_instance(void);

kav_c_status_t KavCApplication_addSubsystem(KavCApplication_t *app, KavCSubSystem_t *subsystem);  // takes the reference
KavCSubSystem_t *KavCApplication_getSubsystemByName(KavCApplication_t *app, const char *name);

KavCConfiguration_t *KavCApplication_config(KavCApplication_t *app);
KavCOptionSet_t *KavCApplication_options(KavCApplication_t *app);
KavCLogger_t *KavCApplication_logger(KavCApplication_t *app);
const char *KavCApplication_commandName(KavCApplication_t *app);  // the base name
bool KavCApplication_isHelpRequested(KavCApplication_t *app);
bool KavCApplication_isUnixOptions(KavCApplication_t *app);

void KavCApplication_setLogger(KavCApplication_t *app, KavCLogger_t *logger);  // destroys the old one
void KavCApplication_setMainFn(KavCApplication_t *app, KavCApplicationMainFn_t fn, void *userdata);
void KavCApplication_setExtraDefineOptionsFn(KavCApplication_t *app, KavCApplicationDefineOptionsFn_t fn,
                                             void *userdata);
void KavCApplication_setUnixOptions(KavCApplication_t *app, bool unixOptions);
void KavCApplication_stopOptionsProcessing(KavCApplication_t *app);
void KavCApplication_requestHelp(KavCApplication_t *app);  // also stops option processing
void KavCApplication_setUsage(KavCApplication_t *app, const char *usage);
void KavCApplication_setHeader(KavCApplication_t *app, const char *header);
void KavCApplication_setFooter(KavCApplication_t *app, const char *footer);

void KavCApplication_printHelp(KavCApplication_t *app, FILE *stream);
// Reports every option error on standard error; the caller picks the exit
// code (KavCApplication_exitCodeForStatus gives the usual one).
kav_c_status_t KavCApplication_init(KavCApplication_t *app, int argc, char **argv);
// The exit code: the main function's result, 78 when a subsystem fails to
// come up (those already up are taken down again), 70 without memory.
int KavCApplication_run(KavCApplication_t *app);
int KavCApplication_exitCodeForStatus(kav_c_status_t status);

// Subsystems.
kav_c_status_t KavCSubSystem_init(KavCSubSystem_t *subsystem, const KavCSubSystem_vtbl_t *vtbl,
                                  KavCAtomicObjectDestroyFunc_t destroy_cb);
KavCSubSystem_t *KavCSubSystem_duplicate(KavCSubSystem_t *subsystem);
void KavCSubSystem_release(KavCSubSystem_t *subsystem);
const char *KavCSubSystem_name(KavCSubSystem_t *subsystem);
kav_c_status_t KavCSubSystem_initialize(KavCSubSystem_t *subsystem, KavCApplication_t *app);
void KavCSubSystem_uninitialize(KavCSubSystem_t *subsystem);
void KavCSubSystem_defineOptions(KavCSubSystem_t *subsystem, KavCOptionSet_t *options);
kav_c_status_t KavCSubSystem_reinitialize(KavCSubSystem_t *subsystem, KavCApplication_t *app);

// "Logging Subsystem": sets the application logger's level from the integer
// key logging.level (default 4).
KavCSubSystem_t *KavCLoggingSubsystem_create(void);
