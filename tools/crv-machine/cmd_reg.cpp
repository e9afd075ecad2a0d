// reg: query, add, delete, export and import, with the switches of the Windows reg command.
#include "commands.h"
#include "display_text.h"

#include "machine/files.h"
#include "machine/hostfs.h"
#include "machine/regfile.h"
#include "machine/registry.h"
#include "machine/winerror.h"
#include "machine/winpath.h"

#include <cctype>
#include <cstdio>
#include <iostream>
#include <optional>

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

// Outside text (names, data, file names) as the terminal may show it.
std::string Shown(std::string_view text) {
    return DisplayText(text);
}

int Syntax(const std::string& detail) {
    std::fprintf(stderr, "ERROR: Invalid syntax. %s\nusage: crv-machine %s\n",
                 Shown(detail).c_str(), kUsage);
    return 1;
}

int Done() {
    std::printf("The operation completed successfully.\n");
    return 0;
}

// Asks on the terminal; anything but yes declines. Without a terminal nothing is confirmed.
bool Confirm(const std::string& question) {
    std::printf("%s (Yes/No)? ", Shown(question).c_str());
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
        // Every item, empty ones too; only the list's own terminator is left off.
        size_t end = data.size() - data.size() % 2;
        for (int i = 0; i < 2 && end >= 2 && !data[end - 2] && !data[end - 1]; ++i)
            end -= 2;
        std::string text;
        size_t start = 0;
        for (size_t i = 0; i <= end; i += 2) {
            if (i < end && (data[i] || data[i + 1]))
                continue;
            if (start > 0)
                text += "\\0";
            text += wideText(start, i);
            start = i + 2;
        }
        return text;
    }
    case REG_DWORD:
    case REG_DWORD_BIG_ENDIAN: // Windows' reg reads this type in the machine's order too
    case REG_QWORD:
        if (data.size() == (type == REG_QWORD ? 8u : 4u)) {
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
    std::printf("    %s    %s    %s\n", name.empty() ? "(Default)" : Shown(name).c_str(),
                TypeText(type).c_str(), Shown(DataText(type, data)).c_str());
}

// Prints one key's values and returns the names of its subkeys.
uint32_t ListKey(HKEY key, const std::string& path, int* matches,
                 std::vector<std::string>* subKeys) {
    std::printf("\n%s\n", Shown(path).c_str());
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
    for (uint32_t i = 0;; ++i) {
        uint32_t rc = RegEnumKeyEx(key, i, &name);
        if (rc == ERROR_NO_MORE_ITEMS)
            return ERROR_SUCCESS;
        if (rc)
            return rc;
        subKeys->push_back(name);
    }
}

// Lists one key (and with `recurse` every key below it); counts what it printed. The walk keeps
// its own stack: keys may be nested deeper than recursion could follow.
uint32_t QueryKey(HKEY top, bool recurse, int* matches) {
    struct Frame {
        HKEY key;
        std::string path;
        std::vector<std::string> subKeys;
        size_t next = 0;
    };
    std::string topPath;
    if (uint32_t rc = RegKeyPath(top, &topPath))
        return rc;
    std::vector<Frame> stack;
    stack.push_back({top, topPath, {}, 0});
    uint32_t rc = ListKey(top, topPath, matches, &stack.back().subKeys);
    if (!rc && !recurse) {
        if (!stack.back().subKeys.empty())
            std::printf("\n");
        for (const std::string& sub : stack.back().subKeys)
            std::printf("%s\n", Shown(topPath + "\\" + sub).c_str());
        return ERROR_SUCCESS;
    }
    while (!rc && !stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.subKeys.size()) {
            if (frame.key != top)
                RegCloseKey(frame.key);
            stack.pop_back();
            continue;
        }
        const std::string& sub = frame.subKeys[frame.next++];
        HKEY child = nullptr;
        rc = RegOpenKeyEx(frame.key, sub, KEY_READ, &child);
        if (rc)
            break;
        std::string path = frame.path + "\\" + sub;
        stack.push_back({child, std::move(path), {}, 0});
        rc = ListKey(child, stack.back().path, matches, &stack.back().subKeys);
    }
    for (const Frame& frame : stack) {
        if (frame.key != top)
            RegCloseKey(frame.key);
    }
    return rc;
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
            std::printf("\n%s\n    (Default)    REG_SZ    (value not set)\n", Shown(path).c_str());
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
            std::printf("\n%s\n", Shown(path).c_str());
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
    case REG_NONE: // reg takes REG_NONE data as text, as it does REG_SZ
        return wide(text);
    case REG_MULTI_SZ: {
        if (separator.empty()) {
            *problem = "empty separator";
            return false;
        }
        // A lone separator is one empty item: its NUL, then the list's.
        if (text == separator) {
            out->assign(4, 0);
            return true;
        }
        // A separator at the very end closes the last item rather than starting an empty one.
        std::string_view items = text;
        if (items.size() >= separator.size() &&
            items.substr(items.size() - separator.size()) == separator)
            items.remove_suffix(separator.size());
        size_t start = 0;
        while (!items.empty()) {
            size_t pos = items.find(separator, start);
            std::string item(
                items.substr(start, pos == std::string_view::npos ? pos : pos - start));
            if (item.empty()) {
                *problem = "empty item in REG_MULTI_SZ data";
                return false;
            }
            if (!wide(item))
                return false;
            if (pos == std::string_view::npos)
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
        // Windows' reg stores REG_DWORD_BIG_ENDIAN data in the machine's order, as REG_DWORD.
        for (size_t i = 0; i < width; ++i)
            out->push_back(static_cast<uint8_t>(value >> (8 * i)));
        return true;
    }
    default: { // REG_BINARY and numbered types: hex digits
        // An odd digit count reads as if a 0 led it: "abc" is 0a bc.
        const std::string digits = text.size() % 2 != 0 ? "0" + text : text;
        for (size_t i = 0; i < digits.size(); i += 2) {
            uint64_t byte = 0;
            if (!ParseNumber("0x" + digits.substr(i, 2), 0xFF, &byte)) {
                *problem = "\"" + text + "\" is not hex data";
                return false;
            }
            out->push_back(static_cast<uint8_t>(byte));
        }
        return true;
    }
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
    // Windows keeps no values on these roots.
    if (setsValue && name.subKey.empty() &&
        (name.root == HKEY_LOCAL_MACHINE || name.root == HKEY_USERS)) {
        std::fprintf(stderr, "ERROR: Values cannot be set on the root key %s.\n",
                     name.rootName.c_str());
        return 1;
    }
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
    // Deleting the tree of a root would empty the whole hive.
    if (name.subKey.empty() && !(sw.v || sw.ve || sw.va)) {
        std::fprintf(stderr, "ERROR: The root key %s cannot be deleted.\n", name.rootName.c_str());
        return 1;
    }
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

// A file argument names a file of the machine: a Windows path, resolved as the machine resolves
// it, or a host path typed by a person (/home/me/x), which is where the machine sees it. A name
// that does not resolve is an error, never a host file of that literal name.
uint32_t MachineFile(const std::string& file, std::string* windowsPath, std::string* host) {
    *windowsPath = !file.empty() && file[0] == '/' ? HostToWindowsPath(file) : file;
    return ResolvePath(*windowsPath, *host);
}

int FileFail(const std::string& file, uint32_t error, const std::string& problem = "") {
    std::string text = problem.empty() ? WindowsErrorText(error) : problem;
    if (text.empty())
        text = "error " + std::to_string(error);
    std::fprintf(stderr, "ERROR: %s: %s\n", Shown(file).c_str(), Shown(text).c_str());
    return 1;
}

int RunExport(const KeyName& name, const std::string& file, const Switches& sw) {
    std::string windowsPath;
    std::string host;
    if (uint32_t rc = MachineFile(file, &windowsPath, &host))
        return FileFail(file, rc);
    HKEY key = nullptr;
    if (uint32_t rc = RegOpenKeyEx(name.root, name.subKey, KEY_READ, &key))
        return Fail(rc);
    RegFileWriter writer;
    std::string problem;
    uint32_t rc = ExportRegistryKey(*CurrentRegistry(), key, &writer, &problem);
    RegCloseKey(key);
    if (rc && !problem.empty()) {
        std::fprintf(stderr, "ERROR: %s\n", Shown(problem).c_str());
        return 1;
    }
    if (rc)
        return Fail(rc);
    FileInfo existing;
    if (GetFileInfo(windowsPath, existing) == ERROR_SUCCESS && !sw.y &&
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
    std::string windowsPath;
    std::string host;
    if (uint32_t rc = MachineFile(file, &windowsPath, &host))
        return FileFail(file, rc);
    std::vector<uint8_t> bytes;
    std::string problem;
    if (uint32_t rc = ReadRegFileFromHost(host, &bytes, &problem))
        return FileFail(file, rc, problem);
    std::vector<RegFileKey> keys;
    std::string message;
    std::vector<std::string> warnings;
    if (ParseRegFile(bytes, &keys, &message, &warnings)) {
        std::fprintf(stderr, "ERROR: %s: %s\n", Shown(file).c_str(), Shown(message).c_str());
        return 1;
    }
    for (const std::string& warning : warnings)
        std::fprintf(stderr, "WARNING: %s: %s\n", Shown(file).c_str(), Shown(warning).c_str());
    uint32_t error = ERROR_SUCCESS;
    Registry* registry = CurrentRegistry(&error);
    if (!registry)
        return Fail(error);
    int failedLine = 0;
    uint32_t rc = ImportRegFile(*registry, keys, &failedLine);
    if (rc) {
        std::string text = WindowsErrorText(rc);
        std::fprintf(stderr, "ERROR: %s: line %d: %s (nothing was imported)\n", Shown(file).c_str(),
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
