// Case folding of registry names, shared by the registry's store and API. Internal to
// src/machine.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace machine {

// The comparison form of a name; false when the name is not UTF-8. `units` receives the
// length in UTF-16 units.
bool FoldName(std::string_view name, std::string* fold, size_t* units);

} // namespace machine
