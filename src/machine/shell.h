// Starting files the way the Windows shell does (ShellExecute).
//
// A program (.exe, .com, .bat, .cmd, or a host file with execute permission) runs detached with
// its parameters split as Windows splits command lines and the mapped working folder. Other
// files run through their association in HKEY_CLASSES_ROOT (.ext -> class ->
// shell\<verb>\command, "%1" replaced by the file). "mailto:" and web addresses go to the host's
// opener (xdg-open) when it exists. Nothing about the call is recorded, since parameters may
// carry secrets.
//
// Results follow ShellExecute: above 32 when started; 2 file missing, 3 folder missing, 5 not
// runnable (no permission), 11 not a valid program, 31 no program is associated with the file
// or verb, 8 out of resources.
#pragma once

#include <cstdint>
#include <string>

namespace machine {

constexpr uint32_t kShellStarted = 42;
// ShellExecute and WinExec report a started program with a value above this one; the values up
// to it are errors.
constexpr uint32_t kShellStartedAbove = 32;
inline bool ShellStarted(uintptr_t result) {
    return result > kShellStartedAbove;
}
constexpr uint32_t SE_ERR_NOASSOC = 31;
constexpr uint32_t ERROR_BAD_FORMAT = 11;

// `verb`: "" or "open" (also "runas") start the file; other verbs need an association.
// `directory`: the working folder (Windows path, may be empty). `showCommand` is accepted for
// the interface's sake; the host has no windows to show.
uint32_t ShellExecute(const std::string& verb, const std::string& file,
                      const std::string& parameters, const std::string& directory, int showCommand);

// Whether a text is an address the host opener handles ("mailto:", "http://", "https://").
bool IsShellUrl(const std::string& file);

} // namespace machine
