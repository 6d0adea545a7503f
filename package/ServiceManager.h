#pragma once
#include <windows.h>

namespace Package {

// Errors of a service control manager that is still starting (a command run
// while Windows, or Wine's session, is coming up): worth another try.
inline bool ScmStarting(DWORD error)
{
    return error == RPC_S_SERVER_UNAVAILABLE || error == EPT_S_NOT_REGISTERED || error == RPC_S_UNKNOWN_IF ||
           error == ERROR_SERVICE_DATABASE_LOCKED;
}

// The service control manager once it answers: asked again for up to 15
// seconds while it is still starting. Null otherwise, with the last error
// set as OpenSCManagerW left it.
inline SC_HANDLE OpenServiceManager(DWORD access)
{
    for (int attempt = 0;; ++attempt) {
        SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, access);
        if (scm)
            return scm;
        const DWORD error = GetLastError();
        if (attempt == 29 || !ScmStarting(error))
            return nullptr;
        Sleep(500);
    }
}

} // namespace Package
