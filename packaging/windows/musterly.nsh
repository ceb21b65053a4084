; What the installer and the uninstaller both name: the registry keys the installation writes,
; its files, and how a running Musterly is found.
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Musterly"
!define FOLDER_VERB "Software\Classes\Directory\shell\Musterly"
!define BACKGROUND_VERB "Software\Classes\Directory\Background\shell\Musterly"

; The files the installer puts into the installation folder, each given to MACRO; nothing else
; is put there, and the uninstall removes these alone.
!macro ForEachFile MACRO
  !insertmacro ${MACRO} "musterly.exe"
  !insertmacro ${MACRO} "musterly-cli.exe"
  !insertmacro ${MACRO} "README.txt"
  !insertmacro ${MACRO} "LICENSE.txt"
  !insertmacro ${MACRO} "uninstall.exe"
!macroend

; Holds the program file FOLDER\NAME (NAME on top of the stack, FOLDER under it) and leaves the
; handle on the stack, 0 when there is nothing to hold: the file opened for writing, sharing
; only deletion, which Windows refuses while the program runs from it (or another program keeps
; it open). While the handle is open no one can start the program, and the file can still be
; renamed or deleted. In use: asked to be closed; with /S the run ends at once with exit code 3,
; so the caller must not have changed anything yet. No such file, or one only Delete can tell
; about (a read-only one, which Delete removes): nothing held.
Function Hold
  Exch $R0
  Exch
  Exch $R1
  Push $0
  Push $1
  ${Do}
    System::Call 'kernel32::CreateFileW(w "$R1\$R0", i 0x40000000, i 4, p 0, i 3, i 0, p 0) p .r0 ?e'
    Pop $1
    ${If} $0 != -1
      ${Break}
    ${EndIf}
    ; Anything but ERROR_SHARING_VIOLATION or ERROR_LOCK_VIOLATION: not in use.
    ${If} $1 != 32
    ${AndIf} $1 != 33
      StrCpy $0 0
      ${Break}
    ${EndIf}
    ${If} ${Silent}
      SetErrorLevel 3
      Quit
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Musterly is running ($R0 is in use). Please close it, then press Retry." IDRETRY retry
    SetErrorLevel 3
    Quit
    retry:
  ${Loop}
  Pop $1
  Exch $0
  Exch
  Pop $R1
  Exch
  Pop $R0
FunctionEnd
