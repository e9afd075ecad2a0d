// The regular-expression engine behind the RegEx rules, as the units of the client library see
// it (not for other layers).
#pragma once

#include <string_view>

namespace crv_backup {

// Plain ASCII is valid UTF-8; anything else is left to the expression engine's own check.
bool IsAscii(std::string_view text);

// Whether expressions run through the JIT compiler when the library has one (the default), so
// that tests can check both engines give the built-in rules one answer. Process-wide; returns
// the previous setting.
bool SetJitMatchingForTesting(bool enabled);

} // namespace crv_backup
