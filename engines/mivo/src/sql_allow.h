#pragma once
// The functions that read-only spatial SQL may call.
#include <string_view>

namespace mivo::sql {

// True for the vetted SQL functions: SQLite's core scalar, aggregate, window, date, math and
// JSON functions and SpatiaLite's geometry constructors, accessors, measures, predicates and
// operations that open no file, reach no network and change no setting of the connection.
// The name is compared without regard to ASCII case. Everything else is refused.
bool functionAllowed(std::string_view name);

}  // namespace mivo::sql
