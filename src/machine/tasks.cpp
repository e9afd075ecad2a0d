#include "machine/tasks.h"

#include "machine/files.h"
#include "machine/hostfs.h"
#include "machine/machine.h"
#include "machine/winerror.h"
#include "machine/winpath.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>

namespace machine {
namespace {

constexpr char kTasksFolder[] = "C:\\Windows\\Tasks";
constexpr char kExtension[] = ".job";

std::string Escape(const std::string& value) {
    std::string out;
    for (char c : value) {
        switch (c) {
        case '%':
            out += "%25";
            break;
        case '\r':
            out += "%0D";
            break;
        case '\n':
            out += "%0A";
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool Unescape(const std::string& value, std::string& out) {
    out.clear();
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out += value[i];
            continue;
        }
        std::string code = value.substr(i + 1, 2);
        if (code == "25") {
            out += '%';
        } else if (code == "0D" || code == "0d") {
            out += '\r';
        } else if (code == "0A" || code == "0a") {
            out += '\n';
        } else {
            return false;
        }
        i += 2;
    }
    return true;
}

const char* TypeName(TriggerType type) {
    switch (type) {
    case TriggerType::kOnce:
        return "once";
    case TriggerType::kDaily:
        return "daily";
    case TriggerType::kWeekly:
        return "weekly";
    case TriggerType::kMonthly:
        return "monthly";
    }
    return "once";
}

std::string Hex(uint32_t value, int digits) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%0*x", digits, value);
    return buffer;
}

std::string Date(uint16_t y, uint16_t m, uint16_t d) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u", y, m, d);
    return buffer;
}

// Only the form the writer uses: decimal digits, or "0x" and hex digits for hex fields. No
// sign, blank or base guessing, so "010" is ten, never eight.
bool ParseNumber(const std::string& text, bool hex, uint64_t max, uint64_t& out) {
    size_t start = 0;
    if (hex) {
        if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
            return false;
        }
        start = 2;
    }
    if (text.size() <= start || text.size() - start > 16) {
        return false;
    }
    uint64_t value = 0;
    for (size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (hex && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (hex && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        if (digit < 0) {
            return false;
        }
        value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
        if (value > max) {
            return false;
        }
    }
    out = value;
    return true;
}

// Exactly `digits` decimal digits.
bool ParseFixedDigits(const std::string& text, size_t at, size_t digits, unsigned& out) {
    if (at + digits > text.size()) {
        return false;
    }
    out = 0;
    for (size_t i = at; i < at + digits; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        out = out * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return true;
}

unsigned DaysInMonth(unsigned year, unsigned month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// A day the Task Scheduler can hold (SYSTEMTIME years 1601..9999).
bool IsValidDate(unsigned y, unsigned m, unsigned d) {
    return y >= 1601 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, m);
}

bool ParseDate(const std::string& text, uint16_t& y, uint16_t& m, uint16_t& d) {
    unsigned yy = 0, mm = 0, dd = 0;
    if (text.size() != 10 || text[4] != '-' || text[7] != '-' ||
        !ParseFixedDigits(text, 0, 4, yy) || !ParseFixedDigits(text, 5, 2, mm) ||
        !ParseFixedDigits(text, 8, 2, dd) || !IsValidDate(yy, mm, dd)) {
        return false;
    }
    y = static_cast<uint16_t>(yy);
    m = static_cast<uint16_t>(mm);
    d = static_cast<uint16_t>(dd);
    return true;
}

bool ParseTime(const std::string& text, uint16_t& h, uint16_t& m) {
    unsigned hh = 0, mm = 0;
    if (text.size() != 5 || text[2] != ':' || !ParseFixedDigits(text, 0, 2, hh) ||
        !ParseFixedDigits(text, 3, 2, mm) || hh > 23 || mm > 59) {
        return false;
    }
    h = static_cast<uint16_t>(hh);
    m = static_cast<uint16_t>(mm);
    return true;
}

constexpr uint64_t kMaxWeekdays = 0x7F;
constexpr uint64_t kMaxDays = 0x7FFFFFFF;
constexpr uint64_t kMaxMonths = 0xFFF;

// What the reader accepts of a trigger, so that Save never writes a file Activate refuses.
bool IsValidTrigger(const TaskTrigger& t) {
    const bool knownType = t.type == TriggerType::kOnce || t.type == TriggerType::kDaily ||
                           t.type == TriggerType::kWeekly || t.type == TriggerType::kMonthly;
    return knownType && IsValidDate(t.beginYear, t.beginMonth, t.beginDay) && t.startHour <= 23 &&
           t.startMinute <= 59 && (!t.hasEndDate || IsValidDate(t.endYear, t.endMonth, t.endDay)) &&
           t.weekdays <= kMaxWeekdays && t.days <= kMaxDays && t.months <= kMaxMonths;
}

bool ValidTaskName(const std::string& name) {
    return IsValidFileName(name) && name.find('\\') == std::string::npos;
}

HRESULT TaskHostPath(const std::string& name, std::string& hostPath) {
    if (!ValidTaskName(name)) {
        return HResultFromWin32(ERROR_INVALID_NAME);
    }
    return HResultFromWin32(ResolvePath(TaskScheduler::TaskFilePath(name), hostPath));
}

} // namespace

void Task::SetAccountInformation(const std::string& account, const char* password) {
    m_account = account;
    m_passwordGiven = password != nullptr && *password != '\0';
}

size_t Task::CreateTrigger(const TaskTrigger& trigger) {
    m_triggers.push_back(trigger);
    return m_triggers.size() - 1;
}

std::string FormatTask(const Task& task) {
    std::string out = "; Corvane emulated Task Scheduler work item\r\n";
    out += "Application=" + Escape(task.Application()) + "\r\n";
    out += "Parameters=" + Escape(task.Parameters()) + "\r\n";
    out += "WorkingDirectory=" + Escape(task.WorkingDirectory()) + "\r\n";
    out += "Comment=" + Escape(task.Comment()) + "\r\n";
    out += "Account=" + Escape(task.Account()) + "\r\n";
    out += std::string("PasswordGiven=") + (task.PasswordGiven() ? "1" : "0") + "\r\n";
    out += "Flags=" + Hex(task.Flags(), 8) + "\r\n";
    out += "MaxRunTimeMs=" + std::to_string(task.MaxRunTime()) + "\r\n";
    for (const TaskTrigger& t : task.Triggers()) {
        char time[16];
        std::snprintf(time, sizeof time, "%02u:%02u", t.startHour, t.startMinute);
        out += "[Trigger]\r\n";
        out += "BeginDate=" + Date(t.beginYear, t.beginMonth, t.beginDay) + "\r\n";
        out += std::string("StartTime=") + time + "\r\n";
        out += "EndDate=" + (t.hasEndDate ? Date(t.endYear, t.endMonth, t.endDay) : "") + "\r\n";
        out += std::string("Type=") + TypeName(t.type) + "\r\n";
        out += "Interval=" + std::to_string(t.interval) + "\r\n";
        out += "Weekdays=" + Hex(t.weekdays, 4) + "\r\n";
        out += "Days=" + Hex(t.days, 8) + "\r\n";
        out += "Months=" + Hex(t.months, 4) + "\r\n";
    }
    return out;
}

bool ParseTask(const std::string& text, Task& out, std::string& error) {
    Task task;
    std::istringstream in(text);
    std::string line;
    int lineNumber = 0;
    TaskTrigger* trigger = nullptr;
    int triggerLine = 0;
    std::set<std::string> seen; // keys of the current section
    auto fail = [&](int at, const std::string& reason) {
        error = "line " + std::to_string(at) + ": " + reason;
        return false;
    };
    // Without these a trigger would run at a time the file does not say.
    auto triggerComplete = [&]() {
        for (const char* key : {"BeginDate", "StartTime", "Type"}) {
            if (trigger && seen.count(key) == 0) {
                error = "line " + std::to_string(triggerLine) + ": trigger without " + key;
                return false;
            }
        }
        return true;
    };
    while (std::getline(in, line)) {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == ';') {
            continue;
        }
        if (line == "[Trigger]") {
            if (!triggerComplete()) {
                return false;
            }
            task.m_triggers.emplace_back();
            trigger = &task.m_triggers.back();
            triggerLine = lineNumber;
            seen.clear();
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            return fail(lineNumber, "expected NAME=VALUE");
        }
        std::string key = line.substr(0, eq);
        std::string value;
        if (!Unescape(line.substr(eq + 1), value)) {
            return fail(lineNumber, "bad escape in value of " + key);
        }
        uint64_t number = 0;
        if (!trigger) {
            if (key == "Application") {
                task.m_application = value;
            } else if (key == "Parameters") {
                task.m_parameters = value;
            } else if (key == "WorkingDirectory") {
                task.m_workingDirectory = value;
            } else if (key == "Comment") {
                task.m_comment = value;
            } else if (key == "Account") {
                task.m_account = value;
            } else if (key == "PasswordGiven") {
                if (value != "0" && value != "1") {
                    return fail(lineNumber, "PasswordGiven must be 0 or 1");
                }
                task.m_passwordGiven = value == "1";
            } else if (key == "Flags") {
                if (!ParseNumber(value, /*hex=*/true, 0xFFFFFFFFu, number)) {
                    return fail(lineNumber, "bad Flags");
                }
                task.m_flags = static_cast<uint32_t>(number);
            } else if (key == "MaxRunTimeMs") {
                if (!ParseNumber(value, /*hex=*/false, 0xFFFFFFFFu, number)) {
                    return fail(lineNumber, "bad MaxRunTimeMs");
                }
                task.m_maxRunTimeMs = static_cast<uint32_t>(number);
            } else {
                return fail(lineNumber, "unknown key " + key);
            }
        } else if (key == "BeginDate") {
            if (!ParseDate(value, trigger->beginYear, trigger->beginMonth, trigger->beginDay)) {
                return fail(lineNumber, "bad BeginDate");
            }
        } else if (key == "StartTime") {
            if (!ParseTime(value, trigger->startHour, trigger->startMinute)) {
                return fail(lineNumber, "bad StartTime");
            }
        } else if (key == "EndDate") {
            trigger->hasEndDate = !value.empty();
            if (trigger->hasEndDate &&
                !ParseDate(value, trigger->endYear, trigger->endMonth, trigger->endDay)) {
                return fail(lineNumber, "bad EndDate");
            }
        } else if (key == "Type") {
            if (value == "once") {
                trigger->type = TriggerType::kOnce;
            } else if (value == "daily") {
                trigger->type = TriggerType::kDaily;
            } else if (value == "weekly") {
                trigger->type = TriggerType::kWeekly;
            } else if (value == "monthly") {
                trigger->type = TriggerType::kMonthly;
            } else {
                return fail(lineNumber, "bad Type");
            }
        } else if (key == "Interval") {
            if (!ParseNumber(value, /*hex=*/false, 0xFFFF, number)) {
                return fail(lineNumber, "bad Interval");
            }
            trigger->interval = static_cast<uint16_t>(number);
        } else if (key == "Weekdays") {
            if (!ParseNumber(value, /*hex=*/true, kMaxWeekdays, number)) {
                return fail(lineNumber, "bad Weekdays");
            }
            trigger->weekdays = static_cast<uint16_t>(number);
        } else if (key == "Days") {
            if (!ParseNumber(value, /*hex=*/true, kMaxDays, number)) {
                return fail(lineNumber, "bad Days");
            }
            trigger->days = static_cast<uint32_t>(number);
        } else if (key == "Months") {
            if (!ParseNumber(value, /*hex=*/true, kMaxMonths, number)) {
                return fail(lineNumber, "bad Months");
            }
            trigger->months = static_cast<uint16_t>(number);
        } else {
            return fail(lineNumber, "unknown trigger key " + key);
        }
        // A second value for a key would make the file say two things.
        if (!seen.insert(key).second) {
            return fail(lineNumber, key + " given twice");
        }
    }
    if (!triggerComplete()) {
        return false;
    }
    task.m_name = out.m_name;
    out = std::move(task);
    return true;
}

HRESULT Task::Save() const {
    for (const TaskTrigger& trigger : m_triggers) {
        if (!IsValidTrigger(trigger)) {
            return HResultFromWin32(ERROR_INVALID_PARAMETER);
        }
    }
    std::string hostPath;
    if (HRESULT hr = TaskHostPath(m_name, hostPath)) {
        return hr;
    }
    // A task holds a schedule's settings and its account.
    return HResultFromWin32(WriteHostFileAtomic(hostPath, FormatTask(*this), kOwnerOnlyFileMode));
}

std::string TaskScheduler::TaskFilePath(const std::string& name) {
    return std::string(kTasksFolder) + "\\" + name + kExtension;
}

bool TaskScheduler::Exists(const std::string& name) {
    std::string hostPath;
    if (TaskHostPath(name, hostPath) != 0) {
        return false;
    }
    FileInfo info;
    return GetFileInfo(TaskFilePath(name), info) == ERROR_SUCCESS;
}

HRESULT TaskScheduler::Activate(const std::string& name, Task& out, std::string* message) {
    std::string hostPath;
    if (HRESULT hr = TaskHostPath(name, hostPath)) {
        return hr;
    }
    std::string content;
    if (uint32_t error = ReadHostFile(hostPath, content)) {
        return HResultFromWin32(error == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : error);
    }
    Task task;
    task.m_name = name;
    std::string error;
    if (!ParseTask(content, task, error)) {
        if (message) {
            *message = TaskFilePath(name) + ": " + error;
        }
        return HResultFromWin32(ERROR_INVALID_DATA);
    }
    out = std::move(task);
    return 0;
}

HRESULT TaskScheduler::NewWorkItem(const std::string& name, Task& out) {
    std::string hostPath;
    if (HRESULT hr = TaskHostPath(name, hostPath)) {
        return hr;
    }
    if (Exists(name)) {
        return HResultFromWin32(ERROR_FILE_EXISTS);
    }
    out = Task();
    out.m_name = name;
    return 0;
}

HRESULT TaskScheduler::Delete(const std::string& name) {
    std::string hostPath;
    if (HRESULT hr = TaskHostPath(name, hostPath)) {
        return hr;
    }
    SystemWriteScope service; // the scheduler deletes its own files, as Windows' service does
    uint32_t error = DeleteFile(TaskFilePath(name));
    return HResultFromWin32(error == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : error);
}

HRESULT TaskScheduler::Enum(std::vector<std::string>& names) {
    std::vector<DirEntry> entries;
    if (uint32_t error = ListDirectory(kTasksFolder, entries)) {
        return HResultFromWin32(error);
    }
    names.clear();
    const std::string extension = kExtension;
    for (const DirEntry& entry : entries) {
        const std::string& file = entry.name;
        if (file.size() > extension.size() &&
            EqualsNoCase(file.substr(file.size() - extension.size()), extension)) {
            names.push_back(file.substr(0, file.size() - extension.size()));
        }
    }
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return FoldCase(a) < FoldCase(b); });
    return 0;
}

} // namespace machine
