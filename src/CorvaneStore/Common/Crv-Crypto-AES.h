#pragma once

// The library's own block cipher format built on AES-256, HMAC-SHA256 (truncated to 12 bytes)
// and PBKDF2-HMAC-SHA256, the 2x256-bit key pair with its text form, and the SHA-256 digest.
//
// Block formats (L = plaintext length):
//   current: FF FF FF 02 | nonce encrypted under the nonce key (16) | ciphertext (L) | MAC (12)
//   legacy:  nonce encrypted under key 1 (16) | ciphertext (L) | MAC (12)
// The counter mode increments bytes 0-7 of the counter block as one little-endian number; bytes
// 8-15 never change.

#include <cstdint>
#include <string>
#include <vector>

#include <openssl/types.h>

#include "CorvaneStore/Common/Crv-RetCode.h"

// Two 256-bit keys: key 1 (bytes 0-31) and key 2 (bytes 32-63). Overwritten with random bytes
// when destroyed.
class Crv2x256BitKey {
public:
    static constexpr int kKeySize = 32;
    static constexpr int kTotalSize = 64;
    // Length of the text form: "hex::" and 16 groups of 8 hex digits, each followed by "::".
    static constexpr int kTextLength = 165;

    // All bytes zero.
    Crv2x256BitKey();
    Crv2x256BitKey(const Crv2x256BitKey& other);
    Crv2x256BitKey& operator=(const Crv2x256BitKey& other);
    ~Crv2x256BitKey();

    // Zeroes all 64 bytes.
    void Clear();
    // Fills all 64 bytes from the random source. Returns false (key zeroed) when the source
    // fails.
    bool Randomize();

    unsigned char* GetKey1() { return m_key; }
    unsigned char* GetKey2() { return m_key + kKeySize; }
    const unsigned char* GetKey1() const { return m_key; }
    const unsigned char* GetKey2() const { return m_key + kKeySize; }

    // True when all 64 bytes are equal.
    bool Equals(const Crv2x256BitKey& other) const;

    // "hex::" + 16 x ("%.8X::" of the next 4 bytes read as a little-endian 32-bit word).
    std::string ToString() const;
    // Parses the text form (prefix compared without case; each 8-character group read with
    // scanf "%X"; separators not examined). Returns false, leaving the key unchanged, for a text
    // shorter than 165 characters, a wrong prefix or a group without a number.
    bool FromString(const std::string& text);

    // Key bytes = PBKDF2-HMAC-SHA256(password, salt, iterations, 64 bytes). A null salt means
    // the password's characters in reverse order. A null password counts as empty. Returns
    // false, leaving the key unchanged, when the password is shorter than 5 characters, the
    // iteration count is below 1 or the salt length is negative.
    bool DeriveFromPassword(const char* password, const unsigned char* salt, int saltLength,
                            int iterations);

private:
    unsigned char m_key[kTotalSize];
};

// Abstract block cipher. Lengths are byte counts; `outLength` is valid only on success (and for
// a MAC mismatch, see CrvCryptoAES256::Decrypt).
class CrvCrypto {
public:
    virtual ~CrvCrypto();
    virtual CrvRetCode Encrypt(const unsigned char* input, unsigned char* output, int length,
                               int* outLength, int64_t blockNumber) = 0;
    virtual CrvRetCode Decrypt(const unsigned char* input, unsigned char* output, int length,
                               int* outLength, int64_t blockNumber) = 0;
};

namespace crv_detail {

// One AES-256 key schedule (single-block ECB use). Owns its OpenSSL context; the schedule is
// wiped when reset or destroyed.
class AesSchedule {
public:
    AesSchedule() = default;
    AesSchedule(const AesSchedule&) = delete;
    AesSchedule& operator=(const AesSchedule&) = delete;
    ~AesSchedule();

    bool SetKey(const unsigned char* key, bool encrypt);
    void Reset();
    // Transforms `count` whole 16-byte blocks; false when no key is set or OpenSSL fails.
    bool Blocks(const unsigned char* input, unsigned char* output, int count);

private:
    EVP_CIPHER_CTX* m_context = nullptr;
    bool m_ready = false;
};

// HMAC-SHA256 keyed once; each Start begins a fresh MAC under that key.
class HmacSha256 {
public:
    HmacSha256() = default;
    HmacSha256(const HmacSha256&) = delete;
    HmacSha256& operator=(const HmacSha256&) = delete;
    ~HmacSha256();

    void SetKey(const unsigned char* key, std::size_t length = 32);
    void Reset();
    bool Start();
    bool Update(const unsigned char* data, std::size_t length);
    // Writes the full 32-byte MAC.
    bool Finish(unsigned char* mac);

private:
    EVP_MAC_CTX* m_context = nullptr;
    std::vector<unsigned char> m_key;
    bool m_keyed = false;
};

// XORs `length` bytes with the counter-mode key stream of `schedule` starting at `counter`,
// producing the stream in batches of 64 blocks; `counter` advances once per whole block.
bool CounterModeXor(AesSchedule& schedule, unsigned char counter[16], const unsigned char* input,
                    unsigned char* output, std::size_t length);

// Increments bytes 0-7 of the counter block as a little-endian 64-bit number.
void IncrementCounter(unsigned char counter[16]);

} // namespace crv_detail

class CrvCryptoAES256 : public CrvCrypto {
public:
    static constexpr int kNonceSize = 16;
    static constexpr int kMacSize = 12;
    static constexpr int kHeaderSize = 4;
    // Bytes a current-format block adds to its plaintext (header, nonce, MAC).
    static constexpr int kOverhead = kHeaderSize + kNonceSize + kMacSize;
    static constexpr int kLegacyOverhead = kNonceSize + kMacSize;
    static constexpr int kNonceKeyIterations = 1109;

    // The legacy block format: one key for the nonce and the counter mode, the other for the MAC.
    class OldCryptoV1 {
    public:
        OldCryptoV1();
        OldCryptoV1(const OldCryptoV1&) = delete;
        OldCryptoV1& operator=(const OldCryptoV1&) = delete;
        virtual ~OldCryptoV1();

        // Forgets both keys (zeroed), the nonce, the schedules and the MAC state.
        virtual void Reset();
        // `nonce` may be null: zero nonce, and a random nonce per block when encrypting.
        virtual CrvRetCode Init(bool encrypting, bool perBlockReset, const unsigned char* key1,
                                const unsigned char* key2, const unsigned char* nonce);
        // Writes length + 28 bytes to `output`.
        virtual CrvRetCode Encrypt(const unsigned char* input, unsigned char* output, int length,
                                   int* outLength);
        // Reads a block of `length` bytes; writes length - 28 bytes of plaintext. Fails with
        // 0x2000d for a block shorter than 28 bytes and with 0x30007 when the MAC does not match
        // (the plaintext has been written then, but must not be used).
        virtual CrvRetCode Decrypt(const unsigned char* input, unsigned char* output, int length,
                                   int* outLength);
        // Recomputes the counter-mode schedule of key 1.
        virtual bool RekeyBlock();

    private:
        unsigned char m_key1[32];
        unsigned char m_key2[32];
        unsigned char m_nonce[16];
        unsigned char m_reserved[16];
        crv_detail::AesSchedule m_counterSchedule;
        crv_detail::AesSchedule m_nonceSchedule;
        crv_detail::HmacSha256 m_mac;
        bool m_randomNonce = false;
        bool m_encrypting = false;
        bool m_perBlockReset = false;
    };

    CrvCryptoAES256();
    CrvCryptoAES256(const CrvCryptoAES256&) = delete;
    CrvCryptoAES256& operator=(const CrvCryptoAES256&) = delete;
    ~CrvCryptoAES256() override;

    // Writes one block in the current format (legacy format for an object that decided on it):
    // `output` must hold length + 32 bytes. `outLength` receives the block length. Fails only
    // for a negative or oversized length, a failing random source or an OpenSSL failure.
    CrvRetCode Encrypt(const unsigned char* input, unsigned char* output, int length,
                       int* outLength, int64_t blockNumber) override;
    // Reads one block of `length` bytes; `output` must hold `length` bytes. The first block
    // decides the format for the object's life: current when it starts FF FF FF 02, else
    // legacy. Short blocks give 0x2000d, a MAC mismatch 0x30007 (the plaintext has been
    // written and `outLength` set even then; callers must discard it).
    CrvRetCode Decrypt(const unsigned char* input, unsigned char* output, int length,
                       int* outLength, int64_t blockNumber) override;
    // Forgets all key material (zeroed), returns to the undecided mode, clears the flags.
    virtual void Reset();
    // `nonce` may be null: zero nonce, and a fresh random nonce per block when encrypting.
    // Derives the nonce key (PBKDF2, 1109 iterations) and sets up block 0's keys.
    virtual CrvRetCode Init(bool encrypting, bool perBlockKeys, const unsigned char* dataKey,
                            const unsigned char* macKey, const unsigned char* nonce);
    // Derives the block keys: each base key XOR (block number as 8 big-endian bytes, then 24
    // zero bytes). Block 0 uses the base keys.
    virtual CrvRetCode SetBlockNumber(int64_t blockNumber);

    // Current counter block (the nonce as advanced by the last operation).
    // 2 = current format, 1 = legacy, -1 = undecided.
    int GetMode() const { return m_mode; }

private:
    CrvRetCode EncryptCurrent(const unsigned char* input, unsigned char* output, int length,
                              int* outLength, int64_t blockNumber);
    CrvRetCode DecryptCurrent(const unsigned char* input, unsigned char* output, int length,
                              int* outLength, int64_t blockNumber);

    int32_t m_mode = -1;
    OldCryptoV1 m_oldCrypto;
    bool m_oldInitialised = false;
    unsigned char m_dataKey[32];
    unsigned char m_macKey[32];
    unsigned char m_nonceKey[32];
    unsigned char m_nonce[16];
    unsigned char m_reserved[16];
    crv_detail::AesSchedule m_dataSchedule;
    crv_detail::AesSchedule m_nonceSchedule;
    crv_detail::HmacSha256 m_mac;
    bool m_randomNonce = false;
    bool m_encrypting = false;
    bool m_perBlockKeys = false;
};

class CrvDigest {
public:
    virtual ~CrvDigest();
    virtual int GetDigestSize() const = 0;
    virtual CrvRetCode Compute(const unsigned char* data, std::size_t length,
                               unsigned char* digest) = 0;
};

// SHA-256.
class CrvDigestAES_SHA256 : public CrvDigest {
public:
    // 32.
    int GetDigestSize() const override;
    // Writes SHA-256 of the data (32 bytes) to `digest`.
    CrvRetCode Compute(const unsigned char* data, std::size_t length,
                       unsigned char* digest) override;
};
