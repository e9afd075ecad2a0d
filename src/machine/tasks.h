// The Task Scheduler 1.0 store of the emulated machine.
//
// Work items live in C:\Windows\Tasks, one file per task named "<task>.job". The file is text
// (UTF-8, CRLF or LF), so people and tests can read it:
//
//   ; Corvane emulated Task Scheduler work item
//   Application=C:\Program Files\Brand\worker.exe
//   Parameters=-backup "C:\x"
//   WorkingDirectory=
//   Comment=
//   Account=                      ; empty: the local system account
//   PasswordGiven=1               ; whether a password was set; the password itself never is
//   Flags=0x00000001
//   MaxRunTimeMs=0
//   [Trigger]                     ; one section per trigger, in order
//   BeginDate=2026-12-12
//   StartTime=21:30
//   EndDate=                      ; empty: none
//   Type=weekly                   ; once | daily | weekly | monthly
//   Interval=1                    ; days (daily) or weeks (weekly)
//   Weekdays=0x0008               ; bit 0 Sunday ... bit 6 Saturday
//   Days=0x00000000               ; monthly: bit 0 = day 1
//   Months=0x0fff                 ; monthly: bit 0 = January
//
// Values are escaped: '%' as %25, CR as %0D, LF as %0A. Numbers are read only in the form written
// (decimal, or "0x" and hex digits where shown so); dates must exist in the calendar. Unknown
// keys, a key given twice and a trigger without BeginDate, StartTime or Type are errors.
// The interface mirrors the calls a Task Scheduler client makes (Activate, NewWorkItem, Delete,
// the ITask setters, CreateTrigger, Save). Results are HRESULTs: 0 success, 0x8007xxxx for a
// Windows error xxxx (0x80070050 task exists, 0x80070002 no such task, 0x8007007B bad name).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace machine {

using HRESULT = int32_t;

constexpr HRESULT HResultFromWin32(uint32_t error) {
    return error == 0 ? 0 : static_cast<HRESULT>(0x80070000u | (error & 0xFFFFu));
}

enum class TriggerType : uint8_t { kOnce = 1, kDaily = 2, kWeekly = 3, kMonthly = 4 };

struct TaskTrigger {
    uint16_t beginYear = 0, beginMonth = 0, beginDay = 0;
    uint16_t startHour = 0, startMinute = 0;
    bool hasEndDate = false;
    uint16_t endYear = 0, endMonth = 0, endDay = 0;
    TriggerType type = TriggerType::kOnce;
    uint16_t interval = 1; // daily: every n days; weekly: every n weeks
    uint16_t weekdays = 0; // weekly: bit 0 Sunday ... bit 6 Saturday
    uint32_t days = 0;     // monthly: bit n-1 = day n
    uint16_t months = 0;   // monthly: bit 0 January ... bit 11 December

    bool operator==(const TaskTrigger&) const = default;
};

// One work item, as an ITask holds it.
class Task {
public:
    void SetApplicationName(const std::string& application) { m_application = application; }
    void SetParameters(const std::string& parameters) { m_parameters = parameters; }
    void SetWorkingDirectory(const std::string& folder) { m_workingDirectory = folder; }
    void SetComment(const std::string& comment) { m_comment = comment; }
    // An empty account is the local system account. The password is only noted as given.
    void SetAccountInformation(const std::string& account, const char* password);
    void SetFlags(uint32_t flags) { m_flags = flags; }
    void SetMaxRunTime(uint32_t milliseconds) { m_maxRunTimeMs = milliseconds; }
    // Appends a trigger and returns its index.
    size_t CreateTrigger(const TaskTrigger& trigger);

    // Writes the work item under the name it was activated or created with. 0x80070057 (and
    // nothing written) when a trigger holds what the file could not: a day that does not exist,
    // a year outside 1601..9999, a time past 23:59, an unknown type or mask bits out of range.
    HRESULT Save() const;

    const std::string& Name() const { return m_name; }
    const std::string& Application() const { return m_application; }
    const std::string& Parameters() const { return m_parameters; }
    const std::string& WorkingDirectory() const { return m_workingDirectory; }
    const std::string& Comment() const { return m_comment; }
    const std::string& Account() const { return m_account; }
    bool PasswordGiven() const { return m_passwordGiven; }
    uint32_t Flags() const { return m_flags; }
    uint32_t MaxRunTime() const { return m_maxRunTimeMs; }
    const std::vector<TaskTrigger>& Triggers() const { return m_triggers; }

private:
    friend class TaskScheduler;
    friend bool ParseTask(const std::string& text, Task& out, std::string& error);
    std::string m_name;
    std::string m_application, m_parameters, m_workingDirectory, m_comment, m_account;
    bool m_passwordGiven = false;
    uint32_t m_flags = 0;
    uint32_t m_maxRunTimeMs = 0;
    std::vector<TaskTrigger> m_triggers;
};

class TaskScheduler {
public:
    // Reads an existing work item. 0x80070002 when missing; a damaged file gives
    // HResultFromWin32(13) and names the file and line in `*message` when given.
    static HRESULT Activate(const std::string& name, Task& out, std::string* message = nullptr);
    // A new, empty work item of that name; 0x80070050 when a task of that name exists. Nothing is
    // written until Save.
    static HRESULT NewWorkItem(const std::string& name, Task& out);
    // Deletes a work item. 0x80070002 when missing. Destructive.
    static HRESULT Delete(const std::string& name);
    static bool Exists(const std::string& name);
    // The task names, sorted without regard to case.
    static HRESULT Enum(std::vector<std::string>& names);
    // The Windows path of a task's file.
    static std::string TaskFilePath(const std::string& name);
};

// The text form of a work item, as stored (exposed for tools and tests).
std::string FormatTask(const Task& task);
// Parses the text form; on failure returns false and sets `error` to "line N: reason".
bool ParseTask(const std::string& text, Task& out, std::string& error);

} // namespace machine
