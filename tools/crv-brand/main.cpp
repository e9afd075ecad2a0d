// crv-brand: decode, encode and show brand resource files (`app-resources.dat`), and lay out a
// brand installation on the emulated machine.
//
// Paths are Windows paths of the current machine; a host path such as /tmp/x means Z:\tmp\x.
// The password is the brand resource password (CRV_BRAND_PASSWORD replaces the built-in one); it
// is never printed.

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
#include "machine/hostfs.h"
#include "machine/machine.h"
#include "machine/winerror.h"
#include "machine/winpath.h"
#include "platform/WbxProcess.h"
#include "platform/WbxByteStream.h"
#include "platform/WbxSystemErrors.h"

namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  crv-brand decode FILE            print the table as key=value lines in key order\n"
    "  crv-brand encode [--legacy] IN OUT\n"
    "                                   write the key=value lines of IN ('-' = standard input)\n"
    "                                   as a brand resource file OUT (--legacy: the block\n"
    "                                   format of older releases)\n"
    "  crv-brand show FILE              print the brand's names and files\n"
    "  crv-brand install --folder WINPATH --from IN\n"
    "                                   lay out a brand installation from IN (key=value lines\n"
    "                                   or a brand resource file)\n"
    "  crv-brand client [--ipc-base NAME | --stand-in HOSTFILE]\n"
    "                                   stand in for a running brand client: own its\n"
    "                                   user-interface mailslots until ended (--stand-in: the\n"
    "                                   machine and base name from an installation's data file)\n"
    "  crv-brand hold-mailslots NAME...  own mailslots until ended\n";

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

int Usage(const std::string& problem) {
    std::cerr << "crv-brand: " << DisplayText(problem) << "\n" << kUsage;
    return 2;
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

int Client(const std::vector<std::string>& args) {
    std::string baseName;
    CrvRetCode rc;
    if (args.size() == 2 && args[0] == "--ipc-base") {
        baseName = args[1];
    } else if (args.size() == 2 && args[0] == "--stand-in") {
        std::string root;
        rc = ReadStandInData(args[1], root, baseName);
        if (rc.IsFailure()) {
            return Fail(rc);
        }
        // The machine the brand was installed on, whoever starts the stand-in.
        if (const uint32_t error = machine::SetRoot(root)) {
            return Fail(CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, error,
                                   "Failed to use the machine " + root + ": " +
                                       machine::WindowsErrorText(error)));
        }
    } else if (!args.empty()) {
        return Usage("client takes only --ipc-base NAME or --stand-in HOSTFILE");
    }
    std::vector<std::string> names;
    rc = BrandClientMailslots(baseName, names);
    if (rc.IsFailure()) {
        return Fail(rc);
    }
    return HoldMailslots(names);
}

int Install(const std::vector<std::string>& args) {
    std::string folder;
    std::string from;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--folder" && i + 1 < args.size()) {
            folder = args[++i];
        } else if (args[i] == "--from" && i + 1 < args.size()) {
            from = args[++i];
        } else {
            return Usage("unexpected argument '" + args[i] + "'");
        }
    }
    if (folder.empty() || from.empty()) {
        return Usage("install needs --folder and --from");
    }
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

} // namespace

int main(int argc, char** argv) {
    WbxInstallCrashHandler();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        std::cout << kUsage;
        return args.empty() ? 2 : 0;
    }
    const std::string command = args[0];
    args.erase(args.begin());
    if (command == "decode" && args.size() == 1) {
        return Decode(args[0]);
    }
    if (command == "encode" && args.size() == 2) {
        return Encode(args[0], args[1], /*legacy=*/false);
    }
    if (command == "encode" && args.size() == 3 && args[0] == "--legacy") {
        return Encode(args[1], args[2], /*legacy=*/true);
    }
    if (command == "show" && args.size() == 1) {
        return Show(args[0]);
    }
    if (command == "client") {
        return Client(args);
    }
    if (command == "hold-mailslots" && !args.empty()) {
        return HoldMailslots(args);
    }
    if (command == "install") {
        return Install(args);
    }
    return Usage("unknown command or wrong number of arguments");
}
