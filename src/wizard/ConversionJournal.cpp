/*
 * Keeps a write-ahead journal as a folder of numbered text record files, plus copies of files and
 * folders set aside under random "kept-" names. FormatRecord and ParseRecord turn a Record into
 * checksummed text and back. ConversionJournal::Append numbers each record from m_next, which it
 * works out lazily from the folder's highest record name, and writes it as a new synced file.
 * ReadAll reads the records back in number order and checks each one. Remove first appends a
 * "finished" record, then deletes everything else, and deletes that record and the folder last, so
 * JournalFinished can tell a journal whose removal was cut short.
 */
#include "wizard/ConversionJournal.h"

#include <algorithm>
#include <cstdio>

#include "machine/files.h"
#include "machine/hostfs.h"
#include "machine/random.h"
#include "machine/winerror.h"
#include "machine/winpath.h"
#include "platform/WbxFileSystem.h"

namespace journal {

namespace {

constexpr const char* kMagic = "crv-journal 1";
constexpr const char* kRecordSuffix = ".rec";
constexpr const char* kBlobPrefix = "kept-";
constexpr const char* kFinished = "finished";
constexpr int kSeqDigits = 8;
constexpr int kAppendAttempts = 4;

// FNV-1a: enough to tell a damaged record from a whole one; the files are not a defence
// against someone who may write the journal folder anyway.
uint64_t Checksum(const std::string& text) {
    uint64_t hash = 1469598103934665603ull;
    for (const unsigned char c : text) {
        // The hash folds in every byte of the text, including the newlines, so a missing or
        // altered line changes the result.
        hash = (hash ^ c) * 1099511628211ull;
    }
    return hash;
}

std::string Hex64(uint64_t value) {
    char text[17];
    // Sixteen lowercase hex digits, zero-padded, so the end line always has the same length for a
    // given hash.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

std::string Escape(const std::string& token) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(token.size());
    for (const unsigned char c : token) {
        // Blanks, control bytes, bytes above '~' and '%' itself are written as %XX with uppercase
        // digits. For example, "a b" becomes "a%20b" and "50%" becomes "50%25". Because of this, a
        // token never contains a blank, and a lone "%" cannot come from any non-empty input.
        if (c < '!' || c > '~' || c == '%') {
            out += '%';
            out += kDigits[c >> 4];
            out += kDigits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    // An empty token still takes a place on the line.
    return out.empty() ? "%" : out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool Unescape(const std::string& token, std::string& out) {
    out.clear();
    // The lone "%" that Escape writes for an empty token reads back as the empty string.
    if (token == "%") {
        return true;
    }
    for (size_t i = 0; i < token.size(); ++i) {
        if (token[i] != '%') {
            out += token[i];
            continue;
        }
        // An escape needs two characters after the '%', so a '%' in either of the last two places
        // makes the token malformed.
        if (i + 2 >= token.size()) {
            return false;
        }
        const int high = HexDigit(token[i + 1]);
        const int low = HexDigit(token[i + 2]);
        if (high < 0 || low < 0) {
            return false;
        }
        // HexDigit accepts only uppercase letters, which matches what Escape writes; a lowercase
        // escape such as "%2f" is rejected.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

std::vector<std::string> SplitTokens(const std::string& line) {
    std::vector<std::string> tokens;
    size_t start = 0;
    // The loop runs while start <= size, so a trailing blank yields a final empty token and an
    // empty line yields one empty token. For example, "a b " gives {"a", "b", ""}. The result
    // therefore always has at least one element, which ParseRecord relies on when it reads
    // tokens[0].
    while (start <= line.size()) {
        const size_t cut = line.find(' ', start);
        tokens.push_back(line.substr(start, cut == std::string::npos ? cut : cut - start));
        if (cut == std::string::npos) {
            break;
        }
        start = cut + 1;
    }
    return tokens;
}

std::string SeqName(uint64_t seq) {
    char text[32];
    // Zero-pads to kSeqDigits, so 7 becomes "00000007" and names sort in number order. A number
    // with more than eight digits would be written wider than kSeqDigits, and SeqOfName would not
    // recognise that name.
    std::snprintf(text, sizeof text, "%0*llu", kSeqDigits, static_cast<unsigned long long>(seq));
    return text;
}

// The sequence number of a record file's name, or 0 for any other name.
uint64_t SeqOfName(const std::string& name) {
    const std::string suffix = kRecordSuffix;
    // Only names of exactly eight digits followed by ".rec" count. "00000000.rec" also gives 0, so
    // no record ever has sequence number 0.
    if (name.size() != kSeqDigits + suffix.size() || name.substr(kSeqDigits) != suffix) {
        return 0;
    }
    uint64_t seq = 0;
    for (int i = 0; i < kSeqDigits; ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return 0;
        }
        seq = seq * 10 + static_cast<uint64_t>(name[i] - '0');
    }
    return seq;
}

} // namespace

std::string JournalFolder(const std::string& newDir) {
    return machine::AppendWindowsPath(newDir, kFolderName);
}

Record& Record::Add(std::string name, std::vector<std::string> values) {
    // Returns *this so that calls can be chained. The pointers that All returns point into fields,
    // so an Add that makes the vector grow invalidates them.
    fields.push_back(Field{std::move(name), std::move(values)});
    return *this;
}

std::string Record::Get(const std::string& name) const {
    for (const Field& field : fields) {
        if (field.name == name) {
            return field.values.empty() ? std::string() : field.values.front();
        }
    }
    return std::string();
}

std::vector<const Field*> Record::All(const std::string& name) const {
    std::vector<const Field*> found;
    for (const Field& field : fields) {
        if (field.name == name) {
            found.push_back(&field);
        }
    }
    return found;
}

std::string FormatRecord(const Record& record) {
    // The checksum covers everything before the end line: the magic line, the kind line and every
    // field line, each ending in '\n'.
    std::string text = std::string(kMagic) + "\nkind " + Escape(record.kind) + "\n";
    for (const Field& field : record.fields) {
        text += Escape(field.name);
        for (const std::string& value : field.values) {
            text += " " + Escape(value);
        }
        text += "\n";
    }
    return text + "end " + Hex64(Checksum(text)) + "\n";
}

bool ParseRecord(const std::string& text, Record& record, std::string& why) {
    record = Record();
    // The last "end " in the text is taken, and it must start a line. Because Escape never leaves
    // a blank inside a token, an earlier "end " can only be a field named "end", which the
    // checksum then covers.
    const size_t endAt = text.rfind("end ");
    if (text.size() > kMaxRecordBytes || endAt == std::string::npos ||
        (endAt != 0 && text[endAt - 1] != '\n')) {
        why = "the record is cut short";
        return false;
    }
    const std::string body = text.substr(0, endAt);
    // The tail from "end " onward must be exactly the end line and its newline, so any trailing
    // bytes or a missing final newline fail the checksum test.
    if (text.substr(endAt) != "end " + Hex64(Checksum(body)) + "\n") {
        why = "the record's checksum does not match";
        return false;
    }
    size_t start = 0;
    bool first = true;
    // The body is either empty or ends in '\n', which the checks above guarantee, so every find
    // here succeeds and start never wraps around.
    while (start < body.size()) {
        const size_t cut = body.find('\n', start);
        const std::string line = body.substr(start, cut - start);
        start = cut + 1;
        if (first) {
            if (line != kMagic) {
                why = "the record does not begin as a journal record";
                return false;
            }
            first = false;
            continue;
        }
        const std::vector<std::string> tokens = SplitTokens(line);
        if (tokens.size() > kMaxTokensPerLine) {
            why = "a line of the record is too long";
            return false;
        }
        Field field;
        if (!Unescape(tokens[0], field.name)) {
            why = "a name in the record is malformed";
            return false;
        }
        for (size_t i = 1; i < tokens.size(); ++i) {
            std::string value;
            if (!Unescape(tokens[i], value)) {
                why = "a value in the record is malformed";
                return false;
            }
            field.values.push_back(std::move(value));
        }
        // Only the first "kind" line with exactly one value becomes the kind. Any later "kind"
        // line, or one with a different number of values, stays an ordinary field.
        if (record.kind.empty() && field.name == "kind" && field.values.size() == 1) {
            record.kind = field.values[0];
            continue;
        }
        record.fields.push_back(std::move(field));
    }
    if (record.kind.empty()) {
        why = "the record has no kind";
        return false;
    }
    return true;
}

ConversionJournal::ConversionJournal(std::string newDir)
    : m_folder(JournalFolder(std::move(newDir))) {}

uint32_t ConversionJournal::Probe() const {
    machine::FileInfo info;
    const uint32_t error = machine::GetFileInfo(m_folder, info);
    if (error != 0) {
        // Path-not-found is reported as file-not-found, so callers need to test for only one code
        // (2) to mean that there is no journal.
        return error == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : error;
    }
    // A link in its place is not our journal, whatever it leads to.
    if ((info.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        (info.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return ERROR_INVALID_DATA;
    }
    return 0;
}

uint32_t ConversionJournal::ReadAll(std::vector<Record>& records, std::string& why) const {
    records.clear();
    if (const uint32_t error = Probe(); error != 0) {
        // Only the not-a-folder case gets a why; other errors from Probe, including 2 for a
        // missing journal, are passed back bare.
        if (error == ERROR_INVALID_DATA) {
            why = m_folder + " is not a folder";
        }
        return error;
    }
    std::vector<machine::DirEntry> entries;
    if (const uint32_t error =
            machine::ListDirectory(m_folder, entries, machine::ListDetail::kKindOnly);
        error != 0) {
        return error;
    }
    std::vector<std::pair<uint64_t, std::string>> files;
    for (const machine::DirEntry& entry : entries) {
        // Names that are not record names, such as kept blobs, are ignored here. Gaps between
        // sequence numbers are allowed.
        if (const uint64_t seq = SeqOfName(entry.name); seq != 0) {
            files.emplace_back(seq, entry.name);
        }
    }
    if (files.size() > kMaxRecords) {
        why = m_folder + " holds more records than a journal can";
        return ERROR_INVALID_DATA;
    }
    // Pairs sort by sequence number first, so records come back oldest first whatever order the
    // directory listed them in.
    std::sort(files.begin(), files.end());
    for (size_t i = 0; i < files.size(); ++i) {
        const auto& [seq, name] = files[i];
        Record record;
        std::string problem;
        const uint32_t error =
            ReadRecord(machine::AppendWindowsPath(m_folder, name), record, problem);
        // The last record may be cut short by a kill while it was written: its change was
        // never begun, so it counts as not written.
        if (error == ERROR_INVALID_DATA && i + 1 == files.size()) {
            break;
        }
        if (error != 0) {
            why = problem;
            return error;
        }
        record.seq = seq;
        records.push_back(std::move(record));
    }
    return 0;
}

uint32_t ConversionJournal::ReadRecord(const std::string& path, Record& record,
                                       std::string& why) const {
    std::string host;
    if (const uint32_t error = machine::ResolvePath(path, host); error != 0) {
        return error;
    }
    std::string text;
    const uint32_t error = machine::ReadHostFile(host, text, kMaxRecordBytes);
    // The size limit reported by the host read is turned into damage (13), so ReadAll treats an
    // oversized newest record as cut short.
    if (error == ERROR_FILE_TOO_LARGE) {
        why = path + ": the record is too long";
        return ERROR_INVALID_DATA;
    }
    if (error != 0) {
        return error;
    }
    std::string problem;
    if (!ParseRecord(text, record, problem)) {
        why = path + ": " + problem;
        return ERROR_INVALID_DATA;
    }
    return 0;
}

uint32_t ConversionJournal::NextSeq(uint64_t& seq) const {
    seq = 1;
    std::vector<machine::DirEntry> entries;
    const uint32_t error =
        machine::ListDirectory(m_folder, entries, machine::ListDetail::kKindOnly);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        return 0;
    }
    if (error != 0) {
        return error;
    }
    for (const machine::DirEntry& entry : entries) {
        // Takes the highest record number plus one, ignoring other names. An empty or missing
        // folder gives 1.
        seq = std::max(seq, SeqOfName(entry.name) + 1);
    }
    return 0;
}

uint32_t ConversionJournal::Append(Record& record) {
    return Append(record, 0);
}

uint32_t ConversionJournal::Append(Record& record, int attempt) {
    std::string host;
    uint32_t error = machine::ResolvePath(m_folder, host);
    if (error == 0) {
        // Owner-only, as the machine keeps the settings it records.
        error = machine::MakeHostDirs(host, 0700);
    }
    // The next number is worked out only once per object, or again after a name collision or a
    // Remove sets m_next back to 0.
    if (error == 0 && m_next == 0) {
        error = NextSeq(m_next);
        // A last record cut short by a kill goes: its change was never begun.
        Record last;
        std::string why;
        // If the newest record on disk is damaged, it is deleted and its number is used again.
        // This matches how ReadAll treats it as never written. If the deletion fails, that error
        // is returned.
        if (error == 0 && m_next > 1 &&
            ReadRecord(machine::AppendWindowsPath(m_folder, SeqName(m_next - 1) + kRecordSuffix),
                       last, why) == ERROR_INVALID_DATA) {
            error = machine::DeleteFile(
                machine::AppendWindowsPath(m_folder, SeqName(m_next - 1) + kRecordSuffix));
            --m_next;
        }
    }
    if (error != 0) {
        return error;
    }
    record.seq = m_next;
    // Written under its own name, created new: a record is whole once its end line is there.
    const std::string file = machine::JoinHost(host, SeqName(m_next) + kRecordSuffix);
    const std::string text = FormatRecord(record);
    std::FILE* out = nullptr;
    // The "x" in the mode creates the file new and fails when the name is taken, so two writers
    // can never write into the same record file.
    error = machine::OpenHostPathFile(file, "wbx", out);
    if (error == ERROR_FILE_EXISTS) {
        // Another writer of this journal went on meanwhile: after its last record, then.
        m_next = 0;
        // The retry works out the number again from the folder. There are four tries in total: the
        // collision on the try whose attempt index is 3 is returned as ERROR_FILE_EXISTS.
        return ++attempt < kAppendAttempts ? Append(record, attempt) : error;
    }
    if (error != 0) {
        return error;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    const bool closed = std::fclose(out) == 0;
    // Syncing happens only after a complete write and a clean close. Any failure deletes the file
    // and leaves m_next as it was, so the next Append reuses the number. record.seq is still left
    // set to that number.
    error = written && closed ? machine::SyncHostFile(file) : ERROR_WRITE_FAULT;
    if (error != 0) {
        machine::DeleteFile(machine::AppendWindowsPath(m_folder, SeqName(m_next) + kRecordSuffix));
        return error;
    }
    ++m_next;
    return 0;
}

uint32_t ConversionJournal::NewBlobName(std::string& blob) {
    unsigned char random[8];
    if (const uint32_t error = machine::GetRandomBytes(random, sizeof random); error != 0) {
        return error;
    }
    blob = kBlobPrefix;
    for (const unsigned char c : random) {
        // Each random byte gives its last two hex digits. For example, 0x3a is written by Hex64 as
        // "000000000000003a", and substr(14) keeps "3a". So the name is "kept-" followed by
        // sixteen lowercase hex digits.
        blob += Hex64(c).substr(14);
    }
    return 0;
}

std::string ConversionJournal::BlobPath(const std::string& blob) const {
    return machine::AppendWindowsPath(m_folder, blob);
}

uint32_t ConversionJournal::KeepFile(const std::string& path, std::string& blob) {
    std::string host;
    uint32_t error = machine::ResolvePath(m_folder, host);
    if (error == 0) {
        error = machine::MakeHostDirs(host, 0700);
    }
    if (error == 0) {
        error = NewBlobName(blob);
    }
    if (error == 0) {
        // Copying with fail-if-exists means that a name collision shows up as an error and never
        // overwrites an earlier kept file.
        error = machine::CopyFile(path, BlobPath(blob), machine::Overwrite::kFailIfExists);
    }
    if (error == 0) {
        // The copy is synced through its host path, so it is on disk before the change that
        // replaces the original goes ahead.
        error = machine::SyncHostFile(machine::JoinHost(host, blob));
    }
    return error;
}

uint32_t ConversionJournal::Remove(const std::string& why) {
    const uint32_t probed = Probe();
    // A journal that is already gone counts as removed. A link or a non-folder in its place (13)
    // is returned without deleting anything.
    if (probed == ERROR_FILE_NOT_FOUND) {
        return 0;
    }
    if (probed != 0) {
        return probed;
    }
    Record finished(kFinished);
    finished.Add("why", {why});
    if (const uint32_t error = Append(finished); error != 0) {
        return error;
    }
    // Everything but the "finished" record, which goes last with the folder.
    std::vector<machine::DirEntry> entries;
    if (const uint32_t error = machine::ListDirectory(m_folder, entries); error != 0) {
        return error;
    }
    const std::string last = SeqName(finished.seq) + kRecordSuffix;
    for (const machine::DirEntry& entry : entries) {
        if (entry.name == last) {
            continue;
        }
        const std::string path = machine::AppendWindowsPath(m_folder, entry.name);
        // Real folders, such as folders set aside, are deleted as whole trees. A link, even one to
        // a folder, is deleted as a single entry and is not followed.
        const uint32_t error =
            (entry.info.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                    (entry.info.attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0
                ? WbxDeleteTree(path, /*continueOnError=*/false, /*ignoreRemovalError=*/false)
                : machine::DeleteFile(path);
        // An entry that has disappeared since the listing does not stop the removal.
        if (error != 0 && error != ERROR_FILE_NOT_FOUND) {
            return error;
        }
    }
    if (const uint32_t error = machine::DeleteFile(machine::AppendWindowsPath(m_folder, last));
        error != 0) {
        return error;
    }
    // m_next is reset so that a later Append on this object works out the numbering again from
    // scratch.
    m_next = 0;
    return machine::RemoveDirectory(m_folder);
}

bool JournalFinished(const std::vector<Record>& records, std::string* why) {
    for (const Record& record : records) {
        // Any record of kind "finished" counts, wherever it is in the list, and the why comes from
        // the first one found.
        if (record.kind == kFinished) {
            if (why != nullptr) {
                *why = record.Get("why");
            }
            return true;
        }
    }
    return false;
}

} // namespace journal
