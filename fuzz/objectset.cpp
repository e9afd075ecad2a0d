// Stored object sets from untrusted bytes: loading, resolving policies and storing again.
// A refused set fails with 0x30008 (or 0x30000 with system error 8 for an unknown object type)
// and leaves the set as it was.

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "CorvaneStore/Client/Crv-Client-BackupObjects.h"

namespace {

bool IsLoadFailure(const CrvRetCode& rc) {
    return rc.code == CrvRetCode::kBadFormat ||
           (rc.code == CrvRetCode::kGenericClientError && rc.systemError == 8);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x7FFFFFFF) {
        return 0;
    }
    WbxByteStream stream;
    stream.Write(data, static_cast<int32_t>(size));
    stream.Seek(0, false);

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
