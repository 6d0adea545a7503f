/*
 * Wrappers that pass CreateProcessW and StartServiceW through RetryRefusedStart; each lambda
 * captures the arguments by reference and runs only within its call.
 */
#include "ProcessStart.h"

namespace WWLib {

BOOL StartProcess(wchar_t* commandLine, BOOL inheritHandles, DWORD flags, const wchar_t* directory,
                  STARTUPINFOW* si, PROCESS_INFORMATION* pi)
{
    return RetryRefusedStart([&] {
        return CreateProcessW(nullptr, commandLine, nullptr, nullptr, inheritHandles, flags, nullptr, directory, si, pi);
    });
}

BOOL StartServiceRetried(SC_HANDLE service)
{
    return RetryRefusedStart([&] { return StartServiceW(service, 0, nullptr); });
}

} // namespace WWLib
