/*
 * Turns the installer's command line into the run's settings. ParseInstallOptions decides whether
 * the run is interactive, reads the flags and resolves the install directory from -installDir or
 * -site. ReadServerOptions picks up the options for the server. OpenLogOption opens the -log file
 * and makes it the process log. Any option error becomes a CmdLine::Err that carries the
 * user-facing message.
 */
#include "InstallOptions.h"
#include "../wwlib/CanonicalPath.h"
#include "../nocrtlib/NoCrtPath.h"
#include "../steps/TargetDirectory.h"
#include "../steps/ShellFolders.h"
#include "../upgrade/InstalledSites.h"
#include "../wwlib/Product.h"
#include "../wwlib/SilentExit.h"
#include "../wwlib/SystemInfo.h"
#include "../wwlib/ErrorText.h"
#include "../wwlib/SystemError.h"
#include "../nocrtlib/NoCrtCompare.h"

namespace {

const wchar_t kUsageBody[] =
    L"\n"
    L"on the machine it is being run on.\n"
    L"\n"
    L"Quendal is an SSH2 server for Windows 2000/XP/2003/Vista/2008/7.\n"
    L"\n"
    L"This program must be run by a user with administrator privileges. If run\n"
    L"without command line options, installation will be performed in interactive\n"
    L"mode. If run with command line options, installation will be performed in\n"
    L"unattended mode.\n"
    L"\n"
    L"Usage (unattended mode only):\n"
    L" QuendalInstaller -installDir=directory OR -site=site-name\n"
    L"                  [-acceptEULA] [-force] [-noRollback] [-allowDowngrade]\n"
    L"                  [-settings=settings-file]\n"
    L"                  [-startService]\n"
    L"                  [-log=log-file]\n"
    L"\n"
    L" site-name: \"Quendal\" for the default site\n"
    L"            \"Quendal-<name>\" for a named site\n"
    L"\n"
    L"IMPORTANT: Applications like the Windows Event Viewer can lock Quendal files\n"
    L"that need to be replaced during an upgrade. If the installer cannot replace\n"
    L"files because they are locked, it will return with exit code 300. This exit\n"
    L"code indicates that the installer must be run again using the same parameters\n"
    L"after the computer has been restarted, or after ALL programs that had locked\n"
    L"Quendal files, in any logon session, have been closed.\n";

// Built once, at static initialisation, from the product version and the fixed body; UsageText
// hands out a reference to it.
const WString g_usage = WString(L"This program will install Korvane Quendal ") + Product::kVersion + kUsageBody;

// The directory as the rest of the run expects it: canonical, from the
// current directory when relative. A path that has no such form is refused.
WString NormalizeDir(const WString& dir)
{
    WString canonical;
    // A non-empty return is the reason the path has no canonical form; only when it is empty does
    // canonical hold the result.
    WString refused = WWLib::CanonicalPath(dir, canonical, true);
    if (!refused.empty())
        throw CmdLine::Err(L"Refusing to install into '" + dir + L"': " + refused + L".");
    return canonical;
}

} // namespace

const WString& UsageText()
{
    return g_usage;
}

void ParseInstallOptions(CmdLine& cmd, InstallSettings& settings, const wchar_t* productName)
{
    // The log is no choice of the run's: with it alone (as a deployment tool
    // adds it to every mode) the run is what it would be without it.
    WString log;
    // As 1 or 0, it can be compared directly with OptionCount: "-log=x" alone gives 1 == 1, so the
    // run stays interactive.
    const std::size_t logOption = cmd.Value(L"log", log) ? 1 : 0;
    if (cmd.ParameterCount() <= 1 && cmd.OptionCount() == logOption) {
        settings.interactive = true;
        return;
    }
    settings.interactive = false;
    if (cmd.IsHelp())
        throw SilentExit(200);
    // An explicit -interactive keeps the dialogs even when other options are given.
    settings.interactive = cmd.Flag(L"interactive", true);
    settings.force = cmd.Flag(L"force", true);
    settings.noRollback = cmd.Flag(L"noRollback", true);
    settings.acceptEULA = cmd.Flag(L"acceptEULA", true);
    settings.allowDowngrade = cmd.Flag(L"allowDowngrade", true);

    WString dir;
    cmd.Value(L"installDir", dir);
    WString site;
    cmd.Value(L"site", site);

    // -installDir takes precedence; -site alone is resolved through the installed sites, then
    // under Program Files.
    if (dir.empty()) {
        if (site.empty()) {
            WString msg = L"Missing '-installDir'";
            // A null productName leaves -site out of the message and skips the site-name check
            // below.
            if (productName)
                msg += L" or '-site'";
            throw CmdLine::Err(msg + L" parameter.");
        }
        if (productName && !IsValidSiteName(site))
            throw CmdLine::Err(L"Invalid '-site' parameter: '" + site + L"' is not '" + productName + L"' or '" +
                               productName + L"-' followed by a folder name.");
        // An entry that names a folder of another name is not this site's.
        InstalledSiteList sites = FindInstalledSites(productName);
        // The loop stops at the first case-insensitive name match with a directory of its own. For
        // example, -site=quendal-west takes Quendal-West's folder; a match whose folder is not its
        // own leaves dir empty, and the search goes on.
        for (std::size_t i = 0; i < sites.size() && dir.empty(); ++i)
            if (EqualNoCase(sites[i].siteName, site))
                dir = OwnDirectoryOf(sites[i]);
        if (dir.empty())
            dir = PathJoin(GetProgramFilesDir(), site);
    } else if (!site.empty() && !EqualNoCase(SiteNameFromDir(dir), site)) {
        // When both options are given, the site derived from the directory must equal -site,
        // ignoring case.
        throw CmdLine::Err(L"Mismatching '-installDir' and '-site' parameters.");
    }
    // The directory is normalized before the target check, so a relative or differently spelled
    // path is judged in its final form.
    settings.installDir = NormalizeDir(dir);
    WString refused = RefusedTargetReason(settings.installDir);
    if (!refused.empty())
        throw CmdLine::Err(L"Refusing to install into '" + settings.installDir + L"': " + refused + L".");
}

void ReadServerOptions(CmdLine& cmd, ServerOptions& options)
{
    options.startService = cmd.Flag(L"startService", true);
    WString settings;
    if (cmd.Value(L"settings", settings)) {
        options.settingsFile = settings;
        WWLib::CPathMakeAbs<0> abs(options.settingsFile, settings);
    }
}

std::unique_ptr<WWLib::LogFile> OpenLogOption(CmdLine& cmd)
{
    WString path;
    if (!cmd.Value(L"log", path))
        return nullptr;
    // "-log=" with nothing after it is an error; the option being absent is not.
    if (path.empty())
        throw CmdLine::Err(L"Missing log file name in '-log='.");
    std::unique_ptr<WWLib::LogFile> log;
    try {
        log.reset(new WWLib::LogFile(path));
    } catch (const SystemError& e) {
        // The system error code is turned into readable text, so the failure is reported like any
        // other bad option.
        throw CmdLine::Err(L"Cannot open the log file '" + path + L"': " + WWLib::WindowsErrorText(e.Code()));
    }
    // The process log holds only the raw pointer, so the caller must keep the returned object
    // alive for as long as anything still logs.
    WWLib::SetProcessLog(log.get());
    log->Started(WString(Product::kMakerPrefix) + Product::kName + L" " + Product::kVersion + L" setup");
    return log;
}
