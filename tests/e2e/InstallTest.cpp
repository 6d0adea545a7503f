// The installation sequence end to end: the real QuendalInstaller.exe run as
// a child in a prefix of the scenario's own, the machine looked at afterwards.
#include "../support/DialogDriver.h"
#include "../support/Installer.h"
#include "../support/Machine.h"
#include "../support/MessageBoxes.h"
#include "../support/PackageStream.h"
#include "../support/Snapshot.h"
#include <doctest/doctest.h>
#include <shlobj.h>
#include <aclapi.h>
#include <commctrl.h>
#include <sddl.h>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using Test::ChildResult;
using Test::Contains;
using Test::Exists;
using Test::ForcedExit;
using Test::Install;
using Test::Joined;
using Test::KillInstallerAt;
using Test::LinesOf;
using Test::PressCtrlC;
using Test::StartService;
using Test::UninstallThroughEntry;
using Test::kUninstall;
using Lines = std::vector<std::wstring>;

namespace {

const wchar_t kCfgClsid[] = L"CLSID\\{6B1E4C2A-0D47-4E55-9A3B-5D2F1C8E7A01}";

// Reads a REG_DWORD value and gives 0xFFFFFFFF on any failure: a missing key, a missing value, or
// a value of another type. The tests treat that result as absent, as the FirstRunFlag check after
// a reinstall does. A stored 0xFFFFFFFF therefore reads the same as no value.
DWORD DwordValue(HKEY root, const std::wstring& key, const wchar_t* name)
{
    // size goes in and comes out in bytes. RRF_RT_REG_DWORD makes RegGetValueW refuse a value of
    // any other type instead of copying it.
    DWORD value = 0, size = sizeof(value);
    // A nonzero result is a Windows error code, since ERROR_SUCCESS is 0.
    if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &size))
        return 0xFFFFFFFF;
    return value;
}

// Path of a shell folder chosen by CSIDL; TRUE asks Windows to create the folder if it is missing.
// If the call fails, the zero-filled buffer turns into an empty string.
std::wstring ShellFolder(int csidl)
{
    wchar_t path[MAX_PATH] = {};
    SHGetSpecialFolderPathW(nullptr, path, csidl, TRUE);
    return path;
}

// True only when the key opens in the given registry view. The view flag picks the 32-bit or
// 64-bit half whatever this process's own width is. The handle is closed at once, because only the
// key's presence matters.
bool KeyIn(REGSAM view, HKEY root, const std::wstring& path)
{
    HKEY h;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &h))
        return false;
    RegCloseKey(h);
    return true;
}

// A 32-bit installer on 64-bit Windows writes to the registry's 32-bit view
// only, as a 64-bit one writes to the 64-bit view only: a tool of the other
// width must find the installation where Windows puts it.
void CheckRegistryView(const std::wstring& site)
{
    // A 32-bit build on 64-bit Windows runs under WOW64, so its own view is the 32-bit one and the
    // other view is the 64-bit one. A build that is not under WOW64 gets the reverse.
    const bool wow = Test::UnderWow64();
    CAPTURE(wow);
    const REGSAM own = wow ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
    const REGSAM other = wow ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
    // Three keys are checked per site: its uninstall entry, its key under the maker's software
    // key, and the class key under HKLM's SOFTWARE\Classes. That last one is the machine part of
    // HKEY_CLASSES_ROOT, where the two views are kept apart. Each key must be present in the own
    // view and absent from the other.
    for (const std::wstring& key : {kUninstall + site, L"SOFTWARE\\Korvane\\" + site,
                                    L"SOFTWARE\\Classes\\" + std::wstring(kCfgClsid)}) {
        // CAPTURE attaches the key's name to any failure in this round, so a failing check tells
        // which of the three keys it was.
        CAPTURE(Test::Narrow(key));
        CHECK(KeyIn(own, HKEY_LOCAL_MACHINE, key));
        CHECK_FALSE(KeyIn(other, HKEY_LOCAL_MACHINE, key));
    }
}

// The Program Files folder of the other width: where nothing may land.
std::wstring OtherProgramFiles()
{
    // Under WOW64, ProgramW6432 holds the 64-bit Program Files; for a 64-bit process,
    // ProgramFiles(x86) holds the 32-bit one. Either way the result is the Program Files this
    // build does not install to.
    std::wstring other = Test::Env(Test::UnderWow64() ? L"ProgramW6432" : L"ProgramFiles(x86)");
    // An unset or empty variable stops the test here.
    REQUIRE(!other.empty());
    return other;
}


// True when s ends with tail; a tail longer than s gives false, and an empty tail gives true.
// Example: "Auth64.dll" ends with "64.dll", while "Core.dll" does not.
bool EndsWith(const std::wstring& s, const std::wstring& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Every program and library installed has the machine type this Windows
// needs: on 64-bit Windows a 32-bit installer writes the 64-bit log tool and
// the 64-bit-only libraries, and this build's width for everything else. Each
// library of this program's width loads and names itself; the log tool loads
// the others of its own width.
void CheckInstalledBinaries(const std::wstring& dir)
{
    const bool wow = Test::UnderWow64();
    // Both counters span the two find passes and are checked after the loop. Six programs are
    // expected in every case. Libraries number 10 under WOW64 against 7 otherwise: three more, the
    // 64-bit-only ones.
    int programs = 0, libraries = 0;
    // One find pass per pattern. The REQUIRE below stops the test if the folder has no program at
    // all, or no library at all.
    for (const wchar_t* pattern : {L"\\*.exe", L"\\*.dll"}) {
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileW((dir + pattern).c_str(), &fd);
        REQUIRE(h != INVALID_HANDLE_VALUE);
        do {
            const std::wstring name = fd.cFileName, path = dir + L"\\" + name;
            CAPTURE(Test::Narrow(name));
            // Only under WOW64 are the log tool and names ending in "64.dll" expected to be AMD64.
            // Without WOW64, every file, a "64.dll" name included, must carry this build's machine
            // type.
            const bool for64 = wow && (name == L"QuendalLog.exe" || EndsWith(name, L"64.dll"));
            // Example: a file named "Auth64.dll" found under WOW64 expects
            // IMAGE_FILE_MACHINE_AMD64; the same name found without WOW64 expects
            // Test::kOwnMachine.
            const WORD expected = for64 ? IMAGE_FILE_MACHINE_AMD64 : Test::kOwnMachine;
            CHECK(Test::MachineOf(path) == expected);
            // Each says whose it is, which version, and under which name.
            CHECK(Test::VersionValue(path, L"CompanyName") == L"Korvane");
            // The version strings must match the product, the maker and 5.18.0.0. OriginalFilename
            // must equal the name the file was installed under, so a file installed under another
            // name fails here.
            CHECK(Test::VersionValue(path, L"ProductName") == L"Quendal");
            CHECK(Test::VersionValue(path, L"FileVersion") == L"5.18.0.0");
            CHECK(Test::VersionValue(path, L"OriginalFilename") == name);
            // Only the presence of a description is tested here, not its wording.
            CHECK(Test::VersionValue(path, L"FileDescription") != L"(none)");
            // Signed before packing: installed as signed, the signature intact.
            CHECK(Test::SignatureOf(path) == Test::kShippedSignature);
            // Programs are only counted. Loading and self-naming are checked for libraries alone.
            if (EndsWith(name, L".exe")) {
                ++programs;
                continue;
            }
            ++libraries;
            // A library of the other width cannot be loaded into this process. Those libraries are
            // covered by the log tool's -modules run after the loop.
            if (expected != Test::kOwnMachine)
                continue;
            // LoadLibraryW runs the library's entry code inside this test process. A failure stops
            // the test, and the library's name has been captured for the report.
            HMODULE lib = LoadLibraryW(path.c_str());
            REQUIRE(lib != nullptr);
            using InfoFn = const wchar_t* (*)();
            // GetProcAddress returns a FARPROC. The cast through void* turns it into the export's
            // real type: a function taking nothing and returning a wide string. A missing export
            // stops the test.
            auto info = reinterpret_cast<InfoFn>(reinterpret_cast<void*>(GetProcAddress(lib, "QuendalModuleInfo")));
            REQUIRE(bool(info));
            // The info text must start with the file name minus its four-character ".dll",
            // followed by " 5.18 ". For "Core.dll" that is "Core 5.18 ". rfind at position 0 works
            // as a starts-with test.
            CHECK(std::wstring(info()).rfind(name.substr(0, name.size() - 4) + L" 5.18 ", 0) == 0);
            // The library is unloaded here, because a loaded library keeps its file mapped, and a
            // mapped file cannot be deleted by a later removal.
            FreeLibrary(lib);
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    CHECK(programs == 6);
    CHECK(libraries == (wow ? 10 : 7));

    // The log tool is started by its full path in quotes, since the folder may contain spaces.
    // With -modules it prints one CRLF-terminated line per library it finds.
    ChildResult log = Test::RunCaptured(L"\"" + dir + L"\\QuendalLog.exe\" -modules");
    CHECK(log.exitCode == 0);
    // Under WOW64 the log tool is 64-bit: it loads the 64-bit library and reports this build's own
    // libraries as skipped. Without WOW64 every width agrees, so no line may say skipped.
    if (wow) {
        CHECK(log.text.find(L"QuendalAuth64.dll: QuendalAuth64 5.18 x64\r\n") != std::wstring::npos);
        CHECK(log.text.find(L"QuendalCore.dll: skipped (other width)\r\n") != std::wstring::npos);
    } else {
        CHECK(log.text.find(L"QuendalCore.dll: QuendalCore 5.18 ") != std::wstring::npos);
        CHECK(log.text.find(L"skipped") == std::wstring::npos);
    }
}




} // namespace

// An unattended installation into a fresh folder under Program Files. It is followed by checks of
// the output lines, files, shortcuts, service, class, uninstall entry, registry view, binaries,
// documents and shipped settings.
TEST_CASE("install: a fresh unattended installation")
{
    // The folder name contains a space, so it is quoted inside the option.
    const std::wstring dir = L"C:\\Program Files\\Quendal-Fresh";
    ChildResult r = Install(L"-installDir=\"" + dir + L"\" -acceptEULA");
    CHECK(r.exitCode == 0);
    std::vector<std::wstring> lines = LinesOf(r);
    // More than ten lines are required. That also keeps the reads of lines[1] and lines.back()
    // below within range.
    REQUIRE(lines.size() > 10);
    // The maker's registry key comes first, before any file. The first file written is the
    // server's program.
    CHECK(lines.front() == L"Creating Korvane registry key");
    CHECK(lines[1] == L"Installing " + dir + L"\\Quendal.exe");
    CHECK(lines.back() == L"Korvane Quendal 5.18 installation completed.");
    CHECK(Contains(lines, L"Registering service " + dir + L"\\Quendal.exe"));
    CHECK(Contains(lines, L"Registering server " + dir + L"\\QuendalCfgManip.exe"));
    CHECK(Contains(lines, L"Registering uninstaller"));

    // The files for this platform, the terminal descriptions, the shortcuts.
    for (const wchar_t* f : {L"Quendal.exe", L"QuendalCfgManip.exe", L"srvctrl.exe", L"srvcfg.exe", L"uninst.exe",
                             L"QuendalLog.exe", L"TermInfo\\xterm", L"TermInfo\\vt100"})
        CHECK(Exists(dir + L"\\" + f));
    // The 64-bit-only library is present exactly when this build runs under WOW64.
    CHECK(Exists(dir + L"\\QuendalAuth64.dll") == Test::UnderWow64());
    // The start menu folder is named after the maker and the site. It holds the control panel
    // shortcut and the uninstall shortcut.
    std::wstring menu = ShellFolder(CSIDL_PROGRAMS) + L"\\Korvane Quendal-Fresh";
    CHECK(Exists(menu + L"\\Quendal-Fresh Control Panel.lnk"));
    CHECK(Exists(menu + L"\\Uninstall Quendal-Fresh.lnk"));
    CHECK(Exists(ShellFolder(CSIDL_COMMON_ADMINTOOLS) + L"\\Quendal-Fresh Control Panel.lnk"));
    // The service and the COM server, registered by the package's programs.
    CHECK(Test::ServiceState(L"Quendal-Fresh") == SERVICE_STOPPED);
    CHECK(Test::KeyExists(HKEY_CLASSES_ROOT, std::wstring(kCfgClsid) + L"\\LocalServer32"));
    // The uninstall entry and the first-run flag.
    const std::wstring entry = kUninstall + L"Quendal-Fresh";
    CHECK(Test::RegString(HKEY_LOCAL_MACHINE, entry, L"DisplayName") == L"Korvane Quendal-Fresh 5.18 (remove only)");
    // The size of the files actually written, in KB, rounded up.
    std::uint64_t bytes = 0;
    for (const auto& e : Test::Snapshot::Take().entries)
        if (e.first.rfind(L"file:" + dir + L"\\", 0) == 0 && e.second != L"dir")
            bytes += std::stoull(e.second);
    CHECK(DwordValue(HKEY_LOCAL_MACHINE, entry, L"EstimatedSize") == (bytes + 1023) / 1024);
    // The quiet command quotes the program and adds -unat. The plain UninstallString ends in a
    // space after the site name, so callers can append options directly, as other tests here do
    // with "-unat".
    CHECK(Test::RegString(HKEY_LOCAL_MACHINE, entry, L"QuietUninstallString") == L"\"" + dir + L"\\uninst.exe\" Quendal-Fresh -unat");
    CHECK(Test::RegString(HKEY_LOCAL_MACHINE, entry, L"DisplayIcon") == dir + L"\\uninst.exe");
    CHECK(Test::RegString(HKEY_LOCAL_MACHINE, entry, L"UninstallString") == L"\"" + dir + L"\\uninst.exe\" Quendal-Fresh ");
    CHECK(Test::RegString(HKEY_LOCAL_MACHINE, entry, L"InstallDir") == dir);
    CHECK(Test::RegString(HKEY_LOCAL_MACHINE, entry, L"ProductName") == L"Quendal");
    CHECK(Test::RegString(HKEY_LOCAL_MACHINE, entry, L"Version") == L"5.18");
    // UninstallParam is checked as a fixed head, a fixed tail and one piece in between, because
    // the -delFile entries for the package's other files in the middle are not listed here. The
    // head stops the service, kills the tools, runs srvctrl.exe's uninstall and names the folders.
    // The tail unregisters the service and the server, and deletes the uninstall entry last.
    std::wstring params = Test::RegString(HKEY_LOCAL_MACHINE, entry, L"UninstallParam");
    std::wstring head = L" -feedback=yes \"-workDir=" + dir + L"\" \"-stopSvc=Quendal-Fresh\" \"-killProc=" + dir +
                        L"\\srvctrl.exe\" \"-killProc=" + dir + L"\\srvcfg.exe\" \"-killProc=" + dir +
                        L"\\QuendalCfgManip.exe\" \"-execUninst=" + dir + L"\\srvctrl.exe\" \"-delDir=" + dir +
                        L"\" \"-delDir=" + dir + L"\\TermInfo\" \"-delFile=" + dir + L"\\Quendal.exe\"";
    CHECK(params.rfind(head, 0) == 0);
    std::wstring tail = L"\"-delFile=" + ShellFolder(CSIDL_COMMON_ADMINTOOLS) + L"\\Quendal-Fresh Control Panel.lnk\" \"-unregSvc=" +
                        dir + L"\\Quendal.exe\" \"-unregSvr=" + dir + L"\\QuendalCfgManip.exe\" \"-delRegKey=HKEY_LOCAL_MACHINE\\" +
                        entry + L"\"";
    CHECK(params.substr(params.size() - tail.size()) == tail);
    // The start menu folder's -delDir is followed directly by a -delFile of a shortcut inside it.
    CHECK(params.find(L"\"-delDir=" + menu + L"\" \"-delFile=" + menu) != std::wstring::npos);
    // A fresh installation with no settings file sets the first-run flag to 1. The reinstall test,
    // by contrast, leaves it unset when settings already exist.
    CHECK(DwordValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Korvane\\Quendal-Fresh", L"FirstRunFlag") == 1);
    CHECK(Exists(dir + L"\\Config")); // made by the server's installation command
    CheckRegistryView(L"Quendal-Fresh");
    CheckInstalledBinaries(dir);

    // The documents, and default settings that the server itself accepts.
    CHECK(Test::ReadFileBytes(dir + L"\\License.rtf").rfind("{\\rtf1", 0) == 0);
    // License.rtf must start with the RTF header, and ReadMe.txt with the product line and CRLF.
    CHECK(Test::ReadFileBytes(dir + L"\\ReadMe.txt").find("Korvane Quendal 5.18\r\n") == 0);
    // The server's own -checkSettings validates the shipped default settings, given by a quoted
    // path because it contains a space.
    ChildResult check = Test::RunCaptured(L"\"" + dir + L"\\Quendal.exe\" -checkSettings=\"" + dir +
                                          L"\\Quendal-Settings-Default.qst\"");
    CHECK(check.exitCode == 0);
    CHECK(check.text.find(L": valid; listening on 0.0.0.0:22, at most 100 connections, log level info\r\n") !=
          std::wstring::npos);
    Test::TempDir bad;
    Test::WriteTextFile(bad.Path() + L"\\bad.qst", "[Server]\r\nPort = 70000\r\n");
    ChildResult refused = Test::RunCaptured(L"\"" + dir + L"\\Quendal.exe\" -checkSettings=" + bad.Path() + L"\\bad.qst");
    CHECK(refused.exitCode == ERROR_INVALID_DATA);
    // The whole output is compared: the file, the line number and the reason, with nothing more.
    // The exit code is ERROR_INVALID_DATA.
    CHECK(refused.text == bad.Path() + L"\\bad.qst: line 2: Port must be a number from 1 to 65535\r\n");
}

// Covers three things: -startService; a reinstall that starts a service which was running before;
// and an upgrade blocked by a held file, which is completed after Wine's restart.
TEST_CASE("install: -startService, and a service that ran before runs again after an upgrade")
{
    const std::wstring dir = L"C:\\Sites\\Quendal-Svc";
    // The folder contains no space, so the option needs no quotes.
    ChildResult first = Install(L"-installDir=" + dir + L" -acceptEULA -startService");
    CHECK(first.exitCode == 0);
    std::vector<std::wstring> lines = LinesOf(first);
    // The two service lines come just before the run's last line.
    CHECK(lines[lines.size() - 3] == L"Starting Quendal-Svc service...");
    CHECK(lines[lines.size() - 2] == L"Quendal-Svc service started successfully.");
    CHECK(Test::WaitForServiceState(L"Quendal-Svc", SERVICE_RUNNING));
    // The service read the package's default settings; the log tool shows it.
    ChildResult log = Test::RunCaptured(L"\"" + dir + L"\\QuendalLog.exe\"");
    CHECK(log.exitCode == 0);
    CHECK(log.text.find(L"Quendal-Svc service started, listening on 0.0.0.0:22\r\n") != std::wstring::npos);
    // This reinstall has no -startService, yet the service was running before, so the installer
    // starts it again.
    ChildResult again = Install(L"-installDir=" + dir + L" -acceptEULA");
    CHECK(again.exitCode == 0);
    CHECK(Contains(LinesOf(again), L"Quendal-Svc service started successfully."));
    CHECK(Test::WaitForServiceState(L"Quendal-Svc", SERVICE_RUNNING));

    // An upgrade that needs a restart gives the old installation back,
    // running, until the restart; the same command, repeated unattended as
    // the 300 tells, upgrades and starts it.
    HANDLE lock = CreateFileW((dir + L"\\ReadMe.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    REQUIRE(lock != INVALID_HANDLE_VALUE);
    ChildResult blocked = Install(L"-installDir=" + dir + L" -acceptEULA");
    CloseHandle(lock);
    CHECK(blocked.exitCode == 300);
    // The old installation comes back running, not stopped.
    CHECK(Test::WaitForServiceState(L"Quendal-Svc", SERVICE_RUNNING));
    // Wine's restart, which the 300 asked for. After it, the same command completes and starts the
    // service.
    Test::RestartWine();
    ChildResult resumed = Install(L"-installDir=" + dir + L" -acceptEULA");
    CHECK(resumed.exitCode == 0);
    CHECK(Contains(LinesOf(resumed), L"Quendal-Svc service started successfully."));
    CHECK(Test::WaitForServiceState(L"Quendal-Svc", SERVICE_RUNNING));
    // Remembered only until the installation completed.
    HKEY key;
    REQUIRE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Korvane\\Quendal-Svc", 0, KEY_QUERY_VALUE, &key) == 0);
    CHECK(RegQueryValueExW(key, L"RestartServiceAfterInstall", nullptr, nullptr, nullptr, nullptr) ==
          ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

TEST_CASE("install: reinstall through the stored uninstaller keeps the settings; upgrade through a temporary copy")
{
    const std::wstring dir = L"C:\\Sites\\Quendal-Up";
    const std::wstring entry = kUninstall + L"Quendal-Up";
    Test::TempDir settingsDir;
    // The settings file name contains a space, so the option is quoted.
    std::wstring settings = settingsDir.Path() + L"\\my settings.qst";
    Test::WriteTextFile(settings, "port=22");
    ChildResult first = Install(L"-installDir=" + dir + L" -acceptEULA -settings=\"" + settings + L"\"");
    CHECK(first.exitCode == 0);
    // The given settings are imported into the site's Config folder under a fixed name.
    CHECK(Exists(dir + L"\\Config\\Quendal-Settings.qst"));
    // The first-run flag is deleted, so the check after the reinstall shows whether the reinstall
    // writes it again.
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Korvane\\Quendal-Up", L"FirstRunFlag");

    // The same version: the stored uninstaller removes the old files first.
    ChildResult same = Install(L"-installDir=" + dir + L" -acceptEULA");
    CHECK(same.exitCode == 0);
    std::vector<std::wstring> lines = LinesOf(same);
    // lines[1] is the line after the maker key's line. It names the version found, here the same
    // 5.18.
    CHECK(lines[1] == L"Uninstalling the existing Quendal-Up 5.18 installation");
    CHECK(Contains(lines, L"Deleting " + dir + L"\\Quendal.exe")); // the uninstaller's own feedback
    // The list the installer wrote lies wholly inside the site.
    for (const std::wstring& line : lines)
        CHECK_MESSAGE(line.rfind(L"Skipped", 0) != 0, Test::Narrow(line));
    // The imported settings survive the reinstall's removal of the old files.
    CHECK(Exists(dir + L"\\Config\\Quendal-Settings.qst"));
    // An existing settings file means this is not the server's first run.
    CHECK(DwordValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Korvane\\Quendal-Up", L"FirstRunFlag") == 0xFFFFFFFF);

    // An older version: the package's own uninstaller, from a temporary copy.
    HKEY key;
    REQUIRE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, entry.c_str(), 0, KEY_SET_VALUE, &key) == 0);
    // sizeof(old) counts five wide characters including the terminating null, 10 bytes, which is
    // the form REG_SZ expects. The entry now claims an older version, so the package's own
    // uninstaller is used.
    const wchar_t old[] = L"5.10";
    RegSetValueExW(key, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(old), sizeof(old));
    RegCloseKey(key);
    // Where a user may put a program of the name the copy has: never run,
    // never overwritten.
    wchar_t temp[MAX_PATH];
    // A file named uninst.exe is planted in the root of the temporary folder. It must keep its
    // content, because the installer runs its copy from a folder of its own.
    GetTempPathW(MAX_PATH, temp);
    const std::wstring planted = std::wstring(temp) + L"uninst.exe";
    Test::WriteTextFile(planted, "planted");
    ChildResult upgrade = Install(L"-installDir=" + dir + L" -acceptEULA");
    CHECK(upgrade.exitCode == 0);
    CHECK(LinesOf(upgrade)[1] == L"Uninstalling the existing Quendal-Up 5.10 installation");
    for (const std::wstring& line : LinesOf(upgrade))
        CHECK_MESSAGE(line.rfind(L"Skipped", 0) != 0, Test::Narrow(line));
    CHECK(Test::RegString(HKEY_LOCAL_MACHINE, entry, L"Version") == L"5.18");
    CHECK(Test::ReadFileBytes(planted) == "planted");
    // The copy ran from a folder of the run's own, which goes at the restart.
    WIN32_FIND_DATAW fd;
    // The run's folder is found by its name pattern. Only the first match is examined, and the
    // uninstaller copy must be inside it.
    HANDLE found = FindFirstFileW((std::wstring(temp) + L"Quendal Setup-*").c_str(), &fd);
    REQUIRE(found != INVALID_HANDLE_VALUE);
    FindClose(found);
    CHECK(Exists(std::wstring(temp) + fd.cFileName + L"\\uninst.exe"));
    // The planted file is removed so the later runs meet the temporary folder without it.
    DeleteFileW(planted.c_str());

    // A newer version installed (10.2 is newer than 5.18 as numbers, not as
    // text): unattended, nothing changes; asked, No changes nothing either;
    // -allowDowngrade installs this version over it.
    const wchar_t newer[] = L"10.2";
    REQUIRE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, entry.c_str(), 0, KEY_SET_VALUE, &key) == 0);
    RegSetValueExW(key, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(newer), sizeof(newer));
    RegCloseKey(key);
    // A snapshot of the installed state, compared with the machine after the two refused runs
    // below.
    Test::Snapshot installed = Test::Snapshot::Take();
    const std::wstring refusedLine = L"The installed Quendal-Up 10.2 is newer than this installer's 5.18; nothing was "
                                     L"changed (-allowDowngrade installs 5.18 over it)";
    // Even with -startService, the refused run prints only the maker key line and the refusal, and
    // exits with 205.
    ChildResult downgrade = Install(L"-installDir=" + dir + L" -acceptEULA -startService");
    CAPTURE(Test::Narrow(downgrade.text));
    CHECK(downgrade.exitCode == 205);
    CHECK(LinesOf(downgrade) == Lines{L"Creating Korvane registry key", refusedLine});
    {
        // The answerer presses No in a box with this title, and records each box's text and
        // default button.
        Test::MessageBoxAnswerer no(L"Newer version installed", IDNO);
        ChildResult asked = Install(L"-interactive -acceptEULA -installDir=" + dir);
        CHECK(asked.exitCode == 205);
        CHECK(no.Texts() == Lines{L"Quendal-Up 10.2 is installed in " + dir +
                                  L", a newer version than 5.18.\nDo you want to replace it with 5.18?"});
        // No is the default button, so pressing Enter would not replace the newer version.
        CHECK(no.DefaultButtons() == std::vector<int>{IDNO});
    }
    // The completed run's journal is only a record, which the next run drops.
    wchar_t data[MAX_PATH] = {};
    // The setup journal folder under common application data is left out of the comparison, since
    // the refused runs drop the completed run's journal there. Nothing else may differ.
    SHGetSpecialFolderPathW(nullptr, data, CSIDL_COMMON_APPDATA, FALSE);
    CHECK(Joined(Test::Snapshot::Take().Differences(
              installed, {L"file:" + std::wstring(data) + L"\\Korvane Quendal Setup\\*"})) == "");
    // -allowDowngrade runs the uninstaller of the installed 10.2, then installs 5.18, which the
    // entry's Version then shows.
    ChildResult allowed = Install(L"-installDir=" + dir + L" -acceptEULA -allowDowngrade");
    CHECK(allowed.exitCode == 0);
    CHECK(LinesOf(allowed)[1] == L"Uninstalling the existing Quendal-Up 10.2 installation");
    CHECK(Test::RegString(HKEY_LOCAL_MACHINE, entry, L"Version") == L"5.18");
}

// Three sites installed side by side, checked in the right registry view and folder width. The
// test also checks which site holds the machine's one class while the sites are removed one by
// one.
TEST_CASE("install: named sites side by side")
{
    // A 32-bit program's Program Files on 64-bit Windows is Program Files (x86).
    const std::wstring pf = ShellFolder(CSIDL_PROGRAM_FILES);
    // pf.size() > 6 guards the substr. The " (x86)" suffix must be present exactly when running
    // under WOW64.
    CHECK((pf.size() > 6 && pf.substr(pf.size() - 6) == L" (x86)") == Test::UnderWow64());
    // Two runs use -site, which installs under Program Files by the site's name. The third uses
    // -installDir alone, and its site gets the default name checked in the loop below.
    for (const wchar_t* command :
         {L"-site=Quendal-A -acceptEULA", L"-site=Quendal-B -acceptEULA", L"-installDir=C:\\Sites\\Default -acceptEULA"}) {
        ChildResult r = Install(command);
        CAPTURE(Test::Narrow(r.text));
        CHECK(r.exitCode == 0);
    }
    CHECK(Exists(pf + L"\\Quendal-A\\Quendal.exe"));
    CHECK(Exists(pf + L"\\Quendal-B\\Quendal.exe"));
    CHECK(Exists(L"C:\\Sites\\Default\\Quendal.exe"));
    // Nothing of a -site installation may land in the Program Files of the other width.
    CHECK_FALSE(Exists(OtherProgramFiles() + L"\\Quendal-A"));
    for (const wchar_t* site : {L"Quendal-A", L"Quendal-B", L"Quendal"}) {
        CAPTURE(Test::Narrow(site));
        CheckRegistryView(site);
        CHECK(Test::ServiceState(site) == SERVICE_STOPPED);
        CHECK(Test::KeyExists(HKEY_LOCAL_MACHINE, kUninstall + site));
        CHECK(Exists(ShellFolder(CSIDL_PROGRAMS) + L"\\Korvane " + site));
    }
    // One class for the machine: the first site's tool keeps it while it is
    // installed; a failed installation of another site leaves it so.
    const std::wstring classKey = std::wstring(kCfgClsid) + L"\\LocalServer32";
    auto classProgram = [&] { return Test::RegString(HKEY_CLASSES_ROOT, classKey, nullptr); };
    const std::wstring toolA = L"\"" + pf + L"\\Quendal-A\\QuendalCfgManip.exe\"";
    CHECK(classProgram() == toolA);
    {
        // The server's -install step for a fourth site ends with 5, which the installer passes on
        // as its own exit code. Its rollback must leave the class with the first site.
        ForcedExit forced(L"Quendal.exe:-install=5");
        CHECK(Install(L"-installDir=C:\\Sites\\Quendal-C -acceptEULA").exitCode == 5);
    }
    CHECK(classProgram() == toolA);
    // Removing one leaves the others whole.
    UninstallThroughEntry(L"Quendal-A");
    CHECK_FALSE(Test::KeyExists(HKEY_LOCAL_MACHINE, kUninstall + L"Quendal-A"));
    // 0 is not one of the service state constants. Here it is what the check expects once the
    // service has been deleted.
    CHECK(Test::ServiceState(L"Quendal-A") == 0);
    CHECK_FALSE(Exists(pf + L"\\Quendal-A\\Quendal.exe"));
    CHECK(Exists(pf + L"\\Quendal-B\\Quendal.exe"));
    CHECK(Exists(L"C:\\Sites\\Default\\Quendal.exe"));
    CHECK(Test::ServiceState(L"Quendal-B") == SERVICE_STOPPED);
    CHECK(Test::ServiceState(L"Quendal") == SERVICE_STOPPED);
    // The class went to a site that stays, and goes with the last one.
    const std::wstring toolB = L"\"" + pf + L"\\Quendal-B\\QuendalCfgManip.exe\"",
                       toolDefault = L"\"C:\\Sites\\Default\\QuendalCfgManip.exe\"";
    // The test does not fix which remaining site takes the class over. Either tool is accepted,
    // and holder records which one did.
    CHECK((classProgram() == toolB || classProgram() == toolDefault));
    const std::wstring holder = classProgram() == toolB ? L"Quendal-B" : L"Quendal";
    // The site that does not hold the class is removed first, and the class must stay with the
    // holder. Removing the holder last leaves no value, read back as "(none)".
    UninstallThroughEntry(holder == L"Quendal" ? L"Quendal-B" : L"Quendal");
    CHECK(classProgram() == (holder == L"Quendal" ? toolDefault : toolB));
    UninstallThroughEntry(holder);
    CHECK(classProgram() == L"(none)");
    // The class's named key goes as well, together with the last site.
    CHECK_FALSE(Test::KeyExists(HKEY_CLASSES_ROOT, L"Quendal.CfgManip"));
}

TEST_CASE("install: a failing step leaves the machine as it was")
{
    const std::wstring dir = L"C:\\Sites\\Quendal-Fail";
    // C:\Sites is created before the snapshot, so the parent folder itself is not a difference.
    CreateDirectoryW(L"C:\\Sites", nullptr);
    Test::Snapshot before = Test::Snapshot::Take();
    // rule names the program and step that must fail; code is the installer's expected exit code;
    // line is the cause it must print.
    struct Case {
        const wchar_t* rule;
        DWORD code;
        const wchar_t* line;
    };
    // A failed registration of the service or the server maps to the installer's own codes, 110
    // and 111. A failing -install of the server passes its code through unchanged, even when the
    // code equals one of the installer's own, as 200 and 201 do.
    const Case cases[] = {
        {L"Quendal.exe:-service=5", 110,
         L"Service 'C:\\Sites\\Quendal-Fail\\Quendal.exe' registration failed: Error code 0x00000005 received, aborting"},
        {L"QuendalCfgManip.exe:/RegServer=7", 111,
         L"Server C:\\Sites\\Quendal-Fail\\QuendalCfgManip.exe registration failed: Error code 0x00000007 received, "
         L"aborting"},
        {L"Quendal.exe:-install=5", 5,
         L"The server's installation command failed with exit code 5: \"C:\\Sites\\Quendal-Fail\\Quendal.exe\" -install"},
        // The installer's own codes for its command line, passed on from the
        // server: passed on alone, without the installer's usage text.
        {L"Quendal.exe:-install=201", 201,
         L"The server's installation command failed with exit code 201: \"C:\\Sites\\Quendal-Fail\\Quendal.exe\" "
         L"-install"},
        {L"Quendal.exe:-install=200", 200,
         L"The server's installation command failed with exit code 200: \"C:\\Sites\\Quendal-Fail\\Quendal.exe\" "
         L"-install"},
    };
    // doctest runs the test case once per SUBCASE, so before and cases are rebuilt in each pass.
    // This subcase goes through every case within its single pass.
    SUBCASE("each step's failure, rolled back")
    for (const Case& c : cases) {
        CAPTURE(Test::Narrow(c.rule));
        ForcedExit forced(c.rule);
        ChildResult r = Install(L"-installDir=" + dir + L" -acceptEULA");
        CHECK(r.exitCode == c.code);
        // The installer's usage text starts with this line. It must not be printed, even for codes
        // that also stand for a bad command line.
        CHECK(r.text.find(L"QuendalInstaller -installDir=directory") == std::wstring::npos);
        std::vector<std::wstring> lines = LinesOf(r);
        if (c.line) {
            // The cause is said before the rollback's lines.
            auto cause = std::find(lines.begin(), lines.end(), c.line);
            // If no rollback line exists, firstRollback is end. The cause must still be found and
            // must lie before it.
            auto firstRollback = std::find_if(lines.begin(), lines.end(), [](const std::wstring& l) {
                return l.rfind(L"Rollback: ", 0) == 0;
            });
            CHECK(cause != lines.end());
            CHECK(cause < firstRollback);
        }
        CHECK(Contains(lines, L"Rollback: removing previously created " + dir));
        // The maker's key is left out of the comparison, as the comment below explains. Everything
        // else must match the snapshot taken before.
        auto diff = Test::Snapshot::Take().Differences(before, {Test::kMakerKeyEntry});
        CHECK(Joined(diff) == "");
        // The maker's key stays (it is made before any step); the site's part of it does not.
        CHECK_FALSE(Test::KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Korvane\\Quendal-Fail"));
    }
    SUBCASE("settings the server refuses: its exit code passed through, and everything rolled back")
    {
        Test::TempDir settingsDir;
        const std::wstring settings = settingsDir.Path() + L"\\bad.qst";
        Test::WriteTextFile(settings, "Port = 0\r\n");
        // This snapshot is taken after the settings file was written, so the file itself is not a
        // difference.
        Test::Snapshot withSettings = Test::Snapshot::Take();
        ChildResult r = Install(L"-installDir=" + dir + L" -acceptEULA -settings=\"" + settings + L"\"");
        const std::string output = Test::Narrow(r.text);
        CAPTURE(output);
        CHECK(r.exitCode == ERROR_INVALID_DATA);
        CHECK(r.text.find(L"not imported: line 1: Port must be a number from 1 to 65535") != std::wstring::npos);
        CHECK(Contains(LinesOf(r), L"Rollback: removing previously created " + dir));
        CHECK(Joined(Test::Snapshot::Take().Differences(withSettings, {Test::kMakerKeyEntry})) == "");
        CHECK_FALSE(Test::KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Korvane\\Quendal-Fail"));

        // A settings file that is not there: the same.
        ChildResult missing = Install(L"-installDir=" + dir + L" -acceptEULA -settings=\"" + settingsDir.Path() +
                                      L"\\none.qst\"");
        // For a settings file that does not exist, ERROR_FILE_NOT_FOUND is passed through, with
        // the same full rollback.
        CHECK(missing.exitCode == ERROR_FILE_NOT_FOUND);
        CHECK(Joined(Test::Snapshot::Take().Differences(withSettings, {Test::kMakerKeyEntry})) == "");
    }
    // A foreign file sits where the package would write one. The run exits with 104, and the
    // folder and the file stay because they existed before the run.
    SUBCASE("an existing file in the target directory: 104, and the file stays")
    {
        CreateDirectoryW(dir.c_str(), nullptr);
        Test::WriteTextFile(dir + L"\\srvcfg.exe", "someone else's");
        Test::Snapshot withFile = Test::Snapshot::Take();
        ChildResult r = Install(L"-installDir=" + dir + L" -acceptEULA");
        CHECK(r.exitCode == 104);
        CHECK(Contains(LinesOf(r), L"Target file '" + dir + L"\\srvcfg.exe' already exists, aborting"));
        CHECK(Joined(Test::Snapshot::Take().Differences(withFile, {Test::kMakerKeyEntry})) == "");
        // The folder is removed so it does not remain after this pass.
        Test::DeleteTree(dir);
    }
    SUBCASE("a path that is a file")
    {
        // A plain file sits where the folder should be. The run exits with 101, and the reason is
        // the last line.
        Test::WriteTextFile(L"C:\\Sites\\Quendal-File", "in the way");
        ChildResult r = Install(L"-installDir=C:\\Sites\\Quendal-File -acceptEULA");
        CHECK(r.exitCode == 101);
        CHECK(LinesOf(r).back() == L"Unable to create target directory 'C:\\Sites\\Quendal-File': The specified target "
                                   L"path already exists and is not a directory, aborting");
        DeleteFileW(L"C:\\Sites\\Quendal-File");
    }
    SUBCASE("with -force: the warning, and the installation completes")
    {
        // With -force, the server's registration failure becomes a warning. Since the server was
        // not registered, the stored uninstall parameters contain no -unregSvr.
        ForcedExit forced(L"QuendalCfgManip.exe:/RegServer=7");
        ChildResult r = Install(L"-installDir=" + dir + L" -acceptEULA -force");
        CHECK(r.exitCode == 0);
        CHECK(Contains(LinesOf(r), L"Warning: server " + dir +
                                       L"\\QuendalCfgManip.exe registration failed: Error code 0x00000007 received"));
        CHECK(Test::RegString(HKEY_LOCAL_MACHINE, kUninstall + L"Quendal-Fail", L"UninstallParam").find(L"-unregSvr=") ==
              std::wstring::npos);
    }
    SUBCASE("with -noRollback: the code, and everything left in place")
    {
        {
            // -noRollback keeps what the run did: the server's program file and the registered,
            // stopped service stay.
            ForcedExit forced(L"QuendalCfgManip.exe:/RegServer=7");
            ChildResult r = Install(L"-installDir=" + dir + L" -acceptEULA -noRollback");
            CHECK(r.exitCode == 111);
        }
        CHECK(Exists(dir + L"\\Quendal.exe"));
        CHECK(Test::ServiceState(L"Quendal-Fail") == SERVICE_STOPPED);
        // What was left in place is the next run's to undo: the same
        // command then completes.
        ChildResult again = Install(L"-installDir=" + dir + L" -acceptEULA");
        CHECK(again.exitCode == 0);
        // The next run names the unfinished earlier run on its second line, undoes what it
        // changed, and then installs.
        CHECK(LinesOf(again)[1] == L"An earlier installation of Quendal-Fail did not finish; undoing what it changed");
    }
}

// Drive E: of this scenario's prefix is a file system of 2 MiB
// (QUENDAL_SMALL_DRIVE): the package does not fit.
TEST_CASE("install: a drive that fills up is left as it was found")
{
    // Free space is read once here. After each failed run the drive must return to exactly this
    // value.
    ULARGE_INTEGER freeBytes = {}, total = {};
    REQUIRE(GetDiskFreeSpaceExW(L"E:\\", &freeBytes, &total, nullptr));
    // Guards that E: really is the small drive; a larger drive would let the package fit.
    REQUIRE(total.QuadPart <= 4u * 1024 * 1024);
    // E:'s folder snapshot is compared with an empty Snapshot, so any file already on E: shows as
    // a difference and stops the test.
    REQUIRE(Joined(Test::Snapshot::Folder(L"E:").Differences(Test::Snapshot(), {})) == "");
    Test::Snapshot before = Test::Snapshot::Take();
    // One target at the drive's root and one two folders deep. In the deep case, the folders the
    // run creates itself, E:\Sites included, must also go.
    for (const wchar_t* dir : {L"E:\\Q", L"E:\\Sites\\Quendal-Full"}) {
        CAPTURE(Test::Narrow(dir));
        ChildResult r = Install(std::wstring(L"-installDir=") + dir + L" -acceptEULA");
        // 150 is the exit code of a caught exception. The last line names a file under the target
        // folder that could not be written.
        CHECK(r.exitCode == 150);
        const std::vector<std::wstring> lines = LinesOf(r);
        REQUIRE(!lines.empty());
        CHECK(lines.back().rfind(L"Exception caught: Error writing to target installation file '" + std::wstring(dir) +
                                     L"\\",
                                 0) == 0);
        CHECK(Contains(lines, L"Rollback: removing previously created " + std::wstring(dir)));
        // No line may report that a path was reached through a link.
        for (const std::wstring& line : lines)
            CHECK(line.find(L"reached through a link") == std::wstring::npos);
        // Nothing of the run on the drive, the folders it made included, and
        // nothing elsewhere.
        CHECK(Joined(Test::Snapshot::Folder(L"E:").Differences(Test::Snapshot(), {})) == "");
        CHECK(Joined(Test::Snapshot::Take().Differences(before, {Test::kMakerKeyEntry})) == "");
        ULARGE_INTEGER after = {};
        REQUIRE(GetDiskFreeSpaceExW(L"E:\\", &after, nullptr, nullptr));
        // Free space must be back to the exact byte count read at the start.
        CHECK(after.QuadPart == freeBytes.QuadPart);
    }
}

// An upgrade on a drive with too little room. It is refused before anything is removed, completed
// with -force, and, in its last part, fails while staging the new files beside a running site.
TEST_CASE("install: an upgrade on a drive without room for a second installation keeps the first")
{
    const std::wstring site = L"Quendal-Tight", dir = L"E:\\Sites\\" + site;
    CreateDirectoryW(L"E:\\Sites", nullptr);
    REQUIRE(Install(L"-installDir=" + dir + L" -acceptEULA").exitCode == 0);
    ULARGE_INTEGER freeBytes = {};
    REQUIRE(GetDiskFreeSpaceExW(L"E:\\", &freeBytes, nullptr, nullptr));
    CAPTURE(freeBytes.QuadPart);
    wchar_t data[MAX_PATH] = {};
    SHGetSpecialFolderPathW(nullptr, data, CSIDL_COMMON_APPDATA, FALSE);
    // Left out of the comparisons: the maker's key and the setup journal folder under common
    // application data.
    const std::vector<std::wstring> journals = {Test::kMakerKeyEntry,
                                                L"file:" + std::wstring(data) + L"\\Korvane Quendal Setup\\*"};
    Test::Snapshot installed = Test::Snapshot::Take();
    // Found before anything is removed: nothing changed.
    ChildResult r = Install(L"-installDir=" + dir + L" -acceptEULA");
    // The run exits with 107 because the drive cannot hold the new installation beside the old one
    // kept for its return. This is found before anything is removed.
    CHECK(r.exitCode == 107);
    const std::wstring said = L"The " + site + L" installation cannot be kept for its return if the upgrade fails: "
                              L"the drive has ";
    const std::vector<std::wstring> lines = LinesOf(r);
    REQUIRE(!lines.empty());
    // Only the fixed start and the /Force hint at the end are checked. The sizes reported in
    // between depend on the drive.
    CHECK(lines.back().rfind(said, 0) == 0);
    CHECK(EndsWith(lines.back(), L" beside it (use /Force flag to override uninstallation failure); aborting"));
    CHECK(Joined(Test::Snapshot::Take().Differences(installed, journals)) == "");
    // The administrator's call: the old installation given up first, as the
    // drive allows.
    ChildResult forced = Install(L"-installDir=" + dir + L" -acceptEULA -force");
    CHECK(forced.exitCode == 0);
    // Some line must start with "Warning: " followed by the same text as the refusal.
    bool warned = false;
    for (const std::wstring& line : LinesOf(forced))
        warned = warned || line.rfind(L"Warning: " + said, 0) == 0;
    CHECK(warned);
    // The same installation again (its list lacks the folder, which was there).
    std::vector<std::wstring> upgraded = journals;
    upgraded.push_back(L"reg:HKLM\\" + kUninstall + site + L"\\@UninstallParam");
    CHECK(Joined(Test::Snapshot::Take().Differences(installed, upgraded)) == "");

    // Room for the new installation beside the kept one by the old one's
    // size, but not for the new files (the old one made smaller by hand):
    // found while they are written beside the running site, before its
    // uninstaller. Its server never stops, and the drive is as it was.
    StartService(site.c_str());
    REQUIRE(Test::WaitForServiceState(site.c_str(), SERVICE_RUNNING));
    const DWORD server = Test::ServiceProcessId(site.c_str());
    REQUIRE(server != 0);
    // The log tool is emptied by hand. That makes the old installation smaller than the new
    // package's files.
    Test::WriteTextFile(dir + L"\\QuendalLog.exe", "");
    // Sums the file sizes in the site's folder and its TermInfo folder, the two folders the
    // installation has. The high and low halves are joined into 64 bits.
    std::uint64_t oldSize = 0;
    for (const std::wstring& sub : {dir, dir + L"\\TermInfo"}) {
        WIN32_FIND_DATAW fd;
        HANDLE find = FindFirstFileW((sub + L"\\*").c_str(), &fd);
        REQUIRE(find != INVALID_HANDLE_VALUE);
        do
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                oldSize += (std::uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
        while (FindNextFileW(find, &fd));
        FindClose(find);
    }
    REQUIRE(GetDiskFreeSpaceExW(L"E:\\", &freeBytes, nullptr, nullptr));
    // Required before the subtraction below, whose result is unsigned.
    REQUIRE(freeBytes.QuadPart > oldSize + 256 * 1024);
    // The filler leaves oldSize plus 256 KiB free. Example: with 1.5 MiB free and an old size of 1
    // MiB, the filler is 0.25 MiB and 1.25 MiB stay free. That passes the check by the old size,
    // but it is not enough for the full new files.
    Test::WriteTextFile(L"E:\\filler.bin", std::string(freeBytes.QuadPart - oldSize - 256 * 1024, 'f'));
    // Free space is read again; this is the value the drive must return to after the failed run.
    REQUIRE(GetDiskFreeSpaceExW(L"E:\\", &freeBytes, nullptr, nullptr));
    std::vector<std::wstring> served = journals;
    // The running server may write to its Config folder, so that folder is left out of the
    // comparison too.
    served.push_back(L"file:" + dir + L"\\Config\\*");
    Test::Snapshot smaller = Test::Snapshot::Take();
    ChildResult full = Install(L"-installDir=" + dir + L" -acceptEULA");
    const std::string output = Test::Narrow(full.text);
    CAPTURE(output);
    CHECK(full.exitCode == 150);
    const std::vector<std::wstring> fullLines = LinesOf(full);
    REQUIRE(!fullLines.empty());
    // The file that fails is one of the staged files, written under the staged name prefix inside
    // the site's folder.
    CHECK(fullLines.back().rfind(L"Exception caught: Error writing to target installation file '" + dir +
                                     L"\\Quendal staged-",
                                 0) == 0);
    // No line may start with "Deleting ", meaning the old installation's uninstaller never ran.
    bool removed = false;
    for (const std::wstring& line : fullLines)
        removed = removed || line.rfind(L"Deleting ", 0) == 0;
    CHECK_FALSE(removed);
    // The same process id shows the server ran through the whole attempt.
    CHECK(Test::ServiceProcessId(site.c_str()) == server);
    CHECK(Joined(Test::Snapshot::Take().Differences(smaller, served)) == "");
    ULARGE_INTEGER after = {};
    REQUIRE(GetDiskFreeSpaceExW(L"E:\\", &after, nullptr, nullptr));
    CHECK(after.QuadPart == freeBytes.QuadPart);
    DeleteFileW(L"E:\\filler.bin");
}

// Drive E: of this scenario's prefix is a file system of its own: the
// temporary folder, where the uninstaller's copy runs, is on another drive.
TEST_CASE("install: a site on a second drive is removed quietly with 0, nothing of it left to the restart")
{
    // The site lives on the separate drive E:, so the uninstaller's copy runs from another drive
    // than the files it removes.
    const std::wstring site = L"Quendal-Second", dir = L"E:\\Sites\\" + site;
    CreateDirectoryW(L"E:\\Sites", nullptr);
    REQUIRE(Install(L"-installDir=" + dir + L" -acceptEULA").exitCode == 0);
    // RegString answers "(none)" for a missing value. The quiet command is run exactly as stored,
    // with two minutes to finish.
    const std::wstring quiet = Test::RegString(HKEY_LOCAL_MACHINE, kUninstall + site, L"QuietUninstallString");
    REQUIRE(quiet != L"(none)");
    ChildResult r = Test::RunCaptured(quiet, 120000);
    const std::string output = Test::Narrow(r.text);
    CAPTURE(output);
    CHECK(r.exitCode == 0);
    // The waiting first process's own program file too: deleted by the copy
    // once that process has ended with the result.
    for (int i = 0; i < 100 && Exists(dir + L"\\uninst.exe"); ++i)
        Sleep(100);
    // After up to 100 polls of 100 ms, 10 s in all, the program file must be gone.
    CHECK_FALSE(Exists(dir + L"\\uninst.exe"));
    CHECK_FALSE(Exists(dir + L"\\Quendal.exe"));
    CHECK_FALSE(Test::KeyExists(HKEY_LOCAL_MACHINE, kUninstall + site));
    // Each operation Windows would perform at the next restart is lowercased, since paths may
    // appear in any case. None may point under e:\sites, so the removal left nothing to the
    // restart.
    for (std::wstring operation : Test::PendingRestartOperations()) {
        for (wchar_t& c : operation)
            c = static_cast<wchar_t>(towlower(c));
        CAPTURE(Test::Narrow(operation));
        CHECK(operation.find(L"e:\\sites") == std::wstring::npos);
    }
}

// A held file of the old installation makes a reinstall ask for a restart. The test covers both
// the unattended form and the interactive form with its Run-key resume.
TEST_CASE("install: a file of the old installation held open asks for a restart")
{
    const std::wstring dir = L"C:\\Sites\\Quendal-Lock";
    CHECK(Install(L"-installDir=" + dir + L" -acceptEULA").exitCode == 0);
    // Share mode 0 blocks every other open, so the reinstall finds ReadMe.txt in use.
    HANDLE lock = CreateFileW((dir + L"\\ReadMe.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    REQUIRE(lock != INVALID_HANDLE_VALUE);
    ChildResult r = Install(L"-installDir=" + dir + L" -acceptEULA");
    CloseHandle(lock);
    CHECK(r.exitCode == 300);
    std::vector<std::wstring> lines = LinesOf(r);
    // The last two lines ask for Windows' restart and for a new run of the installer.
    CHECK(Lines(lines.end() - 2, lines.end()) ==
          Lines{L"Windows restart is required before Quendal-Lock reinstallation can be completed",
                L"Please re-run Quendal installer after Windows is restarted"});
    // Found before anything was removed: the file, the program that holds
    // it, and the old installation as it was.
    wchar_t self[MAX_PATH] = {};
    // The holder is this test process, so its own program path and process id must appear in the
    // line.
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    CHECK(Contains(lines, L"'" + dir + L"\\ReadMe.txt' is held open by " + self + L" (process " +
                              std::to_wstring(GetCurrentProcessId()) + L")"));
    CHECK(Contains(lines, L"Nothing of Quendal-Lock was removed: the files above are in use by other programs"));
    for (const std::wstring& line : lines)
        CHECK(line.rfind(L"Deleting ", 0) == std::wstring::npos);
    CHECK(Test::KeyExists(HKEY_LOCAL_MACHINE, kUninstall + L"Quendal-Lock"));
    CHECK(Exists(dir + L"\\Quendal.exe"));
    // An unattended run registers no resume command in the user's Run key. "(none)" means the
    // value is absent.
    CHECK(Test::RegString(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Quendal-Lock Installer") ==
          L"(none)");
    // After Wine's restart the same command completes.
    Test::ChildResult restart = Test::RunCaptured(L"C:\\windows\\system32\\wineboot.exe --restart", 120000);
    CHECK(restart.exitCode == 0);
    CHECK(Install(L"-installDir=" + dir + L" -acceptEULA").exitCode == 0);

    // Interactively: the resume entry, Wine's restart, and the resume command.
    lock = CreateFileW((dir + L"\\ReadMe.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    REQUIRE(lock != INVALID_HANDLE_VALUE);
    {
        // No is pressed in the restart question. The completion box must not appear during this
        // run.
        Test::MessageBoxAnswerer no(L"Windows restart is required", IDNO);
        Test::MessageBoxAnswerer done(L"Installation Completed", IDOK);
        ChildResult i = Install(L"-interactive -acceptEULA -installDir=" + dir);
        CHECK(i.exitCode == 300);
        CHECK(no.Texts().size() == 1);
        CHECK(done.Texts().empty());
    }
    CloseHandle(lock);
    // The interactive run has written a resume command into the Run key, with the same options and
    // the folder in quotes.
    std::wstring resume =
        Test::RegString(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Quendal-Lock Installer");
    REQUIRE(resume != L"(none)");
    CHECK(resume.find(L"\" -interactive -acceptEULA -installDir=\"" + dir + L"\"") != std::wstring::npos);
    restart = Test::RunCaptured(L"C:\\windows\\system32\\wineboot.exe --restart", 120000);
    CHECK(restart.exitCode == 0);
    {
        Test::MessageBoxAnswerer done(L"Installation Completed", IDOK);
        // The resume command is run as Windows would run it after the restart. It completes, shows
        // one completion box, and removes its Run value.
        ChildResult resumed = Test::RunCaptured(resume, 120000);
        CHECK(resumed.exitCode == 0);
        CHECK(done.Texts().size() == 1);
    }
    CHECK(Test::RegString(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Quendal-Lock Installer") ==
          L"(none)");
    CHECK(Exists(dir + L"\\ReadMe.txt"));
}

TEST_CASE("install: after a blocked upgrade the same command takes over what the old installation left")
{
    const std::wstring dir = L"C:\\Sites\\Quendal-Held";
    const std::wstring log = dir + L"\\QuendalLog.exe";
    const std::wstring entry = kUninstall + L"Quendal-Held";
    // Another program's pending operations are never touched.
    Test::ClearPendingRestartOperations();
    // Another program's file is queued for deletion at the restart. It must stay queued through
    // this test's runs, and it is carried out by the restart.
    CreateDirectoryW(L"C:\\Other", nullptr);
    Test::WriteTextFile(L"C:\\Other\\stale.tmp", "theirs");
    // MoveFileExW with no target and MOVEFILE_DELAY_UNTIL_REBOOT queues a deletion for the
    // restart. The pending list holds source and target in pairs, and an empty target means
    // delete.
    REQUIRE(MoveFileExW(L"C:\\Other\\stale.tmp", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    const std::vector<std::wstring> theirs = Test::PendingRestartOperations();
    // The other program's pair must still come first: the same source, and a target that is still
    // empty.
    auto othersKept = [&] {
        std::vector<std::wstring> now = Test::PendingRestartOperations();
        return now.size() >= 2 && now[0] == theirs[0] && now[1] == L"";
    };
    // The site removed by its own uninstaller while a file of it is held
    // open: that file is left to the restart, and the entry is gone.
    auto blockedRemoval = [&] {
        HANDLE lock = CreateFileW(log.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        REQUIRE(lock != INVALID_HANDLE_VALUE);
        // UninstallString ends with a space, so "-unat" is appended directly.
        // ERROR_SUCCESS_REBOOT_REQUIRED (3010) reports the file left to the restart.
        ChildResult r = Test::RunCaptured(Test::RegString(HKEY_LOCAL_MACHINE, entry, L"UninstallString") + L"-unat");
        CloseHandle(lock);
        CHECK(r.exitCode == ERROR_SUCCESS_REBOOT_REQUIRED);
        CHECK_FALSE(Test::KeyExists(HKEY_LOCAL_MACHINE, entry));
        CHECK(Exists(log));
    };
    // Each subcase pass starts from this completed installation.
    REQUIRE(Install(L"-installDir=" + dir + L" -acceptEULA").exitCode == 0);

    SUBCASE("an upgrade blocked by it gives the old installation back whole; the restart keeps it")
    {
        HANDLE lock = CreateFileW(log.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        REQUIRE(lock != INVALID_HANDLE_VALUE);
        // The held file blocks the upgrade: the run exits with 300, and the old entry stays.
        ChildResult r = Install(L"-installDir=" + dir + L" -acceptEULA");
        CloseHandle(lock);
        CHECK(r.exitCode == 300);
        CHECK(Test::KeyExists(HKEY_LOCAL_MACHINE, entry));
        // Nothing the uninstaller left for the restart is the site's any more
        // (its temporary copies go then).
        for (const std::wstring& pending : Test::PendingRestartOperations()) {
            CAPTURE(Test::Narrow(pending));
            CHECK(pending.find(dir) == std::wstring::npos);
        }
        CHECK(othersKept());
        Test::RestartWine();
        // After the restart, every checked file of the old installation is there, the one that was
        // held included.
        for (const wchar_t* name : {L"\\QuendalLog.exe", L"\\Quendal.exe", L"\\uninst.exe", L"\\ReadMe.txt"})
            CHECK(Exists(dir + name));
        CHECK(Install(L"-installDir=" + dir + L" -acceptEULA").exitCode == 0);
    }
    SUBCASE("the locking program closed, no restart: the same command completes, and the restart keeps the files")
    {
        blockedRemoval();
        // The same command takes the leftover file over instead of stopping at it as a foreign
        // file.
        ChildResult again = Install(L"-installDir=" + dir + L" -acceptEULA");
        CHECK(again.exitCode == 0);
        CHECK_FALSE(Contains(LinesOf(again), L"Target file '" + log + L"' already exists, aborting"));
        CHECK(othersKept());
        Test::RestartWine();
        CHECK(Exists(log));
        CHECK(Exists(dir + L"\\Quendal.exe"));
        CHECK(Test::KeyExists(HKEY_LOCAL_MACHINE, entry));
        // The restart still carries out the other program's deletion, which this test queued.
        CHECK_FALSE(Exists(L"C:\\Other\\stale.tmp"));
    }
    SUBCASE("the held file removed by hand: the new file survives the restart")
    {
        blockedRemoval();
        // DeleteFileW must succeed now that no handle holds the file.
        REQUIRE(DeleteFileW(log.c_str()));
        CHECK(Install(L"-installDir=" + dir + L" -acceptEULA").exitCode == 0);
        CHECK(othersKept());
        Test::RestartWine();
        CHECK(Exists(log));
        // The new log tool survives the restart intact: it runs and reports its modules.
        CHECK(Test::RunCaptured(L"\"" + log + L"\" -modules").exitCode == 0);
    }
    SUBCASE("a failing run after the take-over leaves nothing of it")
    {
        blockedRemoval();
        ForcedExit forced(L"QuendalCfgManip.exe:/RegServer=7");
        ChildResult r = Install(L"-installDir=" + dir + L" -acceptEULA");
        CHECK(r.exitCode == 111);
        // The rollback removes the taken-over file as one of its own, so it is not left behind.
        CHECK(Contains(LinesOf(r), L"Rollback: removing taken-over " + log));
        CHECK_FALSE(Exists(log));
        CHECK(othersKept());
    }
}

TEST_CASE("install: a killed run is finished by the same command and removed by the uninstaller")
{
    const std::wstring site = L"Quendal-Kill", dir = L"C:\\Sites\\" + site;
    const std::wstring command = L"-installDir=" + dir + L" -acceptEULA";
    CreateDirectoryW(L"C:\\Sites", nullptr);
    Test::Snapshot before = Test::Snapshot::Take();
    // One kill point: the run is killed after line is printed. Where rule makes program hang, the
    // kill also waits until that program is running.
    struct Point {
        const char* name;
        const wchar_t* rule;    // a program of the package that hangs there
        std::wstring line;      // the line after which the run is killed
        const wchar_t* program; // once this program runs
        bool upgrade;
    };
    // The first two points need no hanging program; the kill follows the output line alone. The
    // upgrade point first has a completed installation with a running service.
    const Point points[] = {
        {"writing the package", L"", L"Installing " + dir + L"\\QuendalCore.dll", nullptr, false},
        {"at the shortcuts", L"", L"Creating shortcut ", nullptr, false},
        {"at the service", L"Quendal.exe:-service=hang", L"Registering service ", L"Quendal.exe", false},
        {"at the COM server", L"QuendalCfgManip.exe:/RegServer=hang", L"Registering server ", L"QuendalCfgManip.exe",
         false},
        {"at the server's installation command", L"Quendal.exe:-install=hang", L"Registering uninstaller",
         L"Quendal.exe", false},
        {"an upgrade, at the COM server", L"QuendalCfgManip.exe:/RegServer=hang", L"Registering server ",
         L"QuendalCfgManip.exe", true},
    };
    for (const Point& p : points) {
        const std::string name = p.name;
        CAPTURE(name);
        if (p.upgrade)
            REQUIRE(Install(command + L" -startService").exitCode == 0);
        // Runs the command with the rule and kills the installer at the point. The test goes on
        // with whatever that run left behind.
        KillInstallerAt(command, p.rule, p.line, p.program);
        // The next session starts what the killed run registered; its
        // service then holds the server's program open.
        if (Test::ServiceState(site.c_str()) == SERVICE_STOPPED) {
            StartService(site.c_str());
            CHECK(Test::WaitForServiceState(site.c_str(), SERVICE_RUNNING));
        }

        // The same command must find the unfinished run, undo it without stopping at its files,
        // and complete.
        ChildResult again = Install(command);
        const std::string output = Test::Narrow(again.text);
        CAPTURE(output);
        CHECK(again.exitCode == 0);
        std::vector<std::wstring> lines = LinesOf(again);
        CHECK(Contains(lines, L"An earlier installation of Quendal-Kill did not finish; undoing what it changed"));
        CHECK_FALSE(Contains(lines, L"Target file '" + dir + L"\\Quendal.exe' already exists, aborting"));
        CHECK(lines.back() == L"Korvane Quendal 5.18 installation completed.");
        // The upgrade's service ran before: it runs again.
        if (p.upgrade)
            CHECK(Test::WaitForServiceState(site.c_str(), SERVICE_RUNNING));
        CheckInstalledBinaries(dir);

        // Removal through the entry may leave only what KeptAfterRemoval allows. Then the folder
        // and the site's key are cleared, so the next point starts from nothing.
        UninstallThroughEntry(site);
        CHECK(Joined(Test::Snapshot::Take().Differences(before, Test::KeptAfterRemoval(dir, site))) == "");
        Test::DeleteTree(dir);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, (L"SOFTWARE\\Korvane\\" + site).c_str());
    }
}

TEST_CASE("install: Ctrl+C stops the run at its next safe point and rolls it back")
{
    const std::wstring dir = L"C:\\Sites\\Quendal-Break";
    CreateDirectoryW(L"C:\\Sites", nullptr);
    Test::Snapshot before = Test::Snapshot::Take();
    struct Point {
        const char* name;
        const wchar_t* rule;
        const wchar_t* program;  // waited for; then Ctrl+C
        const wchar_t* signalled;
        const wchar_t* rollback; // a line of the rollback
    };
    // The rollback line is followed by the server's program path in the check below.
    const Point points[] = {
        // The service's program takes its time and succeeds; the run stops
        // at the next safe point, after the step, and undoes it.
        {"between two steps", L"Quendal.exe:-service=delay", L"Quendal.exe", L"QuendalInstaller.exe",
         L"Rollback: unregistering previously registered service "},
        // The console's Ctrl+C reaches the package's program as well.
        {"while a program of the package runs", L"QuendalCfgManip.exe:/RegServer=hang", L"QuendalCfgManip.exe",
         L"QuendalInstaller.exe QuendalCfgManip.exe", L"Rollback: unregistering previously registered service "},
    };
    for (const Point& p : points) {
        const std::string name = p.name;
        CAPTURE(name);
        // The rule makes the program delay or hang, so the Ctrl+C arrives while the run is at the
        // intended point.
        ForcedExit forced(p.rule);
        // The installer is started directly from the path in QUENDAL_INSTALLER, so the test can
        // send Ctrl+C to the running child.
        Test::CapturedChild child(L"\"" + Test::Env(L"QUENDAL_INSTALLER") + L"\" -installDir=" + dir + L" -acceptEULA");
        REQUIRE(Test::WaitForProcess(p.program));
        // The Ctrl+C goes to the processes named in signalled.
        PressCtrlC(p.signalled);
        ChildResult r = child.Wait(120000);
        const std::string output = Test::Narrow(r.text);
        CAPTURE(output);
        // 203 is the exit code of an interrupted run. The run also rolls back the service and the
        // folder it created.
        CHECK(r.exitCode == 203);
        std::vector<std::wstring> lines = LinesOf(r);
        CHECK(Contains(lines, L"Installation interrupted, aborting"));
        CHECK(Contains(lines, p.rollback + dir + L"\\Quendal.exe"));
        CHECK(Contains(lines, L"Rollback: removing previously created " + dir));
        CHECK(Joined(Test::Snapshot::Take().Differences(before, {Test::kMakerKeyEntry})) == "");
    }
}

// A directory's access control list with its protection, as text.
std::wstring DaclText(const std::wstring& path)
{
    // GetNamedSecurityInfoW allocates the descriptor and the conversion allocates the text; both
    // are released with LocalFree, as those functions require. The SDDL text includes the DACL's
    // protection and inheritance flags, so a change to them also shows.
    PSECURITY_DESCRIPTOR sd = nullptr;
    REQUIRE(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                  nullptr, &sd) == ERROR_SUCCESS);
    wchar_t* text = nullptr;
    REQUIRE(ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                 &text, nullptr));
    std::wstring result = text;
    LocalFree(text);
    LocalFree(sd);
    return result;
}

// Wine does not keep a directory's access control (docs/wine-differences.md):
// there the list read back is the same before and after, and what this
// checks is that each rollback, the steps' own and the next run's, gives the
// folder back what it had. On Windows the comparison is the whole proof.
TEST_CASE("install: a folder that existed gets its own access control back")
{
    // Under Wine the list read back does not change, so there the restore lines carry the proof.
    // On Windows the text comparison does as well.
    const std::wstring dir = L"C:\\Sites\\Quendal-Acl";
    const std::wstring command = L"-installDir=" + dir + L" -acceptEULA";
    const std::wstring restoring = L"Rollback: restoring the previous access control of " + dir;
    CreateDirectoryW(L"C:\\Sites", nullptr);
    // The folder must be new here. It exists before the installer runs, so the installer must give
    // back its list rather than delete the folder.
    REQUIRE(CreateDirectoryW(dir.c_str(), nullptr));
    const std::wstring original = DaclText(dir);
    CAPTURE(Test::Narrow(original));

    // A failing run, rolled back by its own steps.
    {
        ForcedExit forced(L"QuendalCfgManip.exe:/RegServer=7");
        ChildResult r = Install(command);
        CHECK(r.exitCode == 111);
        // The failing run's own rollback restores the list.
        CHECK(Contains(LinesOf(r), restoring));
    }
    CHECK(DaclText(dir) == original);

    // A killed run: the next run gives the folder its list back before it
    // secures the folder again, and its own failure gives it back once more.
    KillInstallerAt(command, L"QuendalCfgManip.exe:/RegServer=hang", L"Registering server ", L"QuendalCfgManip.exe");
    {
        // This run meets the killed run's leftovers and then fails at the service step with 110.
        ForcedExit forced(L"Quendal.exe:-service=5");
        ChildResult r = Install(command);
        CHECK(r.exitCode == 110);
        std::vector<std::wstring> lines = LinesOf(r);
        // Two restore lines: one as this run undoes the killed run, one in its own rollback after
        // the service step fails.
        CHECK(std::count(lines.begin(), lines.end(), restoring) == 2);
    }
    CHECK(DaclText(dir) == original);

    // A completed run has nothing to give back.
    ChildResult done = Install(command);
    CHECK(done.exitCode == 0);
    // A completed run prints no restore line.
    CHECK_FALSE(Contains(LinesOf(done), restoring));
}

// Two site names that need care on a command line: one with a space, and one with cmd's special
// characters. Each is reinstalled or removed through its stored commands.
TEST_CASE("install: a site whose name holds spaces is reinstalled and removed through its entry")
{
    const std::wstring site = L"Quendal-My Site", dir = L"C:\\Sites\\" + site;
    const std::wstring command = L"-installDir=\"" + dir + L"\" -acceptEULA";
    CreateDirectoryW(L"C:\\Sites", nullptr);
    Test::Snapshot before = Test::Snapshot::Take();
    REQUIRE(Install(command).exitCode == 0);
    // The stored command keeps its format: the name unquoted.
    CHECK(Test::RegString(HKEY_LOCAL_MACHINE, kUninstall + site, L"UninstallString") ==
          L"\"" + dir + L"\\uninst.exe\" Quendal-My Site ");
    ChildResult again = Install(command);
    CHECK(again.exitCode == 0);
    // The reinstall runs the stored uninstaller even though the site name contains a space.
    CHECK(LinesOf(again)[1] == L"Uninstalling the existing Quendal-My Site 5.18 installation");
    UninstallThroughEntry(site);
    CHECK_FALSE(Exists(dir + L"\\Quendal.exe"));
    CHECK(Joined(Test::Snapshot::Take().Differences(before, Test::KeptAfterRemoval(dir, site))) == "");

    // A name with the shell's characters: the quiet command, which tools run
    // through cmd, names it in quotes, and removes that site and no other.
    const std::wstring shellSite = L"Quendal-R&D ^1", shellDir = L"C:\\Sites\\" + shellSite;
    REQUIRE(Install(L"\"-installDir=" + shellDir + L"\" -acceptEULA").exitCode == 0);
    const std::wstring quiet = Test::RegString(HKEY_LOCAL_MACHINE, kUninstall + shellSite, L"QuietUninstallString");
    // For this site the quiet command puts the name in quotes.
    CHECK(quiet == L"\"" + shellDir + L"\\uninst.exe\" \"" + shellSite + L"\" -unat");
    // Run through cmd /c, as tools do, with the whole quiet command wrapped in one more pair of
    // quotes.
    ChildResult removal = Test::RunCaptured(L"cmd /c \"" + quiet + L"\"");
    const std::string output = Test::Narrow(removal.text);
    CAPTURE(output);
    // The removal may finish after cmd has returned. The entry is polled for up to 200 times 100
    // ms, and then half a second more is allowed.
    for (int i = 0; i < 200 && Test::KeyExists(HKEY_LOCAL_MACHINE, kUninstall + shellSite); ++i)
        Sleep(100);
    Sleep(500);
    CHECK_FALSE(Test::KeyExists(HKEY_LOCAL_MACHINE, kUninstall + shellSite));
    CHECK_FALSE(Exists(shellDir + L"\\Quendal.exe"));
    // The allowed leftovers of both sites are joined into one list of differences to ignore.
    std::vector<std::wstring> kept = Test::KeptAfterRemoval(dir, site), keptShell = Test::KeptAfterRemoval(shellDir, shellSite);
    kept.insert(kept.end(), keptShell.begin(), keptShell.end());
    CHECK(Joined(Test::Snapshot::Take().Differences(before, kept)) == "");
}

// Uninstall entries the installer did not write, one row a case: what the
// entry says, how the run ends, and a line it must say. Bait files and keys
// must survive every row, and the marker program must never run.
TEST_CASE("install: a hostile or stale uninstall entry acts on nothing outside its site")
{
    // The victim folder holds a bait file and the marker program. Through
    // QUENDAL_FAKE_UNINSTALL_LOG, the log file would show that the marker was run.
    const std::wstring victim = L"C:\\Victim", marker = victim + L"\\marker.exe", log = victim + L"\\marker.log";
    CreateDirectoryW(victim.c_str(), nullptr);
    Test::WriteTextFile(victim + L"\\keep.txt", "keep");
    REQUIRE(CopyFileW((Test::OwnDirectory() + L"\\fake_uninstaller.exe").c_str(), marker.c_str(), FALSE));
    // A bait key. The size 4 is the wide "1" plus its terminating null.
    REQUIRE(RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Victim", L"Keep", REG_SZ, L"1", 4) == ERROR_SUCCESS);
    SetEnvironmentVariableW(L"QUENDAL_FAKE_UNINSTALL_LOG", log.c_str());
    // exit:0 makes the marker end with success, so only its log would reveal that it ran.
    SetEnvironmentVariableW(L"QUENDAL_FAKE_UNINSTALL", L"exit:0");
    // A service of someone else's that runs, and must go on running.
    StartService(L"Spooler");
    // The print spooler, a Windows service, must stay running whatever the entry's -stopSvc asks.
    REQUIRE(Test::WaitForServiceState(L"Spooler", SERVICE_RUNNING));
    // Seven actions aimed outside the site: delete a file, delete a registry key, unregister a
    // server, run a program, kill a process, delete a folder, stop someone else's service.
    const std::wstring outside = L" \"-delFile=" + victim + L"\\keep.txt\" \"-delRegKey=HKEY_LOCAL_MACHINE\\SOFTWARE\\Victim\""
                                 L" \"-unregSvr=" + marker + L"\" \"-execUninst=" + marker + L"\" \"-killProc=" + marker +
                                 L"\" \"-delDir=" + victim + L"\" \"-stopSvc=Spooler\"";
    struct Row {
        const char* name;
        const wchar_t* site;
        const wchar_t* version;
        std::wstring uninstallString; // empty: the site's own uninst.exe
        std::wstring params;          // after -feedback=yes
        const wchar_t* options;
        DWORD code;
        std::wstring line;
    };
    // The 5.10 rows are older, so the package's uninstaller runs with the stored parameters and
    // skips what lies outside. The 9.0 rows are not older, so the stored uninstaller would be run;
    // it is refused with 107 unless it is uninst.exe in the site's own folder, and -force turns
    // the refusal into a warning.
    const Row rows[] = {
        {"older: the package's uninstaller skips what lies outside", L"Quendal-H1", L"5.10", L"",
         L" \"-workDir=C:\\Sites\\Quendal-H1\"" + outside, L"", 0,
         L"Skipped, outside the site: -delFile=" + victim + L"\\keep.txt"},
        {"older: a work directory that is not the site's", L"Quendal-H2", L"5.10", L"",
         L" \"-workDir=" + victim + L"\"" + outside, L"", 0, L"Skipped, not the site's own folder: -workDir=" + victim},
        {"not older: another program as the uninstaller", L"Quendal-H3", L"9.0", L"\"" + marker + L"\" Quendal-H3 ",
         L" \"-workDir=C:\\Sites\\Quendal-H3\"", L"", 107,
         L"The previous uninstaller '" + marker + L"' is not uninst.exe in the site's own folder (use /Force flag to "
         L"override uninstallation failure); aborting"},
        {"not older, -force: a warning, and the installation", L"Quendal-H4", L"9.0",
         L"\"" + marker + L"\" Quendal-H4 ", L" \"-workDir=C:\\Sites\\Quendal-H4\"", L" -force", 0,
         L"Warning: The previous uninstaller '" + marker + L"' is not uninst.exe in the site's own folder"},
        {"not older: a bare file name", L"Quendal-H5", L"9.0", L"uninst.exe Quendal-H5 ",
         L" \"-workDir=C:\\Sites\\Quendal-H5\"", L"", 107,
         L"The previous uninstaller 'uninst.exe' is not uninst.exe in the site's own folder (use /Force flag to "
         L"override uninstallation failure); aborting"},
    };
    for (const Row& r : rows) {
        const std::string name = r.name;
        CAPTURE(name);
        const std::wstring dir = std::wstring(L"C:\\Sites\\") + r.site;
        Test::ScopedRegKey entry(HKEY_LOCAL_MACHINE, kUninstall + r.site);
        entry.SetString(L"Version", r.version);
        entry.SetString(L"InstallDir", dir);
        // An empty uninstallString gives the form the installer itself writes: the quoted
        // uninst.exe in the site's folder, the site name, and a space.
        entry.SetString(L"UninstallString",
                        r.uninstallString.empty() ? L"\"" + dir + L"\\uninst.exe\" " + r.site + L" " : r.uninstallString);
        // Every row's stored parameters begin with -feedback=yes, as the installer writes them.
        entry.SetString(L"UninstallParam", L" -feedback=yes" + r.params);
        ChildResult result = Install(L"-installDir=" + dir + L" -acceptEULA" + r.options);
        const std::string output = Test::Narrow(result.text);
        CAPTURE(output);
        CHECK(result.exitCode == r.code);
        CHECK(Contains(LinesOf(result), r.line));
        // After every row, the bait file and key must exist, no marker log may exist, and the
        // spooler must still be running.
        CHECK(Exists(victim + L"\\keep.txt"));
        CHECK(Test::KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Victim"));
        CHECK_FALSE(Exists(log));
        CHECK(Test::ServiceState(L"Spooler") == SERVICE_RUNNING);
    }
    // The fake uninstaller's variables are cleared so they do not reach later tests' runs.
    SetEnvironmentVariableW(L"QUENDAL_FAKE_UNINSTALL_LOG", nullptr);
    SetEnvironmentVariableW(L"QUENDAL_FAKE_UNINSTALL", nullptr);
}

// A copy of the installer whose package resource is `package`.
std::wstring StampedInstaller(const Test::Bytes& package)
{
    // Copies the installer to C:\Stamped, overwriting an earlier copy, and replaces its BINARY
    // resource 130 (English, US) with package. FALSE in BeginUpdateResourceW keeps the other
    // resources, and FALSE in EndUpdateResourceW writes the change.
    CreateDirectoryW(L"C:\\Stamped", nullptr);
    const std::wstring copy = L"C:\\Stamped\\QuendalInstaller.exe";
    REQUIRE(CopyFileW(Test::Env(L"QUENDAL_INSTALLER").c_str(), copy.c_str(), FALSE));
    HANDLE update = BeginUpdateResourceW(copy.c_str(), FALSE);
    REQUIRE(update != nullptr);
    REQUIRE(UpdateResourceW(update, L"BINARY", MAKEINTRESOURCEW(130), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                            const_cast<std::uint8_t*>(package.data()), static_cast<DWORD>(package.size())));
    REQUIRE(EndUpdateResourceW(update, FALSE));
    return copy;
}

// Packages the installer must refuse, one row a case, each stamped into a
// copy of the real installer: the run fails with the reason, writes nothing
// where the package points and leaves the machine as it was.
TEST_CASE("install: a package the installer must refuse, stamped into a copy of it")
{
    const std::wstring dir = L"C:\\Sites\\Quendal-Stamp";
    CreateDirectoryW(L"C:\\Sites", nullptr);
    CreateDirectoryW(L"C:\\Stamped", nullptr);
    // twelve holds files 0 to 11. all holds the same twelve plus files 12 to 30, 31 files in all.
    Test::Stream twelve;
    for (int i = 0; i < 12; ++i)
        twelve.File("file" + std::to_string(i) + ".txt", "data " + std::to_string(i));
    Test::Stream all = twelve;
    for (int i = 12; i < 31; ++i)
        all.File("file" + std::to_string(i) + ".txt", "data " + std::to_string(i));
    struct Row {
        const char* name;
        Test::Bytes package;
        std::wstring reason;
    };
    // A device name is refused even with an extension or inside a folder, and so is a path that
    // climbs out of the target folder. The last row announces the size of the twelve-file stream
    // while the data goes on for all 31 files.
    const Row rows[] = {
        {"a device name", Test::Pack(Test::Stream().File("a.txt", "a").File("COM1", "to the port").bytes),
         L"WriteFilesFromLzmaStream::ProcessHeader() - unsafe file name 'COM1'"},
        {"a device name in a folder", Test::Pack(Test::Stream().File("TermInfo\\lpt1.txt", "x").bytes),
         L"WriteFilesFromLzmaStream::ProcessHeader() - unsafe file name 'TermInfo\\lpt1.txt'"},
        {"a way out of the folder", Test::Pack(Test::Stream().File("..\\..\\escaped.txt", "x").bytes),
         L"WriteFilesFromLzmaStream::ProcessHeader() - unsafe file name '..\\..\\escaped.txt'"},
        {"a size announced at a message's end, before the real end", Test::Pack(all.bytes, twelve.bytes.size()),
         L"WriteFilesFromLzmaStream: compressed data continues after the announced size"},
    };
    for (const Row& r : rows) {
        const std::string name = r.name;
        CAPTURE(name);
        const std::wstring stamped = StampedInstaller(r.package);
        Test::Snapshot before = Test::Snapshot::Take();
        // -force must not override a refused package; both runs fail the same way.
        for (const wchar_t* options : {L"", L" -force"}) {
            ChildResult result =
                Test::RunCaptured(L"\"" + stamped + L"\" -installDir=" + dir + L" -acceptEULA" + options, 120000);
            const std::string output = Test::Narrow(result.text);
            CAPTURE(output);
            CHECK(result.exitCode == 150);
            CHECK(LinesOf(result).back() == L"Exception caught: " + r.reason);
            // The target folder is two levels below C:\, so ..\..\escaped.txt would resolve to
            // C:\escaped.txt.
            CHECK_FALSE(Exists(L"C:\\escaped.txt"));
            CHECK(Joined(Test::Snapshot::Take().Differences(before, {Test::kMakerKeyEntry})) == "");
        }
    }
}

// The same over a running site: found before its installation goes, so that
// its server runs on without a pause and nothing of it changed.
TEST_CASE("install: a package the installer must refuse, over a running site, leaves it running")
{
    // The refused package is found before the running site's installation is removed. Its server
    // therefore keeps its process, and the administrator's edit survives.
    const std::wstring site = L"Quendal-StampUp", dir = L"C:\\Sites\\" + site;
    CreateDirectoryW(L"C:\\Sites", nullptr);
    {
        ChildResult first = Install(L"-installDir=" + dir + L" -acceptEULA -startService");
        const std::string output = Test::Narrow(first.text);
        CAPTURE(output);
        REQUIRE(first.exitCode == 0);
    }
    REQUIRE(Test::WaitForServiceState(site.c_str(), SERVICE_RUNNING));
    // An administrator's edit, which any reinstall would overwrite.
    Test::WriteTextFile(dir + L"\\ReadMe.txt", "edited by the administrator");
    const DWORD server = Test::ServiceProcessId(site.c_str());
    REQUIRE(server != 0);
    wchar_t data[MAX_PATH] = {};
    SHGetSpecialFolderPathW(nullptr, data, CSIDL_COMMON_APPDATA, FALSE);
    // Ignored in the comparison: the maker's key, the running server's Config folder, and the
    // setup journals.
    const std::vector<std::wstring> ignored = {Test::kMakerKeyEntry, L"file:" + dir + L"\\Config\\*",
                                               L"file:" + std::wstring(data) + L"\\Korvane Quendal Setup\\*"};
    Test::Snapshot before = Test::Snapshot::Take();
    const std::wstring stamped =
        StampedInstaller(Test::Pack(Test::Stream().File("a.txt", "a").File("COM1", "to the port").bytes));
    ChildResult r = Test::RunCaptured(L"\"" + stamped + L"\" -installDir=" + dir + L" -acceptEULA", 120000);
    const std::string output = Test::Narrow(r.text);
    CAPTURE(output);
    CHECK(r.exitCode == 150);
    CHECK(LinesOf(r).back() == L"Exception caught: WriteFilesFromLzmaStream::ProcessHeader() - unsafe file name 'COM1'");
    // No uninstall line may appear: the package was refused before the old installation was
    // touched.
    for (const std::wstring& line : LinesOf(r))
        CHECK(line.rfind(L"Uninstalling the existing", 0) == std::wstring::npos);
    CHECK(Test::ServiceProcessId(site.c_str()) == server);
    CHECK(Test::ReadFileBytes(dir + L"\\ReadMe.txt") == "edited by the administrator");
    CHECK(Joined(Test::Snapshot::Take().Differences(before, ignored)) == "");
}

TEST_CASE("install: unattended without -acceptEULA, and the interactive run without a dialog")
{
    ChildResult r = Install(L"-installDir=C:\\Q");
    CHECK(r.exitCode == 140);
    // The exact output is one message and CRLF, the exit code is 140, and the folder is not
    // created.
    CHECK(r.output == "Missing -acceptEULA parameter to indicate your acceptance of the Quendal End-User License "
                      "Agreement. Please run this installer without parameters to read the EULA, then supply the "
                      "-acceptEULA parameter for unattended installation.\r\n");
    CHECK_FALSE(Exists(L"C:\\Q"));

    // -interactive with -acceptEULA and a directory needs no dialog, but still
    // shows the completion box.
    Test::MessageBoxAnswerer done(L"Installation Completed", IDOK);
    // With the agreement and a folder given, no dialog is needed. The completion box is still
    // shown, and the answerer presses OK in it.
    ChildResult i = Install(L"-interactive -acceptEULA -installDir=C:\\Sites\\Quendal-Ui");
    CHECK(i.exitCode == 0);
    REQUIRE(done.Texts().size() == 1);
    CHECK(done.Texts()[0].rfind(L"Korvane Quendal 5.18 installation completed.", 0) == 0);
    // The control panel is left running at the end of an interactive run.
    HWND panel = nullptr;
    // The control panel window is polled up to 100 times, 100 ms apart.
    for (int n = 0; n < 100 && !panel; ++n, Sleep(100))
        panel = FindWindowW(L"QuendalControlPanel", L"Korvane Quendal-Ui Control Panel");
    CHECK(panel != nullptr);
}

TEST_CASE("install: Windows older than Windows 2000")
{
    // Wine's Windows version of this prefix: NT 4.0.
    HKEY wine;
    // Sets this prefix's Windows version to NT 4.0 through Wine's own key in HKEY_CURRENT_USER.
    REQUIRE(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &wine,
                            nullptr) == 0);
    const wchar_t nt4[] = L"nt40";
    // sizeof(nt4) is five wide characters including the null, 10 bytes.
    RegSetValueExW(wine, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(nt4), sizeof(nt4));
    RegCloseKey(wine);
    ChildResult r = Install(L"-installDir=C:\\Sites\\Quendal-Old -acceptEULA");
    // 130 means the system is below the minimum version; the message points to /Force.
    CHECK(r.exitCode == 130);
    CHECK(r.output == "Quendal requires Windows 2000, or higher (use /Force flag to override version checking), "
                      "aborting\r\n");
    // Interactively the question, with No as the default.
    {
        Test::MessageBoxAnswerer no(L"Unsupported OS Version Detected", IDNO);
        CHECK(Install(L"-interactive -acceptEULA -installDir=C:\\Sites\\Quendal-Old").exitCode == 130);
        CHECK(no.Texts() == Lines{L"The minimum requirement for installing Quendal is Windows 2000.\nDoes your system "
                                  L"meet Quendal minimum requirements?"});
        CHECK(no.DefaultButtons() == std::vector<int>{IDNO});
    }
    ChildResult forced = Install(L"-installDir=C:\\Sites\\Quendal-Old -acceptEULA -force");
    CHECK(forced.exitCode == 0);
    // With -force the version check becomes a warning, printed as the first line.
    CHECK(LinesOf(forced).front() == L"Warning: Quendal requires Windows 2000, or higher");
}

TEST_CASE("install: the product's uninstaller leaves the machine as it was before")
{
    CreateDirectoryW(L"C:\\Sites", nullptr); // holds the server's data afterwards
    Test::Snapshot before = Test::Snapshot::Take();
    // The log folder's name contains a space, so the -log path is quoted.
    Test::TempDir logs(L"quendal logs");
    const std::wstring asked = logs.Path() + L"\\install.log";
    CHECK(Install(L"-installDir=C:\\Sites\\Quendal-Gone -acceptEULA -startService -log=\"" + asked + L"\"").exitCode ==
          0);
    CHECK(Test::WaitForServiceState(L"Quendal-Gone", SERVICE_RUNNING));
    UninstallThroughEntry(L"Quendal-Gone");
    auto diff = Test::Snapshot::Take().Differences(before, Test::KeptAfterRemoval(L"C:\\Sites\\Quendal-Gone", L"Quendal-Gone"));
    CHECK(Joined(diff) == "");
    // The server's Config folder stays after the removal, and KeptAfterRemoval allows it.
    CHECK(Exists(L"C:\\Sites\\Quendal-Gone\\Config"));
    CHECK_FALSE(Exists(L"C:\\Sites\\Quendal-Gone\\Quendal.exe"));

    // Every run's own record, which the removal keeps: the installation's
    // lines as its -log= file has them (the time of the first line aside),
    // then the uninstaller's two processes, each with a first and last line.
    auto linesOf = [](const std::wstring& path) {
        Lines result;
        const std::string bytes = Test::ReadFileBytes(path);
        // Splits at CRLF into wide lines, and a final CRLF adds no empty line. Example: "a\r\nb"
        // gives "a" and "b", while "a\r\n" gives only "a".
        for (std::size_t at = 0; at < bytes.size();) {
            std::size_t end = bytes.find("\r\n", at);
            if (end == std::string::npos)
                end = bytes.size();
            result.push_back(Test::Widen(bytes.substr(at, end - at)));
            at = end + 2;
        }
        return result;
    };
    wchar_t data[MAX_PATH] = {};
    SHGetSpecialFolderPathW(nullptr, data, CSIDL_COMMON_APPDATA, FALSE);
    // The per-site record under common application data, which the installation and the removal
    // both append to.
    const std::wstring recordPath = std::wstring(data) + L"\\Korvane Quendal Logs\\Quendal-Gone.log";
    // The copy writes its last line after it handed the code to the first
    // process, which the removal's caller waited for.
    auto exits = [](const Lines& lines) {
        return std::count_if(lines.begin(), lines.end(), [](const std::wstring& line) {
            // 19 is the length of the timestamp "YYYY-MM-DD HH:MM:SS"; the rest of the line must
            // be exactly " Exit code 0".
            return line.size() > 19 && line.substr(19) == L" Exit code 0";
        });
    };
    Lines record = linesOf(recordPath);
    // Three exit lines are awaited, one for the installation and one for each of the uninstaller's
    // two processes, for up to 10 s.
    for (int i = 0; i < 100 && exits(record) < 3; ++i) {
        Sleep(100);
        record = linesOf(recordPath);
    }
    const Lines installLog = linesOf(asked);
    REQUIRE(installLog.size() > 3);
    REQUIRE(record.size() > installLog.size());
    // The first lines are compared from after their timestamps on.
    CHECK(record[0].substr(19) == installLog[0].substr(19)); // after "YYYY-MM-DD HH:MM:SS"
    CHECK(Lines(record.begin() + 1, record.begin() + static_cast<std::ptrdiff_t>(installLog.size()) - 1) ==
          Lines(installLog.begin() + 1, installLog.end() - 1));
    CHECK(Contains(record, L"Korvane Quendal 5.18 installation completed."));
    // Everything after the installation's n lines belongs to the removal.
    const Lines removal(record.begin() + static_cast<std::ptrdiff_t>(installLog.size()), record.end());
    // Two start lines, one per uninstaller process, each with its text right after the timestamp.
    CHECK(std::count_if(removal.begin(), removal.end(), [](const std::wstring& line) {
              return line.find(L" Korvane Quendal 5.18 uninstaller (") == 19;
          }) == 2);
    CHECK(exits(removal) == 2);
    CHECK(Contains(removal, L"Deleting C:\\Sites\\Quendal-Gone\\Quendal.exe"));
}

TEST_CASE("install: the uninstaller waits for a service held open, and says what it could not remove")
{
    const std::wstring site = L"Quendal-Svc", dir = L"C:\\Sites\\" + site;
    const std::wstring serviceKey = L"SYSTEM\\CurrentControlSet\\Services\\" + site;
    const std::wstring install = L"-installDir=" + dir + L" -acceptEULA -startService";
    CreateDirectoryW(L"C:\\Sites", nullptr);
    Test::Snapshot before = Test::Snapshot::Take();
    // Installs and starts the site, then runs the stored uninstaller unattended while the rule
    // makes the named program end with the given code at that step.
    auto uninstallWith = [&](const wchar_t* rule) {
        REQUIRE(Install(install).exitCode == 0);
        ForcedExit forced(rule);
        ChildResult r = Test::RunCaptured(
            Test::RegString(HKEY_LOCAL_MACHINE, kUninstall + site, L"UninstallString") + L"-unat");
        return r;
    };
    SUBCASE("a service only marked for deletion asks for a restart")
    {
        // 1072 is the Windows code for a service marked for deletion. The uninstaller turns it
        // into 3010, restart required.
        ChildResult r = uninstallWith(L"Quendal.exe:/unregserver=1072");
        CAPTURE(Test::Narrow(r.text));
        CHECK(r.exitCode == 3010);
        CHECK(Contains(LinesOf(r), L"The service is still in use and will be deleted when Windows restarts: " + dir +
                                       L"\\Quendal.exe"));
    }
    SUBCASE("a failed unregistration of the service: the service goes by name")
    {
        // 5, access denied: the uninstaller reports it with the system's message, then deletes the
        // service by name and ends with 0.
        ChildResult r = uninstallWith(L"Quendal.exe:/unregserver=5");
        CAPTURE(Test::Narrow(r.text));
        CHECK(r.exitCode == 0);
        // The error's text is the system's own.
        const Lines lines = LinesOf(r);
        CHECK(std::any_of(lines.begin(), lines.end(), [](const std::wstring& line) {
            return line.rfind(L"Unregistering service failed: Windows error 5: ", 0) == 0;
        }));
        CHECK(Contains(lines, L"Deleting service " + site));
        CHECK_FALSE(Test::KeyExists(HKEY_LOCAL_MACHINE, serviceKey));
    }
    SUBCASE("the server's program gone and the COM server's unregistration failing: the removal says it did not "
            "finish, keeps what it needs to be run again, and run again it finishes")
    {
        REQUIRE(Install(install).exitCode == 0);
        // The service is stopped through the service manager; the wait below confirms that it
        // stopped.
        SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE svc = OpenServiceW(scm, site.c_str(), SERVICE_STOP);
        SERVICE_STATUS status = {};
        ControlService(svc, SERVICE_CONTROL_STOP, &status);
        CloseServiceHandle(svc);
        CloseServiceHandle(scm);
        REQUIRE(Test::WaitForServiceState(site.c_str(), SERVICE_STOPPED));
        // The stopped process may hold the file for a moment longer, so the deletion is retried up
        // to 50 times, 100 ms apart.
        for (int i = 0; i < 50 && !DeleteFileW((dir + L"\\Quendal.exe").c_str()); ++i)
            Sleep(100);
        REQUIRE_FALSE(Exists(dir + L"\\Quendal.exe"));
        const std::wstring uninstall = Test::RegString(HKEY_LOCAL_MACHINE, kUninstall + site, L"UninstallString");
        {
            ForcedExit forced(L"QuendalCfgManip.exe:/UnregServer=5");
            ChildResult r = Test::RunCaptured(uninstall + L"-unat");
            CAPTURE(Test::Narrow(r.text));
            // 0x20000 is the uninstaller's exit code for a removal that did not finish.
            CHECK(r.exitCode == 0x20000);
            const Lines lines = LinesOf(r);
            // The auto-start service whose program is gone is no one's to
            // take: it goes by name.
            CHECK(Contains(lines, L"Deleting service " + site));
            CHECK_FALSE(Test::KeyExists(HKEY_LOCAL_MACHINE, serviceKey));
            CHECK(Contains(lines, L"The removal did not finish: the files, the settings and the uninstall entry of " +
                                      site + L" stay, so that it can be run again"));
            CHECK(Test::KeyExists(HKEY_LOCAL_MACHINE, kUninstall + site));
            CHECK(Exists(dir + L"\\uninst.exe"));
            CHECK(Exists(dir + L"\\QuendalCfgManip.exe"));
        }
        // Run again without the forced failure, the same stored command finishes and removes the
        // entry.
        ChildResult again = Test::RunCaptured(uninstall + L"-unat");
        CAPTURE(Test::Narrow(again.text));
        CHECK(again.exitCode == 0);
        CHECK_FALSE(Test::KeyExists(HKEY_LOCAL_MACHINE, kUninstall + site));
    }
    // The forced exits left the service registered; the server's own
    // unregistration is what removes it.
    if (Test::KeyExists(HKEY_LOCAL_MACHINE, serviceKey)) {
        // This block runs in every pass, after whichever subcase ran, so the final comparison is
        // not spoiled by a leftover service.
        SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE svc = OpenServiceW(scm, site.c_str(), DELETE);
        CHECK(DeleteService(svc));
        CloseServiceHandle(svc);
        CloseServiceHandle(scm);
    }
    SUBCASE("deleted while another program holds it, the service is gone when the uninstaller ends")
    {
        REQUIRE(Install(install).exitCode == 0);
        SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        // This process's open handle to the service keeps the deleted service in place until the
        // handle is closed.
        SC_HANDLE held = OpenServiceW(scm, site.c_str(), SERVICE_QUERY_STATUS);
        REQUIRE(held != nullptr);
        Test::CapturedChild child(Test::RegString(HKEY_LOCAL_MACHINE, kUninstall + site, L"UninstallString") +
                                  L"-unat");
        // Once this line appears the uninstaller is deleting the service; 1.5 s later it must
        // still be waiting.
        CHECK(child.WaitForLine(L"Unregistering service " + dir + L"\\Quendal.exe"));
        Sleep(1500);
        CHECK(WaitForSingleObject(child.Process(), 0) == WAIT_TIMEOUT);
        CloseServiceHandle(held);
        CloseServiceHandle(scm);
        // Closing the handles lets the deletion complete. The uninstaller then ends with 0 and the
        // service key is gone.
        ChildResult r = child.Wait();
        CAPTURE(Test::Narrow(r.text));
        CHECK(r.exitCode == 0);
        CHECK_FALSE(Test::KeyExists(HKEY_LOCAL_MACHINE, serviceKey));
    }
    // Checked in every pass: only what KeptAfterRemoval allows may differ from the start.
    CHECK(Joined(Test::Snapshot::Take().Differences(before, Test::KeptAfterRemoval(dir, site))) == "");
}

// The installer's main dialog once it shows; where the installer ends
// without it, at once, with what it said and its exit code.
static HWND DialogOf(Test::CapturedChild& child, const wchar_t* title)
{
    // Each round looks for the window once and waits up to 100 ms on the process, about a minute
    // in all. FAIL_CHECK records the failure and goes on, so callers REQUIRE a non-null result.
    for (DWORD waited = 0; waited < 60000; waited += 100) {
        if (HWND dlg = Test::WaitForWindow(title, 0))
            return dlg;
        if (WaitForSingleObject(child.Process(), 100) == WAIT_OBJECT_0) {
            // The child ended first, so its exit code and output go into the failure message.
            ChildResult r = child.Wait();
            FAIL_CHECK("the installer ended with " << r.exitCode << " before its dialog showed: " << r.output);
            return nullptr;
        }
    }
    FAIL_CHECK("the installer's dialog did not show within a minute");
    return nullptr;
}

// The installer's dialog, driven through its controls by id: a full installation, cancellation,
// rejected locations, the list of installed sites, and an upgrade.
TEST_CASE("install: the main dialog of a run without options")
{
    const wchar_t title[] = L"Korvane Quendal 5.18 Installer";
    const std::wstring installer = L"\"" + Test::Env(L"QUENDAL_INSTALLER") + L"\"";
    SUBCASE("the agreement accepted and Install pressed: a complete installation, and the control panel")
    {
        Test::MessageBoxAnswerer done(L"Installation Completed", IDOK);
        Test::CapturedChild child(installer);
        HWND dlg = DialogOf(child, title);
        REQUIRE(dlg != nullptr);
        Test::DialogDriver d(dlg);
        // Field 1001 holds the folder, by default under Program Files. Install (IDOK) stays
        // disabled until 1004, the agreement, is checked.
        CHECK(d.Text(1001) == ShellFolder(CSIDL_PROGRAM_FILES) + L"\\Korvane Quendal");
        CHECK_FALSE(d.Enabled(IDOK));
        d.Type(1001, L"C:\\Sites\\Quendal-Dlg");
        CHECK(d.Checked(1016));
        // After the folder is typed, 1017 shows "Dlg", the part of the folder name after the
        // prefix, and 1016 is checked.
        CHECK(d.Text(1017) == L"Dlg");
        d.Click(1004);
        REQUIRE(d.Enabled(IDOK));
        d.Click(IDOK);
        ChildResult r = child.Wait(120000);
        CHECK(r.exitCode == 0);
        // Besides the run's result, the completion box appears once and the control panel is left
        // open.
        CHECK(LinesOf(r).back() == L"Korvane Quendal 5.18 installation completed.");
        CHECK(done.Texts().size() == 1);
        CHECK(Exists(L"C:\\Sites\\Quendal-Dlg\\Quendal.exe"));
        CHECK(Test::ServiceState(L"Quendal-Dlg") == SERVICE_STOPPED);
        CheckRegistryView(L"Quendal-Dlg");
        HWND panel = nullptr;
        for (int n = 0; n < 100 && !panel; ++n, Sleep(100))
            panel = FindWindowW(L"QuendalControlPanel", L"Korvane Quendal-Dlg Control Panel");
        CHECK(panel != nullptr);
    }
    SUBCASE("-interactive with a site but no agreement shows the dialog at the site's folder")
    {
        Test::CapturedChild child(installer + L" -interactive -site=Quendal-Ui");
        HWND dlg = DialogOf(child, title);
        REQUIRE(dlg != nullptr);
        Test::DialogDriver d(dlg);
        // -site sets the folder under Program Files by the site's name, and the agreement box
        // starts unchecked.
        CHECK(d.Text(1001) == ShellFolder(CSIDL_PROGRAM_FILES) + L"\\Quendal-Ui");
        CHECK(d.Checked(1016));
        CHECK_FALSE(d.Checked(1004));
        d.PressEscape();
        // Escape cancels just like Cancel, with 202.
        CHECK(child.Wait(60000).exitCode == 202);
    }
    SUBCASE("an entry whose folder is another site's is not offered: no row, never its folder")
    {
        // Quendal-A's entry names Quendal-B's folder (a stale history);
        // Quendal-C's is its own.
        auto entry = [](const std::wstring& site, const std::wstring& dir) {
            // Writes an older-version entry for a site, naming the given folder and its
            // uninst.exe. The key object is handed back owned by a unique_ptr.
            Test::ScopedRegKey* key = new Test::ScopedRegKey(HKEY_LOCAL_MACHINE, kUninstall + site);
            key->SetString(L"Version", L"5.10");
            key->SetString(L"InstallDir", dir);
            key->SetString(L"UninstallString", L"\"" + dir + L"\\uninst.exe\" " + site + L" ");
            return std::unique_ptr<Test::ScopedRegKey>(key);
        };
        // The sites installed by the subcases before this one, each in its own folder.
        LRESULT installedBefore = 0;
        // Counts the uninstall keys whose names start with the product's name, since earlier
        // passes leave their sites installed.
        HKEY list;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstall.c_str(), 0, KEY_READ, &list) == ERROR_SUCCESS) {
            wchar_t name[256];
            // n is reset to 256 every round, because RegEnumKeyExW replaces it with the length of
            // the name it returned.
            for (DWORD i = 0, n = 256; RegEnumKeyExW(list, i, name, &n, nullptr, nullptr, nullptr, nullptr) == 0;
                 ++i, n = 256)
                installedBefore += std::wstring(name).rfind(L"Quendal", 0) == 0;
            RegCloseKey(list);
        }
        auto stale = entry(L"Quendal-A", L"C:\\Sites\\Quendal-B");
        auto own = entry(L"Quendal-C", L"C:\\Sites\\Quendal-C");
        Test::CapturedChild child(installer);
        HWND dlg = DialogOf(child, title);
        REQUIRE(dlg != nullptr);
        Test::DialogDriver d(dlg);
        // Only the entry in its own folder adds a row. The stale entry gets none, and its folder
        // is not offered in the field.
        CHECK(SendMessageW(d.Item(1012), LVM_GETITEMCOUNT, 0, 0) == installedBefore + 1);
        CHECK(d.Text(1001) != L"C:\\Sites\\Quendal-B");
        d.PressEscape();
        CHECK(child.Wait(60000).exitCode == 202);
    }
    SUBCASE("a location the installation may not take: Install stays disabled, the field says why")
    {
        Test::Snapshot before = Test::Snapshot::Take();
        Test::CapturedChild child(installer);
        HWND dlg = DialogOf(child, title);
        REQUIRE(dlg != nullptr);
        Test::DialogDriver d(dlg);
        // With the agreement checked, the folder alone decides: the Windows folder and Program
        // Files itself keep Install disabled, while a folder under C:\Sites enables it.
        d.Click(1004);
        REQUIRE(d.Enabled(IDOK));
        d.Type(1001, L"C:\\windows");
        CHECK_FALSE(d.Enabled(IDOK));
        d.Type(1001, ShellFolder(CSIDL_PROGRAM_FILES));
        CHECK_FALSE(d.Enabled(IDOK));
        d.Type(1001, L"C:\\Sites\\Quendal-Ok");
        CHECK(d.Enabled(IDOK));
        d.PressEscape();
        CHECK(child.Wait(60000).exitCode == 202);
        // Leaving after typing those folders changes nothing on the machine.
        CHECK(Joined(Test::Snapshot::Take().Differences(before, {})) == "");
    }
    SUBCASE("Cancel: 202, and the machine as it was; the same with only a log, as a deployment tool adds one")
    {
        Test::Snapshot before = Test::Snapshot::Take();
        Test::CapturedChild child(installer);
        HWND dlg = DialogOf(child, title);
        REQUIRE(dlg != nullptr);
        Test::DialogDriver(dlg).Click(IDCANCEL);
        ChildResult r = child.Wait(60000);
        CHECK(r.exitCode == 202);
        // Cancel prints nothing. With -log given, the log file gets the setup line, as the second
        // half checks.
        CHECK(r.output == "");
        CHECK(Joined(Test::Snapshot::Take().Differences(before, {})) == "");

        Test::TempDir logs;
        const std::wstring log = logs.Path() + L"\\install.log";
        Test::CapturedChild logged(installer + L" \"-log=" + log + L"\"");
        dlg = DialogOf(logged, title);
        REQUIRE(dlg != nullptr);
        Test::DialogDriver(dlg).Click(IDCANCEL);
        CHECK(logged.Wait(60000).exitCode == 202);
        CHECK(Test::ReadFileBytes(log).find("Korvane Quendal 5.18 setup") != std::string::npos);
    }
    SUBCASE("an installed site of an older version is offered as Upgrade, and upgraded")
    {
        // A completed installation whose entry is then set back to 5.10.
        const std::wstring dir = L"C:\\Sites\\Quendal-Old";
        REQUIRE(Install(L"-installDir=" + dir + L" -acceptEULA").exitCode == 0);
        HKEY key;
        REQUIRE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kUninstall + L"Quendal-Old").c_str(), 0, KEY_SET_VALUE, &key) == 0);
        const wchar_t old[] = L"5.10";
        RegSetValueExW(key, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(old), sizeof(old));
        RegCloseKey(key);
        Test::MessageBoxAnswerer done(L"Installation Completed", IDOK);
        Test::CapturedChild child(installer);
        HWND dlg = DialogOf(child, title);
        REQUIRE(dlg != nullptr);
        Test::DialogDriver d(dlg);
        // The site of an earlier subcase may be installed too: choose this one.
        d.Type(1001, dir);
        // The typed folder belongs to the older site, so 1013 is checked and the button reads
        // Upgrade.
        CHECK(d.Checked(1013));
        CHECK(d.Text(IDOK) == L"Upgrade");
        d.Click(1010); // no control panel this time
        d.Click(1004);
        d.Click(IDOK);
        ChildResult r = child.Wait(120000);
        CHECK(r.exitCode == 0);
        CHECK(LinesOf(r)[1] == L"Uninstalling the existing Quendal-Old 5.10 installation");
        CHECK(Test::RegString(HKEY_LOCAL_MACHINE, kUninstall + L"Quendal-Old", L"Version") == L"5.18");
        // A second is allowed for a control panel to appear; none may, since 1010 was clicked.
        Sleep(1000);
        CHECK(FindWindowW(L"QuendalControlPanel", L"Korvane Quendal-Old Control Panel") == nullptr);
    }
}

TEST_CASE("install: a previous uninstaller that ends without its result stops the run, or warns with -force")
{
    const std::wstring dir = L"C:\\Sites\\Quendal-Odd";
    REQUIRE(Install(L"-installDir=" + dir + L" -acceptEULA").exitCode == 0);
    const std::wstring uninstaller = dir + L"\\uninst.exe";
    // A broken uninstaller of the same version in the site's folder, the
    // product's as far as its version resource and signature go: it exits
    // with 1 or crashes, and never reports a result.
    REQUIRE(CopyFileW((Test::OwnDirectory() + L"\\fake_uninstaller_signed.exe").c_str(), uninstaller.c_str(), FALSE));
    // The fake, signed uninstaller was copied over the site's uninst.exe, and
    // QUENDAL_FAKE_UNINSTALL chooses how it ends. The text after "exit:" (5 characters) is the
    // code shown: "exit:1" gives 0x1, and "exit:C0000005" gives 0xC0000005.
    for (const wchar_t* mode : {L"exit:1", L"exit:C0000005"}) {
        CAPTURE(Test::Narrow(mode));
        SetEnvironmentVariableW(L"QUENDAL_FAKE_UNINSTALL", mode);
        ChildResult r = Install(L"-installDir=" + dir + L" -acceptEULA");
        CHECK(r.exitCode == 107);
        CHECK(LinesOf(r).back() == L"The uninstaller ended with exit code 0x" + std::wstring(mode).substr(5) +
                                       L" without reporting its result (use /Force flag to override uninstallation "
                                       L"failure); aborting");
    }
    SetEnvironmentVariableW(L"QUENDAL_FAKE_UNINSTALL", L"exit:1");
    // With -force the same failure becomes a warning and the installation completes.
    ChildResult forced = Install(L"-installDir=" + dir + L" -acceptEULA -force");
    SetEnvironmentVariableW(L"QUENDAL_FAKE_UNINSTALL", nullptr);
    CHECK(forced.exitCode == 0);
    CHECK(Contains(LinesOf(forced), L"Warning: The uninstaller ended with exit code 0x1 without reporting its result"));

    // An uninst.exe in the site's own folder that is not the product's never
    // runs: another program's, or one without this installer's signature.
    const std::wstring log = dir + L"\\fake.log";
    // The log would show that a foreign program had been run.
    SetEnvironmentVariableW(L"QUENDAL_FAKE_UNINSTALL_LOG", log.c_str());
    SetEnvironmentVariableW(L"QUENDAL_FAKE_UNINSTALL", L"exit:0");
    struct Foreign {
        std::wstring program, reason;
    };
    // Notepad stands for another program's uninst.exe. Signed builds add an unsigned copy of the
    // fake and one signed with a certificate of its own.
    std::vector<Foreign> foreign = {
        {Test::Env(L"WINDIR") + L"\\system32\\notepad.exe", L"is not Korvane Quendal's"},
    };
#ifdef QUENDAL_SIGNED_BUILD
    foreign.push_back({Test::OwnDirectory() + L"\\fake_uninstaller.exe", L"is not signed by this installer's signer"});
    // The signer's name on a certificate of its own, chained to no trusted root.
    foreign.push_back(
        {Test::OwnDirectory() + L"\\fake_uninstaller_impostor.exe", L"is not signed by this installer's signer"});
#endif
    for (const Foreign& f : foreign) {
        CAPTURE(Test::Narrow(f.program));
        // Each foreign program replaces the site's uninst.exe. Without -force the run exits with
        // 107; with -force it warns and the installation completes. The program does not run in
        // either case.
        REQUIRE(CopyFileW(f.program.c_str(), uninstaller.c_str(), FALSE));
        const std::wstring refused = L"The previous uninstaller '" + uninstaller + L"' " + f.reason;
        ChildResult r = Install(L"-installDir=" + dir + L" -acceptEULA");
        CHECK(r.exitCode == 107);
        CHECK(LinesOf(r).back() == refused + L" (use /Force flag to override uninstallation failure); aborting");
        ChildResult warned = Install(L"-installDir=" + dir + L" -acceptEULA -force");
        CHECK(warned.exitCode == 0);
        CHECK(Contains(LinesOf(warned), L"Warning: " + refused));
        CHECK_FALSE(Exists(log));
    }
    SetEnvironmentVariableW(L"QUENDAL_FAKE_UNINSTALL", nullptr);
    SetEnvironmentVariableW(L"QUENDAL_FAKE_UNINSTALL_LOG", nullptr);
}
