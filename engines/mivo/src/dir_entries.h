#pragma once
// Listing a folder that is held open, so that what is listed is the folder that was checked,
// whatever happens to its name meanwhile.

#include <optional>
#include <string>
#include <vector>

namespace mivo {

// The names directly in the folder open as `dirFd` (without "." and ".."); nothing when it
// cannot be read.
std::optional<std::vector<std::string>> entriesOf(int dirFd);

}  // namespace mivo
