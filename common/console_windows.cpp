#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cwchar>

#include "common/console.h"
#include "common/console_platform.h"
#include "common/process_parameters.h"
#include "common/windows_command_line.h"

namespace {

// Writes what is left, one call after another, until all is written or a
// call fails.
template <typename Unit, typename Write>
void writeWhole(const Unit* next, DWORD left, Write write) {
    while (left > 0) {
        DWORD written = 0;
        if (!write(next, left, &written) || written == 0)
            return;
        next += written;
        left -= written;
    }
}

void writeWholeToConsole(HANDLE handle, std::string_view text) {
    int count = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(count), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), count);
    writeWhole(wide.data(), static_cast<DWORD>(wide.size()),
               [&](const wchar_t* next, DWORD left, DWORD* written) {
                   return WriteConsoleW(handle, next, left, written, nullptr);
               });
}

void writeWholeToFile(HANDLE handle, std::string_view text) {
    writeWhole(text.data(), static_cast<DWORD>(text.size()),
               [&](const char* next, DWORD left, DWORD* written) {
                   return WriteFile(handle, next, left, written, nullptr);
               });
}

// A console shows the Chinese texts whatever its code page only through the
// wide-character write; a redirected stream gets the UTF-8 bytes unchanged.
void writeTo(DWORD which, std::string_view text) {
    HANDLE handle = GetStdHandle(which);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || text.empty())
        return;
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode))
        writeWholeToConsole(handle, text);
    else
        writeWholeToFile(handle, text);
}

std::string toUtf8(std::wstring_view text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                   nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

std::size_t utf16Length(std::string_view utf8) {
    return static_cast<std::size_t>(
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0));
}

// Overwrites the stretches in one copy of the command line. `words` are the
// system's words of the line as it was when the options were read, which the
// stretches count in.
void hideInWideLine(std::span<wchar_t> text, const std::vector<std::u16string>& words,
                    std::span<const WordStretch> stretches) {
    std::u16string line(text.begin(), text.end());
    hideInWindowsCommandLine(line, words, stretches);
    std::copy(line.begin(), line.end(), text.begin());
}

// The stretches, counted in bytes of the UTF-8 words, counted again in
// UTF-16 units of the system's words.
std::vector<WordStretch> inUtf16Units(wchar_t** split, int count,
                                      std::span<const WordStretch> stretches) {
    std::vector<WordStretch> units;
    for (const WordStretch& stretch : stretches) {
        if (stretch.word >= static_cast<std::size_t>(count))
            continue;
        std::string word = toUtf8(split[stretch.word]);
        std::string_view bytes(word);
        std::size_t offset = std::min(stretch.offset, bytes.size());
        units.push_back({stretch.word, utf16Length(bytes.substr(0, offset)),
                         utf16Length(bytes.substr(offset, stretch.length))});
    }
    return units;
}

}  // namespace

void prepareConsole() {}

std::vector<std::string> commandLineArgs(int argc, char** argv) {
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
    return std::vector<std::string>(argv, argv + argc);
}

void writeStdoutBytes(std::string_view text) { writeTo(STD_OUTPUT_HANDLE, text); }

void writeStderrBytes(std::string_view text) { writeTo(STD_ERROR_HANDLE, text); }

void hideInSystemCommandLine(std::span<const WordStretch> stretches) {
    wchar_t* own = GetCommandLineW();
    int count = 0;
    wchar_t** split = CommandLineToArgvW(own, &count);
    if (!split)
        return;
    std::vector<std::u16string> words;
    for (int i = 0; i < count; ++i)
        words.emplace_back(split[i], split[i] + std::wcslen(split[i]));
    std::vector<WordStretch> units = inUtf16Units(split, count, stretches);
    LocalFree(split);
    // Task Manager and WMI read the command line that the process parameters
    // hold; GetCommandLineW hands out that same text, and should it be a
    // copy, the copy goes too.
    std::span<wchar_t> shown = processParametersCommandLine();
    if (!shown.empty())
        hideInWideLine(shown, words, units);
    if (own != shown.data())
        hideInWideLine({own, std::wcslen(own)}, words, units);
}

std::tm localTime(std::time_t when) {
    std::tm local{};
    localtime_s(&local, &when);
    return local;
}
