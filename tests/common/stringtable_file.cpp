// Reading a brand file from the emulated machine.

#include <gtest/gtest.h>

#include "CorvaneStore/Common/Crv-StringTable.h"
#include "platform/WbxByteStream.h"
#include "platform/WbxSystemErrors.h"
#include "support/fresh_machine.h"

namespace {

class StringTableFile : public FreshMachineTest {};

TEST_F(StringTableFile, ReadsWholeFile) {
    const std::string content =
        std::string("\xff\xff\xff\x02", 4) + std::string(5000, '\0') + "end";
    WriteHostFile(driveC() + "/Program Files/Brand/app-resources.dat", content);
    WbxByteStream stream;
    stream.WriteText("previous content that is longer than nothing");
    // Names resolve without regard to case, as on Windows.
    const CrvRetCode rc = CrvReadFile("C:\\program files\\BRAND\\App-Resources.dat", stream);
    ASSERT_FALSE(rc.IsFailure()) << rc.ToString();
    EXPECT_EQ(stream.GetPosition(), 0);
    ASSERT_EQ(stream.GetSize(), static_cast<int32_t>(content.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.GetData()), content.size()),
              content);

    WriteHostFile(driveC() + "/empty.dat", "");
    ASSERT_FALSE(CrvReadFile("C:\\empty.dat", stream).IsFailure());
    EXPECT_EQ(stream.GetSize(), 0);
}

TEST_F(StringTableFile, FailuresCarryTheSystemError) {
    WriteHostFile(driveC() + "/Brand/other.txt", "x");
    struct Row {
        const char* path;
        uint32_t systemError;
    };
    const Row rows[] = {
        {"C:\\Brand\\app-resources.dat", 2},
        {"C:\\Missing\\app-resources.dat", 3},
        {"C:\\Brand", 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        WbxByteStream stream;
        const CrvRetCode rc = CrvReadFile(row.path, stream);
        EXPECT_EQ(rc.code, 0x30000u);
        EXPECT_EQ(rc.systemError, row.systemError);
        EXPECT_EQ(rc.message, WbxGetSystemErrorText(row.systemError));
    }
}

} // namespace
