// Spatial SQL over registered tables.
#include "engine.h"
#include "mivo.h"

char* mivo_spatial_sql(const char*) { return nullptr; }
char* mivo_spatial_sql_scalar(const char*) { return nullptr; }
int32_t mivo_sql_register(const char*, const char*) { return mivo::kNotAvailable; }
char* mivo_sql_query(const char*) { return nullptr; }
char* mivo_sql_query_readonly(const char*, int32_t, int32_t) { return nullptr; }
void mivo_sql_cancel(void) {}
int32_t mivo_sql_reset(void) { return mivo::kNotAvailable; }
