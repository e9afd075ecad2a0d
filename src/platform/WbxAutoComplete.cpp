#include "platform/WbxAutoComplete.h"

#include "platform/WbxProcess.h"

#include "machine/system.h"

#include <atomic>

namespace {

std::atomic<WbxAutoCompleteHook> g_autoCompleteHook{nullptr};

// The shell library's version as major * 65536 + minor: 6.0 from Windows XP on.
uint32_t ShellLibraryVersion() {
    machine::WindowsVersion v = machine::GetWindowsVersion();
    bool xpOrLater = v.major > 5 || (v.major == 5 && v.minor >= 1);
    return xpOrLater ? 6u << 16 : 5u << 16;
}

} // namespace

void WbxSetAutoCompleteHook(WbxAutoCompleteHook hook) {
    g_autoCompleteHook = hook;
}

int32_t WbxSHAutoComplete(void* editWindow, uint32_t flags) {
    constexpr int32_t kNotSupported = static_cast<int32_t>(0x80070032);
    WbxAutoCompleteHook hook = g_autoCompleteHook;
    if (!WbxHasImport("SHAutoComplete") || !hook) {
        return kNotSupported;
    }
    // Folders only (SHACF_FILESYS_DIRS) came with version 6.0 of the shell library.
    constexpr uint32_t kFoldersOnly = 0x20;
    if ((flags & kFoldersOnly) && ShellLibraryVersion() < (6u << 16)) {
        return kNotSupported;
    }
    return hook(editWindow, flags);
}
