// The one place the kit reaches into the system's insides on Windows.
//
// Contract: the thread environment block leads to the process environment
// block, whose ProcessParameters (RTL_USER_PROCESS_PARAMETERS) hold the
// command line as a UNICODE_STRING in this process's own writable memory,
// Length in bytes. That is the text other processes show: WMI and Process
// Explorer read it from this process's memory, Task Manager asks
// NtQueryInformationProcess (ProcessCommandLineInformation) for it. Overwritten
// in place, at the same length, it changes what they show. winternl.h declares
// the path; the layout is not otherwise promised.
//
// Tried against Wine 8.0 (Debian 12's wine64), where the end-to-end tests read
// the line back both ways from another process
// (tests/e2e/windows/read_command_line.cpp).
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
