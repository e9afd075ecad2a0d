// The user-interface services over a fresh emulated machine: remembered answers in the
// registry, the profile file, the classes root and the shell fallback of a link.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "machine/registry.h"
#include "machine/winerror.h"
#include "support/fresh_machine.h"
#include "ui/HyperlinkLogic.h"
#include "ui/MachineServices.h"
#include "ui/ProgressModel.h"
#include "support/doubles/XMessageBoxScripted.h"

namespace {

using MachineServicesTest = FreshMachineTest;

uint32_t SetDefault(machine::HKEY root, const std::string& subKey, const std::string& text) {
    machine::HKEY key = nullptr;
    uint32_t error = machine::RegCreateKeyEx(root, subKey, KEY_SET_VALUE, &key);
    if (error == 0) {
        error = machine::RegSetString(key, "", text);
        machine::RegCloseKey(key);
    }
    return error;
}

TEST_F(MachineServicesTest, RememberedAnswerLivesInTheCurrentUsersRegistry) {
    XMessageBoxScripted presenter;
    MachineAnswerStore store;
    XMessageBoxServicesScope scope{XMessageBoxServices{
        &presenter, &store, "C:\\Program Files\\Conv\\corvane-brand-converter.exe", "App"}};
    XMSGBOXPARAMS params;
    params.lpszModule = "Page2Dlg.cpp";
    params.nLine = 120;
    presenter.answers.push_back({IDYES, true});
    EXPECT_EQ(XMessageBox(nullptr, "Again?", "c", MB_YESNO | MB_DONOTASKAGAIN, &params),
              IDYES | static_cast<int>(MB_DONOTASKAGAIN));

    machine::HKEY key = nullptr;
    ASSERT_EQ(machine::RegOpenKeyEx(machine::HKEY_CURRENT_USER,
                                    "Software\\corvane-brand-converter.exe\\XMessageBox",
                                    KEY_QUERY_VALUE, &key),
              0u);
    uint32_t value = 0;
    EXPECT_EQ(machine::RegGetDword(key, "Page2Dlg.cpp120", &value), 0u);
    machine::RegCloseKey(key);
    EXPECT_EQ(value, IDYES | MB_DONOTASKAGAIN);

    // Another store object, as another run of the program would make, finds the answer.
    MachineAnswerStore later;
    XMessageBoxGetServices().answers = &later;
    EXPECT_EQ(XMessageBox(nullptr, "Again?", "c", MB_YESNO | MB_DONOTASKAGAIN, &params),
              IDYES | static_cast<int>(MB_DONOTASKAGAIN));
    EXPECT_EQ(presenter.shown.size(), 1u);

    uint32_t missing = 0;
    EXPECT_FALSE(
        later.Read("Software\\corvane-brand-converter.exe\\XMessageBox", "Other1", missing));
    EXPECT_FALSE(later.Read("Software\\Nobody\\XMessageBox", "Page2Dlg.cpp120", missing));
}

TEST_F(MachineServicesTest, EachRememberBoxStoresUnderItsKeyAndIsHonoured) {
    struct Row {
        uint32_t checkBox;
        uint32_t type;
        std::string company;
        const char* module;
        int line;
        int pressed;
        std::string key, name;
    } rows[] = {
        {MB_DONOTASKAGAIN, MB_YESNO, "", "C:\\src\\wizard\\Page2Dlg.cpp", 120, IDNO,
         "Software\\conv.exe\\XMessageBox", "Page2Dlg.cpp120"},
        {MB_DONOTTELLAGAIN, MB_OK, "Corvane", "/src/ui/Box.cpp", 7, IDOK,
         "Software\\Corvane\\conv.exe\\XMessageBox", "Box.cpp7"},
        {MB_DONOTSHOWAGAIN, MB_OKCANCEL, "Corvane Ltd", "Notes.cpp", 0, IDCANCEL,
         "Software\\Corvane Ltd\\conv.exe\\XMessageBox", "Notes.cpp0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key + "\\" + row.name);
        XMessageBoxScripted presenter;
        MachineAnswerStore store;
        XMessageBoxServicesScope scope{
            XMessageBoxServices{&presenter, &store, "C:\\Program Files\\Conv\\conv.exe", "App"}};
        XMSGBOXPARAMS params;
        params.szCompanyName = row.company;
        params.lpszModule = row.module;
        params.nLine = row.line;
        const uint32_t style = row.type | row.checkBox;
        const int remembered = row.pressed | static_cast<int>(row.checkBox);
        presenter.answers.push_back({row.pressed, true});
        EXPECT_EQ(XMessageBox(nullptr, "m", "c", style, &params), remembered);

        machine::HKEY key = nullptr;
        ASSERT_EQ(machine::RegOpenKeyEx(machine::HKEY_CURRENT_USER, row.key, KEY_QUERY_VALUE, &key),
                  0u);
        uint32_t value = 0;
        EXPECT_EQ(machine::RegGetDword(key, row.name, &value), 0u);
        machine::RegCloseKey(key);
        EXPECT_EQ(value, static_cast<uint32_t>(remembered));

        // Asked again: answered from the registry, the box not shown.
        EXPECT_EQ(XMessageBox(nullptr, "m", "c", style, &params), remembered);
        EXPECT_EQ(presenter.shown.size(), 1u);
    }
}

TEST_F(MachineServicesTest, WindowPositionInTheProfileFile) {
    MachineProfileStore profile("CorvaneBrandConverter");
    EXPECT_EQ(profile.GetInt("Settings", "X", -7), -7);
    ASSERT_TRUE(ProgressStorePosition(&profile, {321, 45}));
    std::string ini = ReadHostFile(driveC() + "/Windows/CorvaneBrandConverter.ini");
    EXPECT_NE(ini.find("[Settings]"), std::string::npos) << ini;
    EXPECT_NE(ini.find("X=321"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Y=45"), std::string::npos) << ini;
    EXPECT_EQ(
        ProgressPlacement(&profile, 100, 50, UiRect{0, 0, 1024, 768}, UiRect{0, 0, 1024, 768}),
        (UiPoint{321, 45}));
    EXPECT_EQ(profile.GetString("Settings", "Missing", "fallback"), "fallback");
}

TEST_F(MachineServicesTest, ClassesRootDefaults) {
    ASSERT_EQ(SetDefault(machine::HKEY_CLASSES_ROOT, ".htm", "htmlfile"), 0u);
    ASSERT_EQ(SetDefault(machine::HKEY_CLASSES_ROOT, "htmlfile\\shell\\open\\command",
                         "\"C:\\Browser\\b.exe\" \"%1\""),
              0u);
    MachineShellStarter shell;
    std::string value;
    ASSERT_TRUE(shell.ReadClassesRootDefault(".HTM", value));
    EXPECT_EQ(value, "htmlfile");
    ASSERT_TRUE(shell.ReadClassesRootDefault("htmlfile\\shell\\open\\command", value));
    EXPECT_EQ(value, "\"C:\\Browser\\b.exe\" \"%1\"");
    EXPECT_FALSE(shell.ReadClassesRootDefault(".nothing", value));
}

TEST_F(MachineServicesTest, LinkFallsBackToTheWebPageHandler) {
    // A stand-in browser that writes down what it was given.
    const std::string out = root() + "/browser-args.txt";
    const std::string browser = driveC() + "/Browser/b.exe";
    WriteHostFile(browser, "#!/bin/sh\necho \"$@\" > '" + out + "'\n");
    std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
    ASSERT_EQ(SetDefault(machine::HKEY_CLASSES_ROOT, ".htm", "htmlfile"), 0u);
    ASSERT_EQ(SetDefault(machine::HKEY_CLASSES_ROOT, "htmlfile\\shell\\open\\command",
                         "\"C:\\Browser\\b.exe\" \"%1\""),
              0u);

    MachineShellStarter shell;
    // Not an address the shell knows and no such file: the shell cannot, the handler can.
    EXPECT_LE(shell.ShellExecute("new", "www.corvane.example", "", "", SW_SHOW), 32u);
    EXPECT_TRUE(HyperlinkOpen(shell, "www.corvane.example"));
    for (int i = 0; i < 100 && ReadHostFile(out).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(ReadHostFile(out), "www.corvane.example\n");
}

TEST_F(MachineServicesTest, CommandLineStartErrors) {
    MachineShellStarter shell;
    struct Row {
        std::string line;
        uint32_t expected;
    } rows[] = {
        {"", 2},
        {"   ", 2},
        {"C:\\Nowhere\\b.exe --x", 3},
        {"\"C:\\Program Files\\missing.exe\" \"%1\"", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(shell.WinExec(row.line, SW_SHOW), row.expected);
    }
}

TEST_F(MachineServicesTest, LinkFallbackGivesTheHandlerTheTargetAsOneArgument) {
    const std::string out = root() + "/browser-args.txt";
    const std::string browser = driveC() + "/Browser/b.exe";
    // One line per argument the stand-in browser was given.
    WriteHostFile(browser, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out + ".part'\nmv '" + out +
                               ".part' '" + out + "'\n");
    std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
    ASSERT_EQ(SetDefault(machine::HKEY_CLASSES_ROOT, ".htm", "htmlfile"), 0u);
    ASSERT_EQ(SetDefault(machine::HKEY_CLASSES_ROOT, "htmlfile\\shell\\open\\command",
                         "C:\\Browser\\b.exe -new %1"),
              0u);
    MachineShellStarter shell;
    const std::string target = "www.corvane.example/a b;c";
    EXPECT_TRUE(HyperlinkOpen(shell, target));
    for (int i = 0; i < 100 && !HostExists(out); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(ReadHostFile(out), "-new\n" + target + "\n");
}

TEST_F(MachineServicesTest, ImageFilesAreReadWithALimit) {
    Put("C:\\Images\\small.png", "12345");
    Put("C:\\Images\\large.png", std::string(kMaxImageFileBytes + 1, 'x'));
    struct Row {
        std::string path;
        size_t limit;
        uint32_t error;
        std::string bytes;
    } rows[] = {
        {"C:\\Images\\small.png", kMaxImageFileBytes, 0, "12345"},
        {"C:\\Images\\small.png", 5, 0, "12345"},
        {"C:\\Images\\small.png", 4, ERROR_FILE_TOO_LARGE, "kept"},
        {"C:\\Images\\large.png", kMaxImageFileBytes, ERROR_FILE_TOO_LARGE, "kept"},
        {"C:\\Images\\missing.png", kMaxImageFileBytes, ERROR_FILE_NOT_FOUND, "kept"},
        {"C:\\Nowhere\\x.png", kMaxImageFileBytes, ERROR_PATH_NOT_FOUND, "kept"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path + " limit " + std::to_string(row.limit));
        std::string bytes = "kept";
        EXPECT_EQ(ReadMachineFile(row.path, row.limit, bytes), row.error);
        EXPECT_EQ(bytes, row.bytes);
    }
}

} // namespace
