#pragma once

#include <ctime>
#include <span>
#include <string_view>

#include "common/word_stretch.h"

// The console's platform seam: console_posix.cpp or console_windows.cpp, as
// the build picks. Besides these, each defines the calls of console.h that
// touch the system: prepareConsole and commandLineArgs.

// The bytes as they are, written at once; a failed write is ignored. Only
// writeStdout and writeStderr call these: every text reaches the console
// through them, made printable.
void writeStdoutBytes(std::string_view text);
void writeStderrBytes(std::string_view text);

// Overwrites the stretches wherever the system shows other processes this
// one's command line beyond argv; nothing where argv is all they read.
void hideInSystemCommandLine(std::span<const WordStretch> stretches);

// The broken-down local time of 'when'.
std::tm localTime(std::time_t when);
