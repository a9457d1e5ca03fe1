; The Windows installer: the programs of the portable folder (scripts/windows-build.sh,
; vimora-windows), for the current user or for all users, with a Start-menu shortcut and
; an entry in Apps & Features whose uninstaller removes what was installed.
;   makensis -DVERSION=1.0.0.1 -DSHIP=DIR -DFILES=files.nsh -DUNFILES=unfiles.nsh
;            -DOUTFILE=vimora-VERSION-setup.exe vimora.nsi
; files.nsh and unfiles.nsh list the folder's files (written by windows-build.sh), so the
; uninstaller deletes those files by name and leaves anything the user put beside them.
; Command line (besides NSIS's /S and /D=DIR):
;   setup.exe /CurrentUser | /AllUsers       the install mode (default: the current user,
;                                           or the mode of an earlier install)
;   uninstall.exe /REMOVESETTINGS           also remove the settings (%APPDATA%\pelasi.ini)
;                                           and the copied GIF (%LOCALAPPDATA%\Vimora); in
;                                           the dialog, the component "Settings"
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true
RequestExecutionLevel user

!define APP "Vimora"
!define PUBLISHER "The Vimora developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vimora"

Name "${APP}"
OutFile "${OUTFILE}"
VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "${APP}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "Copyright (C) 2026 The Vimora developers"
VIAddVersionKey "FileDescription" "${APP} setup"

!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_INSTALLMODE_DEFAULT_CURRENTUSER
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR "${APP}"
; An earlier install's mode and folder are offered again.
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "InstallLocation"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallLocation"
!include MultiUser.nsh
!include MUI2.nsh
!include FileFunc.nsh

!define MUI_FINISHPAGE_RUN "$INSTDIR\vimora.exe"

!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  !insertmacro MULTIUSER_INIT
FunctionEnd

Section "Vimora" SecProgram
  SectionIn RO
  !include "${FILES}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\vimora.exe"

  ; SHCTX: HKCU for the current user, HKLM for all users (MultiUser's mode).
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vimora.exe"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" \
    '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" \
    '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "un.Vimora" UnSecProgram
  SectionIn RO
  Delete "$SMPROGRAMS\${APP}.lnk"
  !include "${UNFILES}"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: what the user put there stays.
  RMDir "$INSTDIR"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
SectionEnd

; The settings are the user's own, also in an install for all users.
Section /o "un.Settings" SecSettings
  SetShellVarContext current
  Delete "$APPDATA\pelasi.ini"
  RMDir /r "$LOCALAPPDATA\Vimora"
SectionEnd

; After the sections: it selects one by its index.
Function un.onInit
  !insertmacro MULTIUSER_UNINIT
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVESETTINGS" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecSettings} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

LangString DESC_SETTINGS ${LANG_SIMPCHINESE} "同时删除设置 (%APPDATA%\pelasi.ini) 和复制的GIF"
LangString DESC_SETTINGS ${LANG_ENGLISH} "Also remove the settings (%APPDATA%\pelasi.ini) and the copied GIF"
!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecSettings} $(DESC_SETTINGS)
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END
