// Backup schedules of the settings container: their values, and the scheduled task (or the
// supervisor service with its wake-up task) that carries each of them out.
#define CRV_UNIT_FILE "src/CorvaneStore/Client/Crv-Client-Settings.cpp"

#include "CorvaneStore/Client/Crv-Client-Settings.h"

#include "CorvaneStore/Client/Crv-Client-Settings-Internal.h"
#include "CorvaneStore/Client/Crv-Client-Supervisor-Service.h"
#include "CorvaneStore/Common/Crv-BrandKeys.h"
#include "CorvaneStore/Common/Crv-StringTable.h"
#include "platform/WbxProcess.h"
#include "platform/WbxRandom.h"
#include "platform/WbxSystemErrors.h"

#include "machine/system.h"
#include "machine/unicode.h"
#include "platform/WbxText.h"

#include <ctime>

namespace {

// The interface set through CrvSetScheduleUi; while it is null, messages fall back to the settings
// message hook and there is no wait cursor or caps-lock check.
CrvScheduleUi* g_scheduleUi = nullptr;

// Bounds on runs per day: at least one, at most one per minute of a day.
constexpr int32_t kMinRunsPerDay = 1;
constexpr int32_t kMaxRunsPerDay = 1440;
// "Frequency" when absent, to tell an unconfigured schedule from one set to "not scheduled".
constexpr uint32_t kFrequencyAbsent = static_cast<uint32_t>(-5);
constexpr int64_t kSecondsPerDay = 24 * 60 * 60;

// Timeout handed to the supervisor service's Install and Start calls.
constexpr uint32_t kServiceTimeoutMs = 20000;
constexpr uint32_t kMaxRunTimeUnlimited = 0xFFFFFFFF;
// System error codes compared against results: access denied ends the service path with the
// privileges message, logon failure puts only the recorded text into the password question, and
// privilege not held lets the password check go on with a warning.
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorLogonFailure = 1326;
constexpr uint32_t kErrorPrivilegeNotHeld = 1314;
// How a supervisor service that cannot log on (1069) shows in a return code's one-line text.
constexpr const char* kServiceLogonFailureMark = "[1069";
// Windows names the local system account without regard to case.
constexpr const char* kSystemAccount = "SYSTEM";

constexpr const char* kTaskComment = "Encrypt and backup your data to our Internet servers.";
constexpr const char* kWakeTaskComment = "Wakes up the computer so the backup can start.";
// Appended to the backup worker's parameters for the wake task, so that run differs from a backup
// run only by this switch.
constexpr const char* kWakeSwitch = " --wake-for-scheduled-backup-to-start";

constexpr const char* kAccessRightsText = "You do not have the necessary access rights to schedule "
                                          "a task (failed to determine user name and domain).";
constexpr const char* kServicePrivilegesText =
    "You do not have the privileges to create and schedule the supervisor service.\n"
    "Please uncheck the \"Use supervisor service for scheduling\" option and try again.\n\n"
    " Details of error:\n  ";
constexpr const char* kForcedTaskText =
    "You should verify that task that was forced to be created will actually work. To do this, "
    "open the Scheduled Tasks window using the Windows Control Panel, right click on the task and "
    "choose Run. If the backup fails to start, then forcing the task to be scheduled did not work "
    "and you should try using the Override button instead.";
// Button labels in order; the answers for them count up from kCrvBoxCustomButton1, so the three
// constants below must follow this label order.
constexpr const char* kPasswordButtons = "Yes\nForce\nOverride\nCancel";
constexpr int kAnswerYes = kCrvBoxCustomButton1;
constexpr int kAnswerForce = kCrvBoxCustomButton1 + 1;
constexpr int kAnswerOverride = kCrvBoxCustomButton1 + 2;

struct Privilege {
    const char* name;
    const char* warning;
};
// Privileges enabled before a password is checked with a batch logon; failing to enable one only
// adds its warning to the error text.
constexpr Privilege kLogonCheckPrivileges[] = {
    {"SeChangeNotifyPrivilege", "Warning: the program could not acquire the SE_CHANGE_NOTIFY_NAME "
                                "privilege to check the windows credentials: "},
    {"SeTcbPrivilege",
     "Warning: the program could not acquire the SE_TCB_NAME privilege to check the windows "
     "credentials: "},
    {"SeAssignPrimaryTokenPrivilege", "Warning: the program could not acquire the "
                                      "SE_ASSIGNPRIMARYTOKEN_NAME privilege to check the windows "
                                      "credentials: "},
};

// Plain messages go to the installed interface, else to the settings message hook; nobody has
// to answer them.
void ShowMessage(const std::string& text, uint32_t style) {
    if (g_scheduleUi) {
        g_scheduleUi->ShowMessage(text, style);
    } else {
        CrvShowSettingsMessage(text);
    }
}

// Shows the busy cursor for its lifetime. It keeps the interface it started with, so the end call
// reaches the same one even if CrvSetScheduleUi changes it meanwhile.
class WaitCursor {
public:
    WaitCursor() : m_ui(g_scheduleUi) {
        if (m_ui) {
            m_ui->BeginWaitCursor();
        }
    }
    ~WaitCursor() {
        if (m_ui) {
            m_ui->EndWaitCursor();
        }
    }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    CrvScheduleUi* m_ui;
};

std::string Wrap(const std::string& text, int width) {
    return WbxWrapText(text.c_str(), static_cast<int>(text.size()), width, "\n");
}

std::string CodeAndText(uint32_t code) {
    return std::to_string(code) + ": " + WbxGetSystemErrorText(code);
}

std::string AccountOf(const std::string& domain, const std::string& user) {
    return domain == "." ? user : domain + "\\" + user;
}

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Advances one calendar day. An out-of-range month is treated as January, which also keeps the
// table index valid; day 31 of month 12 rolls to day 1 of month 1 of the next year, and day 28 of
// month 2 goes to day 29 only in a leap year.
CrvDate NextDay(CrvDate date) {
    static const uint8_t kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int month = date.month >= 1 && date.month <= 12 ? date.month : 1;
    const int last = kDaysInMonth[month - 1] + (month == 2 && IsLeapYear(date.year) ? 1 : 0);
    if (date.day < last) {
        ++date.day;
    } else if (month < 12) {
        date.day = 1;
        date.month = static_cast<uint8_t>(month + 1);
    } else {
        date.day = 1;
        date.month = 1;
        ++date.year;
    }
    return date;
}

// Sunday = 0.
uint16_t WeekdayOf(const CrvDate& date) {
    // Month offsets for a weekday formula that counts January and February as the end of the
    // previous year, which is why y is one less for those months.
    static const int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    const int month = date.month >= 1 && date.month <= 12 ? date.month : 1;
    const int y = date.year - (month < 3 ? 1 : 0);
    return static_cast<uint16_t>((y + y / 4 - y / 100 + y / 400 + kOffsets[month - 1] + date.day) %
                                 7);
}

// The local calendar date; all zero when the clock cannot be read.
CrvDate LocalToday() {
    CrvDate today;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (now != static_cast<std::time_t>(-1) && localtime_r(&now, &local) != nullptr) {
        today.year = static_cast<uint16_t>(local.tm_year + 1900);
        today.month = static_cast<uint8_t>(local.tm_mon + 1);
        today.day = static_cast<uint8_t>(local.tm_mday);
    }
    return today;
}

// Deletion is tried without checking whether a task of that name exists, and its result is
// dropped.
void DeleteTaskIgnoringOutcome(const std::string& name) {
    CScheduledTask task;
    task.DeleteTask(name);
}

} // namespace

// Installs or, with null, removes the interface used for messages, the wait cursor, the caps-lock
// check and the password question.
void CrvSetScheduleUi(CrvScheduleUi* ui) {
    g_scheduleUi = ui;
}

CrvScheduleUi* CrvGetScheduleUi() {
    return g_scheduleUi;
}

// ---- Values ----

void CrvClientSettingsSchedule::ClampRunsPerDay() {
    if (runsPerDay < kMinRunsPerDay) {
        runsPerDay = kMinRunsPerDay;
    } else if (runsPerDay > kMaxRunsPerDay) {
        runsPerDay = kMaxRunsPerDay;
    }
}

// Loads each destination's schedule from its own category and returns false at the first
// destination where any load fails; destinations after it keep their previous values.
bool CrvClientSettings::ScheduleLoad() {
    bool ok = true;
    for (uint32_t d = 0; d < kCrvDestinationCount && ok; ++d) {
        const std::string category = GetDestinationCategory("Schedule", d);
        CrvClientSettingsSchedule& schedule = m_schedule[d];
        uint32_t probe = 0;
        // A first read with the sentinel as default: when Frequency is absent the probe equals
        // kFrequencyAbsent and the schedule is marked unconfigured. A failed read leaves
        // unconfigured as it was, but its failure is still counted below.
        CrvSettingsResult result = LoadInt(category, "Frequency", probe, kFrequencyAbsent);
        if (result != kCrvSettingsFailed) {
            schedule.unconfigured = probe == kFrequencyAbsent;
        }
        CrvTime fallback;
        const CrvDateTime brandTime = CrvGetBrandStrings().GetDateTime(
            "default-cfg-schedule-time", /*withDate=*/false, /*withTime=*/true, CrvDateTime{});
        // With no brand time a random default is drawn: the hour is (r0 % 10 + 20) % 24, so it
        // falls in 20..23 or 0..5 (r0 = 7 gives 3), and the minute is r1 % 60.
        if (brandTime.time == CrvTime{}) {
            uint8_t random[2] = {0, 0};
            WbxGetRandomBytes(sizeof random, random);
            fallback.hour = static_cast<uint8_t>((random[0] % 10 + 20) % 24);
            fallback.minute = static_cast<uint8_t>(random[1] % 60);
        } else {
            fallback = brandTime.time;
        }
        // Only kCrvSettingsFailed clears ok; every other result lets loading go on.
        const auto failed = [&](CrvSettingsResult r) {
            if (r == kCrvSettingsFailed) {
                ok = false;
            }
        };
        int32_t frequency = 0;
        failed(result);
        // Frequency is read again, limited to 0..2: SaveTask deletes the task for 0, and
        // BuildTriggers makes weekly triggers for 2 and daily ones otherwise.
        failed(LoadIntInRange(category, "Frequency", frequency, 0, 0, 2));
        schedule.frequency = static_cast<uint32_t>(frequency);
        failed(LoadTime(category, "Time", schedule.time, fallback));
        // The brand's per-destination default applies when NumPerDay is absent, and a brand value
        // below 1 becomes 1. Stored values outside 1..1440 are clamped only after loading.
        const int brandRuns = CrvSettingDefaultInt("Schedule", "NumPerDay", static_cast<int>(d));
        uint32_t runs = 0;
        failed(LoadInt(category, "NumPerDay", runs,
                       static_cast<uint32_t>(brandRuns >= 1 ? brandRuns : 1)));
        schedule.runsPerDay = static_cast<int32_t>(runs);
        failed(LoadBinary(category, "DayList", sizeof schedule.days, schedule.days, 1,
                          /*fillAllWhenShort=*/true));
        failed(LoadBool(category, "WakeComputer", schedule.wakeComputer,
                        CrvSettingDefaultFlag("Schedule", "WakeComputer", static_cast<int>(d))));
        failed(LoadBool(category, "OnlyIfLoggedOn", schedule.onlyIfLoggedOn,
                        CrvSettingDefaultFlag("Schedule", "OnlyIfLoggedOn", static_cast<int>(d))));
        const CrvBrandSettingDefault* service =
            CrvFindBrandSettingDefault("Schedule", "ViaNTService", static_cast<int>(d));
        // The default comes from the brand key listed for this destination, falling back to on for
        // Windows NT and off elsewhere.
        failed(LoadBool(category, "ViaNTService", schedule.viaSupervisorService,
                        CrvGetBrandStrings().GetInt(service ? service->brandKey : "",
                                                    WbxIsWindowsNT() ? 1 : 0) != 0));
        if (!ok) {
            return false;
        }
        // This also fires when a stored time happens to equal the fallback; writing it again
        // changes nothing then.
        if (schedule.time == fallback) {
            // A random default must stay the same on the next load.
            SaveTime(category, "Time", schedule.time);
            Flush();
        }
        // Clamping comes after the save-back, so an out-of-range NumPerDay stays stored until the
        // next ScheduleSave; in memory, 0 becomes 1.
        schedule.ClampRunsPerDay();
    }
    return ok;
}

// Stores the schedule of one destination and, when withTask is set, creates, replaces or removes
// the task that runs it. message receives text the caller should show, such as the forced-task
// advice or the supervisor service's logon problem.
bool CrvClientSettings::ScheduleSave(uint32_t destination, const CrvSchedulePasswordPrompt* prompt,
                                     bool withTask, std::string& message) {
    if (destination >= kCrvDestinationCount) {
        return false;
    }
    message.clear();
    CrvClientSettingsSchedule& schedule = m_schedule[destination];
    // Saving marks the schedule configured and clamps runs first, so the stored NumPerDay is
    // always within 1..1440.
    schedule.unconfigured = false;
    schedule.ClampRunsPerDay();
    const std::string category = GetDestinationCategory("Schedule", destination);
    bool ok = true;
    const auto note = [&](CrvSettingsResult r) {
        if (r == kCrvSettingsFailed) {
            ok = false;
        }
    };
    note(SaveInt(category, "Frequency", schedule.frequency));
    note(SaveTime(category, "Time", schedule.time));
    note(SaveInt(category, "NumPerDay", static_cast<uint32_t>(schedule.runsPerDay)));
    note(SaveBinary(category, "DayList", sizeof schedule.days, schedule.days));
    note(SaveBool(category, "WakeComputer", schedule.wakeComputer));
    note(SaveBool(category, "OnlyIfLoggedOn", schedule.onlyIfLoggedOn));
    note(SaveBool(category, "ViaNTService", schedule.viaSupervisorService));
    // Every save is attempted even after one fails; the result is false if any of them or the
    // flush failed, and no task is touched then.
    note(Flush());
    if (!ok) {
        return false;
    }
    if (!withTask) {
        return true;
    }

    std::string user, domain;
    // Task names include the account, so without the current user name no task can be named.
    if (WbxGetCurrentUserName(user, domain) != 0) {
        ShowMessage(kAccessRightsText, kCrvBoxOk);
        return false;
    }
    const bool machineWide = IsMachineWide();
    const uint32_t profileId = m_storage ? m_storage->GetProfileId() : 0;
    const std::string taskName =
        CrvClientSettingsSchedule::BuildTaskName(machineWide, domain, user, destination, profileId);
    if (taskName.empty()) {
        AddError("Settings::ScheduleSave failed: Failed to get task base name.");
        return false;
    }
    // The name the task would carry under the other scope, so SaveTask can remove it.
    const std::string alternativeTaskName = CrvClientSettingsSchedule::BuildTaskName(
        !machineWide, domain, user, destination, profileId);
    const std::string program = CrvScheduledProgramPath(
        CrvGetBrandStrings(), kCrvBrandExeBackupWorker, m_settingsDataFolder);
    const std::string parameters =
        CrvClientSettingsSchedule::BuildParameters(destination, profileId);

    // Remembered so that only flags SaveTaskLogic changed are written back.
    const bool onlyIfLoggedOnBefore = schedule.onlyIfLoggedOn;
    const bool viaServiceBefore = schedule.viaSupervisorService;
    schedule.m_errorText.clear();
    std::string taskMessage;
    const bool done =
        schedule.SaveTaskLogic(m_settingsDataFolder, program, parameters, kTaskComment, taskName,
                               alternativeTaskName, prompt, machineWide, taskMessage);
    // message is passed on even when scheduling fails.
    message = taskMessage;
    if (!done) {
        return false;
    }
    // The system may have forced these; the stored values must say what the task does.
    if (schedule.onlyIfLoggedOn != onlyIfLoggedOnBefore) {
        SaveBool(category, "OnlyIfLoggedOn", schedule.onlyIfLoggedOn);
    }
    if (schedule.viaSupervisorService != viaServiceBefore) {
        SaveBool(category, "ViaNTService", schedule.viaSupervisorService);
    }
    Flush();
    return true;
}

// ---- Task name, command and triggers ----

std::string CrvClientSettingsSchedule::BuildTaskName(bool machineWide, const std::string& domain,
                                                     const std::string& user, uint32_t destination,
                                                     uint32_t profileId) {
    // An empty user gives an empty name, which ScheduleSave treats as failure.
    if (user.empty()) {
        return std::string();
    }
    std::string name = CrvGetBrandStrings().GetString(kCrvBrandScheduledTaskName, "");
    if (!machineWide) {
        name += " for " + AccountOf(domain, user);
    }
    // Destination 0 keeps the plain name, while 1 and 2 add their destination names; per-user
    // tasks also carry the account.
    if (destination == 1 || destination == 2) {
        name += " (" + CrvClientSettings::GetDestinationName(destination) + ")";
    }
    if (profileId != 0) {
        name += " (Profile " + std::to_string(profileId) + ")";
    }
    // Backslashes become "--", so an account DOMAIN\USER shows in the name as DOMAIN--USER.
    std::string out;
    for (char c : name) {
        if (c == '\\') {
            out += "--";
        } else {
            out += c;
        }
    }
    return out;
}

std::string CrvClientSettingsSchedule::BuildParameters(uint32_t destination, uint32_t profileId) {
    // Example: destination 2 and profile 4 give --not-attended "**--profileid=4**"
    // "**--server-idx=2**"; destination 0 and profile 0 add nothing.
    std::string parameters = "--not-attended";
    if (profileId != 0) {
        parameters += " \"**--profileid=" + std::to_string(profileId) + "**\"";
    }
    if (destination != 0) {
        parameters += " \"**--server-idx=" + std::to_string(destination) + "**\"";
    }
    return parameters;
}

std::vector<CScheduledTask::Trigger>
CrvClientSettingsSchedule::BuildTriggers(const CrvDate& today) const {
    // Clamped here as well, since the method is const and cannot rely on an earlier
    // ClampRunsPerDay.
    int64_t runs = runsPerDay;
    runs = runs < kMinRunsPerDay ? kMinRunsPerDay : runs > kMaxRunsPerDay ? kMaxRunsPerDay : runs;
    // Each nonzero entry of days sets the bit of the same index in the weekly mask; the mask is
    // used only when frequency is 2.
    uint16_t weekdays = 0;
    for (int day = 0; day < 7; ++day) {
        if (days[day] != 0) {
            weekdays = static_cast<uint16_t>(weekdays | (1u << day));
        }
    }
    // Seconds count toward the offsets, but triggers carry only hour and minute, so 22:00:30
    // starts at 22:00.
    const int64_t first = time.hour * 3600 + time.minute * 60 + time.second;
    std::vector<CScheduledTask::Trigger> triggers;
    triggers.reserve(static_cast<size_t>(runs));
    // Runs are spread evenly from the first time. With 3 runs at 22:00 the offsets are 0, 28800
    // and 57600 seconds: 79200 stays today at 22:00, 108000 becomes 06:00 on the next day, and
    // 136800 becomes 14:00 on the next day.
    for (int64_t i = 0; i < runs; ++i) {
        // Each offset from the first run is taken whole, so no rounding adds up over the day.
        int64_t start = first + i * kSecondsPerDay / runs;
        CrvDate date = today;
        // Starts past midnight move to the next calendar day counted from the local date passed
        // in, so NextDay handles month and year ends.
        for (; start >= kSecondsPerDay; start -= kSecondsPerDay) {
            date = NextDay(date);
        }
        CScheduledTask::Trigger trigger;
        trigger.start.wYear = date.year;
        trigger.start.wMonth = date.month;
        trigger.start.wDay = date.day;
        trigger.start.wDayOfWeek = WeekdayOf(date);
        trigger.start.wHour = static_cast<uint16_t>(start / 3600);
        trigger.start.wMinute = static_cast<uint16_t>(start / 60 % 60);
        if (frequency == 2) {
            trigger.repetition = CScheduledTask::Trigger::kWeekly;
            trigger.weekdayMask = weekdays;
        } else {
            trigger.repetition = CScheduledTask::Trigger::kDaily;
        }
        triggers.push_back(trigger);
    }
    return triggers;
}

// ---- Scheduling ----

bool CrvClientSettingsSchedule::SaveTaskLogic(
    const std::string& settingsDataFolder, const std::string& program,
    const std::string& parameters, const std::string& comment, const std::string& taskName,
    const std::string& alternativeTaskName, const CrvSchedulePasswordPrompt* prompt,
    bool machineWide, std::string& message) {
    // Calls SaveTask until the task is created or the user gives up. The first attempt uses no
    // password; when it fails for a bad password, later attempts ask through prompt and, after a
    // further failure, offer Yes, Force, Override or Cancel.
    message.clear();
    std::string user, domain;
    if (uint32_t error = WbxGetCurrentUserName(user, domain)) {
        ShowMessage(kAccessRightsText, kCrvBoxOk);
        m_errorText +=
            "Schedule::SaveTaskLogic failed: WbxGetCurrentUserName failed: " + CodeAndText(error) +
            "; ";
        return false;
    }
    const bool nt = WbxIsWindowsNT();
    // Off Windows NT the supervisor service is never used.
    if (!nt) {
        viaSupervisorService = false;
    }

    // The service is set up with no password or account; SaveTask takes its service branch because
    // viaSupervisorService is set.
    if (viaSupervisorService) {
        bool badPassword = false;
        uint32_t errorCode = 0;
        if (!SaveTask(settingsDataFolder, program, parameters, comment, taskName,
                      alternativeTaskName, /*password=*/"", /*onlyIfLoggedOnRequest=*/true,
                      badPassword, errorCode, /*domain=*/"", /*userName=*/"", /*force=*/true)) {
            if (errorCode == kErrorAccessDenied) {
                ShowMessage(kServicePrivilegesText + m_errorText, kCrvBoxIconExclamation);
                return false;
            }
            // A service logon failure still counts as done: the recorded text goes back in message
            // for the caller to show.
            if (m_errorText.find(kServiceLogonFailureMark) != std::string::npos) {
                // The service is in place; the user has to give it an account that can log on.
                message = m_errorText;
                return true;
            }
            ShowMessage(m_errorText, kCrvBoxIconExclamation);
            return false;
        }
    }

    // Used to show the local domain as the computer name in the prompt and to map that name back
    // to ".".
    std::string computer;
    if (WbxGetComputerName(computer) != 0) {
        computer.clear();
    }
    std::string password;
    bool first = true;
    bool override = false;
    bool force = false;
    for (;;) {
        // No prompt on the first attempt or right after Force or Override; the password from the
        // last prompt is reused then.
        if (!first && nt && prompt && *prompt) {
            std::string shownDomain = domain == "." && !computer.empty() ? computer : domain;
            bool runOnlyWhenLoggedOn = false;
            if (!(*prompt)(0, machineWide, shownDomain, user, password, runOnlyWhenLoggedOn)) {
                return false;
            }
            WbxTrim(shownDomain);
            // An empty domain or the local computer name is kept as ".", the form AccountOf and
            // the logon calls receive for the local machine.
            if (shownDomain.empty() ||
                (!computer.empty() && machine::NamesEqual(shownDomain, computer))) {
                shownDomain = ".";
            }
            domain = shownDomain;
            // Choosing run-only-when-logged-on in the prompt works like Override.
            if (runOnlyWhenLoggedOn) {
                override = true;
            }
        }

        bool badPassword = false;
        uint32_t errorCode = 0;
        bool saved = false;
        {
            WaitCursor wait;
            m_errorText.clear();
            saved = SaveTask(settingsDataFolder, program, parameters, comment, taskName,
                             alternativeTaskName, password, override, badPassword, errorCode,
                             domain, user, force);
        }
        if (saved) {
            return true;
        }

        // Failures other than a bad password, or any failure off Windows NT, end the loop at once
        // with the system's error text.
        if (!badPassword || !nt) {
            std::string text = "The system failed to schedule the task";
            text += errorCode != 0 ? ": " + WbxFormat(0, "0x%.8X: ", errorCode) +
                                         WbxGetSystemErrorText(errorCode)
                                   : std::string(": (unknown reason).");
            m_errorText += text + "; ";
            ShowMessage(
                Wrap(text + "\n\nPlease verify that the windows task scheduler service is running.",
                     60),
                kCrvBoxOk);
            return false;
        }
        // A bad-password failure on an attempt made without prompting goes straight to the prompt,
        // without the question.
        if (first) {
            first = false;
            continue;
        }

        // For a logon failure only the recorded text is added; other codes add their number and
        // system text too.
        std::string details;
        if (errorCode == kErrorLogonFailure) {
            if (!m_errorText.empty()) {
                details = "\n\n[" + m_errorText + "]\n\n";
            }
        } else {
            details = "\n\n(" + WbxFormat(0, "0x%.8X: ", errorCode) +
                      WbxGetSystemErrorText(errorCode) + "; " + m_errorText + ")\n\n";
        }
        const bool capsLock = g_scheduleUi && g_scheduleUi->IsCapsLockOn();
        const std::string text =
            "The password that you specified for the windows user " + AccountOf(domain, user) +
            " is incorrect or could not be verified. Remember that your windows password is case "
            "sensitive. " +
            (capsLock ? "\n\nCaps lock is on. Having caps lock on may have caused you to type "
                        "your password incorrectly."
                      : "") +
            details +
            "\n\nWould you like to try again?\n\n          Yes: Re-type the password for your "
            "windows user. \n       Force: Schedule the task without verifying the correctness "
            "of your password."
            "\n  Override: Schedule a backup job that will only run when you are logged in."
            "\n      Cancel: Return to the page without saving changes.\n\n"
            "If it does not accept your Windows password and you are sure it is correct and the "
            "password is not empty, you should first try using the Force button. Your windows "
            "password is required if you want to backup your data even when you are not logged "
            "in to your computer (this is a windows security requirement).\n\nYou may continue "
            "and schedule a backup job without entering a password (choose Override), but "
            "backups will only start if you are logged in (your computer can be in standby and "
            "it will start as long as your user was logged in when the computer entered "
            "standby).";
        // Nobody to ask (a script, a test): the question is answered as Cancel.
        const int answer = g_scheduleUi ? g_scheduleUi->ShowCustomButtons(
                                              Wrap(text, 75), kCrvBoxIconQuestion, kPasswordButtons)
                                        : 0;
        // Yes prompts again with force off; Force skips the password check on the next attempt and
        // returns the advice text on success; Override creates a task that runs only while the
        // user is logged on.
        if (answer == kAnswerYes) {
            force = false;
            message.clear();
        } else if (answer == kAnswerForce) {
            force = true;
            first = true;
            message = kForcedTaskText;
        } else if (answer == kAnswerOverride) {
            override = true;
            first = true;
            message.clear();
        } else {
            message.clear();
            return false;
        }
    }
}

bool CrvClientSettingsSchedule::SaveTask(const std::string& settingsDataFolder,
                                         const std::string& program, const std::string& parameters,
                                         const std::string& comment, const std::string& taskName,
                                         const std::string& alternativeTaskName,
                                         const std::string& password, bool onlyIfLoggedOnRequest,
                                         bool& badPassword, uint32_t& errorCode,
                                         const std::string& domain, const std::string& userName,
                                         bool force) {
    // Creates, replaces or deletes the task for one schedule. On failure it returns false with
    // errorCode and m_errorText set; badPassword is set only when a batch logon with the given
    // password fails.
    badPassword = false;
    errorCode = 0;
    ClampRunsPerDay();
    std::string user = userName;
    std::string accountDomain = domain;
    // Missing account parts are filled from the current user, as for the service path, which
    // passes both empty.
    if (accountDomain.empty() || user.empty()) {
        if (uint32_t error = WbxGetCurrentUserName(user, accountDomain)) {
            m_errorText +=
                "Schedule::SaveTask failed: WbxGetCurrentUserName failed: " + CodeAndText(error) +
                "; ";
            return false;
        }
    }
    const std::string account = AccountOf(accountDomain, user);

    // A change between per-user and machine-wide settings must leave no stale task behind.
    DeleteTaskIgnoringOutcome(alternativeTaskName);
    const bool nt = WbxIsWindowsNT();
    if (!nt) {
        viaSupervisorService = false;
    }
    // Frequency 0 means no schedule: the task is removed and that counts as success.
    if (frequency == 0) {
        DeleteTaskIgnoringOutcome(taskName);
        return true;
    }
    const std::vector<CScheduledTask::Trigger> triggers = BuildTriggers(LocalToday());

    // The service path replaces the backup task with a wake-only task, or with none when
    // wakeComputer is off.
    if (viaSupervisorService) {
        DeleteTaskIgnoringOutcome(taskName);
        CrvClientSupervisorService service(settingsDataFolder);
        CrvRetCode rc = service.Install(kServiceTimeoutMs);
        if (rc.IsFailure()) {
            errorCode = rc.systemError;
            m_errorText += "Failed to install supervisor service: " + rc.ToString() + "; ";
            return false;
        }
        {
            WaitCursor wait;
            rc = service.Start(kServiceTimeoutMs);
        }
        if (rc.IsFailure()) {
            errorCode = rc.systemError;
            m_errorText += "Failed to start the supervisor service: " + rc.ToString() + "; ";
            return false;
        }
        // onlyIfLoggedOn is cleared here, and ScheduleSave writes that change back.
        onlyIfLoggedOn = false;
        if (wakeComputer) {
            // The service runs the backups; this task only wakes the computer for them.
            CScheduledTask task;
            for (const CScheduledTask::Trigger& trigger : triggers) {
                task.AddTrigger(trigger);
            }
            task.SetProgram(program);
            task.SetParameters(parameters + kWakeSwitch);
            task.SetComment(kWakeTaskComment);
            task.SetAccountName(kSystemAccount);
            task.SetMaxRunTime(kMaxRunTimeUnlimited);
            // If creating the wake task with only the system-required flag fails, it is tried once
            // more with run-only-if-logged-on added.
            HRESULT hr = task.CreateTask(taskName, /*failIfExists=*/false, kTaskFlagSystemRequired);
            if (hr != 0) {
                hr = task.CreateTask(taskName, /*failIfExists=*/false,
                                     kTaskFlagSystemRequired | kTaskFlagRunOnlyIfLoggedOn);
            }
            if (hr != 0) {
                m_errorText += WbxFormat(0, "Windows task scheduler failed: HRESULT = %8X; ",
                                         static_cast<uint32_t>(hr));
                return false;
            }
        }
        return true;
    }

    // The stored preference sets the starting flag; off Windows NT no account or password is set
    // on the task.
    uint32_t flags = onlyIfLoggedOn ? kTaskFlagRunOnlyIfLoggedOn : 0;
    std::string taskPassword = password;
    CScheduledTask task;
    if (nt) {
        if (onlyIfLoggedOnRequest || onlyIfLoggedOn) {
            // A task that runs only while the user is logged on needs no password.
            taskPassword.clear();
            flags = kTaskFlagRunOnlyIfLoggedOn;
        } else {
            // Warnings only: a privilege that cannot be enabled does not stop the check.
            for (const Privilege& privilege : kLogonCheckPrivileges) {
                if (uint32_t error = machine::EnablePrivilege(privilege.name)) {
                    m_errorText += privilege.warning + std::to_string(error) + "; ";
                }
            }
            // Force skips the batch logon check. A failure marks a bad password unless the error
            // is privilege not held, which only adds a warning and goes on.
            if (!force) {
                const uint32_t error = machine::LogonUser(user, accountDomain, taskPassword,
                                                          machine::LogonType::kBatch);
                if (error != 0) {
                    errorCode = error;
                    if (error != kErrorPrivilegeNotHeld) {
                        badPassword = true;
                        return false;
                    }
                    m_errorText +=
                        "Warning: the program could not acquire the privilege to check the "
                        "windows credentials; ";
                }
            }
            if (taskPassword.empty() &&
                machine::LogonUser(user, accountDomain, taskPassword,
                                   machine::LogonType::kInteractive) != 0 &&
                !force) {
                // Without a password that logs on, the task can run only in the user's session.
                flags = kTaskFlagRunOnlyIfLoggedOn;
            }
        }
        task.SetAccountName(account);
        task.SetPassword(taskPassword);
    }
    for (const CScheduledTask::Trigger& trigger : triggers) {
        task.AddTrigger(trigger);
    }
    task.SetProgram(program);
    task.SetParameters(parameters);
    task.SetComment(comment);
    task.SetMaxRunTime(kMaxRunTimeUnlimited);
    // Every task created below is interactive; wakeComputer adds system-required.
    if (wakeComputer) {
        flags |= kTaskFlagSystemRequired;
    }
    const HRESULT hr =
        task.CreateTask(taskName, /*failIfExists=*/false, flags | kTaskFlagInteractive);
    // The HRESULT itself becomes errorCode, so SaveTaskLogic shows it in hexadecimal like a system
    // error.
    if (hr != 0) {
        errorCode = static_cast<uint32_t>(hr);
        m_errorText += WbxFormat(0, "Windows task scheduler failed: HRESULT = %8X; ",
                                 static_cast<uint32_t>(hr));
        return false;
    }
    // When flags ended with run-only-if-logged-on although the schedule did not ask for it,
    // onlyIfLoggedOn is set to match; it is never cleared here.
    if (!onlyIfLoggedOn && (flags & kTaskFlagRunOnlyIfLoggedOn) != 0) {
        onlyIfLoggedOn = true;
    }
    return true;
}
