#pragma once

// A small wrapper of the Task Scheduler 1.0 work-item interface: fill one object with a program,
// its parameters, an account and trigger entries, then create the task under a name (replacing
// a task of that name unless asked to fail) or delete a task by name.
//
// Results are HRESULTs: 0 success; kHrFail for the argument checks; otherwise the HRESULT of the
// failing scheduler call (0x8007xxxx for a Windows error xxxx). Every failure leaves a fixed
// message and the HRESULT in the object (GetLastErrorMessage, GetLastErrorHResult). The machine
// reports the scheduler as not installed when its configuration lists "CTaskScheduler" among the
// absent functions. Nothing is kept open between calls.

#include <cstdint>
#include <list>
#include <string>

using HRESULT = int32_t;

inline constexpr HRESULT kHrFail = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT kHrClassNotRegistered = static_cast<HRESULT>(0x80040154);
inline constexpr HRESULT kHrNoSecurityServices = static_cast<HRESULT>(0x80041312);
// ERROR_FILE_EXISTS as an HRESULT: a task of that name exists.
inline constexpr HRESULT kHrTaskExists = static_cast<HRESULT>(0x80070050);

// Task flags the callers combine.
inline constexpr uint32_t kTaskFlagInteractive = 0x0001;
inline constexpr uint32_t kTaskFlagSystemRequired = 0x1000; // wake the computer
inline constexpr uint32_t kTaskFlagRunOnlyIfLoggedOn = 0x2000;

// The Windows calendar time layout; wDayOfWeek 0 is Sunday.
struct SYSTEMTIME {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;
    uint16_t wDayOfWeek = 0;
    uint16_t wDay = 0;
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
};

class CScheduledTask {
public:
    struct Trigger {
        static constexpr uint16_t kOnce = 1;
        static constexpr uint16_t kDaily = 2;
        static constexpr uint16_t kWeekly = 3;
        // Any other repetition runs monthly on the start's day of month.

        SYSTEMTIME start; // begin date, start hour and minute
        SYSTEMTIME end;   // end date; all zero means none
        uint16_t repetition = kOnce;
        uint16_t weekdayMask = 0; // weekly: bit 0 Sunday ... bit 6 Saturday; 0 = start's weekday
    };

    CScheduledTask() = default;
    virtual ~CScheduledTask() = default;

    void SetProgram(const std::string& program) { m_program = program; }
    void SetParameters(const std::string& parameters) { m_parameters = parameters; }
    void SetWorkingDirectory(const std::string& folder) { m_workingDirectory = folder; }
    void SetComment(const std::string& comment) { m_comment = comment; }
    // "System" (in any letter case) is the local system account.
    void SetAccountName(const std::string& account) { m_accountName = account; }
    void SetPassword(const std::string& password) { m_password = password; }
    // 0 leaves the scheduler's default.
    void SetMaxRunTime(uint32_t milliseconds) { m_maxRunTimeMs = milliseconds; }
    void AddTrigger(const Trigger& trigger) { m_triggers.push_back(trigger); }

    // Creates the task `name`. Without a trigger, a name or a program: kHrFail and nothing is
    // touched. An existing task of that name gives kHrTaskExists with `failIfExists`, else it is
    // deleted first. On NT platforms the interactive flag is added to `flags`.
    HRESULT CreateTask(const std::string& name, bool failIfExists, uint32_t flags);
    // Deletes the task `name`; a missing task is a failure (0x80070002). Destructive.
    HRESULT DeleteTask(const std::string& name);

    const std::string& GetLastErrorMessage() const { return m_lastErrorMessage; }
    HRESULT GetLastErrorHResult() const { return m_lastErrorHResult; }

private:
    HRESULT Fail(HRESULT hr, const char* message);

    std::list<Trigger> m_triggers;
    std::string m_program;
    std::string m_parameters;
    std::string m_workingDirectory;
    std::string m_comment;
    std::string m_accountName;
    std::string m_password;
    uint32_t m_maxRunTimeMs = 0;
    std::string m_lastErrorMessage;
    HRESULT m_lastErrorHResult = 0;
};

// The text shown when the Task Scheduler is not installed.
extern const char* const kCrvTaskSchedulerNotInstalledText;
