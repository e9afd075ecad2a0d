// `crv-brand install`: a brand installation laid out on a fresh machine, whose stand-in client
// owns the brand's user-interface mailslots while it runs.

#include <gtest/gtest.h>

#include <csignal>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <cstdlib>
#include <filesystem>
#include <map>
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
                               "file-exe-backup-worker=AcmeWorker\n"
                               "file-exe-supervisor-service=AcmeSupervisor\n"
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

    // The client under its name as given; the worker and the service under the names tasks
    // and the service run them by.
    const std::string folder = driveC() + "/Program Files/Acme Backup";
    for (const char* program :
         {"AcmeClient.exe", "AcmeWorker.exe", "AcmeSupervisor.exe", "unins000.exe"}) {
        EXPECT_TRUE(IsExecutableFile(folder + "/" + program)) << program;
    }
    EXPECT_FALSE(HostExists(folder + "/AcmeWorker"));
    EXPECT_FALSE(HostExists(folder + "/AcmeSupervisor"));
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

// A program's exit status when started directly (no shell), as the machine starts it.
int RunProgram(const std::string& hostPath) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(hostPath.c_str(), hostPath.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What a started client prints until it holds `expected` (or ends, or stays silent for long);
// the client is ended afterwards.
std::string ClientOutput(const std::string& client, const std::string& expected) {
    int pipeFds[2];
    EXPECT_EQ(::pipe(pipeFds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        ::close(pipeFds[0]);
        ::execl(client.c_str(), client.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string output;
    char buf[256];
    pollfd waitFor{pipeFds[0], POLLIN, 0};
    while (output.find(expected) == std::string::npos && ::poll(&waitFor, 1, 10000) > 0) {
        const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        output.append(buf, static_cast<std::size_t>(n));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(pipeFds[0]);
    return output;
}

TEST_F(StringTableInstall, BrandValuesNeverBecomeCommands) {
    const std::string mark = root() + "/owned";
    // Reference stand-ins of a harmless brand: a hostile one must get the very same programs.
    WriteHostFile(root() + "/plain.txt", kBrand);
    ASSERT_EQ(
        RunTool("crv-brand", {"install", "--folder", "C:\\Plain", "--from", root() + "/plain.txt"})
            .exitCode,
        0);
    struct Row {
        const char* what;
        std::string product; // in the text form
        std::string ipcBase; // in the text form; reaches the client as given
    };
    const Row rows[] = {
        {"line break", "Acme\\ntouch " + mark, "AcmeIPC"},
        {"carriage return", "Acme\\r\\ntouch " + mark + "\\n", "AcmeIPC"},
        {"command substitution", "$(touch " + mark + ")", "A$(id)B"},
        {"backquotes", "`touch " + mark + "`", "A`id`B"},
        {"single quotes", "'; touch " + mark + "; '", "A'; id; 'B"},
        {"double quotes", "\"; touch " + mark + "; \"", "A; id &B"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string folder = "C:\\Hostile" + std::to_string(++n);
        const std::string input = root() + "/hostile.txt";
        WriteHostFile(input, "gen-product-name=" + row.product +
                                 "\nfile-exe-backup-client=AcmeClient.exe\n"
                                 "file-exe-backup-worker=AcmeWorker\n"
                                 "file-exe-supervisor-service=AcmeSupervisor\n"
                                 "file-ipc-pipe-base-name=" +
                                 row.ipcBase + "\n");
        const ToolResult r = RunTool("crv-brand", {"install", "--folder", folder, "--from", input});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::string host = Host(folder);
        for (const char* program : {"AcmeClient.exe", "AcmeWorker.exe", "unins000.exe"}) {
            EXPECT_EQ(ReadHostFile(host + "/" + program),
                      ReadHostFile(driveC() + "/Plain/" + program))
                << program;
        }

        EXPECT_EQ(RunProgram(host + "/AcmeWorker.exe"), 0);
        EXPECT_EQ(RunProgram(host + "/unins000.exe"), 0);
        const std::string log = ReadHostFile(host + "/unins000.log");
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << "one run, one line: " << log;
        const std::string holding =
            "holding \\\\.\\mailslot\\admin\\" + row.ipcBase + "\\Crv_GUI\n";
        const std::string output = ClientOutput(host + "/AcmeClient.exe", holding);
        EXPECT_NE(output.find(holding), std::string::npos) << output;

        EXPECT_FALSE(HostExists(mark)) << "a brand value ran as a command";
        std::remove(mark.c_str());
    }
}

// Every entry below a host folder with its content (folders end in '/').
std::map<std::string, std::string> Snapshot(const std::string& hostFolder) {
    std::map<std::string, std::string> entries;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(hostFolder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const std::string relative = it->path().string().substr(hostFolder.size());
        if (it->is_directory()) {
            entries[relative + "/"] = "";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            entries[relative] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return entries;
}

TEST_F(StringTableInstall, RefusalWritesNothing) {
    const std::string programs = "file-exe-backup-client=AcmeClient.exe\n"
                                 "file-exe-backup-worker=AcmeWorker\n"
                                 "file-exe-supervisor-service=AcmeSupervisor\n";
    // A brand resource file at the entry limit, which the defaults applied on loading push past
    // it.
    std::map<std::string, std::string> full = {
        {"file-exe-backup-client", "AcmeClient.exe"},
        {"file-exe-backup-worker", "AcmeWorker.exe"},
        {"file-exe-supervisor-service", "AcmeSupervisor.exe"}};
    for (int i = 0; full.size() < static_cast<std::size_t>(CrvStringTable::kMaxEntries); ++i) {
        full["filler-" + std::to_string(i)] = "x";
    }
    const std::string fullFile = EncryptedFile(StoredMap(full), kPassword, /*legacy=*/false);

    struct Row {
        const char* what;
        std::string brand;
        std::string problem;      // part of the one-line message
        bool updaterFile = false; // a file where the installation puts its Updater folder
    };
    const Row rows[] = {
        {"client is the brand file",
         "file-exe-backup-client=app-resources.dat\n"
         "file-exe-backup-worker=w.exe\nfile-exe-supervisor-service=s.exe\n",
         "file-exe-backup-client names 'app-resources.dat', which the installation writes "
         "itself as 'app-resources.dat'"},
        {"worker is the uninstaller",
         "file-exe-backup-client=c.exe\nfile-exe-backup-worker=UNINS000\n"
         "file-exe-supervisor-service=s\n",
         "file-exe-backup-worker names 'UNINS000.exe', which the installation writes itself as "
         "'unins000.exe'"},
        {"three equal names",
         "file-exe-backup-client=Acme.exe\nfile-exe-backup-worker=acme\n"
         "file-exe-supervisor-service=ACME\n",
         "Brand keys file-exe-backup-client and file-exe-backup-worker name the same file "
         "'acme.exe'"},
        {"supervisor is the worker",
         "file-exe-backup-client=c.exe\nfile-exe-backup-worker=\\xC3\\x89.exe\n"
         "file-exe-supervisor-service=\\xC3\\xA9.exe\n",
         "file-exe-backup-worker and file-exe-supervisor-service name the same file"},
        {"only dots",
         "file-exe-backup-client=...\nfile-exe-backup-worker=w.exe\n"
         "file-exe-supervisor-service=s.exe\n",
         "file-exe-backup-client is not a file name: '...'"},
        {"trailing blank",
         "file-exe-backup-client=c.exe \nfile-exe-backup-worker=w.exe\n"
         "file-exe-supervisor-service=s.exe\n",
         "file-exe-backup-client is not a file name: 'c.exe '"},
        {"a folder of the installation",
         "file-exe-backup-client=logs\nfile-exe-backup-worker=w\n"
         "file-exe-supervisor-service=s\n",
         "file-exe-backup-client names 'logs', which the installation writes itself as "
         "'Logs'"},
        {"worker named as it is run, with the client's name",
         "file-exe-backup-client=Acme.exe\nfile-exe-backup-worker=Acme\n"
         "file-exe-supervisor-service=s\n",
         "Brand keys file-exe-backup-client and file-exe-backup-worker name the same file "
         "'Acme.exe'"},
        {"the stand-in data",
         "file-exe-backup-client=Stand-In.dat\nfile-exe-backup-worker=w.exe\n"
         "file-exe-supervisor-service=s.exe\n",
         "which the installation writes itself as 'stand-in.dat'"},
        {"255 characters",
         "file-exe-backup-client=" + std::string(251, 'c') +
             ".exe\nfile-exe-backup-worker=w.exe\nfile-exe-supervisor-service=s.exe\n",
         "file-exe-backup-client names a file too long for the host (255 bytes"},
        {"a folder in the way",
         "file-exe-backup-client=Existing\nfile-exe-backup-worker=w\n"
         "file-exe-supervisor-service=s\n",
         "'Existing' is in the way: the folder holds a folder of that name"},
        {"a folder in the way of the worker as it is run",
         "file-exe-backup-client=c.exe\nfile-exe-backup-worker=existing.dir\n"
         "file-exe-supervisor-service=s\n",
         "'existing.dir.exe' is in the way: the folder holds a folder of that name"},
        {"a file in the way", programs, "'Updater' is in the way: the folder holds a file",
         /*updaterFile=*/true},
        {"table past its limit after defaults", fullFile, "too many entries to store"},
    };
    const std::string input = root() + "/brand.in";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A folder with something in it already, and things in the way for some rows.
        const std::string host = driveC() + "/Brand";
        std::filesystem::remove_all(host);
        WriteHostFile(host + "/keep.txt", "kept");
        std::filesystem::create_directories(host + "/existing");
        std::filesystem::create_directories(host + "/existing.dir.exe");
        if (row.updaterFile) {
            WriteHostFile(host + "/updater", "a file");
        }
        const auto before = Snapshot(host);
        WriteHostFile(input, row.brand);

        const ToolResult r =
            RunTool("crv-brand", {"install", "--folder", "C:\\Brand", "--from", input});
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_EQ(r.output.rfind("0x30000: ", 0), 0u) << r.output;
        EXPECT_NE(r.output.find(row.problem), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << "one line: " << r.output;
        EXPECT_EQ(Snapshot(host), before) << "the folder is as it was";
    }
}

TEST_F(StringTableInstall, EmptyPasswordVariableIsNamedAndNothingIsWritten) {
    const std::string input = root() + "/brand.txt";
    WriteHostFile(input, kBrand);
    WriteHostFile(root() + "/brand.dat", EncryptedFile(StoredMap({{"a", "b"}}), kPassword, false));
    setenv("CRV_BRAND_PASSWORD", "", 1);
    const std::vector<std::vector<std::string>> commands = {
        {"install", "--folder", "C:\\Acme", "--from", input},
        {"encode", input, root() + "/out.dat"},
        {"decode", root() + "/brand.dat"},
        {"show", root() + "/brand.dat"},
    };
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command[0]);
        const ToolResult r = RunTool("crv-brand", command);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.output.find("CRV_BRAND_PASSWORD is set but empty"), std::string::npos)
            << r.output;
        EXPECT_EQ(r.output.find("cryptographic key"), std::string::npos) << r.output;
    }
    EXPECT_FALSE(HostExists(driveC() + "/Acme"));
    EXPECT_FALSE(HostExists(root() + "/out.dat"));
}

TEST_F(StringTableInstall, OutputShowsControlBytesEscaped) {
    // A product name that would retitle and clear the terminal, with a NUL inside.
    const std::string input = root() + "/brand.txt";
    WriteHostFile(input, "gen-product-name=\\x1B]0;owned\\x07\\x1B[2J\\x00tail \\xC2\\x9B\n"
                         "file-exe-backup-client=c.exe\nfile-exe-backup-worker=w.exe\n"
                         "file-exe-supervisor-service=s.exe\n");
    const std::string shown = "\\x1B]0;owned\\x07\\x1B[2J\\x00tail \\xC2\\x9B";
    ASSERT_EQ(RunTool("crv-brand", {"encode", input, root() + "/brand.dat"}).exitCode, 0);
    struct Row {
        std::vector<std::string> args;
        std::string expected;
    } rows[] = {
        {{"show", root() + "/brand.dat"}, "gen-product-name               " + shown + "\n"},
        {{"decode", root() + "/brand.dat"}, "gen-product-name=" + shown + "\n"},
        {{"install", "--folder", "C:\\A", "--from", input}, "installed " + shown + " in C:\\A\n"},
        {{"install", "--folder", "C:\\B\x1b[2J", "--from", input},
         "Failed to look at 'C:\\B\\x1B[2J'"},
        {{"install", "--folder", "C:\\A", "--from", input, "--bogus\x1b[2J"},
         "argument was not expected: --bogus\\x1B[2J\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0]);
        const ToolResult r = RunTool("crv-brand", row.args);
        EXPECT_NE(r.output.find(row.expected), std::string::npos) << r.output;
        for (const char c : r.output) {
            const auto byte = static_cast<unsigned char>(c);
            EXPECT_TRUE(c == '\n' || (byte >= 0x20 && byte != 0x7f && byte != 0xC2))
                << "raw byte " << int(byte) << " in " << r.output;
        }
    }
}

TEST_F(StringTableInstall, ShowWarnsOfExeNamesAndListsDefaultsOutsideTheirRange) {
    struct Row {
        const char* what;
        std::string brand;
        std::string notes; // everything show prints after the entry count
    } rows[] = {
        {"names as tasks and the service take them, defaults in range",
         "file-exe-backup-client=AcmeClient.exe\nfile-exe-backup-worker=AcmeWorker\n"
         "file-exe-supervisor-service=AcmeSupervisor\n"
         "default-cfg-bandwidth-usage-mode=3\ndefault-cfg-notify-email-format=abc\n",
         ""},
        {"names with .exe",
         "file-exe-backup-client=AcmeClient.exe\nfile-exe-backup-worker=AcmeWorker.exe\n"
         "file-exe-supervisor-service=AcmeSupervisor.EXE\n",
         "warning: file-exe-backup-worker ends in \".exe\": scheduled backups would run "
         "AcmeWorker.exe.exe (give the name without \".exe\")\n"
         "warning: file-exe-supervisor-service ends in \".exe\": scheduled backups would run "
         "AcmeSupervisor.EXE.exe (give the name without \".exe\")\n"},
        {"defaults outside their range",
         "file-exe-backup-worker=w\nfile-exe-supervisor-service=s\n"
         "default-cfg-bandwidth-usage-mode=7\ndefault-cfg-sync-secs-between-retries=2 s\n"
         "default-cfg-bandwidth-high-usage=-9\n",
         "ignored: default-cfg-bandwidth-usage-mode=7 is outside 0..3; the default 1 is used\n"
         "ignored: default-cfg-sync-secs-between-retries=2 s is outside 5..3600; the default 60 "
         "is used\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string input = root() + "/brand.txt";
        WriteHostFile(input, row.brand);
        ASSERT_EQ(RunTool("crv-brand", {"encode", input, root() + "/brand.dat"}).exitCode, 0);
        const ToolResult r = RunTool("crv-brand", {"show", root() + "/brand.dat"});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        const std::size_t count = r.output.find("entries ");
        ASSERT_NE(count, std::string::npos) << r.output;
        const std::size_t end = r.output.find('\n', count);
        ASSERT_NE(end, std::string::npos) << r.output;
        EXPECT_EQ(r.output.substr(end + 1), row.notes);
    }
}

} // namespace
