// reg: query, add, delete, export and import, with the switches of the Windows reg command.
#include "commands.h"

#include "machine/hostfs.h"
#include "machine/regfile.h"
#include "machine/registry.h"
#include "machine/winerror.h"
#include "machine/winpath.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>

using namespace machine;

namespace {

constexpr const char* kUsage =
    "reg query KEY [/v NAME | /ve] [/s]\n"
    "       crv-machine reg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]\n"
    "       crv-machine reg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "       crv-machine reg export KEY FILE [/y]\n"
    "       crv-machine reg import FILE\n"
    "KEY is ROOT\\SubKey with ROOT one of HKLM, HKCU, HKCR, HKU (or their long names).";

struct TypeName {
    const char* name;
    uint32_t type;
};

constexpr TypeName kTypes[] = {
    {"REG_SZ", REG_SZ},
    {"REG_EXPAND_SZ", REG_EXPAND_SZ},
    {"REG_BINARY", REG_BINARY},
    {"REG_DWORD", REG_DWORD},
    {"REG_MULTI_SZ", REG_MULTI_SZ},
    {"REG_QWORD", REG_QWORD},
    {"REG_NONE", REG_NONE},
    {"REG_DWORD_BIG_ENDIAN", REG_DWORD_BIG_ENDIAN},
};

std::string Upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

int Fail(uint32_t error) {
    std::string text = WindowsErrorText(error);
    if (error == ERROR_FILE_NOT_FOUND)
        text = "The system was unable to find the specified registry key or value.";
    if (text.empty())
        text = "error " + std::to_string(error);
    std::fprintf(stderr, "ERROR: %s\n", text.c_str());
    return 1;
}

int Syntax(const std::string& detail) {
    std::fprintf(stderr, "ERROR: Invalid syntax. %s\nusage: crv-machine %s\n", detail.c_str(),
                 kUsage);
    return 1;
}

int Done() {
    std::printf("The operation completed successfully.\n");
    return 0;
}

// Asks on the terminal; anything but yes declines. Without a terminal nothing is confirmed.
bool Confirm(const std::string& question) {
    std::printf("%s (Yes/No)? ", question.c_str());
    std::fflush(stdout);
    std::string answer;
    if (!std::getline(std::cin, answer))
        return false;
    answer = Upper(answer);
    return answer == "Y" || answer == "YES";
}

struct KeyName {
    HKEY root = nullptr;
    std::string rootName;
    std::string subKey;
};

bool ParseKeyName(const std::string& text, KeyName* out) {
    std::string rootPart = text.substr(0, text.find('\\'));
    HKEY root = PredefinedKeyByName(rootPart);
    if (!root)
        return false;
    out->root = root;
    out->rootName = PredefinedKeyName(root);
    out->subKey = rootPart.size() < text.size() ? text.substr(rootPart.size() + 1) : "";
    return true;
}

// The switches after the key, as `reg` takes them: /name or -name, case-insensitive.
struct Switches {
    std::optional<std::string> v;
    bool ve = false;
    bool va = false;
    bool s = false; // query: recurse
    std::optional<std::string> t;
    std::optional<std::string> separator; // add /s
    std::optional<std::string> d;
    bool f = false;
    bool y = false;
    std::vector<std::string> positional;
};

bool IsSwitch(const std::string& arg, const char* name) {
    return arg.size() >= 2 && (arg[0] == '/' || arg[0] == '-') && Upper(arg.substr(1)) == name;
}

// `fileArgument`: an unknown /word is a host file path rather than a switch.
bool ParseSwitches(const CommandArgs& args, size_t from, bool addCommand, bool fileArgument,
                   Switches* out, std::string* problem) {
    for (size_t i = from; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&](std::optional<std::string>* slot) {
            if (i + 1 >= args.size() || slot->has_value()) {
                *problem = arg + " needs one value";
                return false;
            }
            *slot = args[++i];
            return true;
        };
        auto flag = [&](bool* slot) {
            if (*slot) {
                *problem = arg + " given twice";
                return false;
            }
            *slot = true;
            return true;
        };
        bool ok = true;
        if (IsSwitch(arg, "V"))
            ok = value(&out->v);
        else if (IsSwitch(arg, "VE"))
            ok = flag(&out->ve);
        else if (IsSwitch(arg, "VA"))
            ok = flag(&out->va);
        else if (IsSwitch(arg, "S") && addCommand)
            ok = value(&out->separator);
        else if (IsSwitch(arg, "S"))
            ok = flag(&out->s);
        else if (IsSwitch(arg, "T"))
            ok = value(&out->t);
        else if (IsSwitch(arg, "D"))
            ok = value(&out->d);
        else if (IsSwitch(arg, "F"))
            ok = flag(&out->f);
        else if (IsSwitch(arg, "Y"))
            ok = flag(&out->y);
        else if (arg.size() >= 2 && arg[0] == '/' && !fileArgument) {
            *problem = "unknown switch " + arg;
            return false;
        } else
            out->positional.push_back(arg);
        if (!ok)
            return false;
    }
    int naming = (out->v ? 1 : 0) + (out->ve ? 1 : 0) + (out->va ? 1 : 0);
    if (naming > 1) {
        *problem = "/v, /ve and /va exclude each other";
        return false;
    }
    return true;
}

std::string TypeText(uint32_t type) {
    for (const TypeName& t : kTypes) {
        if (t.type == type)
            return t.name;
    }
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%x", type);
    return buf;
}

std::string HexText(const std::vector<uint8_t>& data) {
    std::string text;
    char buf[4];
    for (uint8_t b : data) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        text += buf;
    }
    return text;
}

std::string DataText(uint32_t type, const std::vector<uint8_t>& data) {
    auto wideText = [&data](size_t begin, size_t end) {
        std::string text;
        if (!Utf16LeToUtf8(data.data() + begin, end - begin, &text))
            return std::string("<not text>");
        return text;
    };
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
        size_t end = 0;
        while (end + 1 < data.size() && (data[end] || data[end + 1]))
            end += 2;
        return wideText(0, end);
    }
    case REG_MULTI_SZ: {
        std::string text;
        size_t start = 0;
        for (size_t i = 0; i + 1 < data.size(); i += 2) {
            if (data[i] || data[i + 1])
                continue;
            if (i == start)
                break;
            if (!text.empty())
                text += "\\0";
            text += wideText(start, i);
            start = i + 2;
        }
        return text;
    }
    case REG_DWORD:
    case REG_QWORD:
        if (data.size() == (type == REG_DWORD ? 4u : 8u)) {
            uint64_t v = 0;
            for (size_t i = 0; i < data.size(); ++i)
                v |= uint64_t{data[i]} << (8 * i);
            char buf[24];
            std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
            return buf;
        }
        return HexText(data);
    default:
        return HexText(data);
    }
}

void PrintValue(const std::string& name, uint32_t type, const std::vector<uint8_t>& data) {
    std::printf("    %s    %s    %s\n", name.empty() ? "(Default)" : name.c_str(),
                TypeText(type).c_str(), DataText(type, data).c_str());
}

// Lists one key (and with `recurse` every key below it); counts what it printed.
uint32_t QueryKey(HKEY key, bool recurse, int* matches) {
    std::string path;
    if (uint32_t rc = RegKeyPath(key, &path))
        return rc;
    std::printf("\n%s\n", path.c_str());
    ++*matches;
    std::string name;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    for (uint32_t i = 0;; ++i) {
        uint32_t rc = RegEnumValue(key, i, &name, &type, &data);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc)
            return rc;
        PrintValue(name, type, data);
        ++*matches;
    }
    std::vector<std::string> subKeys;
    for (uint32_t i = 0;; ++i) {
        uint32_t rc = RegEnumKeyEx(key, i, &name);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc)
            return rc;
        subKeys.push_back(name);
    }
    if (!recurse) {
        if (!subKeys.empty())
            std::printf("\n");
        for (const std::string& sub : subKeys)
            std::printf("%s\\%s\n", path.c_str(), sub.c_str());
        return ERROR_SUCCESS;
    }
    for (const std::string& sub : subKeys) {
        HKEY child = nullptr;
        if (uint32_t rc = RegOpenKeyEx(key, sub, KEY_READ, &child))
            return rc;
        uint32_t rc = QueryKey(child, recurse, matches);
        RegCloseKey(child);
        if (rc)
            return rc;
    }
    return ERROR_SUCCESS;
}

int RunQuery(const KeyName& name, const Switches& sw) {
    HKEY key = nullptr;
    if (uint32_t rc = RegOpenKeyEx(name.root, name.subKey, KEY_READ, &key))
        return Fail(rc);
    int exit = 0;
    if (sw.v || sw.ve) {
        std::string valueName = sw.v ? *sw.v : "";
        uint32_t type = 0;
        std::vector<uint8_t> data;
        uint32_t rc = CurrentRegistry()->GetValue(key, valueName, &type, &data);
        std::string path;
        RegKeyPath(key, &path);
        if (rc == ERROR_FILE_NOT_FOUND && sw.ve) {
            std::printf("\n%s\n    (Default)    REG_SZ    (value not set)\n", path.c_str());
        } else if (rc) {
            exit = Fail(rc);
        } else {
            // Shown with the name's stored spelling.
            std::string stored;
            for (uint32_t i = 0; RegEnumValue(key, i, &stored, nullptr, nullptr) == 0; ++i) {
                if (EqualsNoCase(stored, valueName)) {
                    valueName = stored;
                    break;
                }
            }
            std::printf("\n%s\n", path.c_str());
            PrintValue(valueName, type, data);
        }
    } else {
        int matches = 0;
        if (uint32_t rc = QueryKey(key, sw.s, &matches))
            exit = Fail(rc);
        else if (sw.s)
            std::printf("\nEnd of search: %d match(es) found.\n", matches);
    }
    RegCloseKey(key);
    return exit;
}

bool ParseNumber(const std::string& text, uint64_t limit, uint64_t* out) {
    if (text.empty())
        return false;
    int base = 10;
    size_t start = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        start = 2;
    }
    uint64_t value = 0;
    for (size_t i = start; i < text.size(); ++i) {
        int c = std::tolower(static_cast<unsigned char>(text[i]));
        int d = (c >= '0' && c <= '9')                 ? c - '0'
                : (base == 16 && c >= 'a' && c <= 'f') ? c - 'a' + 10
                                                       : -1;
        if (d < 0)
            return false;
        if (value > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
            return false;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    *out = value;
    return true;
}

// The bytes `reg add` stores for /t TYPE /d DATA. False (with a reason) on bad data.
bool EncodeData(uint32_t type, const std::string& text, const std::string& separator,
                std::vector<uint8_t>* out, std::string* problem) {
    auto wide = [&](const std::string& s) {
        std::vector<uint8_t> bytes;
        if (!Utf8ToUtf16Le(s, &bytes)) {
            *problem = "the data is not valid UTF-8 text";
            return false;
        }
        out->insert(out->end(), bytes.begin(), bytes.end());
        out->push_back(0);
        out->push_back(0);
        return true;
    };
    out->clear();
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        return wide(text);
    case REG_MULTI_SZ: {
        if (separator.empty()) {
            *problem = "empty separator";
            return false;
        }
        size_t start = 0;
        while (!text.empty()) {
            size_t pos = text.find(separator, start);
            std::string item = text.substr(start, pos == std::string::npos ? pos : pos - start);
            if (item.empty()) {
                *problem = "empty item in REG_MULTI_SZ data";
                return false;
            }
            if (!wide(item))
                return false;
            if (pos == std::string::npos)
                break;
            start = pos + separator.size();
        }
        out->push_back(0);
        out->push_back(0);
        return true;
    }
    case REG_DWORD:
    case REG_DWORD_BIG_ENDIAN:
    case REG_QWORD: {
        size_t width = type == REG_QWORD ? 8 : 4;
        uint64_t value = 0;
        std::string digits = text.empty() ? "0" : text;
        if (!ParseNumber(digits, width == 8 ? ~uint64_t{0} : 0xFFFFFFFFull, &value)) {
            *problem = "\"" + text + "\" is not a number for " + TypeText(type);
            return false;
        }
        for (size_t i = 0; i < width; ++i) {
            size_t shift = type == REG_DWORD_BIG_ENDIAN ? 8 * (width - 1 - i) : 8 * i;
            out->push_back(static_cast<uint8_t>(value >> shift));
        }
        return true;
    }
    default: // REG_BINARY, REG_NONE: hex digits
        if (text.size() % 2 != 0) {
            *problem = "hex data needs an even number of digits";
            return false;
        }
        for (size_t i = 0; i < text.size(); i += 2) {
            uint64_t byte = 0;
            if (!ParseNumber("0x" + text.substr(i, 2), 0xFF, &byte)) {
                *problem = "\"" + text + "\" is not hex data";
                return false;
            }
            out->push_back(static_cast<uint8_t>(byte));
        }
        return true;
    }
}

int RunAdd(const KeyName& name, const Switches& sw) {
    if (sw.va || sw.s)
        return Syntax("/va does not apply to add");
    uint32_t type = REG_SZ;
    if (sw.t) {
        bool known = false;
        for (const TypeName& t : kTypes) {
            if (Upper(*sw.t) == t.name) {
                type = t.type;
                known = true;
            }
        }
        if (!known)
            return Syntax("unknown type " + *sw.t);
    }
    std::vector<uint8_t> data;
    std::string problem;
    if (!EncodeData(type, sw.d.value_or(""), sw.separator.value_or("\\0"), &data, &problem))
        return Syntax(problem);
    if (name.subKey.empty() && !(sw.v || sw.ve))
        return Syntax("a key below the root is needed");
    const bool setsValue = sw.v || sw.ve;
    const std::string valueName = sw.v.value_or("");
    // Asked before anything changes, so that no change waits for the answer.
    if (setsValue && !sw.f) {
        HKEY existing = nullptr;
        if (RegOpenKeyEx(name.root, name.subKey, KEY_QUERY_VALUE, &existing) == ERROR_SUCCESS) {
            const bool exists =
                RegQueryValueEx(existing, valueName, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
            RegCloseKey(existing);
            if (exists &&
                !Confirm("Value " + (valueName.empty() ? std::string("(Default)") : valueName) +
                         " exists, overwrite")) {
                std::printf("The operation was cancelled by the user.\n");
                return 1;
            }
        }
    }
    uint32_t error = ERROR_SUCCESS;
    Registry* registry = CurrentRegistry(&error);
    if (!registry)
        return Fail(error);
    // The key and its value are made together or not at all.
    uint32_t rc = registry->Transaction([&]() -> uint32_t {
        HKEY key = nullptr;
        if (uint32_t e = RegCreateKeyEx(name.root, name.subKey, KEY_ALL_ACCESS, &key))
            return e;
        uint32_t e = setsValue ? RegSetValueEx(key, valueName, type, data.data(),
                                               static_cast<uint32_t>(data.size()))
                               : ERROR_SUCCESS;
        RegCloseKey(key);
        return e;
    });
    return rc ? Fail(rc) : Done();
}

int RunDelete(const KeyName& name, const Switches& sw) {
    if (sw.t || sw.d || sw.separator || sw.s)
        return Syntax("delete takes /v, /ve, /va and /f");
    HKEY key = nullptr;
    if (uint32_t rc = RegOpenKeyEx(name.root, name.subKey, KEY_ALL_ACCESS, &key))
        return Fail(rc);
    std::string path;
    RegKeyPath(key, &path);
    std::string question = sw.v    ? "Delete the registry value " + *sw.v
                           : sw.ve ? "Delete the registry value (Default)"
                           : sw.va ? "Delete all values under the registry key " + path
                                   : "Permanently delete the registry key " + path;
    if (!sw.f && !Confirm(question)) {
        std::printf("The operation was cancelled by the user.\n");
        RegCloseKey(key);
        return 1;
    }
    uint32_t rc = ERROR_SUCCESS;
    if (sw.v || sw.ve) {
        rc = RegDeleteValue(key, sw.v.value_or(""));
    } else if (sw.va) {
        rc = CurrentRegistry()->Transaction([&]() -> uint32_t {
            std::string valueName;
            for (;;) {
                uint32_t e = RegEnumValue(key, 0, &valueName, nullptr, nullptr);
                if (e == ERROR_NO_MORE_ITEMS)
                    return ERROR_SUCCESS;
                if (e || (e = RegDeleteValue(key, valueName)))
                    return e;
            }
        });
    } else {
        rc = RegDeleteTree(name.root, name.subKey);
    }
    RegCloseKey(key);
    return rc ? Fail(rc) : Done();
}

// A file argument: a Windows path with a drive letter names a file of the machine; anything
// else is a host path.
std::string HostFile(const std::string& file) {
    if (file.size() >= 3 && std::isalpha(static_cast<unsigned char>(file[0])) && file[1] == ':' &&
        (file[2] == '\\' || file[2] == '/')) {
        std::string host;
        if (ResolvePath(file, host) == ERROR_SUCCESS)
            return host;
    }
    return file;
}

int RunExport(const KeyName& name, const std::string& file, const Switches& sw) {
    HKEY key = nullptr;
    if (uint32_t rc = RegOpenKeyEx(name.root, name.subKey, KEY_READ, &key))
        return Fail(rc);
    RegFileWriter writer;
    uint32_t rc = ExportRegistryKey(*CurrentRegistry(), key, &writer);
    RegCloseKey(key);
    if (rc)
        return Fail(rc);
    std::string host = HostFile(file);
    if (std::ifstream(host).good() && !sw.y &&
        !Confirm("File " + file + " already exists. Overwrite")) {
        std::printf("The operation was cancelled by the user.\n");
        return 1;
    }
    // Written whole or not at all: a failed export leaves an older file as it was.
    std::vector<uint8_t> bytes = writer.Bytes();
    if (uint32_t rc = WriteHostFileAtomic(host, std::string(bytes.begin(), bytes.end())))
        return Fail(rc);
    return Done();
}

int RunImport(const std::string& file) {
    std::ifstream in(HostFile(file), std::ios::binary);
    if (!in)
        return Fail(ERROR_FILE_NOT_FOUND);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    std::vector<RegFileKey> keys;
    std::string message;
    if (ParseRegFile(bytes, &keys, &message)) {
        std::fprintf(stderr, "ERROR: %s: %s\n", file.c_str(), message.c_str());
        return 1;
    }
    uint32_t error = ERROR_SUCCESS;
    Registry* registry = CurrentRegistry(&error);
    if (!registry)
        return Fail(error);
    int failedLine = 0;
    uint32_t rc = ImportRegFile(*registry, keys, &failedLine);
    if (rc) {
        std::string text = WindowsErrorText(rc);
        std::fprintf(stderr, "ERROR: %s: line %d: %s (nothing was imported)\n", file.c_str(),
                     failedLine, text.empty() ? std::to_string(rc).c_str() : text.c_str());
        return 1;
    }
    return Done();
}

} // namespace

int CmdReg(const CommandArgs& args) {
    if (args.empty())
        return Syntax("a sub-command is needed");
    std::string command = Upper(args[0]);
    if (command == "IMPORT") {
        if (args.size() != 2)
            return Syntax("import takes one file");
        return RunImport(args[1]);
    }
    if (command != "QUERY" && command != "ADD" && command != "DELETE" && command != "EXPORT")
        return Syntax("unknown sub-command " + args[0]);
    if (args.size() < 2)
        return Syntax("a key is needed");
    KeyName name;
    if (!ParseKeyName(args[1], &name)) {
        std::fprintf(stderr, "ERROR: Invalid key name.\n");
        return 1;
    }
    Switches sw;
    std::string problem;
    if (!ParseSwitches(args, 2, command == "ADD", command == "EXPORT", &sw, &problem))
        return Syntax(problem);
    if (command == "EXPORT") {
        if (sw.positional.size() != 1 || sw.v || sw.ve || sw.va || sw.t || sw.d || sw.f)
            return Syntax("export takes a key and a file");
        return RunExport(name, sw.positional[0], sw);
    }
    if (!sw.positional.empty())
        return Syntax("unexpected argument " + sw.positional[0]);
    if (sw.y)
        return Syntax("/y applies to export only");
    if (command == "QUERY") {
        if (sw.va || sw.t || sw.d || sw.f)
            return Syntax("query takes /v, /ve and /s");
        return RunQuery(name, sw);
    }
    if (command == "ADD")
        return RunAdd(name, sw);
    return RunDelete(name, sw);
}
