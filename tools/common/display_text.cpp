/*
 * Turns text from outside into a form that is safe to print, looking at each byte once. Plain
 * ASCII and well-formed UTF-8 sequences are copied as they are. C0 controls, DEL, C1 controls and
 * bytes outside valid UTF-8 become "\xHH". SequenceLength checks one multi-byte sequence for
 * DisplayText, and DisplayLines runs DisplayText on each line so its own line breaks survive.
 */
#include "display_text.h"

#include <cstdio>

namespace {

void AppendHex(std::string& out, unsigned char byte) {
    char hex[8];
    // "\x%02X" always gives four characters, e.g. byte 0x1B becomes "\x1B", so the eight-byte
    // buffer holds it with its NUL.
    std::snprintf(hex, sizeof hex, "\\x%02X", byte);
    out += hex;
}

// Length of the valid UTF-8 sequence starting at text[i] (2..4), or 0 when it is not one.
std::size_t SequenceLength(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The narrower second-byte ranges reject overlong forms and code points past U+10FFFF. E0
        // 80 80 fails because 0x80 is below 0xA0, and F4 90 80 80 fails because 0x90 is above
        // 0x8F.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid, so only its lead byte is
    // escaped and the bytes after it are judged one at a time.
    if (i + length > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) {
            return 0;
        }
    }
    return length;
}

} // namespace

std::string DisplayText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            AppendHex(out, c);
            ++i;
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        const std::size_t length = SequenceLength(text, i);
        if (length == 0) {
            AppendHex(out, c);
            ++i;
            continue;
        }
        // U+0080..U+009F are the C1 controls (CSI among them), encoded C2 80..C2 9F.
        if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            AppendHex(out, c);
            AppendHex(out, static_cast<unsigned char>(text[i + 1]));
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

std::string DisplayLines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (;;) {
        const std::size_t end = text.find('\n');
        // On the last line find returns npos, and substr(0, npos) takes the rest of the text.
        out += DisplayText(text.substr(0, end));
        if (end == std::string_view::npos) {
            return out;
        }
        out += '\n';
        text.remove_prefix(end + 1);
    }
}
