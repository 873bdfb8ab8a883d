#include "common/console.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/console_platform.h"
#include "common/text.h"

void hideCommandLineValues(int argc, char** argv, std::span<const WordStretch> stretches) {
    // On Linux the arguments' memory is what a process listing shows. On
    // Windows argv is the C runtime's private copy, which goes all the same.
    for (const WordStretch& stretch : stretches)
        if (stretch.word < static_cast<std::size_t>(argc) &&
            std::strlen(argv[stretch.word]) >= stretch.offset + stretch.length)
            std::fill_n(argv[stretch.word] + stretch.offset, stretch.length, 'x');
    hideInSystemCommandLine(stretches);
}

// A server's message, a row read back, a library's text or a settings value
// may hold escape sequences that a terminal would act on: every text is made
// printable here, so no caller has to remember it. The kit's own texts are
// printable already and pass unchanged.
void writeStdout(std::string_view text) { writeStdoutBytes(terminalText(text)); }

void writeStderr(std::string_view text) { writeStderrBytes(terminalText(text)); }

void printLine(std::string_view text) {
    std::string line(text);
    line += '\n';
    writeStdout(line);
}

std::string localTimestamp() {
    std::tm local = localTime(std::time(nullptr));
    char text[32];
    std::size_t length = std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
    return std::string(text, length);
}

void fatal(std::string_view message) {
    std::string line = localTimestamp();
    line += ' ';
    line += message;
    if (line.back() != '\n')
        line += '\n';
    writeStderr(line);
    // Sockets are left for the OS to drop; a polite close could hang on the
    // very server that just failed.
    std::_Exit(1);
}
