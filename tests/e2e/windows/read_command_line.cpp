// read_command_line NAME: prints, in UTF-8, the command line of every running
// process whose image is NAME, as another program reads it from outside:
//   peb <line>     the process parameters in the process's memory (how WMI
//                  and Process Explorer read it)
//   query <line>   NtQueryInformationProcess(ProcessCommandLineInformation)
//                  (how Task Manager reads it), when the system answers it
// Exit status 0 when such a process was found, 1 when none was.
#include <windows.h>
#include <winternl.h>
#include <tlhelp32.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr PROCESSINFOCLASS processCommandLineInformation = static_cast<PROCESSINFOCLASS>(60);

// The text is assembled whole and written with one call. WideCharToMultiByte runs twice, first to
// get the byte count and then to fill the string. An empty line converts to zero bytes, so only
// the kind, a space and the newline come out.
void print(const char* kind, const std::wstring& line) {
    std::string text = kind;
    text += ' ';
    int size = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0,
                                   nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), utf8.data(), size,
                        nullptr, nullptr);
    text += utf8 + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
              nullptr);
}

// A partial copy counts as a failure, so callers never use a half-filled structure.
bool readFrom(HANDLE process, const void* address, void* into, SIZE_T size) {
    SIZE_T read = 0;
    return ReadProcessMemory(process, address, into, size, &read) && read == size;
}

// Follows pointers from the basic information to the PEB, then to the parameters, then to the
// characters. Each is an address in the other process, so it must go through readFrom and never be
// dereferenced here.
void printFromParameters(HANDLE process) {
    PROCESS_BASIC_INFORMATION basic{};
    if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0)
        return print("peb-error", L"NtQueryInformationProcess");
    PEB peb{};
    RTL_USER_PROCESS_PARAMETERS parameters{};
    if (!readFrom(process, basic.PebBaseAddress, &peb, sizeof peb) ||
        !readFrom(process, peb.ProcessParameters, &parameters, sizeof parameters))
        return print("peb-error", L"ReadProcessMemory");
    // Length counts bytes, not characters: a Length of 8 gives 4 wchar_t.
    std::wstring line(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
    if (!readFrom(process, parameters.CommandLine.Buffer, line.data(), parameters.CommandLine.Length))
        return print("peb-error", L"ReadProcessMemory");
    print("peb", line);
}

void printFromQuery(HANDLE process) {
    // The answer is a UNICODE_STRING followed by its characters. Length is 16 bits wide, so 65536
    // bytes hold the longest text.
    std::vector<unsigned char> buffer(65536 + sizeof(UNICODE_STRING));
    ULONG size = 0;
    if (NtQueryInformationProcess(process, processCommandLineInformation, buffer.data(),
                                  static_cast<ULONG>(buffer.size()), &size) != 0)
        return print("query-unsupported", L"");
    const auto* line = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
    // Here Buffer points into this process's own buffer, so it can be read directly while that
    // vector lives.
    print("query", std::wstring(line->Buffer, line->Length / sizeof(wchar_t)));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2)
        return 2;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 2;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        // Compares the whole file name without regard to case: "demo.exe" matches "Demo.EXE", but
        // "demo" does not.
        if (_wcsicmp(entry.szExeFile, argv[1]) != 0)
            continue;
        // A process that cannot be opened is skipped and does not count as found.
        HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, entry.th32ProcessID);
        if (!process)
            continue;
        found = true;
        printFromParameters(process);
        printFromQuery(process);
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    return found ? 0 : 1;
}
