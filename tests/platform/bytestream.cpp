/*
 * Unit tests that pin down how WbxByteStream behaves: a growable byte buffer with a read/write
 * cursor, plus free functions that encode big-endian integers, one-byte flags, length-prefixed
 * strings, nested streams and string maps. The helpers build a stream from a byte vector with the
 * cursor at a chosen position. They also compose expected encodings from 4-byte big-endian length
 * prefixes. Most tests are tables: each row builds a fresh stream, makes one call and checks the
 * result, cursor, size and bytes, with SCOPED_TRACE naming the row. Failure rows check that
 * content and cursor stay unchanged, often behind a one-byte prefix so that a cursor reset to zero
 * would show.
 */
#include "platform/WbxByteStream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Copies only the logical bytes, up to the size and never up to the capacity. An empty stream has
// null data, so it yields an empty vector instead of building a range from a null pointer.
Bytes Content(const WbxByteStream& s) {
    const uint8_t* data = s.GetData();
    return data == nullptr ? Bytes{} : Bytes(data, data + s.GetSize());
}

// A write leaves the cursor at the end, so the stream then seeks to position without growth. Both
// EXPECT_TRUE checks fail the calling test if the position lies beyond bytes.size().
WbxByteStream Make(const Bytes& bytes, int32_t position = 0) {
    WbxByteStream s;
    EXPECT_TRUE(s.Write(bytes.data(), static_cast<int32_t>(bytes.size())));
    EXPECT_TRUE(s.Seek(position, /*allowGrow=*/false));
    return s;
}

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Writes n most significant byte first, the 4-byte prefix form that the string, stream and map
// encoders use; for example, 64000 (0xFA00) gives 00 00 FA 00.
Bytes Length(uint32_t n) {
    return {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
            static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
}

// Appends the parts in the order given, so the expected encodings read left to right like the
// stream.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

Bytes Filled(size_t n, uint8_t value) {
    return Bytes(n, value);
}

// A default stream has no allocation yet but still reports that it owns its buffer, so its first
// write can allocate without any attach step.
TEST(ByteStream, NewStreamIsEmpty) {
    WbxByteStream s;
    EXPECT_EQ(s.GetSize(), 0);
    EXPECT_EQ(s.GetPosition(), 0);
    EXPECT_EQ(s.GetCapacity(), 0);
    EXPECT_EQ(s.GetData(), nullptr);
    EXPECT_TRUE(s.OwnsBuffer());
}

TEST(ByteStream, GrowthFollowsCapacityRule) {
    struct Row {
        std::vector<int32_t> writes; // byte counts appended one after another
        int32_t capacity;
    };
    // The rows fix the rule: when size plus the spare byte no longer fits, the new capacity is the
    // bytes needed, plus a fifth of the old capacity rounded down (at least 32), plus 4. For
    // example, 236 / 5 = 47 beats 32, while 41 / 5 = 8 falls back to 32.
    const Row rows[] = {
        {{5}, 41},         // 5 + 32 + 4
        {{5, 35}, 41},     // 40 + 1 still fits into 41
        {{5, 36}, 77},     // 41 needs a spare byte: 41 + 32 + 4
        {{5, 40}, 81},     // 45 + 32 + 4
        {{200, 100}, 351}, // 20% of 236 is 47: 300 + 47 + 4
        {{0}, 36},         // even an empty write makes room: 0 + 32 + 4
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.writes));
        WbxByteStream s;
        int32_t total = 0;
        // Every chunk is appended at the cursor, which sits at the end, so the size and the cursor
        // both end at the running total.
        for (int32_t n : row.writes) {
            const Bytes chunk = Filled(static_cast<size_t>(n), 0xAB);
            ASSERT_TRUE(s.Write(chunk.data(), n));
            total += n;
        }
        EXPECT_EQ(s.GetCapacity(), row.capacity);
        EXPECT_EQ(s.GetSize(), total);
        EXPECT_EQ(s.GetPosition(), total);
        // The allocation holds one byte beyond the capacity, and all unused bytes are zero.
        for (int32_t i = total; i <= s.GetCapacity(); ++i) {
            ASSERT_EQ(s.GetData()[i], 0) << "byte " << i;
        }
    }
}

// A fifth of the old capacity would grow without limit for large buffers; these calls show the
// step is capped at 0x100000.
TEST(ByteStream, GrowthIsBoundedByOneMebibyte) {
    WbxByteStream s;
    // Starting from capacity 0, the step is the minimum 32, so 10,000,000 + 32 + 4 = 10,000,036.
    ASSERT_TRUE(s.Reserve(10'000'000));
    EXPECT_EQ(s.GetCapacity(), 10'000'036);
    // 10,000,035 bytes plus the spare byte exactly fill 10,000,036, so nothing is reallocated.
    ASSERT_TRUE(s.Reserve(10'000'035));
    EXPECT_EQ(s.GetCapacity(), 10'000'036);
    // Needing 10,000,037 bytes forces growth; a fifth of 10,000,036 is 2,000,007, which the cap of
    // 0x100000 replaces.
    ASSERT_TRUE(s.Reserve(10'000'036));
    EXPECT_EQ(s.GetCapacity(), 10'000'036 + 0x100000 + 4);
    // Reserve only changes the capacity; the size stays 0.
    EXPECT_EQ(s.GetSize(), 0);
}

// Every call below must fail as a whole, leaving the content, cursor and capacity exactly as Make
// left them.
TEST(ByteStream, SizesThatCannotBeHeldFailCleanly) {
    WbxByteStream s = Make(Text("hello"), 2);
    const int32_t capacity = s.GetCapacity();
    const int32_t kMax = std::numeric_limits<int32_t>::max();
    const uint8_t byte = 7;
    EXPECT_FALSE(s.Reserve(-1));
    EXPECT_FALSE(s.Reserve(kMax)); // would need 2^31 bytes with the spare byte
    EXPECT_FALSE(s.Write(&byte, -1));
    EXPECT_FALSE(s.Write(&byte, kMax - 1)); // cursor 2 + n overflows
    // A null source with a positive count is refused rather than read from.
    EXPECT_FALSE(s.Write(nullptr, 3));
    EXPECT_FALSE(s.SetSize(-1));
    // A negative target is refused even when growth is allowed.
    EXPECT_FALSE(s.Seek(-1, /*allowGrow=*/true));
    EXPECT_EQ(Content(s), Text("hello"));
    EXPECT_EQ(s.GetPosition(), 2);
    EXPECT_EQ(s.GetCapacity(), capacity);
}

TEST(ByteStream, SetSizeKeepsCursorWithinAndRestoresCutBytes) {
    WbxByteStream s = Make(Text("abcdefgh"), 6);
    // Shrinking below the cursor (6) pulls the cursor back to the new end, 3.
    ASSERT_TRUE(s.SetSize(3));
    EXPECT_EQ(s.GetSize(), 3);
    EXPECT_EQ(s.GetPosition(), 3);
    // Growing keeps the cursor where it was; it is never moved forward to the new end.
    ASSERT_TRUE(s.SetSize(5));
    EXPECT_EQ(s.GetPosition(), 3);
    EXPECT_EQ(Content(s), Text("abcde")); // cut-off bytes reappear
    // Growing past the allocation brings zero bytes.
    const int32_t oldCapacity = s.GetCapacity();
    // This size exceeds the allocation, so the stream reallocates, and the new bytes past the old
    // ones come back as zero.
    ASSERT_TRUE(s.SetSize(oldCapacity + 10));
    EXPECT_EQ(s.GetPosition(), 3);
    EXPECT_EQ(Content(s).size(), static_cast<size_t>(oldCapacity + 10));
    // The check starts at 8 because bytes 5 to 7 still hold "fgh" from before the shrink, which
    // the check below confirms.
    for (int32_t i = 8; i < s.GetSize(); ++i) {
        ASSERT_EQ(s.GetData()[i], 0) << "byte " << i;
    }
    EXPECT_EQ(Bytes(s.GetData(), s.GetData() + 8), Text("abcdefgh"));
}

TEST(ByteStream, Seek) {
    struct Row {
        int32_t p;
        bool allowGrow;
        bool ok;
        int32_t position;
        int32_t size;
    };
    // Each row starts from "wxyz" with the cursor at 1. Seeking to the size (4) is allowed without
    // growth, and 5 is not. With growth, 9 extends the size to 9. A failed seek keeps cursor 1 and
    // size 4, and a negative target fails either way.
    const Row rows[] = {
        {0, false, true, 0, 4},  {4, false, true, 4, 4}, {2, true, true, 2, 4},
        {5, false, false, 1, 4}, {9, true, true, 9, 9},  {-1, false, false, 1, 4},
        {-5, true, false, 1, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "p=" << row.p << " grow=" << row.allowGrow);
        WbxByteStream s = Make(Text("wxyz"), 1);
        EXPECT_EQ(s.Seek(row.p, row.allowGrow), row.ok);
        EXPECT_EQ(s.GetPosition(), row.position);
        EXPECT_EQ(s.GetSize(), row.size);
        // Growth only appends, so the original four bytes survive in every row.
        EXPECT_EQ(Bytes(s.GetData(), s.GetData() + 4), Text("wxyz"));
    }
}

TEST(ByteStream, Read) {
    struct Row {
        int32_t position;
        int32_t n;
        std::string read;
    };
    // Read copies at most the bytes left after the cursor: from 2, asking for 10 yields the 4
    // bytes "cdef". Reading at the end, asking for 0, or asking for a negative count returns 0 and
    // leaves the cursor in place.
    const Row rows[] = {
        {0, 3, "abc"}, {0, 6, "abcdef"}, {2, 10, "cdef"}, {6, 1, ""},
        {6, 0, ""},    {3, 0, ""},       {3, -4, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "pos=" << row.position << " n=" << row.n);
        WbxByteStream s = Make(Text("abcdef"), row.position);
        char out[16] = {};
        const int32_t count = s.Read(out, row.n);
        EXPECT_EQ(count, static_cast<int32_t>(row.read.size()));
        // The clamp keeps a negative count from turning into a huge size_t length.
        EXPECT_EQ(std::string(out, static_cast<size_t>(std::max(count, 0))), row.read);
        EXPECT_EQ(s.GetPosition(), row.position + count);
    }
    WbxByteStream s = Make(Text("abc"), 1);
    // A null destination reads nothing and does not move the cursor.
    EXPECT_EQ(s.Read(nullptr, 2), 0);
    EXPECT_EQ(s.GetPosition(), 1);
}

TEST(ByteStream, WriteOverwritesThenExtends) {
    WbxByteStream s = Make(Text("abcdef"), 4);
    // The write starts at cursor 4, overwrites "ef" and appends the third byte, so the size goes
    // from 6 to 7.
    ASSERT_TRUE(s.Write("XYZ", 3));
    EXPECT_EQ(Content(s), Text("abcdXYZ"));
    EXPECT_EQ(s.GetPosition(), 7);
    ASSERT_TRUE(s.Seek(1, /*allowGrow=*/false));
    // A write that lies wholly inside the content overwrites it and leaves the size at 7.
    ASSERT_TRUE(s.Write("12", 2));
    EXPECT_EQ(Content(s), Text("a12dXYZ"));
    EXPECT_EQ(s.GetPosition(), 3);
}

TEST(ByteStream, WriteFromOwnBufferSurvivesGrowth) {
    // The source pointer is the stream's own data, which a reallocation during the write could
    // move; the result must still be a faithful copy.
    WbxByteStream s = Make(Text("0123456789"), 10);
    // Enough copies of itself to force several reallocations.
    for (int i = 0; i < 6; ++i) {
        // Each pass appends the whole content at the end and doubles it, so 10 bytes become 10 *
        // 2^6 = 640.
        ASSERT_TRUE(s.Write(s.GetData(), s.GetSize()));
    }
    ASSERT_EQ(s.GetSize(), 640);
    for (int32_t i = 0; i < s.GetSize(); ++i) {
        ASSERT_EQ(s.GetData()[i], '0' + i % 10) << "byte " << i;
    }
}

TEST(ByteStream, WriteText) {
    WbxByteStream s;
    // A null text counts as empty: the call succeeds and writes nothing.
    ASSERT_TRUE(s.WriteText(nullptr));
    EXPECT_EQ(s.GetSize(), 0);
    // The size check after the empty write expects 6 bytes here, since the accented letter takes
    // two bytes in UTF-8 and no terminator is written.
    ASSERT_TRUE(s.WriteText("héllo"));
    EXPECT_EQ(Content(s), Text("héllo"));
    ASSERT_TRUE(s.WriteText(""));
    EXPECT_EQ(s.GetSize(), 6);
}

TEST(ByteStream, ClearFreesAndResets) {
    WbxByteStream s = Make(Text("abc"), 2);
    // Clear returns 0 and puts the stream back in the default state, with no allocation and
    // ownership reported again.
    EXPECT_EQ(s.Clear(), 0);
    EXPECT_EQ(s.GetSize(), 0);
    EXPECT_EQ(s.GetPosition(), 0);
    EXPECT_EQ(s.GetCapacity(), 0);
    EXPECT_EQ(s.GetData(), nullptr);
    EXPECT_TRUE(s.OwnsBuffer());
}

TEST(ByteStream, AttachedBufferIsUsedUpToItsLastByteThenLeftAlone) {
    // The caller's array has exactly 36 bytes. Attaching it sets size and capacity to 36 without
    // the spare byte that the stream's own buffers keep.
    uint8_t callers[36];
    std::memset(callers, '.', sizeof callers);
    WbxByteStream s;
    ASSERT_TRUE(s.Attach(callers, /*owns=*/false, 36));
    EXPECT_EQ(s.GetSize(), 36);
    EXPECT_EQ(s.GetCapacity(), 36);
    EXPECT_FALSE(s.OwnsBuffer());

    const Bytes first = Filled(36, 'a');
    // Exactly 36 bytes fit, so the stream keeps writing into the caller's array rather than
    // allocating.
    ASSERT_TRUE(s.Write(first.data(), 36));
    EXPECT_EQ(s.GetBuffer(), callers);
    EXPECT_EQ(Bytes(callers, callers + 36), first);

    // One byte more moves the content into a buffer of the stream's own.
    ASSERT_TRUE(s.Write("b", 1));
    EXPECT_NE(s.GetData(), callers);
    EXPECT_TRUE(s.OwnsBuffer());
    EXPECT_EQ(s.GetCapacity(), 37 + 32 + 4);
    EXPECT_EQ(Content(s), Cat({first, Text("b")}));
    ASSERT_TRUE(s.Seek(0, /*allowGrow=*/false));
    ASSERT_TRUE(s.Write("ccc", 3));
    ASSERT_TRUE(s.SetSize(0));
    // Writes and size changes after the move never touch the caller's array again.
    EXPECT_EQ(Bytes(callers, callers + 36), first);

    // Once the stream allocated its buffer, the spare byte rule applies again.
    ASSERT_TRUE(s.SetSize(72));
    const uint8_t* own = s.GetData();
    ASSERT_TRUE(s.SetSize(73));
    EXPECT_NE(s.GetData(), own);
    EXPECT_EQ(s.GetCapacity(), 73 + 32 + 4);
}

TEST(ByteStream, AttachedOwnedBufferIsReallocatedAndFreed) {
    // Allocated with malloc because the stream takes ownership of it and must be able to grow and
    // release it.
    auto* data = static_cast<uint8_t*>(std::malloc(4));
    ASSERT_NE(data, nullptr);
    std::memcpy(data, "wxyz", 4);
    WbxByteStream s;
    ASSERT_TRUE(s.Attach(data, /*owns=*/true, 4));
    EXPECT_TRUE(s.OwnsBuffer());
    // Size and capacity are both 4, so appending 5 bytes at the end must grow the attached buffer.
    ASSERT_TRUE(s.Seek(4, /*allowGrow=*/false));
    ASSERT_TRUE(s.Write("12345", 5));
    EXPECT_EQ(Content(s), Text("wxyz12345"));
    // The leak checker reports the buffer if the stream forgot it.
}

TEST(ByteStream, AttachRefusesBadArguments) {
    uint8_t data[4] = {1, 2, 3, 4};
    WbxByteStream s = Make(Text("keep"), 1);
    // A failed attach does not keep the old content; the stream is left empty.
    EXPECT_FALSE(s.Attach(data, /*owns=*/false, -1));
    EXPECT_EQ(s.GetSize(), 0);
    EXPECT_FALSE(s.Attach(nullptr, /*owns=*/false, 3));
    EXPECT_EQ(s.GetData(), nullptr);
    // Null with size 0 is accepted and leaves an empty stream that can allocate on its first
    // write.
    EXPECT_TRUE(s.Attach(nullptr, /*owns=*/false, 0));
    EXPECT_TRUE(s.Write("ab", 2));
    EXPECT_EQ(Content(s), Text("ab"));
}

TEST(ByteStream, ReattachingItsOwnBufferKeepsIt) {
    WbxByteStream s = Make(Text("mine"), 2);
    uint8_t* own = s.GetBuffer();
    // Attaching the buffer the stream already holds must not release it; the data pointer, the
    // bytes and a size of 4 remain, while the cursor goes back to 0.
    ASSERT_TRUE(s.Attach(own, /*owns=*/true, 4));
    EXPECT_EQ(s.GetData(), own);
    EXPECT_EQ(Content(s), Text("mine"));
    EXPECT_EQ(s.GetPosition(), 0);
    ASSERT_TRUE(s.Seek(4, /*allowGrow=*/false));
    ASSERT_TRUE(s.Write("!", 1));
    EXPECT_EQ(Content(s), Text("mine!"));
}

TEST(ByteStream, DetachHandsOutMemoryTheCallerFrees) {
    {
        WbxByteStream s = Make(Text("owned"));
        const uint8_t* inside = s.GetData();
        // For an owned buffer, Detach hands out the same pointer and empties the stream, so the
        // caller must free it.
        uint8_t* taken = s.Detach();
        EXPECT_EQ(taken, inside);
        EXPECT_EQ(s.GetSize(), 0);
        EXPECT_EQ(s.GetData(), nullptr);
        EXPECT_EQ(Bytes(taken, taken + 5), Text("owned"));
        std::free(taken);
    }
    {
        uint8_t callers[6] = {'b', 'o', 'r', 'r', 'o', 'w'};
        WbxByteStream s;
        ASSERT_TRUE(s.Attach(callers, /*owns=*/false, 6));
        // A borrowed array cannot be handed out as the stream's memory, so Detach returns a fresh
        // copy that the caller frees and leaves an owning, empty stream.
        uint8_t* taken = s.Detach();
        ASSERT_NE(taken, nullptr);
        EXPECT_NE(taken, callers);
        EXPECT_EQ(Bytes(taken, taken + 6), Text("borrow"));
        EXPECT_EQ(s.GetSize(), 0);
        EXPECT_TRUE(s.OwnsBuffer());
        std::free(taken); // must not be the caller's array
    }
    {
        WbxByteStream s;
        // An empty stream has nothing to hand out and returns null.
        EXPECT_EQ(s.Detach(), nullptr);
    }
}

TEST(ByteStream, AssignmentCopiesContentAndCursor) {
    WbxByteStream source = Make(Text("source"), 2);
    WbxByteStream target = Make(Text("a much longer target text"), 20);
    // Assignment copies the content and the cursor into separate memory, so the later write to the
    // target leaves the source intact.
    target = source;
    EXPECT_EQ(Content(target), Text("source"));
    EXPECT_EQ(target.GetPosition(), 2);
    EXPECT_NE(target.GetData(), source.GetData());
    ASSERT_TRUE(target.Write("XX", 2));
    EXPECT_EQ(Content(source), Text("source"));

    WbxByteStream& alias = target;
    // Self-assignment keeps everything: "XX" was written at cursor 2, giving "soXXce" with the
    // cursor at 4.
    target = alias;
    EXPECT_EQ(Content(target), Text("soXXce"));
    EXPECT_EQ(target.GetPosition(), 4);

    WbxByteStream copy(source);
    EXPECT_EQ(Content(copy), Text("source"));
    EXPECT_EQ(copy.GetPosition(), 2);

    // Moving carries the content and cursor over and leaves the source stream empty.
    WbxByteStream moved(std::move(copy));
    EXPECT_EQ(Content(moved), Text("source"));
    EXPECT_EQ(moved.GetPosition(), 2);
    EXPECT_EQ(copy.GetSize(), 0); // NOLINT(bugprone-use-after-move): a moved-from stream is empty
    target = std::move(moved);
    EXPECT_EQ(Content(target), Text("source"));
}

// Integers are written most significant byte first, and each flag takes one byte, 1 or 0, for 2 +
// 4 + 8 + 1 + 1 = 16 bytes in total.
TEST(ByteStream, IntegersAreBigEndian) {
    WbxByteStream s;
    ASSERT_TRUE(WriteUInt16(s, 0x0102));
    ASSERT_TRUE(WriteUInt32(s, 0xA1B2C3D4));
    ASSERT_TRUE(WriteUInt64(s, 0x0102030405060708ULL));
    ASSERT_TRUE(WriteBool(s, true));
    ASSERT_TRUE(WriteBool(s, false));
    EXPECT_EQ(Content(s), (Bytes{0x01, 0x02, 0xA1, 0xB2, 0xC3, 0xD4, 0x01, 0x02, 0x03, 0x04, 0x05,
                                 0x06, 0x07, 0x08, 0x01, 0x00}));

    ASSERT_TRUE(s.Seek(0, /*allowGrow=*/false));
    uint16_t v16 = 0;
    uint32_t v32 = 0;
    uint64_t v64 = 0;
    bool flag = false;
    ASSERT_TRUE(ReadUInt16(s, v16));
    ASSERT_TRUE(ReadUInt32(s, v32));
    ASSERT_TRUE(ReadUInt64(s, v64));
    EXPECT_EQ(v16, 0x0102);
    EXPECT_EQ(v32, 0xA1B2C3D4u);
    EXPECT_EQ(v64, 0x0102030405060708ULL);
    ASSERT_TRUE(ReadBool(s, flag));
    EXPECT_TRUE(flag);
    ASSERT_TRUE(ReadBool(s, flag));
    EXPECT_FALSE(flag);
    EXPECT_EQ(s.GetPosition(), 16);
}

TEST(ByteStream, IntegerRoundTrips) {
    // The values sit at byte and sign boundaries of each width, and the casts below narrow them to
    // 16 and 32 bits.
    const uint64_t values[] = {0,
                               1,
                               0x7F,
                               0x80,
                               0xFF,
                               0x100,
                               0xFFFF,
                               0x10000,
                               0x7FFFFFFF,
                               0x80000000,
                               0xFFFFFFFF,
                               0x100000000ULL,
                               0xFFFFFFFFFFFFFFFFULL,
                               0x8000000000000000ULL};
    for (uint64_t value : values) {
        SCOPED_TRACE(value);
        WbxByteStream s;
        ASSERT_TRUE(WriteUInt16(s, static_cast<uint16_t>(value)));
        ASSERT_TRUE(WriteUInt32(s, static_cast<uint32_t>(value)));
        ASSERT_TRUE(WriteUInt64(s, value));
        ASSERT_TRUE(s.Seek(0, /*allowGrow=*/false));
        uint16_t v16 = 0;
        uint32_t v32 = 0;
        uint64_t v64 = 0;
        ASSERT_TRUE(ReadUInt16(s, v16));
        ASSERT_TRUE(ReadUInt32(s, v32));
        ASSERT_TRUE(ReadUInt64(s, v64));
        EXPECT_EQ(v16, static_cast<uint16_t>(value));
        EXPECT_EQ(v32, static_cast<uint32_t>(value));
        EXPECT_EQ(v64, value);
    }
}

TEST(ByteStream, FlagReadsAnyNonzeroByteAsTrue) {
    const struct {
        uint8_t byte;
        bool flag;
    } rows[] = {{0x00, false}, {0x01, true}, {0x02, true}, {0x80, true}, {0xFF, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.byte));
        WbxByteStream s = Make({row.byte});
        // The flag starts as the opposite of the expected value, so the test only passes if the
        // read actually assigned it.
        bool flag = !row.flag;
        ASSERT_TRUE(ReadBool(s, flag));
        EXPECT_EQ(flag, row.flag);
    }
}

TEST(ByteStream, TruncatedIntegersFailAndKeepCursor) {
    // Each reader gets one byte fewer than it needs, after a 2-byte prefix.
    const struct {
        const char* name;
        size_t need;
        bool (*read)(WbxByteStream&);
    } rows[] = {
        {"u16", 2,
         [](WbxByteStream& s) {
             uint16_t v;
             return ReadUInt16(s, v);
         }},
        {"u32", 4,
         [](WbxByteStream& s) {
             uint32_t v;
             return ReadUInt32(s, v);
         }},
        {"u64", 8,
         [](WbxByteStream& s) {
             uint64_t v;
             return ReadUInt64(s, v);
         }},
        {"bool", 1,
         [](WbxByteStream& s) {
             bool v;
             return ReadBool(s, v);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The stream holds a 2-byte prefix plus one byte fewer than the reader needs. The failing
        // read must not consume part of the value, so the cursor stays at 2.
        WbxByteStream s = Make(Filled(2 + row.need - 1, 0x11), 2);
        EXPECT_FALSE(row.read(s));
        EXPECT_EQ(s.GetPosition(), 2);
        // With the full width present, the same reader succeeds and advances by exactly need
        // bytes.
        WbxByteStream full = Make(Filled(2 + row.need, 0x11), 2);
        EXPECT_TRUE(row.read(full));
        EXPECT_EQ(full.GetPosition(), static_cast<int32_t>(2 + row.need));
    }
}

TEST(ByteStream, ReadString) {
    const std::string longest(64000, 'L');
    struct Row {
        const char* name;
        Bytes bytes;
        bool ok;
        std::string text;
    };
    // A string is a 4-byte length followed by that many bytes, and embedded zeros count. Lengths
    // above 64000 are refused, as are lengths with the top bit set and lengths longer than the
    // bytes left.
    const Row rows[] = {
        {"plain", Cat({Length(3), Text("abc"), Text("rest")}), true, "abc"},
        {"empty", Cat({Length(0), Text("x")}), true, ""},
        {"embedded zero", Cat({Length(3), Bytes{'a', 0, 'b'}}), true, std::string("a\0b", 3)},
        {"longest", Cat({Length(64000), Text(longest)}), true, longest},
        {"one beyond longest", Cat({Length(64001), Text(longest), Text("!")}), false, ""},
        {"top bit set", Cat({Length(0x80000000u), Text("abc")}), false, ""},
        {"all ones", Cat({Length(0xFFFFFFFFu), Text("abc")}), false, ""},
        {"near 2^31", Cat({Length(0x7FFFFFFFu), Text("abc")}), false, ""},
        {"text truncated", Cat({Length(5), Text("abc")}), false, ""},
        {"length truncated", Bytes{0, 0, 3}, false, ""},
        {"nothing", Bytes{}, false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Read after a 1-byte prefix, so a wrongly restored cursor shows.
        WbxByteStream s = Make(Cat({Bytes{0x5A}, row.bytes}), 1);
        std::string out = "previous";
        EXPECT_EQ(ReadString(s, out), row.ok);
        if (row.ok) {
            EXPECT_EQ(out, row.text);
            // On success the cursor passes the prefix and the text: 1 + 4 + length.
            EXPECT_EQ(s.GetPosition(), 1 + 4 + static_cast<int32_t>(row.text.size()));
        } else {
            EXPECT_EQ(s.GetPosition(), 1);
        }
    }
}

TEST(ByteStream, WriteStringRoundTripsAndRefusesUnreadableTexts) {
    // The length counts bytes, not characters, so the multi-byte text checks the prefix against
    // text.size().
    const std::string texts[] = {"", "a", "Grüße, 世界", std::string(64000, 'x')};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.size());
        WbxByteStream s;
        ASSERT_TRUE(WriteString(s, text));
        EXPECT_EQ(Content(s), Cat({Length(static_cast<uint32_t>(text.size())), Text(text)}));
        ASSERT_TRUE(s.Seek(0, /*allowGrow=*/false));
        std::string back;
        ASSERT_TRUE(ReadString(s, back));
        EXPECT_EQ(back, text);
    }
    WbxByteStream s = Make(Text("kept"), 2);
    // A text that ReadString would refuse (64001 bytes) is refused before anything is written.
    EXPECT_FALSE(WriteString(s, std::string(64001, 'x')));
    EXPECT_EQ(Content(s), Text("kept"));
    EXPECT_EQ(s.GetPosition(), 2);
}

TEST(ByteStream, WriteStreamTakesARangeOfTheSource) {
    const WbxByteStream source = Make(Text("0123456789"), 4);
    struct Row {
        const WbxByteStream* source;
        int32_t offset;
        int32_t count;
        bool ok;
        std::string bytes;
    };
    // The range is taken from the source's own data by offset and ignores its cursor (4). A count
    // of -1 means up to the end, and larger counts are clamped. An offset at or past the end gives
    // an empty payload, and a null source writes a zero length. A negative offset fails and writes
    // nothing.
    const Row rows[] = {
        {&source, 0, -1, true, "0123456789"},
        {&source, 3, -1, true, "3456789"},
        {&source, 3, 4, true, "3456"},
        {&source, 3, 100, true, "3456789"},
        {&source, 3, 0, true, ""},
        {&source, 10, -1, true, ""},
        {&source, 50, 2, true, ""},
        {nullptr, 0, -1, true, ""},
        {nullptr, 5, 3, true, ""},
        {&source, -1, -1, false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "offset=" << row.offset << " count=" << row.count
                                          << " source=" << (row.source != nullptr));
        WbxByteStream s = Make(Text("H"), 1);
        EXPECT_EQ(WriteStream(s, row.source, row.offset, row.count), row.ok);
        if (row.ok) {
            EXPECT_EQ(Content(s), Cat({Text("H"), Length(static_cast<uint32_t>(row.bytes.size())),
                                       Text(row.bytes)}));
        } else {
            EXPECT_EQ(Content(s), Text("H"));
        }
    }
    // Writing from the source is const and leaves its cursor where it was.
    EXPECT_EQ(source.GetPosition(), 4);
}

TEST(ByteStream, WriteStreamOfItself) {
    WbxByteStream s = Make(Text("abc"), 3);
    // The payload is the three bytes present before the call, so the length prefix that is being
    // written is not included in it.
    ASSERT_TRUE(WriteStream(s, &s));
    EXPECT_EQ(Content(s), Cat({Text("abc"), Length(3), Text("abc")}));
}

TEST(ByteStream, ReadStream) {
    struct Row {
        const char* name;
        Bytes bytes;
        int32_t maxLength;
        bool ok;
        std::string nested;
    };
    // A nested stream is a 4-byte length and its bytes. A maximum of 0 or below means no limit,
    // and the limit is inclusive. Truncated data, a length with the top bit set, or a length
    // beyond the bytes left all fail.
    const Row rows[] = {
        {"plain", Cat({Length(4), Text("data"), Text("tail")}), 0, true, "data"},
        {"at maximum", Cat({Length(4), Text("data")}), 4, true, "data"},
        {"above maximum", Cat({Length(4), Text("data")}), 3, false, ""},
        {"negative maximum means none", Cat({Length(4), Text("data")}), -1, true, "data"},
        {"empty", Length(0), 0, true, ""},
        {"truncated", Cat({Length(5), Text("data")}), 0, false, ""},
        {"top bit set", Cat({Length(0x80000004u), Text("data")}), 0, false, ""},
        {"near 2^31", Cat({Length(0x7FFFFFF0u), Text("data")}), 0, false, ""},
        {"length truncated", Bytes{0, 0}, 0, false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WbxByteStream source = Make(Cat({Bytes{0x5A}, row.bytes}), 1);
        WbxByteStream nested = Make(Text("old"), 2);
        EXPECT_EQ(ReadStream(source, nested, row.maxLength), row.ok);
        if (row.ok) {
            const auto n = static_cast<int32_t>(row.nested.size());
            EXPECT_EQ(source.GetPosition(), 1 + 4 + n);
            // The nested stream is rewound to 0, and its first n bytes are overwritten. Its size
            // becomes n but never drops below its old size, so "old" stays at 3 bytes for payloads
            // shorter than 3.
            EXPECT_EQ(nested.GetPosition(), 0);
            EXPECT_EQ(nested.GetSize(), std::max(n, 3));
            EXPECT_EQ(Bytes(nested.GetData(), nested.GetData() + n), Text(row.nested));
        } else {
            // A failure leaves both streams as they were: the source cursor stays at 1, and the
            // nested stream keeps "old" with cursor 2.
            EXPECT_EQ(source.GetPosition(), 1);
            EXPECT_EQ(Content(nested), Text("old"));
            EXPECT_EQ(nested.GetPosition(), 2);
        }
    }
}

TEST(ByteStream, NestedStreamRoundTrip) {
    WbxByteStream inner;
    ASSERT_TRUE(WriteUInt32(inner, 42));
    ASSERT_TRUE(WriteString(inner, "inner text"));
    WbxByteStream outer;
    ASSERT_TRUE(WriteString(outer, "before"));
    ASSERT_TRUE(WriteStream(outer, &inner));
    ASSERT_TRUE(WriteString(outer, "after"));

    ASSERT_TRUE(outer.Seek(0, /*allowGrow=*/false));
    std::string text;
    WbxByteStream back;
    ASSERT_TRUE(ReadString(outer, text));
    // ReadStream consumes exactly the nested bytes, so the next string read continues with
    // "after".
    ASSERT_TRUE(ReadStream(outer, back));
    ASSERT_TRUE(ReadString(outer, text));
    EXPECT_EQ(text, "after");
    uint32_t number = 0;
    // The nested stream's cursor starts at 0, so its own fields read back in the order they were
    // written.
    ASSERT_TRUE(ReadUInt32(back, number));
    ASSERT_TRUE(ReadString(back, text));
    EXPECT_EQ(number, 42u);
    EXPECT_EQ(text, "inner text");
}

TEST(ByteStream, ReadStreamIntoItselfFails) {
    WbxByteStream s = Make(Cat({Length(2), Text("ab")}));
    // Reading a stream into itself is refused and leaves the cursor and the bytes untouched.
    EXPECT_FALSE(ReadStream(s, s));
    EXPECT_EQ(s.GetPosition(), 0);
    EXPECT_EQ(Content(s), Cat({Length(2), Text("ab")}));
}

TEST(ByteStream, StringMapIsWrittenInKeyOrder) {
    const std::map<std::string, std::string> map = {{"b", "2"}, {"a", "1"}, {"\xC3\xA9", "e"}};
    WbxByteStream s;
    ASSERT_TRUE(WriteStringMap(s, map));
    // The encoding is a 4-byte pair count, then key and value strings in std::map byte order; the
    // two-byte key sorts last because its first byte is above 'b'.
    EXPECT_EQ(Content(s),
              Cat({Length(3), Length(1), Text("a"), Length(1), Text("1"), Length(1), Text("b"),
                   Length(1), Text("2"), Length(2), Text("\xC3\xA9"), Length(1), Text("e")}));
    ASSERT_TRUE(s.Seek(0, /*allowGrow=*/false));
    std::map<std::string, std::string> back = {{"stale", "x"}};
    // Reading replaces the map's entries, so the "stale" key is gone afterwards.
    ASSERT_TRUE(ReadStringMap(s, back));
    EXPECT_EQ(back, map);
    EXPECT_EQ(s.GetPosition(), s.GetSize());
}

TEST(ByteStream, WriteStringMapWritesAllOrNothing) {
    const std::map<std::string, std::string> map = {{"a", "1"}, {"b", std::string(64001, 'v')}};
    WbxByteStream s = Make(Text("kept"), 4);
    // The oversized value comes in the second pair, yet not even the first pair or the count is
    // written.
    EXPECT_FALSE(WriteStringMap(s, map));
    EXPECT_EQ(Content(s), Text("kept"));
    EXPECT_EQ(s.GetPosition(), 4);
}

TEST(ByteStream, ReadStringMap) {
    const Bytes pairA = Cat({Length(1), Text("a"), Length(1), Text("1")});
    const Bytes pairB = Cat({Length(1), Text("b"), Length(1), Text("2")});
    const Bytes pairA2 = Cat({Length(1), Text("a"), Length(1), Text("9")});
    using Map = std::map<std::string, std::string>;
    struct Row {
        const char* name;
        Bytes bytes;
        int32_t maxCount;
        bool ok;
        Map map; // what the map holds afterwards
    };
    // A maxCount of 0 means no limit. A count above the limit or with the top bit set fails before
    // any pair is read and leaves the map empty. Later duplicate keys overwrite earlier ones. On
    // truncation, the pairs completed before the failure stay in the map, and a key without its
    // value is not stored.
    const Row rows[] = {
        {"two pairs", Cat({Length(2), pairA, pairB}), 0, true, {{"a", "1"}, {"b", "2"}}},
        {"at maximum", Cat({Length(2), pairA, pairB}), 2, true, {{"a", "1"}, {"b", "2"}}},
        {"above maximum reads no pair", Cat({Length(2), pairA, pairB}), 1, false, {}},
        {"65537 above 65536", Cat({Length(65537), pairA}), 65536, false, {}},
        {"zero", Length(0), 0, true, {}},
        {"repeated key keeps last", Cat({Length(2), pairA, pairA2}), 0, true, {{"a", "9"}}},
        {"negative count", Cat({Length(0xFFFFFFFFu), pairA}), 0, false, {}},
        {"truncated keeps pairs read",
         Cat({Length(3), pairA, pairB}),
         0,
         false,
         {{"a", "1"}, {"b", "2"}}},
        {"value missing", Cat({Length(1), Length(1), Text("a")}), 0, false, {}},
        {"huge count, little data", Cat({Length(0x7FFFFFFFu), pairA}), 0, false, {{"a", "1"}}},
        {"count truncated", Bytes{0, 0, 0}, 0, false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WbxByteStream s = Make(Cat({Bytes{0x5A}, row.bytes}), 1);
        Map map = {{"stale", "x"}};
        EXPECT_EQ(ReadStringMap(s, map, row.maxCount), row.ok);
        EXPECT_EQ(map, row.map);
        // On success every row's bytes are fully consumed. On failure the cursor returns to 1 even
        // when some pairs were read.
        EXPECT_EQ(s.GetPosition(), row.ok ? s.GetSize() : 1);
    }
}

} // namespace
