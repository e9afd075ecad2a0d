#include "wizard/RemovalMarker.h"

#include <cerrno>
#include <cstdio>

#include "machine/winerror.h"
#include "platform/WbxFileSystem.h"

namespace {

std::string MarkerPath(const std::string& oldDir) {
    return oldDir + "\\" + removal::kMarkerFile;
}

} // namespace

std::string removal::MarkerText(const std::string& oldName, const std::string& newName,
                                const std::string& newDir) {
    return "The settings of " + oldName + " were copied to " + newName + " (" + newDir +
           ") by the Corvane Brand Converter, which then began removing them from " + oldName +
           ".\r\nThe converter will not convert " + oldName +
           " again: that would overwrite the settings of the new brand with what is left here.\r\n";
}

std::string removal::ConversionRefusedText(const std::string& oldName, const std::string& oldDir,
                                           const std::string& newName, const std::string& newDir) {
    return "The settings of " + oldName +
           " have already been removed after an earlier "
           "conversion, or their removal was interrupted.\n\nConverting " +
           oldName + " again would overwrite the settings of " + newName +
           " with what is left of them, so nothing was changed.\n\nTo finish removing the old "
           "settings, run:\n    crv-convert --old \"" +
           oldDir + "\" --new \"" + newDir + "\" --remove-old-settings\nThen uninstall " + oldName +
           ".";
}

bool OldSettingsRemovalBegun(const std::string& oldDir) {
    return WbxFileExists(MarkerPath(oldDir));
}

uint32_t MarkOldSettingsRemoval(const std::string& oldDir, const std::string& text) {
    std::FILE* file = nullptr;
    uint32_t error = WbxOpenFile(file, MarkerPath(oldDir), "wb", kWbxShareRead);
    if (error != 0) {
        return error;
    }
    errno = 0;
    const bool written =
        std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
    if (!written) {
        error = errno != 0 ? machine::MapHostError(errno) : ERROR_WRITE_FAULT;
    }
    if (std::fclose(file) != 0 && error == 0) {
        error = errno != 0 ? machine::MapHostError(errno) : ERROR_WRITE_FAULT;
    }
    return error;
}
