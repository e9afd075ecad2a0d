// Security descriptors of registry keys and their SDDL text form.
//
// A descriptor holds an owner, a group, a DACL and a SACL. Text is parsed into a descriptor with
// every token checked; a descriptor is written back as canonical text (well-known trustees as
// their two-letter aliases, rights as aliases or letter codes, unknown bits as hex).
//
// Error contract: functions returning uint32_t return 0 on success or a Windows error number;
// out-values are valid only on success.
//   ERROR_INVALID_PARAMETER (87)  text that is not a descriptor (unknown section, junk)
//   ERROR_INVALID_ACL (1336)      a malformed ACL or ACE (type, flags, rights, field count)
//   ERROR_INVALID_SID (1337)      a malformed SID, an unknown trustee alias, or a domain
//                                 trustee (DA, DU, ...) on a machine that is not in a domain
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace machine {

enum class AceType : uint8_t {
    kAllow, // A
    kDeny,  // D
    kAudit, // AU, only in a SACL
};

// ACE flags with their Windows bit values.
constexpr uint8_t kAceObjectInherit = 0x01;    // OI
constexpr uint8_t kAceContainerInherit = 0x02; // CI
constexpr uint8_t kAceNoPropagate = 0x04;      // NP
constexpr uint8_t kAceInheritOnly = 0x08;      // IO
constexpr uint8_t kAceInherited = 0x10;        // ID
constexpr uint8_t kAceAuditSuccess = 0x40;     // SA
constexpr uint8_t kAceAuditFailure = 0x80;     // FA

// Access rights named by SDDL aliases.
constexpr uint32_t kGenericAll = 0x10000000;
constexpr uint32_t kGenericExecute = 0x20000000;
constexpr uint32_t kGenericWrite = 0x40000000;
constexpr uint32_t kGenericRead = 0x80000000;
constexpr uint32_t kFileAllAccess = 0x001F01FF;
constexpr uint32_t kKeyAllAccessRights = 0x000F003F;
constexpr uint32_t kKeyReadRights = 0x00020019;

struct Ace {
    AceType type = AceType::kAllow;
    uint8_t flags = 0;
    uint32_t mask = 0;
    std::string sid; // canonical "S-1-..." text

    friend bool operator==(const Ace&, const Ace&) = default;
};

struct Acl {
    bool present = false;        // the section was given
    bool isNull = false;         // NO_ACCESS_CONTROL: everyone has every right
    bool isProtected = false;    // P: no inheritance from the parent
    bool autoInherited = false;  // AI
    bool autoInheritReq = false; // AR
    std::vector<Ace> aces;

    friend bool operator==(const Acl&, const Acl&) = default;
};

struct SecurityDescriptor {
    std::string owner; // canonical SID text, empty when absent
    std::string group;
    Acl dacl;
    Acl sacl;

    friend bool operator==(const SecurityDescriptor&, const SecurityDescriptor&) = default;
};

// What the domain- and machine-relative trustees resolve to. An empty domain SID means the
// machine is not in a domain, so DA, DU, DG, ... cannot be resolved.
struct SddlContext {
    std::string domainSid;  // "S-1-5-21-a-b-c" or empty
    std::string machineSid; // "S-1-5-21-x-y-z" or empty (LA, LG)
};

// Parses SDDL text. Aliases, flags and rights are matched without regard to case; leading and
// trailing blanks are ignored. See the error contract above.
uint32_t SddlToDescriptor(std::string_view text, const SddlContext& context,
                          SecurityDescriptor* out);

// Canonical SDDL text of a descriptor. SIDs equal to a well-known or context-relative SID are
// written as their alias. Never fails.
std::string DescriptorToSddl(const SecurityDescriptor& descriptor, const SddlContext& context = {});

// Parses a SID string "S-1-<authority>-<sub>..." (authority decimal or 0x hex, 1..15
// sub-authorities) into its canonical form. Returns 0 or ERROR_INVALID_SID.
uint32_t ParseSidString(std::string_view text, std::string* canonical);

// The descriptor a new child key receives from its parent's: the parent's container-inherit
// ACEs, marked inherited (without NP and IO when NP stops the propagation here), and no owner
// or group of its own. A parent without inheritable ACEs gives an empty present DACL.
SecurityDescriptor InheritedDescriptor(const SecurityDescriptor& parent);

// A SID deterministically derived from a name, "S-1-5-21-a-b-c", used for the domain and the
// machine of the emulated system. Empty name, empty result.
std::string DerivedAccountDomainSid(std::string_view name);

} // namespace machine
