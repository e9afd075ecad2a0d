// schedule: one destination's schedule saved with its scheduled task, as the client saves it.
// The Windows password the task may need is asked on the terminal, never taken from an
// argument (a command line is visible to every user of the machine).

#include <cstdio>
#include <iostream>
#include <optional>

#include "CorvaneStore/Client/Crv-Client-Supervisor-Service.h"
#include "CorvaneStore/Common/Crv-BrandKeys.h"
#include "commands.h"
#include "display_text.h"
#include "machine/console.h"
#include "machine/environment.h"
#include "settings_tool.h"

namespace {

// A typed or stored password longer than this is refused rather than cut.
constexpr size_t kMaxPasswordBytes = 1024;
// Rejected passwords typed before the tool gives up (the library asks again after each).
constexpr int kMaxTypedAttempts = 3;

// Reads one line of standard input without echo. False when input ends first or the line is
// too long.
bool ReadPasswordLine(std::string& password) {
    machine::ScopedNoEcho quiet;
    password.clear();
    for (;;) {
        const int c = std::getchar();
        if (c == EOF) {
            return false;
        }
        if (c == '\n') {
            break;
        }
        if (password.size() == kMaxPasswordBytes) {
            return false;
        }
        password += static_cast<char>(c);
    }
    if (!password.empty() && password.back() == '\r') {
        password.pop_back();
    }
    return true;
}

// Splits "1,2" style day lists into the seven day bytes.
bool ParseDays(const std::string& text, uint8_t days[7], std::string& bad) {
    for (int i = 0; i < 7; ++i) {
        days[i] = 0;
    }
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string name =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        int index = 0;
        if (!ParseDayName(name, index)) {
            bad = name;
            return false;
        }
        days[index] = 1;
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return true;
}

} // namespace

int RunSchedule(const ScheduleOptions& options) {
    CrvTime at;
    uint8_t days[7] = {1, 1, 1, 1, 1, 1, 1};
    if (!options.manual) {
        if (!ParseTime(options.at, at) || options.at.size() != 5) {
            return Report(kExitBadArguments,
                          "--at takes a time of day as HH:MM, not '" + options.at + "'");
        }
        std::string bad;
        if (!options.days.empty() && !ParseDays(options.days, days, bad)) {
            return Report(kExitBadArguments,
                          "--days takes day names Sun,Mon,Tue,Wed,Thu,Fri,Sat, not '" + bad + "'");
        }
    }

    // Unscheduling never needs a password; scheduling may, and a prompt nobody can answer would
    // hang or fail half-way, so it is refused before anything is written.
    std::optional<std::string> fromEnvironment;
    if (!options.passwordVariable.empty()) {
        fromEnvironment = machine::GetEnvironmentSetting(options.passwordVariable.c_str());
        if (!fromEnvironment) {
            return Report(kExitRefused, "--password-from-env names " + options.passwordVariable +
                                            ", which is not set");
        }
        if (fromEnvironment->size() > kMaxPasswordBytes) {
            return Report(kExitRefused, "the password in " + options.passwordVariable +
                                            " is longer than " + std::to_string(kMaxPasswordBytes) +
                                            " bytes");
        }
    } else if (!options.manual && !machine::StandardInputIsTerminal()) {
        return Report(kExitRefused,
                      "scheduling may ask for the Windows password and standard input is no "
                      "terminal; use --password-from-env VAR to give it from the environment");
    }

    BrandInstall brand;
    std::string error;
    if (!LoadBrand(options.brand, brand, error)) {
        return Report(kExitFailed, error);
    }
    machine::MachineLock lock;
    if (const int status = TakeMachineLock(
            lock, "scheduling " + CrvClientSettings::GetDestinationName(options.destination) +
                      " of " + brand.folder)) {
        return status;
    }
    CrvClientSettingsStorageRegistry storage;
    if (!OpenBrandStorage(brand, storage, /*readOnly=*/false, error)) {
        return Report(kExitFailed, error);
    }
    CrvClientSettings settings;
    if (!settings.Init(brand.folder, &storage) || !settings.LoadAll(/*createDefaultPolicy=*/true)) {
        return Report(kExitFailed, "cannot load the settings of " + brand.folder + ": " +
                                       settings.GetLastError());
    }

    CrvClientSettingsSchedule& schedule = settings.m_schedule[options.destination];
    if (options.manual) {
        schedule.frequency = 0;
    } else {
        schedule.frequency = options.days.empty() ? 1 : 2;
        schedule.time = at;
        schedule.runsPerDay = options.runsPerDay;
        for (int i = 0; i < 7; ++i) {
            schedule.days[i] = days[i];
        }
    }

    // Saved all the same (the program may be installed later), but said first: a backup that
    // starts a program that is not there never runs.
    if (!options.manual) {
        for (const CrvScheduledProgram& program :
             CrvMissingScheduledPrograms(brand.table, brand.folder)) {
            if (program.brandKey == std::string(kCrvBrandExeSupervisorService) &&
                !schedule.viaSupervisorService) {
                continue; // the task runs the worker itself
            }
            std::cerr << "crv-settings: warning: scheduled backups run "
                      << DisplayText(program.path) << " (" << program.brandKey
                      << "), which does not exist\n";
        }
    }

    int attempts = 0;
    bool environmentUsed = false;
    const CrvSchedulePasswordPrompt prompt = [&](int, bool, std::string& domain, std::string& user,
                                                 std::string& password, bool& onlyWhenLoggedOn) {
        onlyWhenLoggedOn = false;
        if (fromEnvironment) {
            // Offered once: the same password again would only be rejected again.
            if (environmentUsed) {
                std::cerr << "crv-settings: the password from "
                          << DisplayText(options.passwordVariable) << " was not accepted\n";
                return false;
            }
            environmentUsed = true;
            password = *fromEnvironment;
            return true;
        }
        if (++attempts > kMaxTypedAttempts) {
            return false;
        }
        const std::string account = domain.empty() || domain == "." ? user : domain + "\\" + user;
        std::cerr << "Windows password for " << DisplayText(account) << ": " << std::flush;
        const bool read = ReadPasswordLine(password);
        std::cerr << "\n";
        return read;
    };
    std::string message;
    const bool saved =
        settings.ScheduleSave(options.destination, options.manual ? nullptr : &prompt,
                              /*withTask=*/true, message);
    if (!message.empty()) {
        std::cout << DisplayText(message) << "\n";
    }
    if (!saved) {
        return Report(kExitFailed, "cannot save the schedule of " +
                                       CrvClientSettings::GetDestinationName(options.destination) +
                                       ": " + settings.GetLastError());
    }
    std::cout << "saved the schedule of "
              << DisplayText(CrvClientSettings::GetDestinationName(options.destination)) << "\n";
    return kExitOk;
}
