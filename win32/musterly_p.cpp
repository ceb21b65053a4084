// Program start on Windows: the command line, the main window and the message loop.
#include <windows.h>

#include <commctrl.h>

#include "win32/command_line.h"
#include "win32/layout.h"
#include "win32/musterly_u.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show_command) {
  const win32::CommandLine command_line = win32::ParseCommandLine(win32::ProcessArguments());
  if (!command_line.message.empty()) {
    ::MessageBoxW(nullptr, command_line.message.c_str(), win32::kTitle, MB_OK | MB_SETFOREGROUND);
  }
  if (!command_line.start_window) return 0;
  // A drive without its disk, opened in the folder list, lists nothing instead of asking for
  // the disk in a box of the system's.
  ::SetErrorMode(SEM_FAILCRITICALERRORS);
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);
  int status = 0;
  {
    win32::TForm1 Form1(instance, command_line.folder);
    Form1.Show(show_command);
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
      if (!Form1.HandleKey(message)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
      }
    }
    status = static_cast<int>(message.wParam);
  }
  return status;
}
