// The .reg text format of the Windows registry editor: reading a file into keys and values,
// and writing keys and values as a file.
//
// Reading accepts "Windows Registry Editor Version 5.00" files in UTF-16LE (with byte-order
// mark) or UTF-8 (with or without), and "REGEDIT4" files (UTF-8 or ANSI code page 1252, whose
// hex string data is ANSI). Writing produces the 5.00 form in UTF-16LE with byte-order mark and
// CRLF line ends, as the registry editor exports.
//
// Value data is carried as the exact bytes the registry stores: strings as UTF-16LE with their
// NUL, `dword:` as 4 little-endian bytes, `hex(N):` as given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace machine {

class Registry;
struct RegKeyObject;

struct RegFileValue {
    std::string name;    // UTF-8; empty for the default value "@"
    bool remove = false; // "name"=- : delete the value
    uint32_t type = 0;
    std::vector<uint8_t> data;
    int line = 0; // where the value starts in the file, from 1
};

struct RegFileKey {
    std::string path;    // as written between the brackets, "HKEY_LOCAL_MACHINE\Software\X"
    bool remove = false; // [-KEY] : delete the key with everything below it
    std::vector<RegFileValue> values;
    int line = 0;
};

// Parses a whole file. Returns 0, or ERROR_INVALID_DATA (13) with `*message` naming the line
// ("line 7: unterminated string"). `*keys` is changed only on success.
uint32_t ParseRegFile(const std::vector<uint8_t>& bytes, std::vector<RegFileKey>* keys,
                      std::string* message);

// Builds a file in the 5.00 form. Keys are written in the order they are begun.
class RegFileWriter {
public:
    RegFileWriter();
    void BeginKey(std::string_view path);
    // Writes one value of the current key. Strings that round-trip exactly (REG_SZ with one
    // trailing NUL, no other NUL, no line break) are written quoted; REG_DWORD of 4 bytes as
    // dword:; everything else as hex(N): with wrapped lines.
    void AddValue(std::string_view name, uint32_t type, const std::vector<uint8_t>& data);
    // The text so far, UTF-8.
    const std::string& Text() const { return m_text; }
    // The file: byte-order mark and UTF-16LE text.
    std::vector<uint8_t> Bytes() const;

private:
    std::string m_text;
};

// Writes `key` (opened with KEY_READ) with its values and every key below it, subkeys in name
// order, as one consistent snapshot of the registry.
uint32_t ExportRegistryKey(Registry& registry, RegKeyObject* key, RegFileWriter* writer);

// Applies parsed keys to the registry as one transaction: all of it or, on the first failure,
// nothing. Deleting what is already absent is not a failure. On failure `*failedLine` names the
// line of the key or value that failed.
uint32_t ImportRegFile(Registry& registry, const std::vector<RegFileKey>& keys, int* failedLine);

} // namespace machine
