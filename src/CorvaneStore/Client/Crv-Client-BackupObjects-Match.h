// The regular-expression engine behind the RegEx rules, as the units of the client library see
// it (not for other layers).
#pragma once

#include <string_view>

namespace crv_backup {

// Plain ASCII is valid UTF-8; anything else is left to the expression engine's own check.
bool IsAscii(std::string_view text);

} // namespace crv_backup
