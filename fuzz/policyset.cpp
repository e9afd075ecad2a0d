// Stored policy sets from untrusted bytes: loading, preparing, evaluating and storing again.
// A refused set fails with 0x30008 (or 0x30000 with system error 8 for an unknown rule type)
// and leaves the set as it was.

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "CorvaneStore/Client/Crv-Client-BackupObjects.h"
#include "stored_sets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WbxByteStream stream;
    if (!StreamOf(data, size, stream)) {
        return 0;
    }

    CrvClientBackupPolicies policies;
    policies.AddPolicy(std::make_unique<CrvClientBackupPolicy>(42, "Before"));
    const CrvRetCode rc = policies.Load(stream);
    if (rc.IsFailure()) {
        if (!IsLoadFailure(rc) || policies.GetCount() != 1 || policies.GetPolicy(42) == nullptr) {
            std::abort();
        }
        return 0;
    }
    policies.InitState();

    const CrvClientBackupItem items[] = {
        {"report.doc", false, 4096, {{2020, 5, 1}, {10, 0, 0, 0}}},
        {"Temp", true, 0, {{2001, 1, 1}, {0, 0, 0, 0}}},
    };
    const char* paths[] = {"C:/Users/bob/Documents/report.doc", "C:/Users/bob/AppData/Local/Temp"};
    for (const auto& [id, policy] : policies.GetPolicies()) {
        policy->Describe();
        for (size_t i = 0; i < 2; ++i) {
            CrvClientBackupMatch match;
            policy->Evaluate(items[i], "/Documents/report.doc", paths[i], match,
                             /*wantDescription=*/true);
        }
    }

    // What was loaded and stored again must load again.
    WbxByteStream stored;
    if (policies.Save(stored, /*withCredentials=*/true).IsFailure()) {
        return 0;
    }
    stored.Seek(0, false);
    CrvClientBackupPolicies again;
    if (again.Load(stored).IsFailure() || again.GetCount() != policies.GetCount()) {
        std::abort();
    }
    return 0;
}
