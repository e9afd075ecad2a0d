#include "platform/WbxBrowse.h"

#include "platform/WbxTextEncoding.h"

#include <atomic>

namespace {
std::atomic<WbxFolderChooser*> g_chooser{nullptr};
}

WbxFolderChooser* WbxSetFolderChooser(WbxFolderChooser* chooser) {
    return g_chooser.exchange(chooser);
}

WbxFolderChooser* WbxGetFolderChooser() {
    return g_chooser.load();
}

bool WbxBrowseForFolder(void* owner, const std::string& title, std::string& path, uint32_t flags) {
    WbxFolderChooser* chooser = g_chooser.load();
    if (chooser == nullptr) {
        return false;
    }
    std::string chosen;
    if (!chooser->ChooseFolder(owner, title, path, flags, chosen) || chosen.empty()) {
        return false;
    }
    // The shell hands the path back through a fixed buffer; a longer one does not fit.
    if (WbxNarrowToWide(chosen).size() >= kWbxBrowsePathBuffer) {
        return false;
    }
    path = std::move(chosen);
    return true;
}
