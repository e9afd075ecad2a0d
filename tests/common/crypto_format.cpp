// The block formats of CrvCryptoAES256: layout checked against a direct computation with
// OpenSSL's own primitives, round trips, per-block keys, format decision and bad blocks.

#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "CorvaneStore/Common/Crv-Crypto-AES.h"
#include "crypto_hex.h"

namespace {

const Bytes kDataKey = FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const Bytes kMacKey = FromHex("a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf");
const Bytes kNonce = FromHex("fcffffffffffffff0011223344556677");

// ---- Independent model of the formats, straight on OpenSSL ----

Bytes EcbBlock(const Bytes& key, const unsigned char* in, bool encrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(16);
    int n = 0;
    EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &n, in, 16);
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

Bytes ModelCounterMode(const Bytes& key, Bytes counter, const Bytes& data) {
    Bytes out(data.size());
    for (std::size_t off = 0; off < data.size(); off += 16) {
        const Bytes stream = EcbBlock(key, counter.data(), true);
        for (std::size_t i = 0; i < 16 && off + i < data.size(); ++i) {
            out[off + i] = data[off + i] ^ stream[i];
        }
        for (int i = 0; i < 8 && ++counter[static_cast<std::size_t>(i)] == 0; ++i) {
        }
    }
    return out;
}

Bytes ModelMac(const Bytes& key, const Bytes& data) {
    unsigned char mac[32];
    unsigned int n = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), mac, &n);
    return Bytes(mac, mac + 12);
}

Bytes ModelNonceKey(const Bytes& dataKey, const Bytes& macKey) {
    Bytes out(32);
    PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(dataKey.data()), 32, macKey.data(), 32, 1109,
                      EVP_sha256(), 32, out.data());
    return out;
}

Bytes Masked(Bytes key, int64_t blockNumber) {
    for (int i = 0; i < 8; ++i) {
        key[static_cast<std::size_t>(i)] ^=
            static_cast<unsigned char>(static_cast<uint64_t>(blockNumber) >> (8 * (7 - i)));
    }
    return key;
}

Bytes ModelCurrentBlock(const Bytes& plain, int64_t blockNumber) {
    const Bytes dataKey = Masked(kDataKey, blockNumber);
    const Bytes macKey = Masked(kMacKey, blockNumber);
    const Bytes nonceKey = Masked(ModelNonceKey(kDataKey, kMacKey), blockNumber);
    Bytes out = {0xFF, 0xFF, 0xFF, 0x02};
    const Bytes encNonce = EcbBlock(nonceKey, kNonce.data(), true);
    out.insert(out.end(), encNonce.begin(), encNonce.end());
    const Bytes cipher = ModelCounterMode(dataKey, kNonce, plain);
    out.insert(out.end(), cipher.begin(), cipher.end());
    const Bytes mac = ModelMac(macKey, cipher);
    out.insert(out.end(), mac.begin(), mac.end());
    return out;
}

Bytes ModelLegacyBlock(const Bytes& plain, const Bytes& nonce) {
    Bytes out = EcbBlock(kDataKey, nonce.data(), true);
    const Bytes cipher = ModelCounterMode(kDataKey, nonce, plain);
    out.insert(out.end(), cipher.begin(), cipher.end());
    const Bytes mac = ModelMac(kMacKey, cipher);
    out.insert(out.end(), mac.begin(), mac.end());
    return out;
}

Bytes Pattern(std::size_t n) {
    Bytes data(n);
    for (std::size_t i = 0; i < n; ++i) {
        data[i] = static_cast<unsigned char>(i * 31 + 7);
    }
    return data;
}

// ---- Helpers over the object under test ----

struct Result {
    CrvRetCode rc;
    Bytes data;
};

Result EncryptOne(CrvCryptoAES256& crypto, const Bytes& plain, int64_t blockNumber) {
    Result r;
    r.data.resize(plain.size() + 32);
    int n = -1;
    r.rc = crypto.Encrypt(plain.data(), r.data.data(), static_cast<int>(plain.size()), &n,
                          blockNumber);
    if (!r.rc.IsFailure()) {
        r.data.resize(static_cast<std::size_t>(n));
    }
    return r;
}

Result DecryptOne(CrvCryptoAES256& crypto, const Bytes& block, int64_t blockNumber) {
    Result r;
    r.data.resize(block.size());
    int n = -1;
    r.rc = crypto.Decrypt(block.data(), r.data.data(), static_cast<int>(block.size()), &n,
                          blockNumber);
    r.data.resize(n >= 0 ? static_cast<std::size_t>(n) : 0);
    return r;
}

CrvCryptoAES256& Init(CrvCryptoAES256& crypto, bool encrypting, bool perBlockKeys,
                      const Bytes* nonce) {
    const CrvRetCode rc = crypto.Init(encrypting, perBlockKeys, kDataKey.data(), kMacKey.data(),
                                      nonce ? nonce->data() : nullptr);
    EXPECT_FALSE(rc.IsFailure()) << rc.ToString();
    return crypto;
}

TEST(CryptoFormat, CurrentBlockLayoutMatchesModel) {
    struct Row {
        std::size_t length;
        bool perBlockKeys;
        int64_t blockNumber;
    };
    const Row rows[] = {
        {0, false, 0},    {1, false, 0},  {16, false, 0}, {33, false, 0},
        {1000, false, 0}, {100, true, 0}, {100, true, 1}, {100, true, 0x0102030405060708},
        {129, true, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("length " + std::to_string(row.length) + " block " +
                     std::to_string(row.blockNumber));
        CrvCryptoAES256 crypto;
        Init(crypto, true, row.perBlockKeys, &kNonce);
        const Bytes plain = Pattern(row.length);
        const Result enc = EncryptOne(crypto, plain, row.blockNumber);
        ASSERT_FALSE(enc.rc.IsFailure()) << enc.rc.ToString();
        ASSERT_EQ(enc.data.size(), row.length + 32);
        EXPECT_EQ(ToHex(enc.data),
                  ToHex(ModelCurrentBlock(plain, row.perBlockKeys ? row.blockNumber : 0)));

        CrvCryptoAES256 decryptor;
        Init(decryptor, false, row.perBlockKeys, nullptr);
        const Result dec = DecryptOne(decryptor, enc.data, row.blockNumber);
        ASSERT_FALSE(dec.rc.IsFailure()) << dec.rc.ToString();
        EXPECT_EQ(ToHex(dec.data), ToHex(plain));
        EXPECT_EQ(decryptor.GetMode(), 2);
    }
}

TEST(CryptoFormat, PerBlockKeysFlipOnlyTheBlockNumberBytes) {
    // Block 1 flips byte 7 of each key; the model shows the keys differ exactly there.
    const Bytes masked = Masked(kDataKey, 1);
    for (std::size_t i = 0; i < 32; ++i) {
        EXPECT_EQ(masked[i], i == 7 ? (kDataKey[i] ^ 0x01) : kDataKey[i]) << i;
    }
    const Bytes plain = Pattern(64);
    CrvCryptoAES256 base;
    CrvCryptoAES256 perBlock;
    Init(base, true, false, &kNonce);
    Init(perBlock, true, true, &kNonce);
    // Block 0 with per-block keys is the same as without them.
    EXPECT_EQ(ToHex(EncryptOne(perBlock, plain, 0).data), ToHex(EncryptOne(base, plain, 0).data));

    struct Row {
        int64_t written;
        int64_t read;
        bool ok;
    };
    const Row rows[] = {{5, 5, true}, {5, 4, false}, {5, 0, false}, {1LL << 40, 1LL << 40, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.written) + "->" + std::to_string(row.read));
        CrvCryptoAES256 enc;
        Init(enc, true, true, nullptr);
        const Result block = EncryptOne(enc, plain, row.written);
        CrvCryptoAES256 dec;
        Init(dec, false, true, nullptr);
        const Result out = DecryptOne(dec, block.data, row.read);
        if (row.ok) {
            ASSERT_FALSE(out.rc.IsFailure()) << out.rc.ToString();
            EXPECT_EQ(ToHex(out.data), ToHex(plain));
        } else {
            EXPECT_EQ(out.rc.code, 0x30007u);
        }
    }
}

TEST(CryptoFormat, RandomNonceEveryBlockAndEmptyBlock) {
    CrvCryptoAES256 crypto;
    Init(crypto, true, false, nullptr);
    const Bytes plain = Pattern(40);
    const Result a = EncryptOne(crypto, plain, 0);
    const Result b = EncryptOne(crypto, plain, 0);
    ASSERT_FALSE(a.rc.IsFailure());
    ASSERT_FALSE(b.rc.IsFailure());
    EXPECT_NE(ToHex(a.data), ToHex(b.data)) << "a fresh nonce per block";

    const Result empty = EncryptOne(crypto, Bytes(), 0);
    ASSERT_FALSE(empty.rc.IsFailure());
    ASSERT_EQ(empty.data.size(), 32u);
    EXPECT_EQ(ToHex(Bytes(empty.data.begin(), empty.data.begin() + 4)), "ffffff02");
    CrvCryptoAES256 decryptor;
    Init(decryptor, false, false, nullptr);
    const Result dec = DecryptOne(decryptor, empty.data, 0);
    EXPECT_FALSE(dec.rc.IsFailure()) << dec.rc.ToString();
    EXPECT_TRUE(dec.data.empty());
}

TEST(CryptoFormat, DamageOrWrongKeyIsMacMismatch) {
    const Bytes plain = Pattern(50);
    CrvCryptoAES256 enc;
    Init(enc, true, false, nullptr);
    const Bytes block = EncryptOne(enc, plain, 0).data;
    struct Row {
        const char* what;
        std::size_t offset;
    };
    // The MAC covers the ciphertext only (the nonce is outside it, as the format defines).
    const Row rows[] = {{"ciphertext", 20}, {"ciphertext end", 69}, {"MAC", 70}, {"MAC end", 81}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Bytes damaged = block;
        damaged[row.offset] ^= 0x40;
        CrvCryptoAES256 dec;
        Init(dec, false, false, nullptr);
        EXPECT_EQ(DecryptOne(dec, damaged, 0).rc.code, 0x30007u);
    }
    Crv2x256BitKey other;
    ASSERT_TRUE(other.DeriveFromPassword("another password", nullptr, 0, 10));
    CrvCryptoAES256 wrong;
    ASSERT_FALSE(wrong.Init(false, false, other.GetKey1(), other.GetKey2(), nullptr).IsFailure());
    const Result r = DecryptOne(wrong, block, 0);
    EXPECT_EQ(r.rc.code, 0x30007u);
    EXPECT_EQ(r.rc.ToString().substr(0, 52),
              "0x30007: Incorrect pass phrase (HMAC does not match)");
}

TEST(CryptoFormat, ShortBlocksGiveExactMessages) {
    struct Row {
        Bytes block;
        bool afterCurrentBlock; // decide the current format first with a good block
        uint32_t code;
        std::string message;
    };
    Bytes header31 = {0xFF, 0xFF, 0xFF, 0x02};
    header31.resize(31, 0xAB);
    const Row rows[] = {
        {header31, false, 0x2000d,
         "Not enough encrypted data in block to be valid (no nonce or MAC): expected=28, "
         "actual=27, total=31, header=FFFFFF02, blknum=7"},
        {{0xFF, 0xFF, 0xFF, 0x02},
         false,
         0x2000d,
         "Not enough encrypted data in block to be valid (no nonce or MAC): expected=28, "
         "actual=0, total=4, header=FFFFFF02, blknum=7"},
        {{0xFF, 0x0A, 0x01},
         true,
         0x2000d,
         "Not enough encrypted data in block to be valid (no header): expected=28, actual=3, "
         "total=3, header=FF0A01, blknum=7"},
        {{},
         true,
         0x2000d,
         "Not enough encrypted data in block to be valid (no header): expected=28, actual=0, "
         "total=0, header=, blknum=7"},
        // Too short for the current header: a fresh decryptor takes it as a legacy block.
        {{0xFF, 0xFF, 0xFF}, false, 0x2000d, "Not enough encrypted data in block to be valid."},
        {Bytes(27, 0x01), false, 0x2000d, "Not enough encrypted data in block to be valid."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(ToHex(row.block));
        CrvCryptoAES256 dec;
        Init(dec, false, false, nullptr);
        if (row.afterCurrentBlock) {
            CrvCryptoAES256 enc;
            Init(enc, true, false, nullptr);
            ASSERT_FALSE(DecryptOne(dec, EncryptOne(enc, Pattern(3), 0).data, 0).rc.IsFailure());
        }
        const Result r = DecryptOne(dec, row.block, 7);
        EXPECT_EQ(r.rc.code, row.code);
        EXPECT_EQ(r.rc.message, row.message);
        EXPECT_EQ(r.rc.systemError, 0u);
    }
}

TEST(CryptoFormat, LegacyBlocksMatchModelAndRoundTrip) {
    for (std::size_t length : {std::size_t{0}, std::size_t{5}, std::size_t{16}, std::size_t{300}}) {
        SCOPED_TRACE(length);
        const Bytes plain = Pattern(length);
        CrvCryptoAES256::OldCryptoV1 old;
        ASSERT_FALSE(
            old.Init(true, false, kDataKey.data(), kMacKey.data(), kNonce.data()).IsFailure());
        Bytes block(length + 28);
        int n = 0;
        ASSERT_FALSE(
            old.Encrypt(plain.data(), block.data(), static_cast<int>(length), &n).IsFailure());
        ASSERT_EQ(static_cast<std::size_t>(n), length + 28);
        EXPECT_EQ(ToHex(block), ToHex(ModelLegacyBlock(plain, kNonce)));

        CrvCryptoAES256 dec;
        Init(dec, false, false, nullptr);
        const Result r = DecryptOne(dec, block, 0);
        ASSERT_FALSE(r.rc.IsFailure()) << r.rc.ToString();
        EXPECT_EQ(ToHex(r.data), ToHex(plain));
        EXPECT_EQ(dec.GetMode(), 1);
    }
}

TEST(CryptoFormat, LegacyMacIsVerified) {
    const Bytes plain = Pattern(40);
    const Bytes block = ModelLegacyBlock(plain, kNonce);
    for (std::size_t offset :
         {std::size_t{16}, std::size_t{55}, std::size_t{56}, std::size_t{67}}) {
        SCOPED_TRACE(offset);
        Bytes damaged = block;
        damaged[offset] ^= 0x01;
        CrvCryptoAES256 dec;
        Init(dec, false, false, nullptr);
        EXPECT_EQ(DecryptOne(dec, damaged, 0).rc.code, 0x30007u);
    }
}

TEST(CryptoFormat, FirstBlockFixesTheFormat) {
    // A legacy block whose encrypted nonce happens to start FF FF FF 02: pick the encrypted
    // nonce, and run the nonce backwards through key 1.
    const Bytes encNonce = FromHex("ffffff02aabbccddeeff001122334455");
    const Bytes nonce = EcbBlock(kDataKey, encNonce.data(), false);
    const Bytes plain = Pattern(60);
    const Bytes lookalike = ModelLegacyBlock(plain, nonce);
    ASSERT_EQ(ToHex(Bytes(lookalike.begin(), lookalike.begin() + 4)), "ffffff02");

    // A fresh decryptor reads it as a current block, whose MAC cannot match.
    CrvCryptoAES256 fresh;
    Init(fresh, false, false, nullptr);
    EXPECT_EQ(DecryptOne(fresh, lookalike, 0).rc.code, 0x30007u);
    EXPECT_EQ(fresh.GetMode(), 2);

    // After a legacy block the object stays legacy and decodes it.
    CrvCryptoAES256 legacy;
    Init(legacy, false, false, nullptr);
    ASSERT_FALSE(DecryptOne(legacy, ModelLegacyBlock(Pattern(8), kNonce), 0).rc.IsFailure());
    const Result r = DecryptOne(legacy, lookalike, 0);
    ASSERT_FALSE(r.rc.IsFailure()) << r.rc.ToString();
    EXPECT_EQ(ToHex(r.data), ToHex(plain));

    // Reset and Init forget the decision.
    legacy.Reset();
    EXPECT_EQ(legacy.GetMode(), -1);
    Init(legacy, false, false, nullptr);
    EXPECT_EQ(legacy.GetMode(), -1);
    CrvCryptoAES256 enc;
    Init(enc, true, false, nullptr);
    EXPECT_FALSE(DecryptOne(legacy, EncryptOne(enc, plain, 0).data, 0).rc.IsFailure());
}

TEST(CryptoFormat, InPlaceAndLargeBlocks) {
    const Bytes plain = Pattern(1 << 20);
    CrvCryptoAES256 enc;
    Init(enc, true, false, &kNonce);
    const Result expected = EncryptOne(enc, plain, 0);
    ASSERT_FALSE(expected.rc.IsFailure());
    // Decrypting in place: the MAC is taken before the bytes are overwritten.
    Bytes block = expected.data;
    CrvCryptoAES256 dec;
    Init(dec, false, false, nullptr);
    int n = 0;
    const CrvRetCode rc =
        dec.Decrypt(block.data(), block.data(), static_cast<int>(block.size()), &n, 0);
    ASSERT_FALSE(rc.IsFailure()) << rc.ToString();
    ASSERT_EQ(static_cast<std::size_t>(n), plain.size());
    EXPECT_EQ(std::memcmp(block.data(), plain.data(), plain.size()), 0);
}

TEST(CryptoFormat, BothFormatsMacEveryChunkAndDecryptInPlace) {
    // Several 64 KiB chunks and a ragged tail, so the key stream and the MAC must carry on
    // across chunk boundaries in either format.
    const Bytes plain = Pattern(3 * 65536 + 17);
    const struct {
        const char* format;
        bool legacy;
    } rows[] = {{"current", false}, {"legacy", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.format);
        Bytes block(plain.size() + 32);
        int n = 0;
        CrvRetCode rc;
        if (row.legacy) {
            CrvCryptoAES256::OldCryptoV1 old;
            rc = old.Init(true, false, kDataKey.data(), kMacKey.data(), kNonce.data());
            ASSERT_FALSE(rc.IsFailure()) << rc.ToString();
            rc = old.Encrypt(plain.data(), block.data(), static_cast<int>(plain.size()), &n);
        } else {
            CrvCryptoAES256 enc;
            Init(enc, true, false, &kNonce);
            rc = enc.Encrypt(plain.data(), block.data(), static_cast<int>(plain.size()), &n, 0);
        }
        ASSERT_FALSE(rc.IsFailure()) << rc.ToString();
        block.resize(static_cast<std::size_t>(n));
        ASSERT_EQ(ToHex(block), ToHex(row.legacy ? ModelLegacyBlock(plain, kNonce)
                                                 : ModelCurrentBlock(plain, 0)));

        // A flipped byte in the middle chunk is caught by the MAC.
        Bytes damaged = block;
        damaged[block.size() / 2] ^= 0x40;
        CrvCryptoAES256 check;
        Init(check, false, false, nullptr);
        EXPECT_EQ(DecryptOne(check, damaged, 0).rc.code, 0x30007u);

        CrvCryptoAES256 dec;
        Init(dec, false, false, nullptr);
        rc = dec.Decrypt(block.data(), block.data(), static_cast<int>(block.size()), &n, 0);
        ASSERT_FALSE(rc.IsFailure()) << rc.ToString();
        EXPECT_EQ(dec.GetMode(), row.legacy ? 1 : 2);
        ASSERT_EQ(static_cast<std::size_t>(n), plain.size());
        EXPECT_EQ(std::memcmp(block.data(), plain.data(), plain.size()), 0);
    }
}

TEST(CryptoFormat, NegativeLengthIsRefused) {
    CrvCryptoAES256 enc;
    Init(enc, true, false, nullptr);
    unsigned char in[1] = {0};
    unsigned char out[64];
    int n = 0;
    EXPECT_EQ(enc.Encrypt(in, out, -1, &n, 0).code, 0x30000u);
    CrvCryptoAES256 dec;
    Init(dec, false, false, nullptr);
    EXPECT_EQ(dec.Decrypt(in, out, -5, &n, 0).code, 0x2000du);
}

// Whether any 8 consecutive bytes of `key` lie anywhere in the object's memory.
bool HoldsKeyBytes(const unsigned char* object, std::size_t size, const Bytes& key) {
    for (std::size_t k = 0; k + 8 <= key.size(); ++k) {
        for (std::size_t i = 0; i + 8 <= size; ++i) {
            if (std::memcmp(object + i, key.data() + k, 8) == 0) {
                return true;
            }
        }
    }
    return false;
}

TEST(CryptoFormat, KeyMaterialIsWipedOnResetAndDestruction) {
    const Bytes nonceKey = ModelNonceKey(kDataKey, kMacKey);
    const Bytes block = ModelLegacyBlock(Pattern(20), kNonce);
    const struct {
        const char* what;
        bool legacyObject; // the nested legacy object on its own
        bool destroy;      // end the object's life instead of resetting it
    } rows[] = {
        {"reset", false, false},
        {"destruction", false, true},
        {"legacy reset", true, false},
        {"legacy destruction", true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        alignas(CrvCryptoAES256) unsigned char storage[sizeof(CrvCryptoAES256)];
        const std::size_t size =
            row.legacyObject ? sizeof(CrvCryptoAES256::OldCryptoV1) : sizeof(CrvCryptoAES256);
        Bytes plain(block.size());
        int n = 0;
        if (row.legacyObject) {
            auto* old = new (storage) CrvCryptoAES256::OldCryptoV1();
            ASSERT_FALSE(
                old->Init(false, false, kDataKey.data(), kMacKey.data(), nullptr).IsFailure());
            ASSERT_FALSE(
                old->Decrypt(block.data(), plain.data(), static_cast<int>(block.size()), &n)
                    .IsFailure());
            ASSERT_TRUE(HoldsKeyBytes(storage, size, kDataKey)) << "the scan finds live keys";
            if (row.destroy) {
                old->~OldCryptoV1();
            } else {
                old->Reset();
            }
        } else {
            // Decrypting a legacy block also keys the nested legacy object.
            auto* crypto = new (storage) CrvCryptoAES256();
            Init(*crypto, false, false, nullptr);
            ASSERT_FALSE(DecryptOne(*crypto, block, 0).rc.IsFailure());
            ASSERT_TRUE(HoldsKeyBytes(storage, size, kDataKey)) << "the scan finds live keys";
            ASSERT_TRUE(HoldsKeyBytes(storage, size, nonceKey));
            if (row.destroy) {
                crypto->~CrvCryptoAES256();
            } else {
                crypto->Reset();
                EXPECT_EQ(crypto->GetMode(), -1);
                // Without keys nothing can be encrypted or decrypted any more.
                EXPECT_TRUE(EncryptOne(*crypto, Pattern(4), 0).rc.IsFailure());
            }
        }
        EXPECT_FALSE(HoldsKeyBytes(storage, size, kDataKey));
        EXPECT_FALSE(HoldsKeyBytes(storage, size, kMacKey));
        EXPECT_FALSE(HoldsKeyBytes(storage, size, nonceKey));
        if (!row.destroy) {
            if (row.legacyObject) {
                reinterpret_cast<CrvCryptoAES256::OldCryptoV1*>(storage)->~OldCryptoV1();
            } else {
                reinterpret_cast<CrvCryptoAES256*>(storage)->~CrvCryptoAES256();
            }
        }
    }
}

} // namespace
