#include "wizard/RemovalMarker.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "machine/files.h"
#include "machine/hostfs.h"
#include "machine/winerror.h"
#include "machine/winpath.h"
#include "platform/WbxFileSystem.h"
#include "CorvaneStore/Common/Crv-StringTable.h"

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

std::string removal::FinishRemovalQuestion(const std::string& oldDir) {
    return "The brand in " + oldDir +
           " was converted by an earlier run, which began removing its settings and did not "
           "finish.\n\nConverting it again would overwrite the settings of the new brand with "
           "what is left of them, so it will not be converted again.\n\nDo you want to finish "
           "removing the old settings now? The next page lets you remove them and uninstall the "
           "old brand.";
}

namespace {

// The note is a few lines; more than this is not ours.
constexpr uint64_t kMarkerLimit = 64 * 1024;

// Which installation of the brand is in `oldDir`: its resource file's identity and write time.
std::string InstallationStamp(const std::string& oldDir) {
    std::string host;
    machine::FileId id;
    machine::FileInfo info;
    const std::string resource = machine::AppendWindowsPath(oldDir, kCrvBrandResourceFile);
    if (machine::ResolvePath(resource, host) != 0 || machine::GetHostFileId(host, id) != 0 ||
        machine::GetFileInfo(resource, info) != 0) {
        return "";
    }
    return std::to_string(id.device) + ":" + std::to_string(id.inode) + ":" +
           std::to_string(info.lastWriteTime);
}

} // namespace

bool OldSettingsRemovalBegun(const std::string& oldDir) {
    std::string host;
    if (machine::ResolvePath(MarkerPath(oldDir), host) != 0) {
        return WbxFileExists(MarkerPath(oldDir));
    }
    std::string text;
    const uint32_t error = machine::ReadHostFile(host, text, kMarkerLimit);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        return false;
    }
    if (error != 0) {
        // A note that cannot be read still says the removal began.
        return true;
    }
    const size_t line = text.rfind(removal::kInstallationLine);
    if (line == std::string::npos) {
        return true;
    }
    size_t start = line + std::char_traits<char>::length(removal::kInstallationLine);
    size_t end = text.find_first_of("\r\n", start);
    const std::string stamp =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string current = InstallationStamp(oldDir);
    return stamp.empty() || current.empty() || stamp == current;
}

uint32_t MarkOldSettingsRemoval(const std::string& oldDir, const std::string& body) {
    const std::string text = body + removal::kInstallationLine + InstallationStamp(oldDir) + "\r\n";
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
