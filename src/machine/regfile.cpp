#include "machine/regfile.h"

#include "machine/hostfs.h"
#include "machine/registry.h"
#include "machine/syscalls.h"
#include "machine/unicode.h"
#include "machine/winerror.h"

#include <cctype>
#include <cstdio>

#include <fcntl.h>

namespace machine {
namespace {

constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";

void AppendUtf8(uint32_t cp, std::string* out) {
    std::vector<uint8_t> unit = {static_cast<uint8_t>(cp & 0xFF), static_cast<uint8_t>(cp >> 8)};
    std::string piece;
    Utf16LeToUtf8(unit.data(), unit.size(), &piece);
    *out += piece;
}

std::string Trim(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size() && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    size_t end = text.size();
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return std::string(text.substr(begin, end - begin));
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool ParseHexNumber(std::string_view text, size_t maxDigits, uint32_t* value) {
    if (text.empty() || text.size() > maxDigits)
        return false;
    uint32_t result = 0;
    for (char c : text) {
        int d = HexDigit(c);
        if (d < 0)
            return false;
        result = (result << 4) | static_cast<uint32_t>(d);
    }
    *value = result;
    return true;
}

bool OnlyCommentLeft(std::string_view rest) {
    std::string trimmed = Trim(rest);
    return trimmed.empty() || trimmed[0] == ';';
}

// The text of the file as UTF-8; false when it cannot be decoded.
bool DecodeFile(const std::vector<uint8_t>& bytes, std::string* text) {
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
        return Utf16LeToUtf8(bytes.data() + 2, bytes.size() - 2, text);
    size_t skip = 0;
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        skip = 3;
    // UTF-16LE without a mark: the header's second byte is NUL.
    if (!skip && bytes.size() >= 2 && bytes[0] != 0 && bytes[1] == 0)
        return Utf16LeToUtf8(bytes.data(), bytes.size(), text);
    std::string_view raw(reinterpret_cast<const char*>(bytes.data()) + skip, bytes.size() - skip);
    std::vector<uint8_t> probe;
    if (Utf8ToUtf16Le(raw, &probe)) {
        *text = std::string(raw);
        return true;
    }
    if (skip)
        return false; // marked UTF-8 that is not
    text->clear();
    for (char c : raw)
        AppendUtf8(Windows1252ToUnicode(static_cast<uint8_t>(c)), text);
    return true;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string current;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(std::move(current));
            current.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty())
        lines.push_back(std::move(current));
    return lines;
}

// Reads a quoted text starting at text[*pos] == '"'; only \\ and \" are escapes.
bool ReadQuoted(const std::string& text, size_t* pos, std::string* out, std::string* problem) {
    std::string result;
    size_t i = *pos + 1;
    while (i < text.size()) {
        char c = text[i];
        if (c == '"') {
            *pos = i + 1;
            *out = std::move(result);
            return true;
        }
        if (c == '\\') {
            if (i + 1 >= text.size()) {
                *problem = "unterminated string";
                return false;
            }
            char next = text[i + 1];
            if (next != '\\' && next != '"') {
                *problem = std::string("unknown escape \\") + next;
                return false;
            }
            result.push_back(next);
            i += 2;
            continue;
        }
        result.push_back(c);
        ++i;
    }
    *problem = "unterminated string";
    return false;
}

std::string Escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// True when the bytes are a REG_SZ that quoted text reproduces exactly.
bool QuotableString(const std::vector<uint8_t>& data, std::string* text) {
    if (data.size() < 2 || data.size() % 2 != 0)
        return false;
    size_t n = data.size();
    if (data[n - 1] != 0 || data[n - 2] != 0)
        return false;
    std::string decoded;
    if (!Utf16LeToUtf8(data.data(), n - 2, &decoded))
        return false;
    for (char c : decoded) {
        if (c == '\0' || c == '\r' || c == '\n')
            return false;
    }
    *text = std::move(decoded);
    return true;
}

// Where a key path splits into its root and the rest; `*depth` counts the levels below the root.
HKEY SplitRoot(const std::string& path, std::string* subKey, size_t* depth) {
    size_t slash = path.find('\\');
    HKEY root = PredefinedKeyByName(path.substr(0, slash));
    *subKey = slash == std::string::npos ? "" : path.substr(slash + 1);
    *depth = 0;
    if (!subKey->empty()) {
        *depth = 1;
        for (char c : *subKey)
            *depth += c == '\\' ? 1 : 0;
    }
    return root;
}

// Windows keeps no values on these roots.
bool RootRefusesValues(HKEY root) {
    return root == HKEY_LOCAL_MACHINE || root == HKEY_USERS;
}

struct Parser {
    std::vector<std::string> lines;
    bool regedit4 = false;
    std::vector<RegFileKey> keys;
    std::string message;
    std::vector<std::string> warnings;

    void Skip(size_t index, const std::string& why) {
        warnings.push_back("line " + std::to_string(index + 1) + ": skipped " + why);
    }

    bool Fail(size_t index, const std::string& what) {
        message = "line ";
        message += std::to_string(index + 1);
        message += ": ";
        message += what;
        return false;
    }

    bool ParseHexData(size_t* index, std::string data, uint32_t type, std::vector<uint8_t>* out) {
        // Wrapped lines end in a backslash and continue on the next line.
        for (;;) {
            std::string trimmed = Trim(data);
            if (trimmed.empty() || trimmed.back() != '\\') {
                data = trimmed;
                break;
            }
            trimmed.pop_back();
            if (*index + 1 >= lines.size())
                return Fail(*index, "continuation line missing");
            ++*index;
            data = trimmed + Trim(lines[*index]);
        }
        size_t comment = data.find(';');
        if (comment != std::string::npos)
            data = Trim(data.substr(0, comment));
        std::vector<uint8_t> bytes;
        size_t start = 0;
        while (start <= data.size() && !data.empty()) {
            size_t comma = data.find(',', start);
            std::string token = Trim(
                data.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (token.empty()) {
                if (comma == std::string::npos && !bytes.empty())
                    break; // a trailing comma
                return Fail(*index, "missing hex byte");
            }
            uint32_t value = 0;
            if (!ParseHexNumber(token, 2, &value))
                return Fail(*index, "bad hex byte \"" + token + "\"");
            bytes.push_back(static_cast<uint8_t>(value));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        if (regedit4 && (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ)) {
            // REGEDIT4 keeps string data in the ANSI code page; the registry holds UTF-16.
            std::vector<uint8_t> wide;
            for (uint8_t b : bytes) {
                uint32_t cp = Windows1252ToUnicode(b);
                wide.push_back(static_cast<uint8_t>(cp & 0xFF));
                wide.push_back(static_cast<uint8_t>(cp >> 8));
            }
            bytes = std::move(wide);
        }
        *out = std::move(bytes);
        return true;
    }

    bool ParseValue(size_t* index, const std::string& line) {
        RegFileValue value;
        value.line = static_cast<int>(*index) + 1;
        size_t pos = 0;
        if (line[0] == '@') {
            pos = 1;
        } else {
            std::string problem;
            if (!ReadQuoted(line, &pos, &value.name, &problem))
                return Fail(*index, problem + " in value name");
            if (value.name.empty())
                return Fail(*index, "empty value name (use @ for the default value)");
            // Windows ends a name there; no file could carry the name back out.
            if (value.name.find('\0') != std::string::npos)
                return Fail(*index, "NUL inside the value name");
        }
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
            ++pos;
        if (pos >= line.size() || line[pos] != '=')
            return Fail(*index, "\"=\" expected after the value name");
        ++pos;
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
            ++pos;
        std::string rest = line.substr(pos);
        auto startsWith = [&rest](std::string_view prefix) {
            if (rest.size() < prefix.size())
                return false;
            for (size_t i = 0; i < prefix.size(); ++i) {
                if (std::tolower(static_cast<unsigned char>(rest[i])) != prefix[i])
                    return false;
            }
            return true;
        };
        if (!rest.empty() && rest[0] == '-' && OnlyCommentLeft(rest.substr(1))) {
            value.remove = true;
        } else if (!rest.empty() && rest[0] == '"') {
            size_t end = 0;
            std::string text;
            std::string problem;
            if (!ReadQuoted(rest, &end, &text, &problem))
                return Fail(*index, problem);
            if (!OnlyCommentLeft(rest.substr(end)))
                return Fail(*index, "unexpected text after the string");
            value.type = REG_SZ;
            if (!Utf8ToUtf16Le(text, &value.data))
                return Fail(*index, "string is not valid text");
            value.data.push_back(0);
            value.data.push_back(0);
        } else if (startsWith("dword:")) {
            std::string digits = Trim(rest.substr(6));
            size_t comment = digits.find(';');
            if (comment != std::string::npos)
                digits = Trim(digits.substr(0, comment));
            uint32_t number = 0;
            if (!ParseHexNumber(digits, 8, &number))
                return Fail(*index, "dword: needs 1 to 8 hex digits");
            value.type = REG_DWORD;
            for (int i = 0; i < 4; ++i)
                value.data.push_back(static_cast<uint8_t>(number >> (8 * i)));
        } else if (startsWith("hex:")) {
            value.type = REG_BINARY;
            if (!ParseHexData(index, rest.substr(4), value.type, &value.data))
                return false;
        } else if (startsWith("hex(")) {
            size_t close = rest.find(')');
            if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
                return Fail(*index, "hex(type): expected");
            if (!ParseHexNumber(rest.substr(4, close - 4), 8, &value.type))
                return Fail(*index, "bad value type in hex(...)");
            if (!ParseHexData(index, rest.substr(close + 2), value.type, &value.data))
                return false;
        } else {
            return Fail(*index, "unknown value data \"" + Trim(rest).substr(0, 40) + "\"");
        }
        // Windows leaves such a value out and imports the rest.
        const size_t first = static_cast<size_t>(value.line - 1);
        if (keys.empty()) {
            Skip(first, "a value outside a key");
            return true;
        }
        if (keys.back().remove) {
            Skip(first, "a value under a key that is being deleted");
            return true;
        }
        std::string subKey;
        size_t depth = 0;
        HKEY root = SplitRoot(keys.back().path, &subKey, &depth);
        if (subKey.empty() && RootRefusesValues(root) && !value.remove)
            return Fail(first, "values cannot be set on the root key " + PredefinedKeyName(root));
        keys.back().values.push_back(std::move(value));
        return true;
    }

    bool ParseKey(size_t index, const std::string& line) {
        if (line.back() != ']')
            return Fail(index, "\"]\" expected at the end of the key");
        RegFileKey key;
        key.line = static_cast<int>(index) + 1;
        std::string path = line.substr(1, line.size() - 2);
        if (!path.empty() && path[0] == '-') {
            key.remove = true;
            path.erase(0, 1);
        }
        if (path.empty())
            return Fail(index, "empty key name");
        if (path.find('\0') != std::string::npos)
            return Fail(index, "NUL inside the key name");
        std::string rootName = path.substr(0, path.find('\\'));
        std::string subKey;
        size_t depth = 0;
        HKEY root = SplitRoot(path, &subKey, &depth);
        if (!root)
            return Fail(index, "unknown root key \"" + rootName + "\"");
        if (path.find("\\\\") != std::string::npos)
            return Fail(index, "empty key name inside \"" + path + "\"");
        if (depth > kMaxRegFileKeyDepth)
            return Fail(index, "the key is " + std::to_string(depth) + " levels deep; at most " +
                                   std::to_string(kMaxRegFileKeyDepth) + " are allowed");
        if (key.remove && subKey.empty())
            return Fail(index, "the root key " + PredefinedKeyName(root) + " cannot be deleted");
        key.path = std::move(path);
        keys.push_back(std::move(key));
        return true;
    }

    bool Run() {
        size_t first = 0;
        if (lines.empty() || (Trim(lines[first]) != kHeader5 && Trim(lines[first]) != kHeader4))
            return Fail(first, "not a registry file (expected \"" + std::string(kHeader5) +
                                   "\" or \"" + std::string(kHeader4) + "\")");
        regedit4 = Trim(lines[first]) == kHeader4;
        for (size_t i = first + 1; i < lines.size(); ++i) {
            std::string line = Trim(lines[i]);
            if (line.empty() || line[0] == ';')
                continue;
            if (line[0] == '[') {
                if (!ParseKey(i, line))
                    return false;
            } else if (line[0] == '@' || line[0] == '"') {
                if (!ParseValue(&i, line))
                    return false;
            } else {
                Skip(i, "a line that is neither a key nor a value: \"" + line.substr(0, 40) + "\"");
            }
        }
        return true;
    }
};

} // namespace

uint32_t ParseRegFile(const std::vector<uint8_t>& bytes, std::vector<RegFileKey>* keys,
                      std::string* message, std::vector<std::string>* warnings) {
    std::string text;
    if (!DecodeFile(bytes, &text)) {
        if (message)
            *message = "line 1: the file is neither UTF-16 nor UTF-8 text";
        return ERROR_INVALID_DATA;
    }
    Parser parser;
    parser.lines = SplitLines(text);
    if (!parser.Run()) {
        if (message)
            *message = parser.message;
        return ERROR_INVALID_DATA;
    }
    *keys = std::move(parser.keys);
    if (warnings)
        *warnings = std::move(parser.warnings);
    return ERROR_SUCCESS;
}

RegFileWriter::RegFileWriter() : m_text(std::string(kHeader5) + "\r\n") {}

bool RegFileCanCarryName(std::string_view name) {
    return name.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool RegFileWriter::BeginKey(std::string_view path) {
    if (!RegFileCanCarryName(path))
        return false;
    m_text += "\r\n[";
    m_text += path;
    m_text += "]\r\n";
    return true;
}

bool RegFileWriter::AddValue(std::string_view name, uint32_t type,
                             const std::vector<uint8_t>& data) {
    static const char kHex[] = "0123456789abcdef";
    if (!RegFileCanCarryName(name))
        return false;
    std::string line;
    if (name.empty()) {
        line = "@=";
    } else {
        line = "\"";
        line += Escape(name);
        line += "\"=";
    }
    std::string text;
    if (type == REG_SZ && QuotableString(data, &text)) {
        m_text += line;
        m_text += '"';
        m_text += Escape(text);
        m_text += "\"\r\n";
        return true;
    }
    if (type == REG_DWORD && data.size() == 4) {
        m_text += line;
        m_text += "dword:";
        for (int i = 3; i >= 0; --i) {
            m_text += kHex[data[static_cast<size_t>(i)] >> 4];
            m_text += kHex[data[static_cast<size_t>(i)] & 15];
        }
        m_text += "\r\n";
        return true;
    }
    if (type == REG_BINARY) {
        line += "hex:";
    } else {
        char buf[24];
        std::snprintf(buf, sizeof buf, "hex(%x):", type);
        line += buf;
    }
    // Lines wrap before 80 columns with a backslash; continuation lines start with two blanks.
    m_text += line;
    size_t column = line.size();
    for (size_t i = 0; i < data.size(); ++i) {
        m_text += kHex[data[i] >> 4];
        m_text += kHex[data[i] & 15];
        column += 2;
        if (i + 1 < data.size()) {
            m_text += ',';
            ++column;
            if (column > 76) {
                m_text += "\\\r\n  ";
                column = 2;
            }
        }
    }
    m_text += "\r\n";
    return true;
}

namespace {

std::string Unwritable(const std::string& keyPath, const std::string* valueName) {
    std::string text = "cannot export ";
    if (valueName)
        text += "the value \"" + *valueName + "\" of ";
    text += "the key " + keyPath + ": its name holds a line break or NUL, which a .reg file " +
            "cannot carry";
    return text;
}

} // namespace

uint32_t ExportRegistryKey(Registry& registry, HKEY key, RegFileWriter* writer,
                           std::string* problem) {
    std::string ignored;
    std::string* why = problem ? problem : &ignored;
    // One snapshot, read without the write lock: the file shows one moment of the registry
    // and an export never waits for a writer.
    return registry.WalkTree(key, [&](const RegTreeKey& node) -> uint32_t {
        if (!writer->BeginKey(node.path)) {
            *why = Unwritable(node.path, nullptr);
            return ERROR_INVALID_DATA;
        }
        for (const RegValueEntry& value : node.values) {
            if (!writer->AddValue(value.name, value.type, value.data)) {
                *why = Unwritable(node.path, &value.name);
                return ERROR_INVALID_DATA;
            }
        }
        return ERROR_SUCCESS;
    });
}

uint32_t ImportRegFile(Registry& registry, const std::vector<RegFileKey>& keys, int* failedLine) {
    int line = 0;
    uint32_t rc = registry.Transaction([&]() -> uint32_t {
        for (const RegFileKey& entry : keys) {
            line = entry.line;
            std::string subKey;
            size_t depth = 0;
            HKEY root = SplitRoot(entry.path, &subKey, &depth);
            if (!root)
                return ERROR_BADKEY;
            // Guarded here too for keys that did not come from ParseRegFile.
            if (subKey.empty() && entry.remove)
                return ERROR_ACCESS_DENIED;
            if (entry.remove) {
                uint32_t e = registry.DeleteTree(root, subKey);
                if (e && e != ERROR_FILE_NOT_FOUND)
                    return e;
                continue;
            }
            HKEY key = nullptr;
            if (uint32_t e = registry.CreateKey(root, subKey, KEY_ALL_ACCESS, &key))
                return e;
            for (const RegFileValue& value : entry.values) {
                line = value.line;
                if (subKey.empty() && RootRefusesValues(root) && !value.remove) {
                    registry.CloseKey(key);
                    return ERROR_ACCESS_DENIED;
                }
                uint32_t e = value.remove
                                 ? registry.DeleteValue(key, value.name)
                                 : registry.SetValue(key, value.name, value.type, value.data.data(),
                                                     static_cast<uint32_t>(value.data.size()));
                if (e && !(value.remove && e == ERROR_FILE_NOT_FOUND)) {
                    registry.CloseKey(key);
                    return e;
                }
            }
            registry.CloseKey(key);
        }
        return ERROR_SUCCESS;
    });
    if (rc && failedLine)
        *failedLine = line;
    return rc;
}

std::vector<uint8_t> RegFileWriter::Bytes() const {
    std::vector<uint8_t> bytes = {0xFF, 0xFE};
    std::vector<uint8_t> wide;
    Utf8ToUtf16Le(m_text + "\r\n", &wide);
    bytes.insert(bytes.end(), wide.begin(), wide.end());
    return bytes;
}

uint32_t ReadRegFileFromHost(const std::string& hostPath, std::vector<uint8_t>* bytes,
                             std::string* problem) {
    std::string ignored;
    std::string& why = problem ? *problem : ignored;
    // Non-blocking, so that a FIFO is refused rather than waited on.
    int fd = Sys().open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
    if (fd < 0) {
        const int error = errno;
        uint32_t rc = MapHostError(error, HostParentIsDir(hostPath) ? ErrorContext::kGeneric
                                                                    : ErrorContext::kParentMissing);
        why = WindowsErrorText(rc);
        return rc;
    }
    struct Closer {
        int fd;
        ~Closer() { Sys().close(fd); }
    } closer{fd};
    struct stat st {};
    if (Sys().fstat(fd, &st) != 0) {
        uint32_t rc = MapHostError(errno);
        why = WindowsErrorText(rc);
        return rc;
    }
    if (S_ISDIR(st.st_mode)) {
        why = "this is a folder, not a registry file";
        return ERROR_ACCESS_DENIED;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "this is not a regular file";
        return ERROR_ACCESS_DENIED;
    }
    const std::string tooLarge = "the file is larger than the " +
                                 std::to_string(kMaxRegFileSize >> 20) +
                                 " MiB a registry file may have";
    if (static_cast<uint64_t>(st.st_size) > kMaxRegFileSize) {
        why = tooLarge;
        return ERROR_FILE_TOO_LARGE;
    }
    std::vector<uint8_t> data;
    data.reserve(static_cast<size_t>(st.st_size));
    uint8_t buffer[65536];
    for (;;) {
        ssize_t n = Sys().read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            uint32_t rc = MapHostError(errno);
            why = WindowsErrorText(rc);
            return rc;
        }
        if (n == 0)
            break;
        // The file may grow while it is read.
        if (data.size() + static_cast<size_t>(n) > kMaxRegFileSize) {
            why = tooLarge;
            return ERROR_FILE_TOO_LARGE;
        }
        data.insert(data.end(), buffer, buffer + n);
    }
    *bytes = std::move(data);
    return ERROR_SUCCESS;
}

} // namespace machine
