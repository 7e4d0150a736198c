; The Hub's setup program, built by makensis (package-windows.sh stages the files beside it and
; gives VERSION and OUTFILE). /S installs silently; /P shows progress only; /R starts the Hub
; when done, with what follows /ARGS (as the Hub's own update asks).
; 64-bit, as the Hub: Wine and Windows on ARM need no 32-bit layer for it.
Target amd64-unicode
!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "x64.nsh"

Name "Halvane Hub"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Halvane Hub"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Halvane Hub"
VIAddVersionKey "CompanyName" "Halvane"
VIAddVersionKey "FileDescription" "Halvane Hub Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Copyright (C) 2026 Halvane. All rights reserved."

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\HalvaneHub"
!define MUI_ICON "icon.ico"
!define MUI_UNICON "icon.ico"

Var Passive

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!insertmacro MUI_PAGE_LICENSE "EULA.txt"
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/P" $R1
  ${IfNot} ${Errors}
    StrCpy $Passive "1"
  ${EndIf}
FunctionEnd

Function SkipWhenPassive
  ${If} $Passive == "1"
    Abort
  ${EndIf}
FunctionEnd

Section "Halvane Hub"
  ; A passive update runs unattended: its progress page closes by itself when done.
  ${If} $Passive == "1"
    SetAutoClose true
  ${EndIf}
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  ; The Hub may still be closing after it started this update.
  SetOverwrite try
  File "halvane-hub.exe"
  File "hubctl.exe"
  File "WebView2Loader.dll"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Halvane Hub.lnk" "$INSTDIR\halvane-hub.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Halvane Hub"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Halvane"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\halvane-hub.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/R" $R1
  ${IfNot} ${Errors}
    ClearErrors
    ${GetOptions} $R0 "/ARGS" $R2
    ${If} ${Errors}
      StrCpy $R2 ""
    ${EndIf}
    Exec '"$INSTDIR\halvane-hub.exe" $R2'
  ${EndIf}
SectionEnd

Function un.onInit
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\Halvane Hub.lnk"
  Delete "$INSTDIR\halvane-hub.exe"
  Delete "$INSTDIR\hubctl.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
