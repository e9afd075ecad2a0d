// What the fuzz targets of the stored policy and object sets share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CorvaneStore/Common/Crv-RetCode.h"
#include "platform/WbxByteStream.h"

// The refusals a loader may give for bad bytes: a bad format, or an unknown type name.
inline bool IsLoadFailure(const CrvRetCode& rc) {
    return rc.code == CrvRetCode::kBadFormat ||
           (rc.code == CrvRetCode::kGenericClientError && rc.systemError == 8);
}

// The fuzzer's bytes as a stream positioned at its start; false for inputs too long to hold.
inline bool StreamOf(const uint8_t* data, size_t size, WbxByteStream& stream) {
    if (size > 0x7FFFFFFF) {
        return false;
    }
    stream.Write(data, static_cast<int32_t>(size));
    stream.Seek(0, false);
    return true;
}
