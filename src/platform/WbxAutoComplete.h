// Auto-completion of edit boxes through the shell.
#pragma once

#include <cstdint>

// The user interface registers how auto-completion is turned on for an edit box; without a
// registration, or when the shell function is absent, the request is not supported.
using WbxAutoCompleteHook = int32_t (*)(void* editWindow, uint32_t flags);
void WbxSetAutoCompleteHook(WbxAutoCompleteHook hook);
// 0 on success; 0x80070032 when not supported (function absent, no user interface, or
// directories only (0x20) with a shell library older than 6.0).
int32_t WbxSHAutoComplete(void* editWindow, uint32_t flags);
