@echo off
rem Kestrovaline @VERSION@ on a real Windows machine: runs the test binaries, starts the panel once,
rem asks what was seen, and writes it all into kestrovaline-test-report.txt beside this script.
setlocal EnableExtensions DisableDelayedExpansion
cd /d "%~dp0"
set "report=%~dp0kestrovaline-test-report.txt"
rem The tests' files are beside them here, not in the build tree they were made in.
set "KV_TEST_VECTORS=%~dp0vectors"
set "KV_TEST_PAGES=%~dp0pages"
set "KV_TEST_FAKE_TOOL=%~dp0kv_fake_tool.exe"
set failed=0

> "%report%" echo Kestrovaline @VERSION@ test report
>>"%report%" echo Date: %DATE% %TIME%
>>"%report%" ver
>>"%report%" echo Processor: %PROCESSOR_ARCHITECTURE%, %NUMBER_OF_PROCESSORS% logical processors
rem The monitors, their work areas and scaling, where PowerShell is there to ask.
where powershell >nul 2>&1 && powershell -NoProfile -Command "Add-Type -AssemblyName System.Windows.Forms; [System.Windows.Forms.Screen]::AllScreens | ForEach-Object { 'Monitor ' + $_.DeviceName + ': ' + $_.Bounds + ', work area ' + $_.WorkingArea + ', primary ' + $_.Primary }" >>"%report%" 2>&1

call :run kv_unit_tests
call :run kv_integration_tests

echo.
echo The Kestrovaline panel opens now. Look at it (title, text, buttons), move it to another
echo monitor if there is one, then close it.
>>"%report%" echo.
>>"%report%" echo === panel
start "" /wait "%~dp0kestrovaline.exe"
>>"%report%" echo panel: closed, exit code %ERRORLEVEL%
set "answer="
set /p "answer=Did the panel look right? Type y or n and anything you noticed, then Enter: "
setlocal EnableDelayedExpansion
>>"%report%" echo person: !answer!
endlocal

>>"%report%" echo.
if %failed%==0 (>>"%report%" echo Result: every test passed) else (>>"%report%" echo Result: SOME TESTS FAILED)
echo.
echo Done. Please send this file back: %report%
exit /b %failed%

:run
echo Running %1 (the integration tests take several minutes)...
>>"%report%" echo.
>>"%report%" echo === %1
"%~dp0%1.exe" --gtest_brief=1 >>"%report%" 2>&1
set rc=%ERRORLEVEL%
if %rc%==0 (>>"%report%" echo %1: passed) else (>>"%report%" echo %1: FAILED, exit code %rc%& set failed=1)
exit /b 0
