// A fresh machine with two brands laid out by `crv-brand install`, and what the crv-settings
// tests read back: the brands' registry keys as `crv-machine reg export` writes them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "CorvaneStore/Client/Crv-Client-Settings.h"
#include "CorvaneStore/Common/Crv-StringTable.h"
#include "machine/regfile.h"
#include "machine/registry.h"
#include "platform/WbxByteStream.h"
#include "support/fresh_machine.h"

namespace crvsettings {

inline constexpr const char* kAlphaFolder = "C:\\Program Files\\Alpha Backup";
inline constexpr const char* kBetaFolder = "C:\\Program Files\\Beta Backup";
// Where each brand keeps its settings: machine-wide, as brands do by default.
inline constexpr const char* kAlphaKey = "HKEY_LOCAL_MACHINE\\Software\\Alpha Soft\\Alpha Backup";
inline constexpr const char* kBetaKey = "HKEY_LOCAL_MACHINE\\Software\\Beta Soft\\Beta Backup";

// Brands that differ in every default the copy could fall back to.
inline constexpr const char* kAlphaBrand = "gen-product-name=Alpha Backup\n"
                                           "gen-company-name=Alpha Soft\n"
                                           "gen-reg-subkey=Alpha Backup\n"
                                           "file-exe-backup-client=AlphaClient.exe\n"
                                           "file-exe-backup-worker=AlphaWorker\n"
                                           "file-exe-supervisor-service=AlphaSupervisor\n"
                                           "file-ipc-pipe-base-name=AlphaIPC\n"
                                           "file-scheduled-task-name=Alpha Backup\n"
                                           "file-cache-dir-name=AlphaCache\n"
                                           "ui-supervisor-service-name=AlphaSupervisor\n"
                                           "default-cfg-server-hostname=vault.alpha.example\n"
                                           "default-cfg-backup-thread-priority=2\n"
                                           "default-cfg-notify-email-from-name=Alpha Notices\n";
inline constexpr const char* kBetaBrand = "gen-product-name=Beta Backup\n"
                                          "gen-company-name=Beta Soft\n"
                                          "gen-reg-subkey=Beta Backup\n"
                                          "file-exe-backup-client=BetaClient.exe\n"
                                          "file-exe-backup-worker=BetaWorker\n"
                                          "file-exe-supervisor-service=BetaSupervisor\n"
                                          "file-ipc-pipe-base-name=BetaIPC\n"
                                          "file-scheduled-task-name=Beta Backup\n"
                                          "file-cache-dir-name=BetaCache\n"
                                          "ui-supervisor-service-name=BetaSupervisor\n"
                                          "default-cfg-server-hostname=vault.beta.example\n"
                                          "default-cfg-backup-thread-priority=0\n"
                                          "default-cfg-notify-email-from-name=Beta Notices\n";

// One value of an export: its type and the exact bytes stored.
struct RegValue {
    uint32_t type = 0;
    std::vector<uint8_t> data;
    friend bool operator==(const RegValue&, const RegValue&) = default;
};

// Values by "<key below the brand key>\<value name>" ("Settings\Sync\ThreadPriority"); the
// brand key's own values have no key part ("InstalledPath").
using RegValues = std::map<std::string, RegValue>;

inline RegValue Dword(uint32_t v) {
    return {REG_DWORD,
            {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
             static_cast<uint8_t>(v >> 24)}};
}

inline RegValue Sz(const std::string& text) {
    RegValue v{REG_SZ, {}};
    std::vector<uint8_t> utf16;
    machine::Utf8ToUtf16Le(text, &utf16);
    v.data = utf16;
    v.data.push_back(0);
    v.data.push_back(0);
    return v;
}

inline RegValue Binary(std::vector<uint8_t> bytes) {
    return {REG_BINARY, std::move(bytes)};
}

inline std::string Describe(const RegValue& v) {
    std::string text = "type " + std::to_string(v.type) + ":";
    char hex[4];
    for (uint8_t b : v.data) {
        std::snprintf(hex, sizeof hex, " %02x", b);
        text += hex;
    }
    return text;
}

class CrvSettingsTest : public FreshMachineTest {
protected:
    void SetUp() override {
        FreshMachineTest::SetUp();
        Install(kAlphaFolder, kAlphaBrand, "alpha.txt");
        Install(kBetaFolder, kBetaBrand, "beta.txt");
    }

    void Install(const std::string& folder, const std::string& text, const std::string& file) {
        const std::string input = root() + "/" + file;
        WriteHostFile(input, text);
        const ToolResult r = RunTool("crv-brand", {"install", "--folder", folder, "--from", input});
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }

    static ToolResult Settings(const std::vector<std::string>& args) {
        return RunTool("crv-settings", args);
    }

    // Seeds a brand from JSON text; the test fails when the seed does.
    void Seed(const std::string& folder, const std::string& json) {
        const std::string file = root() + "/seed-" + std::to_string(++m_files) + ".json";
        WriteHostFile(file, json);
        const ToolResult r = Settings({"seed", "--brand", folder, "--from", file});
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }

    // Imports .reg text (UTF-8, 5.00 form) into the machine.
    void Import(const std::string& text) {
        const std::string file = root() + "/import-" + std::to_string(++m_files) + ".reg";
        WriteHostFile(file, "Windows Registry Editor Version 5.00\r\n\r\n" + text);
        const ToolResult r = RunTool("crv-machine", {"reg", "import", file});
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }

    // The export of `key` as values; empty when the key does not exist.
    RegValues Export(const std::string& key) {
        const std::string file = root() + "/export-" + std::to_string(++m_files) + ".reg";
        const ToolResult r = RunTool("crv-machine", {"reg", "export", key, file, "/y"});
        if (r.exitCode != 0) {
            return {};
        }
        std::vector<uint8_t> bytes;
        std::string problem;
        EXPECT_EQ(machine::ReadRegFileFromHost(file, &bytes, &problem), 0u) << problem;
        std::vector<machine::RegFileKey> keys;
        std::string message;
        EXPECT_EQ(machine::ParseRegFile(bytes, &keys, &message), 0u) << message;
        RegValues values;
        for (const machine::RegFileKey& k : keys) {
            // Export writes the root's canonical name and the keys' own case.
            std::string below = k.path.size() > key.size() ? k.path.substr(key.size() + 1) : "";
            for (const machine::RegFileValue& v : k.values) {
                values[below.empty() ? v.name : below + "\\" + v.name] = RegValue{v.type, v.data};
            }
        }
        return values;
    }

    // The exact bytes of the export file, for "nothing changed" checks.
    std::string ExportBytes(const std::string& key) {
        const std::string file = root() + "/export-" + std::to_string(++m_files) + ".reg";
        const ToolResult r = RunTool("crv-machine", {"reg", "export", key, file, "/y"});
        return r.exitCode == 0 ? ReadHostFile(file) : "(no key: " + r.output + ")";
    }

    // The private bucket's entries, decoded with the pass phrase every bucket uses.
    static CrvStringTable::Map Bucket(const RegValue& value) {
        WbxByteStream stream;
        if (!value.data.empty()) {
            stream.Write(value.data.data(), static_cast<int32_t>(value.data.size()));
        }
        stream.Seek(0, false);
        CrvStringTable table;
        const std::string passPhrase = CrvGetPrivateBucketPassPhrase();
        const CrvRetCode rc = table.Load(stream, passPhrase.c_str(), /*allowEmpty=*/true);
        EXPECT_FALSE(rc.IsFailure()) << rc.ToString();
        return table.GetMap();
    }

private:
    int m_files = 0;
};

} // namespace crvsettings
