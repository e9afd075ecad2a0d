// Primitives of the block cipher: AES-256, HMAC-SHA256, PBKDF2, SHA-256 against published
// vectors; the little-endian counter mode; the key pair and its text form.

#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "CorvaneStore/Common/Crv-Crypto-AES.h"
#include "crypto_hex.h"
#include "platform/WbxRandom.h"

namespace {

using crv_detail::AesSchedule;
using crv_detail::CounterModeXor;
using crv_detail::HmacSha256;
using crv_detail::IncrementCounter;

// Schedules the key for encryption or decryption as asked and runs exactly one 16-byte block.
// EXPECT rather than ASSERT lets the helper still return a buffer when a step fails.
Bytes Aes256Block(const Bytes& key, const Bytes& block, bool encrypt) {
    AesSchedule schedule;
    EXPECT_TRUE(schedule.SetKey(key.data(), encrypt));
    Bytes out(16);
    EXPECT_TRUE(schedule.Blocks(block.data(), out.data(), 1));
    return out;
}

// Each vector is checked both ways: encryption maps the plaintext to the ciphertext, and a
// separate decryption schedule maps it back.
TEST(CryptoAes, Fips197Aes256KnownAnswer) {
    struct Row {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Row rows[] = {
        // FIPS-197 appendix C.3.
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
        // SP 800-38A F.1.5, first block (ECB-AES256).
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "6bc1bee22e409f96e93d7e117393172a", "f3eed1bdb5d2a03c064b5a7e3db181f8"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(ToHex(Aes256Block(FromHex(row.key), FromHex(row.plain), true)), row.cipher);
        EXPECT_EQ(ToHex(Aes256Block(FromHex(row.key), FromHex(row.cipher), false)), row.plain);
    }
}

// Blocks refuses work both before any key is set and after Reset has dropped the key.
TEST(CryptoAes, ScheduleWithoutKeyRefusesWork) {
    AesSchedule schedule;
    unsigned char block[16] = {};
    EXPECT_FALSE(schedule.Blocks(block, block, 1));
    const Bytes key(32, 1);
    ASSERT_TRUE(schedule.SetKey(key.data(), true));
    schedule.Reset();
    EXPECT_FALSE(schedule.Blocks(block, block, 1));
}

TEST(CryptoHmac, Rfc4231Sha256Vectors) {
    struct Row {
        const char* name;
        Bytes key;
        Bytes data;
        const char* mac; // possibly truncated, as the RFC gives it
    };
    const Row rows[] = {
        {"case 1", Repeat(0x0b, 20), FromText("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"case 2", FromText("Jefe"), FromText("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"case 3", Repeat(0xaa, 20), Repeat(0xdd, 50),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"case 4", FromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Repeat(0xcd, 50),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"case 5", Repeat(0x0c, 20), FromText("Test With Truncation"),
         "a3b6167473100ee06e0c796c2955552b"},
        {"case 6", Repeat(0xaa, 131),
         FromText("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"case 7", Repeat(0xaa, 131),
         FromText("This is a test using a larger than block-size key and a larger than "
                  "block-size data. The key needs to be hashed before being used by the HMAC "
                  "algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The key is set once; cases 6 and 7 use 131-byte keys.
        HmacSha256 mac;
        mac.SetKey(row.key.data(), row.key.size());
        // Twice through the same object: each Start begins a fresh MAC under the key.
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(mac.Start());
            // Fed in two pieces to exercise streaming.
            const std::size_t half = row.data.size() / 2;
            ASSERT_TRUE(mac.Update(row.data.data(), half));
            ASSERT_TRUE(mac.Update(row.data.data() + half, row.data.size() - half));
            unsigned char out[32];
            ASSERT_TRUE(mac.Finish(out));
            const std::string expected = row.mac;
            // Only the first expected.size()/2 bytes are compared, so case 5's 32 hex digits check
            // a 16-byte prefix of the 32-byte output.
            EXPECT_EQ(ToHex(out, expected.size() / 2), expected);
        }
    }
}

TEST(CryptoPbkdf2, Rfc7914Sha256Vectors) {
    struct Row {
        const char* password;
        const char* salt;
        int iterations;
        const char* key1;
        const char* key2;
    };
    const Row rows[] = {
        {"passwd", "salt", 1, "55a1fa4ae808556f7f2768adb58865222bdc39ffaea92a38ec66276b6d81d7a5",
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {"Password", "NaCl", 80000,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56",
         "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
    };
    // DeriveFromPassword fills both 32-byte halves from one derivation, and the expected output is
    // given split across key1 and key2.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.password);
        Crv2x256BitKey key;
        const Bytes salt = FromText(row.salt);
        ASSERT_TRUE(key.DeriveFromPassword(row.password, salt.data(), static_cast<int>(salt.size()),
                                           row.iterations));
        EXPECT_EQ(ToHex(key.GetKey1(), 32), row.key1);
        EXPECT_EQ(ToHex(key.GetKey2(), 32), row.key2);
    }
}

// A null, empty or four-character password is refused, and five characters are accepted. A refused
// call must leave the 64 key bytes as they were; they are prefilled through GetKey1, which works
// because key2 directly follows key1.
TEST(CryptoPbkdf2, PasswordRulesAndReversedSalt) {
    const Bytes pattern(64, 0x5a);
    struct Row {
        const char* password;
        bool ok;
    };
    const Row rows[] = {{nullptr, false}, {"", false}, {"abcd", false}, {"abcde", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.password ? row.password : "(null)");
        Crv2x256BitKey key;
        // Writes all 64 bytes through GetKey1, relying on key2 following key1 in memory.
        std::memcpy(key.GetKey1(), pattern.data(), 64);
        EXPECT_EQ(key.DeriveFromPassword(row.password, nullptr, 0, 1000), row.ok);
        if (!row.ok) {
            EXPECT_EQ(ToHex(key.GetKey1(), 64), ToHex(pattern)) << "key must stay unchanged";
        }
    }
    // Without a salt the reversed password is the salt.
    Crv2x256BitKey implicitSalt;
    Crv2x256BitKey explicitSalt;
    Crv2x256BitKey otherSalt;
    const Bytes reversed = FromText("edcba");
    const Bytes forward = FromText("abcde");
    ASSERT_TRUE(implicitSalt.DeriveFromPassword("abcde", nullptr, 0, 1000));
    ASSERT_TRUE(explicitSalt.DeriveFromPassword("abcde", reversed.data(), 5, 1000));
    ASSERT_TRUE(otherSalt.DeriveFromPassword("abcde", forward.data(), 5, 1000));
    EXPECT_TRUE(implicitSalt.Equals(explicitSalt));
    EXPECT_FALSE(implicitSalt.Equals(otherSalt));
    // Zero iterations are refused even with an acceptable password.
    EXPECT_FALSE(otherSalt.DeriveFromPassword("abcde", nullptr, 0, 0)) << "zero iterations";
}

// The digest reports a 32-byte size; the empty message is included to cover input with no data
// blocks.
TEST(CryptoDigest, Sha256KnownAnswers) {
    struct Row {
        std::string data;
        const char* digest;
    };
    const Row rows[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    CrvDigestAES_SHA256 digest;
    EXPECT_EQ(digest.GetDigestSize(), 32);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.data);
        unsigned char out[32];
        const CrvRetCode rc = digest.Compute(
            reinterpret_cast<const unsigned char*>(row.data.data()), row.data.size(), out);
        ASSERT_FALSE(rc.IsFailure()) << rc.ToString();
        EXPECT_EQ(ToHex(out, 32), row.digest);
    }
}

// Only bytes 0 to 7 form the counter, as a little-endian number, and bytes 8 to 15 pass through
// unchanged. For example, byte 0 at ff wraps to 00 and carries into byte 1, and ff..ff7f becomes
// 00..0080.
TEST(CryptoCounter, IncrementIsLittleEndianOverBytesZeroToSeven) {
    struct Row {
        const char* before;
        const char* after;
    };
    const Row rows[] = {
        {"00000000000000000000000000000000", "01000000000000000000000000000000"},
        {"fe000000000000001122334455667788", "ff000000000000001122334455667788"},
        {"ff000000000000001122334455667788", "00010000000000001122334455667788"},
        {"ffffffffffffff7f0000000000000000", "00000000000000800000000000000000"},
        // Bytes 0-7 wrap to zero; the carry goes nowhere.
        {"ffffffffffffffffabababababababab", "0000000000000000abababababababab"},
        {"ffffffffffffffffffffffffffffffff", "0000000000000000ffffffffffffffff"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.before);
        Bytes counter = FromHex(row.before);
        IncrementCounter(counter.data());
        EXPECT_EQ(ToHex(counter), row.after);
    }
}

// Reference: one AES block per counter value, counter advanced after every whole block.
Bytes ReferenceCounterMode(const Bytes& key, Bytes counter, const Bytes& data,
                           Bytes* counterAfter) {
    Bytes out(data.size());
    for (std::size_t offset = 0; offset < data.size(); offset += 16) {
        const Bytes stream = Aes256Block(key, counter, true);
        // Every piece is 16 bytes except possibly the last, which is shorter.
        const std::size_t n = std::min<std::size_t>(16, data.size() - offset);
        for (std::size_t i = 0; i < n; ++i) {
            out[offset + i] = data[offset + i] ^ stream[i];
        }
        // Only a whole block advances the counter. So 17 bytes advance it once, and the 1-byte
        // tail uses the following counter value without moving past it.
        if (n == 16) {
            IncrementCounter(counter.data());
        }
    }
    *counterAfter = counter;
    return out;
}

TEST(CryptoCounter, KeyStreamMatchesBlockByBlockReference) {
    const Bytes key = FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    struct Row {
        const char* counter;
        std::size_t length;
    };
    // Lengths around the 8-block batch and the 16-byte piece; counters near the wrap.
    const Row rows[] = {
        {"f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", 0},    {"f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", 1},
        {"f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", 16},   {"f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", 17},
        {"fdffffffffffffff0102030405060708", 127},  {"fdffffffffffffff0102030405060708", 128},
        {"fdffffffffffffff0102030405060708", 129},  {"ffffffffffffffff0102030405060708", 300},
        {"00000000000000000000000000000000", 5000},
    };
    // The counter fdff..ff takes three increments to wrap bytes 0 to 7 to zero (fd, fe, ff, then
    // 00). The 127, 128 and 129-byte rows therefore cross that wrap inside one call.
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.counter) + " length " + std::to_string(row.length));
        Bytes data(row.length);
        for (std::size_t i = 0; i < data.size(); ++i) {
            // A fixed byte pattern makes failures reproducible.
            data[i] = static_cast<unsigned char>(i * 7 + 3);
        }
        Bytes expectedCounter;
        const Bytes expected =
            ReferenceCounterMode(key, FromHex(row.counter), data, &expectedCounter);
        AesSchedule schedule;
        ASSERT_TRUE(schedule.SetKey(key.data(), true));
        Bytes counter = FromHex(row.counter);
        Bytes out(data.size());
        // CounterModeXor advances the counter in place, and the final value is compared with the
        // reference.
        ASSERT_TRUE(CounterModeXor(schedule, counter.data(), data.data(), out.data(), data.size()));
        EXPECT_EQ(ToHex(out), ToHex(expected));
        EXPECT_EQ(ToHex(counter), ToHex(expectedCounter));
        // The same operation decrypts, also in place.
        Bytes again = out;
        Bytes counter2 = FromHex(row.counter);
        ASSERT_TRUE(
            CounterModeXor(schedule, counter2.data(), again.data(), again.data(), again.size()));
        EXPECT_EQ(ToHex(again), ToHex(data));
    }
}

TEST(CryptoCounter, FirstBlockAgreesWithStandardCounterMode) {
    // SP 800-38A F.5.5: the first block has no increment yet, so both counter modes agree.
    const Bytes key = FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    Bytes counter = FromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    const Bytes plain = FromHex("6bc1bee22e409f96e93d7e117393172a");
    AesSchedule schedule;
    ASSERT_TRUE(schedule.SetKey(key.data(), true));
    Bytes out(16);
    ASSERT_TRUE(CounterModeXor(schedule, counter.data(), plain.data(), out.data(), 16));
    EXPECT_EQ(ToHex(out), "601ec313775789a5b7a7f504bbf3d228");
    // After one whole block, byte 0 rises from f0 to f1 while the other bytes stay.
    EXPECT_EQ(ToHex(counter), "f1f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
}

// The text form is "hex::" followed by 16 groups of eight hex digits, each ending in "::", which
// gives 5 + 16 × 10 = 165 characters. Parsing accepts lowercase digits, an uppercase prefix, other
// two-character separators and trailing text. It refuses text one character short, a wrong prefix,
// a non-hex group and an empty string.
TEST(CryptoKey, TextForm) {
    Crv2x256BitKey zero;
    std::string zeroText = "hex::";
    for (int i = 0; i < 16; ++i) {
        zeroText += "00000000::";
    }
    ASSERT_EQ(zeroText.size(), 165u);
    EXPECT_EQ(zero.ToString(), zeroText);

    Crv2x256BitKey counting;
    for (int i = 0; i < 64; ++i) {
        counting.GetKey1()[i] = static_cast<unsigned char>(i);
    }
    const std::string countingText = counting.ToString();
    ASSERT_EQ(countingText.size(), 165u);
    // Each group is the next four bytes read as a little-endian word.
    EXPECT_EQ(countingText.substr(0, 25), "hex::03020100::07060504::");
    // Digits are written in uppercase.
    EXPECT_EQ(countingText.substr(155), "3F3E3D3C::");

    struct Row {
        std::string text;
        bool ok;
        const Crv2x256BitKey* expected;
    };
    std::string lower = countingText;
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::string upperPrefix = countingText;
    upperPrefix.replace(0, 5, "HEX::");
    std::string otherSeparators = countingText;
    // The first separator sits at positions 13 and 14, after the prefix (0–4) and the first group
    // (5–12), and each later one is 10 characters further on.
    for (std::size_t i = 13; i < otherSeparators.size(); i += 10) {
        otherSeparators[i] = '|';
        otherSeparators[i + 1] = '|';
    }
    std::string badGroup = countingText;
    // Offset 15 is the start of the second group.
    badGroup.replace(15, 8, "zzzzzzzz");
    const Row rows[] = {
        {countingText, true, &counting},
        {lower, true, &counting},
        {upperPrefix, true, &counting},
        {otherSeparators, true, &counting},
        {countingText + "trailing", true, &counting},
        {zeroText, true, &zero},
        {countingText.substr(0, 164), false, nullptr},
        {"hax::" + countingText.substr(5), false, nullptr},
        {badGroup, false, nullptr},
        {"", false, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        Crv2x256BitKey key;
        // Randomizing first makes the unchanged-key check meaningful, because a refused parse into
        // a zero key would be indistinguishable from a parse of zeros.
        ASSERT_TRUE(key.Randomize());
        const Crv2x256BitKey before = key;
        EXPECT_EQ(key.FromString(row.text), row.ok);
        if (row.ok) {
            EXPECT_TRUE(key.Equals(*row.expected));
        } else {
            EXPECT_TRUE(key.Equals(before)) << "a refused text must leave the key unchanged";
        }
    }
}

// Equals compares all 64 bytes, including the last one of key2. Copy construction and assignment
// give equal keys, and Clear zeroes only the key it is called on.
TEST(CryptoKey, ClearRandomizeCopyAndEquals) {
    Crv2x256BitKey a;
    Crv2x256BitKey zero;
    ASSERT_TRUE(a.Randomize());
    EXPECT_FALSE(a.Equals(zero));
    Crv2x256BitKey b(a);
    EXPECT_TRUE(b.Equals(a));
    b.GetKey2()[31] ^= 1;
    EXPECT_FALSE(b.Equals(a)) << "the last byte of key 2 takes part";
    b = a;
    EXPECT_TRUE(b.Equals(a));
    // The two halves are contiguous, with key2 starting 32 bytes after key1.
    EXPECT_EQ(b.GetKey2(), b.GetKey1() + 32);
    a.Clear();
    EXPECT_TRUE(a.Equals(zero));
    EXPECT_FALSE(b.Equals(zero));
}

TEST(CryptoKey, DestructionOverwritesWithRandomBytes) {
    // Placement new into local storage means the bytes can still be read after the destructor
    // runs, since no memory is freed.
    alignas(Crv2x256BitKey) unsigned char storage[sizeof(Crv2x256BitKey)];
    auto* key = new (storage) Crv2x256BitKey();
    for (int i = 0; i < 64; ++i) {
        key->GetKey1()[i] = 0x11;
    }
    unsigned char* bytes = key->GetKey1();
    key->~Crv2x256BitKey();
    int pattern = 0;
    int zeros = 0;
    for (int i = 0; i < 64; ++i) {
        pattern += bytes[i] == 0x11;
        zeros += bytes[i] == 0;
    }
    // Random bytes: neither the old key nor a zero fill survives (chance of a false alarm is
    // negligible with these bounds).
    EXPECT_LT(pattern, 8);
    // With 64 random bytes, fewer than 8 matches of either byte value are allowed.
    EXPECT_LT(zeros, 8);
}

// Two fills differ, a zero-length request succeeds even with a null buffer, and a null buffer with
// a nonzero length is refused.
TEST(CryptoRandom, FillsBuffersAndDiffers) {
    unsigned char a[64] = {};
    unsigned char b[64] = {};
    ASSERT_TRUE(WbxGetRandomBytes(sizeof a, a));
    ASSERT_TRUE(WbxGetRandomBytes(sizeof b, b));
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    EXPECT_TRUE(WbxGetRandomBytes(0, nullptr));
    EXPECT_FALSE(WbxGetRandomBytes(4, nullptr));
    // A large request is filled completely (getrandom may return short counts).
    Bytes big(1 << 20, 0);
    ASSERT_TRUE(WbxGetRandomBytes(big.size(), big.data()));
    std::size_t zeros = 0;
    for (unsigned char c : big) {
        zeros += c == 0;
    }
    // Uniform bytes give about 1/256 zeros (4096 of 1 MiB). The limit of 1/128 (8192) fails only
    // if much of the buffer was left unwritten.
    EXPECT_LT(zeros, big.size() / 128);
}

} // namespace
