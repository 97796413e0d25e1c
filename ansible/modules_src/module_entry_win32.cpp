#include <windows.h>
#include <objbase.h>

#include "module_io.h"
#include "platform/win32/console_text.h"

// Ansible's PowerShell shell runs the module with the arguments file's path in UTF-16; the result goes
// to a pipe as UTF-8 bytes. MSXML, which reads the settings files, needs COM on this thread.
int wmain(int argc, wchar_t** argv) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int code = 0;
  {
    const quelvar::win32::StandardStreams streams;
    code = quelvar::ansible::module_main(quelvar::win32::utf8_arguments(argc, argv));
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return code;
}
