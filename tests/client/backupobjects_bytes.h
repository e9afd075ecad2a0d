/*
 * Builds stored records for tests by appending fields to one string: integers go out most
 * significant byte first, texts and blocks carry a 32-bit length before their bytes, and maps
 * carry a 32-bit pair count before alternating key and value texts. Each builder returns the
 * object, so chained calls lay the fields out in call order. Stream copies the finished bytes into
 * a WbxByteStream rewound to the start, and StreamBytes reads a stream's contents back as a string
 * for comparison.
 */
#pragma once

// Hand-built stored records for the backup object tests: big-endian integers, 32-bit length
// prefixed texts and blocks, text maps.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "platform/WbxByteStream.h"

class Bytes {
public:
    Bytes& U8(unsigned v) {
        // Only the low eight bits are kept, so U8(0x1234) appends 0x34; the wider writers depend
        // on this to drop the bits already written.
        m_data.push_back(static_cast<char>(v & 0xFF));
        return *this;
    }
    // High byte first: U16(0xABCD) appends 0xAB then 0xCD, and U32 and U64 split the same way.
    Bytes& U16(unsigned v) { return U8(v >> 8).U8(v); }
    Bytes& U32(uint32_t v) { return U16(v >> 16).U16(v & 0xFFFF); }
    Bytes& U64(uint64_t v) {
        return U32(static_cast<uint32_t>(v >> 32)).U32(static_cast<uint32_t>(v));
    }
    Bytes& Version(unsigned major, unsigned minor) { return U16(major).U16(minor); }
    Bytes& Text(const std::string& text) {
        U32(static_cast<uint32_t>(text.size()));
        m_data += text;
        return *this;
    }
    // A block is its content framed like a text, so a nested record is preceded by its own 32-bit
    // byte count.
    Bytes& Block(const Bytes& content) { return Text(content.m_data); }
    Bytes& Map(std::initializer_list<std::pair<std::string, std::string>> pairs) {
        U32(static_cast<uint32_t>(pairs.size()));
        for (const auto& [key, value] : pairs)
            Text(key).Text(value);
        return *this;
    }
    Bytes& DateTime(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                    unsigned second) {
        // Eight bytes in all: a 16-bit year, one byte each for month through second, then a zero
        // byte.
        return U16(year).U8(month).U8(day).U8(hour).U8(minute).U8(second).U8(0);
    }
    Bytes& Raw(const std::string& raw) {
        m_data += raw;
        return *this;
    }

    const std::string& Data() const { return m_data; }
    size_t Size() const { return m_data.size(); }

    // A stream holding these bytes, cursor at 0.
    WbxByteStream Stream() const {
        WbxByteStream stream;
        stream.Write(m_data.data(), static_cast<int32_t>(m_data.size()));
        // Rewinding after the write lets readers start at the first byte instead of at the end.
        stream.Seek(0, false);
        return stream;
    }

private:
    std::string m_data;
};

// The bytes a stream holds.
inline std::string StreamBytes(const WbxByteStream& stream) {
    const uint8_t* data = stream.GetData();
    // A stream without a data buffer yields an empty string rather than a read through a null
    // pointer.
    return data == nullptr ? std::string()
                           : std::string(reinterpret_cast<const char*>(data),
                                         static_cast<size_t>(stream.GetSize()));
}

// The record of an override: block { 1, 0, map }.
inline Bytes OverrideRecord(std::initializer_list<std::pair<std::string, std::string>> pairs) {
    // For one pair ("k", "v") the result is 00 00 00 12, then 00 01 00 00 for the version, 00 00
    // 00 01 for the count, and the two one-byte texts.
    return Bytes().Block(Bytes().Version(1, 0).Map(pairs));
}
