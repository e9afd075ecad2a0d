#include "platform/WbxByteStream.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>

namespace {

constexpr int64_t kMaxInt32 = std::numeric_limits<int32_t>::max();

// Bytes between the cursor and the end of the valid data.
int32_t Remaining(const WbxByteStream& s) {
    return std::max<int32_t>(s.GetSize() - s.GetPosition(), 0);
}

// Reads exactly n bytes or nothing: a short read puts the cursor back.
bool ReadExact(WbxByteStream& s, uint8_t* destination, int32_t n) {
    const int32_t start = s.GetPosition();
    if (s.Read(destination, n) == n) {
        return true;
    }
    s.Seek(start, /*allowGrow=*/false);
    return false;
}

// Makes room for `extra` more bytes at the cursor, so that a composite write that follows
// cannot fail half-way.
bool ReserveAhead(WbxByteStream& s, int64_t extra) {
    const int64_t end = int64_t{s.GetPosition()} + extra;
    return end <= kMaxInt32 && s.Reserve(static_cast<int32_t>(end));
}

// Reads a 32-bit length and refuses one with its top bit set.
bool ReadLength(WbxByteStream& s, int32_t& length) {
    uint32_t raw = 0;
    if (!ReadUInt32(s, raw)) {
        return false;
    }
    if (raw > static_cast<uint32_t>(kMaxInt32)) {
        s.Seek(s.GetPosition() - 4, /*allowGrow=*/false);
        return false;
    }
    length = static_cast<int32_t>(raw);
    return true;
}

} // namespace

WbxByteStream::WbxByteStream(const WbxByteStream& other) {
    *this = other;
}

WbxByteStream::WbxByteStream(WbxByteStream&& other) noexcept {
    *this = std::move(other);
}

WbxByteStream::~WbxByteStream() {
    WbxByteStream::Clear();
}

int WbxByteStream::Clear() {
    if (ownsBuffer && buffer != nullptr) {
        std::free(buffer);
    }
    buffer = nullptr;
    ownsBuffer = 1;
    size = 0;
    capacity = 0;
    position = 0;
    attachedExact = false;
    return 0;
}

int32_t WbxByteStream::GetPosition() const {
    return position;
}

int32_t WbxByteStream::GetSize() const {
    return size;
}

bool WbxByteStream::SetSize(int32_t n) {
    if (n < 0) {
        return false;
    }
    const int32_t oldPosition = position;
    if (!Seek(n, /*allowGrow=*/true)) {
        return false;
    }
    size = n;
    position = std::min(oldPosition, n);
    return true;
}

uint8_t* WbxByteStream::Detach() {
    uint8_t* result = buffer;
    if (result != nullptr && !ownsBuffer) {
        // The caller releases the result with free(), so a borrowed buffer is handed out as a
        // copy; the owner of the original frees that one itself.
        result = static_cast<uint8_t*>(std::malloc(std::max<size_t>(capacity, 1)));
        if (result == nullptr) {
            return nullptr;
        }
        if (capacity > 0) {
            std::memcpy(result, buffer, static_cast<size_t>(capacity));
        }
    }
    buffer = nullptr;
    Clear();
    return result;
}

uint8_t* WbxByteStream::GetBuffer() {
    return buffer;
}

const uint8_t* WbxByteStream::GetData() const {
    return buffer;
}

bool WbxByteStream::Attach(uint8_t* data, bool owns, int32_t length) {
    if (data != nullptr && data == buffer) {
        // Re-attaching our own buffer must not free it first.
        ownsBuffer = 0;
    }
    Clear();
    if (length < 0 || (data == nullptr && length > 0)) {
        return false;
    }
    buffer = data;
    ownsBuffer = owns ? 1 : 0;
    size = length;
    capacity = length;
    position = 0;
    attachedExact = true;
    return true;
}

int32_t WbxByteStream::Read(void* destination, int32_t n) {
    if (n < 1 || destination == nullptr) {
        return 0;
    }
    const int32_t count = std::min(n, std::max<int32_t>(size - position, 0));
    if (count > 0) {
        std::memcpy(destination, buffer + position, static_cast<size_t>(count));
        position += count;
    }
    return count;
}

bool WbxByteStream::Write(const void* source, int32_t n) {
    if (n < 0 || (source == nullptr && n > 0)) {
        return false;
    }
    const int64_t end = int64_t{position} + n;
    if (end > kMaxInt32) {
        return false;
    }
    // The source may lie in our own buffer, which Reserve may move.
    const auto* src = static_cast<const uint8_t*>(source);
    const std::less<const uint8_t*> before;
    const bool inside =
        buffer != nullptr && n > 0 && !before(src, buffer) && before(src, buffer + capacity);
    const std::ptrdiff_t offset = inside ? src - buffer : 0;
    if (!Reserve(static_cast<int32_t>(end))) {
        return false;
    }
    if (n > 0) {
        std::memmove(buffer + position, inside ? buffer + offset : src, static_cast<size_t>(n));
    }
    position = static_cast<int32_t>(end);
    size = std::max(size, position);
    return true;
}

bool WbxByteStream::WriteText(const char* text) {
    if (text == nullptr) {
        return true;
    }
    const size_t length = std::strlen(text);
    if (length > static_cast<size_t>(kMaxInt32)) {
        return false;
    }
    return Write(text, static_cast<int32_t>(length));
}

bool WbxByteStream::Seek(int32_t p, bool allowGrow) {
    if (p < 0) {
        return false;
    }
    if (p > size) {
        if (!allowGrow || !Reserve(p)) {
            return false;
        }
        size = p;
    }
    position = p;
    return true;
}

bool WbxByteStream::Reserve(int32_t n) {
    if (n < 0) {
        return false;
    }
    // A buffer the stream allocated keeps a spare byte beyond the need; a caller's attached
    // buffer may be used to its last byte.
    const int64_t need = attachedExact ? int64_t{n} : int64_t{n} + 1;
    if (need <= capacity) {
        return true;
    }
    int64_t growth = static_cast<int64_t>(capacity * growthFactor);
    growth = std::max<int64_t>(growth, minGrowth);
    growth = std::min<int64_t>(growth, maxGrowth);
    growth = std::max<int64_t>(growth, 0);
    const int64_t newCapacity = std::min(int64_t{n} + growth + 4, kMaxInt32);
    if (newCapacity < int64_t{n} + 1) {
        return false;
    }
    const size_t allocation = static_cast<size_t>(newCapacity) + 1;
    uint8_t* grown = nullptr;
    if (ownsBuffer && buffer != nullptr) {
        grown = static_cast<uint8_t*>(std::realloc(buffer, allocation));
    } else {
        // A borrowed buffer stays the caller's: copy it and never touch it again.
        grown = static_cast<uint8_t*>(std::malloc(allocation));
        if (grown != nullptr && buffer != nullptr && capacity > 0) {
            std::memcpy(grown, buffer, static_cast<size_t>(capacity));
        }
    }
    if (grown == nullptr) {
        return false;
    }
    std::memset(grown + capacity, 0, allocation - static_cast<size_t>(capacity));
    buffer = grown;
    capacity = static_cast<int32_t>(newCapacity);
    ownsBuffer = 1;
    attachedExact = false;
    return true;
}

WbxByteStream& WbxByteStream::operator=(const WbxByteStream& other) {
    if (this == &other) {
        return *this;
    }
    // Reserve first so that lack of memory leaves this stream as it was.
    if (!Reserve(other.size)) {
        return *this;
    }
    SetSize(0);
    Write(other.buffer, other.size);
    Seek(other.position, /*allowGrow=*/true);
    return *this;
}

WbxByteStream& WbxByteStream::operator=(WbxByteStream&& other) noexcept {
    if (this == &other) {
        return *this;
    }
    Clear();
    buffer = other.buffer;
    ownsBuffer = other.ownsBuffer;
    size = other.size;
    capacity = other.capacity;
    growthFactor = other.growthFactor;
    minGrowth = other.minGrowth;
    maxGrowth = other.maxGrowth;
    position = other.position;
    attachedExact = other.attachedExact;
    other.buffer = nullptr;
    other.Clear();
    return *this;
}

bool WriteUInt16(WbxByteStream& s, uint16_t v) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    return s.Write(bytes, 2);
}

bool WriteUInt32(WbxByteStream& s, uint32_t v) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                              static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    return s.Write(bytes, 4);
}

bool WriteUInt64(WbxByteStream& s, uint64_t v) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
    }
    return s.Write(bytes, 8);
}

bool WriteBool(WbxByteStream& s, bool v) {
    const uint8_t byte = v ? 1 : 0;
    return s.Write(&byte, 1);
}

bool ReadUInt16(WbxByteStream& s, uint16_t& v) {
    uint8_t bytes[2];
    if (!ReadExact(s, bytes, 2)) {
        return false;
    }
    v = static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
    return true;
}

bool ReadUInt32(WbxByteStream& s, uint32_t& v) {
    uint8_t bytes[4];
    if (!ReadExact(s, bytes, 4)) {
        return false;
    }
    v = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
        uint32_t{bytes[3]};
    return true;
}

bool ReadUInt64(WbxByteStream& s, uint64_t& v) {
    uint8_t bytes[8];
    if (!ReadExact(s, bytes, 8)) {
        return false;
    }
    uint64_t value = 0;
    for (uint8_t byte : bytes) {
        value = (value << 8) | byte;
    }
    v = value;
    return true;
}

bool ReadBool(WbxByteStream& s, bool& v) {
    uint8_t byte = 0;
    if (!ReadExact(s, &byte, 1)) {
        return false;
    }
    v = byte != 0;
    return true;
}

bool WriteString(WbxByteStream& s, std::string_view text) {
    if (text.size() > static_cast<size_t>(kWbxMaxStringLength)) {
        return false;
    }
    const auto length = static_cast<int32_t>(text.size());
    return ReserveAhead(s, 4 + int64_t{length}) && WriteUInt32(s, static_cast<uint32_t>(length)) &&
           s.Write(text.data(), length);
}

bool ReadString(WbxByteStream& s, std::string& out) {
    const int32_t start = s.GetPosition();
    int32_t length = 0;
    if (!ReadLength(s, length)) {
        return false;
    }
    // A longer text is refused rather than cut: cutting would leave the cursor inside the text.
    if (length > kWbxMaxStringLength || length > Remaining(s)) {
        s.Seek(start, /*allowGrow=*/false);
        return false;
    }
    const int32_t at = s.GetPosition();
    if (length > 0) {
        out.assign(reinterpret_cast<const char*>(s.GetData()) + at, static_cast<size_t>(length));
    } else {
        out.clear();
    }
    s.Seek(at + length, /*allowGrow=*/false);
    return true;
}

bool WriteStream(WbxByteStream& destination, const WbxByteStream* source, int32_t offset,
                 int32_t count) {
    if (offset < 0) {
        return false;
    }
    const int32_t sourceSize = source != nullptr ? source->GetSize() : 0;
    const int32_t start = std::min(offset, sourceSize);
    int32_t length = sourceSize - start;
    if (count >= 0) {
        length = std::min(length, count);
    }
    if (!ReserveAhead(destination, 4 + int64_t{length})) {
        return false;
    }
    const uint8_t* bytes = length > 0 ? source->GetData() + start : nullptr;
    std::string copy;
    if (source == &destination && length > 0) {
        // Writing the length first would overwrite the bytes still to be copied.
        copy.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
        bytes = reinterpret_cast<const uint8_t*>(copy.data());
    }
    return WriteUInt32(destination, static_cast<uint32_t>(length)) &&
           destination.Write(bytes, length);
}

bool ReadStream(WbxByteStream& source, WbxByteStream& destination, int32_t maxLength) {
    const int32_t start = source.GetPosition();
    int32_t length = 0;
    if (!ReadLength(source, length)) {
        return false;
    }
    if ((maxLength >= 1 && length > maxLength) || length > Remaining(source) ||
        &source == &destination) {
        source.Seek(start, /*allowGrow=*/false);
        return false;
    }
    const int32_t at = source.GetPosition();
    if (destination.GetSize() < length && !destination.SetSize(length)) {
        source.Seek(start, /*allowGrow=*/false);
        return false;
    }
    destination.Seek(0, /*allowGrow=*/false);
    if (length > 0) {
        std::memcpy(destination.GetBuffer(), source.GetData() + at, static_cast<size_t>(length));
    }
    source.Seek(at + length, /*allowGrow=*/false);
    return true;
}

bool WriteStringMap(WbxByteStream& s, const std::map<std::string, std::string>& map) {
    if (map.size() > static_cast<size_t>(kMaxInt32)) {
        return false;
    }
    int64_t total = 4;
    for (const auto& [key, value] : map) {
        if (key.size() > static_cast<size_t>(kWbxMaxStringLength) ||
            value.size() > static_cast<size_t>(kWbxMaxStringLength)) {
            return false;
        }
        total += 8 + static_cast<int64_t>(key.size() + value.size());
        if (total > kMaxInt32) {
            return false;
        }
    }
    // With the room reserved up front the writes below cannot fail half-way.
    if (!ReserveAhead(s, total) || !WriteUInt32(s, static_cast<uint32_t>(map.size()))) {
        return false;
    }
    for (const auto& [key, value] : map) {
        if (!WriteString(s, key) || !WriteString(s, value)) {
            return false;
        }
    }
    return true;
}

bool ReadStringMap(WbxByteStream& s, std::map<std::string, std::string>& map, int32_t maxCount) {
    map.clear();
    const int32_t start = s.GetPosition();
    int32_t count = 0;
    // A negative count is never written by WriteStringMap: it can only be damage.
    if (!ReadLength(s, count)) {
        return false;
    }
    if (maxCount > 0 && count > maxCount) {
        s.Seek(start, /*allowGrow=*/false);
        return false;
    }
    std::string key;
    std::string value;
    for (int32_t i = 0; i < count; ++i) {
        if (!ReadString(s, key) || !ReadString(s, value)) {
            s.Seek(start, /*allowGrow=*/false);
            return false;
        }
        map.insert_or_assign(key, value);
    }
    return true;
}
