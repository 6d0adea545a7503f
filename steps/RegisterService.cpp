/*
 * Registers the site's Windows service by running the server's executable with "-service", and
 * undoes that on rollback; helpers alongside it ask whether that service runs and start it by the
 * site's name. The constructor journals what it is about to change before it runs the command,
 * adds an unregSvc uninstall parameter only on success, and hands any failure to the step policy.
 * What the destructor's rollback does depends on whether a service of that name already had a
 * configuration.
 */
#include "RegisterService.h"
#include "undo/UndoService.h"
#include "../wwlib/ServiceHandle.h"
#include "InstallJournal.h"
#include "InstallSettings.h"
#include "StepReport.h"
#include "../nocrtlib/NoCrtFormat.h"
#include "../wwlib/ProcessStart.h"
#include "../wwlib/RunAndWait.h"
#include "../wwlib/SystemError.h"
#include "../wwlib/ErrorText.h"
#include "../nocrtlib/datavect.h"
#include <cstdlib>
#include <windows.h>

RegisterService::RegisterService(const WString& path) : exePath(path)
{
    StepLine(L"Registering service " + exePath);
    WString reason;
    // An empty saved configuration means no service of this name existed, so the journal notes the
    // new service by its executable; otherwise it notes the old configuration. Either is recorded
    // before the command runs, so that the recovery of a killed run can undo it.
    previousConfig = UndoService::SavedConfig(TheSiteName());
    if (previousConfig.empty())
        InstallJournal::Record(UndoKind::Service, TheSiteName(), exePath);
    else
        InstallJournal::Record(UndoKind::ServiceConfig, TheSiteName(), previousConfig);
    try {
        // Only exit code 0 counts as registered; any other code, or an exception from starting the
        // process, becomes the reason passed to ReportStepFailure.
        unsigned long code = RunAndWait(L"\"" + exePath + L"\" -service", true);
        if (code == 0) {
            registered = true;
            // Appended only after a successful registration, so the uninstall parameter list names
            // the service only when this run registered it.
            AppendUninstallParam(L"unregSvc", exePath);
            return;
        }
        reason = ExitCodeReason(code);
    } catch (const std::exception& e) {
        reason = ReasonOf(e);
    }
    ReportStepFailure(StepKind::Service, exePath, reason);
}

RegisterService::~RegisterService()
{
    // ShouldRollBack decides from registered; a service that existed before gets its saved
    // configuration back instead of being unregistered.
    if (!ShouldRollBack(registered))
        return;
    if (previousConfig.empty())
        UndoService::Unregister(exePath);
    else
        UndoService::RestoreConfig(TheSiteName(), previousConfig);
}

bool IsServiceRunning()
{
    ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!scm.get())
        ThrowLastError(L"OpenSCManager()");
    ScHandle svc(OpenServiceW(scm.get(), TheSiteName().c_str(), SERVICE_QUERY_STATUS));
    SERVICE_STATUS status = {};
    if (!svc.get() || !QueryServiceStatus(svc.get(), &status))
        ThrowLastError(L"QueryServiceStatus()");
    return status.dwCurrentState == SERVICE_RUNNING;
}

bool ServiceRuns() noexcept
{
    try {
        return IsServiceRunning();
    } catch (...) {
        return false;
    }
}

void StartSiteService()
{
    ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!scm.get())
        ThrowLastError(L"OpenSCManager()");
    ScHandle svc(OpenServiceW(scm.get(), TheSiteName().c_str(), SERVICE_START));
    if (!svc.get())
        ThrowLastError(L"OpenService()");
    if (!WWLib::StartServiceRetried(svc.get()))
        ThrowLastError(L"StartService()");
}

void StartServiceAfterInstall()
{
    const WString& site = TheSiteName();
    StepLine(L"Starting " + site + L" service...");
    try {
        StartSiteService();
    } catch (const SystemError& e) {
        WView d = e.Description();
        WString text = L"Failed to start " + site + L" service: " + WString(d.p, d.len);
        StepLine(L"Warning: " + text);
        if (TheInstallSettings().interactive)
            MessageBoxW(nullptr, (text + L"\nPlease try starting service manually from Quendal Control Panel.").c_str(),
                        L"Service restart failure", MB_OK | MB_ICONWARNING);
        return;
    }
    StepLine(site + L" service started successfully.");
}
