// Encrypt then decrypt one 1 MiB block with CrvCryptoAES256, next to OpenSSL's own AES-256-CTR
// plus HMAC-SHA256 over the same data in the same run. The last line gives the ratio (target:
// at least 0.8).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include "CorvaneStore/Common/Crv-Crypto-AES.h"

namespace {

constexpr int kBlockSize = 1 << 20;

std::vector<unsigned char> Data() {
    std::vector<unsigned char> data(kBlockSize);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<unsigned char>(i * 131 + 7);
    }
    return data;
}

void BM_CrvCryptoAES256(benchmark::State& state) {
    const std::vector<unsigned char> plain = Data();
    std::vector<unsigned char> block(plain.size() + 32);
    std::vector<unsigned char> back(block.size());
    Crv2x256BitKey key;
    key.Randomize();
    CrvCryptoAES256 enc;
    CrvCryptoAES256 dec;
    if (enc.Init(true, false, key.GetKey1(), key.GetKey2(), nullptr).IsFailure() ||
        dec.Init(false, false, key.GetKey1(), key.GetKey2(), nullptr).IsFailure()) {
        state.SkipWithError("init failed");
        return;
    }
    for (auto _ : state) {
        int blockLength = 0;
        int plainLength = 0;
        if (enc.Encrypt(plain.data(), block.data(), kBlockSize, &blockLength, 0).IsFailure() ||
            dec.Decrypt(block.data(), back.data(), blockLength, &plainLength, 0).IsFailure()) {
            state.SkipWithError("round trip failed");
            return;
        }
        benchmark::DoNotOptimize(back.data());
    }
    state.SetBytesProcessed(state.iterations() * kBlockSize);
}

void BM_OpenSslCtrHmac(benchmark::State& state) {
    const std::vector<unsigned char> plain = Data();
    std::vector<unsigned char> cipher(plain.size());
    std::vector<unsigned char> back(plain.size());
    unsigned char key[32] = {1};
    unsigned char macKey[32] = {2};
    unsigned char iv[16] = {3};
    EVP_CIPHER* ctr = EVP_CIPHER_fetch(nullptr, "AES-256-CTR", nullptr);
    EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_CIPHER_CTX* cctx = EVP_CIPHER_CTX_new();
    EVP_MAC_CTX* mctx = EVP_MAC_CTX_new(hmac);
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    EVP_MAC_CTX_set_params(mctx, params);
    unsigned char mac[32];
    std::size_t macLength = 0;
    int n = 0;
    for (auto _ : state) {
        EVP_EncryptInit_ex2(cctx, ctr, key, iv, nullptr);
        EVP_EncryptUpdate(cctx, cipher.data(), &n, plain.data(), kBlockSize);
        EVP_MAC_init(mctx, macKey, sizeof macKey, nullptr);
        EVP_MAC_update(mctx, cipher.data(), cipher.size());
        EVP_MAC_final(mctx, mac, &macLength, sizeof mac);
        EVP_MAC_init(mctx, macKey, sizeof macKey, nullptr);
        EVP_MAC_update(mctx, cipher.data(), cipher.size());
        EVP_MAC_final(mctx, mac, &macLength, sizeof mac);
        EVP_DecryptInit_ex2(cctx, ctr, key, iv, nullptr);
        EVP_DecryptUpdate(cctx, back.data(), &n, cipher.data(), kBlockSize);
        benchmark::DoNotOptimize(back.data());
    }
    state.SetBytesProcessed(state.iterations() * kBlockSize);
    EVP_MAC_CTX_free(mctx);
    EVP_CIPHER_CTX_free(cctx);
    EVP_MAC_free(hmac);
    EVP_CIPHER_free(ctr);
}

BENCHMARK(BM_CrvCryptoAES256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSslCtrHmac)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's throughput so the ratio can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end()) {
                m_rates[run.benchmark_name()] = it->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> m_rates;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto own = reporter.m_rates.find("BM_CrvCryptoAES256");
    const auto reference = reporter.m_rates.find("BM_OpenSslCtrHmac");
    if (own != reporter.m_rates.end() && reference != reporter.m_rates.end() &&
        reference->second > 0) {
        std::printf("CrvCryptoAES256 %.1f MB/s, OpenSSL AES-256-CTR + HMAC-SHA256 %.1f MB/s, "
                    "ratio %.2f (target >= 0.80)\n",
                    own->second / 1e6, reference->second / 1e6, own->second / reference->second);
    }
    benchmark::Shutdown();
    return 0;
}
