// Drives the machine.ini parser with arbitrary text. A text that parses must save and load back
// to the same configuration; one that does not must say which line is at fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_machine.h"
#include "machine/machine.h"
#include "machine/winerror.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (64u << 10)) {
        return 0;
    }
    fuzz::FreshMachine();
    const std::string text(reinterpret_cast<const char*>(data), size);
    machine::Config config;
    std::string message;
    const uint32_t rc = machine::ParseConfig(text, "machine.ini", config, &message);
    if (rc != ERROR_SUCCESS) {
        if (rc != ERROR_INVALID_DATA || message.rfind("machine.ini line ", 0) != 0) {
            std::abort();
        }
        return 0;
    }
    if (config.drives.count('C') == 0) {
        std::abort();
    }
    // The writer refuses only what it says it cannot carry.
    const uint32_t saved = machine::SaveConfig(config);
    if (saved != ERROR_SUCCESS) {
        std::abort();
    }
    machine::Config back;
    message.clear();
    if (machine::LoadConfig(back, &message) != ERROR_SUCCESS ||
        machine::DescribeConfig(back) != machine::DescribeConfig(config)) {
        std::fprintf(stderr, "reads back differently: %s\n", message.c_str());
        std::abort();
    }
    return 0;
}
