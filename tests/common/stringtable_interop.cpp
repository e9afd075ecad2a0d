// crv-brand against a second implementation of the brand file (stringtable_interop.py: Python
// with the openssl command line tool), in both directions and both block formats.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/fresh_machine.h"

namespace {

// SetUp puts this into the process environment, which children started with std::system inherit;
// the wrong-password test overwrites it after encoding so decoding runs under a different value.
constexpr const char* kPassword = "interop test password";

// Input lines: escapes, UTF-8, '=' inside a key, a key starting with '#', an empty value, a
// long value spanning many key-stream batches, and a no-reply return address.
const std::string kInput = "gen-product-name=Acme Backup \\xC3\\xA9dition\n"
                           "gen-tech-support-email=help@acme.test\n"
                           "default-cfg-email-return-address=backup-donotreply@acme.test\n"
                           "multi=line one\\nline two\\ttab\\\\\n"
                           "a\\x3Db=value=with=equals\n"
                           "\\x23hash=x\n"
                           "empty=\n"
                           "long=" +
                           std::string(5000, 'L') + "\n";

// What both readers must print: sorted keys, brand defaults applied.
const std::string kExpected = "\\x23hash=x\n"
                              "a\\x3Db=value=with=equals\n"
                              "default-cfg-email-return-address=help@acme.test\n"
                              "empty=\n"
                              "gen-product-name=Acme Backup \xC3\xA9"
                              "dition\n"
                              "gen-tech-support-email=help@acme.test\n"
                              "gen-url-web-application=https://webapp.corvane-backup.com/\n"
                              "long=" +
                              std::string(5000, 'L') +
                              "\n"
                              "multi=line one\\nline two\\ttab\\\\\n"
                              "ui-backup-diskusageman-title=Acme Backup \xC3\xA9"
                              "dition Disk "
                              "Usage Inspector\n";

// Wraps text in single quotes for /bin/sh and replaces each embedded quote with '\'' (close,
// escaped quote, reopen), so each argument reaches the script as one word; for example it's
// becomes 'it'\''s'.
std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Gives each test an input file under root() and a known password, and saves whatever
// CRV_BRAND_PASSWORD held before so TearDown can put the environment back.
class StringTableInterop : public FreshMachineTest {
protected:
    void SetUp() override {
        FreshMachineTest::SetUp();
        // The flag is kept apart from the saved text because a variable that was unset must be
        // unset again, not restored as an empty string.
        if (const char* v = std::getenv("CRV_BRAND_PASSWORD")) {
            m_saved = v;
            m_hadPassword = true;
        }
        setenv("CRV_BRAND_PASSWORD", kPassword, 1);
        m_input = root() + "/input.txt";
        WriteHostFile(m_input, kInput);
    }
    void TearDown() override {
        if (m_hadPassword) {
            setenv("CRV_BRAND_PASSWORD", m_saved.c_str(), 1);
        } else {
            unsetenv("CRV_BRAND_PASSWORD");
        }
        FreshMachineTest::TearDown();
    }

    // Runs the Python implementation; returns its exit status and fills `output` (stdout).
    int RunPython(const std::vector<std::string>& args, std::string& output) {
        const std::string script =
            std::string(CRV_SOURCE_DIR) + "/tests/common/stringtable_interop.py";
        const std::string outFile = root() + "/python.out";
        std::string command = "python3 " + Quote(script);
        for (const std::string& a : args) {
            command += " " + Quote(a);
        }
        // Stdout goes to a file under root() and is read back afterwards; '>' truncates it, so
        // each call sees only its own output, and with stderr discarded a failure shows only in
        // the exit status.
        command += " > " + Quote(outFile) + " 2>/dev/null";
        const int status = std::system(command.c_str());
        output = ReadHostFile(outFile);
        // std::system returns a wait status, not the exit code; a child that did not exit
        // normally, such as one killed by a signal, is reported as -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string m_input;
    std::string m_saved;
    bool m_hadPassword = false;
};

// Each row writes the brand file with one implementation in one format, checks the header, then
// decodes it with both readers, so every writer and reader pairing is covered in both formats.
TEST_F(StringTableInterop, BothImplementationsReadWhatEitherWrites) {
    struct Row {
        const char* writer;
        bool legacy;
    };
    const Row rows[] = {
        {"crv-brand", false}, {"crv-brand", true}, {"python", false}, {"python", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.writer) + (row.legacy ? " legacy" : " current"));
        const std::string file = root() + "/brand-" + row.writer + (row.legacy ? "-1" : "-2");
        // The command lines differ: crv-brand takes --legacy before the paths, the Python script
        // after them.
        if (std::string(row.writer) == "crv-brand") {
            std::vector<std::string> args = {"encode"};
            if (row.legacy) {
                args.push_back("--legacy");
            }
            args.push_back(m_input);
            args.push_back(file);
            const ToolResult r = RunTool("crv-brand", args);
            ASSERT_EQ(r.exitCode, 0) << r.output;
        } else {
            std::string ignored;
            std::vector<std::string> args = {"encode", m_input, file};
            if (row.legacy) {
                args.push_back("--legacy");
            }
            ASSERT_EQ(RunPython(args, ignored), 0);
        }
        const std::string bytes = ReadHostFile(file);
        ASSERT_GE(bytes.size(), 28u);
        // Comparing the match with !legacy checks both directions at once: current files must
        // start with these four bytes and legacy files must not.
        EXPECT_EQ(bytes.substr(0, 4) == "\xff\xff\xff\x02", !row.legacy);

        const ToolResult fromTool = RunTool("crv-brand", {"decode", file});
        EXPECT_EQ(fromTool.exitCode, 0) << fromTool.output;
        // kExpected differs from kInput: keys come out sorted, the escaped bytes in the product
        // name print raw while the other escapes stay as written, and brand defaults add entries
        // and replace the return address.
        EXPECT_EQ(fromTool.output, kExpected);
        std::string fromPython;
        EXPECT_EQ(RunPython({"decode", file}, fromPython), 0);
        EXPECT_EQ(fromPython, kExpected);
    }
}

// Encodes under the fixture password, then switches the variable so both readers face a file made
// with another pass phrase; TearDown still restores the value saved in SetUp.
TEST_F(StringTableInterop, WrongPasswordFailsOnBothSides) {
    const std::string file = root() + "/brand.dat";
    ASSERT_EQ(RunTool("crv-brand", {"encode", m_input, file}).exitCode, 0);
    setenv("CRV_BRAND_PASSWORD", "some other password", 1);
    const ToolResult r = RunTool("crv-brand", {"decode", file});
    EXPECT_NE(r.exitCode, 0);
    // Only crv-brand's message is checked; for the Python script a non-zero exit is all that can
    // be seen, since RunPython discards its stderr.
    EXPECT_NE(r.output.find("0x30007: Incorrect pass phrase (HMAC does not match)"),
              std::string::npos)
        << r.output;
    std::string out;
    EXPECT_NE(RunPython({"decode", file}, out), 0);
}

} // namespace
