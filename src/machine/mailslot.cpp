#include "machine/mailslot.h"

#include "machine/machine.h"
#include "machine/syscalls.h"
#include "machine/winerror.h"
#include "machine/winpath.h"

#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace machine {
namespace {

constexpr char kPrefix[] = "\\\\.\\mailslot\\";
constexpr size_t kPrefixLength = sizeof(kPrefix) - 1;

std::string HexSha256(const std::string& data, size_t hexChars) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length && out.size() < hexChars; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    out.resize(hexChars);
    return out;
}

// The abstract socket name (without the leading NUL). The machine is named by its root
// folder's identity, so every spelling of the root (a link, "/./", a trailing slash) meets the
// same names. Long names are hashed so that every valid mailslot name fits the 107 bytes of
// sun_path.
uint32_t AbstractName(const std::string& name, std::string* out) {
    struct stat root {};
    if (Sys().stat(Root().c_str(), &root) != 0) {
        return MapHostError(errno);
    }
    const std::string identity = std::to_string(static_cast<unsigned long long>(root.st_dev)) +
                                 ":" + std::to_string(static_cast<unsigned long long>(root.st_ino));
    std::string folded = FoldCase(name.substr(kPrefixLength));
    std::string base = "crv-mailslot/" + HexSha256(identity, 16) + "/";
    if (base.size() + folded.size() > sizeof(sockaddr_un::sun_path) - 1) {
        *out = base + "#" + HexSha256(folded, 64);
    } else {
        *out = base + folded;
    }
    return ERROR_SUCCESS;
}

} // namespace

MailslotHandle::MailslotHandle(MailslotHandle&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)) {}

MailslotHandle& MailslotHandle::operator=(MailslotHandle&& other) noexcept {
    if (this != &other) {
        Close();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

void MailslotHandle::Close() {
    if (m_fd >= 0) {
        Sys().close(m_fd);
        m_fd = -1;
    }
}

bool IsValidMailslotName(const std::string& name) {
    if (name.size() <= kPrefixLength || !EqualsNoCase(name.substr(0, kPrefixLength), kPrefix)) {
        return false;
    }
    size_t start = kPrefixLength;
    while (start <= name.size()) {
        size_t end = name.find('\\', start);
        if (end == std::string::npos) {
            end = name.size();
        }
        std::string component = name.substr(start, end - start);
        if (!IsValidFileName(component)) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

std::string MailslotAddressForDisplay(const std::string& name) {
    std::string abstractName;
    if (!IsValidMailslotName(name) || AbstractName(name, &abstractName) != ERROR_SUCCESS) {
        return std::string();
    }
    return "@" + abstractName;
}

uint32_t CreateMailslot(const std::string& name, MailslotHandle& out) {
    if (!IsValidMailslotName(name)) {
        return ERROR_INVALID_NAME;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string abstractName;
    if (uint32_t error = AbstractName(name, &abstractName)) {
        return error;
    }
    std::memcpy(address.sun_path + 1, abstractName.data(), abstractName.size());
    socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstractName.size());

    int fd = Sys().socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return MapHostError(errno);
    }
    if (Sys().bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        int error = errno;
        Sys().close(fd);
        return error == EADDRINUSE ? ERROR_ALREADY_EXISTS : MapHostError(error);
    }
    out.Close();
    out.m_fd = fd;
    return ERROR_SUCCESS;
}

} // namespace machine
