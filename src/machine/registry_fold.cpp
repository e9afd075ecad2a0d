// Case folding of registry key and value names.
#include "machine/registry_fold.h"

#include "machine/registry.h"

#include <vector>

namespace machine {

// Simple upper-casing of the scripts people use in key names; Windows compares names by their
// upper-case form as well.
uint32_t UpperCodePoint(uint32_t c) {
    if (c >= 'a' && c <= 'z')
        return c - 0x20;
    if (c < 0x80)
        return c;
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7))
        return c - 0x20;
    if (c == 0xFF)
        return 0x178;
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
        return (c & 1) ? c - 1 : c;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
        return (c & 1) ? c : c - 1;
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2)
        return c - 0x20;
    if (c >= 0x430 && c <= 0x44F)
        return c - 0x20;
    if (c >= 0x450 && c <= 0x45F)
        return c - 0x50;
    return c;
}

// The comparison form of a name; false when the name is not UTF-8. `units` receives the
// length in UTF-16 units.
bool FoldName(std::string_view name, std::string* fold, size_t* units) {
    std::vector<uint8_t> wide;
    if (!Utf8ToUtf16Le(name, &wide))
        return false;
    *units = wide.size() / 2;
    fold->clear();
    fold->reserve(name.size());
    for (size_t i = 0; i < wide.size(); i += 2) {
        uint32_t u = wide[i] | (wide[i + 1] << 8);
        u = UpperCodePoint(u);
        wide[i] = static_cast<uint8_t>(u & 0xFF);
        wide[i + 1] = static_cast<uint8_t>(u >> 8);
    }
    return Utf16LeToUtf8(wide.data(), wide.size(), fold);
}

} // namespace machine
