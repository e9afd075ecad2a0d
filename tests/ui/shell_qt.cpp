// The Qt answers to the platform's folder picker and auto-completion, offscreen, on a fresh
// machine.

#include <QAbstractItemModel>
#include <QCompleter>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include <filesystem>

#include "platform/WbxBrowse.h"
#include "support/fresh_machine.h"
#include "ui/QtTestApp.h"
#include "ui/qt/ShellQt.h"

namespace {

// Builds a Program Files tree on the fresh machine's drive C: two brand folders that each hold one
// file, an empty folder, and a plain file whose name looks like a folder's. It also installs a
// QtFolderChooser for the length of each test.
class ShellQtTest : public FreshMachineTest {
protected:
    void SetUp() override {
        FreshMachineTest::SetUp();
        // driveC() is the host folder that stands for drive C, so every host path below it uses
        // forward slashes.
        const std::string pf = driveC() + "/Program Files";
        WriteHostFile(pf + "/Old Brand/app-resources.dat", "old");
        WriteHostFile(pf + "/New Brand/app-resources.dat", "new");
        std::filesystem::create_directories(pf + "/Empty Brand");
        // Fake Brand is a file, so the completion rows expect it only when files are asked for,
        // and the picker never opens at it.
        WriteHostFile(pf + "/Fake Brand", "a file named like a folder");
        // WbxSetFolderChooser returns the chooser it replaces, which is kept so TearDown can put
        // it back.
        m_previous = WbxSetFolderChooser(&chooser);
    }
    void TearDown() override {
        // The chooser is put back before the base teardown, so nothing still reaches this
        // fixture's chooser while the machine goes away.
        WbxSetFolderChooser(m_previous);
        FreshMachineTest::TearDown();
        // Any top-level widget still alive after teardown is a dialog or edit the test left
        // behind; their names go into the failure message.
        QStringList live = LiveTopLevelWidgets();
        EXPECT_TRUE(live.isEmpty()) << "leaked: " << live.join(", ").toStdString();
    }

    QtFolderChooser chooser;

private:
    WbxFolderChooser* m_previous = nullptr;
};

// Each row gives the typed text, whether only folders count, and the exact ordered list
// PathCompletions must return. The part after the last backslash is matched without regard to
// case, and the typed prefix is kept as typed. For example, "C:\\Program Files\\OLD" yields
// "C:\\Program Files\\Old Brand". A trailing backslash lists the whole folder. Text with no
// backslash, empty text, or a missing folder yields nothing.
TEST_F(ShellQtTest, CompletionListsMatchingNames) {
    struct Row {
        std::string typed;
        bool foldersOnly;
        std::vector<std::string> expected;
    } rows[] = {
        {"C:\\Prog", true, {"C:\\Program Files", "C:\\Program Files (x86)", "C:\\ProgramData"}},
        {"c:\\program files\\", // files named like folders are left out
         true,
         {"c:\\program files\\Empty Brand", "c:\\program files\\New Brand",
          "c:\\program files\\Old Brand"}},
        {"c:\\program files\\", // unless files are asked for
         false,
         {"c:\\program files\\Empty Brand", "c:\\program files\\Fake Brand",
          "c:\\program files\\New Brand", "c:\\program files\\Old Brand"}},
        {"C:\\Program Files\\o", true, {"C:\\Program Files\\Old Brand"}},
        {"C:\\Program Files\\OLD", true, {"C:\\Program Files\\Old Brand"}},
        {"C:\\Program Files\\Old Brand\\", true, {}},
        {"C:\\Program Files\\Old Brand\\",
         false,
         {"C:\\Program Files\\Old Brand\\app-resources.dat"}},
        {"C:\\Nowhere\\x", true, {}},
        {"no backslash", true, {}},
        {"", true, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed + (row.foldersOnly ? " (folders)" : " (all)"));
        EXPECT_EQ(PathCompletions(row.typed, row.foldersOnly), row.expected);
    }
}

// Each row pairs a flag word, named by its what text, with the completer mode it should select and
// the number of entries offered for "C:\Program Files\".
TEST_F(ShellQtTest, AutoCompleteModeFollowsTheFlags) {
    struct Row {
        const char* what;
        uint32_t flags;
        QCompleter::CompletionMode mode;
        int offered; // what "C:\Program Files\" offers
    } rows[] = {
        {"folders, suggest and append", 0x50000020, QCompleter::PopupCompletion, 3},
        {"folders, suggest", 0x10000020, QCompleter::PopupCompletion, 3},
        {"folders, append only", 0x40000020, QCompleter::InlineCompletion, 3},
        {"files and folders", 0x10000001, QCompleter::PopupCompletion, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QLineEdit edit;
        // A zero return means success, and the edit then owns a completer.
        ASSERT_EQ(QtShellAutoComplete(static_cast<QWidget*>(&edit), row.flags), 0);
        ASSERT_NE(edit.completer(), nullptr);
        EXPECT_EQ(edit.completer()->completionMode(), row.mode);
        EXPECT_EQ(edit.completer()->caseSensitivity(), Qt::CaseInsensitive);
        // The text is set without the trailing backslash, which then arrives as a key press, so
        // the edit changes the way it does when typed. Its model should then hold the three
        // folders, or four entries when the Fake Brand file is included.
        edit.setText(QStringLiteral("C:\\Program Files"));
        edit.setFocus();
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Backslash, Qt::NoModifier, QStringLiteral("\\"));
        QApplication::sendEvent(&edit, &key);
        EXPECT_EQ(edit.completer()->model()->rowCount(), row.offered);
    }
    // Both a widget that is not a QLineEdit and a null widget are refused with the same error
    // value.
    QLabel notAnEdit;
    EXPECT_EQ(QtShellAutoComplete(static_cast<QWidget*>(&notAnEdit), 0x20),
              static_cast<int32_t>(0x80070057));
    EXPECT_EQ(QtShellAutoComplete(nullptr, 0x20), static_cast<int32_t>(0x80070057));
}

// The two conversions map between drive-C Windows paths and driveC() host paths, swapping
// separators in each direction. An empty path fails, and so does a drive letter with no mapping.
TEST_F(ShellQtTest, WindowsAndHostPaths) {
    std::string host;
    ASSERT_TRUE(WindowsPathToHost("C:\\Program Files\\Old Brand", host));
    EXPECT_EQ(host, driveC() + "/Program Files/Old Brand");
    std::string windows;
    ASSERT_TRUE(HostPathToWindows(driveC() + "/Program Files/New Brand", windows));
    EXPECT_EQ(windows, "C:\\Program Files\\New Brand");
    EXPECT_FALSE(WindowsPathToHost("", host));
    EXPECT_FALSE(WindowsPathToHost("Q:\\unmapped", host));
    EXPECT_FALSE(HostPathToWindows("", windows));
}

// Each row gives the in-out path, the host folder the dialog should open at, the folder to pick,
// the flags, and the expected answer. A proposed path that does not exist yet makes the dialog
// open at its nearest existing ancestor.
TEST_F(ShellQtTest, PickerStartsAtTheNearestFolderAndAnswersAWindowsPath) {
    struct Row {
        const char* what;
        std::string initial;
        std::string startHost; // relative to drive C
        std::string pick;      // relative to drive C; empty cancels
        uint32_t flags;
        bool confirmed;
        std::string path; // WbxBrowseForFolder's in-out path afterwards
    } rows[] = {
        {"existing folder", "C:\\Program Files\\Old Brand", "/Program Files/Old Brand",
         "/Program Files/New Brand", 0x253, true, "C:\\Program Files\\New Brand"},
        // Two levels missing; the row before leaves the dialog's remembered folder elsewhere.
        {"proposed folder not there yet", "C:\\Program Files\\Corvane Backup\\x", "/Program Files",
         "/Program Files/Empty Brand", 0x253, true, "C:\\Program Files\\Empty Brand"},
        {"cancelled", "C:\\Program Files", "/Program Files", "", 0x253, false, "C:\\Program Files"},
        {"plain flags", "C:\\Program Files", "/Program Files", "/Program Files/Old Brand", 0, true,
         "C:\\Program Files\\Old Brand"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QString title, startDir;
        bool dirsOnly = false, readOnly = false;
        // WhenModalShown runs this callback once the next modal appears. The callback records what
        // the dialog was opened with, then either picks a folder or rejects the dialog.
        WhenModalShown([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            title = dialog->windowTitle();
            startDir = dialog->directory().absolutePath();
            dirsOnly = dialog->testOption(QFileDialog::ShowDirsOnly);
            readOnly = dialog->testOption(QFileDialog::ReadOnly);
            // Rejecting the dialog is the cancel case: WbxBrowseForFolder returns false and the
            // path keeps its initial value.
            if (row.pick.empty()) {
                dialog->reject();
                return;
            }
            ChooseFolderInDialog(dialog, QString::fromStdString(driveC() + row.pick));
        });
        // The path seeds the dialog's starting folder, and it is overwritten with the chosen
        // folder, converted to Windows form, only when the choice is confirmed.
        std::string path = row.initial;
        EXPECT_EQ(WbxBrowseForFolder(nullptr, "Pick one", path, row.flags), row.confirmed);
        EXPECT_EQ(path, row.confirmed ? row.path : row.initial);
        EXPECT_EQ(title, QStringLiteral("Pick one"));
        EXPECT_EQ(startDir.toStdString(), driveC() + row.startHost);
        // The rows show that bit 0x1 of the flags turns on ShowDirsOnly and bit 0x200 turns on
        // ReadOnly. The value 0x253 sets both; plain zero sets neither.
        EXPECT_EQ(dirsOnly, (row.flags & 0x1) != 0);
        EXPECT_EQ(readOnly, (row.flags & 0x200) != 0);
    }
}

} // namespace
