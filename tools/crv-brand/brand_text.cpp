#include "brand_text.h"

#include <cstdio>

#include "display_text.h"

namespace {

std::string Escape(const std::string& text, bool isKey) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f || (isKey && (c == '=' || (c == '#' && i == 0)))) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    // Every backslash is doubled by now, so the "\xHH" that DisplayText writes for C1 controls
    // and bytes outside UTF-8 reads back as those bytes: the text form never drives a terminal.
    return DisplayText(out);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool Unescape(const std::string& text, std::string& out, std::string& error) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (i + 1 >= text.size()) {
            error = "backslash at the end";
            return false;
        }
        const char e = text[++i];
        switch (e) {
        case '\\':
            out += '\\';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'x': {
            const int high = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
            if (high < 0 || low < 0) {
                error = "\\x needs two hex digits";
                return false;
            }
            out += static_cast<char>(high * 16 + low);
            i += 2;
            break;
        }
        default:
            error = std::string("unknown escape \\") + e;
            return false;
        }
    }
    return true;
}

} // namespace

std::string BrandTableToText(const CrvStringTable& table) {
    std::string text;
    for (const auto& [key, value] : table.GetMap()) {
        text += Escape(key, /*isKey=*/true);
        text += '=';
        text += Escape(value, /*isKey=*/false);
        text += '\n';
    }
    return text;
}

bool BrandTableFromText(const std::string& text, CrvStringTable& table, std::string& error) {
    table.Clear();
    std::size_t start = 0;
    int lineNumber = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::size_t equals = line.find('=');
        std::string key;
        std::string value;
        std::string why;
        if (equals == std::string::npos) {
            why = "no '=' between key and value";
        } else if (!Unescape(line.substr(0, equals), key, why) ||
                   !Unescape(line.substr(equals + 1), value, why)) {
            // `why` says what was wrong.
        } else if (table.Contains(key)) {
            why = "key given twice";
        } else {
            table[key] = value;
            continue;
        }
        error = "line " + std::to_string(lineNumber) + ": " + why;
        return false;
    }
    return true;
}
