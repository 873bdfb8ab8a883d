// Reads a program's version resource back the way Explorer's Details tab
// does (GetFileVersionInfo, VerQueryValue) and compares it with what the
// build meant to put there:
//
//   read_version FILE NAME=VALUE...
//
// NAME is a string of the US English / Unicode block (ProductName,
// FileVersion, ...) or "fixed", the numeric file and product version as
// "a.b.c.d/a.b.c.d". Prints every value it read; exits 1 on a mismatch or a
// missing resource.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::wstring queryString(const std::vector<char>& info, const std::wstring& name) {
    void* value = nullptr;
    UINT length = 0;
    std::wstring path = L"\\StringFileInfo\\040904B0\\" + name;
    if (!VerQueryValueW(info.data(), path.c_str(), &value, &length) || length == 0)
        return L"(missing)";
    return std::wstring(static_cast<const wchar_t*>(value), length - 1);
}

std::wstring fixedVersions(const std::vector<char>& info) {
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(info.data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO))
        return L"(missing)";
    auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    wchar_t text[96];
    swprintf(text, 96, L"%u.%u.%u.%u/%u.%u.%u.%u",
             HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
             HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS),
             HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
             HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS));
    return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        fwprintf(stderr, L"usage: read_version FILE NAME=VALUE...\n");
        return 2;
    }
    DWORD size = GetFileVersionInfoSizeW(argv[1], nullptr);
    std::vector<char> info(size);
    if (size == 0 || !GetFileVersionInfoW(argv[1], 0, size, info.data())) {
        fwprintf(stderr, L"%ls: no version resource (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    int mismatches = 0;
    for (int i = 2; i < argc; ++i) {
        std::wstring expected = argv[i];
        auto equals = expected.find(L'=');
        std::wstring name = expected.substr(0, equals);
        std::wstring want = equals == std::wstring::npos ? L"" : expected.substr(equals + 1);
        std::wstring got = name == L"fixed" ? fixedVersions(info) : queryString(info, name);
        bool same = got == want;
        mismatches += same ? 0 : 1;
        wprintf(L"%ls %ls: %ls%ls%ls\n", same ? L"ok  " : L"DIFF", name.c_str(), got.c_str(),
                same ? L"" : L" (expected: ", same ? L"" : (want + L")").c_str());
    }
    return mismatches == 0 ? 0 : 1;
}
