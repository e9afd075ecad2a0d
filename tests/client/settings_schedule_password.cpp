// The password retry of a scheduled task that runs whether or not the user is logged on: the
// prompt, the Yes/Force/Override/Cancel question and what each answer schedules.
#include "settings_schedule_fixture.h"

#include "platform/WbxText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr const char* kForcedText =
    "You should verify that task that was forced to be created will actually work. To do this, "
    "open the Scheduled Tasks window using the Windows Control Panel, right click on the task and "
    "choose Run. If the backup fails to start, then forcing the task to be scheduled did not work "
    "and you should try using the Override button instead.";

// The question as it stands before wrapping, for the account and details given.
std::string PasswordQuestion(const std::string& account, bool capsLock,
                             const std::string& details) {
    return "The password that you specified for the windows user " + account +
           " is incorrect or could not be verified. Remember that your windows password is case "
           "sensitive. " +
           (capsLock ? "\n\nCaps lock is on. Having caps lock on may have caused you to type your "
                       "password incorrectly."
                     : "") +
           details +
           "\n\nWould you like to try again?\n\n          Yes: Re-type the password for your "
           "windows user. \n       Force: Schedule the task without verifying the correctness of "
           "your password.\n  Override: Schedule a backup job that will only run when you are "
           "logged in.\n      Cancel: Return to the page without saving changes.\n\nIf it does "
           "not accept your Windows password and you are sure it is correct and the password is "
           "not empty, you should first try using the Force button. Your windows password is "
           "required if you want to backup your data even when you are not logged in to your "
           "computer (this is a windows security requirement).\n\nYou may continue and schedule a "
           "backup job without entering a password (choose Override), but backups will only "
           "start if you are logged in (your computer can be in standby and it will start as "
           "long as your user was logged in when the computer entered standby).";
}

std::string Wrapped75(const std::string& text) {
    return WbxWrapText(text.c_str(), static_cast<int>(text.size()), 75, "\n");
}

// One answer of the password prompt.
struct PromptAnswer {
    const char* domain;
    const char* user;
    const char* password;
    bool runOnlyWhenLoggedOn = false;
    bool ok = true;
};

// What the prompt was offered.
struct PromptCall {
    int reserved;
    bool machineWide;
    std::string domain;
    std::string user;
};

class SchedulePassword : public ScheduleTest {
protected:
    void SetUp() override {
        ScheduleTest::SetUp();
        SetMachine("domain", "CORP");
        ASSERT_EQ(machine::SetUserPassword("alice", "right"), 0u);
        ASSERT_EQ(machine::SetUserPassword("bob", "bobs"), 0u);
        CrvClientSettingsSchedule& s = Daily(0, {1, 0, 0, 0});
        s.onlyIfLoggedOn = false;
    }

    // A prompt that gives the answers in order and records what it was offered; past the
    // script it cancels.
    CrvSchedulePasswordPrompt Prompt(const std::vector<PromptAnswer>& answers) {
        return [this, answers](int reserved, bool machineWide, std::string& domain,
                               std::string& user, std::string& password, bool& runOnly) {
            promptCalls.push_back({reserved, machineWide, domain, user});
            const size_t n = promptCalls.size() - 1;
            if (n >= answers.size() || !answers[n].ok) {
                return false;
            }
            domain = answers[n].domain;
            user = answers[n].user;
            password = answers[n].password;
            runOnly = answers[n].runOnlyWhenLoggedOn;
            return true;
        };
    }

    std::vector<PromptCall> promptCalls;
};

TEST_F(SchedulePassword, EachAnswerSchedulesWhatItSays) {
    constexpr uint32_t kWake = kTaskFlagSystemRequired | kTaskFlagInteractive;
    constexpr uint32_t kLoggedOn = kWake | kTaskFlagRunOnlyIfLoggedOn;
    struct Row {
        const char* what;
        bool withPrompt;
        std::vector<PromptAnswer> prompts;
        std::vector<int> answers;
        bool withUi;
        bool result;
        size_t questions;
        size_t promptCalls;
        // The task, when one is expected.
        bool task;
        const char* account;
        bool passwordGiven;
        uint32_t flags;
        const char* message;
        int64_t storedOnlyIfLoggedOn;
    } rows[] = {
        {"right password; the domain is the computer's",
         true,
         {{" pc1 ", "alice", "right"}},
         {},
         true,
         true,
         0,
         1,
         true,
         "alice",
         true,
         kWake,
         "",
         0},
        {"a domain account",
         true,
         {{"CORP", "bob", "bobs"}},
         {},
         true,
         true,
         0,
         1,
         true,
         "CORP\\bob",
         true,
         kWake,
         "",
         0},
        {"wrong, then closed",
         true,
         {{"PC1", "alice", "wrong"}},
         {},
         true,
         false,
         1,
         1,
         false,
         "",
         false,
         0,
         "",
         0},
        {"wrong, Cancel",
         true,
         {{"PC1", "alice", "wrong"}},
         {26},
         true,
         false,
         1,
         1,
         false,
         "",
         false,
         0,
         "",
         0},
        {"wrong, Yes, right",
         true,
         {{"PC1", "alice", "wrong"}, {"PC1", "alice", "right"}},
         {kYes},
         true,
         true,
         1,
         2,
         true,
         "alice",
         true,
         kWake,
         "",
         0},
        {"wrong, Yes, wrong, Cancel",
         true,
         {{"PC1", "alice", "wrong"}, {"PC1", "alice", "wrong2"}},
         {kYes},
         true,
         false,
         2,
         2,
         false,
         "",
         false,
         0,
         "",
         0},
        {"wrong, Force",
         true,
         {{"PC1", "alice", "wrong"}},
         {kForce},
         true,
         true,
         1,
         1,
         true,
         "alice",
         true,
         kWake,
         kForcedText,
         0},
        {"wrong, Override",
         true,
         {{"PC1", "alice", "wrong"}},
         {kOverride},
         true,
         true,
         1,
         1,
         true,
         "alice",
         false,
         kLoggedOn,
         "",
         1},
        {"the prompt is cancelled",
         true,
         {{"", "", "", false, /*ok=*/false}},
         {kYes},
         true,
         false,
         0,
         1,
         false,
         "",
         false,
         0,
         "",
         0},
        {"the prompt asks for a task only while logged on",
         true,
         {{"PC1", "alice", "", /*runOnlyWhenLoggedOn=*/true}},
         {},
         true,
         true,
         0,
         1,
         true,
         "alice",
         false,
         kLoggedOn,
         "",
         1},
        {"nobody to ask",
         true,
         {{"PC1", "alice", "wrong"}},
         {kForce},
         false,
         false,
         0,
         1,
         false,
         "",
         false,
         0,
         "",
         0},
        {"no prompt: the same password twice, then closed",
         false,
         {},
         {},
         true,
         false,
         1,
         0,
         false,
         "",
         false,
         0,
         "",
         0},
        // Forced without a password: the empty password is not checked and not given.
        {"no prompt, Force",
         false,
         {},
         {kForce},
         true,
         true,
         1,
         0,
         true,
         "alice",
         false,
         kWake,
         kForcedText,
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScriptedScheduleUi rowUi;
        rowUi.answers = row.answers;
        CrvSetScheduleUi(row.withUi ? &rowUi : nullptr);
        promptCalls.clear();
        settings.m_schedule[0].onlyIfLoggedOn = false;
        const CrvSchedulePasswordPrompt prompt = Prompt(row.prompts);
        message = "stale";
        EXPECT_EQ(settings.ScheduleSave(0, row.withPrompt ? &prompt : nullptr, /*withTask=*/true,
                                        message),
                  row.result)
            << settings.GetLastError();
        EXPECT_EQ(message, row.message);
        EXPECT_EQ(rowUi.questions.size(), row.questions);
        EXPECT_TRUE(rowUi.messages.empty());
        EXPECT_EQ(rowUi.waitDepth, 0);
        ASSERT_EQ(promptCalls.size(), row.promptCalls);
        for (const PromptCall& call : promptCalls) {
            EXPECT_EQ(call.reserved, 0);
            EXPECT_TRUE(call.machineWide);
        }
        if (!promptCalls.empty()) {
            // "." is offered as the computer's name.
            EXPECT_EQ(promptCalls[0].domain, "PC1");
            EXPECT_EQ(promptCalls[0].user, "alice");
        }
        if (row.task) {
            const machine::Task task = Stored(kTaskBase);
            EXPECT_EQ(task.Account(), row.account);
            EXPECT_EQ(task.PasswordGiven(), row.passwordGiven);
            EXPECT_EQ(task.Flags(), row.flags);
            EXPECT_EQ(Dword("Schedule", "OnlyIfLoggedOn"), row.storedOnlyIfLoggedOn);
            EXPECT_EQ(settings.m_schedule[0].onlyIfLoggedOn, row.storedOnlyIfLoggedOn != 0);
        } else {
            EXPECT_TRUE(TaskNames().empty());
        }
        machine::TaskScheduler::Delete(kTaskBase);
    }
}

TEST_F(SchedulePassword, TheQuestionNamesTheAccountAndCapsLock) {
    for (bool capsLock : {false, true}) {
        SCOPED_TRACE(capsLock ? "caps lock on" : "caps lock off");
        ScriptedScheduleUi rowUi;
        rowUi.capsLock = capsLock;
        CrvSetScheduleUi(&rowUi);
        const CrvSchedulePasswordPrompt prompt = Prompt({{"CORP", "bob", "wrong"}});
        promptCalls.clear();
        EXPECT_FALSE(settings.ScheduleSave(0, &prompt, /*withTask=*/true, message));
        ASSERT_EQ(rowUi.questions.size(), 1u);
        // A plain logon failure with nothing noted adds no details.
        EXPECT_EQ(rowUi.questions[0].text, Wrapped75(PasswordQuestion("CORP\\bob", capsLock, "")));
        EXPECT_EQ(rowUi.questions[0].style, 0x20u);
        EXPECT_EQ(rowUi.questions[0].labels, "Yes\nForce\nOverride\nCancel");
        EXPECT_EQ(rowUi.questions[0].text.find("Caps lock is on.") != std::string::npos, capsLock);
    }
}

TEST_F(SchedulePassword, WarningsOfTheLogonCheckAreTheQuestionsDetails) {
    // Not elevated: the privileges of the logon check cannot be had. Per-user settings, which
    // such a process may write.
    CrvClientSettingsStorageRegistry perUser;
    ASSERT_TRUE(OpenDefault(perUser, CrvSettingsHiveMode::kGivenHive));
    ASSERT_TRUE(settings.Init(kInstalledPath, &perUser));
    SetMachine("elevated", "0");
    CrvSetScheduleUi(&ui);
    const CrvSchedulePasswordPrompt prompt = Prompt({{"PC1", "alice", "wrong"}});
    EXPECT_FALSE(settings.ScheduleSave(0, &prompt, /*withTask=*/true, message));
    // Every process holds SeChangeNotifyPrivilege; the other two need elevation.
    const std::string warnings =
        "Warning: the program could not acquire the SE_TCB_NAME "
        "privilege to check the windows credentials: 1300; Warning: the program could not acquire "
        "the SE_ASSIGNPRIMARYTOKEN_NAME privilege to check the windows credentials: 1300; ";
    ASSERT_EQ(ui.questions.size(), 1u);
    EXPECT_EQ(ui.questions[0].text,
              Wrapped75(PasswordQuestion("alice", false, "\n\n[" + warnings + "]\n\n")));
    EXPECT_TRUE(TaskNames().empty());
    perUser.CloseKeys();
}

} // namespace
