#pragma once
#include <windows.h>

namespace WWLib {

// A start that Windows refuses with ERROR_INTERNAL_ERROR (the new process
// ended before it had finished starting, so none of its program ran) is
// tried again after a pause, three tries in all. Wine refuses a start that
// way now and then under load, with every later one going through. `start`
// returns a BOOL and sets the thread's last error as CreateProcessW and
// StartServiceW do; the result and the last error are those of the last try.
template <class Start>
BOOL RetryRefusedStart(Start start, DWORD pauseMs = 500)
{
    BOOL started = FALSE;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt)
            Sleep(pauseMs);
        started = start();
        if (started || GetLastError() != ERROR_INTERNAL_ERROR)
            break;
    }
    return started;
}

// CreateProcessW with the retry above.
BOOL StartProcess(wchar_t* commandLine, BOOL inheritHandles, DWORD flags, const wchar_t* directory,
                  STARTUPINFOW* si, PROCESS_INFORMATION* pi);

// StartServiceW without arguments, with the retry above.
BOOL StartServiceRetried(SC_HANDLE service);

} // namespace WWLib
