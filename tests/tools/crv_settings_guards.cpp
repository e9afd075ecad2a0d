// What keeps crv-settings from leaving a brand in a state nobody asked for: one writer of
// settings at a time on a machine, cache users that can be folder names, and schedules whose
// programs are there.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "CorvaneStore/Client/Crv-Client-BackupObjects.h"
#include "CorvaneStore/Client/Crv-Client-Settings.h"
#include "CorvaneStore/Client/Crv-Client-SettingsStorageRegistry.h"
#include "CorvaneStore/Common/Crv-StringTable.h"
#include "crv_settings_fixture.h"
#include "machine/machinelock.h"

namespace crvsettings {
namespace {

// Tests the guards of crv-settings on the two brands the fixture installs. Concurrent seeds must
// leave one seed's identity whole. A held machine lock makes every writing command exit 2 and name
// its holder, while `show` still works. Cache users that cannot be folder names are refused before
// anything is made, and schedules warn of programs missing from the brand folder. Results are read
// back through `show`, registry exports and `crv-machine` task and service listings, with before
// and after snapshots compared wherever nothing should change. The variable named here carries an
// empty schedule password and is unset after each use.
constexpr const char* kPasswordVariable = "CRV_SETTINGS_GUARDS_TEST_PASSWORD";
// The company key one level above kAlphaKey, so a snapshot also catches writes beside the brand's
// own key.
constexpr const char* kAlphaCompanyKey = "HKEY_LOCAL_MACHINE\\Software\\Alpha Soft";
// The per-user counterpart, so that writes under HKEY_CURRENT_USER also show up in a snapshot.
constexpr const char* kAlphaUserKey = "HKEY_CURRENT_USER\\Software\\Alpha Soft";

// The value of the line "<key> = <value>" that `show` prints; "(absent)" when there is none.
std::string Shown(const std::string& output, const std::string& key) {
    const std::string start = key + " = ";
    for (size_t at = 0; at < output.size();) {
        const size_t end = output.find('\n', at);
        // On a last line with no newline, npos as the length takes the rest of the output.
        const std::string line = output.substr(at, end == std::string::npos ? end : end - at);
        // rfind with position 0 only compares at the start, so this is a prefix test.
        if (line.rfind(start, 0) == 0) {
            return line.substr(start.size());
        }
        if (end == std::string::npos) {
            break;
        }
        at = end + 1;
    }
    return "(absent)";
}

// A pass-phrase key in the seed file's text form, different for each `n`.
std::string PassPhraseKey(unsigned n) {
    std::string text = "hex::";
    char group[16];
    for (unsigned i = 0; i < 16; ++i) {
        // Each group is eight hex digits and "::", ten characters plus the terminator, so 16 bytes
        // hold it. For n=1, i=0 gives "01010101::" and i=1 gives "01010112::". Sixteen groups
        // follow "hex::".
        std::snprintf(group, sizeof group, "%08X::", n * 0x01010101u + i * 0x11u);
        text += group;
    }
    return text;
}

// The three account values a seed writes together; values mixed from two seeds form an Identity
// equal to neither seed's.
struct Identity {
    std::string user;
    std::string password;
    std::string key;
};

class CrvSettingsGuards : public CrvSettingsTest {
protected:
    // Both Alpha exports as raw text. An absent key adds its "(no key: ...)" text, so comparing
    // snapshots also notices a key appearing or vanishing.
    std::string Snapshot() { return ExportBytes(kAlphaCompanyKey) + ExportBytes(kAlphaUserKey); }

    std::string SeedFile(const std::string& name, const Identity& who) {
        // Callers pass a different name for each identity, so the two seed files never overwrite
        // each other.
        const std::string file = root() + "/" + name;
        // A few categories besides the account, so that a run writes long enough to overlap.
        WriteHostFile(file, R"({"Account": {"Username": ")" + who.user + R"(", "Password": ")" +
                                who.password + R"(", "PassPhraseKey": ")" + who.key +
                                R"("}, "Notify": {"EmailName": ")" + who.user +
                                R"("}, "Email": {"UserSMTPUsername": ")" + who.user +
                                R"("}, "Objects": [{"Type": "folder", "Name": "Docs of )" +
                                who.user + R"(", "Path": "C:\\Users\\Docs", "PolicyId": 0}]})");
        return file;
    }

    Identity StoredIdentity() {
        // --show-secrets is needed for the password and pass-phrase key to appear; a missing line
        // reads "(absent)", which matches neither identity.
        const ToolResult shown = Settings({"show", "--brand", kAlphaFolder, "--show-secrets"});
        EXPECT_EQ(shown.exitCode, 0) << shown.output;
        return {Shown(shown.output, "Account\\Username"), Shown(shown.output, "Account\\Password"),
                Shown(shown.output, "Account\\PassPhraseKey")};
    }
};

bool SameIdentity(const Identity& a, const Identity& b) {
    return a.user == b.user && a.password == b.password && a.key == b.key;
}

TEST_F(CrvSettingsGuards, TwoSeedsAtOnceLeaveOneWholeFileAndARefusalSaysSo) {
    const Identity anna{"anna@alpha.example", "Anna-Pa55-word", PassPhraseKey(1)};
    const Identity bert{"bert@beta.example", "Bert-Secret-77", PassPhraseKey(2)};
    const std::string annaFile = SeedFile("anna.json", anna);
    const std::string bertFile = SeedFile("bert.json", bert);
    // Counted over all rounds and only reported, since whether two runs overlap depends on timing.
    int refusals = 0;
    // Several rounds give the two threads more chances to overlap; each round seeds on top of the
    // previous round's result.
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ToolResult first;
        ToolResult second;
        // Each thread runs its own crv-settings seed on the same brand, one with Anna's file and
        // one with Bert's.
        std::thread a([&] {
            first = Settings({"seed", "--brand", kAlphaFolder, "--from", annaFile});
        });
        std::thread b([&] {
            second = Settings({"seed", "--brand", kAlphaFolder, "--from", bertFile});
        });
        a.join();
        b.join();
        // A run either succeeded and says "seeded ", or was refused with exit 2 and a message
        // naming the other seed as the holder.
        for (const ToolResult* r : {&first, &second}) {
            if (r->exitCode == 0) {
                EXPECT_NE(r->output.find("seeded "), std::string::npos) << r->output;
                continue;
            }
            ++refusals;
            EXPECT_EQ(r->exitCode, 2) << r->output;
            EXPECT_NE(r->output.find("another program is changing settings on this machine"),
                      std::string::npos)
                << r->output;
            // The holder is the other seed, named with what it does.
            EXPECT_NE(r->output.find("crv-settings: seeding C:\\Program Files\\Alpha Backup"),
                      std::string::npos)
                << r->output;
            EXPECT_NE(r->output.find("nothing was written"), std::string::npos) << r->output;
        }
        // If both were refused nothing would be written, so at least one must succeed.
        ASSERT_TRUE(first.exitCode == 0 || second.exitCode == 0) << first.output << "\n"
                                                                 << second.output;
        // The stored identity must be all of one seed's values; a mix would mean the two writes
        // interleaved.
        const Identity stored = StoredIdentity();
        EXPECT_TRUE(SameIdentity(stored, anna) || SameIdentity(stored, bert))
            << "a mix: " << stored.user << " / " << stored.password << " / " << stored.key;
        // A refused run left nothing of its own file.
        if (first.exitCode != 0) {
            EXPECT_TRUE(SameIdentity(stored, bert)) << stored.user;
        }
        // When both succeeded, either may have written last, so no check is made for that case.
        if (second.exitCode != 0) {
            EXPECT_TRUE(SameIdentity(stored, anna)) << stored.user;
        }
    }
    // Not asserted: whether the runs ever overlapped is up to the scheduler.
    RecordProperty("refusals", refusals);
}

TEST_F(CrvSettingsGuards, EveryWriterIsRefusedWhileAnotherHoldsTheMachineNamingIt) {
    // Alpha gets a scheduled destination 0, so the schedule rows below can only be refused for the
    // lock, not for a missing destination.
    Seed(kAlphaFolder, R"({"Account": {"Username": "carla"},
                           "Destinations": [{"Schedule": {"ViaNTService": false,
                                                          "OnlyIfLoggedOn": true}}]})");
    Seed(kBetaFolder, R"({"Account": {"Username": "dora"}})");
    const std::string seedFile = root() + "/other.json";
    WriteHostFile(seedFile, R"({"Account": {"Username": "eve"}})");
    // The test process takes the machine lock itself, with a description that every refusal must
    // repeat.
    machine::MachineLock held;
    ASSERT_EQ(held.Acquire("lock test: converting by hand"), 0u);
    // Taken while the lock is held and after both seeds, so only the refused commands could change
    // it. Beta's company key covers the copy's source.
    const std::string before = Snapshot() + ExportBytes("HKEY_LOCAL_MACHINE\\Software\\Beta Soft");
    // Set so that the variable named by --password-from-env exists for the schedule row.
    setenv(kPasswordVariable, "", 1);
    const std::vector<std::vector<std::string>> rows = {
        {"seed", "--brand", kAlphaFolder, "--from", seedFile},
        {"copy", "--from", kBetaFolder, "--to", kAlphaFolder},
        {"schedule", "--brand", kAlphaFolder, "--destination", "0", "--runs-per-day", "1", "--at",
         "21:00", "--password-from-env", kPasswordVariable},
        {"schedule", "--brand", kAlphaFolder, "--destination", "0", "--manual"},
    };
    for (const auto& args : rows) {
        // args.back() tells the rows apart: the seed file, Alpha's folder, the variable name and
        // "--manual".
        SCOPED_TRACE(args[0] + " " + args.back());
        const ToolResult r = Settings(args);
        EXPECT_EQ(r.exitCode, 2) << r.output;
        EXPECT_NE(r.output.find("another program is changing settings on this machine"),
                  std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("lock test: converting by hand"), std::string::npos) << r.output;
    }
    unsetenv(kPasswordVariable);
    EXPECT_TRUE(Snapshot() + ExportBytes("HKEY_LOCAL_MACHINE\\Software\\Beta Soft") == before)
        << "the registry changed";
    // The refused schedule must not have made a task named after Alpha.
    EXPECT_EQ(RunTool("crv-machine", {"tasks", "list"}).output.find("Alpha Backup"),
              std::string::npos);
    // Reading needs no lock.
    EXPECT_EQ(Settings({"show", "--brand", kAlphaFolder}).exitCode, 0);
    // After release, the very seed that was refused succeeds, showing the refusals came from the
    // lock.
    held.Release();
    EXPECT_EQ(Settings({"seed", "--brand", kAlphaFolder, "--from", seedFile}).exitCode, 0);
}

// ---- cache users ----

class CrvSettingsCaches : public CrvSettingsGuards {
protected:
    // The brand's objects loaded in this process as the client loads them, with the brand's
    // table current, so that the library itself says whether a cache exists.
    void LoadAlpha(CrvClientSettingsStorageRegistry& storage, CrvClientSettings& settings) {
        CrvStringTable table;
        const std::string text = kAlphaBrand;
        // Splits kAlphaBrand into "name=value" lines at the first '='. Every line ends in '\n', so
        // after the last one `at` equals the size and the loop stops.
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find('\n', at);
            const std::string line = text.substr(at, end - at);
            table[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
            at = end + 1;
        }
        // Set process-wide before opening, so the storage and settings load with Alpha's table
        // current.
        CrvSetBrandStrings(table);
        ASSERT_TRUE(storage.OpenReadOnly(kAlphaFolder, "Account", "ClientID", "", 0));
        ASSERT_TRUE(settings.Init(kAlphaFolder, &storage));
        settings.LoadAll(/*createDefaultPolicy=*/false);
    }

    void TearDown() override {
        // An empty table, so Alpha's brand strings do not carry into later tests in this process.
        CrvSetBrandStrings(CrvStringTable());
        CrvSettingsGuards::TearDown();
    }
};

TEST_F(CrvSettingsCaches, CachesAreMadeWhereTheLibraryLooksForThem) {
    struct Row {
        const char* what;
        const char* account; // the account's Username
        const char* user;    // --user, empty: none
        const char* file;    // the database the row expects, below the object folder's parent
    };
    // The user part is lower-cased ("Bob.JONES" gives "bob.jones"). With neither --user nor an
    // account user, the folder is "no.user.name" and the file name begins with the dot.
    const Row rows[] = {
        {"mixed-case user given", "", "Bob.JONES",
         "bob.jones\\docs\\alphacache\\bob.jones.dir-cache.sqdb3"},
        {"the account's user", "Carla.Diaz", "",
         "carla.diaz\\docs\\alphacache\\carla.diaz.dir-cache.sqdb3"},
        {"no user at all", "", "", "no.user.name\\docs\\alphacache\\.dir-cache.sqdb3"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Removed first so a database made by an earlier row cannot satisfy this row's checks.
        std::filesystem::remove_all(Host(kAlphaFolder) + "/folder-cache");
        Seed(kAlphaFolder, std::string(R"({"Account": {"Username": ")") + row.account +
                               R"("}, "Objects": [{"Type": "folder", "Name": "Docs",
                                     "Path": "C:\\Users\\Docs", "PolicyId": 0}]})");
        std::vector<std::string> args = {"caches", "--brand", kAlphaFolder, "--make-files", "2"};
        // An empty user leaves --user off, so the tool takes the account's Username, or no user
        // when that is empty too.
        if (*row.user) {
            args.insert(args.end(), {"--user", row.user});
        }
        const ToolResult made = Settings(args);
        ASSERT_EQ(made.exitCode, 0) << made.output;
        // Only the online cache's output line is checked; the library checks below that both kinds
        // exist.
        const std::string expected = std::string("Docs [online] ") + kAlphaFolder +
                                     "\\folder-cache\\" + row.file + ": 3 entries\n";
        EXPECT_NE(made.output.find(expected), std::string::npos) << made.output;

        CrvClientSettingsStorageRegistry storage;
        CrvClientSettings settings;
        LoadAlpha(storage, settings);
        auto& objects = settings.m_objects.GetObjects();
        ASSERT_EQ(objects.size(), 1u);
        // The seed's single folder object must load as a file-system object to be asked about its
        // caches.
        auto* docs = dynamic_cast<CrvClientBackupObjectFileSystem*>(objects.begin()->second.get());
        ASSERT_NE(docs, nullptr);
        for (CrvFolderCacheKind kind : {kCrvFolderCacheOnline, kCrvFolderCacheLocalServer}) {
            bool exists = false;
            // Asks with the same user the tool was given, an empty string when none was.
            const CrvRetCode rc = docs->FolderCacheExists(kind, exists, row.user);
            EXPECT_FALSE(rc.IsFailure()) << rc.ToString();
            EXPECT_TRUE(exists) << "kind " << kind;
        }
    }
}

TEST_F(CrvSettingsCaches, AUserThatCannotBeAFolderNameIsRefusedAndNothingIsMade) {
    struct Row {
        const char* what;
        std::string user;
        const char* shown;  // the user as the message shows it
        const char* reason; // part of the reason given
    };
    // Each row pairs a bad user with how the message quotes it (a line break as \x0A) and the
    // reason given.
    const Row rows[] = {
        {"parent", "..", "'..'", "it names a folder itself"},
        {"climbing", "..\\..\\..", "'..\\..\\..'", "it holds a folder separator"},
        {"absolute", "C:\\Windows", "'C:\\Windows'", "it holds a drive or stream colon"},
        {"stream", "a:b", "'a:b'", "it holds a drive or stream colon"},
        {"line break", "bob\nsmith", "'bob\\x0Asmith'", "it holds a control character"},
        {"trailing dot", "bob.", "'bob.'", "it ends in a dot or a blank"},
    };
    const std::string objects = R"("Objects": [{"Type": "folder", "Name": "Docs",
                                                "Path": "C:\\Users\\Docs", "PolicyId": 0}])";
    // Each bad user is tried as --user and as the stored Username; in the --user case the account
    // holds the valid "plain".
    for (const bool stored : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.what) +
                         (stored ? " as the account's Username" : " given"));
            // Escapes for the JSON seed: a backslash is doubled and a line break is written as \n,
            // so the stored Username equals row.user.
            std::string escaped;
            for (char c : row.user) {
                escaped += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : std::string(1, c);
            }
            Seed(kAlphaFolder, R"({"Account": {"Username": ")" +
                                   (stored ? escaped : std::string("plain")) + R"("}, )" + objects +
                                   "}");
            std::vector<std::string> args = {"caches", "--brand", kAlphaFolder, "--make-files",
                                             "1"};
            if (!stored) {
                args.insert(args.end(), {"--user", row.user});
            }
            // Taken after seeding, so only the refused caches run could change it.
            const std::string before = Snapshot();
            const ToolResult r = Settings(args);
            EXPECT_EQ(r.exitCode, 2) << r.output;
            EXPECT_NE(r.output.find(std::string("the cache user ") + row.shown), std::string::npos)
                << r.output;
            EXPECT_NE(r.output.find(row.reason), std::string::npos) << r.output;
            EXPECT_NE(r.output.find("nothing was made"), std::string::npos) << r.output;
            // No " entries" line means no database was reported as made.
            EXPECT_EQ(r.output.find(" entries"), std::string::npos) << r.output;
            // Nothing below the program folder, nor anywhere a bad name could lead.
            EXPECT_FALSE(HostExists(Host(kAlphaFolder) + "/folder-cache"));
            EXPECT_FALSE(HostExists(Host(kAlphaFolder) + "/folder-cache-local"));
            EXPECT_FALSE(HostExists(driveC() + "/Program Files/docs"));
            EXPECT_FALSE(HostExists(driveC() + "/docs"));
            EXPECT_TRUE(Snapshot() == before);
        }
    }
}

// ---- programs a schedule runs ----

TEST_F(CrvSettingsGuards, ScheduleWarnsOfAProgramThatIsNotThere) {
    struct Row {
        const char* what;
        bool viaService;
        const char* removed; // the program taken away first; null: none
        std::vector<std::string> warned;
    };
    const std::string folder = kAlphaFolder;
    // A task runs the worker, so a missing supervisor draws no warning there, while through the
    // service only the supervisor is warned about. Each warning names the full path and the brand
    // entry it came from.
    const Row rows[] = {
        {"every program there", false, nullptr, {}},
        {"service not used by a task", false, "AlphaSupervisor.exe", {}},
        {"worker missing",
         false,
         "AlphaWorker.exe",
         {folder + "\\AlphaWorker.exe (file-exe-backup-worker)"}},
        {"service missing",
         true,
         "AlphaSupervisor.exe",
         {folder + "\\AlphaSupervisor.exe (file-exe-supervisor-service)"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Reinstalling restores any program the previous row removed, so each row starts with
        // every program present.
        Install(kAlphaFolder, kAlphaBrand, "alpha-again.txt");
        if (row.removed) {
            std::filesystem::remove(Host(folder + "\\" + row.removed));
        }
        Seed(kAlphaFolder, std::string(R"({"Destinations": [{"Schedule": {"ViaNTService": )") +
                               (row.viaService ? "true" : "false") +
                               R"(, "OnlyIfLoggedOn": true, "WakeComputer": false}}]})");
        setenv(kPasswordVariable, "", 1);
        const ToolResult r =
            Settings({"schedule", "--brand", kAlphaFolder, "--destination", "0", "--runs-per-day",
                      "1", "--at", "21:00", "--password-from-env", kPasswordVariable});
        unsetenv(kPasswordVariable);
        std::string warnings;
        // Collects each "warning: " line with its newline, so the comparison also catches extra or
        // reordered warnings.
        for (size_t at = r.output.find("warning: "); at != std::string::npos;
             at = r.output.find("warning: ", at + 1)) {
            warnings += r.output.substr(at, r.output.find('\n', at) - at + 1);
        }
        std::string expected;
        for (const std::string& program : row.warned) {
            expected += "warning: scheduled backups run " + program + ", which does not exist\n";
        }
        EXPECT_EQ(warnings, expected) << r.output;
        if (row.viaService && row.removed) {
            continue; // the service cannot start without its program; whether that fails is the
                      // service manager's
        }
        EXPECT_EQ(r.exitCode, 0) << r.output;
        // Destination 0 is the one this message calls Remote Server.
        EXPECT_NE(r.output.find("saved the schedule of Remote Server"), std::string::npos)
            << r.output;
    }
}

// The processes whose parent is `pid`, from the host's process table.
std::vector<int> Children(int pid) {
    std::vector<int> children;
    std::error_code error;
    // Reads Linux's /proc; if it cannot be opened, the error is set and no children are returned.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Only entries named by digits alone are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream in(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), {});
        // The process name in stat sits in parentheses and may hold spaces or ')', so the fields
        // are read after the last ')': the state letter, then the parent's pid.
        const size_t close = stat.rfind(')');
        int parent = 0;
        char state = 0;
        if (close != std::string::npos &&
            std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
            parent == pid) {
            children.push_back(std::stoi(name));
        }
    }
    return children;
}

// The line of `output` that starts with `start`, without it; empty when there is none.
std::string LineAfter(const std::string& output, const std::string& start) {
    // Finds the first occurrence anywhere, not only at a line start; with no newline after it, the
    // rest of the output is returned.
    const size_t at = output.find(start);
    if (at == std::string::npos) {
        return "";
    }
    const size_t from = at + start.size();
    return output.substr(from, output.find('\n', from) - from);
}

// A brand file written with the names as tasks and the service take them, installed, then
// scheduled through a task and through the service: what each runs is there.
TEST_F(CrvSettingsGuards, TasksAndTheServiceRunProgramsThatAreThere) {
    const std::string folder = kAlphaFolder;
    // Destination 0 is scheduled through a task, and destination 1 through the service with
    // waking, which adds the "(Local Server)" task checked below.
    Seed(kAlphaFolder, R"({"Destinations": [{"Schedule": {"ViaNTService": false,
                                                         "OnlyIfLoggedOn": true}},
                                           {"Schedule": {"ViaNTService": true,
                                                         "OnlyIfLoggedOn": true,
                                                         "WakeComputer": true}}]})");
    setenv(kPasswordVariable, "", 1);
    for (const char* destination : {"0", "1"}) {
        SCOPED_TRACE(destination);
        const ToolResult r = Settings({"schedule", "--brand", kAlphaFolder, "--destination",
                                       destination, "--runs-per-day", "1", "--at", "21:00",
                                       "--password-from-env", kPasswordVariable});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        // No warning at all: every program these schedules run is present.
        EXPECT_EQ(r.output.find("warning"), std::string::npos) << r.output;
    }
    unsetenv(kPasswordVariable);

    // The task of the remote server and the wake-up task of the local server run the worker.
    for (const char* task : {"Alpha Backup", "Alpha Backup (Local Server)"}) {
        SCOPED_TRACE(task);
        const ToolResult shown = RunTool("crv-machine", {"tasks", "show", task});
        ASSERT_EQ(shown.exitCode, 0) << shown.output;
        // The task's Application= line holds its program, which must be the worker in the brand
        // folder and must exist.
        const std::string program = LineAfter(shown.output, "Application=");
        EXPECT_EQ(program, folder + "\\AlphaWorker.exe");
        EXPECT_TRUE(Exists(program)) << program;
    }
    const ToolResult service = RunTool("crv-machine", {"services", "show", "AlphaSupervisor"});
    // atoi gives 0 when there is no PID line, which skips the polling and fails the check below.
    const int pid = std::atoi(LineAfter(service.output, "PID                : ").c_str());
    std::vector<int> children;
    // Polls up to 500 times at 10 ms, about five seconds, for the service's process to have
    // started a child.
    for (int tries = 0; pid > 0 && children.empty() && tries < 500; ++tries) {
        children = Children(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Whatever the outcome below, the service's program must not outlive the test.
    RunTool("crv-machine", {"services", "stop", "AlphaSupervisor"});
    ASSERT_EQ(service.exitCode, 0) << service.output;
    EXPECT_GT(pid, 0) << service.output;
    EXPECT_FALSE(children.empty()) << "the stand-in service sleeps in a child";
    // Stopping the service ends what it started, too.
    for (const int child : children) {
        bool gone = false;
        // Each child has its own five seconds to leave /proc after the stop.
        for (int tries = 0; !gone && tries < 500; ++tries) {
            gone = !std::filesystem::exists("/proc/" + std::to_string(child));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(gone) << "process " << child << " outlived the service";
    }
    const std::string command = LineAfter(service.output, "BINARY_PATH_NAME   : ");
    // The program path is quoted, since the folder name holds a space, and is followed by
    // --service.
    EXPECT_EQ(command, "\"" + folder + "\\AlphaSupervisor.exe\" --service");
    EXPECT_TRUE(Exists(folder + "\\AlphaSupervisor.exe"));
}

} // namespace
} // namespace crvsettings
