// One registry shared by several connections: readers never wait for a writer, and a closed
// connection leaves every change it made in registry.db itself, without the journal beside it.
#include "machine/regfile.h"
#include "machine/registry.h"
#include "machine/winerror.h"
#include "support/fresh_machine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace machine;

namespace {

namespace fs = std::filesystem;

class RegistrySharingTest : public FreshMachineTest {
protected:
    void SetUp() override {
        FreshMachineTest::SetUp();
        Registry* registry = CurrentRegistry();
        ASSERT_NE(registry, nullptr);
        m_identity = registry->Identity();
    }

    // registry.db alone, copied into a machine folder of its own, as a backup of the file
    // would take it; the DWORD `name` of HKCU\<path> there, or the error reading it.
    uint32_t DwordInCopyOfTheFile(const std::string& path, const std::string& name,
                                  uint32_t* value) {
        const std::string copy = root() + "/copy-" + std::to_string(++m_copies);
        fs::create_directory(copy);
        fs::copy_file(root() + "/registry.db", copy + "/registry.db");
        std::unique_ptr<Registry> registry;
        if (uint32_t rc = Registry::Open(copy, m_identity, &registry))
            return rc;
        HKEY key = nullptr;
        if (uint32_t rc = registry->OpenKey(HKEY_CURRENT_USER, path, KEY_READ, &key))
            return rc;
        uint32_t type = 0;
        std::vector<uint8_t> data;
        uint32_t rc = registry->GetValue(key, name, &type, &data);
        registry->CloseKey(key);
        if (rc)
            return rc;
        if (type != REG_DWORD || data.size() != 4)
            return ERROR_INVALID_DATA;
        *value = data[0] | (data[1] << 8) | (data[2] << 16) | (uint32_t{data[3]} << 24);
        return ERROR_SUCCESS;
    }

    RegistryIdentity m_identity;
    int m_copies = 0;
};

TEST_F(RegistrySharingTest, ReaderOpensAndReadsWhileAWriterHoldsItsTransaction) {
    Registry* writer = CurrentRegistry();
    HKEY key = nullptr;
    ASSERT_EQ(writer->CreateKey(HKEY_CURRENT_USER, "Software\\Busy", KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetDword(key, "v", 1), ERROR_SUCCESS);
    uint32_t rc = writer->Transaction([&]() -> uint32_t {
        // The writer now holds the database's write lock until the body ends.
        EXPECT_EQ(RegSetDword(key, "v", 2), ERROR_SUCCESS);
        std::unique_ptr<Registry> reader;
        EXPECT_EQ(Registry::Open(root(), m_identity, &reader), ERROR_SUCCESS);
        if (!reader)
            return ERROR_INVALID_FUNCTION;
        HKEY seen = nullptr;
        EXPECT_EQ(reader->OpenKey(HKEY_CURRENT_USER, "Software\\Busy", KEY_READ, &seen),
                  ERROR_SUCCESS);
        uint32_t type = 0;
        std::vector<uint8_t> data;
        EXPECT_EQ(reader->GetValue(seen, "v", &type, &data), ERROR_SUCCESS);
        EXPECT_EQ(data, (std::vector<uint8_t>{1, 0, 0, 0})); // the last committed state
        RegKeyInfo info;
        EXPECT_EQ(reader->QueryInfoKey(seen, &info), ERROR_SUCCESS);
        EXPECT_EQ(info.values, 1u);
        std::string name;
        EXPECT_EQ(reader->EnumValue(seen, 0, &name, &type, &data), ERROR_SUCCESS);
        EXPECT_EQ(name, "v");
        int visits = 0;
        EXPECT_EQ(reader->WalkTree(seen,
                                   [&](const RegTreeKey& entry) -> uint32_t {
                                       ++visits;
                                       EXPECT_EQ(entry.values.size(), 1u);
                                       return ERROR_SUCCESS;
                                   }),
                  ERROR_SUCCESS);
        EXPECT_EQ(visits, 1);
        reader->CloseKey(seen);
        return ERROR_SUCCESS;
    });
    EXPECT_EQ(rc, ERROR_SUCCESS);
    uint32_t value = 0;
    EXPECT_EQ(RegGetDword(key, "v", &value), ERROR_SUCCESS);
    EXPECT_EQ(value, 2u);
    RegCloseKey(key);
}

TEST_F(RegistrySharingTest, QueryToolRunsWhileAWriterHoldsItsTransaction) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Busy", KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetDword(key, "v", 1), ERROR_SUCCESS);
    ToolResult query;
    uint32_t rc = CurrentRegistry()->Transaction([&]() -> uint32_t {
        EXPECT_EQ(RegSetDword(key, "v", 2), ERROR_SUCCESS);
        query = RunTool("crv-machine", {"reg", "query", "HKCU\\Software\\Busy"});
        return ERROR_SUCCESS;
    });
    EXPECT_EQ(rc, ERROR_SUCCESS);
    EXPECT_EQ(query.exitCode, 0) << query.output;
    EXPECT_NE(query.output.find("v    REG_DWORD    0x1"), std::string::npos) << query.output;
    RegCloseKey(key);
}

TEST_F(RegistrySharingTest, ExportToolRunsWhileAWriterHoldsItsTransaction) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\BusyExport", KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetDword(key, "v", 1), ERROR_SUCCESS);
    const std::string file = root() + "/busy-export.reg";
    ToolResult exported;
    uint32_t rc = CurrentRegistry()->Transaction([&]() -> uint32_t {
        EXPECT_EQ(RegSetDword(key, "v", 2), ERROR_SUCCESS);
        exported =
            RunTool("crv-machine", {"reg", "export", "HKCU\\Software\\BusyExport", file, "/y"});
        return ERROR_SUCCESS;
    });
    EXPECT_EQ(rc, ERROR_SUCCESS);
    ASSERT_EQ(exported.exitCode, 0) << exported.output;
    // The file shows the committed state, not the writer's open change.
    std::vector<RegFileKey> keys;
    std::string bytes = ReadHostFile(file);
    ASSERT_EQ(ParseRegFile(std::vector<uint8_t>(bytes.begin(), bytes.end()), &keys, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(keys.size(), 1u);
    ASSERT_EQ(keys[0].values.size(), 1u);
    EXPECT_EQ(keys[0].values[0].data, (std::vector<uint8_t>{1, 0, 0, 0}));
    RegCloseKey(key);
}

// Other connections stay open throughout, as other processes of the machine would.
TEST_F(RegistrySharingTest, ClosedConnectionLeavesItsChangesInTheDatabaseFile) {
    std::unique_ptr<Registry> other;
    ASSERT_EQ(Registry::Open(root(), m_identity, &other), ERROR_SUCCESS);
    std::unique_ptr<Registry> writer;
    ASSERT_EQ(Registry::Open(root(), m_identity, &writer), ERROR_SUCCESS);
    HKEY key = nullptr;
    ASSERT_EQ(writer->CreateKey(HKEY_CURRENT_USER, "Software\\Closed", KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    const uint8_t bytes[4] = {42, 0, 0, 0};
    ASSERT_EQ(writer->SetValue(key, "v", REG_DWORD, bytes, 4), ERROR_SUCCESS);
    writer.reset();
    uint32_t value = 0;
    EXPECT_EQ(DwordInCopyOfTheFile("Software\\Closed", "v", &value), ERROR_SUCCESS);
    EXPECT_EQ(value, 42u);
}

TEST_F(RegistrySharingTest, ToolLeavesItsChangesInTheDatabaseFileWhenItEnds) {
    ToolResult add = RunTool("crv-machine", {"reg", "add", "HKCU\\Software\\Tool", "/v", "v", "/t",
                                             "REG_DWORD", "/d", "7", "/f"});
    ASSERT_EQ(add.exitCode, 0) << add.output;
    uint32_t value = 0;
    EXPECT_EQ(DwordInCopyOfTheFile("Software\\Tool", "v", &value), ERROR_SUCCESS);
    EXPECT_EQ(value, 7u);
}

TEST_F(RegistrySharingTest, ClosedRegistryRefusesEveryCall) {
    std::unique_ptr<Registry> registry;
    ASSERT_EQ(Registry::Open(root(), m_identity, &registry), ERROR_SUCCESS);
    HKEY key = nullptr;
    ASSERT_EQ(registry->CreateKey(HKEY_CURRENT_USER, "Software\\Closing", KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    // Nothing is closed from inside a transaction.
    EXPECT_EQ(registry->Transaction([&] { return registry->Close(); }), ERROR_BUSY);
    const uint8_t bytes[4] = {9, 0, 0, 0};
    ASSERT_EQ(registry->SetValue(key, "v", REG_DWORD, bytes, 4), ERROR_SUCCESS);
    ASSERT_EQ(registry->Close(), ERROR_SUCCESS);
    EXPECT_EQ(registry->Close(), ERROR_SUCCESS);

    HKEY opened = nullptr;
    uint32_t size = 4;
    uint8_t buffer[4] = {};
    const struct {
        const char* what;
        std::function<uint32_t()> call;
        uint32_t expected;
    } rows[] = {
        {"set value", [&] { return registry->SetValue(key, "v", REG_DWORD, bytes, 4); },
         ERROR_INVALID_HANDLE},
        {"query value",
         [&] { return registry->QueryValue(HKEY_CURRENT_USER, "v", nullptr, buffer, &size); },
         ERROR_INVALID_HANDLE},
        {"open key",
         [&] { return registry->OpenKey(HKEY_CURRENT_USER, "Software", KEY_READ, &opened); },
         ERROR_INVALID_HANDLE},
        {"walk tree",
         [&] {
             return registry->WalkTree(HKEY_CURRENT_USER,
                                       [](const RegTreeKey&) { return ERROR_SUCCESS; });
         },
         ERROR_INVALID_HANDLE},
        {"transaction", [&] { return registry->Transaction([] { return ERROR_SUCCESS; }); },
         ERROR_INVALID_HANDLE},
        {"integrity", [&] { return registry->CheckIntegrity(); }, ERROR_INVALID_HANDLE},
        {"close key", [&] { return registry->CloseKey(key); }, ERROR_INVALID_HANDLE},
        {"close root", [&] { return registry->CloseKey(HKEY_CURRENT_USER); }, ERROR_SUCCESS},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.call(), row.expected);
    }
    uint32_t value = 0;
    EXPECT_EQ(DwordInCopyOfTheFile("Software\\Closing", "v", &value), ERROR_SUCCESS);
    EXPECT_EQ(value, 9u);
}

TEST_F(RegistrySharingTest, ClosingTheCurrentRegistryWritesTheFileAndReopensOnNextUse) {
    std::unique_ptr<Registry> other;
    ASSERT_EQ(Registry::Open(root(), m_identity, &other), ERROR_SUCCESS);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Current", KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetDword(key, "v", 5), ERROR_SUCCESS);
    ASSERT_EQ(CloseCurrentRegistry(), ERROR_SUCCESS);
    uint32_t value = 0;
    EXPECT_EQ(DwordInCopyOfTheFile("Software\\Current", "v", &value), ERROR_SUCCESS);
    EXPECT_EQ(value, 5u);
    // Handles of the closed registry are gone; the next call opens it again.
    EXPECT_EQ(RegSetDword(key, "v", 6), ERROR_INVALID_HANDLE);
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Current", KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegGetDword(key, "v", &value), ERROR_SUCCESS);
    EXPECT_EQ(value, 5u);
    RegCloseKey(key);
}

// A reader still on an older state holds part of the journal back: closing gives up waiting
// for it and loses nothing.
TEST_F(RegistrySharingTest, CloseWhileAnotherConnectionReadsAnOlderStateLosesNothing) {
    std::unique_ptr<Registry> writer;
    ASSERT_EQ(Registry::Open(root(), m_identity, &writer), ERROR_SUCCESS);
    std::unique_ptr<Registry> reader;
    ASSERT_EQ(Registry::Open(root(), m_identity, &reader), ERROR_SUCCESS);
    HKEY key = nullptr;
    ASSERT_EQ(writer->CreateKey(HKEY_CURRENT_USER, "Software\\Held", KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    const uint8_t one[4] = {1, 0, 0, 0};
    const uint8_t two[4] = {2, 0, 0, 0};
    ASSERT_EQ(writer->SetValue(key, "v", REG_DWORD, one, 4), ERROR_SUCCESS);
    HKEY held = nullptr;
    ASSERT_EQ(reader->OpenKey(HKEY_CURRENT_USER, "Software\\Held", KEY_READ, &held), ERROR_SUCCESS);
    std::vector<uint8_t> seenInWalk;
    ASSERT_EQ(reader->WalkTree(held,
                               [&](const RegTreeKey& entry) -> uint32_t {
                                   EXPECT_EQ(writer->SetValue(key, "v", REG_DWORD, two, 4),
                                             ERROR_SUCCESS);
                                   EXPECT_EQ(writer->Close(), ERROR_SUCCESS);
                                   seenInWalk = entry.values.at(0).data;
                                   return ERROR_SUCCESS;
                               }),
              ERROR_SUCCESS);
    EXPECT_EQ(seenInWalk, std::vector<uint8_t>(one, one + 4)); // the walk's own moment
    uint32_t type = 0;
    std::vector<uint8_t> data;
    ASSERT_EQ(reader->GetValue(held, "v", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(data, std::vector<uint8_t>(two, two + 4));
    reader->CloseKey(held);
}

} // namespace
