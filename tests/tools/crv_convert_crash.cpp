// crv-convert killed with SIGKILL just before one of its changes of the machine, at points spread
// over the whole run and chosen by a seed (printed; CRV_CRASH_SEED repeats a run), then run
// again: the registry database stays sound, and the second run ends where an uninterrupted run
// ends. CRV_LONG_TESTS=1 kills at many more points.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>

#include "support/long_tests.h"
#include "support/traced_tool.h"
#include "wizard/conversion_fixture.h"
#include "wizard/fault_fixture.h"

namespace {

using namespace conversion_test;

class CrvConvertCrashTest : public ConversionMachineTest {
protected:
    void SetUp() override {
        ConversionMachineTest::SetUp();
        SeedOldSettings(kLocalDisk);
        const std::string old = kOldDir;
        Put(old + "\\Logs\\client.log", std::string(3000, 'l'));
        Put(old + "\\Logs\\client.1.log", "older log");
        for (int object = 0; object < 3; ++object) {
            const std::string base = old + "\\folder-cache\\user\\alice\\obj" +
                                     std::to_string(object) + "\\corvanecache\\";
            Put(base + ".dir-cache.sqdb3",
                std::string(70000 + object, static_cast<char>('a' + object)));
            Put(base + "meta.info", "meta " + std::to_string(object));
        }
        Put(old + "\\folder-cache-local\\user\\alice\\obj0\\CorvaneCache\\meta.info", "local");
        Put(old + "\\Pass Phrase Requests\\request1.txt", "request");
        Put(old + "\\Updater\\update.bin", "update");
        Put(std::string(kLocalDisk) + "\\folder-cache-disk\\alice\\obj0\\corvanecache\\meta.info",
            "disk cache");
        Put(std::string(kLocalDisk) + "\\folder-cache-disk\\alice\\obj1\\corvanecache\\meta.info",
            "disk cache 1");
        Put(std::string(kLocalDisk) + "\\corvane\\data.bin", "backup");
        Put(std::string(kLocalDisk) + "\\corvane-sf\\data.bin", "backup sf");
        // Everything this process wrote must be in registry.db before it is copied.
        ASSERT_EQ(machine::CloseCurrentRegistry(), 0u);
        m_snapshot = root() + ".before";
        std::filesystem::copy(root(), m_snapshot,
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::copy_symlinks);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(m_snapshot, ec);
        ConversionMachineTest::TearDown();
    }

    // The machine as it was before the first run.
    void Restore() {
        for (const auto& entry : std::filesystem::directory_iterator(root())) {
            std::filesystem::remove_all(entry.path());
        }
        std::filesystem::copy(m_snapshot, root(),
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::copy_symlinks);
    }

    // Read in this process, which then lets the database go: the next restore replaces it.
    fault_test::MachineState EndState() {
        fault_test::MachineState state{fault_test::FileTree(root() + "/drive_c"),
                                       fault_test::FileTree(root() + "/drive_d"),
                                       fault_test::RegistryLines()};
        machine::CloseCurrentRegistry();
        return state;
    }

    // PRAGMA integrity_check of the registry database, as the next program would open it.
    std::string RegistryIntegrity() {
        sqlite3* db = nullptr;
        std::string result = "cannot open";
        if (sqlite3_open_v2((root() + "/registry.db").c_str(), &db, SQLITE_OPEN_READWRITE,
                            nullptr) == SQLITE_OK) {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) ==
                SQLITE_OK) {
                result.clear();
                while (sqlite3_step(statement) == SQLITE_ROW) {
                    result += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
                }
            } else {
                result = sqlite3_errmsg(db);
            }
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        return result;
    }

    const std::vector<std::string> m_args = {
        "--old", kOldDir, "--new", kNewDir, "--yes", "--remove-old-settings", "--quiet"};
    std::string m_snapshot;
};

TEST_F(CrvConvertCrashTest, KilledAnywhereThenRunAgainEndsAsAnUninterruptedRun) {
    const TracedRun whole = RunToolKilledBefore("crv-convert", m_args, -1);
    ASSERT_EQ(whole.exitCode, 0) << whole.output;
    ASSERT_GT(whole.changes, 50) << whole.output;
    const auto wanted = EndState();

    unsigned seed = std::random_device{}();
    if (const char* fixed = std::getenv("CRV_CRASH_SEED"); fixed != nullptr && *fixed) {
        seed = static_cast<unsigned>(std::strtoul(fixed, nullptr, 10));
    }
    std::cout << "kill points chosen by seed " << seed << " (CRV_CRASH_SEED=" << seed
              << " repeats them) among " << whole.changes << " changes\n";
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(seed);
    // One point in each of equal stretches of the run, so that every part of it is hit.
    const long points = LongTests() ? 400 : 50;
    for (long i = 0; i < points && !HasFatalFailure(); ++i) {
        const long from = whole.changes * i / points;
        const long to = std::max(from, whole.changes * (i + 1) / points - 1);
        const long point = std::uniform_int_distribution<long>(from, to)(random);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", killed before change " +
                     std::to_string(point));
        Restore();
        const TracedRun killed = RunToolKilledBefore("crv-convert", m_args, point);
        // A run may make a few changes fewer than the first (the database's checkpoints):
        // then it ran to its end.
        if (!killed.killed) {
            EXPECT_EQ(killed.exitCode, 0) << killed.output;
            EXPECT_GT(point, whole.changes * 9 / 10);
        }
        EXPECT_EQ(RegistryIntegrity(), "ok");

        const ToolResult again = RunTool("crv-convert", m_args);
        EXPECT_EQ(again.exitCode, 0) << again.output;
        EXPECT_EQ(RegistryIntegrity(), "ok");
        const auto state = EndState();
        EXPECT_TRUE(state == wanted) << fault_test::Differences(wanted, state);
    }
}

} // namespace
