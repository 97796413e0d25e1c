#pragma once

#include <string>
#include <string_view>

namespace quelvar::win32 {

// The core speaks UTF-8, Windows UTF-16. Both directions are exact for anything that came from
// UTF-16, unpaired surrogates included, so a path or name survives a round trip unit for unit.
std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

// A system error code (GetLastError, LSTATUS) or an HRESULT as the system words it, without the
// trailing line break.
std::string describe_error(unsigned long code);
std::string describe_hresult(long hr);

}  // namespace quelvar::win32
