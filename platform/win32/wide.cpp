/*
 * Converts between UTF-8 and Windows wide strings, and words system codes for messages. Both
 * describe functions take the system's text through one helper, which returns it as UTF-8, and
 * append the number; a code without text yields the number alone.
 */
#include "platform/win32/wide.h"

#include <windows.h>

#include <cstdio>

#include "base/utf.h"

namespace quelvar::win32 {

// The cast in to_utf8 and the unit-for-unit copy in to_wide both rest on this.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");

std::wstring to_wide(std::string_view utf8) {
  if (auto units = utf8_to_utf16_keeping_lone_surrogates(utf8)) return std::wstring(units->begin(), units->end());
  // Not UTF-8 (only text the core did not check gets here): the system's lossy decoding, which
  // replaces each bad sequence with U+FFFD, is better than nothing in a message.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  // The explicit length means n counts no terminator; failure or empty input gives an empty
  // string.
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string to_utf8(std::wstring_view wide) {
  return utf16_to_utf8_keeping_lone_surrogates(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

namespace {

std::string system_text(DWORD code) {
  wchar_t* buffer = nullptr;
  // The system allocates the text and stores its address in buffer, hence the cast; inserts such
  // as %1 stay as they are, since no arguments are passed.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text(buffer ? buffer : L"", n);
  if (buffer) LocalFree(buffer);
  // In English, code 5 gives "Access is denied." and a line break, which ends as "Access is denied
  // (error 5)".
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.pop_back();
  }
  return to_utf8(text);
}

}  // namespace

std::string describe_error(unsigned long code) {
  std::string text = system_text(code);
  char number[32];
  std::snprintf(number, sizeof number, "error %lu", code);
  return text.empty() ? std::string(number) : text + " (" + number + ")";
}

std::string describe_hresult(long hr) {
  std::string text = system_text(static_cast<DWORD>(hr));
  char number[32];
  // The unsigned cast prints -2147024891 as 0x80070005.
  std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(hr));
  return text.empty() ? std::string(number) : text + " (" + number + ")";
}

}  // namespace quelvar::win32
