; The Windows installer, built on Linux with makensis. Defines passed by res/windows/CMakeLists.txt:
; VERSION (a.b.c.d), STAGE (the folder with the files to install), OUTFILE, WIN64 (when 64-bit).
Unicode true
!ifdef WIN64
; A 64-bit installer for the 64-bit program: no registry or folder redirection to think about.
Target amd64-unicode
!endif
!include "x64.nsh"

!define PRODUCT "Quillmoor Excel Restorix"
!define PUBLISHER "Quillmoor"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\sheetmend"
!define APP_KEY "Software\Classes\Applications\sheetmend.exe"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
!ifdef WIN64
InstallDir "$PROGRAMFILES64\${PUBLISHER}\sheetmend"
!else
InstallDir "$PROGRAMFILES\${PUBLISHER}\sheetmend"
!endif
VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey "LegalCopyright" "Copyright (C) 2019-2024 ${PUBLISHER}"

LicenseData "${STAGE}\LICENSE.txt"
Page license
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

!macro OpenWith EXT
  WriteRegStr HKLM "${APP_KEY}\SupportedTypes" "${EXT}" ""
  WriteRegStr HKLM "Software\Classes\${EXT}\OpenWithList\sheetmend.exe" "" ""
!macroend
!macro NoOpenWith EXT
  DeleteRegKey HKLM "Software\Classes\${EXT}\OpenWithList\sheetmend.exe"
  DeleteRegKey /ifempty HKLM "Software\Classes\${EXT}\OpenWithList"
  DeleteRegKey /ifempty HKLM "Software\Classes\${EXT}"
!macroend

Function .onInit
!ifdef WIN64
  ${IfNot} ${RunningX64}
    MessageBox MB_OK|MB_ICONSTOP "This is the 64-bit ${PRODUCT}; this Windows is 32-bit. Use the 32-bit installer."
    Abort
  ${EndIf}
  SetRegView 64
!endif
FunctionEnd

Function un.onInit
!ifdef WIN64
  SetRegView 64
!endif
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  File "${STAGE}\sheetmend.exe"
  File "${STAGE}\sheetmend-engine.dll"
  File "${STAGE}\sheetmend-cli.exe"
  File "${STAGE}\libcratekit.dll"
  File "${STAGE}\LICENSE.txt"
  File "${STAGE}\THIRD-PARTY-NOTICES.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  SetShellVarContext all
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\sheetmend.exe"

  ; "Open with" for the Office types, without taking over their default program.
  WriteRegStr HKLM "${APP_KEY}" "FriendlyAppName" "${PRODUCT}"
  WriteRegStr HKLM "${APP_KEY}\shell\open\command" "" '"$INSTDIR\sheetmend.exe" "%1"'
  WriteRegStr HKLM "${APP_KEY}\DefaultIcon" "" "$INSTDIR\sheetmend.exe,0"
  !insertmacro OpenWith ".xlsx"
  !insertmacro OpenWith ".docx"
  !insertmacro OpenWith ".pptx"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\sheetmend.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  ; Only what the installer put there: a folder the user chose may hold other files.
  Delete "$INSTDIR\sheetmend.exe"
  Delete "$INSTDIR\sheetmend-engine.dll"
  Delete "$INSTDIR\sheetmend-cli.exe"
  Delete "$INSTDIR\libcratekit.dll"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  RMDir "$INSTDIR\.."

  SetShellVarContext all
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"

  !insertmacro NoOpenWith ".xlsx"
  !insertmacro NoOpenWith ".docx"
  !insertmacro NoOpenWith ".pptx"
  DeleteRegKey HKLM "${APP_KEY}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
