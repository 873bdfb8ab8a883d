#pragma once

#include <span>

// Windows only: the command line that this process's parameters hold in its
// own memory, which Task Manager and WMI read; empty when there is none.
std::span<wchar_t> processParametersCommandLine();
