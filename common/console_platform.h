#pragma once

#include <ctime>
#include <span>

#include "common/word_stretch.h"

// The console's platform seam: console_posix.cpp or console_windows.cpp, as
// the build picks. Besides these, each defines the calls of console.h that
// touch the system: prepareConsole, commandLineArgs, writeStdout and
// writeStderr.

// Overwrites the stretches wherever the system shows other processes this
// one's command line beyond argv; nothing where argv is all they read.
void hideInSystemCommandLine(std::span<const WordStretch> stretches);

// The broken-down local time of 'when'.
std::tm localTime(std::time_t when);
