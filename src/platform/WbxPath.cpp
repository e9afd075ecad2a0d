#include "platform/WbxPath.h"

#include "machine/unicode.h"

#include <string_view>

namespace {

// The prefixes are ASCII, so one spelling serves UTF-8 and UTF-16 texts alike.
template <typename S> S Lit(std::string_view ascii) {
    return S(ascii.begin(), ascii.end());
}

template <typename S> bool StartsWith(const S& s, std::string_view ascii) {
    if (s.size() < ascii.size()) {
        return false;
    }
    for (size_t i = 0; i < ascii.size(); ++i) {
        if (s[i] != static_cast<typename S::value_type>(ascii[i])) {
            return false;
        }
    }
    return true;
}

// Positions count UTF-16 units in both forms, so that a narrow text gives the answers of its
// wide form (a character before a ':' may take several bytes). Only the first few units are
// ever asked for.
size_t UnitCount(const std::u16string& s) {
    return s.size();
}

size_t UnitCount(const std::string& s) {
    return machine::Utf16Length(s);
}

char16_t UnitAt(const std::u16string& s, size_t unit) {
    return unit < s.size() ? s[unit] : u'\0';
}

char16_t UnitAt(const std::string& s, size_t unit) {
    // The characters up to that unit take at most four bytes each.
    std::u16string wide;
    machine::Utf8ToUtf16(std::string_view(s).substr(0, 4 * (unit + 1)), wide,
                         machine::Malformed::kReplace);
    return UnitAt(wide, unit);
}

// The text of the first `units` units (which must end at a character's end).
std::u16string FirstUnits(const std::u16string& s, size_t units) {
    return s.substr(0, units);
}

std::string FirstUnits(const std::string& s, size_t units) {
    size_t i = 0;
    for (size_t taken = 0; taken < units && i < s.size();) {
        const machine::Utf8Char c = machine::DecodeUtf8(s, i);
        taken += c.value >= 0x10000 ? 2 : 1;
        i += c.length;
    }
    return s.substr(0, i);
}

template <typename C> C LowerAscii(C c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<C>(c - 'A' + 'a') : c;
}

template <typename S> bool StartsWithNoCase(const S& s, std::string_view ascii) {
    if (s.size() < ascii.size()) {
        return false;
    }
    for (size_t i = 0; i < ascii.size(); ++i) {
        if (LowerAscii(s[i]) !=
            static_cast<typename S::value_type>(LowerAscii(static_cast<char>(ascii[i])))) {
            return false;
        }
    }
    return true;
}

template <typename S> bool IsNetworkPathT(const S& input, bool allowSubPath) {
    S path = input;
    if (!path.empty() && path.back() == '\\') {
        path.pop_back();
    }
    size_t prefix = 0;
    if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\' &&
        (path.size() == 2 || path[2] != '?')) {
        prefix = 2;
    } else if (path.size() >= 8 && StartsWith(path, "\\\\?\\UNC\\")) {
        prefix = 8;
    } else {
        return false;
    }
    const size_t first = path.find('\\', prefix);
    if (first != S::npos && path.find('\\', first + 1) != S::npos) {
        return allowSubPath;
    }
    return true;
}

template <typename S> bool SplitSnapshotPathT(const S& path, S& root, S& rest) {
    if (!StartsWith(path, "\\\\?\\") || UnitCount(path) < 6 || UnitAt(path, 5) == ':') {
        return false;
    }
    const size_t end = path.find('\\', 4);
    S component = path.substr(4, end == S::npos ? S::npos : end - 4);
    for (auto& c : component) {
        c = LowerAscii(c);
    }
    if (component.find(Lit<S>("snapshot")) == S::npos) {
        return false;
    }
    root = path.substr(0, end == S::npos ? path.size() : end);
    rest = end == S::npos ? S() : path.substr(end);
    return true;
}

template <typename S> S GetVolumeRootT(const S& path) {
    S normal;
    if (StartsWith(path, "\\\\?\\UNC")) {
        normal = Lit<S>("\\") + path.substr(7);
    } else if (StartsWith(path, "\\\\?\\")) {
        normal = path.substr(4);
        if (UnitAt(normal, 1) != ':') {
            normal = Lit<S>("\\") + normal;
        }
    } else {
        normal = path;
    }
    if (UnitAt(normal, 1) == ':') {
        return FirstUnits(normal, 2);
    }
    constexpr std::string_view kDevice = "\\GLOBALROOT\\Device\\";
    if (StartsWithNoCase(normal, kDevice)) {
        const size_t end = normal.find('\\', kDevice.size());
        const S name =
            normal.substr(kDevice.size(), end == S::npos ? S::npos : end - kDevice.size());
        return Lit<S>("\\\\?\\GLOBALROOT\\Device\\") + name;
    }
    S root;
    S rest;
    if (SplitSnapshotPathT(path, root, rest)) {
        return root;
    }
    if (normal.size() < 3 || normal[0] != '\\' || normal[1] != '\\') {
        return S();
    }
    const size_t serverEnd = normal.find('\\', 2);
    if (serverEnd == S::npos || serverEnd == 2 || serverEnd + 1 >= normal.size() ||
        normal[serverEnd + 1] == '\\') {
        return S(); // no server or no share name
    }
    const size_t shareEnd = normal.find('\\', serverEnd + 1);
    return shareEnd == S::npos ? normal : normal.substr(0, shareEnd);
}

} // namespace

bool WbxIsNetworkPath(const std::string& path, bool allowSubPath) {
    return IsNetworkPathT(path, allowSubPath);
}

bool WbxIsNetworkPath(const std::u16string& path, bool allowSubPath) {
    return IsNetworkPathT(path, allowSubPath);
}

std::u16string WbxGetVolumeRoot(const std::u16string& path) {
    return GetVolumeRootT(path);
}

std::string WbxGetVolumeRoot(const std::string& path) {
    return GetVolumeRootT(path);
}

bool WbxSplitSnapshotPath(const std::u16string& path, std::u16string& root, std::u16string& rest) {
    return SplitSnapshotPathT(path, root, rest);
}

bool WbxSplitSnapshotPath(const std::string& path, std::string& root, std::string& rest) {
    return SplitSnapshotPathT(path, root, rest);
}
