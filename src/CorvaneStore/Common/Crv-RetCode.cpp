/*
 * Turns a packed result code into text: the bits from 16 up pick a category and the low 16 bits an
 * index into that category's table of messages. CrvRetCode carries the code together with a system
 * error number, a message and the source line and file where it was raised. ToString combines them
 * into one line, taking the code text from GetCodeText, an optional friendly sentence from a fixed
 * lookup table, and a short display name of the source file that GetSourceFileName works out on
 * first use and keeps. FormatSqliteFailure builds a similar line from an SQLite connection's error
 * state and frees the exec error string it is given.
 */
#include "CorvaneStore/Common/Crv-RetCode.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace {

// Shared by the client error and the client warning of the same name.
const char kAccessDenied[] = "Could not open the file or directory because access is denied.";
const char kOpenedExclusively[] = "Could not open the file or directory because it has been opened "
                                  "exclusively by another application.";

// Index 0 of each table is the text for the category's bare code, e.g. 0x10000 reads 'Warning'.
const char* const kCategory0Texts[] = {
    "OK",
    "The account is located on a different server",
    "Your credentials were correct, but maintenance is being performed right now [1]",
    "Your credentials were correct, but maintenance is being performed right now [2]",
};

const char* const kCategory1Texts[] = {
    "Warning",
    "Account is approaching quota",
    "The object does not exist",
    "The object does not exist at the requested point in time",
};

const char* const kCategory2Texts[] = {
    "The server encountered technical difficulties",
    "The client has not authenticated",
    "Invalid username or password",
    "Your limit on disk space would be exceeded",
    "The new password is too weak",
    "The parameter is not allowed",
    "The object does not exist",
    "The object does not exist at the requested point in time",
    "The relative path is invalid",
    "Operation timed out",
    "Invalid command",
    "Invalid session ID",
    "Some maintenance work is being performed on the server at this time. Please try again in a "
    "few minutes. If this condition persists, please contact technical support for more "
    "information.",
    "The data was corrupted in transit",
    "The server does not know the previous connection was canceled. Your software will "
    "automatically retry. If this error persists, please contact technical support.",
    "The server canceled the operation",
    "An incremental backup cannot be performed because the server does not have the necessary "
    "information",
    "The directory on the server is not empty",
    "The amount of data that was sent did not match the amount required by the transaction",
    "For your protection, logins to your account have been disabled because of too many "
    "consecutive incorrect login attempts. Please contact customer service to have your account "
    "reset.",
    "Your account is disabled. Please contact customer service to have your account activated.",
    "Your trial account has ended. Please convert your trial account to a billable account today, "
    "and contact customer service for additional help. Thank you.",
    "Maintenance work is being performed on your account. Please try again in a few minutes. If "
    "you performed an initial backup to disk then we have not yet loaded the data on our server.",
    "The operation could not be resumed. Operations cannot be paused for longer than 7 days.",
    "Your account is in a maintenance state. This server currently only allows read-only access "
    "to the repository.",
    "The server is too busy to accept more connections right now, but should be available within "
    "a few minutes.",
};

const char* const kCategory3Texts[] = {
    "The client encountered technical difficulties",
    "The client is not connected to the server",
    "The response from the server was not in the expected format",
    "The client failed to compress the data",
    "The client failed to decompress the data",
    "The operation was canceled",
    "Incorrect pass phrase (fingerprints do not match)",
    "Incorrect pass phrase (HMAC does not match)",
    "Unrecognized file format (read unexpected data)",
    "The requested operation is not supported by this environment",
    "The network protocol is not synchronized",
    "The data in the file changed while it was being backed up",
    "The operation could not be resumed",
    kAccessDenied,
    kOpenedExclusively,
};

const char* const kCategory4Texts[] = {
    "Warning",
    kAccessDenied,
    kOpenedExclusively,
    "The file is being skipped because it already exists.",
};

// Indexed by category; the valid length of each entry comes from the matching kLastIndexes entry.
const char* const* const kCodeTexts[] = {kCategory0Texts, kCategory1Texts, kCategory2Texts,
                                         kCategory3Texts, kCategory4Texts};

// Each entry is the highest valid index, one less than the table's length.
constexpr uint32_t kLastIndexes[] = {std::size(kCategory0Texts) - 1, std::size(kCategory1Texts) - 1,
                                     std::size(kCategory2Texts) - 1, std::size(kCategory3Texts) - 1,
                                     std::size(kCategory4Texts) - 1};

// Pins the table lengths at 4, 4, 26, 15 and 4, so adding or removing a text also means updating
// this check.
static_assert(kLastIndexes[0] == 3 && kLastIndexes[1] == 3 && kLastIndexes[2] == 0x19 &&
              kLastIndexes[3] == 0x0e && kLastIndexes[4] == 3);

// Room for the ' {name:line}' suffix; a longer one is cut short by snprintf.
constexpr std::size_t kSuffixCapacity = 63;
// Upper bound on ToString's formatted text, not counting the terminator.
constexpr std::size_t kTextCapacity = 4096;

// Bits above the category field make a category beyond the table: unknown and a failure.
uint32_t CategoryOf(uint32_t code) {
    // E.g. 0x2000f gives category 2, while its low 16 bits, 0x000f, are the index.
    return code >> 16;
}

// A row matches on the code and, unless anySystemError is set, on the exact system error number as
// well.
struct FriendlyRow {
    uint32_t code;
    bool anySystemError;
    uint32_t systemError;
    const char* text;
};

// Checked in this order; the first row that matches wins.
const FriendlyRow kFriendlyRows[] = {
    {0x30000, false, 10061,
     "The server could not be contacted at the specified address. Please verify the server "
     "address and try again."},
    {0x30000, false, 10064,
     "The server could not be contacted at the specified address. Please verify the server "
     "address and try again."},
    {0x30000, false, 10054,
     "The server forcibly closed the network connection. This is likely due to maintenance work "
     "being done on the server. Please try again later."},
    {0x30000, false, 10065,
     "A network route to the the server could not be found. Please check your Internet "
     "connection and try again."},
    {0x30000, false, 11001,
     "The hostname could not be resolved to an IP address. Please verify the server address and "
     "check your Internet connection and try again."},
    {0x30000, false, 11004,
     "Your connection to the Internet is no longer valid, which is preventing the program from "
     "learning the network address of the server. Please check your Internet connection and try "
     "again."},
    {0x30000, false, 10050,
     "An Internet connection is not present. Please connect to the Internet and try again."},
    {0x30000, false, 10060,
     "The server did not respond after a period of time. This is likely due to temporary "
     "congestion. Please try again later."},
    {0x30000, false, 10053,
     "The server did not respond after a period of time. This is likely due to temporary "
     "congestion. Please try again later."},
    {0x30000, false, 8,
     "There is not enough memory to complete the operation. Please close other applications and "
     "try again."},
    {0x30005, true, 0, "The operation has been canceled."},
    {0x2000f, true, 0,
     "The server has canceled the operation. Maintenance is being performed on the server. "
     "Please try again later."},
    {0x20012, true, 0,
     "The amount of data that was sent did not match the amount required by the transaction. "
     "This occurs when the file system containing the data to be backed up temporarily fails and "
     "stops providing data. This is most likely to occur for files located on the network. It "
     "can also occur if parts of the file have been locked by another application."},
    {0x3000a, true, 0,
     "The network protocol is not synchronized. Please email your log file to technical support "
     "for assistance."},
};

// Display form of a build-time source path, e.g. "CorvaneStore\Common\Crv-Crypto-AES.cpp" ->
// "Crv:Crypto-AES".
std::string DisplayNameOf(const char* sourceFile) {
    // Only '\\' is taken as a separator; without one the whole path is the name.
    const std::string path(sourceFile);
    const std::size_t slash = path.rfind('\\');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);

    std::string result;
    // Names of 15 or more characters always come out 14 long, 8 from the head and 6 from the tail.
    if (name.size() > 14) {
        // Head of the name plus the six characters in front of a four-character extension.
        result = name.substr(0, 8) + path.substr(path.size() - 10, 6);
    } else {
        // E.g. 'Crv-Util.cpp' is cut at its '.c', giving 'Crv-Util', and then 'Crv:Util' below.
        result = name.substr(0, 14);
        // Scans the whole name and keeps the position of the last dot followed by 'c' or 'h'; with
        // none, the name stays uncut.
        const std::size_t cut = [&result] {
            std::size_t found = std::string::npos;
            for (std::size_t i = 0; i + 1 < result.size(); ++i) {
                if (result[i] == '.' && (result[i + 1] == 'c' || result[i + 1] == 'h')) {
                    found = i;
                }
            }
            return found;
        }();
        if (cut != std::string::npos) {
            result.resize(cut);
        }
    }
    // Only a dash in the fourth position becomes a colon, so a 'Crv-' prefix shows as 'Crv:'.
    if (result.size() > 3 && result[3] == '-') {
        result[3] = ':';
    }
    if (result.size() > name.size()) {
        result = name;
    }
    return result;
}

} // namespace

CrvRetCode::CrvRetCode(int line, const char* sourceFile, uint32_t code)
    : code(code), line(line), sourceFile(sourceFile) {}

// A null message is stored as empty text.
CrvRetCode::CrvRetCode(int line, const char* sourceFile, uint32_t code, uint32_t systemError,
                       const char* message)
    : code(code), systemError(systemError), message(message ? message : ""), line(line),
      sourceFile(sourceFile) {}

CrvRetCode::CrvRetCode(int line, const char* sourceFile, uint32_t code, uint32_t systemError,
                       const std::string& message)
    : code(code), systemError(systemError), message(message), line(line), sourceFile(sourceFile) {}

CrvRetCode::CrvRetCode(int line, const char* sourceFile, uint32_t code, uint32_t systemError,
                       std::string_view message)
    : code(code), systemError(systemError), message(message), line(line), sourceFile(sourceFile) {}

// Assigning a null pointer resets every field to a default-constructed CrvRetCode; assigning the
// object to itself does nothing.
CrvRetCode& CrvRetCode::operator=(const CrvRetCode* source) {
    if (source == nullptr) {
        *this = CrvRetCode();
    } else if (source != this) {
        *this = *source;
    }
    return *this;
}

// Categories 0, 1 and 4 hold the OK and warning codes; 2, 3 and any higher category count as
// failures.
bool CrvRetCode::IsFailure() const {
    const uint32_t category = CategoryOf(code);
    return category != 0 && category != 1 && category != 4;
}

std::string CrvRetCode::GetCodeText() const {
    const uint32_t category = CategoryOf(code);
    const uint32_t index = code & 0xFFFF;
    // Both the category and the index must fall inside the tables, e.g. 0x30005 gives 'The
    // operation was canceled', but 0x00004 lies past the last index 3.
    if (category < std::size(kLastIndexes) && index <= kLastIndexes[category]) {
        return kCodeTexts[category][index];
    }
    char text[64];
    // E.g. code 0x50001 prints as 'Unknown error: 327681 (50001)'; '%.5X' pads the hex to at least
    // five digits.
    std::snprintf(text, sizeof(text), "Unknown error: %d (%.5X)", static_cast<int>(code), code);
    return text;
}

const std::string& CrvRetCode::GetSourceFileName() const {
    // The display name is worked out on the first call and kept; an empty result is worked out
    // again on later calls.
    if (sourceFileName.empty() && sourceFile != nullptr) {
        sourceFileName = DisplayNameOf(sourceFile);
    }
    return sourceFileName;
}

bool CrvRetCode::GetFriendlyText(std::string& text) const {
    // The first row whose code matches and whose system error matches, or is marked as any,
    // supplies the text; later rows are not looked at.
    for (const FriendlyRow& row : kFriendlyRows) {
        if (row.code == code && (row.anySystemError || row.systemError == systemError)) {
            text = row.text;
            return true;
        }
    }
    return false;
}

std::string CrvRetCode::ToString(uint32_t genericCode, bool withFriendlyText) const {
    // Stays empty when there is no file name and the line is negative.
    char suffix[kSuffixCapacity + 1] = "";
    const std::string& name = GetSourceFileName();
    if (!name.empty()) {
        std::snprintf(suffix, sizeof(suffix), " {%s:%d}", name.c_str(), static_cast<int>(line));
    } else if (line >= 0) {
        std::snprintf(suffix, sizeof(suffix), " {%d}", static_cast<int>(line));
    }

    std::string codeText = GetCodeText();
    std::string detail = message;
    // When the code equals genericCode and the message is over 20 characters, the message stands
    // in for the code text and is not repeated in brackets.
    if (code == genericCode && detail.size() > 20) {
        codeText = std::move(detail);
        detail.clear();
    }

    // One byte over the capacity so that snprintf can write kTextCapacity characters plus its
    // terminator.
    std::string formatted(kTextCapacity + 1, '\0');
    int length = 0;
    // Four layouts, chosen by whether a system error and a message are present; e.g. code 0x30000
    // with system error 5 and no message gives '0x30000: The client encountered technical
    // difficulties [5 (0x5)]' followed by the suffix.
    if (systemError == 0 && detail.empty()) {
        length = std::snprintf(formatted.data(), formatted.size(), "0x%X: %s%s", code,
                               codeText.c_str(), suffix);
    } else if (systemError == 0) {
        length = std::snprintf(formatted.data(), formatted.size(), "0x%X: %s [%s]%s", code,
                               codeText.c_str(), detail.c_str(), suffix);
    } else if (detail.empty()) {
        length =
            std::snprintf(formatted.data(), formatted.size(), "0x%X: %s [%d (0x%X)]%s", code,
                          codeText.c_str(), static_cast<int>(systemError), systemError, suffix);
    } else {
        length = std::snprintf(formatted.data(), formatted.size(), "0x%X: %s [%d (0x%X) - %s]%s",
                               code, codeText.c_str(), static_cast<int>(systemError), systemError,
                               detail.c_str(), suffix);
    }
    // snprintf returns the length it wanted, which can exceed the buffer, so it is clamped; a
    // negative result gives empty text.
    formatted.resize(length < 0 ? 0 : std::min<std::size_t>(length, kTextCapacity));

    std::string friendly;
    if (withFriendlyText && GetFriendlyText(friendly)) {
        // E.g. code 0x30005 gives 'The operation has been canceled. [0x30005: The operation was
        // canceled]' followed by the suffix.
        return friendly + " [" + formatted + "]";
    }
    return formatted;
}

// Builds 'Failed to <action>: <exec message>: <db message> [<resultCode>]', leaving out the parts
// whose source is null or empty.
std::string FormatSqliteFailure(const char* action, sqlite3* db, int resultCode, char** execError) {
    std::string text = "Failed to ";
    text += action ? action : "";
    text += ": ";
    // The exec message is freed with sqlite3_free and the caller's pointer cleared, even when the
    // text is empty, so the caller must not free it again.
    if (execError != nullptr && *execError != nullptr) {
        if (**execError != '\0') {
            text += *execError;
            text += ": ";
        }
        sqlite3_free(*execError);
        *execError = nullptr;
    }
    // sqlite3_errmsg reports the most recent error on this connection.
    if (db != nullptr) {
        const char* dbMessage = sqlite3_errmsg(db);
        text += dbMessage ? dbMessage : "";
    }
    text += " [" + std::to_string(resultCode) + "]";
    return text;
}
