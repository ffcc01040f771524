; After the files: config.ini and instruments.json beside spc-client.exe,
; created from the examples only when missing, never overwritten.
  IfFileExists "$INSTDIR\config.ini" +2 0
    CopyFiles /SILENT "$INSTDIR\config.ini.example" "$INSTDIR\config.ini"
  IfFileExists "$INSTDIR\instruments.json" +2 0
    CopyFiles /SILENT "$INSTDIR\instruments.json.example" "$INSTDIR\instruments.json"
