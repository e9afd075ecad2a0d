// The stored form of backup objects and policies, shared by the units of the client library
// that read and write it (not for other layers): the record reader and writer, and the one
// versioned form that the policy set and the object set both use.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "CorvaneStore/Client/Crv-Client-BackupObjects.h"
#include "CorvaneStore/Common/Crv-RetCode.h"
#include "platform/WbxByteStream.h"

// 0x30000 with system error 8 and its text, at the position of the caller.
#define CRV_OUT_OF_MEMORY()                                                                        \
    CrvRetCode(CRV_HERE, 0x30000, ::crv_backup::kNotEnoughMemory, ::crv_backup::OutOfMemoryText())

namespace crv_backup {

inline constexpr uint32_t kNotEnoughMemory = 8;

// Patterns of the built-in rules; old stored forms are brought up to these on load.
inline constexpr const char* kRecycleBinPattern =
    "regex:^.:/(?:NT)?(?:Recycler|Recycled|\\$Recycle.bin)";
inline constexpr const char* kVirtualMemoryPattern = "regex:^.:/hiberfil.sys|^.:/Pagefile.sys";
inline constexpr const char* kVolumeInformationPattern = "regex:^.:/System Volume Information";

std::string OutOfMemoryText();

// Reads a block (32-bit length, then the bytes) as a stream over the same bytes, without copying.
// Fails for a length above `maxLength` (when positive) or beyond the data; the stream's cursor
// is then where it was.
bool ReadBlock(WbxByteStream& stream, int32_t maxLength, WbxByteStream& block);
// Reads the version pair of a record; false for a newer major.
bool ReadVersion(WbxByteStream& stream, uint16_t& major, uint16_t& minor);
bool ReadInt64(WbxByteStream& stream, int64_t& value);

// Accumulates writes; remembers lack of memory and values the reader could not take back. After
// the first failure later writes are skipped and Result reports that failure.
class RecordWriter {
public:
    explicit RecordWriter(WbxByteStream& stream) : m_stream(stream) {}

    void Flag(bool v) { Check(WriteBool(m_stream, v)); }
    void U16(uint16_t v) { Check(WriteUInt16(m_stream, v)); }
    void U32(uint32_t v) { Check(WriteUInt32(m_stream, v)); }
    void U64(uint64_t v) { Check(WriteUInt64(m_stream, v)); }
    void Version(uint16_t major, uint16_t minor) {
        U16(major);
        U16(minor);
    }
    // `what` names the value in the refusal of a text the reader could not take back.
    void Text(const std::string& text, const char* what);
    void Map(const CrvStringMap& map, const char* what);
    void DateTime(const CrvDateTime& v) { Check(WriteDateTime(m_stream, v)); }
    // Writes `content` as a block; refuses one above `maxLength` (when positive).
    void Block(const WbxByteStream& content, int32_t maxLength, const std::string& what);
    // Takes the failure of a nested writer or record.
    void Failure(const CrvRetCode& rc);

    CrvRetCode Result() const;
    // The stream written to, for records that write themselves (their failure goes to Failure).
    WbxByteStream& Stream() { return m_stream; }
    bool Ok() const { return !m_outOfMemory && m_failure.empty() && !m_inner.IsFailure(); }

private:
    void Check(bool written) {
        if (!written && Ok())
            m_outOfMemory = true;
    }
    bool Fits(const std::string& text, const char* what);
    void Refuse(std::string message);

    WbxByteStream& m_stream;
    bool m_outOfMemory = false;
    std::string m_failure;
    CrvRetCode m_inner;
};

// The stored form of a set: one block of at most Form::kMaxBytes holding version 1.0, the
// entry count and the entries in key order. A Form names the entry and key types and says how
// one entry is read, written and prepared after loading.
template <typename Form> class StoredSet {
public:
    using Entries = std::map<typename Form::Key, std::unique_ptr<typename Form::Entry>>;

    // Reads the set; `entries` is replaced only when every entry was read. A repeated key keeps
    // the last entry.
    static CrvRetCode Load(const Form& form, WbxByteStream& stream, Entries& entries);
    static CrvRetCode Save(const Form& form, WbxByteStream& stream, const Entries& entries,
                           bool withCredentials);
    // Prepares every entry; all are visited, the first failure is returned.
    static CrvRetCode InitState(const Form& form, const Entries& entries);
};

// Policies keyed by id, each stored as its own block.
struct PolicySetForm {
    using Key = uint32_t;
    using Entry = CrvClientBackupPolicy;
    static constexpr int32_t kMaxBytes = kCrvPoliciesMaxBytes;
    static constexpr const char* kName = "backup policies";

    // Owner of the loaded policies, and the set their rules resolve references against.
    CrvClientBackupPolicies* owner;

    CrvRetCode Read(WbxByteStream& block, std::unique_ptr<Entry>& entry) const;
    void Write(const Entry& policy, RecordWriter& writer, bool withCredentials) const;
    static Key KeyOf(const Entry& policy) { return policy.GetId(); }
    // Prepares every rule of the policy.
    CrvRetCode Prepare(Entry& policy) const;
};

// Objects keyed by cache name, each stored as a block holding its type name and its records.
struct ObjectSetForm {
    using Key = std::string;
    using Entry = CrvClientBackupObject;
    static constexpr int32_t kMaxBytes = kCrvObjectsMaxBytes;
    static constexpr const char* kName = "backup objects";

    // Given to every loaded object.
    CrvClientSettings* settings;
    // What folder objects resolve their policy against.
    const CrvClientBackupPolicies* policies;

    CrvRetCode Read(WbxByteStream& block, std::unique_ptr<Entry>& entry) const;
    void Write(const Entry& object, RecordWriter& writer, bool withCredentials) const;
    static Key KeyOf(const Entry& object) { return object.GetCacheName(); }
    CrvRetCode Prepare(Entry& object) const;
};

extern template class StoredSet<PolicySetForm>;
extern template class StoredSet<ObjectSetForm>;

} // namespace crv_backup
