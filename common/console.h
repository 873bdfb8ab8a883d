#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/word_stretch.h"

// Called first thing in main: a reader that went away must not end the run,
// so writes to a closed pipe fail quietly instead of raising a signal.
void prepareConsole();

// The command line's words in UTF-8, the program's name first as it was
// typed.
std::vector<std::string> commandLineArgs(int argc, char** argv);

// Overwrites with 'x' these stretches of the words that commandLineArgs
// returned (counted in their UTF-8 bytes) wherever other processes read this
// one's command line: argv on Linux, the process's wide command line on
// Windows. The command line keeps its length.
void hideCommandLineValues(int argc, char** argv, std::span<const WordStretch> stretches);

// Writes the text to standard output at once, made printable (terminalText:
// line feeds and tabs stay). A failed write is ignored: an operator who
// closed the pipe has chosen not to read the progress lines. printLine,
// fatal and writeStderr go through the same escaping.
void writeStdout(std::string_view text);

// One progress line: the text and a line feed, written at once.
void printLine(std::string_view text);

template <typename... Args>
void printLine(fmt::format_string<Args...> format, Args&&... args) {
    printLine(std::string_view(fmt::format(format, std::forward<Args>(args)...)));
}

// "2026/12/16 23:59:07", local time.
std::string localTimestamp();

// Writes the timestamped message to standard error in one write and ends the
// process with status 1 at once, closing nothing.
[[noreturn]] void fatal(std::string_view message);

template <typename... Args>
[[noreturn]] void fatal(fmt::format_string<Args...> format, Args&&... args) {
    fatal(std::string_view(fmt::format(format, std::forward<Args>(args)...)));
}

// Writes to standard error at once (usage text and option errors).
void writeStderr(std::string_view text);
