// The .reg text format of the Windows registry editor: reading a file into keys and values,
// and writing keys and values as a file.
//
// Reading accepts "Windows Registry Editor Version 5.00" files in UTF-16LE (with byte-order
// mark) or UTF-8 (with or without), and "REGEDIT4" files (UTF-8 or ANSI code page 1252, whose
// hex string data is ANSI). Writing produces the 5.00 form in UTF-16LE with byte-order mark and
// CRLF line ends, as the registry editor exports.
//
// Value data is carried as the exact bytes the registry stores: strings as UTF-16LE with their
// NUL, `dword:` as 4 little-endian bytes, `hex(N):` as given, string types included: a value
// written without its NUL reads back without it, so a file round-trips exactly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace machine {

class Registry;
struct RegKeyObject;

// Largest file read: far above any export of a whole registry, yet a bound on memory.
constexpr uint64_t kMaxRegFileSize = uint64_t{512} << 20; // 512 MiB
// Deepest key a file may name, in levels below the root key, as the registry allows.
constexpr size_t kMaxRegFileKeyDepth = 512;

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

// Reads a .reg file from the host. Only a regular file of at most kMaxRegFileSize bytes is
// read; a FIFO or device is refused without waiting on it. Returns 0, or a Windows error (2 or 3
// missing, 5 a folder or not a regular file, 223 too large, ...) with `*problem` (when given)
// saying why in words. `*bytes` is changed only on success.
uint32_t ReadRegFileFromHost(const std::string& hostPath, std::vector<uint8_t>* bytes,
                             std::string* problem);

// Parses a whole file. Returns 0, or ERROR_INVALID_DATA (13) with `*message` naming the line
// ("line 7: unterminated string"). `*keys` is changed only on success.
// Damaged syntax anywhere refuses the whole file, as do a NUL inside a key or value name (no
// file could carry the name back out), a key deeper than kMaxRegFileKeyDepth,
// the deletion of a root key and values on the HKEY_LOCAL_MACHINE or HKEY_USERS root. Lines
// Windows skips (a stray line, a value outside a key or under a key being deleted) are left out
// with one `*warnings` entry each ("line 4: skipped ..."); `;` comments and blank lines silently.
uint32_t ParseRegFile(const std::vector<uint8_t>& bytes, std::vector<RegFileKey>* keys,
                      std::string* message, std::vector<std::string>* warnings = nullptr);

// Whether a key or value name can stand in a file: the format has no escape for a line break,
// and Windows' tools end a name at a NUL.
bool RegFileCanCarryName(std::string_view name);

// Builds a file in the 5.00 form. Keys are written in the order they are begun.
class RegFileWriter {
public:
    RegFileWriter();
    // Begins a key section. False, writing nothing, when a name on the path cannot be carried
    // (RegFileCanCarryName).
    bool BeginKey(std::string_view path);
    // Writes one value of the current key. Strings that round-trip exactly (REG_SZ with one
    // trailing NUL, no other NUL, no line break) are written quoted; REG_DWORD of 4 bytes as
    // dword:; everything else as hex(N): with wrapped lines. False, writing nothing, when the
    // name cannot be carried.
    bool AddValue(std::string_view name, uint32_t type, const std::vector<uint8_t>& data);
    // The text so far, UTF-8.
    const std::string& Text() const { return m_text; }
    // The file: byte-order mark and UTF-16LE text.
    std::vector<uint8_t> Bytes() const;

private:
    std::string m_text;
};

// Writes `key` (opened with KEY_READ) with its values and every key below it, subkeys in name
// order, as one consistent snapshot of the registry. The walk keeps its own stack, so any depth
// is written. A key or value whose name the format cannot carry refuses the whole export with
// ERROR_INVALID_DATA (13) and `*problem` naming the key and value, as a file that could not
// be imported again would be worse than none.
uint32_t ExportRegistryKey(Registry& registry, RegKeyObject* key, RegFileWriter* writer,
                           std::string* problem = nullptr);

// Applies parsed keys to the registry as one transaction: all of it or, on the first failure,
// nothing. Deleting what is already absent is not a failure. Deleting a root key, or setting a
// value on the HKEY_LOCAL_MACHINE or HKEY_USERS root, is refused with 5. On failure
// `*failedLine` names the line of the key or value that failed.
uint32_t ImportRegFile(Registry& registry, const std::vector<RegFileKey>& keys, int* failedLine);

} // namespace machine
