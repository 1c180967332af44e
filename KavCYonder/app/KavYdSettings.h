// KavCYonder/app/KavYdSettings.h
#pragma once
#include "KavCYonder/app/KavYdSteps.h"
#include "KavCYonder/link/KavYdBoxes.h"
#include "KavCYonder/link/KavYdLink.h"
#include "kavCCoreLib/configuration/KavCConfiguration.h"
#include "kavCCoreLib/debugger/KavCLogger.h"

#include <cstddef>
#include <cstdint>

// The viewer's settings as the command line and the defaults layer left them
// under "dizureruz.", read, checked and resolved before any window opens:
// the password file, the numbers, the pin, the remembered boxes and the
// target, and the test steps. Main thread.

enum {
    KAV_YD_PASSWORD_MAX = 255,  // bytes of the password file's first line kept
    KAV_YD_BOXES_PATH_MAX = 1024,
};

typedef struct YdSettings {
    KavYdLinkOptions opt;  // pin decoded when given or remembered; host and password left null
    char password[256];    // the password file's first line; wiped by ydSettingsClear
    KavYdBoxes boxes;
    char boxesPath[KAV_YD_BOXES_PATH_MAX];  // empty: the boxes are neither read nor written this run
    char host[64];         // the target's address (a remembered box's when named), empty for the connect screen
    char pinHex[65];       // its pin as given or remembered
    KavYdSteps *steps;     // the --test steps, or null
} YdSettings;

// Reads the settings through a view with the prefix "dizureruz" over
// `config`. 0 when the viewer may go on; else the exit code (64, or 70 when
// the view cannot be made) after one line: through `logger` at level 3, or
// the steps' own message. Whatever the result, ydSettingsClear releases
// what was made.
int ydReadSettings(KavCConfiguration_t *config, KavCLogger_t *logger, YdSettings *out);
// Wipes the password, destroys the steps, leaves the record zeroed.
void ydSettingsClear(YdSettings *settings);

// An unsigned decimal setting: the default for the empty text, -1 for any
// other character than a digit or a value beyond 2^31 - 1 (never wrapped).
int32_t ydSettingNumber(const char *text, int32_t fallback);
// A port: 1..65535 in decimal digits only; 0 otherwise.
uint16_t ydSettingPort(const char *text);
// The password file's first line (up to CR or LF, at most 255 bytes) into
// out[256]; only the file's first 256 bytes are read, and wiped. False when
// the file cannot be opened or read or is empty.
bool ydReadPasswordFile(const char *path, char out[256]);
