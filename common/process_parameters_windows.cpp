// The one place the kit reaches into the system's insides on Windows.
//
// Contract: the thread environment block leads to the process environment
// block, whose ProcessParameters (RTL_USER_PROCESS_PARAMETERS) hold the
// command line as a UNICODE_STRING in this process's own writable memory,
// Length in bytes. That is the text other processes read through
// NtQueryInformationProcess (Task Manager, WMI's Win32_Process.CommandLine),
// so overwriting it in place, at the same length, changes what they show.
// winternl.h declares the path; the layout is not otherwise promised.
//
// Tried against Wine 8.0 (Debian 12's wine64), where tests/e2e reads the line
// back as another process would (tests/e2e/windows/read_command_line.cpp).
// Written for Windows 10 version 1903 and later, whose winternl.h declares the
// same fields; not yet run there.

#include "common/process_parameters.h"

#include <windows.h>
#include <winternl.h>

std::span<wchar_t> processParametersCommandLine() {
    UNICODE_STRING& shown = NtCurrentTeb()->ProcessEnvironmentBlock->ProcessParameters->CommandLine;
    if (!shown.Buffer)
        return {};
    return {shown.Buffer, shown.Length / sizeof(wchar_t)};
}
