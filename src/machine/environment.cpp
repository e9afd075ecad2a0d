#include "machine/environment.h"

#include "machine/syscalls.h"

namespace machine {

std::optional<std::string> GetEnvironmentSetting(const char* name) {
    const char* value = Sys().getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

} // namespace machine
