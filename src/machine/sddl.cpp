#include "machine/sddl.h"

#include "machine/winerror.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace machine {
namespace {

struct Alias {
    const char* name;
    const char* sid;
};

// Fixed well-known SIDs.
constexpr std::array<Alias, 27> kSidAliases{{
    {"SY", "S-1-5-18"},     {"BA", "S-1-5-32-544"}, {"BU", "S-1-5-32-545"}, {"BG", "S-1-5-32-546"},
    {"PU", "S-1-5-32-547"}, {"AO", "S-1-5-32-548"}, {"SO", "S-1-5-32-549"}, {"PO", "S-1-5-32-550"},
    {"BO", "S-1-5-32-551"}, {"RE", "S-1-5-32-552"}, {"RU", "S-1-5-32-554"}, {"RD", "S-1-5-32-555"},
    {"NO", "S-1-5-32-556"}, {"AN", "S-1-5-7"},      {"AU", "S-1-5-11"},     {"WD", "S-1-1-0"},
    {"CO", "S-1-3-0"},      {"CG", "S-1-3-1"},      {"LS", "S-1-5-19"},     {"NS", "S-1-5-20"},
    {"IU", "S-1-5-4"},      {"NU", "S-1-5-2"},      {"SU", "S-1-5-6"},      {"PS", "S-1-5-10"},
    {"RC", "S-1-5-12"},     {"ED", "S-1-5-9"},      {"OW", "S-1-3-4"},
}};

struct RelativeAlias {
    const char* name;
    uint32_t rid;
};

// Relative to the domain's SID.
constexpr std::array<RelativeAlias, 9> kDomainAliases{{
    {"DA", 512},
    {"DU", 513},
    {"DG", 514},
    {"DC", 515},
    {"DD", 516},
    {"CA", 517},
    {"SA", 518},
    {"EA", 519},
    {"PA", 520},
}};

// Relative to the machine's own account domain.
constexpr std::array<RelativeAlias, 2> kMachineAliases{{{"LA", 500}, {"LG", 501}}};

struct RightAlias {
    const char* name;
    uint32_t mask;
};

// Whole-mask aliases, tried first when writing; KX equals KR and is only read.
constexpr std::array<RightAlias, 8> kMaskAliases{{
    {"FA", kFileAllAccess},
    {"FR", 0x00120089},
    {"FW", 0x00120116},
    {"FX", 0x001200A0},
    {"KA", kKeyAllAccessRights},
    {"KR", kKeyReadRights},
    {"KW", 0x00020006},
    {"KX", kKeyReadRights},
}};

// Single-bit letter codes in the order they are written.
constexpr std::array<RightAlias, 17> kBitAliases{{
    {"GA", kGenericAll},
    {"GR", kGenericRead},
    {"GW", kGenericWrite},
    {"GX", kGenericExecute},
    {"CC", 0x1},
    {"DC", 0x2},
    {"LC", 0x4},
    {"SW", 0x8},
    {"RP", 0x10},
    {"WP", 0x20},
    {"DT", 0x40},
    {"LO", 0x80},
    {"CR", 0x100},
    {"SD", 0x10000},
    {"RC", 0x20000},
    {"WD", 0x40000},
    {"WO", 0x80000},
}};

struct FlagAlias {
    const char* name;
    uint8_t bit;
};

constexpr std::array<FlagAlias, 7> kAceFlags{{
    {"OI", kAceObjectInherit},
    {"CI", kAceContainerInherit},
    {"NP", kAceNoPropagate},
    {"IO", kAceInheritOnly},
    {"ID", kAceInherited},
    {"SA", kAceAuditSuccess},
    {"FA", kAceAuditFailure},
}};

char Upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Upper(a[i]) != Upper(b[i]))
            return false;
    }
    return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool ParseUnsigned(std::string_view text, uint64_t limit, uint64_t* out) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        return false;
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size() || value > limit)
        return false;
    *out = value;
    return true;
}

// The length of the SID text at the start of `text`: "S-1-" then numbers separated by '-'. A
// number is decimal, except that the authority may be 0x hex. Stops before anything else, so
// "S-1-5-18D:" yields the 8 characters of the SID.
size_t SidPrefixLength(std::string_view text) {
    if (!StartsWithNoCase(text, "S-"))
        return 0;
    size_t i = 2;
    int field = 0;
    while (i < text.size()) {
        size_t start = i;
        if (field == 1 && i + 1 < text.size() && text[i] == '0' &&
            (text[i + 1] == 'x' || text[i + 1] == 'X')) {
            i += 2;
            while (i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])))
                ++i;
        } else {
            while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
                ++i;
        }
        if (i == start)
            return start; // a dangling '-' makes the SID invalid when parsed
        ++field;
        if (i < text.size() && text[i] == '-' && i + 1 < text.size() &&
            std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
            ++i;
            continue;
        }
        break;
    }
    return i;
}

std::string RelativeSid(const std::string& base, uint32_t rid) {
    std::string sid = base;
    sid += '-';
    sid += std::to_string(rid);
    return sid;
}

uint32_t ResolveTrustee(std::string_view text, const SddlContext& context, std::string* sid) {
    if (StartsWithNoCase(text, "S-"))
        return ParseSidString(text, sid);
    if (text.size() != 2)
        return ERROR_INVALID_SID;
    for (const Alias& alias : kSidAliases) {
        if (EqualsNoCase(text, alias.name)) {
            *sid = alias.sid;
            return ERROR_SUCCESS;
        }
    }
    for (const RelativeAlias& alias : kDomainAliases) {
        if (EqualsNoCase(text, alias.name)) {
            if (context.domainSid.empty())
                return ERROR_INVALID_SID;
            *sid = RelativeSid(context.domainSid, alias.rid);
            return ERROR_SUCCESS;
        }
    }
    for (const RelativeAlias& alias : kMachineAliases) {
        if (EqualsNoCase(text, alias.name)) {
            if (context.machineSid.empty())
                return ERROR_INVALID_SID;
            *sid = RelativeSid(context.machineSid, alias.rid);
            return ERROR_SUCCESS;
        }
    }
    return ERROR_INVALID_SID;
}

uint32_t ParseRights(std::string_view text, uint32_t* mask) {
    if (text.empty()) {
        *mask = 0;
        return ERROR_SUCCESS;
    }
    if (std::isdigit(static_cast<unsigned char>(text[0]))) {
        uint64_t value = 0;
        if (!ParseUnsigned(text, 0xFFFFFFFFu, &value))
            return ERROR_INVALID_ACL;
        *mask = static_cast<uint32_t>(value);
        return ERROR_SUCCESS;
    }
    if (text.size() % 2 != 0)
        return ERROR_INVALID_ACL;
    uint32_t result = 0;
    for (size_t i = 0; i < text.size(); i += 2) {
        std::string_view code = text.substr(i, 2);
        bool found = false;
        for (const RightAlias& alias : kMaskAliases) {
            if (EqualsNoCase(code, alias.name)) {
                result |= alias.mask;
                found = true;
                break;
            }
        }
        for (size_t k = 0; !found && k < kBitAliases.size(); ++k) {
            if (EqualsNoCase(code, kBitAliases[k].name)) {
                result |= kBitAliases[k].mask;
                found = true;
            }
        }
        if (!found)
            return ERROR_INVALID_ACL;
    }
    *mask = result;
    return ERROR_SUCCESS;
}

uint32_t ParseAceFlags(std::string_view text, AceType type, uint8_t* flags) {
    if (text.size() % 2 != 0)
        return ERROR_INVALID_ACL;
    uint8_t result = 0;
    for (size_t i = 0; i < text.size(); i += 2) {
        std::string_view code = text.substr(i, 2);
        bool found = false;
        for (const FlagAlias& alias : kAceFlags) {
            if (EqualsNoCase(code, alias.name)) {
                // The audit flags only mean something on audit entries.
                bool auditFlag = alias.bit == kAceAuditSuccess || alias.bit == kAceAuditFailure;
                if (auditFlag && type != AceType::kAudit)
                    return ERROR_INVALID_ACL;
                if (result & alias.bit)
                    return ERROR_INVALID_ACL;
                result |= alias.bit;
                found = true;
                break;
            }
        }
        if (!found)
            return ERROR_INVALID_ACL;
    }
    *flags = result;
    return ERROR_SUCCESS;
}

std::vector<std::string_view> SplitFields(std::string_view text) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
        size_t pos = text.find(';', start);
        if (pos == std::string_view::npos) {
            fields.push_back(text.substr(start));
            return fields;
        }
        fields.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
}

uint32_t ParseAce(std::string_view body, bool inSacl, const SddlContext& context, Ace* ace) {
    std::vector<std::string_view> fields = SplitFields(body);
    if (fields.size() != 6)
        return ERROR_INVALID_ACL;
    if (EqualsNoCase(fields[0], "A") && !inSacl)
        ace->type = AceType::kAllow;
    else if (EqualsNoCase(fields[0], "D") && !inSacl)
        ace->type = AceType::kDeny;
    else if (EqualsNoCase(fields[0], "AU") && inSacl)
        ace->type = AceType::kAudit;
    else
        return ERROR_INVALID_ACL;
    if (uint32_t rc = ParseAceFlags(fields[1], ace->type, &ace->flags))
        return rc;
    if (uint32_t rc = ParseRights(fields[2], &ace->mask))
        return rc;
    // Object GUIDs belong to object ACE types, which this grammar does not have.
    if (!fields[3].empty() || !fields[4].empty())
        return ERROR_INVALID_ACL;
    if (fields[5].empty())
        return ERROR_INVALID_SID;
    return ResolveTrustee(fields[5], context, &ace->sid);
}

// Parses "flags(ace)(ace)..." of a D: or S: section up to the next section or the end;
// advances `text` past it.
uint32_t ParseAcl(std::string_view* text, bool inSacl, const SddlContext& context, Acl* acl) {
    acl->present = true;
    std::string_view rest = *text;
    if (StartsWithNoCase(rest, "NO_ACCESS_CONTROL")) {
        acl->isNull = true;
        rest.remove_prefix(17);
    }
    for (;;) {
        if (StartsWithNoCase(rest, "P")) {
            if (acl->isProtected)
                return ERROR_INVALID_ACL;
            acl->isProtected = true;
            rest.remove_prefix(1);
        } else if (StartsWithNoCase(rest, "AI")) {
            if (acl->autoInherited)
                return ERROR_INVALID_ACL;
            acl->autoInherited = true;
            rest.remove_prefix(2);
        } else if (StartsWithNoCase(rest, "AR")) {
            if (acl->autoInheritReq)
                return ERROR_INVALID_ACL;
            acl->autoInheritReq = true;
            rest.remove_prefix(2);
        } else {
            break;
        }
    }
    while (!rest.empty() && rest.front() == '(') {
        size_t close = rest.find(')');
        if (close == std::string_view::npos)
            return ERROR_INVALID_ACL;
        std::string_view body = rest.substr(1, close - 1);
        if (body.find('(') != std::string_view::npos)
            return ERROR_INVALID_ACL;
        Ace ace;
        if (uint32_t rc = ParseAce(body, inSacl, context, &ace))
            return rc;
        acl->aces.push_back(std::move(ace));
        rest.remove_prefix(close + 1);
    }
    if (acl->isNull && !acl->aces.empty())
        return ERROR_INVALID_ACL;
    *text = rest;
    return ERROR_SUCCESS;
}

bool IsSectionStart(std::string_view text) {
    return text.size() >= 2 && text[1] == ':' &&
           (Upper(text[0]) == 'O' || Upper(text[0]) == 'G' || Upper(text[0]) == 'D' ||
            Upper(text[0]) == 'S');
}

// The trustee text of an O: or G: section: a SID or a two-letter alias.
uint32_t ParseOwnerLike(std::string_view* text, const SddlContext& context, std::string* sid) {
    std::string_view rest = *text;
    size_t length = SidPrefixLength(rest);
    if (length == 0)
        length = rest.size() >= 2 ? 2 : rest.size();
    if (length == 0)
        return ERROR_INVALID_SID;
    if (uint32_t rc = ResolveTrustee(rest.substr(0, length), context, sid))
        return rc;
    rest.remove_prefix(length);
    if (!rest.empty() && !IsSectionStart(rest))
        return ERROR_INVALID_PARAMETER;
    *text = rest;
    return ERROR_SUCCESS;
}

std::string TrusteeText(const std::string& sid, const SddlContext& context) {
    for (const Alias& alias : kSidAliases) {
        if (sid == alias.sid)
            return alias.name;
    }
    auto relative = [&sid](const std::string& base, auto& table) -> const char* {
        if (base.empty())
            return nullptr;
        for (const RelativeAlias& alias : table) {
            if (sid == RelativeSid(base, alias.rid))
                return alias.name;
        }
        return nullptr;
    };
    if (const char* name = relative(context.domainSid, kDomainAliases))
        return name;
    if (const char* name = relative(context.machineSid, kMachineAliases))
        return name;
    return sid;
}

std::string RightsText(uint32_t mask) {
    for (const RightAlias& alias : kMaskAliases) {
        if (mask == alias.mask)
            return alias.name;
    }
    std::string text;
    uint32_t covered = 0;
    for (const RightAlias& alias : kBitAliases) {
        if (mask & alias.mask) {
            text += alias.name;
            covered |= alias.mask;
        }
    }
    if (covered == mask)
        return text;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", mask);
    return hex;
}

std::string AclText(const Acl& acl, const SddlContext& context) {
    std::string text;
    if (acl.isProtected)
        text += "P";
    if (acl.autoInheritReq)
        text += "AR";
    if (acl.autoInherited)
        text += "AI";
    if (acl.isNull)
        text += "NO_ACCESS_CONTROL";
    for (const Ace& ace : acl.aces) {
        text += '(';
        text += ace.type == AceType::kAllow ? "A" : ace.type == AceType::kDeny ? "D" : "AU";
        text += ';';
        for (const FlagAlias& flag : kAceFlags) {
            if (ace.flags & flag.bit)
                text += flag.name;
        }
        text += ';';
        text += RightsText(ace.mask);
        text += ";;;";
        text += TrusteeText(ace.sid, context);
        text += ')';
    }
    return text;
}

uint64_t Fnv1a(std::string_view text, uint64_t seed) {
    uint64_t hash = 1469598103934665603ull ^ seed;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(Upper(c));
        hash *= 1099511628211ull;
    }
    return hash;
}

} // namespace

uint32_t ParseSidString(std::string_view text, std::string* canonical) {
    if (SidPrefixLength(text) != text.size())
        return ERROR_INVALID_SID;
    // "S-" + revision + authority + at least one sub-authority.
    std::vector<std::string_view> parts;
    size_t start = 2;
    while (start <= text.size()) {
        size_t pos = text.find('-', start);
        if (pos == std::string_view::npos)
            pos = text.size();
        parts.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
    if (parts.size() < 3 || parts.size() > 17 || parts[0] != "1")
        return ERROR_INVALID_SID;
    uint64_t authority = 0;
    if (!ParseUnsigned(parts[1], 0xFFFFFFFFFFFFull, &authority))
        return ERROR_INVALID_SID;
    std::string result = "S-1-";
    result += std::to_string(authority);
    for (size_t i = 2; i < parts.size(); ++i) {
        uint64_t sub = 0;
        if (parts[i].size() > 1 && parts[i][0] == '0' && (parts[i][1] == 'x' || parts[i][1] == 'X'))
            return ERROR_INVALID_SID;
        if (!ParseUnsigned(parts[i], 0xFFFFFFFFu, &sub))
            return ERROR_INVALID_SID;
        result += '-';
        result += std::to_string(sub);
    }
    *canonical = std::move(result);
    return ERROR_SUCCESS;
}

uint32_t SddlToDescriptor(std::string_view text, const SddlContext& context,
                          SecurityDescriptor* out) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    SecurityDescriptor result;
    bool seen[4] = {false, false, false, false};
    while (!text.empty()) {
        if (!IsSectionStart(text))
            return ERROR_INVALID_PARAMETER;
        char section = Upper(text[0]);
        int index = section == 'O' ? 0 : section == 'G' ? 1 : section == 'D' ? 2 : 3;
        if (seen[index])
            return ERROR_INVALID_PARAMETER;
        seen[index] = true;
        text.remove_prefix(2);
        uint32_t rc = ERROR_SUCCESS;
        switch (section) {
        case 'O':
            rc = ParseOwnerLike(&text, context, &result.owner);
            break;
        case 'G':
            rc = ParseOwnerLike(&text, context, &result.group);
            break;
        case 'D':
            rc = ParseAcl(&text, /*inSacl=*/false, context, &result.dacl);
            break;
        default:
            rc = ParseAcl(&text, /*inSacl=*/true, context, &result.sacl);
            break;
        }
        if (rc)
            return rc;
        if (!text.empty() && !IsSectionStart(text))
            return section == 'D' || section == 'S' ? ERROR_INVALID_ACL : ERROR_INVALID_PARAMETER;
    }
    *out = std::move(result);
    return ERROR_SUCCESS;
}

std::string DescriptorToSddl(const SecurityDescriptor& descriptor, const SddlContext& context) {
    std::string text;
    if (!descriptor.owner.empty())
        text += "O:" + TrusteeText(descriptor.owner, context);
    if (!descriptor.group.empty())
        text += "G:" + TrusteeText(descriptor.group, context);
    if (descriptor.dacl.present)
        text += "D:" + AclText(descriptor.dacl, context);
    if (descriptor.sacl.present)
        text += "S:" + AclText(descriptor.sacl, context);
    return text;
}

SecurityDescriptor InheritedDescriptor(const SecurityDescriptor& parent) {
    SecurityDescriptor child;
    child.dacl.present = true;
    child.dacl.autoInherited = parent.dacl.autoInherited;
    if (parent.dacl.isNull) {
        child.dacl.isNull = true;
        return child;
    }
    for (const Ace& ace : parent.dacl.aces) {
        if (!(ace.flags & kAceContainerInherit))
            continue;
        Ace inherited = ace;
        if (ace.flags & kAceNoPropagate)
            inherited.flags = 0;
        else
            inherited.flags &= static_cast<uint8_t>(~kAceInheritOnly);
        inherited.flags |= kAceInherited;
        child.dacl.aces.push_back(std::move(inherited));
    }
    return child;
}

std::string DerivedAccountDomainSid(std::string_view name) {
    if (name.empty())
        return {};
    std::string sid = "S-1-5-21";
    for (uint64_t seed : {0x5eedull, 0xc0ffeeull, 0xbadcabull}) {
        sid += '-';
        sid += std::to_string(static_cast<uint32_t>(Fnv1a(name, seed) >> 16));
    }
    return sid;
}

} // namespace machine
