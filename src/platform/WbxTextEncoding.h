// Conversions between the program's narrow texts (UTF-8) and the wide texts (UTF-16) of the
// operating system.
//
// Malformed input never fails a conversion: an invalid UTF-8 sequence (overlong forms, encoded
// surrogates, values above U+10FFFF, truncated sequences) becomes one U+FFFD per maximal invalid
// subpart, and a lone UTF-16 surrogate becomes U+FFFD, as the Windows UTF-8 code page does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Windows code page numbers understood by WbxMultiByteToWide.
inline constexpr uint32_t kWbxCodePageAnsi = 0; // the system's ANSI page: Windows-1252 here
inline constexpr uint32_t kWbxCodePageWestern = 1252;
inline constexpr uint32_t kWbxCodePageLatin1 = 28591;
inline constexpr uint32_t kWbxCodePageUtf8 = 65001;

// Windows error numbers the conversions return.
inline constexpr uint32_t kWbxErrorNotEnoughMemory = 14;
inline constexpr uint32_t kWbxErrorInvalidParameter = 87;
inline constexpr uint32_t kWbxErrorInsufficientBuffer = 122;
inline constexpr uint32_t kWbxErrorNoUnicodeTranslation = 1113;

// Converts `length` bytes of UTF-8 (-1: up to the terminator) into `out`. Returns 0 on success;
// a null or empty text clears `out` and succeeds. Otherwise a Windows error number (87 for a
// length below -1, 14 when memory ran out, 1113 when nothing could be converted) and `out` is
// unchanged. A failure is also left as the thread's last error.
uint32_t WbxNarrowToWide(const char* text, int32_t length, std::u16string& out);
// Converts `length` UTF-16 units (-1: up to the terminator) into UTF-8 in `out`, with the same
// results as WbxNarrowToWide.
uint32_t WbxWideToNarrow(const char16_t* text, int32_t length, std::string& out);

// Value-returning forms for user-interface code: the converted text, empty on failure.
std::u16string WbxNarrowToWide(std::string_view text);
std::string WbxWideToNarrow(std::u16string_view text);

// Converts the terminated narrow `text` in code page `codePage` into the caller's `buffer` of
// `bufferLength` wide characters, terminator included. Returns `buffer`, or null when either
// pointer is null, the code page is not one of the kWbxCodePage values, or the text does not fit;
// a failed conversion leaves an empty text in the buffer. The thread's last error then says why:
// 87 for a null pointer, a length below 1 or an unknown code page, 122 when the text does not fit.
char16_t* WbxMultiByteToWide(char16_t* buffer, const char* text, int32_t bufferLength,
                             uint32_t codePage);
