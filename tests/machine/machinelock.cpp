/*
 * Tests MachineLock, the lock on the whole machine. There is one holder at a time, even between
 * two objects in one process. A refused taker receives the holder's description, and the lock ends
 * when the holding process dies.
 */
#include "machine/machinelock.h"
#include "machine/machine.h"
#include "support/fresh_machine.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using machine::kMachineLockHeld;
using machine::MachineLock;

class MachineLockTest : public FreshMachineTest {};

TEST_F(MachineLockTest, ASecondTakerIsRefusedAndToldWhoHoldsIt) {
    MachineLock first;
    ASSERT_EQ(first.Acquire("converting A into B"), 0u);
    EXPECT_TRUE(first.Held());
    EXPECT_EQ(first.Acquire("again"), 0u) << "the holder taking it again keeps it";

    MachineLock second;
    std::string holder;
    EXPECT_EQ(second.Acquire("seeding", &holder), kMachineLockHeld);
    EXPECT_FALSE(second.Held());
    EXPECT_NE(holder.find("converting A into B"), std::string::npos) << holder;
    // The description carries the purpose given to Acquire and "process <pid>" of the holder, and
    // MachineLockHolder returns that same text.
    EXPECT_NE(holder.find("process " + std::to_string(getpid())), std::string::npos) << holder;
    EXPECT_EQ(machine::MachineLockHolder(), holder);

    first.Release();
    EXPECT_FALSE(first.Held());
    EXPECT_EQ(machine::MachineLockHolder(), "");
    EXPECT_EQ(second.Acquire("seeding"), 0u);
}

TEST_F(MachineLockTest, TheLockEndsWithItsHoldingProcessHoweverItEnds) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        MachineLock lock;
        const char answer = lock.Acquire("held by a child") == 0 ? 'y' : 'n';
        (void)!write(ready[1], &answer, 1);
        // pause keeps the child alive, still holding the lock, until the parent kills it.
        pause();
        _exit(0);
    }
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');

    MachineLock mine;
    std::string holder;
    EXPECT_EQ(mine.Acquire("mine", &holder), kMachineLockHeld);
    EXPECT_NE(holder.find("process " + std::to_string(child)), std::string::npos) << holder;

    // SIGKILL gives the child no chance to Release; once waitpid has reaped it the lock is free.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(mine.Acquire("mine"), 0u) << "a killed holder leaves no lock behind";
}

TEST_F(MachineLockTest, TheLockFileIsOwnerOnlyWhateverTheUmask) {
    // Under umask 022 a new file would normally come out 0644; the lock file must still be 0600.
    const mode_t previous = umask(022);
    {
        MachineLock lock;
        ASSERT_EQ(lock.Acquire("x"), 0u);
    }
    // The lock object is gone by here, but its file stays, so stat still finds it.
    umask(previous);
    struct stat info {};
    ASSERT_EQ(stat(machine::RootFile("machine.lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

} // namespace
