#include "common/console.h"

#include <cstdlib>
#include <ctime>

#ifdef _WIN32
#include <windows.h>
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
