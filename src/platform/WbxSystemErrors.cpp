#include "platform/WbxSystemErrors.h"

#include "machine/winerror.h"

#include <cstdio>

namespace {

struct SocketError {
    uint32_t number;
    const char* text;
};

// Sorted by number.
const SocketError kSocketErrors[] = {
    {10004, "A blocking call was interrupted by a call that cancelled it."},
    {10009, "The socket handle given is not valid."},
    {10013, "Access to the socket was refused because of its access permissions."},
    {10014, "An address given to a socket call was not valid."},
    {10022, "An argument given to a socket call was not valid."},
    {10024, "Too many sockets are open."},
    {10035, "The socket operation could not complete at once and would have to block."},
    {10036, "A blocking socket operation is already in progress."},
    {10037, "The operation is already in progress on a non-blocking socket."},
    {10038, "The operation was attempted on something that is not a socket."},
    {10039, "The operation needs a destination address and none was given."},
    {10040, "The message was larger than the buffer or the protocol's limit."},
    {10041, "The protocol given does not support the socket type requested."},
    {10042, "An unknown or unsupported socket option or level was given."},
    {10043, "The requested protocol is not configured or not implemented."},
    {10044, "The socket type is not supported in this address family."},
    {10045, "The operation is not supported for this type of socket."},
    {10046, "The protocol family is not configured or not implemented."},
    {10047, "The address family is not supported by the protocol."},
    {10048, "The socket address (protocol, network address and port) is already in use."},
    {10049, "The requested address is not valid in its context."},
    {10050, "The network is down."},
    {10051, "The network cannot be reached from this host."},
    {10052, "The connection was dropped because of a network reset while the operation was "
            "in progress."},
    {10053, "The software on this host aborted an established connection."},
    {10054, "An existing connection was forcibly closed by the remote host."},
    {10055, "The socket operation failed for lack of buffer space or because a queue was full."},
    {10056, "The socket is already connected."},
    {10057, "The socket is not connected, and no destination address was given."},
    {10058, "The socket has been shut down in that direction."},
    {10059, "There are too many references to a kernel object."},
    {10060, "A connection attempt failed because the connected party did not properly respond "
            "after a period of time, or established connection failed because connected host "
            "has failed to respond."},
    {10061, "No connection could be made because the target machine actively refused it."},
    {10062, "A name could not be translated."},
    {10063, "A name component or the whole name was too long."},
    {10064, "The remote host is down."},
    {10065, "There is no route to the remote host."},
    {10066, "The directory cannot be removed because it is not empty."},
    {10067, "Too many processes are using the Windows Sockets implementation."},
    {10068, "A user quota has run out."},
    {10069, "A disk quota has run out."},
    {10070, "The file handle refers to a file that is no longer available."},
    {10071, "The item is not available locally."},
    {10091, "The network subsystem is not ready for network communication."},
    {10092, "This version of Windows Sockets is not supported."},
    {10093, "Windows Sockets has not been started successfully in this program."},
    {10101, "The remote party has begun a graceful shutdown."},
    {10102, "No more results can be returned by the lookup."},
    {10103, "The lookup was cancelled while it was still running."},
    {10104, "The procedure call table is not valid."},
    {10105, "The service provider is not valid."},
    {10106, "The service provider could not be loaded or initialised."},
    {10107, "A system call that should never fail has failed."},
    {10108, "The service is not known in this name space."},
    {10109, "The class type could not be found."},
    {10110, "No more results can be returned by the lookup."},
    {10111, "The call was cancelled."},
    {10112, "The database query was refused."},
    {11001, "No such host is known."},
    {11002, "The host name could not be resolved now; this is usually temporary."},
    {11003, "An error occurred during the database lookup that cannot be recovered from."},
    {11004, "The name is valid, but no data record of the requested type was found."},
    {11005, "At least one reservation message has arrived."},
    {11006, "At least one path message has arrived."},
    {11007, "There are no senders."},
    {11008, "There are no receivers."},
    {11009, "The reservation has been confirmed."},
    {11010, "An error occurred because of a lack of resources."},
    {11011, "The request was rejected for administrative reasons; the credentials are bad."},
    {11012, "The style is unknown or in conflict."},
    {11013, "A problem was found with part of the filter spec or of the provider-specific "
            "buffer in general."},
    {11014, "A problem was found with part of the flow spec."},
    {11015, "A general quality-of-service error occurred."},
    {11016, "The service type in the flow spec is not valid or unknown."},
    {11017, "The flow spec was not valid or could not be recognised."},
    {11018, "The provider-specific buffer is not valid."},
    {11019, "The filter style is not valid."},
    {11020, "The filter type is not valid."},
    {11021, "The number of filter specs is not valid."},
    {11022, "The object length is not valid."},
    {11023, "The number of flow descriptors is not valid."},
    {11024, "The object in the provider-specific buffer is not recognised."},
    {11025, "The policy object in the provider-specific buffer is not valid."},
    {11026, "The flow descriptor in the flow descriptor list is not valid."},
    {11027, "The flow spec in the provider-specific buffer is not valid."},
    {11028, "The filter spec in the provider-specific buffer is not valid."},
    {11029, "The shape discard mode object in the provider-specific buffer is not valid."},
    {11030, "The shaping rate object in the provider-specific buffer is not valid."},
    {11031, "A reserved policy element was found in the provider-specific buffer."},
};

static_assert(sizeof kSocketErrors / sizeof kSocketErrors[0] == 89);

} // namespace

bool WbxGetSocketErrorText(uint32_t error, std::string& text) {
    for (const SocketError& entry : kSocketErrors) {
        if (entry.number == error) {
            text = entry.text;
            return true;
        }
    }
    return false;
}

std::string WbxGetSystemErrorText(uint32_t error) {
    std::string text = machine::WindowsErrorText(error);
    if (!text.empty()) {
        size_t begin = text.find_first_not_of(" \t\r\n");
        size_t end = text.find_last_not_of(" \t\r\n");
        return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
    }
    if (error >= 10000 && error < 12000 && WbxGetSocketErrorText(error, text)) {
        return text;
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "SYSERR: %d (%X)", static_cast<int>(error), error);
    return buffer;
}
