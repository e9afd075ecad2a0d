#include "CorvaneStore/Common/Crv-RetCode.h"

#include "CorvaneStore/Common/Crv-Crypto-AES.h"
#include "CorvaneStore/Common/Crv-StringTable.h"
#include "CorvaneStore/Common/Crv-Wildcard-Parser.h"
#include "platform/WbxByteStream.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>

// Made below as if compiled from a library unit.
CrvRetCode MakeCryptoUnitFailure();

namespace {

const char kUtilUnit[] = "CorvaneStore\\Common\\Crv-Util.cpp";
const std::string kMessage21 = "Cannot open the file."; // 21 characters
const std::string kMessage20 = "Cannot open the file";  // 20 characters

TEST(RetCodeTest, DefaultIsSuccessWithoutPosition) {
    const CrvRetCode rc;
    EXPECT_EQ(rc.code, 0u);
    EXPECT_EQ(rc.systemError, 0u);
    EXPECT_TRUE(rc.message.empty());
    EXPECT_EQ(rc.line, -1);
    EXPECT_EQ(rc.sourceFile, nullptr);
    EXPECT_FALSE(rc.IsFailure());
    EXPECT_EQ(rc.GetSourceFileName(), "");
    EXPECT_EQ(rc.ToString(), "0x0: OK");
}

TEST(RetCodeTest, IsFailureFollowsCategory) {
    const struct {
        uint32_t code;
        bool failure;
    } rows[] = {
        {0x00000, false}, {0x00003, false},   {0x10001, false}, {0x20000, true},  {0x2000d, true},
        {0x30000, true},  {0x30008, true},    {0x40000, false}, {0x40003, false}, {0x50000, true},
        {0x130000, true}, {0xFFFFFFFF, true}, {0x4ffff, false}, {0x3ffff, true},  {0x100000, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << "code 0x" << row.code);
        EXPECT_EQ(CrvRetCode(1, nullptr, row.code).IsFailure(), row.failure);
    }
}

TEST(RetCodeTest, CodeTextFromTableOrUnknown) {
    const struct {
        uint32_t code;
        const char* text;
    } rows[] = {
        {0x00000, "OK"},
        {0x00003,
         "Your credentials were correct, but maintenance is being performed right now [2]"},
        {0x10000, "Warning"},
        {0x10003, "The object does not exist at the requested point in time"},
        {0x20000, "The server encountered technical difficulties"},
        {0x2000d, "The data was corrupted in transit"},
        {0x20019, "The server is too busy to accept more connections right now, but should be "
                  "available within a few minutes."},
        {0x30000, "The client encountered technical difficulties"},
        {0x30007, "Incorrect pass phrase (HMAC does not match)"},
        {0x30008, "Unrecognized file format (read unexpected data)"},
        {0x3000e, "Could not open the file or directory because it has been opened exclusively "
                  "by another application."},
        {0x40003, "The file is being skipped because it already exists."},
        // One past the end of each category, and categories beyond the table.
        {0x00004, "Unknown error: 4 (00004)"},
        {0x0001a, "Unknown error: 26 (0001A)"},
        {0x10004, "Unknown error: 65540 (10004)"},
        {0x2001a, "Unknown error: 131098 (2001A)"},
        {0x20020, "Unknown error: 131104 (20020)"},
        {0x3000f, "Unknown error: 196623 (3000F)"},
        {0x40004, "Unknown error: 262148 (40004)"},
        {0x50000, "Unknown error: 327680 (50000)"},
        {0x130000, "Unknown error: 1245184 (130000)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << "code 0x" << row.code);
        EXPECT_EQ(CrvRetCode(1, nullptr, row.code).GetCodeText(), row.text);
    }
}

TEST(RetCodeTest, SourceFileDisplayName) {
    const struct {
        const char* sourceFile;
        const char* name;
    } rows[] = {
        {"CorvaneStore\\Common\\Crv-Crypto-AES.cpp", "Crv:Crypto-AES"},
        {"CorvaneStore\\Common\\Crv-sqlite.cpp", "Crv:sqlite"},
        {"CorvaneStore\\Common\\Crv-StringTable.cpp", "Crv:StrigTable"},
        {"CorvaneStore\\Common\\Crv-Util.cpp", "Crv:Util"},
        {"CorvaneStore\\Client\\Crv-Client-Settings.cpp", "Crv:Cliettings"},
        {"wizard\\Page2Dlg.cpp", "Page2Dlg"},
        {"CorvaneStore\\Common\\Crv-Util.h", "Crv:Util"},
        // Without a backslash the whole path is the name.
        {"Crv-Util.cpp", "Crv:Util"},
        // Longer names keep 8 characters and the 6 in front of the extension, even overlapping.
        {"Crv-Wildcard.cpp", "Crv:Wildldcard"},
        {"CorvaneStore\\Common\\Crv-Wildcard-Parser.cpp", "Crv:WildParser"},
        {"abc-defghijklm", "abc:defghijklm"},
        // Only a '.' followed by 'c' or 'h' ends the name, and the last such one.
        {"x\\a.c.h", "a.c"},
        {"x\\x.cfg.txt", "x"},
        {"x\\notes.txt", "notes.txt"},
        {"x\\a", "a"},
        {"x\\", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.sourceFile);
        const CrvRetCode rc(5, row.sourceFile, 0x30000);
        EXPECT_EQ(rc.GetSourceFileName(), row.name);
        EXPECT_EQ(rc.sourceFileName, row.name);
    }
}

TEST(RetCodeTest, SourceFileNameCacheIsReturnedUnchanged) {
    CrvRetCode rc(5, kUtilUnit, 0x30000);
    rc.sourceFileName = "Cached";
    EXPECT_EQ(rc.GetSourceFileName(), "Cached");
    EXPECT_EQ(rc.ToString(), "0x30000: The client encountered technical difficulties {Cached:5}");

    CrvRetCode none(5, nullptr, 0x30000);
    EXPECT_EQ(none.GetSourceFileName(), "");
    EXPECT_TRUE(none.sourceFileName.empty());
}

TEST(RetCodeTest, ToStringFormats) {
    const struct {
        const char* name;
        uint32_t code;
        uint32_t systemError;
        std::string message;
        int line;
        const char* sourceFile;
        uint32_t genericCode;
        const char* expected;
    } rows[] = {
        {"short message keeps table text", 0x30000, 0, "short", 7, kUtilUnit, 0x30000,
         "0x30000: The client encountered technical difficulties [short] {Crv:Util:7}"},
        {"21 characters replace the code text", 0x30000, 2, kMessage21, 120, kUtilUnit, 0x30000,
         "0x30000: Cannot open the file. [2 (0x2)] {Crv:Util:120}"},
        {"21 characters without system error", 0x30000, 0, kMessage21, 120, kUtilUnit, 0x30000,
         "0x30000: Cannot open the file. {Crv:Util:120}"},
        {"20 characters stay a detail", 0x30000, 2, kMessage20, 120, kUtilUnit, 0x30000,
         "0x30000: The client encountered technical difficulties [2 (0x2) - Cannot open the "
         "file] {Crv:Util:120}"},
        {"other code keeps its text", 0x30008, 0, kMessage21, 3, kUtilUnit, 0x30000,
         "0x30008: Unrecognized file format (read unexpected data) [Cannot open the file.] "
         "{Crv:Util:3}"},
        {"other generic code", 0x30000, 0, kMessage21, 3, kUtilUnit, 0x30008,
         "0x30000: The client encountered technical difficulties [Cannot open the file.] "
         "{Crv:Util:3}"},
        {"system error in hex upper case", 0x30000, 10061, "", 9, kUtilUnit, 0x30000,
         "0x30000: The client encountered technical difficulties [10061 (0x274D)] {Crv:Util:9}"},
        {"system error and detail", 0x2000d, 5, "bad", 9, nullptr, 0x30000,
         "0x2000D: The data was corrupted in transit [5 (0x5) - bad] {9}"},
        {"largest system error", 0x30000, 0xFFFFFFFF, "", -1, nullptr, 0x30000,
         "0x30000: The client encountered technical difficulties [-1 (0xFFFFFFFF)]"},
        {"line only", 0x20002, 0, "", 42, nullptr, 0x30000,
         "0x20002: Invalid username or password {42}"},
        {"line zero", 0x20002, 0, "", 0, nullptr, 0x30000,
         "0x20002: Invalid username or password {0}"},
        {"file with negative line", 0x40001, 0, "", -1, kUtilUnit, 0x30000,
         "0x40001: Could not open the file or directory because access is denied. {Crv:Util:-1}"},
        {"unknown code", 0x3000f, 0, "", -1, nullptr, 0x30000,
         "0x3000F: Unknown error: 196623 (3000F)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CrvRetCode rc(row.line, row.sourceFile, row.code, row.systemError, row.message);
        EXPECT_EQ(rc.ToString(row.genericCode, /*withFriendlyText=*/false), row.expected);
        // Without a friendly text for the code, asking for one changes nothing.
        std::string friendly;
        if (!rc.GetFriendlyText(friendly)) {
            EXPECT_EQ(rc.ToString(row.genericCode, /*withFriendlyText=*/true), row.expected);
        }
    }
}

TEST(RetCodeTest, ToStringPutsFriendlyTextInFront) {
    const CrvRetCode rc(9, kUtilUnit, 0x30000, 10061, nullptr);
    EXPECT_EQ(rc.ToString(0x30000, /*withFriendlyText=*/true),
              "The server could not be contacted at the specified address. Please verify the "
              "server address and try again. [0x30000: The client encountered technical "
              "difficulties [10061 (0x274D)] {Crv:Util:9}]");
    EXPECT_EQ(rc.ToString(0x30000, /*withFriendlyText=*/false),
              "0x30000: The client encountered technical difficulties [10061 (0x274D)] "
              "{Crv:Util:9}");
}

TEST(RetCodeTest, ToStringIsCutAt4096Characters) {
    const std::string longMessage(5000, 'm');
    const CrvRetCode rc(1, kUtilUnit, 0x30000, 0, longMessage);
    const std::string text = rc.ToString();
    ASSERT_EQ(text.size(), 4096u);
    EXPECT_EQ(text.substr(0, 10), "0x30000: m");
    EXPECT_EQ(text.find_first_not_of('m', 9), std::string::npos);

    // Just below the limit nothing is cut and the suffix survives.
    const std::string fits(4096 - std::strlen("0x30000:  {Crv:Util:1}"), 'm');
    const CrvRetCode whole(1, kUtilUnit, 0x30000, 0, fits);
    EXPECT_EQ(whole.ToString(), "0x30000: " + fits + " {Crv:Util:1}");
}

TEST(RetCodeTest, SuffixIsCutAt63Characters) {
    CrvRetCode rc(123, kUtilUnit, 0x20002);
    rc.sourceFileName = std::string(100, 'n');
    // " {" and 61 characters of the name; the line number does not fit any more.
    EXPECT_EQ(rc.ToString(), "0x20002: Invalid username or password {" + std::string(61, 'n'));
    rc.sourceFileName = std::string(55, 'n');
    EXPECT_EQ(rc.ToString(),
              "0x20002: Invalid username or password {" + std::string(55, 'n') + ":123}");
}

TEST(RetCodeTest, FriendlyTexts) {
    const char* const kRefused = "The server could not be contacted at the specified address. "
                                 "Please verify the server address and try again.";
    const char* const kTimedOut = "The server did not respond after a period of time. This is "
                                  "likely due to temporary congestion. Please try again later.";
    const struct {
        uint32_t code;
        uint32_t systemError;
        const char* text; // null: none
    } rows[] = {
        {0x30000, 10061, kRefused},
        {0x30000, 10064, kRefused},
        {0x30000, 10054,
         "The server forcibly closed the network connection. This is likely due to maintenance "
         "work being done on the server. Please try again later."},
        {0x30000, 10065,
         "A network route to the the server could not be found. Please check your Internet "
         "connection and try again."},
        {0x30000, 11001,
         "The hostname could not be resolved to an IP address. Please verify the server address "
         "and check your Internet connection and try again."},
        {0x30000, 11004,
         "Your connection to the Internet is no longer valid, which is preventing the program "
         "from learning the network address of the server. Please check your Internet "
         "connection and try again."},
        {0x30000, 10050,
         "An Internet connection is not present. Please connect to the Internet and try again."},
        {0x30000, 10060, kTimedOut},
        {0x30000, 10053, kTimedOut},
        {0x30000, 8,
         "There is not enough memory to complete the operation. Please close other applications "
         "and try again."},
        {0x30005, 0, "The operation has been canceled."},
        {0x30005, 10061, "The operation has been canceled."},
        {0x2000f, 0,
         "The server has canceled the operation. Maintenance is being performed on the server. "
         "Please try again later."},
        {0x20012, 4,
         "The amount of data that was sent did not match the amount required by the "
         "transaction. This occurs when the file system containing the data to be backed up "
         "temporarily fails and stops providing data. This is most likely to occur for files "
         "located on the network. It can also occur if parts of the file have been locked by "
         "another application."},
        {0x3000a, 0,
         "The network protocol is not synchronized. Please email your log file to technical "
         "support for assistance."},
        // None: other system errors, and network errors on other codes.
        {0x30000, 0, nullptr},
        {0x30000, 10062, nullptr},
        {0x30000, 2, nullptr},
        {0x30001, 10061, nullptr},
        {0x20000, 8, nullptr},
        {0x0, 0, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << "code 0x" << row.code << std::dec
                                        << " error " << row.systemError);
        const CrvRetCode rc(1, nullptr, row.code, row.systemError, nullptr);
        std::string text = "untouched";
        EXPECT_EQ(rc.GetFriendlyText(text), row.text != nullptr);
        EXPECT_EQ(text, row.text != nullptr ? row.text : "untouched");
    }
}

TEST(RetCodeTest, ConstructionForms) {
    const CrvRetCode plain(12, kUtilUnit, 0x30008);
    EXPECT_EQ(plain.line, 12);
    EXPECT_EQ(plain.sourceFile, kUtilUnit);
    EXPECT_EQ(plain.code, 0x30008u);
    EXPECT_EQ(plain.systemError, 0u);
    EXPECT_TRUE(plain.message.empty());

    const CrvRetCode nullMessage(13, kUtilUnit, 0x30000, 5, static_cast<const char*>(nullptr));
    EXPECT_EQ(nullMessage.systemError, 5u);
    EXPECT_TRUE(nullMessage.message.empty());

    const std::string_view view = std::string_view("viewed text").substr(0, 6);
    const CrvRetCode fromView(15, kUtilUnit, 0x30000, 7, view);
    EXPECT_EQ(fromView.message, "viewed");
    const CrvRetCode fromNullptr(16, kUtilUnit, 0x30000, 7, nullptr);
    EXPECT_TRUE(fromNullptr.message.empty());

    char buffer[] = "copied text";
    const CrvRetCode copied(14, kUtilUnit, 0x30000, 6, buffer);
    buffer[0] = 'X';
    EXPECT_EQ(copied.message, "copied text");
}

TEST(RetCodeTest, CopyAndAssignmentCarryAllFields) {
    const CrvRetCode source(21, kUtilUnit, 0x30007, 9, "mac");
    ASSERT_EQ(source.GetSourceFileName(), "Crv:Util");

    const CrvRetCode copy(source);
    CrvRetCode assigned;
    assigned = source;
    CrvRetCode byPointer;
    byPointer = &source;
    for (const CrvRetCode* rc : {&copy, static_cast<const CrvRetCode*>(&assigned),
                                 static_cast<const CrvRetCode*>(&byPointer)}) {
        EXPECT_EQ(rc->code, 0x30007u);
        EXPECT_EQ(rc->systemError, 9u);
        EXPECT_EQ(rc->message, "mac");
        EXPECT_EQ(rc->line, 21);
        EXPECT_EQ(rc->sourceFile, kUtilUnit);
        EXPECT_EQ(rc->sourceFileName, "Crv:Util");
    }
}

TEST(RetCodeTest, AssigningFromNullResetsToSuccess) {
    CrvRetCode rc(21, kUtilUnit, 0x30007, 9, "mac");
    ASSERT_FALSE(rc.GetSourceFileName().empty());
    rc = static_cast<const CrvRetCode*>(nullptr);
    EXPECT_FALSE(rc.IsFailure());
    EXPECT_EQ(rc.code, 0u);
    EXPECT_EQ(rc.systemError, 0u);
    EXPECT_TRUE(rc.message.empty());
    EXPECT_EQ(rc.line, -1);
    EXPECT_EQ(rc.sourceFile, nullptr);
    EXPECT_TRUE(rc.sourceFileName.empty());
    EXPECT_EQ(rc.ToString(), "0x0: OK");

    CrvRetCode other(3, kUtilUnit, 0x30000);
    other.Assign(nullptr);
    EXPECT_EQ(other.ToString(), "0x0: OK");
    other.Assign(&other); // self-assignment keeps the value
    EXPECT_EQ(other.ToString(), "0x0: OK");
}

TEST(RetCodeTest, SourcePathIsRelativeToSrcInWindowsForm) {
    const struct {
        const char* file;
        const char* path;
    } rows[] = {
        {"/work/main/src/CorvaneStore/Common/Crv-Crypto-AES.cpp",
         "CorvaneStore\\Common\\Crv-Crypto-AES.cpp"},
        {"/home/me/src/app/src/wizard/Page2Dlg.cpp", "wizard\\Page2Dlg.cpp"},
        {"src/platform/WbxByteStream.cpp", "platform\\WbxByteStream.cpp"},
        {"/work/main/tests/common/retcode.cpp", "\\work\\main\\tests\\common\\retcode.cpp"},
        {"resource.cpp", "resource.cpp"},
    };
    // Build every row the way the macro does, from a literal of the same length.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        char file[128] = {};
        std::strncpy(file, row.file, sizeof(file) - 1);
        const auto path = crv_detail::MakeSourcePath(file);
        EXPECT_STREQ(path.text, row.path);
    }
    static constexpr auto kAtCompileTime =
        crv_detail::MakeSourcePath("/x/src/CorvaneStore/Common/Crv-sqlite.cpp");
    static_assert(kAtCompileTime.text[0] == 'C' && kAtCompileTime.text[12] == '\\');
}

TEST(RetCodeTest, ProducerMacroGivesLineAndUnit) {
    const int line = __LINE__ + 1;
    const CrvRetCode rc(CRV_HERE, 0x30000, 2, "missing");
    EXPECT_EQ(rc.line, line);
    ASSERT_NE(rc.sourceFile, nullptr);
    const std::string file = rc.sourceFile;
    EXPECT_EQ(file.find('/'), std::string::npos);
    EXPECT_EQ(file.substr(file.size() - std::strlen("tests\\common\\retcode.cpp")),
              "tests\\common\\retcode.cpp");
    EXPECT_EQ(rc.GetSourceFileName(), "retcode");
    // The path has static lifetime: the same statement yields the same text every time.
    const char* first = nullptr;
    for (int i = 0; i < 2; ++i) {
        const CrvRetCode again(CRV_HERE, 0x30000);
        if (first == nullptr) {
            first = again.sourceFile;
        }
        EXPECT_EQ(again.sourceFile, first);
    }
}

TEST(RetCodeTest, FormatSqliteFailure) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    char* execError = nullptr;
    const int rc = sqlite3_exec(db, "SELEC 1", nullptr, nullptr, &execError);
    ASSERT_EQ(rc, SQLITE_ERROR);
    ASSERT_NE(execError, nullptr);
    const std::string execText = execError;
    const std::string dbText = sqlite3_errmsg(db);
    ASSERT_FALSE(execText.empty());

    const struct {
        const char* name;
        sqlite3* db;
        const char* execError; // null: no message; copied into SQLite-allocated memory
        bool passPointer;
        int resultCode;
        std::string expected;
    } rows[] = {
        {"message and handle", db, execText.c_str(), true, rc,
         "Failed to vacuum database : " + execText + ": " + dbText + " [1]"},
        {"handle only", db, nullptr, true, rc, "Failed to vacuum database : " + dbText + " [1]"},
        {"no pointer at all", db, nullptr, false, rc,
         "Failed to vacuum database : " + dbText + " [1]"},
        {"empty message skipped", nullptr, "", true, 14, "Failed to vacuum database :  [14]"},
        {"message without handle", nullptr, "disk I/O error", true, 10,
         "Failed to vacuum database : disk I/O error:  [10]"},
        {"negative result code", nullptr, nullptr, true, -1, "Failed to vacuum database :  [-1]"},
    };
    sqlite3_free(execError);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        char* error = row.execError ? sqlite3_mprintf("%s", row.execError) : nullptr;
        const std::string text = FormatSqliteFailure("vacuum database ", row.db, row.resultCode,
                                                     row.passPointer ? &error : nullptr);
        EXPECT_EQ(text, row.expected);
        // The SQLite text is released and the caller's pointer cleared (a leak would show in
        // the sanitizer run).
        EXPECT_EQ(error, nullptr);
    }
    sqlite3_close(db);
}

TEST(RetCodeTest, ValueFromLibraryUnitShowsItsDisplayName) {
    const CrvRetCode rc = MakeCryptoUnitFailure();
    EXPECT_STREQ(rc.sourceFile, "CorvaneStore\\Common\\Crv-Crypto-AES.cpp");
    EXPECT_EQ(rc.GetSourceFileName(), "Crv:Crypto-AES");
    EXPECT_EQ(rc.ToString(), "0x30007: Incorrect pass phrase (HMAC does not match) "
                             "{Crv:Crypto-AES:500}");
}

// Line `line` (1-based) of a library unit named by its Windows-style path below src/; empty when
// the file has no such line.
std::string SourceLine(const char* unitPath, int line) {
    std::string path = std::string(CRV_SOURCE_DIR) + "/src/" + unitPath;
    for (char& c : path) {
        c = c == '\\' ? '/' : c;
    }
    std::ifstream file(path);
    std::string text;
    for (int i = 0; i < line && std::getline(file, text); ++i) {
    }
    return file ? text : std::string();
}

TEST(RetCodeTest, LibraryUnitsShowTheirOwnDisplayNames) {
    // Failures produced by the real units, as built, so the compiler's spelling of their paths
    // is what the macro sees.
    const struct {
        const char* unit;
        std::function<CrvRetCode()> produce;
        uint32_t code;
        const char* path;
        const char* name;
    } rows[] = {
        {"crypto: block without nonce and MAC",
         [] {
             const unsigned char key[32] = {};
             CrvCryptoAES256 cipher;
             const CrvRetCode init =
                 cipher.Init(/*encrypting=*/false, /*perBlockKeys=*/false, key, key, nullptr);
             if (init.IsFailure()) {
                 return init;
             }
             const unsigned char block[4] = {0xFF, 0xFF, 0xFF, 0x02};
             unsigned char plain[4];
             int plainLength = 0;
             return cipher.Decrypt(block, plain, sizeof block, &plainLength, 0);
         },
         0x2000d, "CorvaneStore\\Common\\Crv-Crypto-AES.cpp", "Crv:Crypto-AES"},
        {"string table: plaintext that is not a map",
         [] {
             WbxByteStream plain;
             const uint8_t truncatedCount[3] = {0, 0, 1};
             plain.Write(truncatedCount, sizeof truncatedCount);
             CrvStringTable table;
             return table.LoadPlaintext(plain, /*allowEmpty=*/false);
         },
         0x30008, "CorvaneStore\\Common\\Crv-StringTable.cpp", "Crv:StrigTable"},
        {"wildcard parser: empty list",
         [] {
             const CrvWildcardParser parser('\\', '/', '\\');
             std::string regex;
             bool matchName = false;
             return parser.WildcardToRegex("", /*relative=*/false, regex, matchName, ';', '\\');
         },
         0x30000, "CorvaneStore\\Common\\Crv-Wildcard-Parser.cpp", "Crv:WildParser"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.unit);
        const CrvRetCode rc = row.produce();
        ASSERT_EQ(rc.code, row.code) << rc.ToString();
        ASSERT_NE(rc.sourceFile, nullptr);
        EXPECT_STREQ(rc.sourceFile, row.path);
        EXPECT_GT(rc.line, 0);
        // The line is the producer's own, read from the unit as it stands rather than pinned.
        EXPECT_NE(SourceLine(row.path, rc.line).find("CRV_HERE"), std::string::npos)
            << row.path << ":" << rc.line << ": " << SourceLine(row.path, rc.line);
        EXPECT_EQ(rc.GetSourceFileName(), row.name);
        const std::string suffix =
            " {" + std::string(row.name) + ":" + std::to_string(rc.line) + "}";
        const std::string text = rc.ToString();
        ASSERT_GE(text.size(), suffix.size());
        EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix) << text;
    }
}

} // namespace

// Pretend the following was compiled from a library unit, as the compiler spells its path.
// clang-format off
#line 500 "/build/corvane/src/CorvaneStore/Common/Crv-Crypto-AES.cpp"
CrvRetCode MakeCryptoUnitFailure() { return CrvRetCode(CRV_HERE, 0x30007); }
// clang-format on
