// Settings that reach the machine from the process environment (the machine root, the host
// user, installation-wide secrets such as the brand password). Every such read goes through
// here, and so through the syscall table, so a test can set or hide a variable without
// touching the process environment.
#pragma once

#include <optional>
#include <string>

namespace machine {

// The value of the environment setting `name`, or nothing when it is not set. A variable set
// to the empty text is returned as an empty string: callers decide what empty means.
std::optional<std::string> GetEnvironmentSetting(const char* name);

} // namespace machine
