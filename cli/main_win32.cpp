#include <windows.h>
#include <objbase.h>

#include "cli/commands.h"
#include "cli/ending.h"
#include "platform/win32/console_text.h"

// Windows hands the command UTF-16 arguments and a console that shows UTF-16; the command itself
// speaks UTF-8. MSXML, which reads the settings files, needs COM on this thread.
int wmain(int argc, wchar_t** argv) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int code = 0;
  try {
    const quelvar::win32::StandardStreams streams;
    try {
      code = quelvar::cli::run(quelvar::win32::utf8_arguments(argc, argv));
    } catch (...) {
      code = quelvar::cli::end_unexpectedly();  // said while the console still takes UTF-8
    }
  } catch (...) {
    code = quelvar::cli::end_unexpectedly();
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return code;
}
