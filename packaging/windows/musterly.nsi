; The Windows installer: per user, no administrator rights. Built by make-packages.sh, which
; passes VERSION, STAGE (the folder holding the four files), ICON, CLEANUP (the uninstaller's
; helper, uninstall_cleanup.cpp), SIZE_KB and OUTFILE.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
; No build times in the installer, so two builds of one commit are the same bytes.
SetDateSave off
RequestExecutionLevel user
ManifestDPIAware true
ManifestLongPathAware true

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Musterly"
!define FOLDER_VERB "Software\Classes\Directory\shell\Musterly"
!define BACKGROUND_VERB "Software\Classes\Directory\Background\shell\Musterly"
; The main window's class: a running Musterly holds its files open.
!define WINDOW_CLASS "MusterlyForm1"

Name "Musterly"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Musterly"
; An earlier installation's folder, unless /D= names another.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow
BrandingText "Musterly ${VERSION}"

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "Musterly for Vek Qarn"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "Musterly for Vek Qarn setup"
VIAddVersionKey /LANG=1033 "CompanyName" "the Musterly authors"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (c) 2026 the Musterly authors, MIT licence"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_NOAUTOCLOSE
!define MUI_FINISHPAGE_TEXT "Musterly is installed. Start it from the Start menu, or right-click a mod folder in Explorer and choose Open with Musterly.$\r$\n$\r$\nREADME.txt in its folder tells how to use it."
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; A running Musterly: asked to be closed; with /S the run ends at once, changing nothing, with
; exit code 3.
!macro REFUSE_WHILE_RUNNING
  running_check:
    FindWindow $0 "${WINDOW_CLASS}"
    StrCmp $0 0 running_done
    IfSilent running_quit
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Musterly is running. Please close it, then press Retry." IDRETRY running_check
  running_quit:
    SetErrorLevel 3
    Quit
  running_done:
!macroend

Function .onInit
  SetShellVarContext current
  !insertmacro REFUSE_WHILE_RUNNING
FunctionEnd

Function un.onInit
  SetShellVarContext current
  !insertmacro REFUSE_WHILE_RUNNING
FunctionEnd

Section "Musterly"
  ; The outermost folder this installation makes, for the uninstaller to remove once empty; an
  ; earlier installation's record stands.
  StrCpy $0 "$INSTDIR"
  StrCpy $1 ""
  made_loop:
    IfFileExists "$0\*.*" made_done
    StrCpy $1 "$0"
    ${GetParent} "$0" $0
    StrCmp $0 "" made_done made_loop
  made_done:
  StrCmp $1 "" +2
    WriteRegStr HKCU "${UNINSTALL_KEY}" "MadeFolder" "$1"
  SetOutPath "$INSTDIR"
  File "${STAGE}/musterly.exe"
  File "${STAGE}/musterly-cli.exe"
  File "${STAGE}/README.txt"
  File "${STAGE}/LICENSE.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The shortcut starts in Documents: the folder list opens in the working directory.
  SetOutPath "$DOCUMENTS"
  CreateShortcut "$SMPROGRAMS\Musterly.lnk" "$INSTDIR\musterly.exe" "" "$INSTDIR\musterly.exe" 0 \
    SW_SHOWNORMAL "" "Edit the unit caps of a mod"
  SetOutPath "$INSTDIR"

  ; "Open with Musterly" on a folder, and on the background of an open folder.
  WriteRegStr HKCU "${FOLDER_VERB}" "" "Open with Musterly"
  WriteRegStr HKCU "${FOLDER_VERB}" "Icon" "$INSTDIR\musterly.exe,0"
  WriteRegStr HKCU "${FOLDER_VERB}\command" "" '"$INSTDIR\musterly.exe" "%1"'
  WriteRegStr HKCU "${BACKGROUND_VERB}" "" "Open with Musterly"
  WriteRegStr HKCU "${BACKGROUND_VERB}" "Icon" "$INSTDIR\musterly.exe,0"
  WriteRegStr HKCU "${BACKGROUND_VERB}\command" "" '"$INSTDIR\musterly.exe" "%V"'

  ; The entry in Installed apps.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Musterly"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "the Musterly authors"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\musterly.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "https://musterly.org/"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  ; Run in place (_?=), not from a copy in %TEMP% that the first process starts and leaves: so
  ; the command returns once everything is removed but the uninstaller's own file and folder
  ; (see un.RemoveOnceEnded), with the uninstaller's own exit code.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The running uninstaller's own file cannot be deleted, nor its folder removed, until its process
; has ended: run in place (_?=), that is uninstall.exe in the installation folder; run as NSIS's
; copy in %TEMP% (without _?=), the copy and its ~nsu folder. A helper that outlives this process
; removes them, then the folders above that the installation made, each only when empty; cmd.exe
; starts the helper, waits for it and removes the helper's own folder. $R0: the outermost folder
; the installation made, or "".
!macro FOR_EACH_MADE_FOLDER ACTION
  ; $4: the installation folder, then each parent up to $R0.
  StrCpy $4 "$INSTDIR"
  ${Do}
    ${ACTION}
    ${If} $R0 == ""
    ${OrIf} $4 == $R0
      ${Break}
    ${EndIf}
    ${un.GetParent} "$4" $4
  ${LoopUntil} $4 == ""
!macroend

Function un.RemoveOnceEnded
  ; The helper and its job (see uninstall_cleanup.cpp) in a new folder of their own in %TEMP%.
  ClearErrors
  GetTempFileName $R1
  Delete $R1
  SetOutPath $R1
  File "/oname=uninstall_cleanup.exe" "${CLEANUP}"
  System::Call "kernel32::GetCurrentProcessId() i .r2"
  FileOpen $3 "$R1\job.txt" w
  FileWriteUTF16LE /BOM $3 "wait $2$\r$\n"
  FileWriteUTF16LE $3 "delete $INSTDIR\uninstall.exe$\r$\n"
  ${un.GetParent} "$EXEDIR" $4
  ${un.GetFileName} "$EXEDIR" $5
  StrCpy $5 $5 4
  ${If} $4 == $TEMP
  ${AndIf} $5 == "~nsu"
    FileWriteUTF16LE $3 "delete $EXEPATH$\r$\n"
    FileWriteUTF16LE $3 "rmdir $EXEDIR$\r$\n"
  ${EndIf}
  !insertmacro FOR_EACH_MADE_FOLDER 'FileWriteUTF16LE $3 "rmdir $4$\r$\n"'
  FileClose $3
  IfErrors not_started
  ; Started in %TEMP%: a process's starting folder cannot be removed while it runs.
  ${un.GetFileName} "$R1" $5
  SetOutPath $TEMP
  ExecShell "open" "$SYSDIR\cmd.exe" '/D /C start "" /wait "$5\uninstall_cleanup.exe" & rd /s /q "$5"' SW_HIDE
  IfErrors not_started
  ; The helper deletes the job once it holds this process; until then this process must not end.
  StrCpy $2 0
  ${DoWhile} ${FileExists} "$R1\job.txt"
    IntCmp $2 500 not_started
    Sleep 20
    IntOp $2 $2 + 1
  ${Loop}
  Return

  ; No helper: left to Windows for the next restart.
  not_started:
  RMDir /r "$R1"
  Delete /REBOOTOK "$INSTDIR\uninstall.exe"
  !insertmacro FOR_EACH_MADE_FOLDER 'RMDir /REBOOTOK "$4"'
FunctionEnd

; Removes what the installer made and nothing else: a folder the user put files into stays, and
; so does a parent folder or key that holds anything else.
Section "Uninstall"
  Delete "$INSTDIR\musterly.exe"
  Delete "$INSTDIR\musterly-cli.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  ; The folders above it that the installation made, removed last, when they are left empty; a
  ; record that is not the folder or one above it (an older installation's elsewhere) is not.
  ReadRegStr $R0 HKCU "${UNINSTALL_KEY}" "MadeFolder"
  StrLen $0 $R0
  StrCpy $1 "$INSTDIR\" $0
  StrCpy $2 "$INSTDIR\" 1 $0
  ${If} $1 != $R0
  ${OrIf} $2 != "\"
    StrCpy $R0 ""
  ${EndIf}
  Delete "$SMPROGRAMS\Musterly.lnk"
  DeleteRegKey HKCU "${FOLDER_VERB}"
  DeleteRegKey HKCU "${BACKGROUND_VERB}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The keys above them that writing made, where nothing else is in them.
  DeleteRegKey /ifempty HKCU "Software\Classes\Directory\shell"
  DeleteRegKey /ifempty HKCU "Software\Classes\Directory\Background\shell"
  DeleteRegKey /ifempty HKCU "Software\Classes\Directory\Background"
  DeleteRegKey /ifempty HKCU "Software\Classes\Directory"
  ; Last, so that the helper finds everything else done.
  Call un.RemoveOnceEnded
SectionEnd
