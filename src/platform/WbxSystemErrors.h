// Texts of Windows and Winsock error numbers, worded by us.
#pragma once

#include <cstdint>
#include <string>

// The system's text of a Windows error, else the Winsock text, else "SYSERR: %d (%X)".
std::string WbxGetSystemErrorText(uint32_t error);
// The text of a Winsock error (10004 ... 11031); false when the table has no such number.
bool WbxGetSocketErrorText(uint32_t error, std::string& text);
