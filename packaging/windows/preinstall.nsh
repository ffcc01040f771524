; Before the files: the ODBC driver that config.ini names must be installed
; (Microsoft "ODBC Driver 18 for SQL Server", or 17). 64-bit registry view:
; the client is a 64-bit program and reads the 64-bit ODBC configuration.
  SetRegView 64
  ReadRegStr $0 HKLM "SOFTWARE\ODBC\ODBCINST.INI\ODBC Driver 18 for SQL Server" "Driver"
  ReadRegStr $1 HKLM "SOFTWARE\ODBC\ODBCINST.INI\ODBC Driver 17 for SQL Server" "Driver"
  StrCmp "$0$1" "" 0 spc_odbc_found
    MessageBox MB_OKCANCEL|MB_ICONEXCLAMATION "SQL Server ODBC 드라이버(ODBC Driver 18 for SQL Server)가 설치되어 있지 않습니다.$\r$\n드라이버 없이는 데이터베이스에 연결할 수 없습니다.$\r$\n$\r$\n확인: 설치를 계속하고 드라이버는 나중에 설치합니다.$\r$\n취소: 설치를 중단합니다." IDOK spc_odbc_found
    Abort
  spc_odbc_found:
