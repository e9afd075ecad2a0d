/*
 * Implements the in-memory forms of the UI service interfaces: a profile store, a shell that
 * records its calls, and a resource source. Sections, keys, subkeys and resource names are
 * compared in folded form, so names that differ only in letter case find the same entry. Resource
 * ids and module handles compare exactly.
 */
#include "ui/UiServices.h"

#include "machine/unicode.h"

#include <climits>
#include <cstdlib>

std::string UiFoldCase(std::string text) {
    return machine::NameKey(text);
}

int MemoryProfileStore::GetInt(const std::string& section, const std::string& key,
                               int defaultValue) {
    auto it = m_values.find({UiFoldCase(section), UiFoldCase(key)});
    if (it == m_values.end()) {
        return defaultValue;
    }
    // Read as the profile functions do: leading digits with an optional sign, else the default.
    const std::string& text = it->second;
    char* end = nullptr;
    // strtol accepts leading whitespace and a sign and ignores trailing text. "12abc" gives 12,
    // while "abc", "" or a value outside int gives the default.
    long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || value < INT_MIN || value > INT_MAX) {
        return defaultValue;
    }
    return static_cast<int>(value);
}

bool MemoryProfileStore::WriteInt(const std::string& section, const std::string& key, int value) {
    // The value is stored as decimal text, so GetInt and GetString both read it back. This store
    // never refuses a write.
    WriteString(section, key, std::to_string(value));
    return true;
}

std::string MemoryProfileStore::GetString(const std::string& section, const std::string& key,
                                          const std::string& defaultValue) {
    auto it = m_values.find({UiFoldCase(section), UiFoldCase(key)});
    return it == m_values.end() ? defaultValue : it->second;
}

void MemoryProfileStore::WriteString(const std::string& section, const std::string& key,
                                     const std::string& value) {
    m_values[{UiFoldCase(section), UiFoldCase(key)}] = value;
}

bool MemoryProfileStore::Has(const std::string& section, const std::string& key) const {
    return m_values.count({UiFoldCase(section), UiFoldCase(key)}) != 0;
}

uintptr_t RecordingShellStarter::ShellExecute(const std::string& verb, const std::string& file,
                                              const std::string& parameters,
                                              const std::string& directory, int showCommand) {
    shellCalls.push_back({verb, file, parameters, directory, showCommand});
    // The preset result comes back whatever the arguments, so a test sets shellResult beforehand
    // to simulate a failure.
    return shellResult;
}

uint32_t RecordingShellStarter::WinExec(const std::string& commandLine, int showCommand) {
    (void)showCommand;
    winExecCalls.push_back(commandLine);
    return winExecResult;
}

bool RecordingShellStarter::ReadClassesRootDefault(const std::string& subKey, std::string& value) {
    // Only the argument is folded here. Entries put into classesRoot directly must already use
    // folded keys, or they are not found.
    auto it = classesRoot.find(UiFoldCase(subKey));
    if (it == classesRoot.end()) {
        return false;
    }
    value = it->second;
    return true;
}

void MemoryResourceSource::AddString(void* instance, uint32_t id, std::string text) {
    // Adding again under the same module and id replaces the earlier text.
    m_strings[{instance, id}] = std::move(text);
}

void MemoryResourceSource::AddImage(void* instance, uint32_t id, std::string bytes) {
    m_imagesById[{instance, id}] = std::move(bytes);
}

void MemoryResourceSource::AddImage(void* instance, const std::string& name, std::string bytes) {
    m_imagesByName[{instance, UiFoldCase(name)}] = std::move(bytes);
}

bool MemoryResourceSource::LoadString(void* instance, uint32_t id, std::string& text) {
    auto it = m_strings.find({instance, id});
    if (it == m_strings.end()) {
        return false;
    }
    text = it->second;
    return true;
}

bool MemoryResourceSource::LoadImage(void* instance, uint32_t id, const std::string& name,
                                     std::string& bytes) {
    // A nonzero id consults only the id table. The name is then ignored, and a miss does not fall
    // back to the name table.
    if (id != 0) {
        auto it = m_imagesById.find({instance, id});
        if (it == m_imagesById.end()) {
            return false;
        }
        bytes = it->second;
        return true;
    }
    auto it = m_imagesByName.find({instance, UiFoldCase(name)});
    if (it == m_imagesByName.end()) {
        return false;
    }
    bytes = it->second;
    return true;
}
