#include "common/console.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#ifdef _WIN32
#include <windows.h>
#include <winternl.h>

#include "common/windows_command_line.h"
#else
#include <cerrno>
#include <csignal>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32

// A console shows the Chinese texts whatever its code page only through the
// wide-character write; a redirected stream gets the UTF-8 bytes unchanged.
void writeTo(DWORD which, std::string_view text) {
    HANDLE handle = GetStdHandle(which);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || text.empty())
        return;
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        int count = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(count), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                            count);
        const wchar_t* next = wide.data();
        DWORD left = static_cast<DWORD>(wide.size());
        while (left > 0) {
            DWORD written = 0;
            if (!WriteConsoleW(handle, next, left, &written, nullptr) || written == 0)
                return;
            next += written;
            left -= written;
        }
        return;
    }
    const char* next = text.data();
    DWORD left = static_cast<DWORD>(text.size());
    while (left > 0) {
        DWORD written = 0;
        if (!WriteFile(handle, next, left, &written, nullptr) || written == 0)
            return;
        next += written;
        left -= written;
    }
}

void writeOut(std::string_view text) { writeTo(STD_OUTPUT_HANDLE, text); }

std::string toUtf8(std::wstring_view text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                   nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}
void writeErr(std::string_view text) { writeTo(STD_ERROR_HANDLE, text); }

std::size_t utf16Length(std::string_view utf8) {
    return static_cast<std::size_t>(
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0));
}

// Overwrites the stretches in one copy of the command line. `words` are the
// system's words of the line as it was when the options were read, which the
// stretches count in.
void hideInWideLine(wchar_t* text, std::size_t size, const std::vector<std::u16string>& words,
                    std::span<const WordStretch> stretches) {
    std::u16string line(text, text + size);
    hideInWindowsCommandLine(line, words, stretches);
    std::copy(line.begin(), line.end(), text);
}

void hideInSystemCommandLine(std::span<const WordStretch> stretches) {
    wchar_t* own = GetCommandLineW();
    int count = 0;
    wchar_t** split = CommandLineToArgvW(own, &count);
    if (!split)
        return;
    std::vector<std::u16string> words;
    std::vector<WordStretch> units;
    for (int i = 0; i < count; ++i)
        words.emplace_back(split[i], split[i] + std::wcslen(split[i]));
    for (const WordStretch& stretch : stretches) {
        if (stretch.word >= static_cast<std::size_t>(count))
            continue;
        std::string word = toUtf8(split[stretch.word]);
        std::string_view bytes(word);
        std::size_t offset = std::min(stretch.offset, bytes.size());
        units.push_back({stretch.word, utf16Length(bytes.substr(0, offset)),
                         utf16Length(bytes.substr(offset, stretch.length))});
    }
    LocalFree(split);
    // Task Manager and WMI read the command line that the process parameters
    // hold in this process's memory; GetCommandLineW hands out that same
    // text, and should it be a copy, the copy goes too.
    UNICODE_STRING& shown = NtCurrentTeb()->ProcessEnvironmentBlock->ProcessParameters->CommandLine;
    if (shown.Buffer)
        hideInWideLine(shown.Buffer, shown.Length / sizeof(wchar_t), words, units);
    if (own != shown.Buffer)
        hideInWideLine(own, std::wcslen(own), words, units);
}

#else

void writeTo(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

void writeOut(std::string_view text) { writeTo(STDOUT_FILENO, text); }
void writeErr(std::string_view text) { writeTo(STDERR_FILENO, text); }

#endif

}  // namespace

void prepareConsole() {
#ifndef _WIN32
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

std::vector<std::string> commandLineArgs(int argc, char** argv) {
#ifdef _WIN32
    // argv arrives in the ANSI code page, which cannot hold every password;
    // the wide command line holds what was typed, the program's name too.
    int count = 0;
    if (wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count)) {
        std::vector<std::string> args;
        for (int i = 0; i < count; ++i)
            args.push_back(toUtf8(words[i]));
        LocalFree(words);
        return args;
    }
#endif
    return std::vector<std::string>(argv, argv + argc);
}

void hideCommandLineValues(int argc, char** argv, std::span<const WordStretch> stretches) {
    // On Linux the arguments' memory is what a process listing shows. On
    // Windows argv is the C runtime's private copy, which goes all the same.
    for (const WordStretch& stretch : stretches)
        if (stretch.word < static_cast<std::size_t>(argc) &&
            std::strlen(argv[stretch.word]) >= stretch.offset + stretch.length)
            std::fill_n(argv[stretch.word] + stretch.offset, stretch.length, 'x');
#ifdef _WIN32
    hideInSystemCommandLine(stretches);
#endif
}

void writeStdout(std::string_view text) { writeOut(text); }

void writeStderr(std::string_view text) { writeErr(text); }

void printLine(std::string_view text) {
    std::string line(text);
    line += '\n';
    writeOut(line);
}

std::string localTimestamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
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
    writeErr(line);
    // Sockets are left for the OS to drop; a polite close could hang on the
    // very server that just failed.
    std::_Exit(1);
}
