#include "machine/environment.h"
#include "machine/syscalls.h"
#include "platform/WbxRandom.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using machine::ScopedFault;
using machine::SyscallOverride;
using machine::Syscalls;

TEST(RandomSource, FailingGeneratorIsReportedNotPassedOff) {
    unsigned char buffer[32] = {};
    ScopedFault<&Syscalls::getrandom> broken(EIO);
    EXPECT_FALSE(WbxGetRandomBytes(sizeof buffer, buffer));
    EXPECT_EQ(broken.Failed(), 1);
}

TEST(RandomSource, KernelWithoutGetrandomFallsBackToTheDevice) {
    unsigned char a[32] = {}, b[32] = {};
    ScopedFault<&Syscalls::getrandom> missing(ENOSYS);
    ASSERT_TRUE(WbxGetRandomBytes(sizeof a, a));
    ASSERT_TRUE(WbxGetRandomBytes(sizeof b, b));
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    EXPECT_EQ(missing.Failed(), 2);
}

TEST(RandomSource, DeviceFailureAfterFallbackIsReported) {
    unsigned char buffer[16] = {};
    ScopedFault<&Syscalls::getrandom> missing(ENOSYS);
    ScopedFault<&Syscalls::read> unreadable(EIO);
    EXPECT_FALSE(WbxGetRandomBytes(sizeof buffer, buffer));
}

TEST(EnvironmentSettings, ComeThroughTheCallTable) {
    SyscallOverride<const char* (*)(const char*)> env(
        &Syscalls::getenv, [](const char* name) -> const char* {
            if (std::strcmp(name, "CRV_TEST_SET") == 0) {
                return "value";
            }
            if (std::strcmp(name, "CRV_TEST_EMPTY") == 0) {
                return "";
            }
            return nullptr;
        });
    EXPECT_EQ(machine::GetEnvironmentSetting("CRV_TEST_SET"), std::optional<std::string>("value"));
    EXPECT_EQ(machine::GetEnvironmentSetting("CRV_TEST_EMPTY"), std::optional<std::string>(""));
    EXPECT_EQ(machine::GetEnvironmentSetting("CRV_TEST_UNSET"), std::nullopt);
}

} // namespace
