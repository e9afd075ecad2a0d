// `crv-brand install`: a brand installation laid out on a fresh machine, whose stand-in client
// owns the brand's user-interface mailslots while it runs.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CorvaneStore/Common/Crv-StringTable.h"
#include "machine/machine.h"
#include "machine/mailslot.h"
#include "platform/WbxByteStream.h"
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
    // The client reports each mailslot it owns; read until both are held (or it ends).
    std::string output;
    char buf[256];
    ssize_t n = 0;
    while (output.find("Crv_GUI\nholding") == std::string::npos &&
           (n = ::read(pipeFds[0], buf, sizeof buf)) > 0) {
        output.append(buf, static_cast<std::size_t>(n));
    }
    const std::string user = machine::CurrentConfig().userName;
    const std::string names[] = {"\\\\.\\mailslot\\admin\\AcmeIPC\\Crv_GUI",
                                 "\\\\.\\mailslot\\(Local)_" + user + "\\AcmeIPC\\Crv_GUI"};
    // Wait for the second line to be complete.
    while (output.find(names[1] + "\n") == std::string::npos &&
           (n = ::read(pipeFds[0], buf, sizeof buf)) > 0) {
        output.append(buf, static_cast<std::size_t>(n));
    }
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_NE(output.find("holding " + name), std::string::npos) << output;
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

} // namespace
