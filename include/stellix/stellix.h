/*
 * The guest statistics library: the 24 operations the bridge imports by name.
 *
 * Every operation but Stellix_GetErrorText returns an error code; 0 is
 * success. Outputs are written at the widths given here and no wider, and the
 * library keeps no address it was handed once the call returns.
 */
#ifndef STELLIX_STELLIX_H
#define STELLIX_STELLIX_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(STELLIX_BUILDING_LIBRARY)
#    define STELLIX_API __declspec(dllexport)
#  else
#    define STELLIX_API __declspec(dllimport)
#  endif
#  define STELLIX_CALL __cdecl
#else
#  if defined(STELLIX_BUILDING_LIBRARY)
#    define STELLIX_API __attribute__((visibility("default")))
#  else
#    define STELLIX_API
#  endif
#  define STELLIX_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handle, an unsigned 32-bit value. */
typedef uint32_t StellixHandle;

/* Result of every operation but Stellix_GetErrorText. */
typedef int32_t StellixError;

#define STELLIX_ERROR_SUCCESS 0

STELLIX_API StellixError STELLIX_CALL Stellix_OpenHandle(StellixHandle *handle);
STELLIX_API StellixError STELLIX_CALL Stellix_CloseHandle(StellixHandle handle);
STELLIX_API StellixError STELLIX_CALL Stellix_UpdateInfo(StellixHandle handle);
STELLIX_API StellixError STELLIX_CALL Stellix_GetSessionId(StellixHandle handle, uint64_t *id);

/* NUL-terminated modified UTF-8 owned by the library, or NULL when the code has no text. */
STELLIX_API const char *STELLIX_CALL Stellix_GetErrorText(StellixError code);

/* 32-bit figures. */
STELLIX_API StellixError STELLIX_CALL Stellix_GetCpuLimitMHz(StellixHandle handle, uint32_t *value);
STELLIX_API StellixError STELLIX_CALL Stellix_GetCpuReservationMHz(StellixHandle handle, uint32_t *value);
STELLIX_API StellixError STELLIX_CALL Stellix_GetCpuShares(StellixHandle handle, uint32_t *value);
STELLIX_API StellixError STELLIX_CALL Stellix_GetHostProcessorSpeed(StellixHandle handle, uint32_t *value);
STELLIX_API StellixError STELLIX_CALL Stellix_GetMemActiveMB(StellixHandle handle, uint32_t *value);
STELLIX_API StellixError STELLIX_CALL Stellix_GetMemBalloonedMB(StellixHandle handle, uint32_t *value);
STELLIX_API StellixError STELLIX_CALL Stellix_GetMemLimitMB(StellixHandle handle, uint32_t *value);
STELLIX_API StellixError STELLIX_CALL Stellix_GetMemMappedMB(StellixHandle handle, uint32_t *value);
STELLIX_API StellixError STELLIX_CALL Stellix_GetMemOverheadMB(StellixHandle handle, uint32_t *value);
STELLIX_API StellixError STELLIX_CALL Stellix_GetMemReservationMB(StellixHandle handle, uint32_t *value);
STELLIX_API StellixError STELLIX_CALL Stellix_GetMemSharedMB(StellixHandle handle, uint32_t *value);
STELLIX_API StellixError STELLIX_CALL Stellix_GetMemSharedSavedMB(StellixHandle handle, uint32_t *value);
STELLIX_API StellixError STELLIX_CALL Stellix_GetMemShares(StellixHandle handle, uint32_t *value);
STELLIX_API StellixError STELLIX_CALL Stellix_GetMemSwappedMB(StellixHandle handle, uint32_t *value);
STELLIX_API StellixError STELLIX_CALL Stellix_GetMemUsedMB(StellixHandle handle, uint32_t *value);

/* 64-bit figures, unsigned. */
STELLIX_API StellixError STELLIX_CALL Stellix_GetCpuUsedMs(StellixHandle handle, uint64_t *value);
STELLIX_API StellixError STELLIX_CALL Stellix_GetElapsedMs(StellixHandle handle, uint64_t *value);
STELLIX_API StellixError STELLIX_CALL Stellix_GetMemShares64(StellixHandle handle, uint64_t *value);

/*
 * Writes the resource pool path into buffer. *size is read on entry as the
 * buffer's capacity in bytes; on return it holds the bytes written including
 * the terminating 0 byte, or the size needed when the capacity is too small
 * (then nothing is written).
 */
STELLIX_API StellixError STELLIX_CALL Stellix_GetResourcePoolPath(StellixHandle handle, int32_t *size, char *buffer);

#ifdef __cplusplus
}
#endif

#endif /* STELLIX_STELLIX_H */
