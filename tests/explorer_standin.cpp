// A stand-in for the Windows file manager, built beside the Windows test
// program, where the system's program search finds it before the real one.
// It appends the command line it was started with to the file that
// KELVANE_EXPLORER_LOG names: the line as the system handed it, a newline,
// then each argument as the system splits the line, each ended by a NUL.
#include <cstdio>
#include <string>

#include <windows.h>
#include <shellapi.h>

namespace {
std::string utf8(const wchar_t* text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return std::string();
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &bytes[0], size, nullptr, nullptr);
    bytes.resize(static_cast<size_t>(size - 1));
    return bytes;
}
}

int main()
{
    wchar_t logName[32768] = {};
    if (GetEnvironmentVariableW(L"KELVANE_EXPLORER_LOG", logName, 32768) == 0)
        return 2;
    const wchar_t* line = GetCommandLineW();
    std::string record = utf8(line) + '\n';
    int count = 0;
    wchar_t** words = CommandLineToArgvW(line, &count);
    for (int i = 1; words && i < count; ++i)
        record += utf8(words[i]) + '\0';
    LocalFree(words);
    // One write, so that a reader never sees half a call.
    FILE* log = _wfopen(logName, L"ab");
    if (!log)
        return 3;
    const bool written = std::fwrite(record.data(), 1, record.size(), log) == record.size();
    std::fclose(log);
    return written ? 0 : 4;
}
