// Two of these, run at once under Wine, show that saves of one file take turns on Windows too
// (scripts/test-wine.sh, at its end):
//   lock_check.exe hold FILE SIGNAL            takes the file's save lock, writes SIGNAL, and holds the
//                                              lock until SIGNAL is gone (or the process is killed)
//   lock_check.exe save FILE WAIT_MS TEXT      saves TEXT into FILE under the lock, waiting at most WAIT_MS
//   lock_check.exe dry-run FILE WAIT_MS        takes the lock as a dry run does
// Prints what happened on one line; exit status 0 done, 3 busy, 1 any other failure.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "base/error.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32_file_store.h"

namespace {

using quelvar::FileStore;
using quelvar::win32::to_utf8;

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

int run(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  const std::wstring mode = argv[1];
  const std::string file = to_utf8(argv[2]);
  quelvar::win32::Win32FileStore store;
  if (mode == L"hold") {
    const auto held = store.lock(file, FileStore::LockMode::Write);
    HANDLE signal = CreateFileW(argv[3], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    CloseHandle(signal);
    std::printf("holding\n");
    std::fflush(stdout);
    while (exists(argv[3])) Sleep(20);
    std::printf("released\n");
    return 0;
  }
  store.set_lock_wait(std::chrono::milliseconds(_wtoi(argv[3])));
  const auto began = GetTickCount64();
  if (mode == L"dry-run") {
    const auto held = store.lock(file, FileStore::LockMode::Read);
    std::printf("locked for reading after %llu ms\n", GetTickCount64() - began);
    return 0;
  }
  if (mode != L"save" || argc < 5) return 2;
  const auto held = store.lock(file, FileStore::LockMode::Write);
  store.replace(file, to_utf8(argv[4]));
  std::printf("saved after %llu ms\n", GetTickCount64() - began);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  try {
    return run(argc, argv);
  } catch (const quelvar::Error& e) {
    std::printf("%s\n", e.what());
    return std::string(e.what()).find("the file is busy") != std::string::npos ? 3 : 1;
  }
}
