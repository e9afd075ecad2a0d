// Faults of the host injected into the whole conversion run through the host-call table: disk
// full and I/O errors in the copies, cross-device renames on the local disk location, a failing
// random source and a registry write failing in the middle of the settings save. Each case
// checks that the old brand keeps its data, that the message names the failed step, and that a
// rerun once the fault is gone ends exactly where a run without any fault ends on a twin machine.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "machine/registry.h"
#include "machine/syscalls.h"
#include "machine/unicode.h"
#include "machine/winerror.h"
#include "platform/WbxSystemErrors.h"
#include "support/long_tests.h"
#include "wizard/conversion_fixture.h"
#include "wizard/fault_fixture.h"
#include "wizard/ConversionRun.h"
#include "wizard/CorvaneBrandConverterDlg.h"
#include "wizard/MachineWizardSystem.h"
#include "support/doubles/ScriptedWizardUi.h"

namespace {

using namespace conversion_test;
using namespace fault_test;
using machine::SyscallOverride;
using machine::Syscalls;

const std::string kFailureEnd =
    "\n\nThe destination brand is not yet useable. Please contact help@corvane.com for assistance.";

// " [112 (0x70)]": how a return code's one-line text shows its system error.
std::string ErrorTag(uint32_t error) {
    std::ostringstream tag;
    tag << " [" << error << " (0x" << std::hex << std::uppercase << error << ")]";
    return tag.str();
}

// Records the steps a run tells.
class StepLog : public ConversionObserver {
public:
    void StepStarted(const std::string& step) override { started.push_back(step); }
    std::vector<std::string> started;
};

// The old brand's keys: those below its company's key, in whichever hive its storage uses.
std::set<std::string> OldBrandLines(const std::set<std::string>& registry) {
    std::set<std::string> lines;
    for (const std::string& line : registry) {
        if (machine::LowerCaseText(line).find("\\software\\corvane\\") != std::string::npos) {
            lines.insert(line);
        }
    }
    return lines;
}

// The new brand's keys, found as the old brand's are.
std::set<std::string> NewBrandLines(const std::set<std::string>& registry) {
    std::set<std::string> lines;
    for (const std::string& line : registry) {
        if (machine::LowerCaseText(line).find("\\software\\nova\\") != std::string::npos) {
            lines.insert(line);
        }
    }
    return lines;
}

// Registry lines without the machine crypto key, which a save of its own writes.
std::set<std::string> WithoutMachineKey(const std::set<std::string>& lines) {
    std::set<std::string> rest;
    for (const std::string& line : lines) {
        const std::string folded = machine::LowerCaseText(line);
        if (folded.find("\\updater : pecm =") == std::string::npos &&
            folded.find("\\updater : pecu =") == std::string::npos) {
            rest.insert(line);
        }
    }
    return rest;
}

// Where the conversion renames an entry of the local disk location (relative to its drive):
// the brand's backup folders take the new brand's internal name, the cache folders in the disk
// cache the new cache name. Other entries stay where they are.
std::string RenamedPlace(const std::string& path) {
    std::vector<std::string> names;
    for (size_t start = 0; start <= path.size();) {
        const size_t slash = std::min(path.find('/', start), path.size());
        names.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    if (names.size() >= 2 && names[1] == "folder-cache-disk") {
        for (size_t i = 2; i < names.size(); ++i) {
            if (machine::LowerCaseText(names[i]) == "corvanecache") {
                names[i] = "novacache";
            }
        }
    } else if (names.size() >= 2 && BeginsWith(names[1], "corvane")) {
        names[1] = "nova" + names[1].substr(std::strlen("corvane"));
    }
    std::string joined;
    for (const std::string& name : names) {
        joined += (joined.empty() ? "" : "/") + name;
    }
    return joined;
}

// Nothing of the local disk location is lost or doubled: every file is in exactly one of its
// old and its renamed place, with its content, and no other file appeared.
void ExpectNothingLost(const Files& before, const Files& after) {
    std::set<std::string> places;
    for (const auto& [path, content] : before) {
        if (path.back() == '/') {
            continue;
        }
        const std::string renamed = RenamedPlace(path);
        places.insert(path);
        places.insert(renamed);
        int found = 0;
        for (const std::string& place : std::set<std::string>{path, renamed}) {
            const auto it = after.find(place);
            found += it != after.end() && it->second == content ? 1 : 0;
        }
        EXPECT_EQ(found, 1) << path;
    }
    for (const auto& entry : after) {
        if (entry.first.back() != '/') {
            EXPECT_EQ(places.count(entry.first), 1u) << "appeared: " << entry.first;
        }
    }
}

// The entries of a tree below a relative folder ("Program Files/Corvane Backup/").
Files Below(const Files& tree, const std::string& folder) {
    Files below;
    for (auto it = tree.lower_bound(folder); it != tree.end() && BeginsWith(it->first, folder);
         ++it) {
        below.insert(*it);
    }
    return below;
}

// The writes of the copies: copy_file_range or write on a file opened below the new brand's
// folder. Counts them and fails the n-th with an error; or, for the copies through
// memory, makes copy_file_range report that the system lacks it.
struct CopyWrites {
    enum class Path { kCopyRange, kReadWrite };
    static inline std::string folder;                 // the new brand's host folder
    static inline std::map<int, std::string> targets; // open file -> copied folder it lies in
    static inline Path path = Path::kCopyRange;
    static inline long calls = 0;
    static inline long failAt = 0; // 0: none fails
    static inline int error = 0;
    static inline std::string failedIn; // the copied folder of the failed write

    static void Arm(const std::string& newBrandHost, Path how, long n, int withError) {
        folder = newBrandHost;
        targets.clear();
        path = how;
        calls = 0;
        failAt = n;
        error = withError;
        failedIn.clear();
    }
    static int Open(const char* name, int flags, mode_t mode) {
        const int fd = machine::RealSyscalls().open(name, flags, mode);
        const std::string host = name;
        // The copies read in the old brand's folder: what they write to lies in the new one.
        if (fd >= 0 && BeginsWith(host, folder)) {
            const std::string relative = host.substr(folder.size());
            targets[fd] = relative.substr(0, relative.find('/'));
        }
        return fd;
    }
    // The copies also open by name inside an open folder: that folder's path is the host's.
    static int OpenAt(int dirFd, const char* name, int flags, mode_t mode) {
        const int fd = machine::RealSyscalls().openat(dirFd, name, flags, mode);
        char buf[4096];
        const std::string proc = "/proc/self/fd/" + std::to_string(dirFd);
        const ssize_t n = readlink(proc.c_str(), buf, sizeof buf);
        if (fd >= 0 && n > 0 && static_cast<size_t>(n) < sizeof buf) {
            const std::string host = std::string(buf, static_cast<size_t>(n)) + "/" + name;
            if (BeginsWith(host, folder)) {
                const std::string relative = host.substr(folder.size());
                targets[fd] = relative.substr(0, relative.find('/'));
            }
        }
        return fd;
    }
    static int Close(int fd) {
        targets.erase(fd);
        return machine::RealSyscalls().close(fd);
    }
    // True when this write of the copies is the one to fail; errno is set then.
    static bool Fails(int fd) {
        const auto target = targets.find(fd);
        if (target == targets.end() || ++calls != failAt) {
            return false;
        }
        failedIn = target->second;
        errno = error;
        return true;
    }
    static ssize_t Write(int fd, const void* data, size_t count) {
        return Fails(fd) ? -1 : machine::RealSyscalls().write(fd, data, count);
    }
    static ssize_t CopyRange(int from, int to, size_t count) {
        if (path == Path::kReadWrite && targets.count(to) != 0) {
            errno = ENOSYS;
            return -1;
        }
        return Fails(to) ? -1 : machine::RealSyscalls().copyFileRange(from, to, count);
    }
};

// The hooks of CopyWrites, for their lifetime.
class CopyWritesHooks {
public:
    SyscallOverride<int (*)(const char*, int, mode_t)> open{&Syscalls::open, &CopyWrites::Open};
    SyscallOverride<int (*)(int, const char*, int, mode_t)> openAt{&Syscalls::openat,
                                                                   &CopyWrites::OpenAt};
    SyscallOverride<int (*)(int)> close{&Syscalls::close, &CopyWrites::Close};
    SyscallOverride<ssize_t (*)(int, const void*, size_t)> write{&Syscalls::write,
                                                                 &CopyWrites::Write};
    SyscallOverride<ssize_t (*)(int, int, size_t)> copyRange{&Syscalls::copyFileRange,
                                                             &CopyWrites::CopyRange};
};

// The renames of entries below the local disk location: the in-place renames of its cache
// folders, the moves of the brand's backup folders and their undoing. Counts them and fails
// `failCount` of them (-1: all) from the `failFrom`-th on with EXDEV.
struct DiskRenames {
    static inline std::string folder; // the local disk location's host folder
    static inline long calls = 0;
    static inline long failFrom = 0; // 0: none fails
    static inline long failCount = 0;
    static inline std::vector<std::string> failed; // sources of the failed renames

    static void Arm(const std::string& diskHost, long from, long count) {
        folder = diskHost;
        calls = 0;
        failFrom = from;
        failCount = count;
        failed.clear();
    }
    static bool Fails(const char* from) {
        if (!BeginsWith(from, folder)) {
            return false;
        }
        ++calls;
        if (failFrom == 0 || calls < failFrom ||
            (failCount >= 0 && calls >= failFrom + failCount)) {
            return false;
        }
        failed.push_back(from);
        errno = EXDEV;
        return true;
    }
    static int Rename(const char* from, const char* to) {
        return Fails(from) ? -1 : machine::RealSyscalls().rename(from, to);
    }
    static int RenameNoReplace(const char* from, const char* to) {
        return Fails(from) ? -1 : machine::RealSyscalls().renameNoReplace(from, to);
    }
};

class DiskRenamesHooks {
public:
    SyscallOverride<int (*)(const char*, const char*)> rename{&Syscalls::rename,
                                                              &DiskRenames::Rename};
    SyscallOverride<int (*)(const char*, const char*)> renameNoReplace{
        &Syscalls::renameNoReplace, &DiskRenames::RenameNoReplace};
};

// Counts the calls of one entry of the table, passing them on to the entry it replaced, and
// notes the step of the run each call falls in.
template <auto Entry> class CallCounter;

template <typename R, typename... A, R (*Syscalls::*Entry)(A...)> class CallCounter<Entry> {
public:
    explicit CallCounter(const StepLog& steps) : m_override(Entry, &Hook) {
        s_steps = &steps;
        s_calls.clear();
    }
    ~CallCounter() { s_steps = nullptr; }
    // The step of each call, in order.
    static const std::vector<std::string>& Calls() { return s_calls; }

private:
    static R Hook(A... args) {
        s_calls.push_back(s_steps->started.empty() ? "" : s_steps->started.back());
        return s_previous(args...);
    }
    struct Remember {
        Remember() { s_previous = machine::Sys().*Entry; }
    } m_remember;
    SyscallOverride<R (*)(A...)> m_override;
    static inline R (*s_previous)(A...) = nullptr;
    static inline const StepLog* s_steps = nullptr;
    static inline std::vector<std::string> s_calls;
};

// The page, the application and the scripted user of one conversion attempt and its reruns.
struct Wizard {
    Wizard() {
        ui.oldLocation = kOldDir;
        ui.newLocation = kNewDir;
        app.m_observer = &steps;
    }
    CCorvaneBrandConverterApp app;
    MachineWizardSystem system;
    ScriptedWizardUi ui;
    StepLog steps;
    CCorvaneBrandConverterDlg page{app, ui, system};
};

// The copies of the run by the folder they copy: the step that names a failure, and the copy's
// own name in its message.
struct CopyNames {
    std::string step, copyName;
};
const std::map<std::string, CopyNames> kCopies = {
    {"Logs", {"copy log files", "copy log files"}},
    {"folder-cache", {"copy incremental backup cache", "copy incremental backup cache"}},
    {"folder-cache-local",
     {"copy local network incremental backup cache", "copy local incremental backup cache"}},
    {"Pass Phrase Requests", {"copy pass phrase requests", "copy pass phrase requests"}},
};
const std::string kStepSettings = "copy settings from old brand to new brand";
const std::string kSaveFailed = "[failed to save all settings to new location]";
const std::string kKeySaveFailed = "[failed to save machine crypto key to new location]";

// The first line of a failure message and what follows it.
std::string FailureStart(const std::string& step, const std::string& codeText) {
    return "Failed to " + step + ":\n\n0x30000: " + codeText;
}

class ConversionFaultTest : public ConversionMachineTest {
protected:
    void SetUp() override {
        RepeatableRandom::Restart(); // the installers encrypt the brands' resource files
        ConversionMachineTest::SetUp();
        if (!HasFatalFailure()) {
            Furnish();
        }
        if (!HasFatalFailure()) {
            (void)Reference(); // before anything depends on it
        }
    }
    void TearDown() override {
        m_wizard.reset();
        ConversionMachineTest::TearDown();
    }

    // A twin of the machine SetUp made: the old one removed, a fresh one furnished alike.
    void Renew() {
        m_wizard.reset();
        ConversionMachineTest::TearDown();
        RepeatableRandom::Restart();
        ConversionMachineTest::SetUp();
        if (!HasFatalFailure()) {
            Furnish();
        }
    }
    // A machine as SetUp made it, renewed when a run has changed it.
    void Fresh() {
        if (m_used) {
            Renew();
        }
    }

    // The old brand as its client leaves it: settings with a local disk location, logs, caches
    // with brand-named folders at several depths (one file larger than a copy chunk),
    // pass-phrase requests; on D: its disk cache and its three backup folders.
    void Furnish() {
        SeedOldSettings(kLocalDisk);
        // The old client has made a full backup; else loading stamps the time of the load.
        SetLastFullBackup("SOFTWARE\\Corvane\\Corvane Backup");
        GivePassPhrase();
        const std::string old = kOldDir;
        Put(old + "\\Logs\\client.log", "old log");
        Put(old + "\\Logs\\2024\\worker.log", "old worker log");
        Put(old + "\\folder-cache\\user\\alice\\obj1\\corvanecache\\.dir-cache.sqdb3", "cache 1");
        Put(old + "\\folder-cache\\user\\alice\\obj1\\corvanecache\\.fingerprints",
            std::string(1024 * 1024 + 512, 'f'));
        Put(old + "\\folder-cache\\user\\alice\\obj2\\CorvaneCache\\.fingerprints", "cache 2");
        Put(old + "\\folder-cache\\user\\alice\\obj3\\nested\\corvanecache\\meta.info", "cache 3");
        Put(old + "\\folder-cache-local\\user\\alice\\obj1\\corvanecache\\meta.info", "local 1");
        Put(old + "\\folder-cache-local\\user\\bob\\obj4\\CORVANECACHE\\.dir-cache.sqdb3",
            "local 4");
        Put(old + "\\Pass Phrase Requests\\request-1.dat", "request 1");
        Put(old + "\\Pass Phrase Requests\\request-2.dat", "request 2");
        Put(std::string(kNewDir) + "\\Logs\\nova.log", "the new brand's own log");
        const std::string disk = kLocalDisk;
        Put(disk + "\\folder-cache-disk\\alice\\obj1\\corvanecache\\meta.info", "disk 1");
        Put(disk + "\\folder-cache-disk\\alice\\obj2\\CorvaneCache\\.fingerprints", "disk 2");
        Put(disk + "\\folder-cache-disk\\bob\\obj5\\corvanecache\\meta.info", "disk 5");
        Put(disk + "\\corvane\\data.bin", "backup");
        Put(disk + "\\corvane\\sub\\more.bin", "more backup");
        Put(disk + "\\corvane-sf\\data.bin", "backup sf");
        Put(disk + "\\corvane-del\\data.bin", "backup del");
        m_wizard = std::make_unique<Wizard>();
        m_used = false;
    }

    // The old brand's account password and pass-phrase key, which its settings keep encrypted.
    void GivePassPhrase() {
        CrvSetBrandStrings(OldBrand());
        CrvClientSettingsStorageRegistry storage;
        ASSERT_TRUE(storage.Reopen(kOldDir, "Account", "ClientID", "", 0))
            << storage.GetLastError();
        CrvClientSettings settings;
        ASSERT_TRUE(settings.Init(kOldDir, &storage)) << settings.GetLastError();
        ASSERT_TRUE(settings.LoadAll(/*createDefaultPolicy=*/true)) << settings.GetLastError();
        settings.m_accountPassword = "correct horse battery staple";
        ASSERT_TRUE(settings.m_passPhraseKey.Randomize());
        ASSERT_TRUE(settings.SaveAll(/*withPassPhrase=*/true, /*withCredentials=*/true,
                                     /*applyAcl=*/true))
            << settings.GetLastError();
        storage.CloseKeys();
        CrvSetBrandStrings(CrvStringTable());
    }

    // One press of Convert, answering Yes; the outcome of the run it started.
    ConversionOutcome Convert() {
        RepeatableRandom::Restart();
        m_used = true;
        Wizard& w = *m_wizard;
        w.ui.messages.clear();
        w.ui.progress.clear();
        w.steps.started.clear();
        w.ui.page2Runs = 0;
        w.ui.answers = {IDYES};
        EXPECT_EQ(w.page.OnConvert(), ConvertResult::kConverted);
        return w.page.LastConversionOutcome();
    }

    MachineState State() {
        return {FileTree(root() + "/drive_c"), FileTree(root() + "/drive_d"), RegistryLines()};
    }

    // The end state of a run without any fault on a twin machine, made once per test program.
    const MachineState& Reference() {
        static std::optional<MachineState> reference;
        if (!reference) {
            Fresh();
            EXPECT_EQ(Convert(), ConversionOutcome::kCompleted);
            reference = State();
            Renew();
        }
        return *reference;
    }

    // Runs the conversion without fault on a fresh machine; the step of each call of one entry
    // made after the user confirmed.
    template <auto Entry> std::vector<std::string> CallsAfterConfirmation() {
        Fresh();
        std::unique_ptr<CallCounter<Entry>> counter;
        wizard().ui.onMessage = [&](const ScriptedWizardUi::Message& message) {
            if (message.style == (MB_YESNO | MB_ICONQUESTION)) {
                counter = std::make_unique<CallCounter<Entry>>(wizard().steps);
            }
        };
        ExpectCompleted(Convert());
        wizard().ui.onMessage = nullptr;
        std::vector<std::string> calls;
        if (counter) {
            calls = CallCounter<Entry>::Calls();
        }
        return calls;
    }

    // A failed run: told once, after the confirmation, with the page usable again.
    void ExpectFailure(ConversionOutcome outcome, const std::string& start) {
        const ScriptedWizardUi& ui = wizard().ui;
        EXPECT_EQ(outcome, ConversionOutcome::kFailed);
        ASSERT_EQ(ui.messages.size(), 2u);
        EXPECT_TRUE(BeginsWith(ui.messages[1].text, start + " {"))
            << ui.messages[1].text << "\nexpected: " << start;
        EXPECT_TRUE(EndsWith(ui.messages[1].text, kFailureEnd)) << ui.messages[1].text;
        EXPECT_EQ(ui.messages[1].style, MB_OK);
        EXPECT_EQ(ui.page2Runs, 0);
        EXPECT_TRUE(ui.pageEnabled);
        EXPECT_FALSE(ui.waitCursor);
        for (const ScriptedWizardUi::ProgressRecord& window : ui.progress) {
            EXPECT_FALSE(window.open) << window.text;
        }
    }

    // A completed run: the confirmation and the result, then page 2.
    void ExpectCompleted(ConversionOutcome outcome) {
        const ScriptedWizardUi& ui = wizard().ui;
        EXPECT_EQ(outcome, ConversionOutcome::kCompleted);
        ASSERT_EQ(ui.messages.size(), 2u) << ui.messages.back().text;
        EXPECT_EQ(ui.messages[1].text, conversion::ResultText("Nova Backup"));
        EXPECT_EQ(ui.page2Runs, 1);
    }

    // The old brand's registry keys and program folder are as a run without any fault leaves
    // them (loading the settings writes its fix-ups into them, so the state before a run is no
    // measure).
    void ExpectOldBrandKept(const MachineState& now) {
        const MachineState& reference = Reference();
        const std::string program = "Program Files/Corvane Backup/";
        EXPECT_EQ(OldBrandLines(now.registry), OldBrandLines(reference.registry))
            << Differences(OldBrandLines(reference.registry), OldBrandLines(now.registry));
        EXPECT_EQ(Below(now.driveC, program), Below(reference.driveC, program))
            << Differences(Below(reference.driveC, program), Below(now.driveC, program));
    }

    // Once the fault is gone, a rerun completes and ends where a run without any fault ends.
    void ExpectRerunEndsAsReference() {
        ExpectCompleted(Convert());
        const MachineState end = State();
        EXPECT_TRUE(end == Reference()) << Differences(Reference(), end);
    }

    Wizard& wizard() { return *m_wizard; }

    SyscallOverride<ssize_t (*)(void*, size_t)> m_random{&Syscalls::getrandom,
                                                         &RepeatableRandom::Get};

private:
    std::unique_ptr<Wizard> m_wizard;
    bool m_used = false;
};

// The copy of the brand folders into the new brand runs out of space, or the disk fails, at
// each of its writes in turn, whether the system copies file ranges or the data goes through
// memory. The run stops at the copy underway and names it.
TEST_F(ConversionFaultTest, CopyFailingAtAnyWriteIsToldAndARerunCompletes) {
    struct Row {
        CopyWrites::Path path;
        int error;
        uint32_t windowsError;
        long n;
    };
    std::vector<Row> rows;
    long offset = 0;
    for (CopyWrites::Path path : {CopyWrites::Path::kCopyRange, CopyWrites::Path::kReadWrite}) {
        // A run without fault counts the writes, and ends as the other way of copying does.
        Fresh();
        long count = 0;
        {
            CopyWritesHooks hooks;
            CopyWrites::Arm(Host(kNewDir) + "/", path, 0, 0);
            ExpectCompleted(Convert());
            count = CopyWrites::calls;
        }
        const MachineState end = State();
        EXPECT_TRUE(end == Reference()) << Differences(Reference(), end);
        ASSERT_GT(count, 10);
        for (auto [error, windowsError] :
             {std::pair{ENOSPC, ERROR_DISK_FULL}, std::pair{EIO, ERROR_IO_DEVICE}}) {
            for (long n : SampledCases(count, 7, offset++ * 2)) {
                rows.push_back({path, error, windowsError, n});
            }
        }
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(
            std::string(row.path == CopyWrites::Path::kCopyRange ? "copy_file_range" : "write") +
            ", " + std::strerror(row.error) + ", write " + std::to_string(row.n));
        Fresh();
        const Files disk = FileTree(root() + "/drive_d");
        ConversionOutcome outcome;
        {
            CopyWritesHooks hooks;
            CopyWrites::Arm(Host(kNewDir) + "/", row.path, row.n, row.error);
            outcome = Convert();
        }
        // The folder whose copy was writing tells the step, independently of the run.
        const auto copy = kCopies.find(CopyWrites::failedIn);
        ASSERT_NE(copy, kCopies.end()) << "failed in \"" << CopyWrites::failedIn << "\"";
        ExpectFailure(outcome,
                      FailureStart(copy->second.step, "Failed to " + copy->second.copyName +
                                                          ": Failed during copy operation." +
                                                          WbxGetSystemErrorText(row.windowsError) +
                                                          ErrorTag(row.windowsError)));
        ExpectOldBrandKept(State());
        EXPECT_EQ(FileTree(root() + "/drive_d"), disk);
        ExpectRerunEndsAsReference();
    }
}

// Arms a fault of one entry once the user has confirmed: until then the run writes nothing, and
// the faults below are for what it writes.
template <auto Entry> class FaultAfterConfirmation {
public:
    FaultAfterConfirmation(ScriptedWizardUi& ui, int error, long passCalls, long failCalls)
        : m_ui(ui) {
        m_ui.onMessage = [this, error, passCalls,
                          failCalls](const ScriptedWizardUi::Message& message) {
            if (message.style == (MB_YESNO | MB_ICONQUESTION)) {
                m_fault =
                    std::make_unique<machine::ScopedFault<Entry>>(error, passCalls, failCalls);
            }
        };
    }
    ~FaultAfterConfirmation() { m_ui.onMessage = nullptr; }
    long Failed() const { return m_fault ? machine::ScopedFault<Entry>::Failed() : 0; }

private:
    ScriptedWizardUi& m_ui;
    std::unique_ptr<machine::ScopedFault<Entry>> m_fault;
};

// The local disk location's renames fail as between devices, once or from then on: an in-place
// rename of a cache folder stops the run at its step; a failed move of the brand's backup
// folders is undone and not told, by design. Either way no file of the old brand is lost.
TEST_F(ConversionFaultTest, CrossDeviceRenamesOnTheLocalDiskLoseNothing) {
    long count = 0;
    {
        Fresh();
        DiskRenamesHooks hooks;
        DiskRenames::Arm(Host(kLocalDisk) + "/", 0, 0);
        ExpectCompleted(Convert());
        count = DiskRenames::calls;
    }
    // Three cache folders, three backup folders.
    ASSERT_EQ(count, 6);
    struct Row {
        long from;
        long count; // -1: every rename from then on
    };
    std::vector<Row> rows;
    for (long from : SampledCases(count, 2)) {
        rows.push_back({from, 1});
    }
    for (long from : SampledCases(count, 4, 2)) {
        rows.push_back({from, -1});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE("rename " + std::to_string(row.from) +
                     (row.count == 1 ? " fails" : " and every later one fail"));
        Fresh();
        const std::string diskHost = Host(kLocalDisk) + "/";
        const std::string cacheHost = diskHost + "folder-cache-disk" + "/";
        const Files disk = FileTree(root() + "/drive_d");
        ConversionOutcome outcome;
        {
            DiskRenamesHooks hooks;
            DiskRenames::Arm(diskHost, row.from, row.count);
            outcome = Convert();
        }
        ASSERT_FALSE(DiskRenames::failed.empty());
        const std::string source = DiskRenames::failed.front();
        const Files after = FileTree(root() + "/drive_d");
        if (BeginsWith(source, cacheHost)) {
            // The message names the folder by the brand's cache name, whatever its spelling.
            std::string parent =
                source.substr(diskHost.size(), source.rfind('/') - diskHost.size());
            std::replace(parent.begin(), parent.end(), '/', '\\');
            const std::string folder = std::string(kLocalDisk) + "\\" + parent + "\\";
            ExpectFailure(outcome,
                          FailureStart("cleanup local disk incremental backup cache",
                                       "Failed to rename corvanecache directories to novacache: "
                                       "Could not move " +
                                           folder + "corvanecache to " + folder + "novacache" +
                                           WbxGetSystemErrorText(ERROR_NOT_SAME_DEVICE) +
                                           ErrorTag(ERROR_NOT_SAME_DEVICE)));
        } else {
            ExpectCompleted(outcome);
            if (row.count == 1) {
                // The undo went through: the backup folders stay together under the old name.
                for (const char* name : {"corvane/", "corvane-sf/", "corvane-del/"}) {
                    EXPECT_EQ(after.count(std::string("Backups/") + name), 1u) << name;
                }
            }
        }
        ExpectNothingLost(disk, after);
        ExpectOldBrandKept(State());
        ExpectRerunEndsAsReference();
    }
}

// The random source fails once the user has confirmed: the settings save, which encrypts the
// account's password and pass-phrase key, stops the run at its step; nothing is saved under a
// nonce that is no secret.
TEST_F(ConversionFaultTest, FailingRandomSourceStopsTheSettingsSave) {
    // The settings step draws; the only other draws are the names of the copies' temporary
    // files, which come after it.
    const std::vector<std::string> draws = CallsAfterConfirmation<&Syscalls::getrandom>();
    ASSERT_FALSE(draws.empty());
    EXPECT_EQ(draws.front(), kStepSettings);
    for (const std::string& step : draws) {
        const bool copyStep = std::any_of(kCopies.begin(), kCopies.end(), [&](const auto& copy) {
            return copy.second.step == step;
        });
        EXPECT_TRUE(step == kStepSettings || copyStep) << step;
    }
    for (int error : {EIO, EINVAL}) {
        SCOPED_TRACE(std::strerror(error));
        Fresh();
        ConversionOutcome outcome;
        {
            FaultAfterConfirmation<&Syscalls::getrandom> fault(wizard().ui, error,
                                                               /*passCalls=*/0, /*failCalls=*/-1);
            outcome = Convert();
            EXPECT_GT(fault.Failed(), 0);
        }
        ExpectFailure(outcome, FailureStart(kStepSettings, kSaveFailed));
        const MachineState after = State();
        ExpectOldBrandKept(after);
        // No private bucket reached the new brand.
        for (const std::string& line : NewBrandLines(after.registry)) {
            EXPECT_EQ(line.find("PrivateBucket"), std::string::npos) << line;
        }
        ExpectRerunEndsAsReference();
    }
}

// A write of the registry's database fails in the middle of the settings save: the disk fills
// for good, or one write fails. The run stops at the settings step with the operation that
// failed (unless the database could do without that write, and lost nothing), and the registry
// takes the rerun as if nothing had happened.
TEST_F(ConversionFaultTest, RegistryWriteFailingInTheSettingsSaveIsTold) {
    const std::vector<std::string> writes = CallsAfterConfirmation<&Syscalls::pwrite>();
    // The span of the settings step's writes.
    const auto first = std::find(writes.begin(), writes.end(), kStepSettings);
    ASSERT_NE(first, writes.end());
    const auto last = std::find_if(first, writes.end(),
                                   [](const std::string& step) { return step != kStepSettings; });
    const long before = first - writes.begin();
    const long span = last - first;
    ASSERT_GT(span, 100);
    struct Row {
        const char* what;
        int error;
        long failCalls;
        long k;
    };
    std::vector<Row> rows;
    for (const Row& kind :
         {Row{"disk full from then on", ENOSPC, -1, 0}, Row{"one write fails", EIO, 1, 0}}) {
        for (long k : SampledCases(span, 400, kind.error * 37)) {
            rows.push_back({kind.what, kind.error, kind.failCalls, k});
        }
    }
    const std::set<std::string> saved = WithoutMachineKey(NewBrandLines(Reference().registry));
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.what) + ", write " + std::to_string(row.k) + " of the step");
        Fresh();
        ConversionOutcome outcome;
        {
            FaultAfterConfirmation<&Syscalls::pwrite> fault(wizard().ui, row.error,
                                                            before + row.k - 1, row.failCalls);
            outcome = Convert();
            EXPECT_GT(fault.Failed(), 0);
        }
        const MachineState after = State();
        if (row.failCalls == 1 && outcome == ConversionOutcome::kCompleted) {
            // A write the database can do without (one that moves committed pages from its log
            // into its file) may fail without failing the save; then nothing may be missing.
            ExpectCompleted(outcome);
            EXPECT_TRUE(after == Reference()) << Differences(Reference(), after);
            continue;
        }
        const std::set<std::string> newBrand = NewBrandLines(after.registry);
        // Which save failed shows in what reached the registry: the machine key is saved last,
        // and only once every other setting, and the security of the keys, is.
        const bool keyFailed = WithoutMachineKey(newBrand) == saved;
        ExpectFailure(outcome,
                      FailureStart(kStepSettings, keyFailed ? kKeySaveFailed : kSaveFailed));
        if (!keyFailed) {
            EXPECT_EQ(WithoutMachineKey(newBrand), newBrand) << "the machine key was saved";
        }
        ExpectOldBrandKept(after);
        ExpectRerunEndsAsReference();
    }
}

} // namespace
