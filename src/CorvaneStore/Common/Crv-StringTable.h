#pragma once

// The brand string table: an ordered map from key text to value text with an encrypted file
// form (the file `app-resources.dat` of every brand installation), and the process-wide table of
// the brand the library currently works for.
//
// File form: exactly one current-format block of CrvCryptoAES256 (block 0, no per-block keys,
// random nonce) whose plaintext is a text map (32-bit count, then key and value texts in
// ascending key order, big-endian). Legacy blocks are read as well. Keys come from the table
// password through PBKDF2 (reversed password as salt, 1000 iterations).

#include <cstddef>
#include <map>
#include <string>

// The name of the brand string table's file in every brand installation folder.
inline constexpr const char* kCrvBrandResourceFile = "app-resources.dat";

#include "CorvaneStore/Common/Crv-RetCode.h"
#include "CorvaneStore/Common/Crv-DateTime.h"

class WbxByteStream;

// Address that an empty "gen-url-web-application" takes on loading.
inline constexpr const char* kCrvDefaultWebApplicationUrl = "https://webapp.corvane-backup.com/";

class CrvStringTable {
public:
    using Map = std::map<std::string, std::string>;

    // Most entries a stored table may hold.
    static constexpr int kMaxEntries = 0x10000;
    static constexpr int kKeyIterations = 1000;

    CrvStringTable() = default;

    // Replaces the content by the table stored in `input` (the whole stream, from offset 0).
    // With `allowEmpty` an empty plaintext gives an empty table. Afterwards the brand defaults
    // are applied. Failures: 0x30000 (password shorter than 5 characters, no memory),
    // 0x2000d (block too short), 0x30007 (wrong password or damaged file), 0x30008 (plaintext
    // is not a stored table). After a failure the table may be empty or partly filled.
    CrvRetCode Load(WbxByteStream& input, const char* password, bool allowEmpty);
    // The part of Load behind the decryption: replaces the content by the text map in `plain`
    // (from its start; an empty plaintext gives an empty table only with `allowEmpty`) and
    // applies the brand defaults. Fails with 0x30008 when `plain` is not a stored table.
    CrvRetCode LoadPlaintext(WbxByteStream& plain, bool allowEmpty);
    // Encodes the table into `output`, replacing its content; on success the stream holds
    // exactly the block and its cursor is 0. Fails with 0x30000 for a short password, a text
    // longer than a reader accepts, too many entries, or lack of memory.
    CrvRetCode Save(WbxByteStream& output, const char* password) const;

    // The value of `key`; a missing key is inserted with an empty value.
    std::string& operator[](const std::string& key) { return m_map[key]; }

    // The value, or `defaultValue` when the key is missing. Never inserts.
    std::string GetString(const std::string& key, const std::string& defaultValue) const;
    // The value read with scanf "%d" rules (leading blanks, a sign, trailing text ignored), or
    // `defaultValue` when the key is missing or holds no number. Never inserts.
    int GetInt(const std::string& key, int defaultValue) const;
    // The value as a compact date (YYYY...MMDD), time (HHMMSS) or both (date then time); parts
    // not asked for come from `defaultValue`, hundredths are 0. Any unreadable value gives
    // `defaultValue`. Never inserts.
    CrvDateTime GetDateTime(const std::string& key, bool withDate, bool withTime,
                            const CrvDateTime& defaultValue) const;

    bool Contains(const std::string& key) const { return m_map.count(key) != 0; }
    std::size_t GetCount() const { return m_map.size(); }
    void Clear() { m_map.clear(); }
    const Map& GetMap() const { return m_map; }
    Map& GetMap() { return m_map; }

    friend bool operator==(const CrvStringTable&, const CrvStringTable&) = default;

private:
    void ApplyBrandDefaults();

    Map m_map;
};

// Reads the whole file at the Windows path `path` into `out` (size = file length, cursor 0).
// Fails with 0x30000, the Windows error number and its system text.
CrvRetCode CrvReadFile(const std::string& path, WbxByteStream& out);

// The process-wide table of the brand being worked on; library code that needs a brand key
// reads it. Not locked: it is set and read on one thread.
CrvStringTable& CrvGetBrandStrings();
// Makes the current brand table a copy of `table`.
void CrvSetBrandStrings(const CrvStringTable& table);
