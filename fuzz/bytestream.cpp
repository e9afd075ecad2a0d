// Feeds arbitrary bytes to the record readers. The input is a program: each step reads one
// opcode byte from the stream and then the value it names, so the corpus can reach any mix of
// integers, texts, nested streams and maps. Every reader must either succeed with a consistent
// cursor or fail with the cursor where it was; what was read must write back to the same bytes.
#include "platform/WbxByteStream.h"
#include "platform/WbxTextEncoding.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// The bytes [from, to) of `s` equal those of `written`.
void RequireSameBytes(const WbxByteStream& s, int32_t from, int32_t to,
                      const WbxByteStream& written) {
    Require(to - from == written.GetSize());
    Require(written.GetSize() == 0 || std::memcmp(s.GetData() + from, written.GetData(),
                                                  static_cast<size_t>(written.GetSize())) == 0);
}

void RequireFlagMatches(const WbxByteStream& s, int32_t at, bool flag) {
    Require((s.GetData()[at] != 0) == flag);
}

void Step(WbxByteStream& s, uint8_t op) {
    const int32_t before = s.GetPosition();
    WbxByteStream written;
    bool ok = false;
    switch (op % 8) {
    case 0: {
        uint16_t v = 0;
        ok = ReadUInt16(s, v) && WriteUInt16(written, v);
        break;
    }
    case 1: {
        uint32_t v = 0;
        ok = ReadUInt32(s, v) && WriteUInt32(written, v);
        break;
    }
    case 2: {
        uint64_t v = 0;
        ok = ReadUInt64(s, v) && WriteUInt64(written, v);
        break;
    }
    case 3: {
        bool v = false;
        ok = ReadBool(s, v);
        if (ok) {
            Require(s.GetPosition() == before + 1);
            RequireFlagMatches(s, before, v);
        }
        break;
    }
    case 4: {
        std::string text;
        ok = ReadString(s, text);
        if (ok) {
            Require(text.size() <= static_cast<size_t>(kWbxMaxStringLength));
            Require(WriteString(written, text));
        }
        break;
    }
    case 5: {
        // The opcode's high bits give a length limit (0: none).
        const int32_t maxLength = (op >> 3) * 16;
        WbxByteStream nested;
        ok = ReadStream(s, nested, maxLength);
        if (ok) {
            Require(nested.GetPosition() == 0);
            Require(maxLength == 0 || nested.GetSize() <= maxLength);
            Require(WriteStream(written, &nested));
            // A nested stream is often a record itself: read it as a map too.
            std::map<std::string, std::string> map;
            const int32_t start = nested.GetPosition();
            if (!ReadStringMap(nested, map)) {
                Require(nested.GetPosition() == start);
            }
        }
        break;
    }
    case 6: {
        const int32_t maxCount = op >> 3;
        std::map<std::string, std::string> map;
        ok = ReadStringMap(s, map, maxCount);
        if (ok) {
            Require(maxCount == 0 || map.size() <= static_cast<size_t>(maxCount));
            Require(WriteStringMap(written, map));
            // Keys may repeat or be out of order in the input, so compare what reads back.
            written.Seek(0, /*allowGrow=*/false);
            std::map<std::string, std::string> again;
            Require(ReadStringMap(written, again) && again == map);
            return;
        }
        break;
    }
    default: {
        // Cursor and size changes between reads.
        const int32_t target = s.GetSize() == 0 ? 0 : (op >> 3) % (s.GetSize() + 1);
        Require(s.Seek(target, /*allowGrow=*/false));
        Require(s.GetPosition() == target);
        return;
    }
    }
    if (!ok) {
        Require(s.GetPosition() == before);
        return;
    }
    if (op % 8 != 3) {
        RequireSameBytes(s, before, s.GetPosition(), written);
    }
}

void CheckConversions(const uint8_t* data, size_t size) {
    const auto length = static_cast<int32_t>(size);
    std::u16string wide;
    Require(WbxNarrowToWide(reinterpret_cast<const char*>(data), length, wide) == 0);
    Require(size == 0 || !wide.empty());
    // A converted text holds no lone surrogate, so it survives the way back and forth.
    std::string narrow;
    Require(WbxWideToNarrow(wide.data(), static_cast<int32_t>(wide.size()), narrow) == 0);
    std::u16string again;
    Require(WbxNarrowToWide(narrow.data(), static_cast<int32_t>(narrow.size()), again) == 0);
    Require(again == wide);
    // Bytes that were valid UTF-8 come back unchanged.
    if (wide.find(u'\uFFFD') == std::u16string::npos) {
        Require(narrow.size() == size && std::memcmp(narrow.data(), data, size) == 0);
    }
    // Pairs of input bytes as UTF-16 units, including lone surrogates.
    std::u16string units(size / 2, u'\0');
    std::memcpy(units.data(), data, units.size() * 2);
    std::string fromUnits;
    Require(WbxWideToNarrow(units.data(), static_cast<int32_t>(units.size()), fromUnits) == 0);
    std::u16string unitsBack;
    Require(WbxNarrowToWide(fromUnits.data(), static_cast<int32_t>(fromUnits.size()), unitsBack) ==
            0);
    Require(unitsBack.size() == units.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) {
        return 0;
    }
    WbxByteStream s;
    Require(s.Write(data, static_cast<int32_t>(size)));
    Require(s.Seek(0, /*allowGrow=*/false));
    for (int step = 0; step < 256; ++step) {
        uint8_t op = 0;
        if (s.Read(&op, 1) != 1) {
            break;
        }
        Step(s, op);
        Require(s.GetPosition() <= s.GetSize());
        Require(s.GetSize() == static_cast<int32_t>(size));
    }

    // The same bytes lent to a stream: reading must never write into them.
    WbxByteStream borrowed;
    Require(
        borrowed.Attach(const_cast<uint8_t*>(data), /*owns=*/false, static_cast<int32_t>(size)));
    std::map<std::string, std::string> map;
    const bool mapOk = ReadStringMap(borrowed, map);
    Require(mapOk || borrowed.GetPosition() == 0);
    Require(borrowed.GetData() == data);

    CheckConversions(data, size);
    return 0;
}
