/*
 * Undoes an installation step's changes to a service. It checks whether a named service exists,
 * starts it, saves its start type, error control, program path and display name as one '|'-joined
 * text, and later writes that text back. It also runs a server program with a registration switch.
 * Exists, Start, SavedConfig and RestoreConfig open the service control manager with connect
 * rights, then open the service with only the right each needs. The noexcept rollback calls report
 * their own failures and turn any exception into false.
 */
#include "UndoService.h"
#include "../StepReport.h"
#include "../../nocrtlib/NoCrtFormat.h"
#include "../../nocrtlib/datavect.h"
#include "../../wwlib/ErrorText.h"
#include "../../wwlib/ProcessStart.h"
#include "../../wwlib/RunAndWait.h"
#include "../../wwlib/ServiceHandle.h"
#include <cstdlib>
#include <windows.h>

namespace {

// The server's program with one registration argument; a failure reported as
// a rollback's.
bool RunServer(const WString& exePath, const wchar_t* argument) noexcept
{
    // The outer catch also swallows anything the reporting itself throws, which keeps the noexcept
    // promise.
    try {
        try {
            // The path is quoted so that a folder with spaces stays one program name. For example,
            // C:\Program Files\Q\srv.exe with -service becomes "C:\Program Files\Q\srv.exe"
            // -service. Only exit code 0 counts as success.
            const unsigned long code = RunAndWait(L"\"" + exePath + L"\" " + argument, true);
            if (code == 0)
                return true;
            ReportRollbackFailure(RollbackKind::Service, exePath, ExitCodeReason(code));
        } catch (const std::exception& e) {
            ReportRollbackFailure(RollbackKind::Service, exePath, ReasonOf(e));
        }
    } catch (...) {
    }
    return false;
}

} // namespace

namespace UndoService {

bool Exists(const WString& name)
{
    ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    ScHandle svc(scm.get() ? OpenServiceW(scm.get(), name.c_str(), SERVICE_QUERY_STATUS) : nullptr);
    return svc.get() != nullptr;
}

// Returns an empty text on success, and otherwise the failing call with the system's error text. A
// service that is already running counts as started, so a second start gives no error.
WString Start(const WString& name)
{
    ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!scm.get())
        return L"OpenSCManager() failed: " + WWLib::WindowsErrorText(GetLastError());
    ScHandle svc(OpenServiceW(scm.get(), name.c_str(), SERVICE_START));
    if (!svc.get())
        return L"OpenService() failed: " + WWLib::WindowsErrorText(GetLastError());
    if (!WWLib::StartServiceRetried(svc.get()) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING)
        return L"StartService() failed: " + WWLib::WindowsErrorText(GetLastError());
    return WString();
}

WString SavedConfig(const WString& name)
{
    ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    ScHandle svc(scm.get() ? OpenServiceW(scm.get(), name.c_str(), SERVICE_QUERY_CONFIG) : nullptr);
    if (!svc.get())
        return WString();
    DWORD needed = 0;
    // This first call only asks for the size and fills needed. If it reports 0, the buffer still
    // gets room for the fixed structure, so the second call has something to fill.
    QueryServiceConfigW(svc.get(), nullptr, 0, &needed);
    NoCrtDataVect<BYTE> buffer;
    buffer.resize(needed ? needed : sizeof(QUERY_SERVICE_CONFIGW));
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(svc.get(), config, static_cast<DWORD>(buffer.size()), &needed))
        return WString();
    // The display name last: the only part that may hold the separator.
    return DecimalText(config->dwStartType) + L"|" + DecimalText(config->dwErrorControl) + L"|" +
           WString(config->lpBinaryPathName ? config->lpBinaryPathName : L"") + L"|" +
           WString(config->lpDisplayName ? config->lpDisplayName : L"");
}

// Returns true once nothing more can be done: either the configuration was written back or the
// stored text is damaged. False means the manager, the service or the change failed, and that
// failure has already been reported.
bool RestoreConfig(const WString& name, const WString& config) noexcept
{
    try {
        StepLine(L"Rollback: giving the service " + name + L" its previous configuration back");
        // a, b and c are the first three separators, each searched only after the one before it
        // was found. Example: 2|1|C:\q.exe|Quendal Server gives a=1, b=3 and c=12. That yields
        // start 2, error control 1, program C:\q.exe, and the display name from position 13 on.
        std::size_t a = config.find(L'|'), b = a == WString::npos ? a : config.find(L'|', a + 1),
                    c = b == WString::npos ? b : config.find(L'|', b + 1);
        if (c == WString::npos) {
            ReportRollbackFailure(RollbackKind::Service, name, L"the stored configuration is damaged");
            return true; // nothing a later try could give back
        }
        const DWORD start = static_cast<DWORD>(_wtoi(config.substr(0, a).c_str()));
        const DWORD error = static_cast<DWORD>(_wtoi(config.substr(a + 1, b - a - 1).c_str()));
        const WString program = config.substr(b + 1, c - b - 1), display = config.substr(c + 1);
        ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        ScHandle svc(scm.get() ? OpenServiceW(scm.get(), name.c_str(), SERVICE_CHANGE_CONFIG) : nullptr);
        // SERVICE_NO_CHANGE keeps the service type. The null arguments leave the load order group,
        // tag, dependencies, account and password as they are.
        if (svc.get() && ChangeServiceConfigW(svc.get(), SERVICE_NO_CHANGE, start, error, program.c_str(), nullptr,
                                              nullptr, nullptr, nullptr, nullptr, display.c_str()))
            return true;
        ReportRollbackFailure(RollbackKind::Service, name, WWLib::WindowsErrorText(GetLastError()));
    } catch (...) {
    }
    return false;
}

bool Unregister(const WString& exePath) noexcept
{
    try {
        StepLine(L"Rollback: unregistering previously registered service " + exePath);
        return RunServer(exePath, L"/unregserver");
    } catch (...) {
    }
    return false;
}

// Registers without a step line of its own; RunServer reports any failure.
bool Register(const WString& exePath) noexcept
{
    return RunServer(exePath, L"-service");
}

} // namespace UndoService
