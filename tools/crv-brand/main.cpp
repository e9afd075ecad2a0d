// crv-brand: decode, encode and show brand resource files (`app-resources.dat`), and lay out a
// brand installation on the emulated machine.
//
// Paths are Windows paths of the current machine; a host path such as /tmp/x means Z:\tmp\x.
// The password is the brand resource password (CRV_BRAND_PASSWORD replaces the built-in one); it
// is never printed.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "CorvaneStore/Common/Crv-BrandKeys.h"
#include "CorvaneStore/Common/Crv-Crypto-AES.h"
#include "CorvaneStore/Common/Crv-StringTable.h"
#include "brand_install.h"
#include "brand_text.h"
#include "display_text.h"
#include "parse_error.h"
#include "machine/hostfs.h"
#include "machine/machine.h"
#include "machine/winerror.h"
#include "machine/winpath.h"
#include "platform/WbxProcess.h"
#include "platform/WbxByteStream.h"
#include "platform/WbxSystemErrors.h"
#include "tool_info.h"
#include "tool_main.h"

namespace {

constexpr const char* kFooter =
    "Paths are Windows paths of the machine; one that begins with \"/\" is a host path on drive\n"
    "Z:. The brand resource password is the built-in one, or CRV_BRAND_PASSWORD when set; it is\n"
    "never printed.\n";

constexpr const char* kExamples =
    "Examples:\n"
    "  crv-brand decode \"C:\\Program Files\\Corvane Backup\\app-resources.dat\"\n"
    "\n"
    "  crv-brand encode brand.txt /tmp/app-resources.dat\n"
    "\n"
    "  crv-brand install --folder \"C:\\Program Files\\Nova Backup\" --from nova.txt\n";

// Whether `name` ends in ".exe" in any letter case, as Windows compares names.
bool EndsWithExe(const std::string& name) {
    constexpr std::string_view kExe = ".exe";
    if (name.size() < kExe.size()) {
        return false;
    }
    for (std::size_t i = 0; i < kExe.size(); ++i) {
        const char c = name[name.size() - kExe.size() + i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kExe[i]) {
            return false;
        }
    }
    return true;
}

// Messages carry names from brand files and arguments: shown escaped, never as raw bytes.
int Fail(const CrvRetCode& rc) {
    std::cerr << DisplayText(rc.ToString()) << "\n";
    return 1;
}

CrvRetCode LoadBrandFile(const std::string& path, CrvStringTable& table) {
    WbxByteStream file;
    CrvRetCode rc = CrvReadFile(path, file);
    if (rc.IsFailure()) {
        return rc;
    }
    std::string password;
    rc = CrvGetBrandPassword(password);
    if (rc.IsFailure()) {
        return rc;
    }
    return table.Load(file, password.c_str(), /*allowEmpty=*/false);
}

CrvRetCode ReadText(const std::string& path, std::string& text) {
    if (path == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return CrvRetCode();
    }
    WbxByteStream file;
    CrvRetCode rc = CrvReadFile(path, file);
    if (!rc.IsFailure()) {
        text.assign(reinterpret_cast<const char*>(file.GetData()),
                    static_cast<std::size_t>(file.GetSize()));
    }
    return rc;
}

// The text form escapes every control byte, so a raw one marks an encoded file.
bool LooksBinary(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n' && c != '\r' && c != '\t') || byte == 0x7f) {
            return true;
        }
    }
    return false;
}

// Reads IN as key=value lines, or as a brand resource file (either block format) when it is
// one.
CrvRetCode ReadTableSource(const std::string& path, CrvStringTable& table) {
    std::string text;
    CrvRetCode rc = ReadText(path, text);
    if (rc.IsFailure()) {
        return rc;
    }
    const bool currentBlock =
        text.size() >= 4 && std::memcmp(text.data(), "\xff\xff\xff\x02", 4) == 0;
    if (currentBlock || LooksBinary(text)) {
        WbxByteStream file;
        if (!text.empty() && !file.Write(text.data(), static_cast<int32_t>(text.size()))) {
            return CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, 8,
                              WbxGetSystemErrorText(8));
        }
        std::string password;
        rc = CrvGetBrandPassword(password);
        if (rc.IsFailure()) {
            return rc;
        }
        return table.Load(file, password.c_str(), /*allowEmpty=*/false);
    }
    std::string error;
    if (!BrandTableFromText(text, table, error)) {
        return CrvRetCode(CRV_HERE, CrvRetCode::kBadFormat, 0, path + ": " + error);
    }
    return CrvRetCode();
}

CrvRetCode WriteWholeFile(const std::string& path, const uint8_t* data, int32_t length) {
    std::string hostPath;
    uint32_t error = machine::ResolvePath(path, hostPath);
    if (error == 0) {
        error =
            machine::WriteHostFileAtomic(hostPath, std::string(reinterpret_cast<const char*>(data),
                                                               static_cast<size_t>(length)));
    }
    if (error != 0) {
        return CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, error,
                          "Failed to write " + path + ": " + machine::WindowsErrorText(error));
    }
    return CrvRetCode();
}

int Decode(const std::string& path) {
    CrvStringTable table;
    CrvRetCode rc = LoadBrandFile(path, table);
    if (rc.IsFailure()) {
        return Fail(rc);
    }
    std::cout << BrandTableToText(table);
    return 0;
}

// Older releases wrote the same plaintext in the legacy block format.
CrvRetCode SaveLegacy(const CrvStringTable& table, const std::string& password,
                      WbxByteStream& file) {
    Crv2x256BitKey key;
    if (!key.DeriveFromPassword(password.c_str(), nullptr, 0, CrvStringTable::kKeyIterations)) {
        return CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, 0,
                          "Failed to generate cryptographic key from string table password.");
    }
    WbxByteStream plain;
    if (!WriteStringMap(plain, table.GetMap()) || !file.SetSize(plain.GetSize() + 1024)) {
        return CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, 8, WbxGetSystemErrorText(8));
    }
    CrvCryptoAES256::OldCryptoV1 crypto;
    CrvRetCode rc = crypto.Init(/*encrypting=*/true, /*perBlockReset=*/false, key.GetKey1(),
                                key.GetKey2(), /*nonce=*/nullptr);
    int length = 0;
    if (!rc.IsFailure()) {
        rc = crypto.Encrypt(plain.GetData(), file.GetBuffer(), plain.GetSize(), &length);
    }
    if (!rc.IsFailure()) {
        file.SetSize(length);
    }
    return rc;
}

int Encode(const std::string& in, const std::string& out, bool legacy) {
    CrvStringTable table;
    CrvRetCode rc = ReadTableSource(in, table);
    if (rc.IsFailure()) {
        return Fail(rc);
    }
    WbxByteStream file;
    std::string password;
    rc = CrvGetBrandPassword(password);
    if (rc.IsFailure()) {
        return Fail(rc);
    }
    rc = legacy ? SaveLegacy(table, password, file) : table.Save(file, password.c_str());
    if (rc.IsFailure()) {
        return Fail(rc);
    }
    rc = WriteWholeFile(out, file.GetData(), file.GetSize());
    return rc.IsFailure() ? Fail(rc) : 0;
}

int Show(const std::string& path) {
    CrvStringTable table;
    CrvRetCode rc = LoadBrandFile(path, table);
    if (rc.IsFailure()) {
        return Fail(rc);
    }
    const char* shown[] = {kCrvBrandProductName,
                           kCrvBrandProductShortName,
                           kCrvBrandInternalBrandName,
                           kCrvBrandCompanyName,
                           kCrvBrandRegSubkey,
                           kCrvBrandExeBackupClient,
                           kCrvBrandExeBackupWorker,
                           kCrvBrandExeSupervisorService,
                           kCrvBrandSupervisorServiceName,
                           kCrvBrandScheduledTaskName,
                           kCrvBrandIpcPipeBaseName,
                           kCrvBrandCacheDirName};
    for (const char* key : shown) {
        std::printf("%-30s %s\n", key, DisplayText(table.GetString(key, "(missing)")).c_str());
    }
    std::printf("%-30s %zu\n", "entries", table.GetCount());
    // Tasks and the service run these names with ".exe" appended.
    for (const char* key : {kCrvBrandExeBackupWorker, kCrvBrandExeSupervisorService}) {
        const std::string name = table.GetString(key, "");
        if (EndsWithExe(name)) {
            std::printf("warning: %s ends in \".exe\": scheduled backups would run %s.exe (give "
                        "the name without \".exe\")\n",
                        key, DisplayText(name).c_str());
        }
    }
    for (const CrvBrandIgnoredDefault& ignored : CrvBrandIgnoredDefaults(table)) {
        std::printf("ignored: %s=%s is outside %d..%d; the default %d is used\n",
                    ignored.key.c_str(), DisplayText(ignored.text).c_str(), ignored.minimum,
                    ignored.maximum, ignored.used);
    }
    return 0;
}

int Client(const std::string& ipcBase, const std::string& standIn) {
    std::string baseName = ipcBase;
    CrvRetCode rc;
    if (!standIn.empty()) {
        std::string root;
        rc = ReadStandInData(standIn, root, baseName);
        if (rc.IsFailure()) {
            return Fail(rc);
        }
        // The machine the brand was installed on, whoever starts the stand-in.
        if (const uint32_t error = machine::SetRoot(root)) {
            return Fail(CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, error,
                                   "Failed to use the machine " + root + ": " +
                                       machine::WindowsErrorText(error)));
        }
    }
    std::vector<std::string> names;
    rc = BrandClientMailslots(baseName, names);
    if (rc.IsFailure()) {
        return Fail(rc);
    }
    return HoldMailslots(names);
}

int Install(const std::string& folder, const std::string& from) {
    CrvStringTable table;
    CrvRetCode rc = ReadTableSource(from, table);
    if (rc.IsFailure()) {
        return Fail(rc);
    }
    rc = InstallBrand(folder, table);
    if (rc.IsFailure()) {
        return Fail(rc);
    }
    std::cout << "installed " << DisplayText(table.GetString(kCrvBrandProductName, "brand"))
              << " in " << DisplayText(folder) << "\n";
    return 0;
}

int Main(int argc, char** argv) {
    CLI::App app{"Decode, encode and show brand resource files (app-resources.dat), and lay out "
                 "a brand's installation on the emulated machine."};
    app.name("crv-brand");
    app.footer(std::string(kFooter) + "\n" + ExitStatusHelp("crv-brand") + "\n" + kExamples);
    app.set_version_flag("--version", ToolVersionText("crv-brand"));
    app.set_help_all_flag("--help-all", "Print the help of every sub-command and exit");
    app.require_subcommand(1);

    std::string decodeFile;
    CLI::App* decode =
        app.add_subcommand("decode", "Print a brand resource file as key=value lines.");
    decode->add_option("FILE", decodeFile, "The brand resource file")->required();

    std::string encodeIn;
    std::string encodeOut;
    bool legacy = false;
    CLI::App* encode =
        app.add_subcommand("encode", "Write key=value lines as a brand resource file.");
    encode->add_option("IN", encodeIn, "The key=value lines; - reads standard input")->required();
    encode->add_option("OUT", encodeOut, "The brand resource file to write")->required();
    encode->add_flag("--legacy", legacy, "Write the block format of older releases");

    std::string showFile;
    CLI::App* show = app.add_subcommand("show", "Print a brand's names and files.");
    show->add_option("FILE", showFile, "The brand resource file")->required();

    std::string folder;
    std::string from;
    CLI::App* install = app.add_subcommand("install", "Lay out a brand's installation.");
    install->add_option("--folder", folder, "Installation folder (a Windows path)")->required();
    install->add_option("--from", from, "The brand: key=value lines or a brand resource file")
        ->required();

    std::string ipcBase;
    std::string standIn;
    CLI::App* client = app.add_subcommand(
        "client", "Stand in for a running client: own its mailslots until ended.");
    CLI::Option* ipcBaseOption =
        client->add_option("--ipc-base", ipcBase, "The brand's IPC base name");
    client
        ->add_option("--stand-in", standIn,
                     "The machine and base name from an installation's stand-in data (host path)")
        ->excludes(ipcBaseOption);

    std::vector<std::string> mailslots;
    CLI::App* hold = app.add_subcommand("hold-mailslots", "Own mailslots until ended.");
    hold->add_option("NAME", mailslots, "Mailslot names (\\\\.\\mailslot\\...)")->required();

    if (argc < 2) {
        std::cerr << DisplayLines(app.help());
        return kExitUsage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return ExitForParseError(app, error, kExitUsage);
    }
    if (decode->parsed()) {
        return Decode(decodeFile);
    }
    if (encode->parsed()) {
        return Encode(encodeIn, encodeOut, legacy);
    }
    if (show->parsed()) {
        return Show(showFile);
    }
    if (install->parsed()) {
        return Install(folder, from);
    }
    if (client->parsed()) {
        return Client(ipcBase, standIn);
    }
    return HoldMailslots(mailslots);
}

} // namespace

int main(int argc, char** argv) {
    return RunTool("crv-brand", argc, argv, Main);
}
