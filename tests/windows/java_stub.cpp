// A stand-in java.exe for the launcher's tests: records where it was started
// from, its command line as Windows handed it over, and each argument as a
// C runtime splits it, in UTF-8, to the file STELLIX_STUB_RECORD names; then
// exits with the status STELLIX_STUB_EXIT gives (0 without it).
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::string Utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

std::wstring Environment(const wchar_t* name) {
    wchar_t value[1024];
    const DWORD length = GetEnvironmentVariableW(name, value, 1024);
    return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

}  // namespace

int main() {
    const std::wstring record = Environment(L"STELLIX_STUB_RECORD");
    if (!record.empty()) {
        FILE* out = _wfopen(record.c_str(), L"wb");
        if (out == nullptr) return 100;
        wchar_t self[MAX_PATH] = L"";
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::fprintf(out, "program: %s\n", Utf8(self).c_str());
        std::fprintf(out, "command line: %s\n", Utf8(GetCommandLineW()).c_str());
        int argc = 0;
        wchar_t** const argv = CommandLineToArgvW(GetCommandLineW(), &argc);
        for (int i = 1; i < argc; ++i) std::fprintf(out, "arg: %s\n", Utf8(argv[i]).c_str());
        std::fclose(out);
    }
    const std::wstring status = Environment(L"STELLIX_STUB_EXIT");
    return status.empty() ? 0 : static_cast<int>(std::wcstol(status.c_str(), nullptr, 10));
}
