// Drives the date, time, version and text parsers and formatters with arbitrary input: none may
// read outside its input, crash, or break its own round trip.
#include "CorvaneStore/Common/Crv-RetCode.h"
#include "CorvaneStore/Common/Crv-Util.h"
#include "platform/WbxByteStream.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data) + 8, size - 8);

    // The first eight bytes are a date-time value; the rest is a pattern or a text.
    WbxByteStream stream;
    stream.Write(data, 8);
    stream.Seek(0, /*allowGrow=*/false);
    CrvDateTime value;
    if (!ReadDateTime(stream, value)) {
        abort();
    }
    value.Format(text.c_str());
    value.FormatForDisplay(data[0] & 1, data[0] & 2, data[0] & 4);
    std::tm tm{};
    value.ToTm(tm, /*normalise=*/true);

    // A date or time that parses prints back to a text that parses to the same value (a year
    // below 10 prints too short for the readable form).
    CrvDate date;
    if (date.ParseCompact(text.data(), static_cast<int>(text.size())) && date.year >= 10) {
        CrvDate again;
        if (!again.Parse(date.ToString()) || !(again == date)) {
            abort();
        }
    }
    date.Parse(text);
    CrvTime time;
    const bool withHundredths = data[1] & 1;
    if (time.Parse(text, withHundredths)) {
        CrvTime again;
        if (!again.Parse(time.ToString(withHundredths), withHundredths) || !(again == time)) {
            abort();
        }
    }
    time.ParseCompact(text, withHundredths);

    int major = 0;
    int minor = 0;
    int patch = 0;
    CrvParseVersion(text.c_str(), data[2] & 1, major, minor, patch);
    const std::string halves[2] = {text.substr(0, text.size() / 2), text.substr(text.size() / 2)};
    const int order = CrvCompareVersions(halves[0].c_str(), halves[1].c_str());
    if (order != -CrvCompareVersions(halves[1].c_str(), halves[0].c_str())) {
        abort();
    }

    WbxFormat(data[3] % 6, "%s", text.c_str());
    WbxToLower(std::string_view(text));
    std::u16string wide;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        wide += static_cast<char16_t>((static_cast<uint8_t>(text[i]) << 8) |
                                      static_cast<uint8_t>(text[i + 1]));
    }
    WbxToLower(std::u16string_view(wide));
    WbxWrapText(text.data(), static_cast<int>(text.size()), data[4] % 80, "\r\n");
    WbxParseInt(text.c_str(), 0);
    std::string trimmed = text;
    WbxTrim(trimmed);
    CrvGetBuildCode(halves[0].c_str(), halves[1].c_str());

    uint64_t count = 0;
    for (int i = 0; i < 8; ++i) {
        count = (count << 8) | data[i];
    }
    CrvFormatSize(count, data[5] & 1, data[5] & 2);

    CrvRetCode rc(static_cast<int8_t>(data[6]), text.c_str(), count >> 32,
                  static_cast<uint32_t>(count), text);
    rc.ToString(static_cast<uint32_t>(count >> 32), data[7] & 1);
    return 0;
}
