// Several processes on one registry: concurrent writers lose nothing, and a writer killed with
// SIGKILL in the middle of its work leaves a sound, consistent database.
#include "machine/registry.h"
#include "machine/winerror.h"
#include "support/fresh_machine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace machine;

namespace {

class RegistryProcessTest : public FreshMachineTest {
protected:
    void SetUp() override {
        FreshMachineTest::SetUp();
        Registry* registry = CurrentRegistry();
        ASSERT_NE(registry, nullptr);
        m_identity = registry->Identity();
    }

    // Runs `work` in a child process on its own connection; the child exits with work's
    // result (0 = all went well).
    pid_t Spawn(const std::function<int(Registry&)>& work) {
        pid_t pid = fork();
        if (pid == 0) {
            std::unique_ptr<Registry> registry;
            int code = 100;
            if (Registry::Open(root(), m_identity, &registry) == ERROR_SUCCESS)
                code = work(*registry);
            _exit(code);
        }
        return pid;
    }

    static int Wait(pid_t pid) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status))
            return WEXITSTATUS(status);
        return WIFSIGNALED(status) ? 1000 + WTERMSIG(status) : -1;
    }

    static std::vector<uint8_t> Pattern(uint32_t i, size_t size) {
        std::vector<uint8_t> data(size);
        for (size_t k = 0; k < size; ++k)
            data[k] = static_cast<uint8_t>((i * 31 + k) & 0xFF);
        return data;
    }

    RegistryIdentity m_identity;
};

TEST_F(RegistryProcessTest, ConcurrentWritersLoseNothing) {
    constexpr int kRounds = 150;
    auto writer = [](int id) {
        return [id](Registry& registry) -> int {
            for (int i = 0; i < kRounds; ++i) {
                HKEY key = nullptr;
                std::string path = "Software\\Shared\\k" + std::to_string(i % 7);
                if (registry.CreateKey(HKEY_CURRENT_USER, path, KEY_ALL_ACCESS, &key))
                    return 1;
                std::string name = "p" + std::to_string(id) + "-" + std::to_string(i);
                uint8_t bytes[4] = {static_cast<uint8_t>(i), 0, 0, static_cast<uint8_t>(id)};
                if (registry.SetValue(key, name, REG_DWORD, bytes, 4))
                    return 2;
                // A read-modify-write made atomic by one transaction.
                uint32_t rc = registry.Transaction([&]() -> uint32_t {
                    uint8_t counter[4] = {0, 0, 0, 0};
                    uint32_t size = 4;
                    uint32_t e =
                        registry.QueryValue(HKEY_CURRENT_USER, "Counter", nullptr, counter, &size);
                    if (e && e != ERROR_FILE_NOT_FOUND)
                        return e;
                    uint32_t n = counter[0] | (counter[1] << 8) | (counter[2] << 16);
                    ++n;
                    uint8_t next[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                                       static_cast<uint8_t>(n >> 16), 0};
                    return registry.SetValue(HKEY_CURRENT_USER, "Counter", REG_DWORD, next, 4);
                });
                registry.CloseKey(key);
                if (rc)
                    return 3;
            }
            return 0;
        };
    };
    pid_t a = Spawn(writer(1));
    pid_t b = Spawn(writer(2));
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(Wait(a), 0);
    EXPECT_EQ(Wait(b), 0);

    uint32_t counter = 0;
    ASSERT_EQ(RegGetDword(HKEY_CURRENT_USER, "Counter", &counter), ERROR_SUCCESS);
    EXPECT_EQ(counter, 2u * kRounds);
    HKEY shared = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Shared", KEY_READ, &shared),
              ERROR_SUCCESS);
    RegKeyInfo info;
    ASSERT_EQ(RegQueryInfoKey(shared, &info), ERROR_SUCCESS);
    EXPECT_EQ(info.subKeys, 7u); // made by both, never twice
    RegCloseKey(shared);
    for (int id : {1, 2}) {
        for (int i = 0; i < kRounds; ++i) {
            HKEY key = nullptr;
            ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Shared\\k" + std::to_string(i % 7),
                                   KEY_READ, &key),
                      ERROR_SUCCESS);
            uint32_t value = 0;
            EXPECT_EQ(RegGetDword(key, "p" + std::to_string(id) + "-" + std::to_string(i), &value),
                      ERROR_SUCCESS)
                << id << " " << i;
            EXPECT_EQ(value, static_cast<uint32_t>(i & 0xFF) | (static_cast<uint32_t>(id) << 24));
            RegCloseKey(key);
        }
    }
    EXPECT_EQ(CurrentRegistry()->CheckIntegrity(), ERROR_SUCCESS);
}

TEST_F(RegistryProcessTest, WriterKilledMidLoopLeavesAConsistentRegistry) {
    constexpr size_t kSize = 3000;
    pid_t pid = Spawn([](Registry& registry) -> int {
        HKEY key = nullptr;
        if (registry.CreateKey(HKEY_CURRENT_USER, "Software\\Killed", KEY_ALL_ACCESS, &key))
            return 1;
        for (uint32_t i = 0;; ++i) {
            // Pairs of values and a progress mark that must always agree.
            uint32_t rc = registry.Transaction([&]() -> uint32_t {
                std::vector<uint8_t> data = Pattern(i, kSize);
                std::string n = std::to_string(i);
                if (uint32_t e = registry.SetValue(key, "a" + n, REG_BINARY, data.data(), kSize))
                    return e;
                if (uint32_t e = registry.SetValue(key, "b" + n, REG_BINARY, data.data(), kSize))
                    return e;
                uint8_t mark[4] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8),
                                   static_cast<uint8_t>(i >> 16), 0};
                return registry.SetValue(key, "last", REG_DWORD, mark, 4);
            });
            if (rc)
                return 2;
            // Plain single changes between the transactions.
            std::vector<uint8_t> single = Pattern(i + 7, 100);
            if (registry.SetValue(key, "single", REG_BINARY, single.data(), 100))
                return 3;
        }
    });
    ASSERT_GT(pid, 0);

    // Let it get well into its loop, then kill it without warning.
    uint32_t seen = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    HKEY key = nullptr;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!key)
            RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Killed", KEY_READ, &key);
        if (key && RegGetDword(key, "last", &seen) == ERROR_SUCCESS && seen >= 200)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(seen, 200u);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    EXPECT_EQ(Wait(pid), 1000 + SIGKILL);

    // A new connection, as a new process would open it.
    std::unique_ptr<Registry> after;
    ASSERT_EQ(Registry::Open(root(), m_identity, &after), ERROR_SUCCESS);
    EXPECT_EQ(after->CheckIntegrity(), ERROR_SUCCESS);
    HKEY killed = nullptr;
    ASSERT_EQ(after->OpenKey(HKEY_CURRENT_USER, "Software\\Killed", KEY_READ, &killed),
              ERROR_SUCCESS);
    uint32_t type = 0;
    std::vector<uint8_t> data;
    ASSERT_EQ(after->GetValue(killed, "last", &type, &data), ERROR_SUCCESS);
    ASSERT_EQ(data.size(), 4u);
    uint32_t last = data[0] | (data[1] << 8) | (data[2] << 16);
    EXPECT_GE(last, seen);
    // Every pair up to the mark is whole; nothing beyond it exists.
    for (uint32_t i = 0; i <= last + 1; ++i) {
        SCOPED_TRACE(i);
        std::string n = std::to_string(i);
        uint32_t rcA = after->GetValue(killed, "a" + n, &type, &data);
        if (i <= last) {
            ASSERT_EQ(rcA, ERROR_SUCCESS);
            EXPECT_EQ(data, Pattern(i, kSize));
            ASSERT_EQ(after->GetValue(killed, "b" + n, &type, &data), ERROR_SUCCESS);
            EXPECT_EQ(data, Pattern(i, kSize));
        } else {
            EXPECT_EQ(rcA, ERROR_FILE_NOT_FOUND);
            EXPECT_EQ(after->GetValue(killed, "b" + n, &type, &data), ERROR_FILE_NOT_FOUND);
        }
    }
    ASSERT_EQ(after->GetValue(killed, "single", &type, &data), ERROR_SUCCESS);
    ASSERT_EQ(data.size(), 100u);
    bool matchesLast = data == Pattern(last + 7, 100);
    bool matchesBefore = last > 0 && data == Pattern(last - 1 + 7, 100);
    EXPECT_TRUE(matchesLast || matchesBefore);
    // And the registry keeps working for writers.
    HKEY writable = nullptr;
    ASSERT_EQ(after->OpenKey(HKEY_CURRENT_USER, "Software\\Killed", KEY_ALL_ACCESS, &writable),
              ERROR_SUCCESS);
    uint8_t one[4] = {1, 0, 0, 0};
    EXPECT_EQ(after->SetValue(writable, "after", REG_DWORD, one, 4), ERROR_SUCCESS);
    if (key)
        RegCloseKey(key);
}

} // namespace
