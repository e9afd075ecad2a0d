#pragma once
// The application object: everything the two wizard pages share for the whole run.

#include <functional>
#include <string>

#include "CorvaneStore/Client/Crv-Client-Settings.h"
#include "CorvaneStore/Client/Crv-Client-SettingsStorageRegistry.h"
#include "CorvaneStore/Common/Crv-StringTable.h"
#include "machine/machinelock.h"

class ConversionObserver;
class WizardSystem;

class CCorvaneBrandConverterApp {
public:
    // The application's name: the caption of its message boxes.
    static constexpr const char* kAppName = "CorvaneBrandConverter";
    // Program folders of the two brands as entered on page 1, one trailing backslash removed.
    std::string m_oldBrandDir;
    std::string m_newBrandDir;
    // The decoded app-resources.dat of each brand.
    CrvStringTable m_oldBrandStrings;
    CrvStringTable m_newBrandStrings;
    // The registry storages of the two brands' settings and the one container through which
    // the conversion reads the old settings and writes them into the new storage; page 2 uses
    // them as the conversion leaves them.
    CrvClientSettingsStorageRegistry m_oldStorage;
    CrvClientSettingsStorageRegistry m_newStorage;
    CrvClientSettings m_settings;
    // Told what the conversion run does, for a log or a report; null: nobody watches. Not part
    // of the shared state a new attempt empties.
    ConversionObserver* m_observer = nullptr;
    // Held from a conversion's first check to the end of the old brand's removal, so that no
    // other conversion or settings change interleaves with it. Not part of the shared state.
    machine::MachineLock m_machineLock;
    // Checks the new brand before page 2 removes the old one; false, with `why` for people,
    // keeps the old brand whole. Unset: nothing is checked.
    std::function<bool(std::string& why)> m_verifyBeforeRemoval;

    // Empties the shared state before a new attempt: locations, both brand tables, the settings
    // container and both storages' keys.
    void ResetSharedState();

    // Runs page 1 modally as the main window on the given machine (a QApplication must
    // exist). Returns false: the application ends when page 1 closes.
    bool InitInstance(WizardSystem& system);
};
