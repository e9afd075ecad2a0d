#include "CorvaneStore/Common/Crv-Crypto-AES.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstring>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "platform/WbxRandom.h"

namespace {

constexpr unsigned char kCurrentHeader[4] = {0xFF, 0xFF, 0xFF, 0x02};
// Bytes processed between MAC updates and key-stream passes, so both stay in cache.
constexpr std::size_t kChunk = 65536;

// Implicit fetches cost a lookup per call in OpenSSL 3; fetch each algorithm once.
EVP_CIPHER* AesEcbCipher() {
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
    return cipher;
}

EVP_MAC* HmacAlgorithm() {
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    return mac;
}

EVP_MD* Sha256Algorithm() {
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
}

uint64_t LoadLe64(const unsigned char* p) {
    uint64_t v = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v, p, 8);
    } else {
        for (int i = 7; i >= 0; --i) {
            v = (v << 8) | p[i];
        }
    }
    return v;
}

void StoreLe64(unsigned char* p, uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, 8);
    } else {
        for (int i = 0; i < 8; ++i) {
            p[i] = static_cast<unsigned char>(v >> (8 * i));
        }
    }
}

void XorBytes(const unsigned char* a, const unsigned char* b, unsigned char* out, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x;
        uint64_t y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        x ^= y;
        std::memcpy(out + i, &x, 8);
    }
    for (; i < n; ++i) {
        out[i] = static_cast<unsigned char>(a[i] ^ b[i]);
    }
}

// Base key XOR (block number as 8 big-endian bytes followed by 24 zero bytes).
void MaskKey(const unsigned char* base, int64_t blockNumber, unsigned char* out) {
    std::memcpy(out, base, 32);
    const auto n = static_cast<uint64_t>(blockNumber);
    for (int i = 0; i < 8; ++i) {
        out[i] ^= static_cast<unsigned char>(n >> (8 * (7 - i)));
    }
}

std::string HeaderHex(const unsigned char* input, int length) {
    std::string text;
    char hex[4];
    for (int i = 0; i < std::min(length, 4); ++i) {
        std::snprintf(hex, sizeof hex, "%.02X", input[i]);
        text += hex;
    }
    return text;
}

CrvRetCode OpenSslFailure(int line, const char* file, const char* what) {
    return CrvRetCode(line, file, CrvRetCode::kGenericClientError, 0,
                      std::string("Cryptographic library failure: ") + what);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Primitives

namespace crv_detail {

AesSchedule::~AesSchedule() {
    EVP_CIPHER_CTX_free(m_context);
}

bool AesSchedule::SetKey(const unsigned char* key, bool encrypt) {
    m_ready = false;
    if (AesEcbCipher() == nullptr) {
        return false;
    }
    if (m_context == nullptr) {
        m_context = EVP_CIPHER_CTX_new();
        if (m_context == nullptr) {
            return false;
        }
    }
    const int ok = encrypt ? EVP_EncryptInit_ex2(m_context, AesEcbCipher(), key, nullptr, nullptr)
                           : EVP_DecryptInit_ex2(m_context, AesEcbCipher(), key, nullptr, nullptr);
    if (ok != 1 || EVP_CIPHER_CTX_set_padding(m_context, 0) != 1) {
        return false;
    }
    m_ready = true;
    return true;
}

void AesSchedule::Reset() {
    // Freeing the provider context wipes the expanded key.
    EVP_CIPHER_CTX_free(m_context);
    m_context = nullptr;
    m_ready = false;
}

bool AesSchedule::Blocks(const unsigned char* input, unsigned char* output, int count) {
    if (!m_ready || count < 0 || count > INT_MAX / 16) {
        return false;
    }
    int written = 0;
    return EVP_CipherUpdate(m_context, output, &written, input, count * 16) == 1 &&
           written == count * 16;
}

HmacSha256::~HmacSha256() {
    Reset();
}

void HmacSha256::SetKey(const unsigned char* key, std::size_t length) {
    OPENSSL_cleanse(m_key.data(), m_key.size());
    m_key.assign(key, key + length);
    m_keyed = true;
}

void HmacSha256::Reset() {
    EVP_MAC_CTX_free(m_context);
    m_context = nullptr;
    OPENSSL_cleanse(m_key.data(), m_key.size());
    m_key.clear();
    m_keyed = false;
}

bool HmacSha256::Start() {
    if (!m_keyed || HmacAlgorithm() == nullptr) {
        return false;
    }
    if (m_context == nullptr) {
        m_context = EVP_MAC_CTX_new(HmacAlgorithm());
        if (m_context == nullptr) {
            return false;
        }
        char digest[] = "SHA256";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
        if (EVP_MAC_CTX_set_params(m_context, params) != 1) {
            EVP_MAC_CTX_free(m_context);
            m_context = nullptr;
            return false;
        }
    }
    return EVP_MAC_init(m_context, m_key.data(), m_key.size(), nullptr) == 1;
}

bool HmacSha256::Update(const unsigned char* data, std::size_t length) {
    return m_context != nullptr && (length == 0 || EVP_MAC_update(m_context, data, length) == 1);
}

bool HmacSha256::Finish(unsigned char* mac) {
    std::size_t written = 0;
    return m_context != nullptr && EVP_MAC_final(m_context, mac, &written, 32) == 1 &&
           written == 32;
}

void IncrementCounter(unsigned char counter[16]) {
    StoreLe64(counter, LoadLe64(counter) + 1);
}

bool CounterModeXor(AesSchedule& schedule, unsigned char counter[16], const unsigned char* input,
                    unsigned char* output, std::size_t length) {
    // Counter blocks per AES call: groups of eight blocks, eight groups per call, so the
    // library's per-call cost does not dominate.
    constexpr int kBatch = 8 * 8;
    unsigned char blocks[kBatch * 16];
    unsigned char stream[kBatch * 16];
    uint64_t low = LoadLe64(counter);
    bool ok = true;
    // Bytes 8-15 of every counter block stay as the nonce gave them.
    for (int i = 0; i < kBatch; ++i) {
        std::memcpy(blocks + 16 * i + 8, counter + 8, 8);
    }
    while (length > 0) {
        const std::size_t chunk = std::min<std::size_t>(length, sizeof stream);
        const int count = static_cast<int>((chunk + 15) / 16);
        for (int i = 0; i < count; ++i) {
            StoreLe64(blocks + 16 * i, low + static_cast<uint64_t>(i));
        }
        if (!schedule.Blocks(blocks, stream, count)) {
            ok = false;
            break;
        }
        XorBytes(input, stream, output, chunk);
        // A trailing partial block uses its counter without advancing past it.
        low += chunk / 16;
        input += chunk;
        output += chunk;
        length -= chunk;
    }
    StoreLe64(counter, low);
    OPENSSL_cleanse(stream, sizeof stream);
    return ok;
}

} // namespace crv_detail

// ---------------------------------------------------------------------------------------------
// Crv2x256BitKey

Crv2x256BitKey::Crv2x256BitKey() {
    std::memset(m_key, 0, sizeof m_key);
}

Crv2x256BitKey::Crv2x256BitKey(const Crv2x256BitKey& other) {
    std::memcpy(m_key, other.m_key, sizeof m_key);
}

Crv2x256BitKey& Crv2x256BitKey::operator=(const Crv2x256BitKey& other) {
    if (this != &other) {
        std::memcpy(m_key, other.m_key, sizeof m_key);
    }
    return *this;
}

Crv2x256BitKey::~Crv2x256BitKey() {
    // Random bytes rather than zeros, so freed memory does not reveal where keys lived; the
    // cleanse first makes sure the key is gone even if the random source fails.
    OPENSSL_cleanse(m_key, sizeof m_key);
    WbxGetRandomBytes(sizeof m_key, m_key);
}

void Crv2x256BitKey::Clear() {
    OPENSSL_cleanse(m_key, sizeof m_key);
}

bool Crv2x256BitKey::Randomize() {
    if (!WbxGetRandomBytes(sizeof m_key, m_key)) {
        Clear();
        return false;
    }
    return true;
}

bool Crv2x256BitKey::Equals(const Crv2x256BitKey& other) const {
    return CRYPTO_memcmp(m_key, other.m_key, sizeof m_key) == 0;
}

std::string Crv2x256BitKey::ToString() const {
    std::string text = "hex::";
    char group[16];
    for (int i = 0; i < 16; ++i) {
        const uint32_t word = static_cast<uint32_t>(m_key[4 * i]) |
                              static_cast<uint32_t>(m_key[4 * i + 1]) << 8 |
                              static_cast<uint32_t>(m_key[4 * i + 2]) << 16 |
                              static_cast<uint32_t>(m_key[4 * i + 3]) << 24;
        std::snprintf(group, sizeof group, "%.8X::", static_cast<unsigned>(word));
        text += group;
    }
    OPENSSL_cleanse(group, sizeof group);
    return text;
}

bool Crv2x256BitKey::FromString(const std::string& text) {
    if (text.size() < static_cast<std::size_t>(kTextLength)) {
        return false;
    }
    static constexpr char kPrefix[] = "hex::";
    for (int i = 0; i < 5; ++i) {
        const char c = text[static_cast<std::size_t>(i)];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != kPrefix[i]) {
            return false;
        }
    }
    unsigned char parsed[kTotalSize];
    for (int i = 0; i < 16; ++i) {
        char group[9];
        std::memcpy(group, text.data() + 5 + 10 * i, 8);
        group[8] = '\0';
        unsigned int word = 0;
        if (std::sscanf(group, "%X", &word) != 1) {
            OPENSSL_cleanse(parsed, sizeof parsed);
            return false;
        }
        for (int b = 0; b < 4; ++b) {
            parsed[4 * i + b] = static_cast<unsigned char>(word >> (8 * b));
        }
    }
    std::memcpy(m_key, parsed, sizeof m_key);
    OPENSSL_cleanse(parsed, sizeof parsed);
    return true;
}

bool Crv2x256BitKey::DeriveFromPassword(const char* password, const unsigned char* salt,
                                        int saltLength, int iterations) {
    const std::string pass = password != nullptr ? password : "";
    if (pass.size() < 5 || iterations < 1 || (salt != nullptr && saltLength < 0) ||
        pass.size() > static_cast<std::size_t>(INT_MAX)) {
        return false;
    }
    std::string reversed;
    if (salt == nullptr) {
        reversed.assign(pass.rbegin(), pass.rend());
        salt = reinterpret_cast<const unsigned char*>(reversed.data());
        saltLength = static_cast<int>(reversed.size());
    }
    unsigned char derived[kTotalSize];
    const bool ok = PKCS5_PBKDF2_HMAC(pass.data(), static_cast<int>(pass.size()), salt, saltLength,
                                      iterations, EVP_sha256(), sizeof derived, derived) == 1;
    if (ok) {
        std::memcpy(m_key, derived, sizeof m_key);
    }
    OPENSSL_cleanse(derived, sizeof derived);
    OPENSSL_cleanse(reversed.data(), reversed.size());
    return ok;
}

// ---------------------------------------------------------------------------------------------
// CrvCrypto, digests

CrvCrypto::~CrvCrypto() = default;
CrvDigest::~CrvDigest() = default;

int CrvDigestAES_SHA256::GetDigestSize() const {
    return 32;
}

CrvRetCode CrvDigestAES_SHA256::Compute(const unsigned char* data, std::size_t length,
                                        unsigned char* digest) {
    unsigned int written = 0;
    if (Sha256Algorithm() == nullptr ||
        EVP_Digest(length == 0 ? static_cast<const void*>("") : data, length, digest, &written,
                   Sha256Algorithm(), nullptr) != 1 ||
        written != 32) {
        return OpenSslFailure(CRV_HERE, "SHA-256");
    }
    return CrvRetCode();
}

// ---------------------------------------------------------------------------------------------
// The step both formats share

namespace {

enum class CipherDirection { kEncrypt, kDecrypt };

// The counter-mode pass and the MAC over the cipher text, chunk by chunk so both stay in cache.
// Decrypting MACs each chunk before overwriting it, so in-place use works both ways. `mac`
// receives the full 32-byte MAC.
CrvRetCode CounterModeWithMac(crv_detail::AesSchedule& schedule, crv_detail::HmacSha256& hmac,
                              unsigned char counter[16], CipherDirection direction,
                              const unsigned char* input, unsigned char* output, std::size_t length,
                              unsigned char mac[32]) {
    if (!hmac.Start()) {
        return OpenSslFailure(CRV_HERE, "HMAC-SHA256");
    }
    const bool encrypting = direction == CipherDirection::kEncrypt;
    for (std::size_t done = 0; done < length;) {
        const std::size_t n = std::min(kChunk, length - done);
        const unsigned char* cipher = encrypting ? output + done : input + done;
        if ((!encrypting && !hmac.Update(cipher, n)) ||
            !crv_detail::CounterModeXor(schedule, counter, input + done, output + done, n) ||
            (encrypting && !hmac.Update(cipher, n))) {
            return OpenSslFailure(CRV_HERE, "AES-256 counter mode");
        }
        done += n;
    }
    if (!hmac.Finish(mac)) {
        return OpenSslFailure(CRV_HERE, "HMAC-SHA256");
    }
    return CrvRetCode();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Legacy format

CrvCryptoAES256::OldCryptoV1::OldCryptoV1() {
    std::memset(m_key1, 0, sizeof m_key1);
    std::memset(m_key2, 0, sizeof m_key2);
    std::memset(m_nonce, 0, sizeof m_nonce);
    std::memset(m_reserved, 0, sizeof m_reserved);
}

CrvCryptoAES256::OldCryptoV1::~OldCryptoV1() {
    OldCryptoV1::Reset();
}

void CrvCryptoAES256::OldCryptoV1::Reset() {
    OPENSSL_cleanse(m_key1, sizeof m_key1);
    OPENSSL_cleanse(m_key2, sizeof m_key2);
    OPENSSL_cleanse(m_nonce, sizeof m_nonce);
    m_counterSchedule.Reset();
    m_nonceSchedule.Reset();
    m_mac.Reset();
    m_randomNonce = false;
    m_encrypting = false;
    m_perBlockReset = false;
}

CrvRetCode CrvCryptoAES256::OldCryptoV1::Init(bool encrypting, bool perBlockReset,
                                              const unsigned char* key1, const unsigned char* key2,
                                              const unsigned char* nonce) {
    std::memcpy(m_key1, key1, sizeof m_key1);
    std::memcpy(m_key2, key2, sizeof m_key2);
    m_encrypting = encrypting;
    m_perBlockReset = perBlockReset;
    if (nonce != nullptr) {
        std::memcpy(m_nonce, nonce, sizeof m_nonce);
        m_randomNonce = false;
    } else {
        std::memset(m_nonce, 0, sizeof m_nonce);
        m_randomNonce = encrypting;
    }
    if (!m_nonceSchedule.SetKey(m_key1, encrypting) || !RekeyBlock()) {
        return OpenSslFailure(CRV_HERE, "AES-256 key setup");
    }
    m_mac.SetKey(m_key2);
    return CrvRetCode();
}

bool CrvCryptoAES256::OldCryptoV1::RekeyBlock() {
    return m_counterSchedule.SetKey(m_key1, /*encrypt=*/true);
}

CrvRetCode CrvCryptoAES256::OldCryptoV1::Encrypt(const unsigned char* input, unsigned char* output,
                                                 int length, int* outLength) {
    if (length < 0 || length > INT_MAX - kLegacyOverhead) {
        return CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, 0,
                          "Invalid length of data to encrypt.");
    }
    if (m_randomNonce && !WbxGetRandomBytes(sizeof m_nonce, m_nonce)) {
        return CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, 0,
                          "Failed to generate random nonce.");
    }
    if (m_perBlockReset && !RekeyBlock()) {
        return OpenSslFailure(CRV_HERE, "AES-256 key setup");
    }
    if (!m_nonceSchedule.Blocks(m_nonce, output, 1)) {
        return OpenSslFailure(CRV_HERE, "AES-256");
    }
    unsigned char* cipher = output + kNonceSize;
    const auto total = static_cast<std::size_t>(length);
    unsigned char mac[32];
    CrvRetCode result = CounterModeWithMac(m_counterSchedule, m_mac, m_nonce,
                                           CipherDirection::kEncrypt, input, cipher, total, mac);
    if (result.IsFailure()) {
        return result;
    }
    std::memcpy(cipher + total, mac, kMacSize);
    *outLength = length + kLegacyOverhead;
    return CrvRetCode();
}

CrvRetCode CrvCryptoAES256::OldCryptoV1::Decrypt(const unsigned char* input, unsigned char* output,
                                                 int length, int* outLength) {
    if (length < kLegacyOverhead) {
        return CrvRetCode(CRV_HERE, CrvRetCode::kDataCorrupted, 0,
                          "Not enough encrypted data in block to be valid.");
    }
    if (m_perBlockReset && !RekeyBlock()) {
        return OpenSslFailure(CRV_HERE, "AES-256 key setup");
    }
    if (!m_nonceSchedule.Blocks(input, m_nonce, 1)) {
        return OpenSslFailure(CRV_HERE, "AES-256");
    }
    const int plainLength = length - kLegacyOverhead;
    const unsigned char* cipher = input + kNonceSize;
    const auto total = static_cast<std::size_t>(plainLength);
    // The stored MAC is read before the output is written, so in-place use works.
    unsigned char stored[kMacSize];
    std::memcpy(stored, cipher + total, kMacSize);
    unsigned char mac[32];
    CrvRetCode result = CounterModeWithMac(m_counterSchedule, m_mac, m_nonce,
                                           CipherDirection::kDecrypt, cipher, output, total, mac);
    if (result.IsFailure()) {
        return result;
    }
    *outLength = plainLength;
    // Verified so that a damaged legacy block is reported instead of decoding to garbage.
    if (CRYPTO_memcmp(mac, stored, kMacSize) != 0) {
        return CrvRetCode(CRV_HERE, CrvRetCode::kHmacMismatch);
    }
    return CrvRetCode();
}

// ---------------------------------------------------------------------------------------------
// Current format

CrvCryptoAES256::CrvCryptoAES256() {
    std::memset(m_dataKey, 0, sizeof m_dataKey);
    std::memset(m_macKey, 0, sizeof m_macKey);
    std::memset(m_nonceKey, 0, sizeof m_nonceKey);
    std::memset(m_nonce, 0, sizeof m_nonce);
    std::memset(m_reserved, 0, sizeof m_reserved);
}

CrvCryptoAES256::~CrvCryptoAES256() {
    CrvCryptoAES256::Reset();
}

void CrvCryptoAES256::Reset() {
    m_mode = -1;
    m_oldCrypto.Reset();
    m_oldInitialised = false;
    OPENSSL_cleanse(m_dataKey, sizeof m_dataKey);
    OPENSSL_cleanse(m_macKey, sizeof m_macKey);
    OPENSSL_cleanse(m_nonceKey, sizeof m_nonceKey);
    OPENSSL_cleanse(m_nonce, sizeof m_nonce);
    m_dataSchedule.Reset();
    m_nonceSchedule.Reset();
    m_mac.Reset();
    m_randomNonce = false;
    m_encrypting = false;
    m_perBlockKeys = false;
}

CrvRetCode CrvCryptoAES256::Init(bool encrypting, bool perBlockKeys, const unsigned char* dataKey,
                                 const unsigned char* macKey, const unsigned char* nonce) {
    m_mode = encrypting ? 2 : -1;
    m_oldCrypto.Reset();
    m_oldInitialised = false;
    m_encrypting = encrypting;
    m_perBlockKeys = perBlockKeys;
    std::memcpy(m_dataKey, dataKey, sizeof m_dataKey);
    std::memcpy(m_macKey, macKey, sizeof m_macKey);
    if (nonce != nullptr) {
        std::memcpy(m_nonce, nonce, sizeof m_nonce);
        m_randomNonce = false;
    } else {
        std::memset(m_nonce, 0, sizeof m_nonce);
        m_randomNonce = encrypting;
    }
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(m_dataKey), sizeof m_dataKey, m_macKey,
                          sizeof m_macKey, kNonceKeyIterations, EVP_sha256(), sizeof m_nonceKey,
                          m_nonceKey) != 1) {
        return OpenSslFailure(CRV_HERE, "PBKDF2");
    }
    // Init may decide nothing about the format yet, so key block 0 in the current format.
    const int32_t mode = m_mode;
    m_mode = 2;
    CrvRetCode result = SetBlockNumber(0);
    m_mode = mode;
    return result;
}

CrvRetCode CrvCryptoAES256::SetBlockNumber(int64_t blockNumber) {
    if (m_mode == 1) {
        if (m_oldInitialised && !m_oldCrypto.RekeyBlock()) {
            return OpenSslFailure(CRV_HERE, "AES-256 key setup");
        }
        return CrvRetCode();
    }
    unsigned char key[32];
    bool ok = true;
    MaskKey(m_dataKey, blockNumber, key);
    ok = ok && m_dataSchedule.SetKey(key, /*encrypt=*/true);
    MaskKey(m_macKey, blockNumber, key);
    m_mac.SetKey(key);
    MaskKey(m_nonceKey, blockNumber, key);
    ok = ok && m_nonceSchedule.SetKey(key, /*encrypt=*/m_encrypting);
    OPENSSL_cleanse(key, sizeof key);
    if (!ok) {
        return OpenSslFailure(CRV_HERE, "AES-256 key setup");
    }
    return CrvRetCode();
}

CrvRetCode CrvCryptoAES256::Encrypt(const unsigned char* input, unsigned char* output, int length,
                                    int* outLength, int64_t blockNumber) {
    if (m_mode == 1) {
        if (!m_oldInitialised) {
            CrvRetCode result = m_oldCrypto.Init(/*encrypting=*/true, m_perBlockKeys, m_dataKey,
                                                 m_macKey, m_randomNonce ? nullptr : m_nonce);
            if (result.IsFailure()) {
                return result;
            }
            m_oldInitialised = true;
        }
        return m_oldCrypto.Encrypt(input, output, length, outLength);
    }
    return EncryptCurrent(input, output, length, outLength, blockNumber);
}

CrvRetCode CrvCryptoAES256::EncryptCurrent(const unsigned char* input, unsigned char* output,
                                           int length, int* outLength, int64_t blockNumber) {
    if (length < 0 || length > INT_MAX - kOverhead) {
        return CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, 0,
                          "Invalid length of data to encrypt.");
    }
    if (m_randomNonce && !WbxGetRandomBytes(sizeof m_nonce, m_nonce)) {
        return CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, 0,
                          "Failed to generate random nonce.");
    }
    if (m_perBlockKeys) {
        CrvRetCode result = SetBlockNumber(blockNumber);
        if (result.IsFailure()) {
            return result;
        }
    }
    std::memcpy(output, kCurrentHeader, kHeaderSize);
    if (!m_nonceSchedule.Blocks(m_nonce, output + kHeaderSize, 1)) {
        return OpenSslFailure(CRV_HERE, "AES-256");
    }
    unsigned char* cipher = output + kHeaderSize + kNonceSize;
    const auto total = static_cast<std::size_t>(length);
    unsigned char mac[32];
    CrvRetCode result = CounterModeWithMac(m_dataSchedule, m_mac, m_nonce,
                                           CipherDirection::kEncrypt, input, cipher, total, mac);
    if (result.IsFailure()) {
        return result;
    }
    std::memcpy(cipher + total, mac, kMacSize);
    *outLength = length + kOverhead;
    return CrvRetCode();
}

CrvRetCode CrvCryptoAES256::Decrypt(const unsigned char* input, unsigned char* output, int length,
                                    int* outLength, int64_t blockNumber) {
    if (m_mode == -1) {
        m_mode =
            (length >= kHeaderSize && std::memcmp(input, kCurrentHeader, kHeaderSize) == 0) ? 2 : 1;
    }
    if (m_mode == 1) {
        if (!m_oldInitialised) {
            CrvRetCode result = m_oldCrypto.Init(/*encrypting=*/false, m_perBlockKeys, m_dataKey,
                                                 m_macKey, m_nonce);
            if (result.IsFailure()) {
                return result;
            }
            m_oldInitialised = true;
        }
        return m_oldCrypto.Decrypt(input, output, length, outLength);
    }
    return DecryptCurrent(input, output, length, outLength, blockNumber);
}

CrvRetCode CrvCryptoAES256::DecryptCurrent(const unsigned char* input, unsigned char* output,
                                           int length, int* outLength, int64_t blockNumber) {
    if (length < kHeaderSize) {
        const int shown = std::max(length, 0);
        return CrvRetCode(
            CRV_HERE, CrvRetCode::kDataCorrupted, 0,
            "Not enough encrypted data in block to be valid (no header): expected=" +
                std::to_string(kNonceSize + kMacSize) + ", actual=" + std::to_string(length) +
                ", total=" + std::to_string(length) + ", header=" + HeaderHex(input, shown) +
                ", blknum=" + std::to_string(blockNumber));
    }
    if (length - kHeaderSize < kNonceSize + kMacSize) {
        return CrvRetCode(
            CRV_HERE, CrvRetCode::kDataCorrupted, 0,
            "Not enough encrypted data in block to be valid (no nonce or MAC): expected=" +
                std::to_string(kNonceSize + kMacSize) + ", actual=" +
                std::to_string(length - kHeaderSize) + ", total=" + std::to_string(length) +
                ", header=" + HeaderHex(input, length) + ", blknum=" + std::to_string(blockNumber));
    }
    if (m_perBlockKeys) {
        CrvRetCode result = SetBlockNumber(blockNumber);
        if (result.IsFailure()) {
            return result;
        }
    }
    if (!m_nonceSchedule.Blocks(input + kHeaderSize, m_nonce, 1)) {
        return OpenSslFailure(CRV_HERE, "AES-256");
    }
    const int plainLength = length - kOverhead;
    const unsigned char* cipher = input + kHeaderSize + kNonceSize;
    const auto total = static_cast<std::size_t>(plainLength);
    unsigned char stored[kMacSize];
    std::memcpy(stored, cipher + total, kMacSize);
    unsigned char mac[32];
    CrvRetCode result = CounterModeWithMac(m_dataSchedule, m_mac, m_nonce,
                                           CipherDirection::kDecrypt, cipher, output, total, mac);
    if (result.IsFailure()) {
        return result;
    }
    *outLength = plainLength;
    if (CRYPTO_memcmp(mac, stored, kMacSize) != 0) {
        return CrvRetCode(CRV_HERE, CrvRetCode::kHmacMismatch);
    }
    return CrvRetCode();
}
