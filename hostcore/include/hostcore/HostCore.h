// The host services library: what a host gives the plug-in (log, service messages to a phone,
// device look-ups, utilities), plus the registration calls of the host program that loads it.
// Every function may be called from any thread.
#ifndef HOSTCORE_HOSTCORE_H
#define HOSTCORE_HOSTCORE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define HOSTCORE_API __attribute__((visibility("default")))
#else
#define HOSTCORE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- The calls the plug-in makes ---- */

HOSTCORE_API void Winlog_Print(int level, const char* tag, const char* message);
/* Returns what the registered transport returns; -1 when nothing is registered. */
HOSTCORE_API int ServiceManager_SendServiceMsg(const char* deviceId, unsigned char service, const char* text,
                                               int length);
HOSTCORE_API int ServiceManager_GetServiceVersion(const char* deviceId, unsigned char service);
/* The text stays valid until the same thread calls Discovery_GetDeviceName again; copy it at once. */
HOSTCORE_API const char* Discovery_GetDeviceName(const char* deviceId);
HOSTCORE_API int Discovery_IsSameDeviceId(const char* first, const char* second);
/* A port free for UDP whose next port up is free too (RTP's control channel); 0 when none was found. */
HOSTCORE_API uint16_t Utils_GetAvailableUdpPort(void);
HOSTCORE_API bool IsDebug(void);
HOSTCORE_API int Cloud_IsDecoderDeviceBlackList(uint32_t vendorId, uint32_t deviceId, int kind);

/* ---- Registration by the host program ---- */

typedef void (*HostCoreLogSink)(void* context, int level, const char* tag, const char* message);
typedef int (*HostCoreServiceTransport)(void* context, const char* deviceId, unsigned char service, const char* text,
                                        int length);
/* Writes the name (NUL-terminated, at most capacity bytes) and returns true when the device is known. */
typedef bool (*HostCoreDeviceName)(void* context, const char* deviceId, char* name, size_t capacity);
typedef int (*HostCoreServiceVersion)(void* context, const char* deviceId, unsigned char service);
typedef int (*HostCoreSameDevice)(void* context, const char* first, const char* second);
typedef int (*HostCoreDecoderBlackList)(void* context, uint32_t vendorId, uint32_t deviceId, int kind);

/* Every member may be null: the library then uses its own default (log to standard error, send nowhere,
 * unknown names, version 1, ids equal by text, nothing black-listed). */
typedef struct HostCoreCallbacks {
  void* context;
  HostCoreLogSink log;
  HostCoreServiceTransport sendServiceMsg;
  HostCoreDeviceName deviceName;
  HostCoreServiceVersion serviceVersion;
  HostCoreSameDevice sameDevice;
  HostCoreDecoderBlackList decoderBlackList;
} HostCoreCallbacks;

/* Replaces every callback at once; null restores the defaults. The callbacks are copied. Returns once no
   call into the replaced callbacks is running on another thread, so their context may be freed then. */
HOSTCORE_API void HostCore_Register(const HostCoreCallbacks* callbacks);
HOSTCORE_API void HostCore_SetDebug(bool debug);

#ifdef __cplusplus
}
#endif

#endif
