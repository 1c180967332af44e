// kavCCoreLib/string/KavCString_internal.h
#pragma once

// safer_name_suffix with the rules of either platform, so that both can be
// tested on any build: windowsRules adds "\" as a separator and strips drive,
// UNC and device prefixes.
const char *kavSaferNameSuffix(const char *file_name, bool windowsRules);
