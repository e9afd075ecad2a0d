// crv-convert never costs a user's data: a second run while one works is refused naming the
// first, a report or log that cannot be written is found before anything is converted, and the
// removal of the old brand keeps its settings as a .reg file beside the new brand's.

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <thread>

#include "machine/machinelock.h"
#include "support/no_terminal.h"
#include "support/report_schema.h"
#include "wizard/conversion_fixture.h"

namespace {

using namespace conversion_test;
using json = nlohmann::json;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// UTF-16LE, as a .reg file of the 5.00 form holds its text.
std::string Utf16(const std::string& ascii) {
    std::string wide;
    for (char c : ascii) {
        wide += c;
        wide += '\0';
    }
    return wide;
}

class CrvConvertSafetyTest : public ConversionMachineTest {
protected:
    // Every report a run writes is checked against the report's schema.
    ToolResult Convert(const std::vector<std::string>& extra) {
        const ToolResult r = RunConvert(extra);
        ExpectReportMatchesSchemaIfWritten(extra);
        return r;
    }
    std::string ReportPath() const { return root() + "/report.json"; }
    void SeedCache(int files) {
        for (int i = 0; i < files; ++i) {
            Put(std::string(kOldDir) + "\\folder-cache\\u\\obj\\corvanecache\\f" +
                    std::to_string(i) + ".db",
                std::string(16 * 1024, static_cast<char>('a' + i % 26)));
        }
    }
    size_t NewCacheFiles() {
        size_t count = 0;
        for (const auto& [name, content] : Tree(Host(kNewDir))) {
            count += name.find("novacache/f") != std::string::npos ? 1 : 0;
        }
        return count;
    }
};

TEST_F(CrvConvertSafetyTest, AReportOrLogThatCannotBeWrittenIsFoundBeforeAnythingIsConverted) {
    SeedOldSettings("");
    SeedCache(3);
    MakeDir("C:\\Reports");
    struct Row {
        const char* flag;
        std::string path;
        const char* why;
    } rows[] = {
        {"--report", "C:\\No Such Folder\\report.json", "its folder does not exist"},
        {"--log", "C:\\Reports", "it is a folder"},
        {"--report", "C:\\Reports\\two\nlines.json", "control character"},
        {"--log", root() + "/missing/convert.log", "its folder does not exist"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.flag) + " " + row.path);
        const State before = Capture();
        const ToolResult r = Convert({"--yes", "--remove-old-settings", row.flag, row.path});
        EXPECT_EQ(r.exitCode, 3) << r.output;
        EXPECT_TRUE(Contains(r.output, std::string(row.flag) + " ")) << r.output;
        EXPECT_TRUE(Contains(r.output, row.why)) << r.output;
        EXPECT_EQ(Capture(), before);
    }
    // A good report path converts.
    const ToolResult r = Convert({"--yes", "--report", "C:\\Reports\\report.json"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Exists("C:\\Reports\\report.json"));
}

TEST_F(CrvConvertSafetyTest, ASecondRunIsRefusedNamingTheFirstAndWritesNothing) {
    SeedOldSettings(kLocalDisk);
    SeedCache(3);
    machine::MachineLock first;
    ASSERT_EQ(first.Acquire("converting by hand"), 0u);
    const State before = Capture();
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{"--yes", "--remove-old-settings"},
          std::vector<std::string>{"--check"}}) {
        SCOPED_TRACE(extra[0]);
        const ToolResult r = Convert(extra);
        EXPECT_EQ(r.exitCode, 2) << r.output;
        EXPECT_TRUE(Contains(r.output, "converting by hand")) << r.output;
        EXPECT_TRUE(Contains(r.output, "process " + std::to_string(getpid()))) << r.output;
    }
    EXPECT_EQ(Capture(), before);
    first.Release();
    EXPECT_EQ(Convert({"--yes"}).exitCode, 0);
}

TEST_F(CrvConvertSafetyTest, TwoRunsAtOnceNeverLoseACacheFile) {
    SeedOldSettings("");
    constexpr int kFiles = 300;
    SeedCache(kFiles);
    // Started at different moments of the first run: the second is refused or, once the first
    // has ended, converts again; either way the new brand ends whole and nothing is left half.
    for (int delayMs : {0, 20, 80, 200}) {
        SCOPED_TRACE("second run after " + std::to_string(delayMs) + " ms");
        std::filesystem::remove(ReportPath());
        BackgroundTool firstRun(
            "crv-convert", {"--old", kOldDir, "--new", kNewDir, "--yes", "--report", ReportPath()});
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        const ToolResult second = Convert({"--yes"});
        // Whichever comes second while the other works is refused; one that comes after the
        // other has ended converts again.
        EXPECT_TRUE(second.exitCode == 0 ||
                    (second.exitCode == 2 && Contains(second.output, "Another conversion")))
            << second.output;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!HostExists(ReportPath()) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(HostExists(ReportPath())) << "the first run ended";
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the report is written whole
        EXPECT_TRUE(ReportMatchesSchema(ReportPath()));
        const json report = json::parse(ReadHostFile(ReportPath()));
        const int first = report["exitStatus"].get<int>();
        EXPECT_TRUE(first == 0 || first == 2) << report.dump(2);
        EXPECT_TRUE(first == 0 || second.exitCode == 0) << "one of them converted";
        firstRun.Stop();
        EXPECT_EQ(NewCacheFiles(), static_cast<size_t>(kFiles));
        for (const auto& [name, content] : Tree(Host(kNewDir))) {
            EXPECT_FALSE(Contains(name, ".crv-copy-")) << name;
        }
    }
}

TEST_F(CrvConvertSafetyTest, TheRemovalKeepsTheOldSettingsAsARegFileForTheOwnerOnly) {
    SeedOldSettings("");
    SeedCache(2);
    const ToolResult r = Convert({"--yes", "--remove-old-settings", "--report", ReportPath()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const json report = json::parse(ReadHostFile(ReportPath()));
    const std::string kept = std::string(kNewDir) + "\\Settings of corvane.reg";
    EXPECT_EQ(report["page2"]["oldSettingsKeptIn"], kept) << report.dump(2);
    EXPECT_TRUE(report["verificationBeforeRemoval"]["passed"].get<bool>()) << report.dump(2);
    const std::string text = Get(kept);
    EXPECT_TRUE(Contains(text, Utf16("Windows Registry Editor Version 5.00")));
    EXPECT_TRUE(Contains(text, Utf16("alice@corvane.example")));
    EXPECT_TRUE(Contains(text, Utf16("old.server.example")));
    struct stat info {};
    ASSERT_EQ(stat(Host(kept).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Finishing the removal again never replaces the whole copy with what is left.
    const ToolResult again = Convert({"--yes", "--remove-old-settings"});
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(Get(kept), text);
}

TEST_F(CrvConvertSafetyTest, ADefaultOutsideItsRangeIsNamedAndTheConversionChecksOut) {
    CrvStringTable brand = NewBrand();
    brand["default-cfg-bandwidth-usage-mode"] = "7"; // 0..3
    Install(kNewDir, brand);
    SeedOldSettings("");
    const ToolResult check = Convert({"--check", "--report", ReportPath()});
    ASSERT_EQ(check.exitCode, 0) << check.output;
    EXPECT_TRUE(Contains(check.output, "ignored (new brand): default-cfg-bandwidth-usage-mode=7 "
                                       "is outside 0..3; the default"))
        << check.output;
    const json plan = json::parse(ReadHostFile(ReportPath()));
    ASSERT_EQ(plan["ignoredBrandDefaults"].size(), 1u) << plan.dump(2);
    EXPECT_EQ(plan["ignoredBrandDefaults"][0]["key"], "default-cfg-bandwidth-usage-mode");

    // The value a client of the new brand reads is the one the verification expects.
    const ToolResult run = Convert({"--yes", "--report", ReportPath()});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const json report = json::parse(ReadHostFile(ReportPath()));
    EXPECT_TRUE(report["verification"]["passed"].get<bool>()) << report["verification"].dump(2);
}

} // namespace
