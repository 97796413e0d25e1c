/*
 * Carries UTF-8 text to and from the Windows console, and to pipes and files. Output collects in a
 * stream buffer's pending_ string and leaves it at a size limit, on a flush or at destruction, as
 * UTF-16 for a console and as unchanged bytes otherwise. The unechoed read changes the console's
 * input mode and shares the old mode with a control handler through two atomics, so the mode must
 * be saved before the handle is published.
 */
#include "platform/win32/console_text.h"

#include <algorithm>
#include <atomic>
#include <iostream>

#include "platform/win32/handles.h"
#include "platform/win32/wide.h"

namespace quelvar::win32 {
namespace {

// Old consoles refuse a single WriteConsoleW of more than about 64 KB.
constexpr std::size_t kConsoleChunk = 8192;  // UTF-16 units
constexpr std::size_t kFileChunk = 1u << 20;
constexpr std::size_t kBufferLimit = 4096;

bool write_console(HANDLE console, std::wstring_view text) {
  while (!text.empty()) {
    std::size_t chunk = std::min(text.size(), kConsoleChunk);
    // A surrogate pair stays in one write.
    if (chunk < text.size() && text[chunk - 1] >= 0xD800 && text[chunk - 1] <= 0xDBFF) --chunk;
    DWORD written = 0;
    // A call may take fewer units than offered, so the loop advances by the count reported.
    // Success with nothing written counts as failure, or the loop would never end.
    if (!WriteConsoleW(console, text.data(), static_cast<DWORD>(chunk), &written, nullptr) || written == 0) {
      return false;
    }
    text.remove_prefix(std::min<std::size_t>(written, text.size()));
  }
  return true;
}

bool write_bytes(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min(bytes.size(), kFileChunk));
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

// Where the complete UTF-8 sequences of `text` end: an unfinished one at the end is left out.
std::size_t complete_prefix(std::string_view text) {
  const std::size_t size = text.size();
  // Steps back over at most four bytes, the longest sequence, to find the last lead byte. For 'a'
  // E2 82 the lead E2 is two bytes back but needs three, so the cut is 1; once AC arrives the
  // whole text is complete.
  for (std::size_t back = 1; back <= 4 && back <= size; ++back) {
    const auto byte = static_cast<unsigned char>(text[size - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: the lead is further back
    const std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? size - back : size;
  }
  return size;  // not UTF-8 here: nothing to wait for
}

// Put back by the handler when Ctrl-C or a closing console ends the process during the read.
std::atomic<HANDLE> g_unechoed_input{nullptr};
std::atomic<DWORD> g_saved_input_mode{0};

// Does nothing while the handle is null, that is, outside a read.
BOOL WINAPI restore_echo(DWORD) {
  if (HANDLE input = g_unechoed_input.load()) SetConsoleMode(input, g_saved_input_mode.load());
  return FALSE;  // the default handling (ending the process) goes on
}

}  // namespace

std::vector<std::string> utf8_arguments(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(to_utf8(argv[i]));
  return arguments;
}

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

bool write_text(HANDLE handle, std::string_view utf8) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  if (is_console(handle)) return write_console(handle, to_wide(utf8));
  return write_bytes(handle, utf8);
}

// What is behind the handle is asked once here and holds for the buffer's life.
HandleStreamBuf::HandleStreamBuf(HANDLE handle) : handle_(handle), console_(is_console(handle)) {}

// No more bytes can come, so even an unfinished sequence is written out.
HandleStreamBuf::~HandleStreamBuf() { write_pending(true); }

bool HandleStreamBuf::write_pending(bool all) {
  const std::size_t cut = all || !console_ ? pending_.size() : complete_prefix(pending_);
  const bool ok = cut == 0 || (console_ ? write_console(handle_, to_wide(std::string_view(pending_).substr(0, cut)))
                                        : write_bytes(handle_, std::string_view(pending_).substr(0, cut)));
  // The cut part is dropped even after a failed write, so it is not tried again; an unfinished
  // sequence stays at the front for the bytes to come.
  pending_.erase(0, cut);
  return ok;
}

// No put area is ever set, so each single character arrives here. An eof argument adds nothing and
// reports success.
HandleStreamBuf::int_type HandleStreamBuf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  pending_ += traits_type::to_char_type(c);
  if (pending_.size() >= kBufferLimit && !write_pending(false)) return traits_type::eof();
  return c;
}

std::streamsize HandleStreamBuf::xsputn(const char* text, std::streamsize n) {
  pending_.append(text, static_cast<std::size_t>(n));
  if (pending_.size() >= kBufferLimit && !write_pending(false)) return 0;
  return n;
}

int HandleStreamBuf::sync() { return write_pending(false) ? 0 : -1; }

StandardStreams::StandardStreams()
    : out_(GetStdHandle(STD_OUTPUT_HANDLE)),
      err_(GetStdHandle(STD_ERROR_HANDLE)),
      old_out_(std::cout.rdbuf(&out_)),
      old_err_(std::cerr.rdbuf(&err_)) {}

// The flushes must come while the buffers are still installed, and the old ones must be back
// before out_ and err_ are destroyed, or the streams would point at dead objects.
StandardStreams::~StandardStreams() {
  std::cout.flush();
  std::cerr.flush();
  std::cout.rdbuf(old_out_);
  std::cerr.rdbuf(old_err_);
}

std::optional<std::string> read_console_line_unechoed(std::string_view prompt) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (input == nullptr || input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode)) return std::nullopt;
  const Handle console(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr));
  const HANDLE shown = console ? console.get() : GetStdHandle(STD_ERROR_HANDLE);
  write_text(shown, prompt);

  // The mode is stored before the handle because restore_echo takes a non-null handle as the sign
  // that the mode is valid.
  g_saved_input_mode = mode;
  g_unechoed_input = input;
  SetConsoleCtrlHandler(restore_echo, TRUE);
  // Echo off needs line input on; processed input keeps Ctrl-C working.
  SetConsoleMode(input, (mode | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  std::wstring line;
  wchar_t buffer[256];
  DWORD got = 0;
  // A line longer than the buffer arrives in several reads, joined until a line break appears. A
  // failed or empty read ends the wait with what was gathered.
  while (line.find_first_of(L"\r\n") == std::wstring::npos && ReadConsoleW(input, buffer, 256, &got, nullptr) &&
         got > 0) {
    line.append(buffer, got);
  }
  // The echo is back before the handle is cleared, so an interruption between the two still finds
  // the handler ready.
  SetConsoleMode(input, mode);
  g_unechoed_input = nullptr;
  SetConsoleCtrlHandler(restore_echo, FALSE);
  write_text(shown, "\r\n");  // the Enter that was not echoed
  // Without a line break the search gives npos, which erase would reject by throwing; the minimum
  // turns it into the line's end.
  line.erase(std::min(line.find_first_of(L"\r\n"), line.size()));
  return to_utf8(line);
}

}  // namespace quelvar::win32
