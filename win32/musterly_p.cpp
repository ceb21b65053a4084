// Program start on Windows: the main window and the message loop, nothing else.
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

#include "win32/musterly_u.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show_command) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);
  // For the accessibility service that names the fields.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int status = 0;
  {
    win32::TForm1 Form1(instance);
    Form1.Show(show_command);
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
      // Tab, Shift+Tab and the arrow keys move between the controls as in a dialog.
      if (!::IsDialogMessageW(Form1.hwnd(), &message)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
      }
    }
    status = static_cast<int>(message.wParam);
  }
  if (SUCCEEDED(com)) ::CoUninitialize();
  return status;
}
