#pragma once
// C interface of libmivo. Loaded at run time by the App library; never linked directly.
#include <stdint.h>

#ifdef __cplusplus
#define MIVO_EXTERN extern "C"
#else
#define MIVO_EXTERN
#endif
#define MIVO_API MIVO_EXTERN __attribute__((visibility("default")))

MIVO_API const char* mivo_version(void);
