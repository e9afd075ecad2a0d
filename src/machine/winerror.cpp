#include "machine/winerror.h"

#include <cerrno>
#include <unordered_map>

namespace machine {

uint32_t MapHostError(int errnoValue, ErrorContext context) {
    switch (errnoValue) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return context == ErrorContext::kParentMissing ? ERROR_PATH_NOT_FOUND
                                                       : ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return context == ErrorContext::kDirectoryExpected ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return context == ErrorContext::kCreateNew ? ERROR_FILE_EXISTS : ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
        return ERROR_DISK_FULL;
    case EDQUOT:
        return ERROR_DISK_QUOTA_EXCEEDED;
    case EXDEV:
        return ERROR_NOT_SAME_DEVICE;
    case EIO:
        return ERROR_IO_DEVICE;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case EBUSY:
        return ERROR_BUSY;
    case ETXTBSY:
        return ERROR_SHARING_VIOLATION;
    case EAGAIN:
        return ERROR_LOCK_VIOLATION;
    case ELOOP:
        return ERROR_CANT_RESOLVE_FILENAME;
    case EFBIG:
        return ERROR_FILE_TOO_LARGE;
    case ENOSYS:
    case ENOTSUP:
        return ERROR_NOT_SUPPORTED;
    case ECANCELED:
        return ERROR_CANCELLED;
    case EINTR:
        return ERROR_OPERATION_ABORTED;
    case ETIMEDOUT:
        return ERROR_TIMEOUT;
    case EPIPE:
        return ERROR_BROKEN_PIPE;
    case ESPIPE:
        return ERROR_SEEK_ON_DEVICE;
    case EMLINK:
        return ERROR_TOO_MANY_LINKS;
    case EOVERFLOW:
        return ERROR_ARITHMETIC_OVERFLOW;
    case ENXIO:
    case ENODEV:
        return ERROR_NOT_READY;
    case ECONNREFUSED:
        return ERROR_CONNECTION_REFUSED;
    case ENETUNREACH:
    case EHOSTUNREACH:
        return ERROR_NETWORK_UNREACHABLE;
    default:
        return ERROR_GEN_FAILURE;
    }
}

std::string WindowsErrorText(uint32_t error) {
    static const std::unordered_map<uint32_t, const char*> kTexts = {
        {ERROR_SUCCESS, "The operation completed successfully."},
        {ERROR_INVALID_FUNCTION, "Incorrect function."},
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
        {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
        {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
        {ERROR_ACCESS_DENIED, "Access is denied."},
        {ERROR_INVALID_HANDLE, "The handle is invalid."},
        {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this "
                                  "command."},
        {ERROR_INVALID_DATA, "The data is invalid."},
        {ERROR_OUTOFMEMORY, "Not enough memory resources are available to complete this "
                            "operation."},
        {ERROR_INVALID_DRIVE, "The system cannot find the drive specified."},
        {ERROR_CURRENT_DIRECTORY, "The directory cannot be removed."},
        {ERROR_NOT_SAME_DEVICE, "The system cannot move the file to a different disk drive."},
        {ERROR_NO_MORE_FILES, "There are no more files."},
        {ERROR_WRITE_PROTECT, "The media is write protected."},
        {ERROR_NOT_READY, "The device is not ready."},
        {ERROR_WRITE_FAULT, "The system cannot write to the specified device."},
        {ERROR_READ_FAULT, "The system cannot read from the specified device."},
        {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
        {ERROR_SHARING_VIOLATION, "The process cannot access the file because it is being used "
                                  "by another process."},
        {ERROR_LOCK_VIOLATION, "The process cannot access the file because another process has "
                               "locked a portion of the file."},
        {ERROR_HANDLE_EOF, "Reached the end of the file."},
        {ERROR_HANDLE_DISK_FULL, "The disk is full."},
        {ERROR_NOT_SUPPORTED, "The request is not supported."},
        {ERROR_BAD_NETPATH, "The network path was not found."},
        {ERROR_NETWORK_ACCESS_DENIED, "Network access is denied."},
        {ERROR_BAD_NET_NAME, "The network name cannot be found."},
        {ERROR_FILE_EXISTS, "The file exists."},
        {ERROR_CANNOT_MAKE, "The directory or file cannot be created."},
        {ERROR_FAIL_I24, "Fail on INT 24."},
        {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
        {ERROR_DRIVE_LOCKED, "The disk is in use or locked by another process."},
        {ERROR_BROKEN_PIPE, "The pipe has been ended."},
        {ERROR_OPEN_FAILED, "The system cannot open the device or file specified."},
        {ERROR_DISK_FULL, "There is not enough space on the disk."},
        {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system."},
        {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
        {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is "
                             "incorrect."},
        {ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
        {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found."},
        {ERROR_SEEK_ON_DEVICE, "The file pointer cannot be set on the specified device or "
                               "file."},
        {ERROR_DIR_NOT_EMPTY, "The directory is not empty."},
        {ERROR_BAD_ARGUMENTS, "One or more arguments are not correct."},
        {ERROR_BAD_PATHNAME, "The specified path is invalid."},
        {ERROR_BUSY, "The requested resource is in use."},
        {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
        {ERROR_BAD_EXE_FORMAT, "%1 is not a valid Win32 application."},
        {ERROR_ENVVAR_NOT_FOUND, "The system could not find the environment option that was "
                                 "entered."},
        {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
        {ERROR_FILE_TOO_LARGE, "The file size exceeds the limit allowed and cannot be saved."},
        {ERROR_NO_DATA, "The pipe is being closed."},
        {ERROR_MORE_DATA, "More data is available."},
        {ERROR_NO_MORE_ITEMS, "No more data is available."},
        {ERROR_DIRECTORY, "The directory name is invalid."},
        {ERROR_ARITHMETIC_OVERFLOW, "Arithmetic result exceeded 32 bits."},
        {ERROR_OPERATION_ABORTED, "The I/O operation has been aborted because of either a thread "
                                  "exit or an application request."},
        {ERROR_NOACCESS, "Invalid access to memory location."},
        {ERROR_INVALID_FLAGS, "Invalid flags."},
        {ERROR_FILE_INVALID, "The volume for a file has been externally altered so that the "
                             "opened file is no longer valid."},
        {ERROR_NO_TOKEN, "An attempt was made to reference a token that does not exist."},
        {ERROR_BADDB, "The configuration registry database is corrupt."},
        {ERROR_BADKEY, "The configuration registry key is invalid."},
        {ERROR_CANTOPEN, "The configuration registry key could not be opened."},
        {ERROR_CANTREAD, "The configuration registry key could not be read."},
        {ERROR_CANTWRITE, "The configuration registry key could not be written."},
        {ERROR_REGISTRY_CORRUPT, "The structure of one of the files containing registry data is "
                                 "corrupt, or the system's memory image of the file is "
                                 "corrupt, or the file could not be recovered because the "
                                 "alternate copy or log was absent or corrupt."},
        {ERROR_REGISTRY_IO_FAILED, "An I/O operation initiated by the registry failed "
                                   "unrecoverably. The registry could not read in, or write out, "
                                   "or flush, one of the files that contain the system's image "
                                   "of the registry."},
        {ERROR_KEY_DELETED, "Illegal operation attempted on a registry key that has been marked "
                            "for deletion."},
        {ERROR_INVALID_SERVICE_CONTROL, "The requested control is not valid for this service."},
        {ERROR_SERVICE_REQUEST_TIMEOUT, "The service did not respond to the start or control "
                                        "request in a timely fashion."},
        {ERROR_SERVICE_NO_THREAD, "A thread could not be created for the service."},
        {ERROR_SERVICE_ALREADY_RUNNING, "An instance of the service is already running."},
        {ERROR_INVALID_SERVICE_ACCOUNT, "The account name is invalid or does not exist, or the "
                                        "password is invalid for the account name specified."},
        {ERROR_SERVICE_DISABLED, "The service cannot be started, either because it is disabled "
                                 "or because it has no enabled devices associated with it."},
        {ERROR_SERVICE_DOES_NOT_EXIST, "The specified service does not exist as an installed "
                                       "service."},
        {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, "The service cannot accept control messages at this "
                                           "time."},
        {ERROR_SERVICE_NOT_ACTIVE, "The service has not been started."},
        {ERROR_PROCESS_ABORTED, "The process terminated unexpectedly."},
        {ERROR_SERVICE_LOGON_FAILED, "The service did not start due to a logon failure."},
        {ERROR_SERVICE_MARKED_FOR_DELETE, "The specified service has been marked for deletion."},
        {ERROR_SERVICE_EXISTS, "The specified service already exists."},
        {ERROR_NO_UNICODE_TRANSLATION, "No mapping for the Unicode character exists in the "
                                       "target multi-byte code page."},
        {ERROR_IO_DEVICE, "The request could not be performed because of an I/O device error."},
        {ERROR_TOO_MANY_LINKS, "An attempt was made to create more links on a file than the "
                               "file system supports."},
        {ERROR_NOT_FOUND, "Element not found."},
        {ERROR_CANCELLED, "The operation was canceled by the user."},
        {ERROR_CONNECTION_REFUSED, "The remote computer refused the network connection."},
        {ERROR_NETWORK_UNREACHABLE, "The network location cannot be reached."},
        {ERROR_NOT_LOGGED_ON, "The operation being requested was not performed because the user "
                              "has not logged on to the network. The specified service does not "
                              "exist."},
        {ERROR_DISK_QUOTA_EXCEEDED, "The requested file operation failed because the storage "
                                    "quota was exceeded."},
        {ERROR_NOT_ALL_ASSIGNED, "Not all privileges or groups referenced are assigned to the "
                                 "caller."},
        {ERROR_NO_SUCH_LOGON_SESSION, "A specified logon session does not exist. It may already "
                                      "have been terminated."},
        {ERROR_NO_SUCH_PRIVILEGE, "A specified privilege does not exist."},
        {ERROR_PRIVILEGE_NOT_HELD, "A required privilege is not held by the client."},
        {ERROR_INVALID_ACCOUNT_NAME, "The name provided is not a properly formed account name."},
        {ERROR_NO_SUCH_USER, "The specified account does not exist."},
        {ERROR_WRONG_PASSWORD, "Unable to update the password. The value provided as the current "
                               "password is incorrect."},
        {ERROR_LOGON_FAILURE, "The user name or password is incorrect."},
        {ERROR_NONE_MAPPED, "No mapping between account names and security IDs was done."},
        {ERROR_INVALID_ACL, "The access control list (ACL) structure is invalid."},
        {ERROR_INVALID_SID, "The security ID structure is invalid."},
        {ERROR_INVALID_SECURITY_DESCR, "The security descriptor structure is invalid."},
        {ERROR_NO_SUCH_DOMAIN, "The specified domain either does not exist or could not be "
                               "contacted."},
        {ERROR_LOGON_TYPE_NOT_GRANTED, "Logon failure: the user has not been granted the "
                                       "requested logon type at this computer."},
        {ERROR_FILE_CORRUPT, "The file or directory is corrupted and unreadable."},
        {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
        {ERROR_CANT_RESOLVE_FILENAME, "The name of the file cannot be resolved by the system."},
    };
    auto it = kTexts.find(error);
    return it == kTexts.end() ? std::string() : std::string(it->second);
}

} // namespace machine
