// Fuzzes the brand file reader: whole files through CrvStringTable::Load, plaintexts through the
// same Load (encrypted first, so the parser sees arbitrary maps), the map reader on its own, and
// single blocks through CrvCryptoAES256::Decrypt. The first byte picks the path.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "CorvaneStore/Common/Crv-Crypto-AES.h"
#include "CorvaneStore/Common/Crv-StringTable.h"
#include "platform/WbxByteStream.h"

namespace {

constexpr const char* kPassword = "fuzz password";

WbxByteStream StreamOf(const uint8_t* data, size_t size) {
    WbxByteStream s;
    if (size > 0 && !s.Write(data, static_cast<int32_t>(size))) {
        std::abort();
    }
    s.Seek(0, false);
    return s;
}

// A block whose plaintext is `plain`, so the map parser behind the MAC check is reached.
WbxByteStream Encrypted(const uint8_t* plain, size_t size) {
    Crv2x256BitKey key;
    if (!key.DeriveFromPassword(kPassword, nullptr, 0, CrvStringTable::kKeyIterations)) {
        std::abort();
    }
    CrvCryptoAES256 crypto;
    WbxByteStream out;
    int n = 0;
    if (crypto.Init(true, false, key.GetKey1(), key.GetKey2(), nullptr).IsFailure() ||
        !out.SetSize(static_cast<int32_t>(size) + 32) ||
        crypto.Encrypt(plain, out.GetBuffer(), static_cast<int>(size), &n, 0).IsFailure()) {
        std::abort();
    }
    out.SetSize(n);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 20)) {
        return 0;
    }
    // Paths through the key derivation are slow (PBKDF2), so most inputs take the others.
    const uint8_t mode = data[0] % 32 == 0 ? 0 : data[0] % 32 == 1 ? 3 : data[0] % 2 + 1;
    ++data;
    --size;
    switch (mode) {
    case 0: {
        WbxByteStream file = StreamOf(data, size);
        CrvStringTable table;
        table.Load(file, kPassword, /*allowEmpty=*/(size & 1) != 0);
        break;
    }
    case 1: {
        WbxByteStream plain = StreamOf(data, size);
        CrvStringTable table;
        const CrvRetCode rc = table.LoadPlaintext(plain, /*allowEmpty=*/(size & 1) != 0);
        if (!rc.IsFailure()) {
            // Whatever loads must serialise and load back to the same table.
            WbxByteStream again;
            CrvStringTable back;
            if (table.GetCount() <= CrvStringTable::kMaxEntries &&
                (!WriteStringMap(again, table.GetMap()) ||
                 back.LoadPlaintext(again, false).IsFailure() || !(back == table))) {
                std::abort();
            }
        } else if (rc.code != CrvRetCode::kBadFormat) {
            std::abort();
        }
        if (size % 32 == 7) {
            // Now and then the whole way through the cipher.
            WbxByteStream file = Encrypted(data, size);
            CrvStringTable viaFile;
            const CrvRetCode fileRc = viaFile.Load(file, kPassword, (size & 1) != 0);
            if (fileRc.code != rc.code || !(viaFile == table)) {
                std::abort();
            }
        }
        break;
    }
    case 2: {
        WbxByteStream plain = StreamOf(data, size);
        std::map<std::string, std::string> map;
        ReadStringMap(plain, map, CrvStringTable::kMaxEntries);
        break;
    }
    default: {
        static const unsigned char kKey[32] = {1, 2, 3};
        CrvCryptoAES256 crypto;
        if (crypto.Init(false, (size & 2) != 0, kKey, kKey, nullptr).IsFailure()) {
            std::abort();
        }
        std::string out(size, '\0');
        int n = 0;
        crypto.Decrypt(data, reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(size),
                       &n, static_cast<int64_t>(size));
        if (n < 0 || static_cast<size_t>(n) > size) {
            std::abort();
        }
        break;
    }
    }
    return 0;
}
