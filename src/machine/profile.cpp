#include "machine/profile.h"

#include "machine/hostfs.h"
#include "machine/machine.h"
#include "machine/specialfolders.h"
#include "machine/winerror.h"
#include "machine/winpath.h"

#include <cstdlib>
#include <sstream>
#include <vector>

namespace machine {
namespace {

struct Entry {
    std::string key;
    std::string value;
};
struct Section {
    std::string name;
    std::vector<Entry> entries;
};

std::string Trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) {
        return {};
    }
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

std::vector<Section> Parse(const std::string& content) {
    std::vector<Section> sections;
    std::istringstream in(content);
    std::string line;
    while (std::getline(in, line)) {
        std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == ';') {
            continue;
        }
        if (trimmed.front() == '[' && trimmed.back() == ']') {
            sections.push_back({trimmed.substr(1, trimmed.size() - 2), {}});
            continue;
        }
        size_t eq = trimmed.find('=');
        if (eq == std::string::npos || sections.empty()) {
            continue; // Windows ignores such lines too
        }
        sections.back().entries.push_back(
            {Trim(trimmed.substr(0, eq)), Trim(trimmed.substr(eq + 1))});
    }
    return sections;
}

std::string Format(const std::vector<Section>& sections) {
    std::string out;
    for (const Section& section : sections) {
        out += "[" + section.name + "]\r\n";
        for (const Entry& entry : section.entries) {
            out += entry.key + "=" + entry.value + "\r\n";
        }
    }
    return out;
}

// The profile holds what a program remembers for its user: tightened whenever it is used.
uint32_t HostFile(const std::string& program, std::string& hostPath) {
    uint32_t error = ResolvePath(ProfileFilePath(program), hostPath);
    if (error == ERROR_SUCCESS) {
        TightenHostFile(hostPath);
    }
    return error;
}

} // namespace

std::string ProfileFilePath(const std::string& program) {
    std::string windows;
    GetSpecialFolderPath(kCsidlWindows, windows);
    return windows + "\\" + program + ".ini";
}

uint32_t GetProfileString(const std::string& program, const std::string& section,
                          const std::string& key, const std::string& defaultValue,
                          std::string& out) {
    out = defaultValue;
    std::string hostPath;
    if (uint32_t error = HostFile(program, hostPath)) {
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ERROR_SUCCESS
                                                                              : error;
    }
    std::string content;
    uint32_t error = ReadHostFile(hostPath, content);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        return ERROR_SUCCESS;
    }
    if (error) {
        return error;
    }
    for (const Section& s : Parse(content)) {
        if (!EqualsNoCase(s.name, section)) {
            continue;
        }
        for (const Entry& e : s.entries) {
            if (EqualsNoCase(e.key, key)) {
                out = e.value;
                return ERROR_SUCCESS;
            }
        }
    }
    return ERROR_SUCCESS;
}

int GetProfileInt(const std::string& program, const std::string& section, const std::string& key,
                  int defaultValue) {
    std::string text;
    GetProfileString(program, section, key, "", text);
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size() || text[i] < '0' || text[i] > '9') {
        return defaultValue;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > 0xFFFFFFFFLL) {
            value = 0xFFFFFFFFLL;
        }
    }
    return static_cast<int>(negative ? -value : value);
}

uint32_t WriteProfileString(const std::string& program, const std::string& section,
                            const std::string& key, const std::string& value) {
    if (section.empty() || key.empty() || key.find('=') != std::string::npos ||
        section.find_first_of("[]\r\n") != std::string::npos ||
        (key + value).find_first_of("\r\n") != std::string::npos) {
        return ERROR_INVALID_PARAMETER;
    }
    std::string hostPath;
    uint32_t error = HostFile(program, hostPath);
    if (error) {
        return error;
    }
    std::string content;
    error = ReadHostFile(hostPath, content);
    if (error && error != ERROR_FILE_NOT_FOUND) {
        return error;
    }
    std::vector<Section> sections = Parse(content);
    Section* target = nullptr;
    for (Section& s : sections) {
        if (EqualsNoCase(s.name, section)) {
            target = &s;
            break;
        }
    }
    if (!target) {
        sections.push_back({section, {}});
        target = &sections.back();
    }
    bool replaced = false;
    for (Entry& e : target->entries) {
        if (EqualsNoCase(e.key, key)) {
            e.value = value;
            replaced = true;
            break;
        }
    }
    if (!replaced) {
        target->entries.push_back({key, value});
    }
    return WriteHostFileAtomic(hostPath, Format(sections), kOwnerOnlyFileMode);
}

uint32_t WriteProfileInt(const std::string& program, const std::string& section,
                         const std::string& key, int value) {
    return WriteProfileString(program, section, key, std::to_string(value));
}

} // namespace machine
