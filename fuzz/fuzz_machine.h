// The emulated machine the fuzz targets that need one work on: made once per fuzz process in a
// new temporary folder and removed when the process ends normally.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "machine/machine.h"
#include "machine/random.h"
#include "machine/registry.h"

namespace fuzz {

namespace detail {

inline std::string& MachineRoot() {
    static std::string root;
    return root;
}

inline void RemoveMachine() {
    std::string& root = MachineRoot();
    if (root.empty()) {
        return;
    }
    machine::CloseCurrentRegistry();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    root.clear();
}

} // namespace detail

// Makes the machine on the first call and points this process at it; aborts when it cannot.
inline const std::string& FreshMachine() {
    std::string& root = detail::MachineRoot();
    if (!root.empty()) {
        return root;
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) {
        std::abort();
    }
    // A random name made with create_directory, which never takes over an existing entry.
    for (int attempt = 0; attempt < 16 && root.empty(); ++attempt) {
        uint8_t bytes[8];
        if (machine::GetRandomBytes(bytes, sizeof bytes) != 0) {
            std::abort();
        }
        char name[40];
        std::snprintf(name, sizeof name, "crv-fuzz-machine-%02x%02x%02x%02x%02x%02x%02x%02x",
                      bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6],
                      bytes[7]);
        const fs::path folder = base / name;
        if (fs::create_directory(folder, ec)) {
            fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
            root = folder.string();
        }
    }
    if (root.empty() || machine::SetRoot(root) != 0 || machine::Init() != 0) {
        std::fprintf(stderr, "cannot make a fresh machine in %s\n", base.c_str());
        std::abort();
    }
    std::atexit(detail::RemoveMachine);
    return root;
}

} // namespace fuzz
