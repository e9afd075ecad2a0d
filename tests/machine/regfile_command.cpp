// crv-machine reg where names, files, depths and data are awkward: what imports back, what is
// refused with a message, and what is shown on the terminal.
#include "machine/regfile.h"
#include "machine/registry.h"
#include "machine/winerror.h"
#include "support/fresh_machine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace machine;

namespace {

namespace fs = std::filesystem;

// Converts UTF-8 text to UTF-16LE and appends one two-byte NUL, the form a REG_SZ holds: "ab"
// becomes 61 00 62 00 00 00. A failed conversion is recorded by EXPECT_TRUE, and the partly filled
// buffer is still returned.
std::vector<uint8_t> Wide(std::string_view text) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(Utf8ToUtf16Le(text, &out));
    out.push_back(0);
    out.push_back(0);
    return out;
}

// Lets byte data be written as a brace list of ints; each is cast to uint8_t, so a value above 255
// keeps only its low eight bits.
std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> out;
    for (int b : list)
        out.push_back(static_cast<uint8_t>(b));
    return out;
}

// Wraps text in single quotes for the shell that std::system starts; each quote inside becomes
// '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s' and reaches the tool as one
// unchanged argument.
std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A trace label without the control bytes some rows hold.
std::string DisplayLabel(const std::string& text) {
    // Each byte below 0x20 is replaced with a \xNN form in capital hex, so a line feed shows as
    // \x0A and a NUL as \x00; every other byte, including those of UTF-8 sequences, is copied as
    // it is. The eight-byte buffer holds the four characters and the terminator.
    std::string out;
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(c));
            out += buf;
        } else {
            out += c;
        }
    }
    return out;
}

// Builds a SCOPED_TRACE label from a command's arguments, each escaped with DisplayLabel and
// followed by a space, so import rows whose argument is a whole file's text stay on one readable
// line.
std::string Label(const std::vector<std::string>& args) {
    std::string label;
    for (const std::string& a : args)
        label += DisplayLabel(a) + " ";
    return label;
}

// Fixture for reg subcommands run as a separate crv-machine process; the static helpers read and
// write the same registry directly, so each test can set up data, run the tool and check what the
// tool left behind.
class RegCommandEdges : public FreshMachineTest {
protected:
    // Questions (overwrite?) get no answer.
    void SetUp() override {
        FreshMachineTest::SetUp();
        // fd 0 is duplicated before it is replaced, so TearDown can put the real input back; dup
        // returns -1 on failure, which TearDown checks.
        m_savedStdin = dup(0);
        int devNull = open("/dev/null", O_RDONLY);
        ASSERT_GE(devNull, 0);
        // dup2 makes fd 0 refer to /dev/null; the extra descriptor from open is then closed,
        // leaving only fd 0 open on that file.
        dup2(devNull, 0);
        close(devNull);
    }
    void TearDown() override {
        // Input is restored only when SetUp managed to save it, and before the base teardown runs,
        // so later tests in the process read the original stdin again.
        if (m_savedStdin >= 0) {
            dup2(m_savedStdin, 0);
            close(m_savedStdin);
        }
        FreshMachineTest::TearDown();
    }

    // Takes the arguments by value so "reg" can be put in front of them; tests pass only the
    // subcommand and its options.
    static ToolResult Reg(std::vector<std::string> args) {
        args.insert(args.begin(), "reg");
        return RunTool("crv-machine", args);
    }

    // Host path of a file in the test's root folder, used both for files the tool reads or writes
    // and for checks with HostExists.
    std::string File(const std::string& name) const { return root() + "/" + name; }

    // Every key and value below a key, as "path|name|type|hex" lines.
    static std::vector<std::string> Dump(HKEY root, const std::string& path) {
        // A key that cannot be opened yields one "<missing PATH>" line, so a comparison of dumps
        // shows the gap instead of stopping the test.
        std::vector<std::string> lines;
        HKEY key = nullptr;
        if (RegOpenKeyEx(root, path, KEY_READ, &key) != ERROR_SUCCESS)
            return {"<missing " + path + ">"};
        // The key's own line comes first, then its values, then each subtree depth first in the
        // order RegEnumKeyEx returns the subkeys.
        lines.push_back("key " + path);
        std::string name;
        uint32_t type = 0;
        std::vector<uint8_t> data;
        // Value indices run from 0 until the first code other than ERROR_SUCCESS, which ends the
        // list; each byte is written as two lowercase hex digits, so data 01 00 00 00 gives
        // "01000000".
        for (uint32_t i = 0; RegEnumValue(key, i, &name, &type, &data) == ERROR_SUCCESS; ++i) {
            std::string hex;
            for (uint8_t b : data)
                hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
            lines.push_back(path + "|" + name + "|" + std::to_string(type) + "|" + hex);
        }
        // Subkey names are gathered and the key is closed before recursing, so no level keeps a
        // handle open while its children are dumped.
        std::vector<std::string> subKeys;
        for (uint32_t i = 0; RegEnumKeyEx(key, i, &name) == ERROR_SUCCESS; ++i)
            subKeys.push_back(name);
        RegCloseKey(key);
        for (const std::string& sub : subKeys) {
            for (std::string& line : Dump(root, path + "\\" + sub))
                lines.push_back(std::move(line));
        }
        return lines;
    }

    // Creates the key under HKCU if needed and writes one value. A failed ASSERT returns only from
    // this helper, so the calling test goes on; the failure message names the subkey.
    static void SetValue(const std::string& subKey, std::string_view name, uint32_t type,
                         const std::vector<uint8_t>& data) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, subKey, KEY_ALL_ACCESS, &key), ERROR_SUCCESS)
            << subKey;
        ASSERT_EQ(RegSetValueEx(key, name, type, data.data(), static_cast<uint32_t>(data.size())),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    // True only if the key opens, the value reads back, and both the type and the exact bytes
    // match; a trailing NUL present on one side and absent on the other makes it false. It reads
    // through CurrentRegistry(), not through the tool.
    static bool ValueIs(HKEY root, const std::string& subKey, std::string_view name, uint32_t type,
                        const std::vector<uint8_t>& data) {
        HKEY key = nullptr;
        if (RegOpenKeyEx(root, subKey, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        uint32_t storedType = 0;
        std::vector<uint8_t> stored;
        uint32_t rc = CurrentRegistry()->GetValue(key, name, &storedType, &stored);
        RegCloseKey(key);
        return rc == ERROR_SUCCESS && storedType == type && stored == data;
    }

    // Opens with KEY_READ and closes at once; any failure to open counts as absent.
    static bool KeyExists(HKEY root, const std::string& subKey) {
        HKEY key = nullptr;
        if (RegOpenKeyEx(root, subKey, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }

    // Writes the text as given into the root folder; the tests pass UTF-8 .reg text with explicit
    // CRLF line ends and no byte-order mark.
    void WriteText(const std::string& name, const std::string& text) {
        WriteHostFile(File(name), text);
    }

private:
    // Stays -1 until SetUp saves fd 0; TearDown restores input only when it holds a real
    // descriptor.
    int m_savedStdin = -1;
};

// Exports a tree whose names use the format's special characters, deletes it, imports the file and
// needs the dump to match line for line; then checks that names no .reg form can carry make the
// export fail.
TEST_F(RegCommandEdges, AwkwardNamesImportBackOrTheExportIsRefused) {
    // Names the format carries: brackets, quotes, backslashes in value names, comment and
    // deletion marks, blanks at either end, tabs, non-ASCII.
    const std::string base = "Software\\Awkward";
    const std::vector<std::string> keyNames = {"br]acket",  "[open",    "x]",  ";semi",
                                               "#hash",     "-dash",    "@at", " lead and trail ",
                                               "tab\there", "quote\"d", "=eq", "ünï €"};
    const std::vector<std::string> valueNames = {
        "\"quoted\"", "back\\slash\\", "\\", "@", ";semi", "#hash",
        " spaced ",   "tab\t",         "=",  "-", "ünï €", "a\"=\"b"};
    // Every awkward key gets the same DWORD named "v", so each contributes exactly two dump lines:
    // its key line and one value line.
    for (const std::string& key : keyNames)
        SetValue(base + "\\" + key, "v", REG_DWORD, Bytes({1, 0, 0, 0}));
    // Every awkward value name sits on the base key itself, with data that repeats the name, so a
    // name mixed up on import also changes the data compared.
    for (const std::string& value : valueNames)
        SetValue(base, value, REG_SZ, Wide("data of " + value));
    const std::vector<std::string> before = Dump(HKEY_CURRENT_USER, base);
    // One line for the base key, one per base value and two per subkey: with 12 value names and 12
    // key names that is 1 + 12 + 24 = 37 lines.
    ASSERT_EQ(before.size(), 1 + valueNames.size() + 2 * keyNames.size());

    ToolResult exported = Reg({"export", "HKCU\\" + base, File("awkward.reg")});
    ASSERT_EQ(exported.exitCode, 0) << exported.output;
    // The whole tree is removed before importing, so every key and value compared afterwards must
    // come from the file.
    ASSERT_EQ(RegDeleteTree(HKEY_CURRENT_USER, base), ERROR_SUCCESS);
    ToolResult imported = Reg({"import", File("awkward.reg")});
    ASSERT_EQ(imported.exitCode, 0) << imported.output;
    // A WARNING would mean the importer skipped a line, so a name could be lost even with exit
    // code 0.
    EXPECT_EQ(imported.output.find("WARNING"), std::string::npos) << imported.output;
    // The dumps are compared with their order, so values must come back in the same enumeration
    // order as before.
    EXPECT_EQ(Dump(HKEY_CURRENT_USER, base), before);

    // Names with a line break or a NUL: no form of the file carries them, so the export is
    // refused naming the key and value, and no file is written.
    const struct {
        const char* label;
        std::string key;   // below Software\Bad
        std::string value; // empty: the key alone is awkward
        const char* shown; // how the message shows the awkward part
    } rows[] = {
        {"line feed in a key", "line\nfeed", "", "line\\x0Afeed"},
        {"carriage return in a key", "cr\rhere", "", "cr\\x0Dhere"},
        {"NUL in a key", std::string("nul\0in", 6), "", "nul\\x00in"},
        {"line feed in a value", "fine", "two\nlines", "two\\x0Alines"},
        {"carriage return in a value", "fine", "cr\r", "cr\\x0D"},
        {"NUL in a value", "fine", std::string("a\0b", 3), "a\\x00b"},
        {"deep below an awkward key", "up\nper\\deep", "", "up\\x0Aper"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Each row starts from an empty Software\Bad, so an awkward key left by the previous row
        // cannot be the one the message names.
        if (KeyExists(HKEY_CURRENT_USER, "Software\\Bad")) {
            ASSERT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "Software\\Bad"), ERROR_SUCCESS);
        }
        // When the row has no value name the value is called "v", so only the key's name is
        // awkward.
        SetValue("Software\\Bad\\" + row.key, row.value.empty() ? "v" : row.value, REG_SZ,
                 Wide("x"));
        const std::string file = File("bad.reg");
        // /y is passed so that no overwrite question is asked even if bad.reg were present.
        ToolResult result = Reg({"export", "HKCU\\Software\\Bad", file, "/y"});
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_NE(result.output.find("HKEY_CURRENT_USER\\Software\\Bad\\"), std::string::npos)
            << result.output;
        EXPECT_NE(result.output.find(row.shown), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("cannot carry"), std::string::npos) << result.output;
        // A refused export leaves no file behind, not even a partial one.
        EXPECT_FALSE(HostExists(file));
    }
}

TEST_F(RegCommandEdges, ImportReadsOnlyRegularFilesOfBoundedSize) {
    // A directory named like a .reg file, and a FIFO, which blocks a reader on open until some
    // writer opens it; the importer has to check the file's type before reading.
    ASSERT_EQ(mkdir(File("folder.reg").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(File("pipe.reg").c_str(), 0644), 0);
    // Sparse: larger than any file is allowed to be, yet costs no disk.
    const int big = open(File("big.reg").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(big, 0);
    // Setting the length one byte past kMaxRegFileSize makes a file just over the limit without
    // writing any data.
    ASSERT_EQ(ftruncate(big, static_cast<off_t>(kMaxRegFileSize + 1)), 0);
    close(big);
    const struct {
        std::string file;
        const char* message;
    } rows[] = {
        {File("folder.reg"), "this is a folder, not a registry file"},
        {"/dev/zero", "this is not a regular file"},
        {File("pipe.reg"), "this is not a regular file"}, // must not wait for a writer
        {File("big.reg"), "the file is larger than the 512 MiB a registry file may have"},
        {File("absent.reg"), "The system cannot find the file specified."},
        {File("absent/x.reg"), "The system cannot find the path specified."},
        {"Q:\\in.reg", "The system cannot find the path specified."},
    };
    // Each case must fail with exit code 1 and the message "ERROR: ", the path exactly as typed,
    // ": " and the reason; the last rows cover a missing file, a missing folder and a machine path
    // with an unknown drive letter.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        ToolResult result = Reg({"import", row.file});
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_NE(result.output.find("ERROR: " + row.file + ": " + row.message), std::string::npos)
            << result.output;
    }
}

// A chain of single-letter keys below HKCU\Software\Deep, as deep as the registry allows up to
// `wanted` levels. Returns the number of levels made.
int MakeDeepChain(int wanted) {
    // made is captured by reference, so the count survives the lambda and is returned even when
    // the loop stops early.
    int made = 0;
    // All keys are made inside one registry Transaction, whose result is the code the lambda
    // returns.
    uint32_t rc = CurrentRegistry()->Transaction([&]() -> uint32_t {
        HKEY key = nullptr;
        // If the base key cannot be created its nonzero code is returned at once and no levels are
        // made.
        if (uint32_t e = RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Deep", KEY_ALL_ACCESS, &key))
            return e;
        // Each step creates a child named "k" under the current key, closes the parent and moves
        // down; the first refusal ends the loop, so the registry's depth limit decides how many
        // levels exist.
        for (; made < wanted; ++made) {
            HKEY child = nullptr;
            if (RegCreateKeyEx(key, "k", KEY_ALL_ACCESS, &child) != ERROR_SUCCESS)
                break;
            RegCloseKey(key);
            key = child;
        }
        // The value goes on the deepest key reached, which is Software\Deep itself when no level
        // was made.
        uint32_t e = RegSetDword(key, "bottom", 7);
        RegCloseKey(key);
        return e;
    });
    EXPECT_EQ(rc, ERROR_SUCCESS);
    return made;
}

TEST_F(RegCommandEdges, DeepKeysAreWalkedOnASmallStack) {
    // Asks for 1000 levels and takes what the registry allows; at least 500 are needed for the
    // stack limit below to matter.
    const int depth = MakeDeepChain(1000);
    ASSERT_GE(depth, 500);
    // Recursion would need far more than 256 KiB at this depth.
    auto run = [&](const std::string& args) {
        const std::string out = File("deep.out");
        const std::string command = "ulimit -s 256 && exec " + Quote(ToolPath("crv-machine")) +
                                    " reg " + args + " > " + Quote(out) + " 2>&1";
        const int status = std::system(command.c_str());
        ToolResult result;
        // A process ended by a signal, such as a stack overflow, gives exit code -1 here.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.output = ReadHostFile(out);
        return result;
    };
    ToolResult query = run("query 'HKCU\\Software\\Deep' /s");
    ASSERT_EQ(query.exitCode, 0) << query.output.substr(0, 2000);
    // Every key and the one value at the bottom.
    EXPECT_NE(query.output.find("End of search: " + std::to_string(depth + 2) + " match(es)"),
              std::string::npos)
        << query.output.substr(query.output.size() - std::min<size_t>(query.output.size(), 500));
    EXPECT_NE(query.output.find("    bottom    REG_DWORD    0x7"), std::string::npos);

    ToolResult exported = run("export 'HKCU\\Software\\Deep' " + Quote(File("deep.reg")));
    ASSERT_EQ(exported.exitCode, 0) << exported.output.substr(0, 2000);
    std::vector<RegFileKey> keys;
    std::string message;
    const std::string file = ReadHostFile(File("deep.reg"));
    // The deepest key's full path: the root name, Software\Deep, then one "\k" per level made.
    std::string deepest = "HKEY_CURRENT_USER\\Software\\Deep";
    for (int i = 0; i < depth; ++i)
        deepest += "\\k";
    // The file holds every level in order, the value on the last.
    const size_t levels = static_cast<size_t>(depth) + 1;
    // The deepest key lies depth + 2 levels below the root (Software, Deep, then the k keys);
    // ParseRegFile is used only when that is within kMaxRegFileKeyDepth, e.g. depth 510 gives 512.
    if (static_cast<size_t>(depth) + 2 <= kMaxRegFileKeyDepth) {
        ASSERT_EQ(ParseRegFile(std::vector<uint8_t>(file.begin(), file.end()), &keys, &message),
                  ERROR_SUCCESS)
            << message;
        ASSERT_EQ(keys.size(), levels);
        EXPECT_EQ(keys.back().path, deepest);
    } else {
        // Deeper than a file may name: read back with the format's own parts instead.
        std::string text;
        // The first two bytes are the byte-order mark and are skipped before the UTF-16LE text is
        // decoded.
        ASSERT_TRUE(Utf16LeToUtf8(reinterpret_cast<const uint8_t*>(file.data()) + 2,
                                  file.size() - 2, &text));
        size_t sections = 0;
        // Section headers are counted as "[" right after a CRLF; pos is stepped past each match so
        // the search moves on.
        for (size_t pos = 0; (pos = text.find("\r\n[", pos)) != std::string::npos; ++pos)
            ++sections;
        EXPECT_EQ(sections, levels);
        // The last section must be the deepest key, followed directly by its value written as
        // dword:00000007.
        EXPECT_NE(text.find("[" + deepest + "]\r\n\"bottom\"=dword:00000007\r\n"),
                  std::string::npos);
    }
}

TEST_F(RegCommandEdges, ImportRefusesAKeyDeeperThanTheRegistryAllows) {
    // Software, TooDeep and 598 "k" keys make 600 levels below the root, past the 512 the message
    // names.
    std::string deep = "HKEY_CURRENT_USER\\Software\\TooDeep";
    for (int i = 0; i < 598; ++i) // 600 levels below the root
        deep += "\\k";
    WriteText("deep.reg", "Windows Registry Editor Version 5.00\r\n\r\n"
                          "[HKEY_CURRENT_USER\\Software\\Shallow]\r\n\"a\"=dword:1\r\n\r\n[" +
                              deep + "]\r\n\"b\"=dword:2\r\n");
    ToolResult result = Reg({"import", File("deep.reg")});
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find("line 6: the key is 600 levels deep; at most 512 are allowed"),
              std::string::npos)
        << result.output;
    // Shallow comes before the deep key in the file and still must not exist, so nothing from a
    // refused file is applied.
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\Shallow"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\TooDeep"));
}

TEST_F(RegCommandEdges, RootKeysAreNotDeletedAndHklmAndHkuRootsTakeNoValues) {
    // A value under HKCU and a key under HKCR act as sentinels: after each refused command both
    // must still be there, showing the root was not cleared.
    SetValue("Software\\Sentinel", "v", REG_DWORD, Bytes({1, 0, 0, 0}));
    HKEY classes = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, ".sentinel", KEY_ALL_ACCESS, &classes),
              ERROR_SUCCESS);
    RegCloseKey(classes);
    const std::string head = "Windows Registry Editor Version 5.00\r\n\r\n"
                             "[HKEY_CURRENT_USER\\Software\\Before]\r\n\"a\"=dword:1\r\n\r\n";
    const struct {
        std::vector<std::string> args; // a reg command, or {"import", TEXT}
        const char* message;
    } rows[] = {
        {{"delete", "HKCU", "/f"}, "ERROR: The root key HKEY_CURRENT_USER cannot be deleted."},
        {{"delete", "HKCU\\", "/f"}, "ERROR: The root key HKEY_CURRENT_USER cannot be deleted."},
        {{"delete", "HKEY_CLASSES_ROOT", "/f"},
         "ERROR: The root key HKEY_CLASSES_ROOT cannot be deleted."},
        {{"delete", "HKLM", "/f"}, "ERROR: The root key HKEY_LOCAL_MACHINE cannot be deleted."},
        {{"delete", "HKU", "/f"}, "ERROR: The root key HKEY_USERS cannot be deleted."},
        {{"add", "HKLM", "/v", "x", "/d", "1", "/f"},
         "ERROR: Values cannot be set on the root key HKEY_LOCAL_MACHINE."},
        {{"add", "HKU", "/ve", "/d", "1", "/f"},
         "ERROR: Values cannot be set on the root key HKEY_USERS."},
        {{"import", head + "[-HKEY_CURRENT_USER]\r\n"},
         "line 6: the root key HKEY_CURRENT_USER cannot be deleted"},
        {{"import", head + "[-HKEY_CLASSES_ROOT]\r\n"},
         "line 6: the root key HKEY_CLASSES_ROOT cannot be deleted"},
        {{"import", head + "[HKEY_LOCAL_MACHINE]\r\n\"x\"=dword:1\r\n"},
         "line 7: values cannot be set on the root key HKEY_LOCAL_MACHINE"},
        {{"import", head + "[HKEY_USERS]\r\n@=\"x\"\r\n"},
         "line 7: values cannot be set on the root key HKEY_USERS"},
    };
    for (const auto& row : rows) {
        // Import rows hold the file's text; it is written to root.reg and the argument is replaced
        // by that path, while the trace still uses the original text, escaped.
        std::vector<std::string> args = row.args;
        if (args[0] == "import") {
            WriteText("root.reg", args[1]);
            args[1] = File("root.reg");
        }
        SCOPED_TRACE(Label(row.args));
        ToolResult result = Reg(args);
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_NE(result.output.find(row.message), std::string::npos) << result.output;
        EXPECT_TRUE(
            ValueIs(HKEY_CURRENT_USER, "Software\\Sentinel", "v", REG_DWORD, Bytes({1, 0, 0, 0})));
        EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, ".sentinel"));
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\Before"));
    }
    // The roots Windows lets hold values still do.
    ToolResult added = Reg({"add", "HKCU", "/v", "atRoot", "/d", "yes", "/f"});
    EXPECT_EQ(added.exitCode, 0) << added.output;
    // An empty subkey opens the root key itself.
    EXPECT_TRUE(ValueIs(HKEY_CURRENT_USER, "", "atRoot", REG_SZ, Wide("yes")));
    // /v on the root deletes just that value and must succeed.
    ToolResult removed = Reg({"delete", "HKCU", "/v", "atRoot", "/f"});
    EXPECT_EQ(removed.exitCode, 0) << removed.output;
}

TEST_F(RegCommandEdges, QueryShowsEveryItemOfAMultiString) {
    // Joins the items, each with its own NUL, and adds the list's final NUL: {"a", "b"} gives 61
    // 00 00 00 62 00 00 00 00 00.
    auto multi = [](std::initializer_list<std::string_view> items) {
        std::vector<uint8_t> out;
        for (std::string_view item : items) {
            std::vector<uint8_t> one = Wide(item);
            out.insert(out.end(), one.begin(), one.end());
        }
        out.insert(out.end(), {0, 0});
        return out;
    };
    // Empty items inside or at the start show as an extra \0, a list without its final NULs shows
    // the same as a terminated one, and a list holding only its final NUL shows nothing after the
    // type.
    const struct {
        const char* name;
        std::vector<uint8_t> data;
        const char* shown;
    } rows[] = {
        {"inner", multi({"one", "", "three"}), "    inner    REG_MULTI_SZ    one\\0\\0three\n"},
        {"leading", multi({"", "two"}), "    leading    REG_MULTI_SZ    \\0two\n"},
        {"plain", multi({"a", "b"}), "    plain    REG_MULTI_SZ    a\\0b\n"},
        {"unterminated", Bytes({'a', 0, 0, 0, 'b', 0}),
         "    unterminated    REG_MULTI_SZ    a\\0b\n"},
        {"empty", Bytes({0, 0}), "    empty    REG_MULTI_SZ    \n"},
    };
    // All values are written first and queried one by one, so each query has the others present
    // and must pick out only its own.
    for (const auto& row : rows)
        SetValue("Software\\Multi", row.name, REG_MULTI_SZ, row.data);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ToolResult result = Reg({"query", "HKCU\\Software\\Multi", "/v", row.name});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_NE(result.output.find(row.shown), std::string::npos) << result.output;
    }
}

// What a .reg file and reg add leave in the registry, and what reg query then shows, as Windows'
// reg and regedit do (compared by hand with an independent implementation of both).
TEST_F(RegCommandEdges, ImportStoresHexStringDataAsGiven) {
    // hex(N) gives the type by number: 1 is REG_SZ, 2 REG_EXPAND_SZ, 5 REG_DWORD_BIG_ENDIAN and 7
    // REG_MULTI_SZ; the listed bytes must be stored with no NUL added or removed, and empty data
    // stays empty.
    WriteText("given.reg", "Windows Registry Editor Version 5.00\r\n\r\n"
                           "[HKEY_CURRENT_USER\\Software\\Given]\r\n"
                           "\"sz\"=hex(1):61,00,62,00\r\n"
                           "\"sz-nul\"=hex(1):61,00,00,00\r\n"
                           "\"sz-empty\"=hex(1):\r\n"
                           "\"expand\"=hex(2):25,00\r\n"
                           "\"multi\"=hex(7):61,00\r\n"
                           "\"multi-one-nul\"=hex(7):61,00,00,00\r\n"
                           "\"multi-empty\"=hex(7):\r\n"
                           "\"big\"=hex(5):12,34,56,78\r\n");
    ToolResult imported = Reg({"import", File("given.reg")});
    ASSERT_EQ(imported.exitCode, 0) << imported.output;
    // The big-endian row stores 12 34 56 78 and is shown as 0x78563412: the query reads the four
    // bytes in the machine's order, as the add test below expects too.
    const struct {
        const char* name;
        uint32_t type;
        std::vector<uint8_t> stored;
        const char* shown; // reg query's line
    } rows[] = {
        {"sz", REG_SZ, Bytes({'a', 0, 'b', 0}), "    sz    REG_SZ    ab\n"},
        {"sz-nul", REG_SZ, Bytes({'a', 0, 0, 0}), "    sz-nul    REG_SZ    a\n"},
        {"sz-empty", REG_SZ, {}, "    sz-empty    REG_SZ    \n"},
        {"expand", REG_EXPAND_SZ, Bytes({'%', 0}), "    expand    REG_EXPAND_SZ    %\n"},
        {"multi", REG_MULTI_SZ, Bytes({'a', 0}), "    multi    REG_MULTI_SZ    a\n"},
        {"multi-one-nul", REG_MULTI_SZ, Bytes({'a', 0, 0, 0}),
         "    multi-one-nul    REG_MULTI_SZ    a\n"},
        {"multi-empty", REG_MULTI_SZ, {}, "    multi-empty    REG_MULTI_SZ    \n"},
        {"big", REG_DWORD_BIG_ENDIAN, Bytes({0x12, 0x34, 0x56, 0x78}),
         "    big    REG_DWORD_BIG_ENDIAN    0x78563412\n"},
    };
    // For each value the stored type and bytes are checked directly, then the line reg query
    // prints; "sz-nul" shows only "a", since the string ends at its NUL.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(ValueIs(HKEY_CURRENT_USER, "Software\\Given", row.name, row.type, row.stored));
        ToolResult query = Reg({"query", "HKCU\\Software\\Given", "/v", row.name});
        EXPECT_EQ(query.exitCode, 0) << query.output;
        EXPECT_NE(query.output.find(row.shown), std::string::npos) << query.output;
    }
    // Exported again, each reads back unchanged: nothing gains a NUL on the way.
    ToolResult exported = Reg({"export", "HKCU\\Software\\Given", File("again.reg")});
    ASSERT_EQ(exported.exitCode, 0) << exported.output;
    ASSERT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "Software\\Given"), ERROR_SUCCESS);
    ToolResult again = Reg({"import", File("again.reg")});
    ASSERT_EQ(again.exitCode, 0) << again.output;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(ValueIs(HKEY_CURRENT_USER, "Software\\Given", row.name, row.type, row.stored));
    }
}

TEST_F(RegCommandEdges, ImportSkipsWhatWindowsSkipsAndSaysSo) {
    WriteText("skip.reg", "Windows Registry Editor Version 5.00\r\n"
                          "\"early\"=dword:1\r\n"                    // 2: outside a key
                          "# not a comment of this format\r\n"       // 3
                          "[-HKEY_CURRENT_USER\\Software\\Gone]\r\n" // 4
                          "\"under\"=hex:01,02,\\\r\n"               // 5: under a deletion
                          "  03,04\r\n"                              // 6: its continuation
                          "[HKEY_CURRENT_USER\\Software\\Kept]\r\n"  // 7
                          "; a comment\r\n"                          // 8
                          "\"a\"=dword:2\r\n"                        // 9
                          "stray text\r\n"                           // 10
                          "\"b\"=\"text\"\r\n");                     // 11
    ToolResult result = Reg({"import", File("skip.reg")});
    // Skipped lines are only warnings, so the import must still succeed.
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // Every warning has this prefix, followed by the line number and a reason.
    const std::string warning = "WARNING: " + File("skip.reg") + ": line ";
    for (const char* expected :
         {"2: skipped a value outside a key", "3: skipped a line that is neither a key nor a value",
          "5: skipped a value under a key that is being deleted",
          "10: skipped a line that is neither a key nor a value: \"stray text\""}) {
        SCOPED_TRACE(expected);
        EXPECT_NE(result.output.find(warning + expected), std::string::npos) << result.output;
    }
    for (const char* silent : {"line 6", "line 8"})
        EXPECT_EQ(result.output.find(silent), std::string::npos) << result.output;
    // Values in the kept section, before and after the stray line, are still imported.
    EXPECT_TRUE(ValueIs(HKEY_CURRENT_USER, "Software\\Kept", "a", REG_DWORD, Bytes({2, 0, 0, 0})));
    EXPECT_TRUE(ValueIs(HKEY_CURRENT_USER, "Software\\Kept", "b", REG_SZ, Wide("text")));
}

TEST_F(RegCommandEdges, AddStoresDataAsWindowsRegDoes) {
    // REG_NONE with /d stores the text as UTF-16 with its NUL and shows it as hex bytes; with no
    // /d it stores just a NUL. REG_BINARY with an odd digit count gets a leading zero, so "abc" is
    // 0A BC, and 456 is 0x1C8, stored C8 01 00 00.
    const struct {
        std::vector<std::string> args; // after /v NAME
        std::vector<uint8_t> stored;
        const char* shown; // reg query's data column
    } rows[] = {
        {{"/t", "REG_NONE", "/d", "text"}, Wide("text"), "REG_NONE    74006500780074000000"},
        {{"/t", "REG_NONE"}, Bytes({0, 0}), "REG_NONE    0000"},
        // Stored in the machine's order and shown so, as Windows' reg does.
        {{"/t", "REG_DWORD_BIG_ENDIAN", "/d", "456"},
         Bytes({0xC8, 1, 0, 0}),
         "REG_DWORD_BIG_ENDIAN    0x1c8"},
        {{"/t", "REG_DWORD_BIG_ENDIAN", "/d", "0x12345678"},
         Bytes({0x78, 0x56, 0x34, 0x12}),
         "REG_DWORD_BIG_ENDIAN    0x12345678"},
        {{"/t", "REG_DWORD", "/d", "0x12345678"},
         Bytes({0x78, 0x56, 0x34, 0x12}),
         "REG_DWORD    0x12345678"},
        // One empty item: its NUL and the list's.
        {{"/t", "REG_MULTI_SZ", "/d", "\\0"}, Bytes({0, 0, 0, 0}), "REG_MULTI_SZ    "},
        {{"/t", "REG_MULTI_SZ", "/s", ",", "/d", ","}, Bytes({0, 0, 0, 0}), "REG_MULTI_SZ    "},
        {{"/t", "REG_MULTI_SZ", "/d", ""}, Bytes({0, 0}), "REG_MULTI_SZ    "},
        {{"/t", "REG_MULTI_SZ", "/d", "a\\0"}, Bytes({'a', 0, 0, 0, 0, 0}), "REG_MULTI_SZ    a"},
        {{"/t", "REG_MULTI_SZ", "/d", "a\\0b\\0"},
         Bytes({'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}),
         "REG_MULTI_SZ    a\\0b"},
        {{"/t", "REG_MULTI_SZ", "/s", ",", "/d", "a,b,"},
         Bytes({'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}),
         "REG_MULTI_SZ    a\\0b"},
        {{"/t", "REG_MULTI_SZ", "/s", "::", "/d", "a::b"},
         Bytes({'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}),
         "REG_MULTI_SZ    a\\0b"},
        {{"/t", "REG_BINARY", "/d", "abc"}, Bytes({0x0A, 0xBC}), "REG_BINARY    0ABC"},
        {{"/t", "REG_BINARY", "/d", "f"}, Bytes({0x0F}), "REG_BINARY    0F"},
        {{"/t", "REG_BINARY", "/d", "00fF10"}, Bytes({0, 0xFF, 0x10}), "REG_BINARY    00FF10"},
    };
    // Each row writes its own value name, v0, v1 and so on, so no row reads back another row's
    // data.
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(Label(row.args));
        const std::string name = "v" + std::to_string(index++);
        std::vector<std::string> args = {"add", "HKCU\\Software\\Added", "/v", name};
        args.insert(args.end(), row.args.begin(), row.args.end());
        ToolResult added = Reg(args);
        // The first failing add stops the test, since later rows would only repeat the failure.
        ASSERT_EQ(added.exitCode, 0) << added.output;
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Added", KEY_READ, &key),
                  ERROR_SUCCESS);
        uint32_t type = 0;
        std::vector<uint8_t> data;
        EXPECT_EQ(CurrentRegistry()->GetValue(key, name, &type, &data), ERROR_SUCCESS);
        RegCloseKey(key);
        // The stored bytes are read through the registry directly, apart from what the query
        // prints.
        EXPECT_EQ(data, row.stored);
        ToolResult query = Reg({"query", "HKCU\\Software\\Added", "/v", name});
        // The query's line is four spaces, the name, four spaces, then the row's type and data.
        EXPECT_NE(query.output.find("    " + name + "    " + row.shown + "\n"), std::string::npos)
            << query.output;
    }
    // What Windows refuses stays refused.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"/t", "REG_MULTI_SZ", "/d", "a\\0\\0b"},
             {"/t", "REG_MULTI_SZ", "/s", ",", "/d", ",a"},
             {"/t", "REG_BINARY", "/d", "xyz"},
         }) {
        SCOPED_TRACE(Label(args));
        std::vector<std::string> full = {"add", "HKCU\\Software\\Refused", "/v", "x"};
        full.insert(full.end(), args.begin(), args.end());
        ToolResult result = Reg(full);
        EXPECT_EQ(result.exitCode, 1) << result.output;
        // The key must not exist afterwards, so a refused add creates nothing, not even the key.
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\Refused"));
    }
}

TEST_F(RegCommandEdges, QueryShowsControlBytesEscaped) {
    // The key, a value name, the data and a subkey name each hold terminal control sequences or a
    // NUL; the query must print none of these bytes raw.
    const std::string key = "Software\\Esc\x1B[31mRed";
    SetValue(key, "\x1B]0;retitled\x07", REG_SZ, Wide("\x1B[2Jcleared"));
    // The name is built with an explicit length of 9 so that the NUL inside it is kept.
    SetValue(key, std::string("cut\0short", 9), REG_EXPAND_SZ, Wide("tab\there"));
    SetValue(key, "multi", REG_MULTI_SZ,
             Bytes({'a', 0, 0x9B, 0, 0, 0, 0, 0})); // U+009B: the C1 form of ESC [
    SetValue(key + "\\Sub\x08", "v", REG_DWORD, Bytes({1, 0, 0, 0}));
    // Runs with /s and without; both must escape alike.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"query", "HKCU\\" + key, "/s"},
             {"query", "HKCU\\" + key},
         }) {
        SCOPED_TRACE(Label(args));
        ToolResult result = Reg(args);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        // None of ESC, BEL, BS, tab or NUL may appear unescaped; a failure prints the output
        // through DisplayLabel so the log itself stays readable.
        for (char raw : {'\x1B', '\x07', '\x08', '\t', '\0'})
            EXPECT_EQ(result.output.find(raw), std::string::npos) << DisplayLabel(result.output);
        // U+009B is C2 9B in UTF-8; those bytes must not appear raw, and the expected line shows
        // them as \xC2\x9B.
        EXPECT_EQ(result.output.find("\xC2\x9B"), std::string::npos);
        // Backslashes between key names stay plain; only control bytes and that C1 character take
        // the \xNN form.
        for (const char* shown :
             {"HKEY_CURRENT_USER\\Software\\Esc\\x1B[31mRed\n",
              "    \\x1B]0;retitled\\x07    REG_SZ    \\x1B[2Jcleared\n",
              "    cut\\x00short    REG_EXPAND_SZ    tab\\x09here\n",
              "    multi    REG_MULTI_SZ    a\\xC2\\x9B\n", "Esc\\x1B[31mRed\\Sub\\x08\n"}) {
            EXPECT_NE(result.output.find(shown), std::string::npos) << shown;
        }
    }
}

TEST_F(RegCommandEdges, FileArgumentsAreMachinePaths) {
    // Run from an empty folder, so that a host file of a literal name would show.
    const std::string here = File("cwd");
    ASSERT_TRUE(fs::create_directory(here));
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    // The tool runs with this folder as its working directory, so a machine path taken as a
    // relative host name would create a file here.
    ASSERT_EQ(chdir(here.c_str()), 0);
    ToolResult unknownDrive = Reg({"export", "HKCU\\Software", "Q:\\out.reg"});
    // A \\localhost\C$ share name reaches the machine's drive C: the file must appear in driveC().
    ToolResult share = Reg({"export", "HKCU\\Software", "\\\\localhost\\C$\\share.reg"});
    // A full host path is accepted too and written where it names.
    ToolResult hostPath = Reg({"export", "HKCU\\Software", File("host.reg")});
    // The working directory is restored before any check, so a failed ASSERT below does not leave
    // the process in the test folder.
    ASSERT_EQ(chdir(saved), 0);

    EXPECT_EQ(unknownDrive.exitCode, 1) << unknownDrive.output;
    EXPECT_NE(unknownDrive.output.find("ERROR: Q:\\out.reg: The system cannot find the path "
                                       "specified."),
              std::string::npos)
        << unknownDrive.output;
    EXPECT_EQ(share.exitCode, 0) << share.output;
    EXPECT_TRUE(HostExists(driveC() + "/share.reg"));
    EXPECT_EQ(hostPath.exitCode, 0) << hostPath.output;
    EXPECT_TRUE(HostExists(File("host.reg")));
    // Nothing at all was created in the working folder.
    EXPECT_TRUE(fs::is_empty(here));
}

} // namespace
