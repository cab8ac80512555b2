// Data-source listing and attribute reads.
#include "engine.h"
#include "mivo.h"

char* mivo_list_layers(const char*) { return nullptr; }

char* mivo_load_attrs_by_fid_ex(const char*, int32_t, const int64_t*, intptr_t) { return nullptr; }

char* mivo_load_field_columns_ex(const char*, int32_t, const char*) { return nullptr; }
