// Drives the task file parser with arbitrary text. A text that parses must format and parse back
// to the same work item; one that does not must name its line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "machine/tasks.h"

namespace {

bool SameTask(const machine::Task& a, const machine::Task& b) {
    return a.Application() == b.Application() && a.Parameters() == b.Parameters() &&
           a.WorkingDirectory() == b.WorkingDirectory() && a.Comment() == b.Comment() &&
           a.Account() == b.Account() && a.PasswordGiven() == b.PasswordGiven() &&
           a.Flags() == b.Flags() && a.MaxRunTime() == b.MaxRunTime() &&
           a.Triggers() == b.Triggers();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (64u << 10)) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    machine::Task task;
    std::string error;
    if (!machine::ParseTask(text, task, error)) {
        if (error.rfind("line ", 0) != 0) {
            std::abort();
        }
        return 0;
    }
    const std::string formatted = machine::FormatTask(task);
    machine::Task back;
    if (!machine::ParseTask(formatted, back, error) || !SameTask(task, back) ||
        machine::FormatTask(back) != formatted) {
        std::abort();
    }
    return 0;
}
