// Stored object sets from untrusted bytes: loading, resolving policies and storing again.
// A refused set fails with 0x30008 (or 0x30000 with system error 8 for an unknown object type)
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
    policies.AddPolicy(std::make_unique<CrvClientBackupPolicy>(0, "Default Policy"));
    CrvClientBackupObjects objects(nullptr, &policies);
    auto before = std::make_unique<CrvClientBackupObjectDirectory>();
    before->SetName("before");
    objects.AddObject(std::move(before));
    const CrvRetCode rc = objects.Load(stream);
    if (rc.IsFailure()) {
        if (!IsLoadFailure(rc) || objects.GetCount() != 1 ||
            objects.GetObject("before") == nullptr) {
            std::abort();
        }
        return 0;
    }
    objects.InitState();
    for (const auto& [name, object] : objects.GetObjects()) {
        object->Validate();
        object->GetPropertyFlag(1);
    }

    WbxByteStream stored;
    if (objects.Save(stored, /*withCredentials=*/true).IsFailure()) {
        return 0;
    }
    stored.Seek(0, false);
    CrvClientBackupObjects again(nullptr, &policies);
    if (again.Load(stored).IsFailure() || again.GetCount() != objects.GetCount()) {
        std::abort();
    }
    return 0;
}
