// Growable byte buffer with a read/write cursor, and the one binary encoding every stored record
// uses: big-endian integers, one-byte flags, 32-bit-length-prefixed texts, nested streams and
// text maps.
//
// Error contract: stream operations and the free Read/Write functions report failure with false
// (or 0 bytes read) and then leave the stream as it was, cursor included. Out-values of the Read
// functions are valid only on success. The only failure of a write is lack of memory or a value
// the encoding cannot hold (an oversized text or a size beyond 2^31 - 1).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

// Longest text ReadString accepts (and WriteString therefore writes).
inline constexpr int32_t kWbxMaxStringLength = 64000;

class WbxByteStream {
public:
    WbxByteStream() = default;
    // Copies content and cursor of `other` (see operator=).
    WbxByteStream(const WbxByteStream& other);
    // Takes over the buffer of `other`, which is left empty.
    WbxByteStream(WbxByteStream&& other) noexcept;
    virtual ~WbxByteStream();

    // Frees the buffer if owned; afterwards the stream holds no buffer, size and cursor 0.
    // Returns 0.
    virtual int Clear();
    virtual int32_t GetPosition() const;
    virtual int32_t GetSize() const;
    // Sets the number of valid bytes to n, growing the buffer if needed (bytes gained by growing
    // the allocation are zero; bytes cut off by an earlier smaller SetSize reappear unchanged).
    // The cursor is kept but never beyond n. False for n < 0 or on lack of memory.
    virtual bool SetSize(int32_t n);
    // Takes the buffer out of the stream and clears it. The caller owns the result and releases
    // it with free(), also when the stream only borrowed its buffer (that one is copied; the
    // copy holds the former capacity's bytes). Null when there was no buffer, or when the copy
    // could not be allocated (the stream is then unchanged).
    virtual uint8_t* Detach();
    // The storage, for writing into it (valid up to GetCapacity() bytes; null without a buffer).
    virtual uint8_t* GetBuffer();
    // The storage, for reading GetSize() bytes (null without a buffer).
    virtual const uint8_t* GetData() const;
    // Clears the stream, then uses `data` of `length` bytes: size = capacity = length, cursor 0.
    // With owns = true the stream frees or reallocates `data` later, so it must come from
    // malloc(); otherwise the caller keeps it alive while the stream uses it, and the stream never
    // writes to it after it has outgrown it. The stream may fill an attached buffer completely;
    // only a buffer the stream allocated itself keeps a spare byte. False (stream left empty,
    // `data` not taken) for length < 0 or a null buffer with a positive length.
    virtual bool Attach(uint8_t* data, bool owns, int32_t length);
    // Copies up to n bytes from the cursor into `destination` and advances the cursor by the
    // count copied, which is returned (0 for n < 1, a null destination or at the end).
    virtual int32_t Read(void* destination, int32_t n);
    // Writes n bytes at the cursor (overwriting or extending), advances the cursor, grows size.
    // `source` may point into this stream's own buffer. False for n < 0 or lack of memory.
    virtual bool Write(const void* source, int32_t n);
    // Writes the text's characters without the terminator; a null text writes nothing (true).
    virtual bool WriteText(const char* text);
    // Moves the cursor to p. Beyond the end only with allowGrow, which extends size to p.
    // False (cursor unchanged) for p < 0, p > size without allowGrow, or lack of memory.
    virtual bool Seek(int32_t p, bool allowGrow);
    // Makes sure n bytes fit without another allocation. Growth adds 20% of the capacity (at
    // least minGrowth, at most maxGrowth) plus 4 bytes beyond n, allocates one spare byte more,
    // zeroes the new bytes, and always leaves the stream owning its buffer. False for n < 0 or
    // lack of memory (stream unchanged).
    virtual bool Reserve(int32_t n);

    // Empties this stream, writes the whole content of `other` and moves the cursor to the
    // position of `other`. On lack of memory this stream is left unchanged.
    WbxByteStream& operator=(const WbxByteStream& other);
    WbxByteStream& operator=(WbxByteStream&& other) noexcept;

    // Number of bytes allocated for content.
    int32_t GetCapacity() const { return capacity; }
    // Whether the stream frees its buffer when cleared or destroyed.
    bool OwnsBuffer() const { return ownsBuffer != 0; }

protected:
    uint8_t* buffer = nullptr;
    uint8_t ownsBuffer = 1;
    int32_t size = 0;
    int32_t capacity = 0;
    // Share of the capacity added on growth.
    double growthFactor = 0.2;
    // Least and most bytes added on growth besides what is needed.
    int32_t minGrowth = 32;
    int32_t maxGrowth = 0x100000;
    int32_t position = 0;

private:
    // True while `buffer` is a caller's attached buffer that the stream has not grown; such a
    // buffer may be filled to its last byte.
    bool attachedExact = false;
};

// Integers are written big-endian; a flag is one byte (0 or 1) and reads as true for any nonzero
// byte. Each Write returns the result of the underlying Write.
bool WriteUInt16(WbxByteStream& s, uint16_t v);
bool WriteUInt32(WbxByteStream& s, uint32_t v);
bool WriteUInt64(WbxByteStream& s, uint64_t v);
bool WriteBool(WbxByteStream& s, bool v);
bool ReadUInt16(WbxByteStream& s, uint16_t& v);
bool ReadUInt32(WbxByteStream& s, uint32_t& v);
bool ReadUInt64(WbxByteStream& s, uint64_t& v);
bool ReadBool(WbxByteStream& s, bool& v);

// Text: 32-bit length, then the bytes, no terminator. Texts longer than kWbxMaxStringLength are
// refused by both sides: a reader must never stop inside a text and misread what follows it.
bool WriteString(WbxByteStream& s, std::string_view text);
// Fails (cursor unchanged) on a truncated or negative length, a length above
// kWbxMaxStringLength, or fewer bytes left than the length says.
bool ReadString(WbxByteStream& s, std::string& out);

// Nested stream: 32-bit length n, then n bytes: the bytes of `source` from
// min(offset, source size) to its end, or only the first `count` of them when count >= 0.
// A null source counts as empty. False for a negative offset or lack of memory.
bool WriteStream(WbxByteStream& destination, const WbxByteStream* source, int32_t offset = 0,
                 int32_t count = -1);
// Reads a nested stream into `destination`: its size becomes at least n, its cursor 0, and its
// first n bytes are the stored ones. With maxLength >= 1, a stored length above it fails.
// Reading a stream into itself fails. On failure neither stream changes.
bool ReadStream(WbxByteStream& source, WbxByteStream& destination, int32_t maxLength = 0);

// Text map: 32-bit count, then each key and value as texts, in ascending key order. Writes all or
// nothing.
bool WriteStringMap(WbxByteStream& s, const std::map<std::string, std::string>& map);
// Empties `map`, then reads a text map. With maxCount > 0 a stored count above it fails before
// any pair is read; a negative count fails. A repeated key keeps the last value. On failure the
// cursor is unchanged and the pairs read so far stay in `map`.
bool ReadStringMap(WbxByteStream& s, std::map<std::string, std::string>& map, int32_t maxCount = 0);
