; The Windows installer: per user, no administrator rights. Built by make-packages.sh, which
; passes VERSION, STAGE (the folder holding the four files), ICON, UNINSTALLER (uninstall.exe,
; made from uninstall.nsi), SIZE_KB and OUTFILE.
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
!include "${__FILEDIR__}/musterly.nsh"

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
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_NOAUTOCLOSE
!define MUI_FINISHPAGE_TEXT "Musterly is installed. Start it from the Start menu, or right-click a mod folder in Explorer and choose Open with Musterly.$\r$\n$\r$\nREADME.txt in its folder tells how to use it."
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_LANGUAGE "English"

; A running Musterly: asked to be closed; with /S the run ends at once, changing nothing, with
; exit code 3.
Function .onInit
  SetShellVarContext current
  running_check:
    FindWindow $0 "${WINDOW_CLASS}"
    StrCmp $0 0 running_done
    IfSilent running_quit
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Musterly is running. Please close it, then press Retry." IDRETRY running_check
  running_quit:
    SetErrorLevel 3
    Quit
  running_done:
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
  File "/oname=uninstall.exe" "${UNINSTALLER}"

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
  ; The uninstaller always runs in place and returns once everything is removed but its own file
  ; and folder (see uninstall.nsi); _?= is what NSIS's own uninstallers take to do so, and stays
  ; for the scripts that pass it.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd
