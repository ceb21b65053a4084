; The uninstaller, uninstall.exe in the installation folder. Made as a program of its own rather
; than with WriteUninstaller: NSIS's uninstaller, started without _?=, copies itself to
; %TEMP%\~nsu*.tmp, starts the copy and ends at once with exit code 0, so the caller never learns
; the copy's answer (3 while Musterly runs) and a copy that refuses is left behind. This one
; always runs where it is, in the one process its caller started. Built by make-packages.sh,
; which passes VERSION, ICON, CLEANUP (the helper, uninstall_cleanup.cpp) and OUTFILE.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
SetDateSave off
RequestExecutionLevel user
ManifestDPIAware true
ManifestLongPathAware true

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "WordFunc.nsh"
!include "LogicLib.nsh"
!include "${__FILEDIR__}/musterly.nsh"

Name "Musterly"
Caption "Musterly Uninstall"
OutFile "${OUTFILE}"
ShowInstDetails nevershow
AutoCloseWindow true
BrandingText "Musterly ${VERSION}"

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "Musterly for Vek Qarn"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "Musterly for Vek Qarn uninstaller"
VIAddVersionKey /LANG=1033 "CompanyName" "the Musterly authors"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (c) 2026 the Musterly authors, MIT licence"

!define MUI_ICON "${ICON}"
!define MUI_PAGE_HEADER_TEXT "Uninstalling"
!define MUI_PAGE_HEADER_SUBTEXT "Please wait while Musterly is being removed."
!define MUI_INSTFILESPAGE_FINISHHEADER_TEXT "Musterly is removed"
!define MUI_INSTFILESPAGE_FINISHHEADER_SUBTEXT ""
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  SetShellVarContext current
  ; NSIS knows only "/S" as the silent switch; "/s", as Windows spells switches without regard
  ; to case, is one too, or a silent uninstall would wait on a message nobody sees. A word of
  ; its own, before or after others ("/s _?=..."): WordFind compares without regard to case.
  ${GetParameters} $R9
  ClearErrors
  ${WordFind} " $R9 " " /S " "E#" $R8
  ${IfNot} ${Errors}
    SetSilent silent
  ${EndIf}
  ; The installation is the folder this file is in, whatever _?= says (the registry's quiet
  ; command passes it, for NSIS's own uninstallers).
  StrCpy $INSTDIR $EXEDIR
  ; Held until this process ends, so no one can start a program before it is deleted.
  Push $INSTDIR
  Push "musterly.exe"
  Call Hold
  Pop $0
  Push $INSTDIR
  Push "musterly-cli.exe"
  Call Hold
  Pop $0
  ${IfNot} ${Silent}
  ${AndIf} ${Cmd} `MessageBox MB_OKCANCEL|MB_ICONQUESTION "Remove Musterly from $INSTDIR?" IDCANCEL`
    SetErrorLevel 1
    Quit
  ${EndIf}
FunctionEnd

; The running uninstaller's own file cannot be deleted, nor its folder removed, until its process
; has ended. A helper that outlives this process removes them, then the folders above that the
; installation made, each only when empty; cmd.exe starts the helper, waits for it and removes
; the helper's own folder. $R0: the record of the outermost folder the installation made.
Function RemoveOnceEnded
  ClearErrors
  GetTempFileName $R1
  Delete $R1
  SetOutPath $R1
  File "/oname=uninstall_cleanup.exe" "${CLEANUP}"
  ; The work goes in this process's environment, which the helper inherits: no other program
  ; can add to it, and no path passes through cmd.exe's parsing. The names are the helper's.
  System::Call "kernel32::GetCurrentProcessId() i .r2"
  System::Call 'kernel32::SetEnvironmentVariableW(w "MUSTERLY_UNINSTALLER", w "$2") i .r3'
  IntCmp $3 0 not_started
  System::Call 'kernel32::SetEnvironmentVariableW(w "MUSTERLY_INSTALL_FOLDER", w "$INSTDIR") i .r3'
  IntCmp $3 0 not_started
  System::Call 'kernel32::SetEnvironmentVariableW(w "MUSTERLY_MADE_FOLDER", w "$R0") i .r3'
  IntCmp $3 0 not_started
  ; The helper deletes this file once it holds this process; until then this process must not end.
  FileOpen $3 "$R1\waiting" w
  FileClose $3
  IfErrors not_started
  ; Started in %TEMP%: a process's starting folder cannot be removed while it runs.
  ${GetFileName} "$R1" $5
  SetOutPath $TEMP
  ExecShell "open" "$SYSDIR\cmd.exe" '/D /C start "" /wait "$5\uninstall_cleanup.exe" & rd /s /q "$5"' SW_HIDE
  IfErrors not_started
  StrCpy $2 0
  ${DoWhile} ${FileExists} "$R1\waiting"
    IntCmp $2 500 not_started
    Sleep 20
    IntOp $2 $2 + 1
  ${Loop}
  Return

  ; No helper: left to Windows for the next restart; the folder only if the installation made it.
  not_started:
  RMDir /r "$R1"
  Delete /REBOOTOK "$INSTDIR\uninstall.exe"
  StrCmp $R0 "" +2
    RMDir /REBOOTOK "$INSTDIR"
FunctionEnd

; Removes what the installer made and nothing else: a folder the user put files into stays, and
; so does a parent folder or key that holds anything else.
!macro RemoveFile NAME
  Delete "$INSTDIR\${NAME}"
!macroend

Section "Remove"
  ; The programs, deleted while held (see Hold), are gone at the latest when this process ends,
  ; before the helper removes the folder; uninstall.exe, running, is left to the helper.
  !insertmacro ForEachFile RemoveFile
  ReadRegStr $R0 HKCU "${UNINSTALL_KEY}" "MadeFolder"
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
  Call RemoveOnceEnded
SectionEnd
