// `crv-brand install`: a brand installation laid out on a fresh machine, whose stand-in client
// owns the brand's user-interface mailslots while it runs.

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <map>
#include <cstdlib>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CorvaneStore/Common/Crv-Crypto-AES.h"
#include "CorvaneStore/Common/Crv-StringTable.h"
#include "machine/machine.h"
#include "machine/mailslot.h"
#include "platform/WbxByteStream.h"
#include "platform/WbxSystemErrors.h"
#include "support/fresh_machine.h"

namespace {

constexpr const char* kPassword = "install test password";
constexpr const char* kBrand = "gen-product-name=Acme Backup\n"
                               "file-exe-backup-client=AcmeClient.exe\n"
                               "file-exe-backup-worker=AcmeWorker.exe\n"
                               "file-exe-supervisor-service=AcmeSupervisor.exe\n"
                               "file-ipc-pipe-base-name=AcmeIPC\n";

bool IsExecutableFile(const std::string& hostPath) {
    struct stat st {};
    return ::stat(hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

bool IsDirectory(const std::string& hostPath) {
    struct stat st {};
    return ::stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class StringTableInstall : public FreshMachineTest {
protected:
    void SetUp() override {
        FreshMachineTest::SetUp();
        if (const char* v = std::getenv("CRV_BRAND_PASSWORD")) {
            m_saved = v;
            m_hadPassword = true;
        }
        setenv("CRV_BRAND_PASSWORD", kPassword, 1);
    }
    void TearDown() override {
        if (m_hadPassword) {
            setenv("CRV_BRAND_PASSWORD", m_saved.c_str(), 1);
        } else {
            unsetenv("CRV_BRAND_PASSWORD");
        }
        FreshMachineTest::TearDown();
    }
    std::string m_saved;
    bool m_hadPassword = false;
};

TEST_F(StringTableInstall, LaysOutTheBrandFolder) {
    const std::string input = root() + "/brand.txt";
    WriteHostFile(input, kBrand);
    const ToolResult r = RunTool(
        "crv-brand", {"install", "--folder", "C:\\Program Files\\Acme Backup", "--from", input});
    ASSERT_EQ(r.exitCode, 0) << r.output;

    const std::string folder = driveC() + "/Program Files/Acme Backup";
    for (const char* program :
         {"AcmeClient.exe", "AcmeWorker.exe", "AcmeSupervisor.exe", "unins000.exe"}) {
        EXPECT_TRUE(IsExecutableFile(folder + "/" + program)) << program;
    }
    EXPECT_TRUE(IsDirectory(folder + "/Logs"));
    EXPECT_TRUE(IsDirectory(folder + "/Updater"));

    WbxByteStream file;
    const CrvRetCode read = CrvReadFile("C:\\Program Files\\Acme Backup\\app-resources.dat", file);
    ASSERT_FALSE(read.IsFailure()) << read.ToString();
    CrvStringTable table;
    const CrvRetCode loaded = table.Load(file, kPassword, false);
    ASSERT_FALSE(loaded.IsFailure()) << loaded.ToString();
    EXPECT_EQ(table.GetString("file-exe-backup-client", ""), "AcmeClient.exe");
    EXPECT_EQ(table.GetString("file-ipc-pipe-base-name", ""), "AcmeIPC");

    // The stand-in worker runs and succeeds.
    const std::string worker = folder + "/AcmeWorker.exe";
    EXPECT_EQ(std::system(("'" + worker + "'").c_str()), 0);
}

TEST_F(StringTableInstall, RunningClientOwnsTheMailslots) {
    const std::string input = root() + "/brand.txt";
    WriteHostFile(input, kBrand);
    ASSERT_EQ(RunTool("crv-brand", {"install", "--folder", "C:\\Acme", "--from", input}).exitCode,
              0);
    const std::string client = driveC() + "/Acme/AcmeClient.exe";

    // The user prefix is the tag of whoever runs the client, decided when it starts: the same
    // installation runs for two users in turn.
    struct Row {
        const char* user;
        const char* tag;
    };
    const Row rows[] = {{"alice", "(Local)_alice"}, {"bob", "(Local)_bob"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tag);
        machine::Config config = machine::CurrentConfig();
        config.userName = row.user;
        ASSERT_EQ(machine::SaveConfig(config), 0u);
        machine::ReloadConfig();

        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::dup2(pipeFds[1], 1);
            ::close(pipeFds[0]);
            ::execl(client.c_str(), client.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        const std::string names[] = {"\\\\.\\mailslot\\admin\\AcmeIPC\\Crv_GUI",
                                     "\\\\.\\mailslot\\" + std::string(row.tag) +
                                         "\\AcmeIPC\\Crv_GUI"};
        // The client reports each mailslot it owns; read until both lines are complete (or it
        // ends, or it stays silent for long).
        std::string output;
        char buf[256];
        pollfd waitFor{pipeFds[0], POLLIN, 0};
        while (output.find("holding " + names[1] + "\n") == std::string::npos &&
               ::poll(&waitFor, 1, 10000) > 0) {
            const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            output.append(buf, static_cast<std::size_t>(n));
        }
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            EXPECT_NE(output.find("holding " + name + "\n"), std::string::npos) << output;
            machine::MailslotHandle probe;
            EXPECT_EQ(machine::CreateMailslot(name, probe), 183u) << "owned by the running client";
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(pipeFds[0]);
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            machine::MailslotHandle probe;
            EXPECT_EQ(machine::CreateMailslot(name, probe), 0u) << "released when the client ends";
        }
    }
}

TEST_F(StringTableInstall, RefusesProgramNamesOutsideTheFolder) {
    struct Row {
        const char* client;
    };
    const Row rows[] = {{"..\\\\evil.exe"}, {"sub/evil.exe"}, {"C:evil.exe"}, {""}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.client);
        const std::string input = root() + "/bad.txt";
        WriteHostFile(input, std::string("file-exe-backup-client=") + row.client +
                                 "\nfile-exe-backup-worker=w.exe\n"
                                 "file-exe-supervisor-service=s.exe\n");
        const ToolResult r =
            RunTool("crv-brand", {"install", "--folder", "C:\\Bad\\Brand", "--from", input});
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.output.find("0x30000"), std::string::npos) << r.output;
        EXPECT_FALSE(HostExists(driveC() + "/Bad")) << "nothing laid out";
        EXPECT_FALSE(HostExists(driveC() + "/evil.exe"));
    }
}

// The same plaintext as `crv-brand` would write, in either block format, for error fixtures.
std::string EncryptedFile(const std::string& plain, const char* password, bool legacy) {
    Crv2x256BitKey key;
    EXPECT_TRUE(key.DeriveFromPassword(password, nullptr, 0, CrvStringTable::kKeyIterations));
    std::string out(plain.size() + 32, '\0');
    int n = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(plain.data());
    auto* block = reinterpret_cast<unsigned char*>(out.data());
    if (legacy) {
        CrvCryptoAES256::OldCryptoV1 crypto;
        EXPECT_FALSE(crypto.Init(true, false, key.GetKey1(), key.GetKey2(), nullptr).IsFailure());
        EXPECT_FALSE(crypto.Encrypt(in, block, static_cast<int>(plain.size()), &n).IsFailure());
    } else {
        CrvCryptoAES256 crypto;
        EXPECT_FALSE(crypto.Init(true, false, key.GetKey1(), key.GetKey2(), nullptr).IsFailure());
        EXPECT_FALSE(crypto.Encrypt(in, block, static_cast<int>(plain.size()), &n, 0).IsFailure());
    }
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string StoredMap(const std::map<std::string, std::string>& map) {
    WbxByteStream plain;
    EXPECT_TRUE(WriteStringMap(plain, map));
    return std::string(reinterpret_cast<const char*>(plain.GetData()),
                       static_cast<std::size_t>(plain.GetSize()));
}

TEST_F(StringTableInstall, InstallsFromTextOrEitherFileFormat) {
    const std::map<std::string, std::string> brand = {
        {"file-exe-backup-client", "AcmeClient.exe"},
        {"file-exe-backup-worker", "AcmeWorker.exe"},
        {"file-exe-supervisor-service", "AcmeSupervisor.exe"},
        {"gen-product-name", "Acme Backup"}};
    struct Row {
        const char* what;
        std::string content;
    };
    const Row rows[] = {
        {"text", kBrand},
        {"current file", EncryptedFile(StoredMap(brand), kPassword, /*legacy=*/false)},
        {"legacy file", EncryptedFile(StoredMap(brand), kPassword, /*legacy=*/true)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string input = root() + "/brand.in";
        WriteHostFile(input, row.content);
        const ToolResult r =
            RunTool("crv-brand", {"install", "--folder", "C:\\Brand", "--from", input});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        WbxByteStream file;
        ASSERT_FALSE(CrvReadFile("C:\\Brand\\app-resources.dat", file).IsFailure());
        ASSERT_GE(file.GetSize(), 4);
        EXPECT_EQ(std::memcmp(file.GetData(), "\xff\xff\xff\x02", 4), 0) << "current format";
        CrvStringTable table;
        ASSERT_FALSE(table.Load(file, kPassword, false).IsFailure());
        EXPECT_EQ(table.GetString("file-exe-backup-client", ""), "AcmeClient.exe");
        EXPECT_EQ(table.GetString("gen-product-name", ""), "Acme Backup");
    }
}

TEST_F(StringTableInstall, ErrorsExitWithTheOneLineReturnCode) {
    const std::string dir = root() + "/in";
    WriteHostFile(dir + "/short.dat", std::string("\xff\xff\xff\x02", 4) + std::string(27, 'x'));
    WriteHostFile(dir + "/other-password.dat",
                  EncryptedFile(StoredMap({{"a", "b"}}), "another password", false));
    WriteHostFile(dir + "/not-a-map.dat",
                  EncryptedFile(std::string("\0\0\0\5", 4), kPassword, false));
    WriteHostFile(dir + "/legacy-damaged.dat", [] {
        std::string file = EncryptedFile(StoredMap({{"a", "b"}}), kPassword, true);
        file[20] ^= 1;
        return file;
    }());
    WriteHostFile(dir + "/bad.txt", "a=1\nno equals sign\n");
    WriteHostFile(dir + "/no-worker.txt", "file-exe-backup-client=c.exe\n"
                                          "file-exe-supervisor-service=s.exe\n");
    struct Row {
        std::vector<std::string> args;
        std::string start; // the line begins with the code and its text
        std::string part;  // and holds this detail
    };
    const Row rows[] = {
        {{"decode", dir + "/missing.dat"}, "0x30000: " + WbxGetSystemErrorText(2), ""},
        {{"decode", dir + "/short.dat"},
         "0x2000D: ",
         "(no nonce or MAC): expected=28, actual=27, total=31, header=FFFFFF02, blknum=0"},
        {{"decode", dir + "/other-password.dat"},
         "0x30007: Incorrect pass phrase (HMAC does not match)",
         ""},
        {{"decode", dir + "/legacy-damaged.dat"},
         "0x30007: Incorrect pass phrase (HMAC does not match)",
         ""},
        {{"decode", dir + "/not-a-map.dat"}, "0x30008: Unrecognized file format", ""},
        {{"encode", dir + "/bad.txt", dir + "/out.dat"}, "0x30008: ", "line 2: no '='"},
        {{"encode", dir + "/short.dat", dir + "/out.dat"}, "0x2000D: ", "(no nonce or MAC)"},
        {{"install", "--folder", "C:\\Brand", "--from", dir + "/no-worker.txt"},
         "0x30000: ",
         "file-exe-backup-worker"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0] + " " + row.args[1]);
        const ToolResult r = RunTool("crv-brand", row.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.output.rfind(row.start, 0), 0u) << r.output;
        EXPECT_NE(r.output.find(row.part), std::string::npos) << r.output;
        ASSERT_FALSE(r.output.empty());
        EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << "one line: " << r.output;
        EXPECT_EQ(r.output.find(kPassword), std::string::npos) << "the password stays secret";
    }
    EXPECT_FALSE(HostExists(dir + "/out.dat"));
    EXPECT_FALSE(HostExists(driveC() + "/Brand"));
}

} // namespace
