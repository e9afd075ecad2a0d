// Windows error numbers and the one mapping from host errors to them.
//
// Everything above the machine layer speaks these numbers (0 = success). The constants carry
// their Windows names so that code reads as it would against the real system.
#pragma once

#include <cstdint>
#include <string>

// clang-format off
constexpr uint32_t ERROR_SUCCESS                  = 0;
constexpr uint32_t ERROR_INVALID_FUNCTION         = 1;
constexpr uint32_t ERROR_FILE_NOT_FOUND           = 2;
constexpr uint32_t ERROR_PATH_NOT_FOUND           = 3;
constexpr uint32_t ERROR_TOO_MANY_OPEN_FILES      = 4;
constexpr uint32_t ERROR_ACCESS_DENIED            = 5;
constexpr uint32_t ERROR_INVALID_HANDLE           = 6;
constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY        = 8;
constexpr uint32_t ERROR_INVALID_DATA             = 13;
constexpr uint32_t ERROR_OUTOFMEMORY              = 14;
constexpr uint32_t ERROR_INVALID_DRIVE            = 15;
constexpr uint32_t ERROR_CURRENT_DIRECTORY        = 16;
constexpr uint32_t ERROR_NOT_SAME_DEVICE          = 17;
constexpr uint32_t ERROR_NO_MORE_FILES            = 18;
constexpr uint32_t ERROR_WRITE_PROTECT            = 19;
constexpr uint32_t ERROR_NOT_READY                = 21;
constexpr uint32_t ERROR_WRITE_FAULT              = 29;
constexpr uint32_t ERROR_READ_FAULT               = 30;
constexpr uint32_t ERROR_GEN_FAILURE              = 31;
constexpr uint32_t ERROR_SHARING_VIOLATION        = 32;
constexpr uint32_t ERROR_LOCK_VIOLATION           = 33;
constexpr uint32_t ERROR_HANDLE_EOF               = 38;
constexpr uint32_t ERROR_HANDLE_DISK_FULL         = 39;
constexpr uint32_t ERROR_NOT_SUPPORTED            = 50;
constexpr uint32_t ERROR_BAD_NETPATH              = 53;
constexpr uint32_t ERROR_NETWORK_ACCESS_DENIED    = 65;
constexpr uint32_t ERROR_BAD_NET_NAME             = 67;
constexpr uint32_t ERROR_FILE_EXISTS              = 80;
constexpr uint32_t ERROR_CANNOT_MAKE              = 82;
constexpr uint32_t ERROR_FAIL_I24                 = 83;
constexpr uint32_t ERROR_INVALID_PARAMETER        = 87;
constexpr uint32_t ERROR_DRIVE_LOCKED             = 108;
constexpr uint32_t ERROR_BROKEN_PIPE              = 109;
constexpr uint32_t ERROR_OPEN_FAILED              = 110;
constexpr uint32_t ERROR_DISK_FULL                = 112;
constexpr uint32_t ERROR_CALL_NOT_IMPLEMENTED     = 120;
constexpr uint32_t ERROR_INSUFFICIENT_BUFFER      = 122;
constexpr uint32_t ERROR_INVALID_NAME             = 123;
constexpr uint32_t ERROR_MOD_NOT_FOUND            = 126;
constexpr uint32_t ERROR_PROC_NOT_FOUND           = 127;
constexpr uint32_t ERROR_SEEK_ON_DEVICE           = 132;
constexpr uint32_t ERROR_DIR_NOT_EMPTY            = 145;
constexpr uint32_t ERROR_BAD_ARGUMENTS            = 160;
constexpr uint32_t ERROR_BAD_PATHNAME             = 161;
constexpr uint32_t ERROR_BUSY                     = 170;
constexpr uint32_t ERROR_ALREADY_EXISTS           = 183;
constexpr uint32_t ERROR_BAD_EXE_FORMAT           = 193;
constexpr uint32_t ERROR_ENVVAR_NOT_FOUND         = 203;
constexpr uint32_t ERROR_FILENAME_EXCED_RANGE     = 206;
constexpr uint32_t ERROR_FILE_TOO_LARGE           = 223;
constexpr uint32_t ERROR_NO_DATA                  = 232;
constexpr uint32_t ERROR_MORE_DATA                = 234;
constexpr uint32_t ERROR_NO_MORE_ITEMS            = 259;
constexpr uint32_t ERROR_DIRECTORY                = 267;
constexpr uint32_t ERROR_MR_MID_NOT_FOUND         = 317;
constexpr uint32_t ERROR_ARITHMETIC_OVERFLOW      = 534;
constexpr uint32_t ERROR_OPERATION_ABORTED        = 995;
constexpr uint32_t ERROR_NOACCESS                 = 998;
constexpr uint32_t ERROR_INVALID_FLAGS            = 1004;
constexpr uint32_t ERROR_FILE_INVALID             = 1006;
constexpr uint32_t ERROR_NO_TOKEN                 = 1008;
constexpr uint32_t ERROR_BADDB                    = 1009;
constexpr uint32_t ERROR_BADKEY                   = 1010;
constexpr uint32_t ERROR_CANTOPEN                 = 1011;
constexpr uint32_t ERROR_CANTREAD                 = 1012;
constexpr uint32_t ERROR_CANTWRITE                = 1013;
constexpr uint32_t ERROR_REGISTRY_CORRUPT         = 1015;
constexpr uint32_t ERROR_REGISTRY_IO_FAILED       = 1016;
constexpr uint32_t ERROR_KEY_DELETED              = 1018;
constexpr uint32_t ERROR_INVALID_SERVICE_CONTROL  = 1052;
constexpr uint32_t ERROR_SERVICE_REQUEST_TIMEOUT  = 1053;
constexpr uint32_t ERROR_SERVICE_NO_THREAD        = 1054;
constexpr uint32_t ERROR_SERVICE_ALREADY_RUNNING  = 1056;
constexpr uint32_t ERROR_INVALID_SERVICE_ACCOUNT  = 1057;
constexpr uint32_t ERROR_SERVICE_DISABLED         = 1058;
constexpr uint32_t ERROR_SERVICE_DOES_NOT_EXIST   = 1060;
constexpr uint32_t ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
constexpr uint32_t ERROR_SERVICE_NOT_ACTIVE       = 1062;
constexpr uint32_t ERROR_PROCESS_ABORTED          = 1067;
constexpr uint32_t ERROR_SERVICE_LOGON_FAILED     = 1069;
constexpr uint32_t ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
constexpr uint32_t ERROR_SERVICE_EXISTS           = 1073;
constexpr uint32_t ERROR_NO_UNICODE_TRANSLATION   = 1113;
constexpr uint32_t ERROR_IO_DEVICE                = 1117;
constexpr uint32_t ERROR_TOO_MANY_LINKS           = 1142;
constexpr uint32_t ERROR_NOT_FOUND                = 1168;
constexpr uint32_t ERROR_CANCELLED                = 1223;
constexpr uint32_t ERROR_CONNECTION_REFUSED       = 1225;
constexpr uint32_t ERROR_NETWORK_UNREACHABLE      = 1231;
constexpr uint32_t ERROR_NOT_LOGGED_ON            = 1245;
constexpr uint32_t ERROR_DISK_QUOTA_EXCEEDED      = 1295;
constexpr uint32_t ERROR_NOT_ALL_ASSIGNED         = 1300;
constexpr uint32_t ERROR_NO_SUCH_LOGON_SESSION    = 1312;
constexpr uint32_t ERROR_NO_SUCH_PRIVILEGE        = 1313;
constexpr uint32_t ERROR_PRIVILEGE_NOT_HELD       = 1314;
constexpr uint32_t ERROR_INVALID_ACCOUNT_NAME     = 1315;
constexpr uint32_t ERROR_NO_SUCH_USER             = 1317;
constexpr uint32_t ERROR_WRONG_PASSWORD           = 1323;
constexpr uint32_t ERROR_LOGON_FAILURE            = 1326;
constexpr uint32_t ERROR_NONE_MAPPED              = 1332;
constexpr uint32_t ERROR_INVALID_ACL              = 1336;
constexpr uint32_t ERROR_INVALID_SID              = 1337;
constexpr uint32_t ERROR_INVALID_SECURITY_DESCR   = 1338;
constexpr uint32_t ERROR_NO_SUCH_DOMAIN           = 1355;
constexpr uint32_t ERROR_LOGON_TYPE_NOT_GRANTED   = 1385;
constexpr uint32_t ERROR_FILE_CORRUPT             = 1392;
constexpr uint32_t ERROR_TIMEOUT                  = 1460;
constexpr uint32_t ERROR_CANT_RESOLVE_FILENAME    = 1921;
// clang-format on

namespace machine {

// What the failing host call was doing, for the few errno values whose Windows number depends
// on it. Each context changes exactly one errno's mapping; every other errno maps the same.
enum class ErrorContext : uint8_t {
    kGeneric,           // ENOENT -> 2, EEXIST -> 183, ENOTDIR -> 3
    kParentMissing,     // ENOENT -> 3: a folder on the way to the name is missing
    kCreateNew,         // EEXIST -> 80: creating a file that must not exist yet
    kDirectoryExpected, // ENOTDIR -> 267: the name itself is not a directory
};

// The one mapping from a host errno value to a Windows error number. 0 maps to 0; an errno
// without a closer Windows meaning maps to ERROR_GEN_FAILURE (31). Never fails.
//   ENOENT 2/3, ENOTDIR 3/267, EACCES/EPERM/EISDIR 5, EEXIST 183/80, ENOTEMPTY 145,
//   ENOSPC 112, EDQUOT 1295, EXDEV 17, EIO 1117, EROFS 19, ENAMETOOLONG 206, EINVAL 87,
//   EMFILE/ENFILE 4, ENOMEM 8, EBADF 6, EBUSY 170, ETXTBSY 32, EAGAIN 33, ELOOP 1921,
//   EFBIG 223, ENOSYS/ENOTSUP 50, ECANCELED 1223, EINTR 995, ETIMEDOUT 1460, EPIPE 109.
uint32_t MapHostError(int errnoValue, ErrorContext context = ErrorContext::kGeneric);

// The English system text of a Windows error number, as the system's message table words it
// (with the final period, without a line break). Empty when the number has no text here.
std::string WindowsErrorText(uint32_t error);

} // namespace machine
