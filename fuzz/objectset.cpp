// Stored object sets from untrusted bytes: loading, resolving policies and storing again.

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "CorvaneStore/Client/Crv-Client-BackupObjects.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x7FFFFFFF) return 0;
    WbxByteStream stream;
    stream.Write(data, static_cast<int32_t>(size));
    stream.Seek(0, false);

    CrvClientBackupPolicies policies;
    policies.AddPolicy(std::make_unique<CrvClientBackupPolicy>(0, "Default Policy"));
    CrvClientBackupObjects objects(nullptr, &policies);
    if (objects.Load(stream).IsFailure()) return 0;
    objects.InitState();
    for (const auto& [name, object] : objects.GetObjects()) {
        object->Validate();
        object->GetPropertyFlag(1);
    }

    WbxByteStream stored;
    if (objects.Save(stored, /*withCredentials=*/true).IsFailure()) return 0;
    stored.Seek(0, false);
    CrvClientBackupObjects again(nullptr, &policies);
    if (again.Load(stored).IsFailure()) std::abort();
    if (again.GetCount() != objects.GetCount()) std::abort();
    return 0;
}
