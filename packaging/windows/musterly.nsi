; The Windows installer: per user, no administrator rights. Built by make-packages.sh, which
; passes VERSION, STAGE (the folder holding the four files), ICON, SIZE_KB and OUTFILE.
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
  ; the command returns once everything is removed, with the uninstaller's own exit code, and
  ; leaves no temporary folder.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Removes what the installer made and nothing else: a folder the user put files into stays, and
; so does a parent folder or key that holds anything else.
Section "Uninstall"
  Delete "$INSTDIR\musterly.exe"
  Delete "$INSTDIR\musterly-cli.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  ; Run in place, Windows keeps the running uninstaller's file until the next restart.
  Delete /REBOOTOK "$INSTDIR\uninstall.exe"
  RMDir /REBOOTOK "$INSTDIR"
  ; The folders above it that the installation made, when they are left empty.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "MadeFolder"
  StrCpy $1 "$INSTDIR"
  parents_loop:
    StrCmp $0 "" parents_done
    StrCmp $1 $0 parents_done
    ${un.GetParent} "$1" $1
    StrCmp $1 "" parents_done
    RMDir /REBOOTOK "$1"
    Goto parents_loop
  parents_done:
  Delete "$SMPROGRAMS\Musterly.lnk"
  DeleteRegKey HKCU "${FOLDER_VERB}"
  DeleteRegKey HKCU "${BACKGROUND_VERB}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The keys above them that writing made, where nothing else is in them.
  DeleteRegKey /ifempty HKCU "Software\Classes\Directory\shell"
  DeleteRegKey /ifempty HKCU "Software\Classes\Directory\Background\shell"
  DeleteRegKey /ifempty HKCU "Software\Classes\Directory\Background"
  DeleteRegKey /ifempty HKCU "Software\Classes\Directory"
SectionEnd
