#include "Subprocess.h"
#include "WidePath.h"

#include <windows.h>

#include <array>

namespace tovrane::platform {

namespace {

// One word as the C runtime of the started program splits its command line
// back into words: quoted, with the backslashes before a quote doubled.
std::wstring quoted(const std::wstring& word)
{
    if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return word;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

class Handle {
public:
    explicit Handle(HANDLE h = nullptr) : h_(h) {}
    ~Handle()
    {
        if (h_ && h_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    HANDLE* put() { return &h_; }
    void reset()
    {
        if (h_ && h_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(h_);
        h_ = nullptr;
    }

private:
    HANDLE h_;
};

} // namespace

ProgramRun runProgram(const std::vector<std::string>& words, ErrorOutput errors)
{
    ProgramRun run;
    if (words.empty())
        return run;
    // The program is found by its name alone, never through a shell, so no
    // word can change what runs.
    std::wstring commandLine;
    for (const std::string& word : words)
        commandLine += (commandLine.empty() ? L"" : L" ") + quoted(wideText(word));

    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle readEnd, writeEnd;
    if (!::CreatePipe(readEnd.put(), writeEnd.put(), &inherited, 0))
        return run;
    ::SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
    Handle nowhere(errors == ErrorOutput::Discarded ? ::CreateFileW(
                       L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0, nullptr)
                                                    : nullptr);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd.get();
    startup.hStdError = nowhere.get() ? nowhere.get() : ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return run;
    Handle processHandle(process.hProcess), thread(process.hThread);
    writeEnd.reset();
    run.started = true;
    std::array<char, 65536> buffer{};
    DWORD got = 0;
    while (::ReadFile(readEnd.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0)
        run.output.append(buffer.data(), got);
    ::WaitForSingleObject(processHandle.get(), INFINITE);
    DWORD code = 0;
    if (::GetExitCodeProcess(processHandle.get(), &code))
        run.exitCode = static_cast<int>(code);
    return run;
}

} // namespace tovrane::platform
