// Mailslots of the emulated machine, used as "is this program running?" markers.
//
// A mailslot name (\\.\mailslot\...) is owned by the process that created it for as long as that
// process lives or until it closes the handle. Ownership is an abstract Unix datagram socket whose
// address is derived from the identity (device and inode) of the machine's root folder and the
// case-folded name, so names are per machine however its root is spelled, compared without
// regard to case, and released by the kernel when the owner dies.
//
// Results are Windows error numbers: 0 created; 183 another process (or handle) owns the name;
// 123 a name Windows refuses; others from the socket layer.
#pragma once

#include <cstdint>
#include <string>

namespace machine {

class MailslotHandle {
public:
    MailslotHandle() = default;
    ~MailslotHandle() { Close(); }
    MailslotHandle(MailslotHandle&& other) noexcept;
    MailslotHandle& operator=(MailslotHandle&& other) noexcept;
    MailslotHandle(const MailslotHandle&) = delete;
    MailslotHandle& operator=(const MailslotHandle&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    // Releases the name; harmless when not open.
    void Close();

private:
    friend uint32_t CreateMailslot(const std::string&, MailslotHandle&);
    int m_fd = -1;
};

// Whether `name` is a mailslot name Windows accepts: "\\.\mailslot\" (any case) followed by one
// or more non-empty components without the characters Windows refuses in names.
bool IsValidMailslotName(const std::string& name);

// Creates (owns) the mailslot `name`. On success `out` holds it; on failure `out` is untouched.
uint32_t CreateMailslot(const std::string& name, MailslotHandle& out);

// The socket address a name maps to on the current machine (for diagnostics and tests); empty
// for an invalid name or a root folder that cannot be reached. The leading NUL of the abstract
// namespace is shown as '@'.
std::string MailslotAddressForDisplay(const std::string& name);

} // namespace machine
