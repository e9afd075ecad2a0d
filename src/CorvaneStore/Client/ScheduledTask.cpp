/*
 * Creates and deletes scheduler work items for a CScheduledTask. Its program, parameters, working
 * directory, comment, account, flags, run-time limit and triggers are written into a new item in a
 * fixed order, stopping at the first step that fails. Both operations first clear the last error
 * and then record any failure through Fail, so the stored message and HRESULT describe only the
 * latest call. The anonymous helpers wrap the machine task API in HRESULT-returning calls. They
 * also convert each stored trigger (start and optional end, repetition, weekdays) into the
 * machine's trigger form, working out a weekday when the caller gave none.
 */
#include "CorvaneStore/Client/ScheduledTask.h"

#include "machine/system.h"
#include "machine/tasks.h"
#include "machine/unicode.h"
#include "platform/WbxProcess.h"

// This is the failure message used when CreateScheduler reports kHrClassNotRegistered.
const char* const kCrvTaskSchedulerNotInstalledText =
    "The task scheduler is not installed.\n\n"
    "If you are running 95 or NT 4 with IE 4, you must install the task scheduler\n"
    "from the IE components install page on Microsoft's web site or the IE CD.\n\n"
    "If you're on 98, NT 5, or 95/NT 4 with IE 5, then something is wrong\n"
    "with your installation because the scheduler should always be installed.\n\n"
    "Note that this program does not work with the \"AT\" service, which is\n"
    "the default scheduler on NT 4 and earlier.\n";

namespace {

constexpr const char* kSystemAccount = "System";

// The scheduler and work-item calls with the results the COM interfaces give. The machine's
// setters cannot fail; they keep the HRESULT form so every step reads the same.
class WorkItem {
public:
    // Only checks that the scheduler class can be used; nothing is created or held, so each
    // operation calls it again.
    static HRESULT CreateScheduler() {
        return machine::IsFunctionAvailable("CTaskScheduler") ? 0 : kHrClassNotRegistered;
    }
    HRESULT New(const std::string& name) {
        return machine::TaskScheduler::NewWorkItem(name, m_task);
    }
    HRESULT SetApplicationName(const std::string& v) {
        return Set(&machine::Task::SetApplicationName, v);
    }
    HRESULT SetParameters(const std::string& v) { return Set(&machine::Task::SetParameters, v); }
    HRESULT SetWorkingDirectory(const std::string& v) {
        return Set(&machine::Task::SetWorkingDirectory, v);
    }
    HRESULT SetComment(const std::string& v) { return Set(&machine::Task::SetComment, v); }
    HRESULT SetAccountInformation(const std::string& account, const char* password) {
        m_task.SetAccountInformation(account, password);
        return 0;
    }
    HRESULT SetFlags(uint32_t flags) {
        m_task.SetFlags(flags);
        return 0;
    }
    HRESULT SetMaxRunTime(uint32_t milliseconds) {
        m_task.SetMaxRunTime(milliseconds);
        return 0;
    }
    HRESULT CreateTrigger(const machine::TaskTrigger& trigger) {
        m_task.CreateTrigger(trigger);
        return 0;
    }
    HRESULT Save() const { return m_task.Save(); }

private:
    // Applies a string setter through a member pointer and reports success, since the machine's
    // setters return nothing.
    HRESULT Set(void (machine::Task::*setter)(const std::string&), const std::string& value) {
        (m_task.*setter)(value);
        return 0;
    }
    machine::Task m_task;
};

// Sunday = 0; the entry's own day-of-week field may be left unset by a caller.
uint16_t WeekdayOf(uint16_t year, uint16_t month, uint16_t day) {
    // Day-of-week from an offset table. January and February are counted in the previous year, and
    // an out-of-range month takes January's offset.
    static const int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    int y = year - (month < 3 ? 1 : 0);
    int m = (month >= 1 && month <= 12) ? month : 1;
    return static_cast<uint16_t>((y + y / 4 - y / 100 + y / 400 + kOffsets[m - 1] + day) % 7);
}

// An all-zero end time is how a trigger says it has no end date.
bool IsAllZero(const SYSTEMTIME& t) {
    return t.wYear == 0 && t.wMonth == 0 && t.wDayOfWeek == 0 && t.wDay == 0 && t.wHour == 0 &&
           t.wMinute == 0 && t.wSecond == 0 && t.wMilliseconds == 0;
}

machine::TaskTrigger ToSchedulerTrigger(const CScheduledTask::Trigger& entry) {
    machine::TaskTrigger t;
    t.beginYear = entry.start.wYear;
    t.beginMonth = entry.start.wMonth;
    t.beginDay = entry.start.wDay;
    t.startHour = entry.start.wHour;
    t.startMinute = entry.start.wMinute;
    // Only the date part of the end is copied; its time fields are not used.
    if (!IsAllZero(entry.end)) {
        t.hasEndDate = true;
        t.endYear = entry.end.wYear;
        t.endMonth = entry.end.wMonth;
        t.endDay = entry.end.wDay;
    }
    switch (entry.repetition) {
    case CScheduledTask::Trigger::kOnce:
        t.type = machine::TriggerType::kOnce;
        break;
    case CScheduledTask::Trigger::kDaily:
        t.type = machine::TriggerType::kDaily;
        t.interval = 1;
        break;
    case CScheduledTask::Trigger::kWeekly:
        t.type = machine::TriggerType::kWeekly;
        t.interval = 1;
        // A zero mask falls back to the start date's own weekday, so a start on weekday 3 gives
        // the mask 1 << 3 = 8.
        t.weekdays =
            entry.weekdayMask != 0
                ? entry.weekdayMask
                : static_cast<uint16_t>(
                      1u << WeekdayOf(entry.start.wYear, entry.start.wMonth, entry.start.wDay));
        break;
    // Every repetition other than once, daily and weekly becomes monthly.
    default:
        t.type = machine::TriggerType::kMonthly;
        // Sets one bit per day of the month: day 5 sets bit 4 (0x10), and a day outside 1 to 31
        // gives an empty mask.
        t.days =
            entry.start.wDay >= 1 && entry.start.wDay <= 31 ? 1u << (entry.start.wDay - 1) : 0u;
        // All twelve month bits are set, so the trigger applies in every month.
        t.months = 0x0FFF;
        break;
    }
    return t;
}

} // namespace

// Records the failure and returns `hr` unchanged so callers can return it in one step. An empty
// message marks the argument checks and the existing-task refusal.
HRESULT CScheduledTask::Fail(HRESULT hr, const char* message) {
    m_lastErrorMessage = message;
    m_lastErrorHResult = hr;
    return hr;
}

HRESULT CScheduledTask::CreateTask(const std::string& name, bool failIfExists, uint32_t flags) {
    m_lastErrorMessage.clear();
    m_lastErrorHResult = 0;
    // Without a trigger, a name or a program nothing is attempted, and the result is the generic
    // failure with no message.
    if (m_triggers.empty() || name.empty() || m_program.empty()) {
        return Fail(kHrFail, "");
    }
    if (HRESULT hr = WorkItem::CreateScheduler()) {
        return Fail(hr, hr == kHrClassNotRegistered
                            ? kCrvTaskSchedulerNotInstalledText
                            : "Failed to create a task scheduler interface.");
    }
    // With `failIfExists` false, an existing task of this name is deleted first, so a failure in
    // any later step leaves no task of that name.
    if (machine::TaskScheduler::Exists(name)) {
        if (failIfExists) {
            return Fail(kHrTaskExists, "");
        }
        if (HRESULT hr = machine::TaskScheduler::Delete(name)) {
            return Fail(hr, "Failed to delete an existing task.");
        }
    }

    WorkItem item;
    if (HRESULT hr = item.New(name)) {
        return Fail(hr, "Failed to create a task scheduler item.");
    }
    if (HRESULT hr = item.SetApplicationName(m_program)) {
        return Fail(hr, "Failed to create a task scheduler item (failed to set application).");
    }
    if (!m_parameters.empty()) {
        if (HRESULT hr = item.SetParameters(m_parameters)) {
            return Fail(hr,
                        "Failed to create a task scheduler item (failed to set item parameters).");
        }
    }
    if (!m_workingDirectory.empty()) {
        if (HRESULT hr = item.SetWorkingDirectory(m_workingDirectory)) {
            return Fail(
                hr, "Failed to create a task scheduler item (failed to set starting directory).");
        }
    }
    if (!m_comment.empty()) {
        if (HRESULT hr = item.SetComment(m_comment)) {
            return Fail(hr, "Failed to create a task scheduler item (failed to set comment).");
        }
    }
    if (!m_accountName.empty()) {
        // The empty name is how the scheduler names the local system account; Windows takes
        // "SYSTEM" and "system" for it as well.
        const std::string account =
            machine::NamesEqual(m_accountName, kSystemAccount) ? std::string() : m_accountName;
        // An empty password is passed as null rather than as an empty string.
        HRESULT hr =
            item.SetAccountInformation(account, m_password.empty() ? nullptr : m_password.c_str());
        // Besides success, kHrNoSecurityServices is let through and creation continues.
        if (hr != 0 && hr != kHrNoSecurityServices) {
            return Fail(hr, "Failed to create a task scheduler item (failed to set account "
                            "username / password -- please verify correctness).");
        }
    }
    // On Windows NT the interactive flag is added to whatever flags the caller gave.
    if (WbxIsWindowsNT()) {
        flags |= kTaskFlagInteractive;
    }
    if (HRESULT hr = item.SetFlags(flags)) {
        return Fail(hr, "Failed to create a task scheduler item (failed to set task flags).");
    }
    // A zero limit means no run time is set on the item here.
    if (m_maxRunTimeMs != 0) {
        if (HRESULT hr = item.SetMaxRunTime(m_maxRunTimeMs)) {
            return Fail(hr,
                        "Failed to create a task scheduler item (failed to set maximum run time).");
        }
    }
    // Each stored trigger becomes its own scheduler trigger, in stored order.
    for (const Trigger& entry : m_triggers) {
        if (HRESULT hr = item.CreateTrigger(ToSchedulerTrigger(entry))) {
            return Fail(
                hr, "Failed to create a task scheduler item (failed to create a task trigger).");
        }
    }
    // This is the one call here whose result comes from the task itself, since WorkItem's setters
    // always report success.
    if (HRESULT hr = item.Save()) {
        return Fail(hr, "Failed to create a task scheduler item (failed to save created task).");
    }
    return 0;
}

HRESULT CScheduledTask::DeleteTask(const std::string& name) {
    m_lastErrorMessage.clear();
    m_lastErrorHResult = 0;
    if (name.empty()) {
        return Fail(kHrFail, "");
    }
    if (HRESULT hr = WorkItem::CreateScheduler()) {
        return Fail(hr, hr == kHrClassNotRegistered
                            ? kCrvTaskSchedulerNotInstalledText
                            : "Failed to create a task scheduler interface.");
    }
    // Unlike CreateTask, no existence check is made, so whatever Delete returns for an unknown
    // name is reported as a failure to delete.
    if (HRESULT hr = machine::TaskScheduler::Delete(name)) {
        return Fail(hr, "Failed to delete a task scheduler item.");
    }
    return 0;
}
