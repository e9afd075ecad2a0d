#pragma once
// What the user-interface components need from the machine they run on, as small interfaces:
// the application profile (progress window position), the shell (opening links, starting
// programs) and the classes root of the registry (the web-page handler fallback).
// ui/MachineServices.h implements them over the emulated machine; tests use the memory forms.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// A rectangle in pixels, right and bottom exclusive.
struct UiRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const UiRect&) const = default;
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// The application's profile: integer values by section and key.
class ProfileStore {
public:
    virtual ~ProfileStore() = default;
    // The stored value, or defaultValue when it is absent or not a number.
    virtual int GetInt(const std::string& section, const std::string& key, int defaultValue) = 0;
    // True when the value was stored.
    virtual bool WriteInt(const std::string& section, const std::string& key, int value) = 0;
    // The stored text, or defaultValue when it is absent.
    virtual std::string GetString(const std::string& section, const std::string& key,
                                  const std::string& defaultValue) = 0;
};

class MemoryProfileStore : public ProfileStore {
public:
    int GetInt(const std::string& section, const std::string& key, int defaultValue) override;
    bool WriteInt(const std::string& section, const std::string& key, int value) override;
    std::string GetString(const std::string& section, const std::string& key,
                          const std::string& defaultValue) override;
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    bool Has(const std::string& section, const std::string& key) const;

private:
    // Folded section and key -> text, as a profile file holds them.
    std::map<std::pair<std::string, std::string>, std::string> m_values;
};

// Shell start of a file, a program or an address.
class ShellStarter {
public:
    virtual ~ShellStarter() = default;
    // Starts file with the verb ("open", "new"). Returns a value above 32 when started, else a
    // Windows error value (2 file not found, 3 path not found, 5 access denied, ...).
    virtual uintptr_t ShellExecute(const std::string& verb, const std::string& file,
                                   const std::string& parameters, const std::string& directory,
                                   int showCommand) = 0;
    // Runs a command line. Returns a value above 31 when started.
    virtual uint32_t WinExec(const std::string& commandLine, int showCommand) = 0;
    // Default value of a key under HKEY_CLASSES_ROOT. False when key or value is absent.
    virtual bool ReadClassesRootDefault(const std::string& subKey, std::string& value) = 0;
};

inline constexpr int SW_SHOW = 5;
inline constexpr int SW_SHOWNORMAL = 1;

// A scripted shell: records every call and answers from set values.
class RecordingShellStarter : public ShellStarter {
public:
    struct Call {
        std::string verb, file, parameters, directory;
        int showCommand = 0;
    };
    uintptr_t shellResult = 42;
    uint32_t winExecResult = 33;
    std::map<std::string, std::string> classesRoot; // folded subkey -> default value
    std::vector<Call> shellCalls;
    std::vector<std::string> winExecCalls;

    uintptr_t ShellExecute(const std::string& verb, const std::string& file,
                           const std::string& parameters, const std::string& directory,
                           int showCommand) override;
    uint32_t WinExec(const std::string& commandLine, int showCommand) override;
    bool ReadClassesRootDefault(const std::string& subKey, std::string& value) override;
};

// Strings and images a program module carries, as LoadString and LoadImage find them.
// instance: the module (null = the program's own).
class ResourceSource {
public:
    virtual ~ResourceSource() = default;
    // The string resource id. False when the module has none by that id.
    virtual bool LoadString(void* instance, uint32_t id, std::string& text) = 0;
    // The bytes of an image resource (PNG, ICO, BMP, ...): by number when id is not 0, else by
    // name. False when the module has no such image.
    virtual bool LoadImage(void* instance, uint32_t id, const std::string& name,
                           std::string& bytes) = 0;
};

// Resources held in memory: the program's own, or a test's.
class MemoryResourceSource : public ResourceSource {
public:
    void AddString(void* instance, uint32_t id, std::string text);
    void AddImage(void* instance, uint32_t id, std::string bytes);
    void AddImage(void* instance, const std::string& name, std::string bytes);

    bool LoadString(void* instance, uint32_t id, std::string& text) override;
    bool LoadImage(void* instance, uint32_t id, const std::string& name,
                   std::string& bytes) override;

private:
    std::map<std::pair<void*, uint32_t>, std::string> m_strings;
    std::map<std::pair<void*, uint32_t>, std::string> m_imagesById;
    std::map<std::pair<void*, std::string>, std::string> m_imagesByName; // folded name
};

// The comparison form of a name, as Windows compares file and registry names (machine::NameKey):
// ASCII letters in lower case, other letters by their upper case.
std::string UiFoldCase(std::string text);
