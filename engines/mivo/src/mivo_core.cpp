/*
 * Returns the engine's version as a string literal, which callers must not free.
 */
#include "mivo.h"

const char* mivo_version(void) { return "0.1.0"; }
