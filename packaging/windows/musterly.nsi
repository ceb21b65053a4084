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
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE FolderChosen
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_LANGUAGE "English"

; An install changes nothing until it knows it can finish, and then replaces every file or none:
;   - the folder must be new, empty or the installation's own, so nothing of the user's is
;     overwritten, and the uninstall, removing the installer's files, removes nothing of theirs;
;   - a running Musterly of the installation (held, see Hold) ends the run with exit code 3;
;   - an installation in another folder is moved: its own uninstaller removes it, so one
;     installation and one entry in Installed apps are left;
;   - the new files are written beside the old ones ("NAME.new") and only then put in their
;     place, the old ones kept ("NAME.old") until all are.
; Refused for any other reason, nothing installed: exit code 2.

Function .onInit
  SetShellVarContext current
FunctionEnd

; The folder of the installation in Installed apps, or "" when there is none.
Function InstalledIn
  Push $0
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  Exch $0
FunctionEnd

; Why Musterly cannot go into $INSTDIR, or "": a folder that exists must be empty or the
; installation's own.
Function FolderRefusal
  Push $0
  Push $1
  Push $2
  Call InstalledIn
  Pop $0
  StrCpy $2 ""
  ${If} $0 != $INSTDIR
  ${AndIf} ${FileExists} "$INSTDIR"
    ${IfNot} ${FileExists} "$INSTDIR\*.*"
      StrCpy $2 "it is a file."
    ${Else}
      FindFirst $0 $1 "$INSTDIR\*"
      ${DoWhile} $1 != ""
        ${If} $1 != "."
        ${AndIf} $1 != ".."
          ${Break}
        ${EndIf}
        FindNext $0 $1
      ${Loop}
      FindClose $0
      ${If} $1 != ""
        StrCpy $2 "it already holds other files, which the install could overwrite and the uninstall remove."
      ${EndIf}
    ${EndIf}
  ${EndIf}
  StrCmp $2 "" +2
    StrCpy $2 "Musterly cannot be installed into $INSTDIR: $2$\r$\n$\r$\nPlease choose a new or empty folder."
  Pop $1
  Exch
  Pop $0
  Exch $2
FunctionEnd

; The folder of an installation elsewhere, which this install moves, or "".
Function OtherInstallation
  Push $0
  Call InstalledIn
  Pop $0
  ${If} $0 == $INSTDIR
  ${OrIfNot} ${FileExists} "$0\uninstall.exe"
    StrCpy $0 ""
  ${EndIf}
  Exch $0
FunctionEnd

; The folder page: the user is told of a refusal, or a move, and may choose another folder.
Function FolderChosen
  Call FolderRefusal
  Pop $0
  ${If} $0 != ""
    MessageBox MB_OK|MB_ICONEXCLAMATION "$0"
    Abort
  ${EndIf}
  Call OtherInstallation
  Pop $0
  ${If} $0 != ""
    MessageBox MB_OKCANCEL|MB_ICONQUESTION "Musterly is installed in $0.$\r$\n$\r$\nIt will be moved to $INSTDIR; files you put in its folder stay there." IDOK +2
    Abort
  ${EndIf}
FunctionEnd

; Ends the run with exit code 2 and the reason on the stack, shown unless silent.
Function Refuse
  Exch $0
  IfSilent +2
    MessageBox MB_OK|MB_ICONEXCLAMATION "$0"
  SetErrorLevel 2
  Quit
FunctionEnd

!macro Stage NAME
  !if "${NAME}" == "uninstall.exe"
    File "/oname=${NAME}.new" "${UNINSTALLER}"
  !else
    File "/oname=${NAME}.new" "${STAGE}/${NAME}"
  !endif
!macroend
!macro Unstage NAME
  Delete "$INSTDIR\${NAME}.new"
!macroend
; The new file in the old one's place, the old one kept as NAME.old; $R9 is set at the first
; failure, after which nothing more is moved.
!macro PutInPlace NAME
  ${If} $R9 == ""
    Delete "$INSTDIR\${NAME}.old"
    ClearErrors
    ${If} ${FileExists} "$INSTDIR\${NAME}"
      Rename "$INSTDIR\${NAME}" "$INSTDIR\${NAME}.old"
    ${EndIf}
    ; IfErrors, which ${Errors} is, clears the flag it reads.
    ${IfNot} ${Errors}
      Rename "$INSTDIR\${NAME}.new" "$INSTDIR\${NAME}"
      ${If} ${Errors}
        StrCpy $R9 "${NAME}"
      ${EndIf}
    ${Else}
      StrCpy $R9 "${NAME}"
    ${EndIf}
  ${EndIf}
!macroend
; Undoes PutInPlace, told by the files left what it did: with NAME.new still there it moved at
; most the old file aside; without, it moved the new one in, over an old one or none.
!macro TakeBack NAME
  ${If} ${FileExists} "$INSTDIR\${NAME}.new"
    Delete "$INSTDIR\${NAME}.new"
  ${Else}
    Delete "$INSTDIR\${NAME}"
  ${EndIf}
  ${If} ${FileExists} "$INSTDIR\${NAME}.old"
    Rename "$INSTDIR\${NAME}.old" "$INSTDIR\${NAME}"
  ${EndIf}
!macroend
!macro RemoveOld NAME
  Delete /REBOOTOK "$INSTDIR\${NAME}.old"
!macroend

; Removes the folders this install made ($R5 the outermost, "" for none), each only when empty.
Function RemoveMade
  Push $0
  ; Out of the folder: the current one cannot be removed.
  SetOutPath "$TEMP"
  StrCpy $0 "$INSTDIR"
  ${If} $R5 != ""
    ${Do}
      RMDir "$0"
      ${If} $0 == $R5
        ${Break}
      ${EndIf}
      ${GetParent} "$0" $0
    ${LoopUntil} $0 == ""
  ${EndIf}
  Pop $0
FunctionEnd

Section "Musterly"
  Call FolderRefusal
  Pop $0
  ${If} $0 != ""
    Push $0
    Call Refuse
  ${EndIf}
  ; The programs in the folder, held until they are replaced; those of an installation elsewhere
  ; are its uninstaller's to hold.
  Push "$INSTDIR"
  Push "musterly.exe"
  Call Hold
  Pop $R1
  Push "$INSTDIR"
  Push "musterly-cli.exe"
  Call Hold
  Pop $R2
  Call OtherInstallation
  Pop $R8

  ; The outermost folder this installation makes, for the uninstaller to remove once empty; an
  ; earlier installation's record stands.
  StrCpy $0 "$INSTDIR"
  StrCpy $R5 ""
  made_loop:
    IfFileExists "$0\*.*" made_done
    StrCpy $R5 "$0"
    ${GetParent} "$0" $0
    StrCmp $0 "" made_done made_loop
  made_done:

  SetOutPath "$INSTDIR"
  ClearErrors
  !insertmacro ForEachFile Stage
  ${If} ${Errors}
    !insertmacro ForEachFile Unstage
    Call RemoveMade
    Push "Musterly could not be written into $INSTDIR: the disk may be full, or the folder not writable for you. Nothing was changed."
    Call Refuse
  ${EndIf}

  ; The installation elsewhere, removed by its own uninstaller: it refuses, changing nothing,
  ; while one of its programs runs.
  ${If} $R8 != ""
    ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "QuietUninstallString"
    StrCpy $1 ""
    ClearErrors
    ExecWait $0 $1
    ${If} ${Errors}
    ${OrIf} $1 != 0
      !insertmacro ForEachFile Unstage
      Call RemoveMade
      ${If} $1 == 3
        IfSilent +2
          MessageBox MB_OK|MB_ICONEXCLAMATION "Musterly is running from $R8. Please close it, then install again. Nothing was changed."
        SetErrorLevel 3
        Quit
      ${EndIf}
      Push "The installation in $R8 could not be removed (exit code $1). Nothing was changed."
      Call Refuse
    ${EndIf}
  ${EndIf}

  StrCpy $R9 ""
  !insertmacro ForEachFile PutInPlace
  ${If} $R9 != ""
    !insertmacro ForEachFile TakeBack
    Call RemoveMade
    Push "$INSTDIR\$R9 could not be replaced; another program may be using it. Nothing was changed."
    Call Refuse
  ${EndIf}
  ; The old programs, now NAME.old, let go of and deleted.
  System::Call 'kernel32::CloseHandle(p $R1)'
  System::Call 'kernel32::CloseHandle(p $R2)'
  !insertmacro ForEachFile RemoveOld
  StrCmp $R5 "" +2
    WriteRegStr HKCU "${UNINSTALL_KEY}" "MadeFolder" "$R5"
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
