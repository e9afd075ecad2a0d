#pragma once
// The write-ahead journal of a conversion: a folder beside the new brand's settings data (in its
// program folder) holding one record file per change, each written whole and synced before the
// change it describes is made, plus copies of the files a change replaces. A record whose change
// never happened must be harmless to undo; the undo (ConversionUndo.h) reads it newest first.
//
// A record file is text: "crv-journal 1", then one line per field, each a name and its values as
// tokens separated by blanks, each token percent-escaped (bytes outside '!'..'~' and '%'), then
// "end <checksum>", written under its own new name and synced. Reading is defensive: a file that
// is too long, lacks its end or whose checksum does not match makes the whole journal unreadable
// (error 13, the file named), so that a damaged journal changes nothing; only the last record
// may be cut short (a kill while it was written), and then counts as never written. Secrets are
// only ever recorded as the registry stores them.

#include <cstdint>
#include <string>
#include <vector>

namespace journal {

// The journal folder's name inside the new brand's program folder.
inline constexpr const char* kFolderName = "Conversion Undo";
// Limits of what a reader takes.
inline constexpr size_t kMaxRecordBytes = 64u << 20;
inline constexpr size_t kMaxRecords = 100000;
inline constexpr size_t kMaxTokensPerLine = 1 << 16;

// "<newDir>\Conversion Undo".
std::string JournalFolder(const std::string& newDir);

// One field: a name and its values.
struct Field {
    std::string name;
    std::vector<std::string> values;
};

struct Record {
    uint64_t seq = 0; // set by Append and by reading: the order of the records
    std::string kind;
    std::vector<Field> fields;

    Record() = default;
    explicit Record(std::string recordKind) : kind(std::move(recordKind)) {}
    Record& Add(std::string name, std::vector<std::string> values);
    // The first value of the first field of that name; empty when there is none.
    std::string Get(const std::string& name) const;
    // The fields of that name, in order.
    std::vector<const Field*> All(const std::string& name) const;
};

// The text of a record and back. Parse returns false with `why` for anything malformed.
std::string FormatRecord(const Record& record);
bool ParseRecord(const std::string& text, Record& record, std::string& why);

class ConversionJournal {
public:
    // The journal of the brand installed in `newDir`; nothing is touched yet.
    explicit ConversionJournal(std::string newDir);

    const std::string& Folder() const { return m_folder; }
    // Whether the journal folder exists (0), is missing (2), or cannot be told (other errors).
    uint32_t Probe() const;

    // Reads every record in order. 0; 2 when there is no journal; 13 with `why` naming the file
    // when a record is damaged; another Windows error when the folder cannot be read.
    uint32_t ReadAll(std::vector<Record>& records, std::string& why) const;

    // Writes `record` as the next one (its seq is set), creating the folder (owner-only) when
    // missing, and syncs it before returning. 0 or the Windows error; on failure nothing counts.
    uint32_t Append(Record& record);

    // Keeps a copy of the file `path` (a Windows path) in the journal, synced, under a new name
    // returned in `blob`. 0 or the Windows error.
    uint32_t KeepFile(const std::string& path, std::string& blob);
    // The Windows path of a kept file, or of a folder set aside under `blob`.
    std::string BlobPath(const std::string& blob) const;
    // A new name for a folder set aside into the journal (nothing is made).
    uint32_t NewBlobName(std::string& blob);

    // Warning: destructive. Removes the journal: a "finished" record first (saying `why`: the
    // undo completed, or the journal was forgotten or replaced), so that a removal cut short
    // leaves a journal that reads as gone, then the rest, the folder last.
    uint32_t Remove(const std::string& why);

private:
    uint32_t Append(Record& record, int attempt);
    uint32_t NextSeq(uint64_t& seq) const;
    // One record file; 13 with `why` when it is damaged.
    uint32_t ReadRecord(const std::string& path, Record& record, std::string& why) const;
    std::string m_folder;
    uint64_t m_next = 0; // 0: not known yet
};

// Whether `records` end a journal: "finished" is there (the journal is being removed); `why`
// is what it says.
bool JournalFinished(const std::vector<Record>& records, std::string* why = nullptr);

} // namespace journal
