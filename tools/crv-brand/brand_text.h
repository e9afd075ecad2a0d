#pragma once

// The text form of a brand table that `crv-brand` reads and writes: one "key=value" line per
// entry in key order. Bytes a line cannot hold are escaped: "\\" for a backslash, "\n", "\r",
// "\t", and "\xHH" for other control bytes, C1 controls and bytes that are not UTF-8; in keys also
// '=' (as \x3D) and a leading '#' (as \x23). Blank lines and lines starting with '#' are skipped
// when reading; a trailing CR (CRLF files) is dropped.

#include <string>

#include "CorvaneStore/Common/Crv-StringTable.h"

std::string BrandTableToText(const CrvStringTable& table);

// Parses the text form into `table` (emptied first). On failure returns false and sets `error`
// to a one-line description naming the line.
bool BrandTableFromText(const std::string& text, CrvStringTable& table, std::string& error);
