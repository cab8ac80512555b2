#pragma once
// Paths from outside the engine must name local files: GDAL would otherwise read or write
// through its virtual file systems (/vsicurl/, /vsizip/ …) or open database connections
// ("PG:…"), which callers never intend.

namespace mivo {

// True for a non-empty path without a /vsi… prefix, URL or "SCHEME:" connection prefix.
bool isLocalPath(const char* path);

}  // namespace mivo
