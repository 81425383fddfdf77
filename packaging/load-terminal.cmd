@echo off
rem The Task Scheduler's command file: loads the site numbers (*STO) into the
rem terminal named by its argument, for example
rem   load-terminal.cmd 192.168.7.21
rem and ends with a code that tells a failed load in the task's "Last Result":
rem   0      the result line begins with 200: the terminal took the last entry
rem          (one refused before it leaves its code in the row's TrmDst)
rem   1      the load ran to its end, but its result line does not begin with
rem          200: the terminal was not reached, or refused the login or an
rem          entry (the row's TrmDst and the run log say which)
rem   2      this file could not start the load: no terminal named, no
rem          working folder or log folder, or the console file of the run
rem          cannot be written
rem   other  the load's own exit code: 91, 3, a database status such as -12541
rem Each run appends a line with both codes and then the load's console
rem output, whose last line is the result line, to the task log
rem Morvane_php\log\task-TERMINAL.txt; task-TERMINAL.last.txt holds the
rem console output of the last run alone.
rem
rem Set root to the installation's folder, and the two secret files, if they
rem differ from the guide's.
setlocal EnableExtensions DisableDelayedExpansion
set "root=C:\Ravlon"
set "RAVLON_SETTINGS_KEY_FILE=%root%\Secrets\settings-key"
set "RAVLON_TERMINAL_PASSWORD_FILE=%root%\Secrets\terminal-password"

set "terminal=%~1"
if not defined terminal (
  echo load-terminal.cmd: no terminal named
  exit /b 2
)
rem Folders are looked for with IF EXIST (FOLDER\* exists for a folder alone):
rem not every cmd gives builtins such as CD a result that || could test.
for %%F in ("%root%\Programs\work" "%root%\Morvane_php\log") do (
  if not exist "%%~F\*" (
    echo load-terminal.cmd: no folder %%~F
    exit /b 2
  )
)
set "log=%root%\Morvane_php\log\task-%terminal%.txt"
set "last=%root%\Morvane_php\log\task-%terminal%.last.txt"
cd /d "%root%\Programs\work"

rem The last run's console output goes first, so that a file that cannot be
rem written anew is never read as this run's (a folder of that name stays:
rem DEL would ask whether to empty it).
if exist "%last%" if not exist "%last%\*" del "%last%"
if exist "%last%" (
  echo load-terminal.cmd: %last% cannot be replaced
  exit /b 2
)
"%root%\Programs\ravlon-load.exe" schtasks "%terminal%" *STO >"%last%"
set "code=%ERRORLEVEL%"
if not exist "%last%" (
  echo load-terminal.cmd: %last% cannot be written
  exit /b 2
)

rem The result line is the terminal's text: it is only ever the value of a FOR
rem variable, which cmd never parses again (with delayed expansion off, not
rem even a "!"). The last line becomes the name of a variable, and SET lists
rem a variable whose name begins with "line#200" only if that line begins
rem with 200. The SETLOCAL of each line drops the variable of the line before.
rem FOR /F passes over empty lines: an empty result line leaves the line
rem before it, one of the load's own texts, none of which begins with 200.
set "result=1"
setlocal
for /f "usebackq delims=" %%L in ("%last%") do (
  endlocal
  setlocal
  set "line#%%L=1"
)
for /f %%V in ('set line#200 2^>nul') do set "result=0"
endlocal & set "result=%result%"
if not "%code%"=="0" set "result=%code%"

>>"%log%" echo %date% %time% %terminal%: exit code %code%, task result %result%
type "%last%" >>"%log%"
exit /b %result%
