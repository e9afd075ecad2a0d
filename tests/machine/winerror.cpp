#include "machine/winerror.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(MapHostError, EachErrnoHasItsWindowsNumber) {
    using machine::ErrorContext;
    struct Row {
        int errnoValue;
        ErrorContext context;
        uint32_t expected;
    };
    const Row rows[] = {
        {0, ErrorContext::kGeneric, ERROR_SUCCESS},
        {ENOENT, ErrorContext::kGeneric, ERROR_FILE_NOT_FOUND},
        {ENOENT, ErrorContext::kParentMissing, ERROR_PATH_NOT_FOUND},
        {ENOENT, ErrorContext::kCreateNew, ERROR_FILE_NOT_FOUND},
        {ENOTDIR, ErrorContext::kGeneric, ERROR_PATH_NOT_FOUND},
        {ENOTDIR, ErrorContext::kDirectoryExpected, ERROR_DIRECTORY},
        {EACCES, ErrorContext::kGeneric, ERROR_ACCESS_DENIED},
        {EPERM, ErrorContext::kGeneric, ERROR_ACCESS_DENIED},
        {EISDIR, ErrorContext::kGeneric, ERROR_ACCESS_DENIED},
        {EEXIST, ErrorContext::kGeneric, ERROR_ALREADY_EXISTS},
        {EEXIST, ErrorContext::kCreateNew, ERROR_FILE_EXISTS},
        {EEXIST, ErrorContext::kParentMissing, ERROR_ALREADY_EXISTS},
        {ENOTEMPTY, ErrorContext::kGeneric, ERROR_DIR_NOT_EMPTY},
        {ENOSPC, ErrorContext::kGeneric, ERROR_DISK_FULL},
        {EDQUOT, ErrorContext::kGeneric, ERROR_DISK_QUOTA_EXCEEDED},
        {EXDEV, ErrorContext::kGeneric, ERROR_NOT_SAME_DEVICE},
        {EIO, ErrorContext::kGeneric, ERROR_IO_DEVICE},
        {EROFS, ErrorContext::kGeneric, ERROR_WRITE_PROTECT},
        {ENAMETOOLONG, ErrorContext::kGeneric, ERROR_FILENAME_EXCED_RANGE},
        {EINVAL, ErrorContext::kGeneric, ERROR_INVALID_PARAMETER},
        {EMFILE, ErrorContext::kGeneric, ERROR_TOO_MANY_OPEN_FILES},
        {ENOMEM, ErrorContext::kGeneric, ERROR_NOT_ENOUGH_MEMORY},
        {EBADF, ErrorContext::kGeneric, ERROR_INVALID_HANDLE},
        {EBUSY, ErrorContext::kGeneric, ERROR_BUSY},
        {ETXTBSY, ErrorContext::kGeneric, ERROR_SHARING_VIOLATION},
        {ELOOP, ErrorContext::kGeneric, ERROR_CANT_RESOLVE_FILENAME},
        {ECANCELED, ErrorContext::kGeneric, ERROR_CANCELLED},
        {ENOSYS, ErrorContext::kGeneric, ERROR_NOT_SUPPORTED},
        {EHWPOISON, ErrorContext::kGeneric, ERROR_GEN_FAILURE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("errno " + std::to_string(row.errnoValue) + " context " +
                     std::to_string(static_cast<int>(row.context)));
        EXPECT_EQ(machine::MapHostError(row.errnoValue, row.context), row.expected);
    }
}

TEST(WindowsErrorText, KnownNumbersHaveTheSystemWording) {
    struct Row {
        uint32_t error;
        const char* text;
    };
    const Row rows[] = {
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
        {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
        {ERROR_ACCESS_DENIED, "Access is denied."},
        {ERROR_SHARING_VIOLATION,
         "The process cannot access the file because it is being used by another process."},
        {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
        {ERROR_CANCELLED, "The operation was canceled by the user."},
        {ERROR_LOGON_FAILURE, "The user name or password is incorrect."},
        {0x20000000u, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error);
        EXPECT_EQ(machine::WindowsErrorText(row.error), row.text);
    }
}

} // namespace
