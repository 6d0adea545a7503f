/*
 * Starts a command line, waits without a timeout and returns the child's exit code.
 * RunAndWaitInJob first places the still-suspended child in a job object. A start that fails
 * throws InstallError carrying the Windows error text. ExitCodeReason turns a code into a
 * hexadecimal message.
 */
#include "RunAndWait.h"
#include "ErrorText.h"
#include "InstallError.h"
#include "ProcessStart.h"
#include "../nocrtlib/NoCrtFormat.h"
#include "../nocrtlib/NoCrtHandle.h"

namespace {

unsigned long Run(const WString& commandLine, bool inheritHandles, HANDLE job, bool* inJob)
{
    WString buffer = commandLine; // CreateProcessW may write into its command line
    STARTUPINFOW si;
    ZeroMemory(&si, sizeof(si));
#ifndef _WIN64
    static_assert(sizeof(STARTUPINFOW) == 68, "STARTUPINFOW is 68 bytes");
#endif
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    // Suspended until it is in the job, so that nothing it starts escapes.
    if (!WWLib::StartProcess(buffer.buffer(), inheritHandles, job ? CREATE_SUSPENDED : 0, nullptr, &si, &pi)) {
        DWORD err = GetLastError();
        throw InstallError(L"CreateProcessW() failed: " + WWLib::WindowsErrorTextWithCode(err));
    }
    NoCrtHandle process(pi.hProcess);
    NoCrtHandle thread(pi.hThread);
    if (job) {
        *inJob = AssignProcessToJobObject(job, pi.hProcess) != FALSE;
        ResumeThread(pi.hThread);
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    // When the code cannot be read or equals STILL_ACTIVE, the process is terminated and
    // STILL_ACTIVE returned, so a real exit code of STILL_ACTIVE looks the same as a failed read.
    if (!GetExitCodeProcess(pi.hProcess, &code) || code == STILL_ACTIVE) {
        TerminateProcess(pi.hProcess, 0);
        return STILL_ACTIVE;
    }
    return code;
}

} // namespace

unsigned long RunAndWait(const WString& commandLine, bool inheritHandles)
{
    return Run(commandLine, inheritHandles, nullptr, nullptr);
}

unsigned long RunAndWaitInJob(const WString& commandLine, bool inheritHandles, HANDLE job, bool& inJob)
{
    inJob = false;
    return Run(commandLine, inheritHandles, job, &inJob);
}

WString ExitCodeReason(unsigned long code)
{
    wchar_t digits[16];
    // Masks the value to 32 bits, so a wider unsigned long cannot need more than eight hex digits.
    FormatUnsigned(code & 0xFFFFFFFFul, 8, 16, digits);
    return WString(L"Error code 0x") + digits + L" received";
}
