; The Hub's setup program, built by makensis (package-windows.sh stages the files beside it;
; make-package.sh gives VERSION, OUTFILE, WEBVIEW2_NOTICE, WEBVIEW2_OLDEST (the oldest runtime the
; Hub works with, from its source) and, when the build has them,
; WEBVIEW2_BOOTSTRAPPER, the Evergreen bootstrapper run when the runtime is missing, and
; SIGN_UNINSTALLER). /S installs silently; /P shows progress only; /R starts the Hub when done,
; as the user at the desktop, with what follows /ARGS (as the Hub's own update asks).
; 64-bit, as the Hub: Wine and Windows on ARM need no 32-bit layer for it.
Target amd64-unicode
!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "TextFunc.nsh"
!include "WordFunc.nsh"
!include "x64.nsh"
!include "LogicLib.nsh"
!include "WinMessages.nsh"

Name "Halvane Hub"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Halvane Hub"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
; A signed release signs the uninstaller that the setup writes, too.
!ifdef SIGN_UNINSTALLER
  !uninstfinalize '${SIGN_UNINSTALLER} "%1"' = 0
!endif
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
; The runtime's EdgeUpdate client key: machine-wide in the 32-bit view, or per user.
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define HUB_WINDOW_CLASS "HalvaneHubMainWindow"

Var Passive
Var Notice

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

; Shows $Notice and also writes it to the standard output, where a script that runs the setup
; silently reads it.
Function Tell
  DetailPrint $Notice
  System::Call 'kernel32::GetStdHandle(i -11) p.r9'
  ${If} $9 P<> 0
  ${AndIf} $9 P<> -1
    FileWrite $9 "$Notice$\r$\n"
  ${EndIf}
  MessageBox MB_OK|MB_ICONEXCLAMATION $Notice /SD IDOK
FunctionEnd

; $R8 is "1" when the value in $R7 names a runtime of WEBVIEW2_OLDEST or newer.
Function WebView2NewEnough
  StrCpy $R8 ""
  ${If} $R7 != ""
  ${AndIf} $R7 != "0.0.0.0"
    ${VersionCompare} $R7 "${WEBVIEW2_OLDEST}" $R5
    ${If} $R5 != "2"
      StrCpy $R8 "1"
    ${EndIf}
  ${EndIf}
FunctionEnd

; $R8 is "1" when a WebView2 Runtime new enough for the Hub is installed for the machine or for
; this user.
Function WebView2Present
  SetRegView 32
  ReadRegStr $R7 HKLM "SOFTWARE\${WEBVIEW2_CLIENT}" "pv"
  SetRegView 64
  Call WebView2NewEnough
  ${If} $R8 != "1"
    ReadRegStr $R7 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
    Call WebView2NewEnough
  ${EndIf}
FunctionEnd

; The Hub cannot start without the runtime: the bootstrapper given to the build installs it;
; without one the user is told where to get it, and the Hub is installed all the same.
Function EnsureWebView2
  Call WebView2Present
  ${If} $R8 == "1"
    Return
  ${EndIf}
!ifdef WEBVIEW2_BOOTSTRAPPER
  DetailPrint "Installing the Microsoft Edge WebView2 Runtime"
  InitPluginsDir
  File "/oname=$PLUGINSDIR\MicrosoftEdgeWebview2Setup.exe" "${WEBVIEW2_BOOTSTRAPPER}"
  ExecWait '"$PLUGINSDIR\MicrosoftEdgeWebview2Setup.exe" /silent /install'
  Call WebView2Present
  ${If} $R8 == "1"
    Return
  ${EndIf}
!endif
  StrCpy $Notice "${WEBVIEW2_NOTICE}"
  Call Tell
FunctionEnd

; $R8 is "1" when no installed program file is held open by a running program.
Function HubFilesFree
  StrCpy $R8 "1"
  ${ForEach} $R7 0 2 + 1
    ${Select} $R7
      ${Case} 0
        StrCpy $R6 "$INSTDIR\halvane-hub.exe"
      ${Case} 1
        StrCpy $R6 "$INSTDIR\hubctl.exe"
      ${Case} 2
        StrCpy $R6 "$INSTDIR\WebView2Loader.dll"
    ${EndSelect}
    ${If} ${FileExists} $R6
      ClearErrors
      FileOpen $R5 $R6 a
      ${If} ${Errors}
        StrCpy $R8 ""
      ${Else}
        FileClose $R5
      ${EndIf}
    ${EndIf}
  ${Next}
FunctionEnd

; A running Hub holds its files: each of its windows is asked once to close, as the user would
; close it, and the setup waits up to 15 s for the files to be free (the Hub may still be closing
; after it started this update). A Hub that stays stops the setup: it must never report success
; with the old program left in place.
Function CloseRunningHub
  ${ForEach} $R4 1 75 + 1
    Call HubFilesFree
    ${If} $R8 == "1"
      Return
    ${EndIf}
    ${If} $R4 == 1
      FindWindow $R3 "${HUB_WINDOW_CLASS}"
      ${DoWhile} $R3 <> 0
        System::Call 'user32::PostMessageW(p $R3, i ${WM_CLOSE}, p 0, p 0)'
        FindWindow $R3 "${HUB_WINDOW_CLASS}" "" 0 $R3
      ${Loop}
    ${EndIf}
    Sleep 200
  ${Next}
  StrCpy $Notice "Halvane Hub is still running and did not close. Close Halvane Hub, then run this setup again."
  Call Tell
  SetErrorLevel 2
  Abort
FunctionEnd

Section "Halvane Hub"
  ; A passive update runs unattended: its progress page closes by itself when done.
  ${If} $Passive == "1"
    SetAutoClose true
  ${EndIf}
  SetShellVarContext all
  Call CloseRunningHub
  Call EnsureWebView2
  SetOutPath "$INSTDIR"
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
    Call StartHub
  ${EndIf}
SectionEnd

; Starts the Hub again after an update with what follows /ARGS, as written: the Hub's own update
; quotes each argument for a Windows command line, and GetOptions would take off an outer pair of
; quotes and stop at a "/". This setup runs as administrator; hubctl starts the Hub as the user at
; the desktop, or tells why it did not, and never starts it elevated.
Function StartHub
  ${GetParameters} $R0
  StrCpy $R2 ""
  StrLen $R3 $R0
  ${ForEach} $R4 0 $R3 + 1
    StrCpy $R5 $R0 5 $R4
    ${If} $R5 == "/ARGS"
      IntOp $R4 $R4 + 5
      StrCpy $R2 $R0 "" $R4
      ${ExitFor}
    ${EndIf}
  ${Next}
  nsExec::ExecToStack '"$INSTDIR\hubctl.exe" start-hub $R2'
  Pop $R6
  Pop $R7
  ${If} $R6 != "0"
    ${TrimNewLines} $R7 $R7
    StrCpy $Notice "Halvane Hub was updated but not started: $R7$\r$\nStart it from the Start menu."
    Call Tell
  ${EndIf}
FunctionEnd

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
