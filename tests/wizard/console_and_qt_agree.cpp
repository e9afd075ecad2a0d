// The console conversion and the Qt wizard run the same page logic: driven over the same seeded
// machine, they leave the same registry and the same folders.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "support/fresh_machine.h"
#include "ui/QtTestApp.h"
#include "wizard/ConversionJournal.h"
#include "wizard/MachineWizardSystem.h"
#include "wizard/conversion_fixture.h"
#include "wizard/conversion_qt.h"
#include "wizard/qt/Page1Dialog.h"
#include "wizard/qt/WizardApplication.h"

namespace {

namespace fs = std::filesystem;
using namespace conversion_test;

std::string Slurp(const std::string& host) {
    std::ifstream in(host, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file below a host folder with its content, by relative path; folders as empty entries.
std::map<std::string, std::string> Tree(const std::string& host) {
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(host); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::directory_entry& entry = *it;
        const std::string relative = fs::relative(entry.path(), host).string();
        tree[relative] = entry.is_regular_file() ? Slurp(entry.path().string()) : "";
        // The undo journal's records name files by their identity on each machine: only that
        // it is there must agree.
        if (entry.is_directory() && entry.path().filename() == journal::kFolderName) {
            it.disable_recursion_pending();
        }
    }
    return tree;
}

// Runs a tool on another machine than the test's own.
ToolResult RunOn(const std::string& machineRoot, const std::string& tool,
                 const std::vector<std::string>& args) {
    const char* previous = std::getenv("CRV_MACHINE");
    const std::string saved = previous ? previous : "";
    setenv("CRV_MACHINE", machineRoot.c_str(), 1);
    ToolResult result = RunTool(tool, args);
    if (previous) {
        setenv("CRV_MACHINE", saved.c_str(), 1);
    } else {
        unsetenv("CRV_MACHINE");
    }
    return result;
}

std::string Export(const std::string& machineRoot, const std::string& key) {
    const std::string file = machineRoot + "/export.reg";
    const ToolResult r = RunOn(machineRoot, "crv-machine", {"reg", "export", key, file, "/y"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::string text = Slurp(file);
    fs::remove(file);
    return text;
}

class ConsoleAndQtAgree : public ConversionMachineTest {};

TEST_F(ConsoleAndQtAgree, SameRegistryAndFoldersAfterAConversion) {
    SeedOldSettings("");
    Put(std::string(kOldDir) + "\\Logs\\client.log", "old log");
    Put(std::string(kOldDir) + "\\folder-cache\\u\\obj\\corvanecache\\u.dir-cache.sqdb3", "db");
    Put(std::string(kOldDir) + "\\folder-cache\\u\\corvanecache\\deeper\\corvanecache\\x", "x");
    Put(std::string(kOldDir) + "\\Pass Phrase Requests\\r1.txt", "request");

    // A twin of this machine for the console; nothing is being written while it is copied.
    const std::string twin = root() + "-console";
    fs::copy(root(), twin, fs::copy_options::recursive);

    const ToolResult console =
        RunOn(twin, "crv-convert", {"--old", kOldDir, "--new", kNewDir, "--yes", "--quiet"});
    ASSERT_EQ(console.exitCode, 0) << console.output;

    {
        CCorvaneBrandConverterApp app;
        MachineWizardSystem system;
        WizardQtServices services(system);
        Page1Dialog page(app, system);
        page.show();
        QApplication::processEvents();
        page.OldLocationEdit()->setText(QString::fromUtf8(kOldDir));
        page.NewLocationEdit()->setText(QString::fromUtf8(kNewDir));
        ConversionWatcher watcher(
            [&](QWidget* box, const QString& message) {
                // Yes to the question, then the result box's one button.
                auto* yes = box->findChild<QPushButton*>(QStringLiteral("button6"));
                auto* start = box->findChild<QPushButton*>(QStringLiteral("button23"));
                ASSERT_TRUE(yes || start) << message.toStdString();
                (yes ? yes : start)->click();
            },
            [](CProgressWnd*) {});
        page.findChild<QPushButton*>(QStringLiteral("convertButton"))->click();
        ASSERT_EQ(page.Logic().LastConversionOutcome(), ConversionOutcome::kCompleted);
    }

    for (const char* key : {"HKEY_LOCAL_MACHINE\\SOFTWARE", "HKEY_CURRENT_USER\\Software"}) {
        SCOPED_TRACE(key);
        const std::string qt = Export(root(), key);
        EXPECT_FALSE(qt.empty());
        EXPECT_EQ(Export(twin, key), qt);
    }
    EXPECT_EQ(Tree(twin + "/drive_c/Program Files"), Tree(root() + "/drive_c/Program Files"));
    fs::remove_all(twin);
}

} // namespace
