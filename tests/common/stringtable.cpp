// The brand string table: file form, brand defaults applied on loading, bad files, lookups.

#include <gtest/gtest.h>

#include <cstring>

#include "CorvaneStore/Common/Crv-Crypto-AES.h"
#include "CorvaneStore/Common/Crv-StringTable.h"
#include "crypto_hex.h"
#include "platform/WbxByteStream.h"

namespace {

constexpr const char* kPassword = "table password";
constexpr const char* kKeyFailure =
    "Failed to generate cryptographic key from string table password.";

Bytes StreamBytes(const WbxByteStream& s) {
    return s.GetSize() > 0 ? Bytes(s.GetData(), s.GetData() + s.GetSize()) : Bytes();
}

WbxByteStream StreamOf(const Bytes& bytes) {
    WbxByteStream s;
    EXPECT_TRUE(s.Write(bytes.data(), static_cast<int32_t>(bytes.size())));
    s.Seek(0, false);
    return s;
}

// Hand-made plaintext pieces: big-endian count and length-prefixed texts.
void PutU32(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<unsigned char>(v >> shift));
    }
}

void PutText(Bytes& out, const std::string& text) {
    PutU32(out, static_cast<uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// One current-format block holding `plain`, keyed like a table file of `password`.
Bytes EncryptPlain(const Bytes& plain, const char* password) {
    Crv2x256BitKey key;
    EXPECT_TRUE(key.DeriveFromPassword(password, nullptr, 0, 1000));
    CrvCryptoAES256 crypto;
    EXPECT_FALSE(crypto.Init(true, false, key.GetKey1(), key.GetKey2(), nullptr).IsFailure());
    Bytes block(plain.size() + 32);
    int n = 0;
    EXPECT_FALSE(crypto.Encrypt(plain.data(), block.data(), static_cast<int>(plain.size()), &n, 0)
                     .IsFailure());
    block.resize(static_cast<std::size_t>(n));
    return block;
}

Bytes DecryptBlock(const Bytes& block, const char* password) {
    Crv2x256BitKey key;
    EXPECT_TRUE(key.DeriveFromPassword(password, nullptr, 0, 1000));
    CrvCryptoAES256 crypto;
    EXPECT_FALSE(crypto.Init(false, false, key.GetKey1(), key.GetKey2(), nullptr).IsFailure());
    Bytes plain(block.size());
    int n = 0;
    const CrvRetCode rc =
        crypto.Decrypt(block.data(), plain.data(), static_cast<int>(block.size()), &n, 0);
    EXPECT_FALSE(rc.IsFailure()) << rc.ToString();
    plain.resize(static_cast<std::size_t>(n));
    return plain;
}

CrvRetCode LoadBytes(CrvStringTable& table, const Bytes& file, bool allowEmpty = false,
                     const char* password = kPassword) {
    WbxByteStream in = StreamOf(file);
    return table.Load(in, password, allowEmpty);
}

TEST(StringTable, SaveWritesOneBlockOfTheSortedMap) {
    CrvStringTable table;
    table["zeta"] = "last";
    table["alpha"] = "first";
    table["empty"] = "";
    table["utf8"] = "\xc3\xa9t\xc3\xa9";
    WbxByteStream out;
    out.WriteText("old content that must go away");
    const CrvRetCode rc = table.Save(out, kPassword);
    ASSERT_FALSE(rc.IsFailure()) << rc.ToString();
    EXPECT_EQ(out.GetPosition(), 0);

    Bytes expected;
    PutU32(expected, 4);
    for (const char* k : {"alpha", "empty", "utf8", "zeta"}) {
        PutText(expected, k);
        PutText(expected, table[k]);
    }
    const Bytes block = StreamBytes(out);
    ASSERT_EQ(block.size(), expected.size() + 32);
    EXPECT_EQ(ToHex(Bytes(block.begin(), block.begin() + 4)), "ffffff02");
    EXPECT_EQ(ToHex(DecryptBlock(block, kPassword)), ToHex(expected));

    // A second save draws a fresh nonce.
    WbxByteStream again;
    ASSERT_FALSE(table.Save(again, kPassword).IsFailure());
    EXPECT_NE(ToHex(StreamBytes(again)), ToHex(block));
}

TEST(StringTable, RoundTripKeepsEveryEntry) {
    CrvStringTable table;
    table["gen-product-name"] = "Product";
    table["ui-backup-diskusageman-title"] = "Usage";
    table["gen-url-web-application"] = "https://example.test/";
    table["default-cfg-email-return-address"] = "backup@example.test";
    table["binary"] = std::string("a\0b\xff", 4);
    table[""] = "empty key";
    table["long"] = std::string(64000, 'x');
    WbxByteStream file;
    ASSERT_FALSE(table.Save(file, kPassword).IsFailure());
    CrvStringTable loaded;
    loaded["stale"] = "must be emptied";
    const CrvRetCode rc = loaded.Load(file, kPassword, false);
    ASSERT_FALSE(rc.IsFailure()) << rc.ToString();
    EXPECT_EQ(loaded, table);
}

TEST(StringTable, PasswordRules) {
    struct Row {
        const char* password;
        bool ok;
    };
    const Row rows[] = {{nullptr, false}, {"", false}, {"abcd", false}, {"abcde", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.password ? row.password : "(null)");
        CrvStringTable table;
        table["k"] = "v";
        WbxByteStream file;
        const CrvRetCode saved = table.Save(file, row.password);
        EXPECT_EQ(saved.IsFailure(), !row.ok);
        const CrvRetCode loaded = table.Load(file, row.password, true);
        EXPECT_EQ(loaded.IsFailure(), !row.ok);
        if (!row.ok) {
            for (const CrvRetCode& rc : {saved, loaded}) {
                EXPECT_EQ(rc.code, 0x30000u);
                EXPECT_EQ(rc.systemError, 0u);
                EXPECT_EQ(rc.message, kKeyFailure);
            }
        }
    }
}

TEST(StringTable, WrongPasswordIsMacMismatch) {
    CrvStringTable table;
    table["k"] = "v";
    WbxByteStream file;
    ASSERT_FALSE(table.Save(file, "first password").IsFailure());
    CrvStringTable loaded;
    EXPECT_EQ(loaded.Load(file, "second password", false).code, 0x30007u);
}

TEST(StringTable, EmptyInputAndEmptyPlaintext) {
    struct Row {
        const char* what;
        Bytes file;
        bool allowEmpty;
        uint32_t code;
    };
    const Row rows[] = {
        {"empty file, allowed", {}, true, 0},
        {"empty file, refused", {}, false, 0x30008},
        {"empty plaintext, allowed", EncryptPlain({}, kPassword), true, 0},
        {"empty plaintext, refused", EncryptPlain({}, kPassword), false, 0x30008},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CrvStringTable table;
        table["stale"] = "x";
        const CrvRetCode rc = LoadBytes(table, row.file, row.allowEmpty);
        EXPECT_EQ(rc.code, row.code);
        if (row.code == 0) {
            // Only what the brand defaults insert.
            CrvStringTable::Map expected = {
                {"default-cfg-email-return-address", ""},
                {"gen-url-web-application", kCrvDefaultWebApplicationUrl},
                {"ui-backup-diskusageman-title", " Disk Usage Inspector"},
            };
            EXPECT_EQ(table.GetMap(), expected);
        }
    }
}

TEST(StringTable, BrandDefaultsOnLoad) {
    struct Row {
        const char* what;
        CrvStringTable::Map stored;
        CrvStringTable::Map expectedSubset;
        std::vector<std::string> absent;
    };
    const Row rows[] = {
        {"title from product name",
         {{"gen-product-name", "Acme Backup"}},
         {{"ui-backup-diskusageman-title", "Acme Backup Disk Usage Inspector"}},
         {}},
        {"title kept",
         {{"gen-product-name", "Acme"}, {"ui-backup-diskusageman-title", "Inspector"}},
         {{"ui-backup-diskusageman-title", "Inspector"}},
         {}},
        {"empty title replaced",
         {{"gen-product-name", "Acme"}, {"ui-backup-diskusageman-title", ""}},
         {{"ui-backup-diskusageman-title", "Acme Disk Usage Inspector"}},
         {}},
        {"web address kept",
         {{"gen-url-web-application", "https://brand.test/app"}},
         {{"gen-url-web-application", "https://brand.test/app"}},
         {}},
        {"no-reply address replaced",
         {{"default-cfg-email-return-address", "backup-donotreply@acme.test"},
          {"gen-tech-support-email", "help@acme.test"}},
         {{"default-cfg-email-return-address", "help@acme.test"}},
         {}},
        {"no-reply without support address",
         {{"default-cfg-email-return-address", "donotreply@acme.test"}},
         {{"default-cfg-email-return-address", ""}},
         {"gen-tech-support-email"}},
        {"donotreply without at sign kept",
         {{"default-cfg-email-return-address", "donotreply.acme.test"},
          {"gen-tech-support-email", "help@acme.test"}},
         {{"default-cfg-email-return-address", "donotreply.acme.test"}},
         {}},
        {"at sign not right behind kept",
         {{"default-cfg-email-return-address", "donotreply-x@acme.test"},
          {"gen-tech-support-email", "help@acme.test"}},
         {{"default-cfg-email-return-address", "donotreply-x@acme.test"}},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CrvStringTable source;
        source.GetMap() = row.stored;
        WbxByteStream file;
        ASSERT_FALSE(source.Save(file, kPassword).IsFailure());
        CrvStringTable table;
        ASSERT_FALSE(table.Load(file, kPassword, false).IsFailure());
        for (const auto& [key, value] : row.expectedSubset) {
            EXPECT_EQ(table.GetString(key, "<missing>"), value) << key;
        }
        for (const std::string& key : row.absent) {
            EXPECT_FALSE(table.Contains(key)) << key;
        }
        EXPECT_TRUE(table.Contains("gen-url-web-application"));
        EXPECT_FALSE(table.GetString("gen-url-web-application", "").empty());
    }
}

TEST(StringTable, StoredCountsAndMalformedPlaintext) {
    auto entries = [](uint32_t count, uint32_t present) {
        Bytes plain;
        PutU32(plain, count);
        for (uint32_t i = 0; i < present; ++i) {
            PutText(plain, "k" + std::to_string(i));
            PutText(plain, "v");
        }
        return plain;
    };
    Bytes duplicate;
    PutU32(duplicate, 2);
    PutText(duplicate, "same");
    PutText(duplicate, "first");
    PutText(duplicate, "same");
    PutText(duplicate, "second");
    Bytes pastEnd;
    PutU32(pastEnd, 1);
    PutText(pastEnd, "key");
    PutU32(pastEnd, 100);
    pastEnd.push_back('x');
    Bytes hugeLength;
    PutU32(hugeLength, 1);
    PutU32(hugeLength, 0x7fffffff);
    struct Row {
        const char* what;
        Bytes plain;
        uint32_t code;
        std::size_t count; // entries after loading, brand defaults included
    };
    const Row rows[] = {
        {"count 0", entries(0, 0), 0, 3},
        {"count 2", entries(2, 2), 0, 5},
        {"count 65536", entries(65536, 65536), 0, 65539},
        {"count 65537", entries(65537, 65537), 0x30008, 0},
        {"count says more than present", entries(3, 2), 0x30008, 0},
        {"count truncated", Bytes{0, 0}, 0x30008, 0},
        {"top bit count", entries(0x80000001u, 0), 0x30008, 0},
        {"duplicate key keeps last", duplicate, 0, 4},
        {"value past the end", pastEnd, 0x30008, 0},
        {"length near 2^31", hugeLength, 0x30008, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CrvStringTable table;
        const CrvRetCode rc = LoadBytes(table, EncryptPlain(row.plain, kPassword));
        EXPECT_EQ(rc.code, row.code) << rc.ToString();
        if (row.code == 0) {
            EXPECT_EQ(table.GetCount(), row.count);
        }
    }
    CrvStringTable table;
    ASSERT_FALSE(LoadBytes(table, EncryptPlain(duplicate, kPassword)).IsFailure());
    EXPECT_EQ(table.GetString("same", ""), "second");
}

TEST(StringTable, DamagedFiles) {
    CrvStringTable source;
    source["gen-product-name"] = "Acme";
    WbxByteStream file;
    ASSERT_FALSE(source.Save(file, kPassword).IsFailure());
    const Bytes good = StreamBytes(file);
    auto truncated = [&](std::size_t n) { return Bytes(good.begin(), good.begin() + n); };
    auto flipped = [&](std::size_t at) {
        Bytes b = good;
        b[at] ^= 0x10;
        return b;
    };
    struct Row {
        const char* what;
        Bytes file;
        uint32_t code;
        const char* messageStart;
    };
    const Row rows[] = {
        {"3 bytes", truncated(3), 0x2000d, "Not enough encrypted data in block to be valid."},
        {"header only", truncated(4), 0x2000d,
         "Not enough encrypted data in block to be valid (no nonce or MAC): expected=28, "
         "actual=0, total=4, header=FFFFFF02, blknum=0"},
        {"31 bytes", truncated(31), 0x2000d,
         "Not enough encrypted data in block to be valid (no nonce or MAC): expected=28, "
         "actual=27, total=31"},
        {"one byte short", truncated(good.size() - 1), 0x30007, ""},
        {"ciphertext damaged", flipped(25), 0x30007, ""},
        {"MAC damaged", flipped(good.size() - 1), 0x30007, ""},
        // Without the header the block reads as legacy data, whose MAC cannot match.
        {"header damaged", flipped(3), 0x30007, ""},
        {"random bytes", Bytes(200, 0x5c), 0x30007, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CrvStringTable table;
        const CrvRetCode rc = LoadBytes(table, row.file);
        EXPECT_EQ(rc.code, row.code) << rc.ToString();
        EXPECT_EQ(rc.message.substr(0, std::strlen(row.messageStart)), row.messageStart);
    }
}

TEST(StringTable, LegacyFilesAreRead) {
    Bytes plain;
    PutU32(plain, 1);
    PutText(plain, "gen-product-name");
    PutText(plain, "Old Brand");
    Crv2x256BitKey key;
    ASSERT_TRUE(key.DeriveFromPassword(kPassword, nullptr, 0, 1000));
    CrvCryptoAES256::OldCryptoV1 old;
    ASSERT_FALSE(old.Init(true, false, key.GetKey1(), key.GetKey2(), nullptr).IsFailure());
    Bytes block(plain.size() + 28);
    int n = 0;
    ASSERT_FALSE(
        old.Encrypt(plain.data(), block.data(), static_cast<int>(plain.size()), &n).IsFailure());
    CrvStringTable table;
    const CrvRetCode rc = LoadBytes(table, block);
    ASSERT_FALSE(rc.IsFailure()) << rc.ToString();
    EXPECT_EQ(table.GetString("gen-product-name", ""), "Old Brand");
    EXPECT_EQ(table.GetString("ui-backup-diskusageman-title", ""),
              "Old Brand Disk Usage Inspector");
    block[20] ^= 1;
    EXPECT_EQ(LoadBytes(table, block).code, 0x30007u);
}

TEST(StringTable, SaveRefusesWhatCouldNotBeReadBack) {
    CrvStringTable longValue;
    longValue["k"] = std::string(64001, 'x');
    CrvStringTable manyEntries;
    for (int i = 0; i <= 65536; ++i) {
        manyEntries[std::to_string(i)] = "";
    }
    for (const CrvStringTable* table : {&longValue, &manyEntries}) {
        WbxByteStream out;
        const CrvRetCode rc = table->Save(out, kPassword);
        EXPECT_EQ(rc.code, 0x30000u);
        EXPECT_FALSE(rc.message.empty());
    }
}

TEST(StringTable, LookupsAndIndexing) {
    CrvStringTable table;
    table["num"] = "12abc";
    table["text"] = "abc";
    table["neg"] = "  -42";
    table["plus"] = "+7";
    table["empty"] = "";
    struct IntRow {
        const char* key;
        int expected;
    };
    const IntRow intRows[] = {{"num", 12}, {"text", -5},  {"neg", -42},
                              {"plus", 7}, {"empty", -5}, {"missing", -5}};
    for (const IntRow& row : intRows) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(table.GetInt(row.key, -5), row.expected);
    }
    EXPECT_EQ(table.GetString("text", "d"), "abc");
    EXPECT_EQ(table.GetString("empty", "d"), "");
    EXPECT_EQ(table.GetString("missing", "d"), "d");
    EXPECT_FALSE(table.Contains("missing")) << "lookups with defaults never insert";
    const std::size_t before = table.GetCount();
    EXPECT_EQ(table["new"], "");
    EXPECT_EQ(table.GetCount(), before + 1);
    EXPECT_TRUE(table.Contains("new"));
}

TEST(StringTable, GetDateTime) {
    CrvDateTime def;
    def.date = {2001, 2, 3};
    def.time = {4, 5, 6, 55};
    struct Row {
        const char* value; // null: key missing
        bool withDate;
        bool withTime;
        CrvDateTime expected;
    };
    const CrvDateTime at0830 = {{2001, 2, 3}, {8, 30, 0, 0}};
    const Row rows[] = {
        {"083000", false, true, at0830},
        {"0830001234", false, true, at0830},
        {"0830", false, true, def},
        {"08x000", false, true, def},
        {" 83000", false, true, {{2001, 2, 3}, {8, 30, 0, 0}}},
        {"20240229", true, false, {{2024, 2, 29}, {4, 5, 6, 55}}},
        {"240229", true, false, {{24, 2, 29}, {4, 5, 6, 55}}},
        {"20240", true, false, def},
        {"2024ab29", true, false, def},
        {"1234567890123456789012345", true, false, def},
        {"20240229083015", true, true, {{2024, 2, 29}, {8, 30, 15, 0}}},
        {"240229083015", true, true, {{24, 2, 29}, {8, 30, 15, 0}}},
        {"2402290830", true, true, def},
        {"20240229xx3015", true, true, def},
        {"20240229083015", false, false, def},
        {nullptr, true, true, def},
        {nullptr, false, true, def},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.value ? row.value : "(missing)") + " date " +
                     std::to_string(row.withDate) + " time " + std::to_string(row.withTime));
        CrvStringTable table;
        if (row.value) {
            table["when"] = row.value;
        }
        const CrvDateTime got = table.GetDateTime("when", row.withDate, row.withTime, def);
        EXPECT_EQ(got.ToString(true), row.expected.ToString(true));
        EXPECT_EQ(table.Contains("when"), row.value != nullptr);
    }
}

TEST(StringTable, CurrentBrandTableIsACopy) {
    CrvStringTable brand;
    brand["gen-product-name"] = "Acme";
    CrvSetBrandStrings(brand);
    EXPECT_EQ(CrvGetBrandStrings().GetString("gen-product-name", ""), "Acme");
    brand["gen-product-name"] = "Changed";
    EXPECT_EQ(CrvGetBrandStrings().GetString("gen-product-name", ""), "Acme");
    CrvGetBrandStrings()["file-cache-dir-name"] = "cache";
    EXPECT_FALSE(brand.Contains("file-cache-dir-name"));
    CrvSetBrandStrings(CrvStringTable());
    EXPECT_EQ(CrvGetBrandStrings().GetCount(), 0u);
}

} // namespace
