// The service manager helpers of the platform library.
//
// Every function returns a Windows error number (0 = success); out-values are valid only on
// success. Without the machine's service functions the result is 50 (ERROR_NOT_SUPPORTED).
#pragma once

#include <cstdint>
#include <string>

// The account a service runs under; empty for the local system account.
uint32_t WbxGetServiceAccount(const std::string& service, std::string& account);
// 0 not installed, 1 stopped, 2 start pending, 3 running, 4 stop pending, 5 continue/pause
// pending or paused.
uint32_t WbxGetServiceState(const std::string& service, uint32_t& state);
uint32_t WbxIsServiceInstalled(const std::string& service, bool& installed);
// Creates the service, or updates the command line and display name of an existing one, then
// sets its description and failure actions (restart, restart, none).
uint32_t WbxInstallService(const std::string& service, const std::string& displayName,
                           const std::string& description, const std::string& programPath,
                           const std::string& arguments);
// Destructive. A missing service, or one already marked for deletion, counts as success.
uint32_t WbxDeleteService(const std::string& service);
uint32_t WbxSetServiceAccount(const std::string& service, const std::string& account,
                              const std::string& password);
// Stops and/or starts a service and waits for it (polling every 100 ms) up to `timeoutMs`;
// 1053 when it does not reach the state in time. A missing service is success with
// `ignoreMissing`. Blocks the calling thread.
uint32_t WbxControlService(const std::string& service, bool stop, bool start, bool ignoreMissing,
                           uint32_t timeoutMs);
