/*
 * Tests mailslot name rules and who owns a name. CreateMailslot either opens a MailslotHandle or
 * returns ERROR_INVALID_NAME or ERROR_ALREADY_EXISTS. A name stays taken while a handle in any
 * process holds it, and names match without regard to case. A name belongs to one machine root,
 * told apart by the folder the root resolves to: links and dot segments meet the same names, while
 * a new folder at the same path does not.
 */
#include "machine/mailslot.h"
#include "machine/machine.h"
#include "machine/winerror.h"
#include "support/fresh_machine.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using machine::CreateMailslot;
using machine::MailslotHandle;

class MailslotTest : public FreshMachineTest {};

TEST_F(MailslotTest, NameValidation) {
    struct Row {
        const char* name;
        bool valid;
    } rows[] = {
        {"\\\\.\\mailslot\\Crv_GUI", true},
        {"\\\\.\\MAILSLOT\\admin\\brand\\Crv_Worker0-p5470", true},
        {"\\\\.\\mailslot\\", false},
        {"\\\\.\\mailslot\\a\\\\b", false},
        {"\\\\.\\mailslot\\a|b", false},
        {"\\\\.\\mailslot\\a<b", false},
        {"\\\\.\\pipe\\Crv_GUI", false},
        {"Crv_GUI", false},
        {"", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(machine::IsValidMailslotName(row.name), row.valid);
        MailslotHandle handle;
        uint32_t result = CreateMailslot(row.name, handle);
        EXPECT_EQ(result, row.valid ? ERROR_SUCCESS : ERROR_INVALID_NAME);
        EXPECT_EQ(handle.IsOpen(), row.valid);
    }
}

TEST_F(MailslotTest, SecondCreateFailsInAnyCaseUntilClosed) {
    MailslotHandle first;
    ASSERT_EQ(CreateMailslot("\\\\.\\mailslot\\admin\\Crv_GUI", first), ERROR_SUCCESS);

    MailslotHandle second;
    // Both a same-case and a different-case second create are refused while first is open, and the
    // refused handle stays closed and can be reused for another name.
    EXPECT_EQ(CreateMailslot("\\\\.\\mailslot\\admin\\Crv_GUI", second), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(CreateMailslot("\\\\.\\MailSlot\\ADMIN\\crv_gui", second), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(second.IsOpen());
    // A different name is independent.
    EXPECT_EQ(CreateMailslot("\\\\.\\mailslot\\admin\\Crv_FileMan", second), ERROR_SUCCESS);

    // Close frees the name at once for a new handle.
    first.Close();
    MailslotHandle third;
    EXPECT_EQ(CreateMailslot("\\\\.\\mailslot\\admin\\Crv_GUI", third), ERROR_SUCCESS);
}

TEST_F(MailslotTest, MovedHandleKeepsOwnership) {
    MailslotHandle first;
    ASSERT_EQ(CreateMailslot("\\\\.\\mailslot\\moved", first), ERROR_SUCCESS);
    MailslotHandle moved(std::move(first));
    // The moved-from handle reports closed, yet the name is still taken, so ownership went along
    // with the move instead of being released.
    EXPECT_FALSE(first.IsOpen());
    MailslotHandle probe;
    EXPECT_EQ(CreateMailslot("\\\\.\\mailslot\\moved", probe), ERROR_ALREADY_EXISTS);
}

TEST_F(MailslotTest, LongNamesStillDistinct) {
    // Both names share a 150-character first part and differ only after it; they must count as two
    // names, while repeating the first is refused.
    std::string longA = "\\\\.\\mailslot\\" + std::string(150, 'a') + "\\x";
    std::string longB = "\\\\.\\mailslot\\" + std::string(150, 'a') + "\\y";
    MailslotHandle a, b, again;
    ASSERT_EQ(CreateMailslot(longA, a), ERROR_SUCCESS);
    EXPECT_EQ(CreateMailslot(longB, b), ERROR_SUCCESS);
    EXPECT_EQ(CreateMailslot(longA, again), ERROR_ALREADY_EXISTS);
}

TEST_F(MailslotTest, ChildProcessOwnsNameUntilItDies) {
    const std::string name = "\\\\.\\mailslot\\admin\\Crv_GUI";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        MailslotHandle owned;
        // The child reports its create over the pipe and then pauses forever, holding the name
        // until it is killed.
        char status = CreateMailslot(name, owned) == ERROR_SUCCESS ? 'y' : 'n';
        (void)!write(ready[1], &status, 1);
        for (;;) {
            pause();
        }
    }
    close(ready[1]);
    char status = 0;
    ASSERT_EQ(read(ready[0], &status, 1), 1);
    close(ready[0]);
    ASSERT_EQ(status, 'y');

    MailslotHandle probe;
    // Probed from this process in another case while the child lives: taken.
    EXPECT_EQ(CreateMailslot("\\\\.\\mailslot\\ADMIN\\CRV_GUI", probe), ERROR_ALREADY_EXISTS);

    kill(child, SIGKILL);
    int waitStatus = 0;
    waitpid(child, &waitStatus, 0);
    // After SIGKILL and waitpid the name is free, though no Close was ever called.
    EXPECT_EQ(CreateMailslot(name, probe), ERROR_SUCCESS);
}

TEST_F(MailslotTest, NamesArePerMachine) {
    MailslotHandle here;
    ASSERT_EQ(CreateMailslot("\\\\.\\mailslot\\per-machine", here), ERROR_SUCCESS);
    std::string first = machine::MailslotAddressForDisplay("\\\\.\\mailslot\\per-machine");

    // Another machine root maps the same name to another address.
    std::string otherRoot = root() + "-other";
    std::string previous = machine::Root();
    ASSERT_EQ(machine::SetRoot(otherRoot), ERROR_SUCCESS);
    std::string second = machine::MailslotAddressForDisplay("\\\\.\\mailslot\\per-machine");
    MailslotHandle there;
    EXPECT_EQ(CreateMailslot("\\\\.\\mailslot\\per-machine", there), ERROR_SUCCESS);
    // The first root is restored before the sibling folder is removed with rm -rf.
    ASSERT_EQ(machine::SetRoot(previous), ERROR_SUCCESS);
    // Besides the differing address, the create above succeeded while the name was still held
    // under the first root.
    EXPECT_NE(first, second);
    std::string cleanup = "rm -rf '" + otherRoot + "'";
    EXPECT_EQ(system(cleanup.c_str()), 0);
}

// However the machine's folder is spelled, a running program's name is found: the name comes
// from the folder itself, not from the text that led to it.
TEST_F(MailslotTest, EverySpellingOfTheRootMeetsTheSameNames) {
    const std::string name = "\\\\.\\mailslot\\admin\\Crv_GUI";
    const std::string link = root() + "-link";
    ASSERT_EQ(symlink(root().c_str(), link.c_str()), 0);
    // parent and leaf split the root at its last slash, to spell it as parent/./leaf.
    const std::string parent = root().substr(0, root().rfind('/'));
    const std::string leaf = root().substr(root().rfind('/') + 1);
    struct Spelling {
        const char* what;
        std::string path;
    } spellings[] = {
        {"as made", root()},
        {"through a link", link},
        {"with /./", parent + "/./" + leaf},
        {"with a trailing slash", root() + "/"},
        {"through .. and back", root() + "/drive_c/../"},
    };
    // For every spelling used by the holder, every spelling used by a prober, its own included,
    // must find the name taken. held is destroyed at the end of each outer round, which must free
    // the name for the next holder.
    for (const Spelling& holder : spellings) {
        ASSERT_EQ(machine::SetRoot(holder.path), ERROR_SUCCESS) << holder.what;
        MailslotHandle held;
        ASSERT_EQ(CreateMailslot(name, held), ERROR_SUCCESS) << holder.what;
        for (const Spelling& prober : spellings) {
            SCOPED_TRACE(std::string("held ") + holder.what + ", probed " + prober.what);
            ASSERT_EQ(machine::SetRoot(prober.path), ERROR_SUCCESS);
            MailslotHandle probe;
            EXPECT_EQ(CreateMailslot(name, probe), ERROR_ALREADY_EXISTS);
        }
    }
    ASSERT_EQ(machine::SetRoot(root()), ERROR_SUCCESS);
    unlink(link.c_str());

    // A folder with the same text but another identity is another machine.
    std::string before = machine::MailslotAddressForDisplay(name);
    const std::string moved = root() + "-moved";
    // Moving the folder away and making a new empty one at the same path changes the address;
    // moving the original back restores it.
    ASSERT_EQ(rename(root().c_str(), moved.c_str()), 0);
    ASSERT_EQ(mkdir(root().c_str(), 0700), 0);
    EXPECT_NE(machine::MailslotAddressForDisplay(name), before);
    ASSERT_EQ(rmdir(root().c_str()), 0);
    ASSERT_EQ(rename(moved.c_str(), root().c_str()), 0);
    EXPECT_EQ(machine::MailslotAddressForDisplay(name), before);
}

// A brand's program that names the machine through a link holds its mailslot; a process that
// names the machine folder itself sees it.
TEST_F(MailslotTest, HolderThroughALinkIsSeenByTheToolsOfTheMachine) {
    const std::string name = "\\\\.\\mailslot\\admin\\Brand\\Crv_Worker0";
    const std::string link = root() + "-link";
    ASSERT_EQ(symlink(root().c_str(), link.c_str()), 0);
    ASSERT_EQ(machine::SetRoot(link), ERROR_SUCCESS); // the holder inherits CRV_MACHINE
    // The tool holds the name while the root is the link; the parent switches back to the real
    // path before probing.
    BackgroundTool holder("crv-machine", {"mailslot", "hold", name});
    ASSERT_EQ(machine::SetRoot(root()), ERROR_SUCCESS);
    // Waiting for "holding" makes sure the hold is in place before the probe runs.
    ASSERT_TRUE(holder.WaitForOutput("holding"));

    MailslotHandle probe;
    EXPECT_EQ(CreateMailslot(name, probe), ERROR_ALREADY_EXISTS);
    // Stopping the tool frees the name.
    holder.Stop();
    EXPECT_EQ(CreateMailslot(name, probe), ERROR_SUCCESS);
    unlink(link.c_str());
}

} // namespace
