// crv-machine reg export and import against a second implementation of the Windows .reg format
// (regfile_reader.py, Python's own UTF-16 codec and parser), in both directions.
#include "machine/registry.h"
#include "machine/winerror.h"
#include "support/fresh_machine.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace machine;

namespace {

// Lowercase hex, two digits per byte and no separators, as in the reader's lines and in reg add's
// REG_BINARY data.
std::string Hex(const std::vector<uint8_t>& data) {
    std::string out;
    for (uint8_t b : data) {
        out += "0123456789abcdef"[b >> 4];
        out += "0123456789abcdef"[b & 15];
    }
    return out;
}

// UTF-16LE data; withNul false leaves off the terminator, giving a REG_SZ whose stored bytes end
// without a NUL.
std::vector<uint8_t> Wide(std::string_view text, bool withNul = true) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(Utf8ToUtf16Le(text, &out));
    if (withNul) {
        out.push_back(0);
        out.push_back(0);
    }
    return out;
}

// Concatenates each item with its NUL and adds the list's final NUL: Multi({"a"}) gives 61 00 00
// 00 00 00.
std::vector<uint8_t> Multi(std::initializer_list<std::string_view> items) {
    std::vector<uint8_t> out;
    for (std::string_view item : items) {
        std::vector<uint8_t> one = Wide(item);
        out.insert(out.end(), one.begin(), one.end());
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

// Bytes counting up from first and wrapping past 0xFF: Counting(100, 0xF0) runs F0 to FF and then
// 00 to 53.
std::vector<uint8_t> Counting(size_t size, uint8_t first) {
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>(first + i);
    return out;
}

// Single-quotes an argument for the shell that std::system starts, each inner quote written as
// '\''.
std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// One value in canonical form: the reader's "KEY\tNAME\tTYPE\tHEX" line.
struct Value {
    std::string key;
    std::string name;
    uint32_t type;
    std::vector<uint8_t> data;

    // Fields are joined by tabs, with the type in decimal and the data as Hex(), so the string can
    // be compared with the reader's output line for line; the spec lines given to the writer use
    // the same form.
    std::string Line() const {
        return key + "\t" + name + "\t" + std::to_string(type) + "\t" + Hex(data);
    }
};

// Fixture that runs crv-machine and a Python script side by side on files in the test's root
// folder.
class RegFileInterop : public FreshMachineTest {
protected:
    void SetUp() override {
        FreshMachineTest::SetUp();
        // The second reader takes its file names relative to the current folder; the tool gets
        // host paths typed in full (InRoot()), which do not depend on the machine's own folder.
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        // Saved before the folder changes so TearDown can go back; an empty string means there is
        // nothing to restore.
        m_savedCwd = cwd;
        ASSERT_EQ(chdir(root().c_str()), 0);
        // Questions (overwrite?) get no answer.
        m_savedStdin = dup(0);
        int devNull = open("/dev/null", O_RDONLY);
        ASSERT_GE(devNull, 0);
        dup2(devNull, 0);
        close(devNull);
    }
    // Restores stdin and the working folder only when SetUp saved them, and before the base
    // teardown.
    void TearDown() override {
        if (m_savedStdin >= 0) {
            dup2(m_savedStdin, 0);
            close(m_savedStdin);
        }
        if (!m_savedCwd.empty()) {
            EXPECT_EQ(chdir(m_savedCwd.c_str()), 0);
        }
        FreshMachineTest::TearDown();
    }

    // Runs the Python implementation; returns its exit status, its standard output in `out`
    // and its standard error in `errors`.
    int RunPython(const std::vector<std::string>& args, std::string* out, std::string* errors) {
        // CRV_SOURCE_DIR gives the source tree, so the script is found wherever the tests run.
        const std::string script = std::string(CRV_SOURCE_DIR) + "/tests/machine/regfile_reader.py";
        std::string command = "python3 " + Quote(script);
        for (const std::string& a : args)
            command += " " + Quote(a);
        // Both output streams go to files in the root folder and are read back once the command
        // has finished.
        command += " > " + Quote(root() + "/python.out") + " 2> " + Quote(root() + "/python.err");
        const int status = std::system(command.c_str());
        *out = ReadHostFile(root() + "/python.out");
        *errors = ReadHostFile(root() + "/python.err");
        // -1 when the interpreter did not exit normally, such as when ended by a signal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The Python reader's lines for a file.
    std::vector<std::string> ReadWithPython(const std::string& file) {
        // A nonzero exit fails the check and prints the reader's error text.
        std::string out, errors;
        EXPECT_EQ(RunPython({"read", file}, &out, &errors), 0) << errors;
        std::vector<std::string> lines;
        size_t start = 0;
        // Splits at each newline; text after the last newline is dropped, so only complete lines
        // are returned.
        for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(out.substr(start, end - start));
        return lines;
    }

    // Full host path under the root, so the tool's result does not depend on its own working
    // folder.
    std::string InRoot(const std::string& name) const { return root() + "/" + name; }

    // Arguments go to the tool unchanged, so each call names "reg" or "init" itself.
    static ToolResult Machine(const std::vector<std::string>& args) {
        return RunTool("crv-machine", args);
    }

    std::string m_savedCwd;
    int m_savedStdin = -1;
};

TEST_F(RegFileInterop, ExportIsReadByAnIndependentReaderWithTheSameValues) {
    // init must succeed before any key is added under HKLM.
    ToolResult init = Machine({"init"});
    ASSERT_EQ(init.exitCode, 0) << init.output;

    // The expected path has SOFTWARE in capitals, though the commands below use Software.
    const std::string key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Test";
    // Quotes, backslashes (one of them trailing), non-ASCII text and a double backslash in one
    // string, all of which the export must escape or encode.
    const std::string text = "Grüße \"quoted\" C:\\dir\\ € 日本 \\\\server\\share\\";
    const struct {
        std::vector<std::string> args; // after "reg add"
        Value expected;                // empty key: the command adds no value
    } rows[] = {
        {{"HKLM\\Software\\Test", "/v", "X", "/t", "REG_DWORD", "/d", "5"},
         {key, "X", REG_DWORD, {5, 0, 0, 0}}},
        {{"HKLM\\Software\\Test", "/v", "Text", "/t", "REG_SZ", "/d", text},
         {key, "Text", REG_SZ, Wide(text)}},
        {{"HKLM\\Software\\Test", "/v", "Path", "/t", "REG_EXPAND_SZ", "/d",
          "%ProgramData%\\Corvane Backup"},
         {key, "Path", REG_EXPAND_SZ, Wide("%ProgramData%\\Corvane Backup")}},
        {{"HKLM\\Software\\Test", "/v", "List", "/t", "REG_MULTI_SZ", "/d", "one\\0twö\\0three"},
         {key, "List", REG_MULTI_SZ, Multi({"one", "twö", "three"})}},
        {{"HKLM\\Software\\Test", "/v", "Blob", "/t", "REG_BINARY", "/d", Hex(Counting(100, 0xF0))},
         {key, "Blob", REG_BINARY, Counting(100, 0xF0)}},
        {{"HKLM\\Software\\Test", "/v", "Big", "/t", "REG_QWORD", "/d", "0x0123456789ABCDEF"},
         {key, "Big", REG_QWORD, {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}}},
        {{"HKLM\\Software\\Test", "/ve", "/d", "the default"},
         {key, "", REG_SZ, Wide("the default")}},
        {{"HKLM\\Software\\Test", "/v", "Empty", "/d", ""}, {key, "Empty", REG_SZ, Wide("")}},
        {{"HKLM\\Software\\Test\\Sub", "/v", "Quote\"Back\\slash", "/t", "REG_DWORD", "/d",
          "0xffffffff"},
         {key + "\\Sub", "Quote\"Back\\slash", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}}},
        {{"HKLM\\Software\\Test\\Sub\\Nothing"}, {}},
    };
    // Each row runs "reg add" with its arguments; the last row adds only a key and no value.
    for (const auto& row : rows) {
        std::vector<std::string> args = {"reg", "add"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        SCOPED_TRACE(row.args[0] + " " + (row.args.size() > 2 ? row.args[2] : ""));
        ToolResult added = Machine(args);
        ASSERT_EQ(added.exitCode, 0) << added.output;
    }

    ToolResult exported = Machine({"reg", "export", "HKLM\\Software\\Test", InRoot("out.reg")});
    ASSERT_EQ(exported.exitCode, 0) << exported.output;

    // Keys in name order, each with its values in the order they were made.
    std::vector<std::string> expected = {key};
    for (const auto& row : rows) {
        if (row.expected.key == key)
            expected.push_back(row.expected.Line());
    }
    expected.push_back(key + "\\Sub");
    expected.push_back(rows[8].expected.Line());
    expected.push_back(key + "\\Sub\\Nothing");
    EXPECT_EQ(ReadWithPython("out.reg"), expected);

    // The binary value was long enough to wrap, as the registry editor wraps it.
    const std::string file = ReadHostFile(root() + "/out.reg");
    ASSERT_GE(file.size(), 2u);
    // The file must start with the UTF-16LE byte-order mark FF FE.
    EXPECT_EQ(file.substr(0, 2), "\xFF\xFE");
    std::string decoded;
    ASSERT_TRUE(Utf16LeToUtf8(reinterpret_cast<const uint8_t*>(file.data()) + 2, file.size() - 2,
                              &decoded));
    // 100 bytes do not fit one line, so the data goes on after a comma, a backslash, a CRLF and
    // two spaces of indent.
    EXPECT_NE(decoded.find("\"Blob\"=hex:f0,f1,"), std::string::npos) << decoded;
    EXPECT_NE(decoded.find(",\\\r\n  "), std::string::npos) << decoded;
}

TEST_F(RegFileInterop, WindowsStyleExportImportsByteForByte) {
    const std::string key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Product";
    const std::string longName(90, 'n'); // the hex data starts on a continuation line
    // Includes a string without NUL, a two-byte DWORD, the unknown type 0x100 and an empty
    // REG_NONE, so the import must keep the bytes as written, not as the type would suggest.
    const std::vector<Value> values = {
        {key, "InstalledPath", REG_SZ, Wide("C:\\Program Files\\Vendor \"Product\"")},
        {key, "", REG_SZ, Wide("Standardwert – ü")},
        {key, "Port", REG_DWORD, {0xBB, 0x01, 0, 0}},
        {key, "Salt", REG_BINARY, Counting(80, 0x00)},
        {key, "LogDir", REG_EXPAND_SZ, Wide("%ProgramData%\\Vendor\\Product\\Logs")},
        {key, "Servers", REG_MULTI_SZ, Multi({"a.example.com", "b.example.com", "ç"})},
        {key, "Quota", REG_QWORD, {0, 0, 0, 0, 1, 0, 0, 0}},
        {key, "Nothing", REG_NONE, {}},
        {key, "Lines", REG_SZ, Wide("one\r\ntwo")},
        {key, "NoNul", REG_SZ, Wide("abc", /*withNul=*/false)},
        {key, "BigEndian", REG_DWORD_BIG_ENDIAN, {0, 0, 1, 0}},
        {key, "ShortDword", REG_DWORD, {1, 2}},
        {key, "Custom", 0x100, {1, 2, 3}},
        {key, "Quote\"Back\\slash", REG_SZ, Wide("\\\\server\\share\\")},
        {key, longName, REG_BINARY, Counting(30, 0x40)},
        {key + "\\Settings\\Account", "ClientID", REG_SZ, Wide("Zürich-01")},
        // Names that look like the format's own marks, inside brackets and quotes.
        {key + "\\Settings\\Br]acket [x]", "; not a comment", REG_SZ, Wide("semi")},
        {key + "\\Settings\\Br]acket [x]", "#hash", REG_DWORD, {2, 0, 0, 0}},
        {key + "\\Settings\\Br]acket [x]", "@", REG_SZ, Wide("not the default")},
    };
    // Key sections in the order a Windows export has them: parents first, subkeys by name.
    const std::vector<std::string> keys = {key, key + "\\Settings", key + "\\Settings\\Account",
                                           key + "\\Settings\\Br]acket [x]",
                                           key + "\\Settings\\Empty"};
    // Each key is followed by its values as Line() strings; the same list, kept in canonical, is
    // what the reader must produce from the export later. Settings and Empty have no values.
    std::string spec;
    std::vector<std::string> canonical;
    for (const std::string& k : keys) {
        spec += k + "\n";
        canonical.push_back(k);
        for (const Value& v : values) {
            if (v.key == k) {
                spec += v.Line() + "\n";
                canonical.push_back(v.Line());
            }
        }
    }
    WriteHostFile(root() + "/spec.txt", spec);
    std::string out, errors;
    // The Python script writes windows.reg in the Windows form from the spec.
    ASSERT_EQ(RunPython({"write", "spec.txt", "windows.reg"}, &out, &errors), 0) << errors;
    // The fixture is what Windows writes: marked UTF-16LE, CRLF, wrapped hex lines.
    const std::string file = ReadHostFile(root() + "/windows.reg");
    ASSERT_GE(file.size(), 2u);
    EXPECT_EQ(file.substr(0, 2), "\xFF\xFE");
    std::string decoded;
    ASSERT_TRUE(Utf16LeToUtf8(reinterpret_cast<const uint8_t*>(file.data()) + 2, file.size() - 2,
                              &decoded));
    // rfind from position 0 matches only at the start, so this checks that the text begins with
    // the header, a blank line and a section.
    EXPECT_EQ(decoded.rfind("Windows Registry Editor Version 5.00\r\n\r\n[", 0), 0u) << decoded;
    // The 90-character name pushes the first hex byte onto a continuation line.
    EXPECT_NE(decoded.find("\"" + longName + "\"=hex:\\\r\n  40,41,"), std::string::npos)
        << decoded;
    // Multi-strings are written as hex(7) bytes.
    EXPECT_NE(decoded.find("\"Servers\"=hex(7):61,00,"), std::string::npos) << decoded;

    ToolResult imported = Machine({"reg", "import", InRoot("windows.reg")});
    ASSERT_EQ(imported.exitCode, 0) << imported.output;

    // Every value is back with its type and bytes, and nothing else is there.
    for (const std::string& k : keys) {
        SCOPED_TRACE(k);
        HKEY opened = nullptr;
        // The path after the first backslash, that is below HKEY_LOCAL_MACHINE.
        ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, k.substr(k.find('\\') + 1), KEY_READ, &opened),
                  ERROR_SUCCESS);
        RegKeyInfo info;
        ASSERT_EQ(RegQueryInfoKey(opened, &info), ERROR_SUCCESS);
        size_t expectedCount = 0;
        for (const Value& v : values) {
            if (v.key != k)
                continue;
            ++expectedCount;
            SCOPED_TRACE(v.name);
            uint32_t type = 0;
            std::vector<uint8_t> data;
            ASSERT_EQ(CurrentRegistry()->GetValue(opened, v.name, &type, &data), ERROR_SUCCESS);
            EXPECT_EQ(type, v.type);
            EXPECT_EQ(Hex(data), Hex(v.data)); // byte for byte, a string without its NUL too
        }
        // The key's value count must equal the number expected, so no extra value appeared.
        EXPECT_EQ(info.values, expectedCount);
        RegCloseKey(opened);
    }

    // And our export of it reads back in the other implementation as the same lines.
    ToolResult exported =
        Machine({"reg", "export", "HKLM\\SOFTWARE\\Vendor\\Product", InRoot("again.reg")});
    ASSERT_EQ(exported.exitCode, 0) << exported.output;
    EXPECT_EQ(ReadWithPython("again.reg"), canonical);
}

TEST_F(RegFileInterop, WindowsStyleDeletionsApply) {
    const std::string keep = "HKEY_CURRENT_USER\\Software\\Keep";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Old\\Deep", KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetDword(key, "v", 1), ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Keep", KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    // Keep gets "a", "B" and the default value "" before the import.
    for (const char* name : {"a", "B", ""})
        ASSERT_EQ(RegSetString(key, name, "x"), ERROR_SUCCESS);
    RegCloseKey(key);
    const Value added = {keep, "c", REG_DWORD, {1, 0, 0, 0}};
    // Deleting what is absent (a value, a key) is not an error.
    WriteHostFile(root() + "/spec.txt", "-HKEY_CURRENT_USER\\Software\\Old\n"
                                        "-HKEY_CURRENT_USER\\Software\\NeverWas\n" +
                                            keep + "\n" + keep + "\ta\t-\n" + keep + "\t\t-\n" +
                                            keep + "\tmissing\t-\n" + added.Line() + "\n");
    std::string out, errors;
    ASSERT_EQ(RunPython({"write", "spec.txt", "delete.reg"}, &out, &errors), 0) << errors;
    ToolResult imported = Machine({"reg", "import", InRoot("delete.reg")});
    ASSERT_EQ(imported.exitCode, 0) << imported.output;

    // Software\Old is gone along with its subkey Deep.
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Old", KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    ToolResult exported = Machine({"reg", "export", "HKCU\\Software\\Keep", InRoot("keep.reg")});
    ASSERT_EQ(exported.exitCode, 0) << exported.output;
    const Value b = {keep, "B", REG_SZ, Wide("x")};
    // Only B and the added c remain in Keep, in that order.
    EXPECT_EQ(ReadWithPython("keep.reg"), (std::vector<std::string>{keep, b.Line(), added.Line()}));
}

TEST_F(RegFileInterop, ReaderRefusesWhatWindowsWouldNotWrite) {
    // The second reader is strict about the export's form, so its agreement above means
    // something: a file without the mark or with bare LF line ends is not an export.
    const struct {
        // Rows: UTF-8 with no mark, a marked file with a bare LF, and a hex byte "0g".
        const char* label;
        std::string bytes;
    } rows[] = {
        {"UTF-8", "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\X]\r\n"},
        {"bare LF", std::string("\xFF\xFE", 2) + std::string("W\0\n\0", 4)},
        {"bad hex",
         [] {
             std::vector<uint8_t> wide = Wide("Windows Registry Editor Version "
                                              "5.00\r\n[HKEY_CURRENT_USER\\X]\r\n\"a\"=hex:0g\r\n",
                                              false);
             return std::string("\xFF\xFE", 2) + std::string(wide.begin(), wide.end());
         }()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        WriteHostFile(root() + "/bad.reg", row.bytes);
        std::string out, errors;
        // The reader must fail with exit code 1 and an error message starting with its prefix.
        EXPECT_EQ(RunPython({"read", "bad.reg"}, &out, &errors), 1) << out;
        EXPECT_NE(errors.find("regfile_reader:"), std::string::npos) << errors;
    }
}

} // namespace
