#pragma once
// The note page 2 leaves in the old brand's program folder before it removes anything. Once the
// old brand's settings are (partly) gone, converting it again would copy what is left, defaults
// mostly, over the new brand's settings; the note makes a later run refuse that and lets an
// interrupted removal be finished instead. It goes with the folder when the old brand is
// uninstalled.

#include <cstdint>
#include <string>

namespace removal {
inline constexpr const char* kMarkerFile = "Settings Removed.txt";

// What a person finds in the note.
std::string MarkerText(const std::string& oldName, const std::string& newName,
                       const std::string& newDir);
// Why a conversion of a brand with the note is refused, and what to do.
std::string ConversionRefusedText(const std::string& oldName, const std::string& oldDir,
                                  const std::string& newName, const std::string& newDir);

// The question page 1 asks instead of converting such a brand again: finish the removal.
std::string FinishRemovalQuestion(const std::string& oldDir);

// The note's last line: which installation it belongs to (the identity and write time of the
// brand's resource file), so that a brand installed again over the folder is not refused.
inline constexpr const char* kInstallationLine = "Installation: ";
} // namespace removal

// True when page 2 began removing the settings of the brand installed in `oldDir`, and that
// installation is still the one there. A note without an installation line counts.
bool OldSettingsRemovalBegun(const std::string& oldDir);

// Leaves the note in `oldDir`, `text` followed by the installation line; 0 or the system error
// that kept it from being written whole.
uint32_t MarkOldSettingsRemoval(const std::string& oldDir, const std::string& text);
