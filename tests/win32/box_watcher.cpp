// Runs a command and answers every message box titled with the given caption that appears while it
// runs: records the box's text, buttons and icon, prints one line for it, then presses its first
// button. With the null graphics driver the boxes exist and block exactly as on a desktop.
//   box_watcher.exe <caption> <timeout-ms> <program> [arguments...]
// Prints "box <n>: text='...' buttons='OK' icons=0" per box, in the order they appeared, and
// "watcher: exit <code>, boxes=<n>" at the end; exits 100 when the command did not finish in time.
#include <windows.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                    nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  }
  return out;
}

std::wstring window_text(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::wstring class_of(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

struct Box {
  std::wstring text;
  std::vector<std::wstring> buttons;
  HWND first_button = nullptr;
  int icons = 0;
};

struct Search {
  const wchar_t* caption;
  std::vector<HWND> found;
};

BOOL CALLBACK find_boxes(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<Search*>(context);
  if (IsWindowVisible(window) && class_of(window) == L"#32770" && window_text(window) == search->caption) {
    search->found.push_back(window);
  }
  return TRUE;
}

BOOL CALLBACK read_control(HWND control, LPARAM context) {
  auto* box = reinterpret_cast<Box*>(context);
  if (!IsWindowVisible(control)) return TRUE;
  const std::wstring kind = class_of(control);
  if (lstrcmpiW(kind.c_str(), L"Button") == 0) {
    if (!box->first_button) box->first_button = control;
    box->buttons.push_back(window_text(control));
  } else if (lstrcmpiW(kind.c_str(), L"Static") == 0) {
    const LONG style = GetWindowLongW(control, GWL_STYLE);
    if ((style & SS_TYPEMASK) == SS_ICON) {
      RECT r{};
      GetWindowRect(control, &r);
      if (SendMessageW(control, STM_GETICON, 0, 0) && r.right > r.left) ++box->icons;
    } else {
      const std::wstring text = window_text(control);
      if (!text.empty()) box->text = text;
    }
  }
  return TRUE;
}

std::wstring quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) {
    std::printf("usage: box_watcher <caption> <timeout-ms> <program> [arguments...]\n");
    return 2;
  }
  const wchar_t* caption = argv[1];
  const DWORD timeout = static_cast<DWORD>(_wtoi(argv[2]));
  std::wstring command;
  for (int i = 3; i < argc; ++i) {
    if (i > 3) command += L' ';
    command += quoted(argv[i]);
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::vector<wchar_t> line(command.begin(), command.end());
  line.push_back(L'\0');
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    std::printf("watcher: cannot start the command (error %lu)\n", GetLastError());
    return 2;
  }
  CloseHandle(process.hThread);

  std::set<HWND> answered;
  int boxes = 0;
  const DWORD start = GetTickCount();
  bool finished = false;
  while (GetTickCount() - start < timeout) {
    Search search{caption, {}};
    EnumWindows(find_boxes, reinterpret_cast<LPARAM>(&search));
    for (HWND window : search.found) {
      if (answered.count(window)) continue;
      Sleep(50);  // let the dialog finish creating its controls
      Box box;
      EnumChildWindows(window, read_control, reinterpret_cast<LPARAM>(&box));
      answered.insert(window);
      std::string buttons;
      for (const std::wstring& b : box.buttons) buttons += (buttons.empty() ? "" : ",") + utf8(b);
      std::printf("box %d: text='%s' buttons='%s' icons=%d\n", ++boxes, utf8(box.text).c_str(), buttons.c_str(),
                  box.icons);
      std::fflush(stdout);
      // Pressing the box's own first button, as a user would.
      const int id = box.first_button ? GetDlgCtrlID(box.first_button) : IDOK;
      PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(box.first_button));
    }
    if (WaitForSingleObject(process.hProcess, 20) == WAIT_OBJECT_0) {
      finished = true;
      break;
    }
  }
  DWORD code = 0;
  if (finished) {
    GetExitCodeProcess(process.hProcess, &code);
    std::printf("watcher: exit %lu, boxes=%d\n", code, boxes);
  } else {
    TerminateProcess(process.hProcess, 99);
    std::printf("watcher: TIMED OUT after %lu ms, boxes=%d\n", timeout, boxes);
  }
  std::fflush(stdout);
  CloseHandle(process.hProcess);
  return finished ? 0 : 100;
}
