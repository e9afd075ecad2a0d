#include "CorvaneStore/Common/Crv-StringTable.h"
#include "platform/WbxText.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string_view>

#include <openssl/crypto.h>

#include "CorvaneStore/Common/Crv-Crypto-AES.h"
#include "machine/winerror.h"
#include "platform/WbxByteStream.h"
#include "platform/WbxFileSystem.h"
#include "platform/WbxProcess.h"
#include "platform/WbxSystemErrors.h"

namespace {

constexpr uint32_t kNotEnoughMemory = 8;
constexpr const char* kKeyFailure =
    "Failed to generate cryptographic key from string table password.";

std::string SystemText(uint32_t error) {
    return WbxGetSystemErrorText(error);
}

CrvRetCode NoMemory(int line, const char* file) {
    return CrvRetCode(line, file, CrvRetCode::kGenericClientError, kNotEnoughMemory,
                      SystemText(kNotEnoughMemory));
}

// Both keys of a table file come from its password.
bool DeriveTableKey(const char* password, Crv2x256BitKey& key) {
    return key.DeriveFromPassword(password != nullptr ? password : "", nullptr, 0,
                                  CrvStringTable::kKeyIterations);
}

} // namespace

CrvRetCode CrvStringTable::Load(WbxByteStream& input, const char* password, bool allowEmpty) {
    m_map.clear();
    Crv2x256BitKey key;
    if (!DeriveTableKey(password, key)) {
        return CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, 0, kKeyFailure);
    }
    CrvCryptoAES256 crypto;
    CrvRetCode result =
        crypto.Init(/*encrypting=*/false, /*perBlockKeys=*/false, key.GetKey1(), key.GetKey2(),
                    /*nonce=*/nullptr);
    if (result.IsFailure()) {
        return result;
    }
    const int32_t inputSize = input.GetSize();
    WbxByteStream plain;
    if (inputSize > INT32_MAX - 1024 || !plain.SetSize(inputSize + 1024)) {
        return NoMemory(CRV_HERE);
    }
    int plainLength = 0;
    if (inputSize > 0) {
        result = crypto.Decrypt(input.GetData(), plain.GetBuffer(), inputSize, &plainLength,
                                /*blockNumber=*/0);
        if (result.IsFailure()) {
            OPENSSL_cleanse(plain.GetBuffer(), static_cast<std::size_t>(plain.GetSize()));
            return result;
        }
    }
    plain.SetSize(plainLength);
    result = LoadPlaintext(plain, allowEmpty);
    OPENSSL_cleanse(plain.GetBuffer(), static_cast<std::size_t>(plainLength));
    return result;
}

CrvRetCode CrvStringTable::LoadPlaintext(WbxByteStream& plain, bool allowEmpty) {
    m_map.clear();
    plain.Seek(0, /*allowGrow=*/false);
    if (!(allowEmpty && plain.GetSize() == 0) && !ReadStringMap(plain, m_map, kMaxEntries)) {
        return CrvRetCode(CRV_HERE, CrvRetCode::kBadFormat);
    }
    ApplyBrandDefaults();
    return CrvRetCode();
}

void CrvStringTable::ApplyBrandDefaults() {
    std::string& webApplication = m_map["gen-url-web-application"];
    if (webApplication.empty()) {
        webApplication = kCrvDefaultWebApplicationUrl;
    }
    std::string& returnAddress = m_map["default-cfg-email-return-address"];
    if (returnAddress.find("donotreply@") != std::string::npos) {
        returnAddress = GetString("gen-tech-support-email", "");
    }
    std::string& diskUsageTitle = m_map["ui-backup-diskusageman-title"];
    if (diskUsageTitle.empty()) {
        diskUsageTitle = GetString("gen-product-name", "") + " Disk Usage Inspector";
    }
}

CrvRetCode CrvStringTable::Save(WbxByteStream& output, const char* password) const {
    Crv2x256BitKey key;
    if (!DeriveTableKey(password, key)) {
        return CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, 0, kKeyFailure);
    }
    // A table that a reader would refuse must not be written: the file would be lost.
    if (m_map.size() > static_cast<std::size_t>(kMaxEntries)) {
        return CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, 0,
                          "String table has too many entries to store: " +
                              std::to_string(m_map.size()));
    }
    for (const auto& [name, value] : m_map) {
        if (name.size() > static_cast<std::size_t>(kWbxMaxStringLength) ||
            value.size() > static_cast<std::size_t>(kWbxMaxStringLength)) {
            return CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, 0,
                              "String table entry is too long to store: " + name.substr(0, 64));
        }
    }
    WbxByteStream plain;
    if (!WriteStringMap(plain, m_map)) {
        return NoMemory(CRV_HERE);
    }
    CrvCryptoAES256 crypto;
    CrvRetCode result =
        crypto.Init(/*encrypting=*/true, /*perBlockKeys=*/false, key.GetKey1(), key.GetKey2(),
                    /*nonce=*/nullptr);
    if (result.IsFailure()) {
        return result;
    }
    const int32_t plainLength = plain.GetSize();
    if (plainLength > INT32_MAX - 1024 || !output.SetSize(plainLength + 1024)) {
        return NoMemory(CRV_HERE);
    }
    int blockLength = 0;
    result = crypto.Encrypt(plain.GetData(), output.GetBuffer(), plainLength, &blockLength,
                            /*blockNumber=*/0);
    OPENSSL_cleanse(plain.GetBuffer(), static_cast<std::size_t>(plainLength));
    if (result.IsFailure()) {
        return result;
    }
    output.SetSize(blockLength);
    output.Seek(0, /*allowGrow=*/false);
    return CrvRetCode();
}

std::string CrvStringTable::GetString(const std::string& key,
                                      const std::string& defaultValue) const {
    const auto it = m_map.find(key);
    return it != m_map.end() ? it->second : defaultValue;
}

int CrvStringTable::GetInt(const std::string& key, int defaultValue) const {
    const auto it = m_map.find(key);
    if (it == m_map.end()) {
        return defaultValue;
    }
    return WbxParseInt(it->second.c_str(), defaultValue);
}

CrvDateTime CrvStringTable::GetDateTime(const std::string& key, bool withDate, bool withTime,
                                        const CrvDateTime& defaultValue) const {
    const auto it = m_map.find(key);
    if (it == m_map.end() || (!withDate && !withTime)) {
        return defaultValue;
    }
    const std::string_view text = it->second;
    CrvDateTime result = defaultValue;
    if (withDate && withTime) {
        if (text.size() < 12 || !result.date.ParseCompact(text.substr(0, text.size() - 6)) ||
            !result.time.ParseCompact(text.substr(text.size() - 6), /*withHundredths=*/false)) {
            return defaultValue;
        }
    } else if (withDate) {
        if (!result.date.ParseCompact(text)) {
            return defaultValue;
        }
    } else {
        if (text.size() < 6 ||
            !result.time.ParseCompact(text.substr(0, 6), /*withHundredths=*/false)) {
            return defaultValue;
        }
    }
    if (withTime) {
        result.time.hundredths = 0;
    }
    return result;
}

CrvRetCode CrvReadFile(const std::string& path, WbxByteStream& out) {
    std::FILE* file = nullptr;
    uint32_t error = WbxOpenFile(file, path, "rb");
    if (error == 0) {
        uint64_t length = 0;
        error = WbxGetFileSize(file, length);
        if (error == 0 && length > static_cast<uint64_t>(INT32_MAX - 1024)) {
            error = kNotEnoughMemory;
        }
        if (error == 0) {
            if (!out.SetSize(static_cast<int32_t>(length))) {
                std::fclose(file);
                return NoMemory(CRV_HERE);
            }
            out.Seek(0, /*allowGrow=*/false);
            const std::size_t wanted = static_cast<std::size_t>(length);
            if (wanted > 0 && std::fread(out.GetBuffer(), 1, wanted, file) != wanted) {
                // A short read leaves its reason as the thread's last error.
                error = std::ferror(file) ? machine::MapHostError(errno) : WbxGetLastError();
                if (error == 0) {
                    error = ERROR_HANDLE_EOF;
                }
            }
        }
        std::fclose(file);
    }
    if (error != 0) {
        return CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, error, SystemText(error));
    }
    return CrvRetCode();
}

CrvStringTable& CrvGetBrandStrings() {
    static CrvStringTable current;
    return current;
}

void CrvSetBrandStrings(const CrvStringTable& table) {
    CrvGetBrandStrings() = table;
}
