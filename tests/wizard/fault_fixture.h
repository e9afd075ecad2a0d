// What the fault-injection tests of the wizard share: a repeatable random source, so that twin
// machines end in the same bytes, and the state of a machine (the files of its drives and its
// whole registry) with a readable account of what differs between two.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "wizard/ConversionJournal.h"
#include "wizard/RemovalMarker.h"
#include "machine/registry.h"
#include "machine/syscalls.h"

namespace fault_test {

inline bool BeginsWith(const std::string& text, const std::string& start) {
    return text.rfind(start, 0) == 0;
}

inline bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The same bytes on every machine: each run draws from one seed, so that twin machines get the
// same client ids, nonces and temporary names and their end states can be compared byte for
// byte.
class RepeatableRandom {
public:
    static void Restart() { s_state = 0x243F6A8885A308D3ull; }
    static ssize_t Get(void* buffer, size_t count) {
        auto* out = static_cast<unsigned char*>(buffer);
        for (size_t i = 0; i < count; ++i) {
            // splitmix64, one byte per step: plenty for a test.
            uint64_t z = (s_state += 0x9E3779B97F4A7C15ull);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            out[i] = static_cast<unsigned char>(z ^ (z >> 31));
        }
        return static_cast<ssize_t>(count);
    }

private:
    static inline uint64_t s_state = 0;
};

// Gives each of a brand's accounts (its key below HKEY_LOCAL_MACHINE given) the same time of the
// last full backup: loading settings that lack one stamps the time of the load, which would
// differ between twin machines.
inline void SetLastFullBackup(const std::string& brandKey) {
    const uint8_t fullBackup[] = {7, 231, 11, 14, 22, 13, 20, 0}; // 2023-11-14 22:13:20
    for (const char* account : {"Account", "Account2", "Account3"}) {
        machine::HKEY key = nullptr;
        ASSERT_EQ(machine::RegOpenKeyEx(machine::HKEY_LOCAL_MACHINE,
                                        brandKey + "\\Settings\\" + account, KEY_SET_VALUE, &key),
                  0u)
            << brandKey << " " << account;
        EXPECT_EQ(machine::RegSetValueEx(key, "BackupStateFullBackupDT", REG_BINARY, fullBackup,
                                         sizeof fullBackup),
                  0u);
        machine::RegCloseKey(key);
    }
}

// Every key with its security and every value of the registry, one line each, sorted: values keep
// no order a program may rely on, and a rerun creates them in another order than a first run.
inline std::set<std::string> RegistryLines() {
    std::set<std::string> lines;
    for (machine::HKEY root : {machine::HKEY_LOCAL_MACHINE, machine::HKEY_USERS}) {
        const uint32_t walked = machine::RegWalkTree(root, [&](const machine::RegTreeKey& key) {
            lines.insert(key.path);
            // Who may change a key is part of what a save writes.
            const size_t cut = key.path.find('\\');
            machine::HKEY opened = nullptr;
            std::string sddl;
            EXPECT_EQ(machine::RegOpenKeyEx(
                          root, cut == std::string::npos ? "" : key.path.substr(cut + 1), KEY_READ,
                          &opened),
                      0u)
                << key.path;
            EXPECT_EQ(machine::RegGetKeySecurity(opened,
                                                 OWNER_SECURITY_INFORMATION |
                                                     GROUP_SECURITY_INFORMATION |
                                                     DACL_SECURITY_INFORMATION,
                                                 &sddl),
                      0u)
                << key.path;
            machine::RegCloseKey(opened);
            lines.insert(key.path + " : security = " + sddl);
            for (const machine::RegValueEntry& value : key.values) {
                std::ostringstream line;
                line << key.path << " : " << value.name << " = " << value.type << ":";
                for (uint8_t byte : value.data) {
                    line << ' ' << static_cast<int>(byte);
                }
                lines.insert(line.str());
            }
            return 0u;
        });
        EXPECT_EQ(walked, 0u);
    }
    return lines;
}

using Files = std::map<std::string, std::string>;

// Every entry below a host folder with each file's content, as Tree() gives it, read in one
// piece per file: the caches hold files larger than a copy chunk.
inline Files FileTree(const std::string& hostRoot) {
    Files entries;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(hostRoot, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        // Cut as text: fs::relative would look every name up again.
        const std::string relative = it->path().string().substr(hostRoot.size() + 1);
        if (it->is_directory()) {
            entries[relative + "/"] = "";
            // The undo journal holds the run's history (a rerun adds to it): only that it is
            // there must agree.
            if (it->path().filename() == journal::kFolderName) {
                it.disable_recursion_pending();
            }
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            std::string text = content.str();
            // The removal's note names the installation by its file's identity, which twin
            // machines and a restored machine cannot share; the rest of it must agree.
            if (it->path().filename() == removal::kMarkerFile) {
                text = text.substr(0, text.find(removal::kInstallationLine));
            }
            entries[relative] = std::move(text);
        }
    }
    return entries;
}

// Everything a run leaves: every file of the machine's drives and the whole registry.
struct MachineState {
    Files driveC, driveD;
    std::set<std::string> registry;
    bool operator==(const MachineState&) const = default;
};

// What differs between two trees or registries, for a readable failure.
inline std::string Differences(const Files& a, const Files& b) {
    std::string out;
    for (const auto& [path, content] : a) {
        auto it = b.find(path);
        if (it == b.end()) {
            out += "  only before: " + path + "\n";
        } else if (it->second != content) {
            out += "  differs: " + path + "\n";
        }
    }
    for (const auto& entry : b) {
        if (a.count(entry.first) == 0) {
            out += "  only after: " + entry.first + "\n";
        }
    }
    return out;
}

inline std::string Differences(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::string out;
    for (const std::string& line : a) {
        if (b.count(line) == 0) {
            out += "  only before: " + line.substr(0, 160) + "\n";
        }
    }
    for (const std::string& line : b) {
        if (a.count(line) == 0) {
            out += "  only after: " + line.substr(0, 160) + "\n";
        }
    }
    return out;
}

inline std::string Differences(const MachineState& a, const MachineState& b) {
    return "C:\n" + Differences(a.driveC, b.driveC) + "D:\n" + Differences(a.driveD, b.driveD) +
           "registry:\n" + Differences(a.registry, b.registry);
}

} // namespace fault_test
