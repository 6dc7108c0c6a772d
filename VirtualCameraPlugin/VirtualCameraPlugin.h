#pragma once
// The plug-in's exports, as a host declares them. A host loads the library and looks these up by name.
#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

// The seven host values (1: sendHostMessage, 3: loadHostImage), an ignored value, and a pointer to the
// host's pointer to a 128-byte name buffer. Always returns true.
bool initPlugin(void* sendHostMessage, void* hostValue2, void* loadHostImage, void* hostValue4, void* hostValue5,
                void* hostValue6, void* hostValue7, void* ignored, char** nameBuffer);
// Creates the plug-in's window inside the host's window; returns its handle, or null.
void* startService(void* parentWindow);
void unInitPlugin(void);

typedef bool (*InitPluginFn)(void*, void*, void*, void*, void*, void*, void*, void*, char**);
typedef void* (*StartServiceFn)(void*);
typedef void (*UnInitPluginFn)(void);

#ifdef __cplusplus
}
#endif
