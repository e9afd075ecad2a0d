#include "CorvaneStore/Client/Crv-Client-IPC.h"

#include "CorvaneStore/Client/Crv-Client-Settings.h"
#include "CorvaneStore/Common/Crv-BrandKeys.h"
#include "CorvaneStore/Common/Crv-StringTable.h"
#include "machine/machine.h"
#include "machine/winerror.h"
#include "machine/mailslot.h"
#include "platform/WbxSystemErrors.h"
#include "support/fresh_machine.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

constexpr const char* kRoot = "\\\\.\\mailslot\\";

class IpcTest : public FreshMachineTest {
protected:
    void SetUp() override {
        FreshMachineTest::SetUp();
        SetMachine("user", "alice");
        SetMachine("domain", "");
        CrvSetProcessUseSecureACL(true);
        SetBrandBase("BrandIPC");
    }
    void TearDown() override {
        CrvSetProcessUseSecureACL(true);
        CrvSetBrandStrings(CrvStringTable());
        FreshMachineTest::TearDown();
    }
    static void SetMachine(const std::string& key, const std::string& value) {
        machine::Config config = machine::CurrentConfig();
        ASSERT_EQ(machine::SetConfigValue(config, key, value), ERROR_SUCCESS) << key;
        ASSERT_EQ(machine::SaveConfig(config), ERROR_SUCCESS);
    }
    // Null: the brand has no base name.
    static void SetBrandBase(const char* base) {
        CrvStringTable brand;
        if (base) {
            brand[kCrvBrandIpcPipeBaseName] = base;
        }
        CrvSetBrandStrings(brand);
    }
    // Owns a mailslot as a running program of the brand would.
    static machine::MailslotHandle Hold(const std::string& fullName) {
        machine::MailslotHandle handle;
        EXPECT_EQ(machine::CreateMailslot(fullName, handle), ERROR_SUCCESS) << fullName;
        return handle;
    }
};

TEST_F(IpcTest, MailslotNames) {
    struct Row {
        const char* what;
        bool secureAcl;
        bool force;
        const char* brandBase;  // null: key missing
        const char* callerBase; // null: none given
        std::string name;
        std::string expected;
    } rows[] = {
        {"no base key, secure", true, false, nullptr, nullptr, "Crv_GUI",
         std::string(kRoot) + "admin\\Crv_GUI"},
        {"brand base, secure", true, false, "BrandIPC", nullptr, "Crv_GUI",
         std::string(kRoot) + "admin\\BrandIPC\\Crv_GUI"},
        {"local user prefix", false, false, "BrandIPC", nullptr, "Crv_FileMan",
         std::string(kRoot) + "(Local)_alice\\BrandIPC\\Crv_FileMan"},
        {"forced administrator form", false, true, "BrandIPC", nullptr, "Crv_GUI",
         std::string(kRoot) + "admin\\BrandIPC\\Crv_GUI"},
        {"caller's base wins", true, false, "BrandIPC", "Other", "Crv_PassPhraseMan",
         std::string(kRoot) + "admin\\Other\\Crv_PassPhraseMan"},
        {"caller's empty base", false, false, "BrandIPC", "", "Crv_GUI",
         std::string(kRoot) + "(Local)_alice\\Crv_GUI"},
        {"worker with port", true, false, "BrandIPC", nullptr, IPCSender::WorkerName(0, 5470),
         std::string(kRoot) + "admin\\BrandIPC\\Crv_Worker0-p5470"},
        {"worker without port", false, false, nullptr, nullptr, IPCSender::WorkerName(2, 0),
         std::string(kRoot) + "(Local)_alice\\Crv_Worker2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CrvSetProcessUseSecureACL(row.secureAcl);
        SetBrandBase(row.brandBase);
        std::string fullName = "unset";
        CrvRetCode rc = IPCSender::GetMailslotName(row.name, row.callerBase, fullName, row.force);
        EXPECT_FALSE(rc.IsFailure()) << rc.ToString();
        EXPECT_EQ(fullName, row.expected);
    }
}

TEST_F(IpcTest, ProbeOfAFullPath) {
    const std::string name = std::string(kRoot) + "admin\\BrandIPC\\Crv_GUI";
    bool open = true;
    EXPECT_FALSE(IPCSender::IsMailslotOpen(name, open).IsFailure());
    EXPECT_FALSE(open);
    // The probe let go of the name at once.
    machine::MailslotHandle held = Hold(name);
    ASSERT_TRUE(held.IsOpen());
    EXPECT_FALSE(IPCSender::IsMailslotOpen(name, open).IsFailure());
    EXPECT_TRUE(open);

    // A name the system refuses.
    open = true;
    CrvRetCode rc = IPCSender::IsMailslotOpen(std::string(kRoot) + "a|b", open);
    EXPECT_TRUE(rc.IsFailure());
    EXPECT_FALSE(open);
    EXPECT_EQ(rc.code, 0x30000u);
    EXPECT_EQ(rc.systemError, 123u);
    EXPECT_EQ(rc.message, "IPCSender::IsMailslotOpen failed: " + WbxGetSystemErrorText(123));
}

TEST_F(IpcTest, ConvenienceQueriesFindTheBrandsHeldMailslots) {
    struct Row {
        const char* held; // under \\.\mailslot\admin\BrandIPC\ .
        std::function<bool()> query;
    } rows[] = {
        {"Crv_GUI", [] { return IPCSender::IsGUIRunning(nullptr); }},
        {"Crv_FileMan", [] { return IPCSender::IsFileManRunning(nullptr); }},
        {"Crv_PassPhraseMan", [] { return IPCSender::IsPassPhraseManRunning(nullptr); }},
        {"Crv_Worker1", [] { return IPCSender::IsWorkerRunning(1, 0, nullptr); }},
        {"Crv_Worker0", [] { return IPCSender::IsAnyWorkerRunning(0, nullptr, nullptr); }},
        {"Crv_Worker2", [] { return IPCSender::IsAnyWorkerRunning(0, nullptr, nullptr); }},
        {"Crv_Worker2-p5470", [] { return IPCSender::IsAnyWorkerRunning(5470, nullptr, nullptr); }},
        {"Crv_Worker1-p5471",
         [] {
             return IPCSender::IsAnyWorkerRunning(
                 kCrvAnyWorkerPort,
                 [] {
                     return std::vector<uint32_t>{5471, 80, 5471};
                 },
                 nullptr);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.held);
        EXPECT_FALSE(row.query());
        {
            machine::MailslotHandle held =
                Hold(std::string(kRoot) + "admin\\BrandIPC\\" + row.held);
            EXPECT_TRUE(row.query());
        }
        EXPECT_FALSE(row.query());
    }
}

TEST_F(IpcTest, WorkersOfOtherPortsOrBrandsDoNotCount) {
    machine::MailslotHandle held = Hold(std::string(kRoot) + "admin\\BrandIPC\\Crv_Worker1-p5470");
    EXPECT_FALSE(IPCSender::IsAnyWorkerRunning(0, nullptr, nullptr));
    EXPECT_FALSE(IPCSender::IsAnyWorkerRunning(5471, nullptr, nullptr));
    EXPECT_FALSE(IPCSender::IsAnyWorkerRunning(5470, nullptr, "OtherBrand"));
    EXPECT_TRUE(IPCSender::IsAnyWorkerRunning(5470, nullptr, "BrandIPC"));
    // Every port: only through the settings' ports.
    EXPECT_FALSE(IPCSender::IsAnyWorkerRunning(kCrvAnyWorkerPort, nullptr, nullptr));
    int asked = 0;
    auto ports = [&asked](std::vector<uint32_t> list) {
        return CrvWorkerPortSource([&asked, list] {
            ++asked;
            return list;
        });
    };
    EXPECT_FALSE(IPCSender::IsAnyWorkerRunning(kCrvAnyWorkerPort, ports({}), nullptr));
    EXPECT_FALSE(IPCSender::IsAnyWorkerRunning(kCrvAnyWorkerPort, ports({80, 0}), nullptr));
    EXPECT_TRUE(IPCSender::IsAnyWorkerRunning(kCrvAnyWorkerPort, ports({9000, 5470}), nullptr));
    EXPECT_EQ(asked, 3);
    // A given port never asks the settings.
    EXPECT_TRUE(IPCSender::IsAnyWorkerRunning(5470, ports({80}), nullptr));
    EXPECT_EQ(asked, 3);
}

TEST_F(IpcTest, PrefixFollowsTheSecureAclFlag) {
    machine::MailslotHandle held = Hold(std::string(kRoot) + "(Local)_alice\\BrandIPC\\Crv_GUI");
    EXPECT_FALSE(IPCSender::IsGUIRunning(nullptr)); // looks under admin
    CrvSetProcessUseSecureACL(false);
    EXPECT_TRUE(IPCSender::IsGUIRunning(nullptr));
    bool open = false;
    // The administrator form is not what this user's client holds.
    EXPECT_FALSE(
        IPCSender::IsMailslotOpen("Crv_GUI", nullptr, open, /*forceAdminForm=*/true).IsFailure());
    EXPECT_FALSE(open);
}

TEST_F(IpcTest, RefusedNameAnswersNotRunning) {
    machine::MailslotHandle held = Hold(std::string(kRoot) + "admin\\BrandIPC\\Crv_GUI");
    EXPECT_FALSE(IPCSender::IsGUIRunning("bad|base"));
    bool open = true;
    CrvRetCode rc = IPCSender::IsMailslotOpen("Crv_GUI", "bad|base", open, false);
    EXPECT_TRUE(rc.IsFailure());
    EXPECT_EQ(rc.systemError, 123u);
    EXPECT_FALSE(open);
}

TEST_F(IpcTest, BrandWhoseClientHoldsItsMailslotRuns) {
    auto brandRuns = [] {
        return IPCSender::IsGUIRunning(nullptr) ||
               IPCSender::IsAnyWorkerRunning(0, nullptr, nullptr) ||
               IPCSender::IsFileManRunning(nullptr) || IPCSender::IsPassPhraseManRunning(nullptr);
    };
    EXPECT_FALSE(brandRuns());
    BackgroundTool client(
        "crv-machine", {"mailslot", "hold", std::string(kRoot) + "admin\\BrandIPC\\Crv_Worker2"});
    ASSERT_TRUE(client.WaitForOutput("holding"));
    EXPECT_TRUE(brandRuns());
    SetBrandBase("OtherBrand");
    EXPECT_FALSE(brandRuns());
    SetBrandBase("BrandIPC");
    client.Stop();
    EXPECT_FALSE(brandRuns());
}

} // namespace
