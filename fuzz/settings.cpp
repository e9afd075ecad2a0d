// Drives the typed settings values and the account's private bucket with raw registry bytes.
//
// Input: a type byte (the registry type the value is stored with), a mode byte, four parameter
// bytes, then the value's bytes. Modes 0-2 store the bytes as a value and read it through every
// typed load of the registry storage, each checked against what its contract makes of the
// bytes. Mode 3 stores them as the private bucket (now and then encrypted under the pass phrase
// first, so that the table parser behind the cipher is reached) and loads the account.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CorvaneStore/Client/Crv-Client-Settings.h"
#include "CorvaneStore/Common/Crv-Crypto-AES.h"
#include "CorvaneStore/Common/Crv-StringTable.h"
#include "fuzz_settings.h"
#include "machine/registry.h"
#include "platform/WbxByteStream.h"

namespace {

constexpr const char* kCategory = "Fuzz";
constexpr const char* kValue = "v";
constexpr uint32_t kTypes[] = {REG_NONE,   REG_SZ,       REG_EXPAND_SZ,
                               REG_BINARY, REG_DWORD,    REG_DWORD_BIG_ENDIAN,
                               REG_LINK,   REG_MULTI_SZ, REG_QWORD};

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// The value as a narrow reader sees it (string types converted to UTF-8).
std::vector<uint8_t> Narrow(machine::HKEY key) {
    uint32_t size = 0;
    Require(machine::RegQueryValueExUtf8(key, kValue, nullptr, nullptr, &size) == 0);
    std::vector<uint8_t> bytes(size);
    Require(machine::RegQueryValueExUtf8(key, kValue, nullptr, bytes.data(), &size) == 0 &&
            size == bytes.size());
    return bytes;
}

void TypedValues(const uint8_t* params, const uint8_t* data, size_t size, uint32_t type) {
    CrvClientSettingsStorageRegistry& storage = fuzz::BrandStorage();
    static machine::HKEY key = fuzz::OpenBrandSubKey(std::string("Settings\\") + kCategory);
    machine::RegDeleteValue(key, kValue);
    Require(machine::RegSetValueEx(key, kValue, type, data, static_cast<uint32_t>(size)) == 0);
    const std::vector<uint8_t> narrow = Narrow(key);
    storage.ClearLastError();

    const CrvDateTime defaultDateTime{{2001, 2, 3}, {4, 5, 6, 7}};
    CrvDateTime dateTime;
    const CrvSettingsResult dateResult =
        storage.LoadDateTime(kCategory, kValue, dateTime, defaultDateTime);
    if (narrow.size() == 8) {
        const CrvDateTime stored{
            {static_cast<uint16_t>(narrow[0] * 256 + narrow[1]), narrow[2], narrow[3]},
            {narrow[4], narrow[5], narrow[6], narrow[7]}};
        Require(dateResult == kCrvSettingsDone && dateTime == stored);
    } else {
        Require(dateResult == kCrvSettingsDefaultUsed && dateTime == defaultDateTime);
    }

    const CrvTime defaultTime{9, 8, 7, 6};
    CrvTime time;
    const CrvSettingsResult timeResult = storage.LoadTime(kCategory, kValue, time, defaultTime);
    if (narrow.size() == 4) {
        Require(timeResult == kCrvSettingsDone &&
                time == CrvTime{narrow[0], narrow[1], narrow[2], narrow[3]});
    } else {
        Require(timeResult == kCrvSettingsDefaultUsed && time == defaultTime);
    }

    // A shorter value fills the low bytes of the word; a longer one is not an integer.
    const int32_t minimum = static_cast<int8_t>(params[0]) * 1000;
    const int32_t maximum = minimum + params[1] * 1000;
    int32_t number = 0;
    const CrvSettingsResult numberResult =
        storage.LoadIntInRange(kCategory, kValue, number, 17, minimum, maximum);
    if (narrow.size() <= 4) {
        uint32_t stored = 0;
        for (size_t i = 0; i < narrow.size(); ++i) {
            stored |= static_cast<uint32_t>(narrow[i]) << (8 * i);
        }
        const int32_t asSigned = static_cast<int32_t>(stored);
        Require(numberResult == kCrvSettingsDone &&
                number == (asSigned >= minimum && asSigned <= maximum ? asSigned : 17));
    } else {
        Require(numberResult == kCrvSettingsDefaultUsed && number == 17);
    }

    // Exactly as large as asked, so that any write past it is seen.
    const uint32_t binarySize = params[2] % 40;
    const uint8_t fill = params[3];
    const bool fillAll = (params[0] & 1) != 0;
    std::unique_ptr<uint8_t[]> binary(new uint8_t[binarySize == 0 ? 1 : binarySize]);
    std::memset(binary.get(), fill ^ 0x5A, binarySize);
    const CrvSettingsResult binaryResult =
        storage.LoadBinary(kCategory, kValue, binarySize, binary.get(), fill, fillAll);
    std::vector<uint8_t> expected(binarySize, fill);
    CrvSettingsResult expectedResult = kCrvSettingsDefaultUsed;
    if (narrow.size() <= binarySize && !(narrow.size() < binarySize && fillAll)) {
        std::copy(narrow.begin(), narrow.end(), expected.begin());
        expectedResult = kCrvSettingsDone;
    }
    Require(binaryResult == expectedResult &&
            (binarySize == 0 || std::memcmp(binary.get(), expected.data(), binarySize) == 0));

    WbxByteStream stream;
    Require(storage.LoadByteStream(kCategory, kValue, stream) == kCrvSettingsDone &&
            static_cast<size_t>(stream.GetSize()) == narrow.size() &&
            (narrow.empty() || std::memcmp(stream.GetData(), narrow.data(), narrow.size()) == 0));

    std::string text;
    const CrvSettingsResult textResult = storage.LoadString(kCategory, kValue, text, "default");
    if (narrow.size() <= CrvClientSettingsStorageRegistry::kMaxStringBytes) {
        const auto nul = std::find(narrow.begin(), narrow.end(), 0);
        Require(textResult == kCrvSettingsDone && text == std::string(narrow.begin(), nul));
    } else {
        Require(textResult == kCrvSettingsDefaultUsed && text == "default");
    }

    bool flag = false;
    const CrvSettingsResult flagResult = storage.LoadBool(kCategory, kValue, flag, true);
    Require(flagResult == (narrow.size() <= 4 ? kCrvSettingsDone : kCrvSettingsDefaultUsed));
    Require(flag == (narrow.size() <= 4
                         ? std::any_of(narrow.begin(), narrow.end(), [](uint8_t b) { return b; })
                         : true));
}

// The bucket file of a table whose plaintext is `plain`, as the table's Save would encrypt it.
WbxByteStream Encrypted(const uint8_t* plain, size_t size) {
    static const Crv2x256BitKey key = [] {
        Crv2x256BitKey derived;
        Require(derived.DeriveFromPassword(CrvGetPrivateBucketPassPhrase().c_str(), nullptr, 0,
                                           CrvStringTable::kKeyIterations));
        return derived;
    }();
    CrvCryptoAES256 crypto;
    WbxByteStream out;
    int n = 0;
    Require(!crypto.Init(true, false, key.GetKey1(), key.GetKey2(), nullptr).IsFailure() &&
            out.SetSize(static_cast<int32_t>(size) + 32) &&
            !crypto.Encrypt(plain, out.GetBuffer(), static_cast<int>(size), &n, 0).IsFailure());
    out.SetSize(n);
    return out;
}

void PrivateBucket(const uint8_t* params, const uint8_t* data, size_t size) {
    static CrvClientSettings* settings = [] {
        auto* made = new CrvClientSettings;
        Require(made->Init(fuzz::kInstalledPath, &fuzz::BrandStorage()));
        return made;
    }();
    static machine::HKEY key = fuzz::OpenBrandSubKey("Settings\\Schedule");
    WbxByteStream bucket;
    if (params[0] % 4 == 0) {
        bucket = Encrypted(data, size);
    } else if (size > 0) {
        Require(bucket.Write(data, static_cast<int32_t>(size)));
    }
    machine::RegDeleteValue(key, "SessionSettingsEx");
    Require(machine::RegSetValueEx(key, "SessionSettingsEx", REG_BINARY, bucket.GetData(),
                                   static_cast<uint32_t>(bucket.GetSize())) == 0);

    // What the bucket holds, read on its own.
    CrvStringTable table;
    bucket.Seek(0, /*allowGrow=*/false);
    const bool readable =
        !table.Load(bucket, CrvGetPrivateBucketPassPhrase().c_str(), /*allowEmpty=*/true)
             .IsFailure();

    settings->ClearLastError();
    const bool loaded = settings->AccountLoad();
    Require(loaded == readable);
    if (loaded) {
        Require(settings->m_accountPassword == table.GetString("x1", ""));
        Crv2x256BitKey expectedKey;
        const std::string stored = table.GetString("x2", "");
        if (stored.empty() || !expectedKey.FromString(stored)) {
            expectedKey = Crv2x256BitKey();
        }
        Require(settings->m_passPhraseKey.Equals(expectedKey));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6 || size > 16384) {
        return 0;
    }
    const uint32_t type = data[0] < 0xF0 ? kTypes[data[0] % std::size(kTypes)] : data[0];
    const uint8_t mode = data[1] % 4;
    const uint8_t* params = data + 2;
    if (mode < 3) {
        TypedValues(params, data + 6, size - 6, type);
    } else {
        PrivateBucket(params, data + 6, size - 6);
    }
    return 0;
}
