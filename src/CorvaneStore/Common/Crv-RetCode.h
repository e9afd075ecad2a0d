#pragma once

// The one failure type of the library: a code from the backup service's code space, an optional
// system/library error number, a detail message and the source position that produced it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;

namespace crv_detail {

// The producing unit's path relative to src/, Windows style, held in a fixed array so that it
// can be computed by the compiler and live for the whole program.
template <std::size_t N> struct SourcePath {
    char text[N] = {};
};

template <std::size_t N> constexpr std::size_t SourcePathStart(const char (&file)[N]) {
    constexpr char kMarker[] = "/src/";
    constexpr std::size_t kMarkerLength = sizeof(kMarker) - 1;
    std::size_t start = 0;
    // A relative spelling such as "src/CorvaneStore/..." has no leading slash.
    if (N > 4 && file[0] == 's' && file[1] == 'r' && file[2] == 'c' && file[3] == '/') {
        start = 4;
    }
    for (std::size_t i = 0; i + kMarkerLength < N; ++i) {
        bool match = true;
        for (std::size_t k = 0; k < kMarkerLength; ++k) {
            if (file[i + k] != kMarker[k] && !(kMarker[k] == '/' && file[i + k] == '\\')) {
                match = false;
                break;
            }
        }
        if (match) {
            start = i + kMarkerLength;
        }
    }
    return start;
}

template <std::size_t N> constexpr SourcePath<N> MakeSourcePath(const char (&file)[N]) {
    SourcePath<N> result;
    const std::size_t start = SourcePathStart(file);
    std::size_t out = 0;
    for (std::size_t i = start; i < N && file[i] != '\0'; ++i) {
        result.text[out++] = file[i] == '/' ? '\\' : file[i];
    }
    result.text[out] = '\0';
    return result;
}

} // namespace crv_detail

// The file whose name return codes show. A unit spread over several files defines it, before
// any include, as the path of the unit's main file, so its codes keep one unit name:
//   #define CRV_UNIT_FILE "src/CorvaneStore/Client/Crv-Client-BackupObjects.cpp"
#ifndef CRV_UNIT_FILE
#define CRV_UNIT_FILE __FILE__
#endif

// A few units pass fixed numbers (named kLine...) instead of CRV_HERE's line: their codes have
// always carried those lines, and support and callers match on them, so they must not move
// with the code.
//
// Expands to the two leading constructor arguments of a CrvRetCode: the current line and the
// unit's Windows-style path relative to src/ (static lifetime), e.g.
//   return CrvRetCode(CRV_HERE, 0x30000, systemError, "Failed to open file");
#define CRV_HERE                                                                                   \
    __LINE__, ([]() -> const char* {                                                               \
        static constexpr auto kCrvSourcePath = ::crv_detail::MakeSourcePath(CRV_UNIT_FILE);        \
        return kCrvSourcePath.text;                                                                \
    }())

class CrvRetCode {
public:
    // Codes the library produces itself.
    static constexpr uint32_t kOk = 0x00000;
    static constexpr uint32_t kGenericClientError = 0x30000;
    static constexpr uint32_t kCanceled = 0x30005;
    static constexpr uint32_t kHmacMismatch = 0x30007;
    static constexpr uint32_t kBadFormat = 0x30008;
    static constexpr uint32_t kNotSupported = 0x30009;
    static constexpr uint32_t kDataCorrupted = 0x2000d;
    static constexpr uint32_t kObjectMissing = 0x20006;

    // Success.
    CrvRetCode() = default;
    // `sourceFile` must have static lifetime (use CRV_HERE); it is never freed.
    CrvRetCode(int line, const char* sourceFile, uint32_t code);
    // A null `message` leaves the message empty.
    CrvRetCode(int line, const char* sourceFile, uint32_t code, uint32_t systemError,
               const char* message);
    CrvRetCode(int line, const char* sourceFile, uint32_t code, uint32_t systemError,
               const std::string& message);
    CrvRetCode(int line, const char* sourceFile, uint32_t code, uint32_t systemError,
               std::string_view message);

    CrvRetCode(const CrvRetCode&) = default;
    CrvRetCode(CrvRetCode&&) noexcept = default;
    CrvRetCode& operator=(const CrvRetCode&) = default;
    CrvRetCode& operator=(CrvRetCode&&) noexcept = default;
    // Copies every field of *source; a null source resets this value to success.
    CrvRetCode& operator=(const CrvRetCode* source);
    void Assign(const CrvRetCode* source) { *this = source; }

    // True outside the categories 0 (success/information), 1 (server warning) and
    // 4 (client warning).
    bool IsFailure() const;

    // The table text of `code`, or "Unknown error: <dec> (<HEX>)" for a code outside the table.
    std::string GetCodeText() const;

    // Short display name of `sourceFile` (e.g. "Crv:Crypto-AES"); empty without a source file.
    // Computed once and cached in `sourceFileName`.
    const std::string& GetSourceFileName() const;

    // A plain-language explanation for a few common failures. Returns false, leaving `text`
    // untouched, when there is none.
    bool GetFriendlyText(std::string& text) const;

    // The one-line form "0x<code>: <text> [<detail>] {<file>:<line>}". When `code` equals
    // `genericCode` and the message is longer than 20 characters, the message replaces the
    // code text. With `withFriendlyText` a known explanation is put in front.
    std::string ToString(uint32_t genericCode = kGenericClientError,
                         bool withFriendlyText = false) const;

    uint32_t code = 0;
    uint32_t systemError = 0;
    std::string message;
    int32_t line = -1;
    const char* sourceFile = nullptr;
    // Cache of GetSourceFileName; empty until first computed.
    mutable std::string sourceFileName;
};

// Detail message for a failed SQLite call: "Failed to " + action + ": " [+ execError + ": "]
// [+ sqlite3_errmsg(db)] + " [<resultCode>]". `db` may be null. When `execError` points at a
// non-null SQLite-allocated text, that text is released with sqlite3_free and *execError is set
// to null.
std::string FormatSqliteFailure(const char* action, sqlite3* db, int resultCode, char** execError);
