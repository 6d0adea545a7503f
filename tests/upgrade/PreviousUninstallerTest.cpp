#include "../../steps/DeferredFileOps.h"
#include "../../steps/InstallSettings.h"
#include "../../upgrade/PreviousUninstaller.h"
#include "../../steps/KeptInstallation.h"
#include "../../upgrade/RestartAndResume.h"
#include "../../wwlib/AdministratorsFolder.h"
#include "../../wwlib/ErrorText.h"
#include "../../wwlib/FileHolders.h"
#include "../../nocrtlib/NoCrtCompare.h"
#include "../../wwlib/CanonicalPath.h"
#include "../../wwlib/InstallError.h"
#include "../../wwlib/Product.h"
#include "../../wwlib/SilentExit.h"
#include "../support/Console.h"
#include "../support/Machine.h"
#include "../support/MessageBoxes.h"
#include "../support/RunMode.h"
#include <doctest/doctest.h>
#include <aclapi.h>
#include <algorithm>
#include <fstream>
#include <vector>

using Test::W;
using Lines = std::vector<std::wstring>;

namespace {

// The removal as the installation sequence makes it: what the uninstaller
// removes is kept, and, since these runs never complete, put back when the
// call is done with. The service of these sites never ran.
bool RemovePrevious()
{
    KeptInstallation kept;
    // In these tests false means nothing was registered to remove, and true means the removal ran
    // or its failure was overridden.
    return UninstallExisting(kept, false);
}

} // namespace

namespace {

// The pause after the uninstaller is waited out where it is what is tested;
// elsewhere it only makes the suite slower.
const bool kNoPause = (SetUninstallPause(0), true);
// This enables the real 3-second bound for one scope only. The destructor sets it back to 0 so
// that later tests keep the no-pause setting made at start-up.
struct RealPause {
    RealPause() { SetUninstallPause(3000); }
    ~RealPause() { SetUninstallPause(0); }
};

// This is the uninstall entry for the site name that Site sets; removal looks it up by that name.
const std::wstring kEntry = std::wstring(kUninstallKey) + L"\\Quendal-Test";
const wchar_t kUserRun[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::wstring FakeUninstaller()
{
    return Test::OwnDirectory() + L"\\fake_uninstaller.exe";
}

// The stand-in's behaviour and the log of its command lines, for one test.
struct Fake {
    Test::TempDir dir;
    // This must be declared after dir, because members are initialised in declaration order and
    // the log path is built from dir.Path().
    std::wstring log = dir.Path() + L"\\calls.txt";
    // The mode strings seen here are exit:<hex code>, channel:<result>, copy:<result>,
    // linger:<ms>, hold:<path> and load:<path>.
    explicit Fake(const wchar_t* mode)
    {
        SetEnvironmentVariableW(L"QUENDAL_FAKE_UNINSTALL", mode);
        SetEnvironmentVariableW(L"QUENDAL_FAKE_UNINSTALL_LOG", log.c_str());
    }
    ~Fake()
    {
        SetEnvironmentVariableW(L"QUENDAL_FAKE_UNINSTALL", nullptr);
        SetEnvironmentVariableW(L"QUENDAL_FAKE_UNINSTALL_LOG", nullptr);
    }
    std::vector<std::string> Calls() const
    {
        std::vector<std::string> calls;
        std::ifstream in(Test::Narrow(log));
        for (std::string line; std::getline(in, line);)
            calls.push_back(line);
        return calls;
    }
};

// An installed site as an earlier installation registered it.
struct Registered {
    Test::ScopedRegKey key{HKEY_LOCAL_MACHINE, kEntry};
    // An empty version writes no Version value. An empty params string stands for an entry with no
    // parameter list.
    Registered(const wchar_t* version, const std::wstring& uninstallString, const wchar_t* params = L" -feedback=yes")
    {
        if (*version)
            key.SetString(L"Version", version);
        key.SetString(L"UninstallString", uninstallString);
        key.SetString(L"UninstallParam", params);
    }
};
// Any failure, including a missing value or one longer than the 2048-character buffer, returns the
// "(none)" marker the tests compare against.
std::wstring RunValue(const wchar_t* name)
{
    wchar_t value[2048] = {};
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_CURRENT_USER, kUserRun, name, RRF_RT_REG_SZ, nullptr, value, &size))
        return L"(none)";
    return value;
}

// The stand-in laid down as the site's own uninstaller: uninst.exe in a
// folder named after the site, the only place a stored command may name.
struct SiteUninstaller {
    Test::TempDir root;
    std::wstring dir = root.Path() + L"\\Quendal-Test";
    std::wstring path = dir + L"\\uninst.exe";
    // The stored command is the quoted path, the site name and a trailing space, in the form an
    // earlier installation stores it.
    std::wstring stored = L"\"" + path + L"\" Quendal-Test ";
    SiteUninstaller()
    {
        // REQUIRE stops the test case here, because without the folder and the copy none of the
        // removal checks could pass.
        REQUIRE(CreateDirectoryW(dir.c_str(), nullptr));
        REQUIRE(CopyFileW(FakeUninstaller().c_str(), path.c_str(), FALSE));
    }
};

// The removal and restart code read the global site name. The destructor also deletes the resume
// value a restart test may have left in the user's Run key.
struct Site {
    Site() { TheSiteName() = L"Quendal-Test"; }
    ~Site()
    {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kUserRun, L"Quendal-Test Installer");
        TheSiteName() = L"";
    }
};

} // namespace

TEST_CASE("versions compare part by part as numbers")
{
    CHECK(VersionBelow(L"5.17", L"5.18"));
    CHECK(VersionBelow(L"4.25", L"5.18"));
    CHECK(VersionBelow(L"5.1", L"5.18"));
    // 9 < 18 as numbers, although '9' sorts after '1' as text.
    CHECK(VersionBelow(L"5.9", L"5.18"));
    CHECK(VersionBelow(L"5.2", L"5.18"));
    CHECK_FALSE(VersionBelow(L"5.18", L"5.18"));
    CHECK_FALSE(VersionBelow(L"10.0", L"5.18"));
    CHECK_FALSE(VersionBelow(L"6.0", L"5.18"));
    CHECK_FALSE(VersionBelow(L"5.18.0", L"5.18")); // a missing part is 0
    CHECK(VersionBelow(L"5.18", L"5.18.1"));
    CHECK(VersionBelow(L"5.18", L"5.18a"));        // then the rest of the part as text
    CHECK(VersionBelow(L"5.018", L"5.19"));        // leading zeros are the number's
    CHECK(VersionBelow(L"", L"5.18"));             // unreadable: older than any real one
    CHECK(VersionBelow(L"abc", L"0.1"));
    CHECK_FALSE(VersionBelow(L"99999999999999999999999.1", L"5.18")); // too long: the largest number
}

// Results 0, 0x6 and 0xFFFF give no text at all. A code without a known description still gets the
// generic sentence, as 0x100000 shows.
TEST_CASE("uninstaller results and their texts")
{
    CHECK(W(UninstallerResultError(0)) == L"");
    CHECK(W(UninstallerResultError(0x6)) == L"");
    CHECK(W(UninstallerResultError(0xFFFF)) == L"");
    CHECK(W(UninstallerResultError(0x40000)) == L"Uninstaller failed with error code 0x40000: Usage error");
    CHECK(W(UninstallerResultError(0x30000)) ==
          L"Uninstaller failed with error code 0x30000: Failed to delete the main file");
    CHECK(W(UninstallerResultError(0x20004)) == L"Uninstaller failed with error code 0x20004: Exception caught");
    CHECK(W(UninstallerResultError(0xC0000)) ==
          L"Uninstaller failed with error code 0xC0000: Loading uninstallation information failed");
    CHECK(W(UninstallerResultError(0x100000)) == L"Uninstaller failed with error code 0x100000");
}

TEST_CASE("the result channel")
{
    const std::wstring command = L"\"" + FakeUninstaller() + L"\" Quendal-Test";
    SUBCASE("the exit code is the result")
    {
        Fake fake(L"exit:0");
        CHECK(RunUninstallerWithResult(command.c_str()) == 0);
        // The second Fake overwrites the variables and the log path. Both destructors clear them
        // at the end of the subcase.
        Fake usage(L"exit:40000");
        CHECK(RunUninstallerWithResult(command.c_str()) == 0x40000);
    }
    SUBCASE("exit code 1: the result comes through the shared block")
    {
        Fake fake(L"channel:4");
        CHECK(RunUninstallerWithResult(command.c_str()) == 4);
        auto calls = fake.Calls();
        REQUIRE(calls.size() == 1);
        std::string call = calls[0];
        std::size_t result = call.find(" -unat -result=");
        REQUIRE(result != std::string::npos);
        CHECK(call.substr(0, result) == Test::Narrow(command));
        std::size_t done = call.find(" -done=", result);
        REQUIRE(done != std::string::npos);
        // 15 is the length of " -unat -result=", so mapping is exactly the text between that flag
        // and " -done=".
        std::string mapping = call.substr(result + 15, done - result - 15);
        CHECK(mapping.find_first_not_of("0123456789ABCDEF") == std::string::npos);
        // The block's identifier is written as upper-case hexadecimal without leading zeros.
        CHECK(mapping[0] != '0');
        // 25 is the length of " -reinstall -skipUnregSvc", the tail every channel call must end
        // with.
        CHECK(call.substr(call.size() - 25) == " -reinstall -skipUnregSvc");
    }
    SUBCASE("exit code 1 from a copy that reports later: the installer waits for it")
    {
        // The first process exits with 1 and a copy of it reports 2 later, so two command lines
        // are logged.
        Fake fake(L"copy:2");
        CHECK(RunUninstallerWithResult(command.c_str()) == 2);
        CHECK(fake.Calls().size() == 2);
    }
    SUBCASE("an odd exit code and no result: a failure, not a wait without end")
    {
        for (const wchar_t* mode : {L"exit:1", L"exit:C0000005", L"exit:103"}) {
            CAPTURE(Test::Narrow(mode));
            Fake fake(mode);
            const DWORD started = GetTickCount();
            try {
                RunUninstallerWithResult(command.c_str());
                FAIL("no exception");
            } catch (const WStrException& e) {
                // substr(5) drops "exit:", leaving the hexadecimal digits the message must repeat
                // after "0x".
                const std::wstring code = std::wstring(mode).substr(5);
                CHECK(std::wstring(e.Description().p) ==
                      L"The uninstaller ended with exit code 0x" + code + L" without reporting its result");
            }
            // The wait must be bounded: each mode has to fail within 20 seconds instead of waiting
            // for a result that never comes.
            CHECK(GetTickCount() - started < 20000);
        }
    }
    SUBCASE("this version's uninstaller ending with 0 without its result: a failure, not a removal")
    {
        Fake ended(L"exit:0");
        try {
            // With true, an exit code of 0 alone is not accepted. Only a result reported through
            // the block, as channel:0 gives, counts.
            RunUninstallerWithResult(command.c_str(), true);
            FAIL("no exception");
        } catch (const WStrException& e) {
            CHECK(std::wstring(e.Description().p) ==
                  L"The uninstaller ended with exit code 0x0 without reporting its result");
        }
        Fake reported(L"channel:0");
        CHECK(RunUninstallerWithResult(command.c_str(), true) == 0);
    }
    SUBCASE("a program that cannot be started")
    {
        // A start failure raises InstallError instead of the WStrException used for missing
        // results.
        CHECK_THROWS_AS(RunUninstallerWithResult(L"\"C:\\no\\such\\uninst.exe\" x"), InstallError);
    }
}

// doctest runs the whole test case once per SUBCASE, so every subcase gets a fresh Site and a
// fresh copy of the uninstaller.
TEST_CASE("removing the previous installation")
{
    Site site;
    SiteUninstaller own;
    const std::wstring stored = own.stored;

    SUBCASE("nothing registered, or no parameter list: nothing to remove")
    {
        // RunMode(false) is an unattended run. A second true argument, used further down, stands
        // for -force.
        Test::RunMode mode(false);
        Test::ConsoleCapture console;
        CHECK_FALSE(RemovePrevious());
        // An entry whose parameter list is empty is treated like no entry: nothing runs and
        // nothing is printed.
        Registered entry(L"5.18", stored, L"");
        CHECK_FALSE(RemovePrevious());
        CHECK(console.Lines().empty());
    }
    SUBCASE("5.18 and newer: the stored uninstaller, then a pause until its processes ended, 3 seconds at most")
    {
        RealPause pause;
        Test::RunMode mode(false);
        Test::ConsoleCapture console;
        Registered entry(L"10.0", stored);
        struct Pause {
            const wchar_t* fake;
            DWORD least, most; // milliseconds
        };
        // Each range brackets the measured time. Exiting at once stays under 1.5 s, a child
        // lingering 1.8 s is waited for, and one running 10 s is cut off at about 3 s.
        const Pause pauses[] = {
            {L"exit:0", 0, 1500},          // nothing of it left running: no pause
            {L"linger:1800", 1700, 2900},  // a process of it that ends later: until then
            {L"linger:10000", 2900, 4500}, // one that goes on: the 3 seconds
        };
        for (const Pause& p : pauses) {
            CAPTURE(Test::Narrow(p.fake));
            console.Clear();
            Fake fake(p.fake);
            DWORD start = GetTickCount();
            CHECK(RemovePrevious());
            const DWORD took = GetTickCount() - start;
            CHECK(took >= p.least);
            CHECK(took < p.most);
            CHECK(console.Lines() == Lines{L"Uninstalling the existing Quendal-Test 10.0 installation", L"", L""});
            REQUIRE(fake.Calls().size() >= 1);
            // rfind(..., 0) == 0 tests for a prefix: the first call must be the stored command
            // followed by the result flag.
            CHECK(fake.Calls()[0].rfind(Test::Narrow(stored) + " -unat -result=", 0) == 0);
        }
    }
    SUBCASE("a failure, unattended: 107 with the force hint, the period dropped")
    {
        Test::RunMode mode(false);
        Test::ConsoleCapture console;
        Registered entry(L"5.18", stored);
        Fake fake(L"exit:40000");
        // ExitCodeOf runs the lambda and returns the code the run ended with instead of ending the
        // test process.
        CHECK(Test::ExitCodeOf([] { RemovePrevious(); }) == 107);
        CHECK(console.Lines().back() == L"Uninstaller failed with error code 0x40000: Usage error (use /Force flag to "
                                        L"override uninstallation failure); aborting");
    }
    SUBCASE("a failure with -force: a warning, and the run goes on")
    {
        Test::RunMode mode(false, true);
        Test::ConsoleCapture console;
        Registered entry(L"5.18", stored);
        Fake fake(L"exit:30000");
        CHECK(RemovePrevious());
        CHECK(console.Lines().back() ==
              L"Warning: Uninstaller failed with error code 0x30000: Failed to delete the main file");
    }
    SUBCASE("a failure, interactive: the question; No ends with 107")
    {
        Test::RunMode mode(true);
        Test::ConsoleCapture console;
        Registered entry(L"5.18", stored);
        Fake fake(L"exit:40000");
        // This answers No to the box with this title. The check below asserts that No was offered
        // as the default button.
        Test::MessageBoxAnswerer no(L"Uninstallation failure", IDNO);
        CHECK(Test::ExitCodeOf([] { RemovePrevious(); }) == 107);
        CHECK(no.Texts() == Lines{L"Uninstaller failed with error code 0x40000: Usage error.\nDo you want to continue "
                                  L"with the installation anyway?"});
        CHECK(no.DefaultButtons() == std::vector<int>{IDNO});
        auto lines = console.Lines();
        // The warning is printed first, then the cancellation line, so the warning is second to
        // last.
        CHECK(lines[lines.size() - 2] == L"Warning: Uninstaller failed with error code 0x40000: Usage error");
        CHECK(lines.back() == L"Installation canceled by user (uninstallation failure)");
    }
    SUBCASE("a restart asked for through the channel: 300, nothing written unattended")
    {
        Test::RunMode mode(false);
        Test::ConsoleCapture console;
        Registered entry(L"5.18", stored);
        // Result 4 through the channel asks for a restart. In an unattended run that ends with 300
        // and writes no resume value to the Run key.
        Fake fake(L"channel:4");
        CHECK(Test::ExitCodeOf([] { RemovePrevious(); }) == 300);
        auto lines = console.Lines();
        CHECK(Lines(lines.end() - 2, lines.end()) ==
              Lines{L"Windows restart is required before Quendal-Test reinstallation can be completed",
                    L"Please re-run Quendal installer after Windows is restarted"});
        CHECK(RunValue(L"Quendal-Test Installer") == L"(none)");
    }
    SUBCASE("a failure that also asks for a restart: overridden, then the restart")
    {
        Test::RunMode mode(false, true);
        Test::ConsoleCapture console;
        Registered entry(L"5.18", stored);
        Fake fake(L"exit:20004");
        CHECK(Test::ExitCodeOf([] { RemovePrevious(); }) == 300);
        // Index 3 is the first line after the heading and its two empty lines. The warning comes
        // before the restart ends the run.
        CHECK(console.Lines()[3] == L"Warning: Uninstaller failed with error code 0x20004: Exception caught");
    }
}

namespace {

// The folders the run made for its copies in the temporary folder.
std::vector<std::wstring> CopyFolders(const std::wstring& temp)
{
    std::vector<std::wstring> found;
    WIN32_FIND_DATAW fd;
    // GetTempPathW returns a path ending in a backslash, so the pattern and each result are built
    // without adding a separator.
    HANDLE h = FindFirstFileW((temp + L"Quendal Setup-*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return found;
    do
        found.push_back(temp + fd.cFileName);
    while (FindNextFileW(h, &fd));
    FindClose(h);
    return found;
}

// Only uninst.exe is deleted. If anything else is left inside, RemoveDirectoryW fails and the
// folder stays.
void RemoveCopyFolders(const std::wstring& temp)
{
    for (const std::wstring& dir : CopyFolders(temp)) {
        DeleteFileW((dir + L"\\uninst.exe").c_str());
        RemoveDirectoryW(dir.c_str());
    }
}

} // namespace

TEST_CASE("older versions are removed by a temporary copy of the package's uninstaller")
{
    Site site;
    Test::RunMode mode(false);
    Test::ConsoleCapture console;
    // A version below 5.18 is not removed by its stored command under C:\Old. A copy of the
    // package's own uninstaller in a new temporary folder removes it instead.
    Registered entry(L"5.17", L"\"C:\\Old\\uninst.exe\" Quendal-Test ");
    wchar_t tempPath[MAX_PATH];
    GetTempPathW(MAX_PATH, tempPath);
    const std::wstring temp = tempPath;
    // Leftovers from earlier runs are cleared first, so exactly one copy folder can be expected
    // afterwards.
    RemoveCopyFolders(temp);
    // A file a user put where the copy once went is neither overwritten nor run.
    const std::wstring planted = temp + L"uninst.exe";
    Test::WriteTextFile(planted, "planted");
    // The pending operations are emptied, so the order checked below is only this run's.
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kSessionManagerKey, kPendingRenamesValue);
    // The copy finds the entry of the site it is given and removes what its
    // parameter list names (here nothing).
    CHECK(RemovePrevious());
    CHECK(console.Lines() == Lines{L"Uninstalling the existing Quendal-Test 5.17 installation", L"", L""});
    CHECK(Test::ReadFileBytes(planted) == "planted");
    const std::vector<std::wstring> folders = CopyFolders(temp);
    REQUIRE(folders.size() == 1);
    const std::wstring copy = folders[0] + L"\\uninst.exe";
    CHECK(GetFileAttributesW(copy.c_str()) != INVALID_FILE_ATTRIBUTES);
    // The copy goes at the next restart, and its folder after it.
    // (The copy schedules itself once more when it ends.)
    const std::vector<std::wstring> pending = Test::PendingRestartOperations();
    std::wstring shown;
    for (const std::wstring& entry : pending)
        shown += entry + L"|";
    CAPTURE(Test::Narrow(shown));
    const auto file = std::find(pending.begin(), pending.end(), L"\\??\\" + copy);
    const auto folder = std::find(pending.begin(), pending.end(), L"\\??\\" + folders[0]);
    // The file must come before its folder, because the folder can only be removed once it is
    // empty.
    CHECK(file < folder);
    CHECK(folder != pending.end());
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kSessionManagerKey, kPendingRenamesValue);
    RemoveCopyFolders(temp);
    DeleteFileW(planted.c_str());
}

TEST_CASE("a temporary copy: in a new folder only administrators may write, a new file, held until it runs")
{
    wchar_t tempPath[MAX_PATH];
    GetTempPathW(MAX_PATH, tempPath);
    const std::wstring temp = tempPath;
    Test::RunMode mode(false);
    TempPackageFiles first, second;
    CopyPackageFilesToTemp(1, first);
    CopyPackageFilesToTemp(1, second);
    // A folder of each run's own, never one that was there.
    CHECK(W(first.dir).rfind(temp + L"Quendal Setup-", 0) == 0);
    CHECK(W(first.dir) != W(second.dir));
    CHECK(W(first.uninstaller) == W(first.dir) + L"\\uninst.exe");
    PSECURITY_DESCRIPTOR sd = nullptr;
    REQUIRE(GetNamedSecurityInfoW(first.dir.c_str(), SE_FILE_OBJECT,
                                  OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                  nullptr, &sd) == ERROR_SUCCESS);
    // Distrust returns an empty text when the folder's owner and access list pass its checks.
    CHECK(W(WWLib::AdministratorsFolder::Distrust(sd)) == L"");
    LocalFree(sd);
    // Nothing changes the program between its writing and its start.
    HANDLE writer = CreateFileW(first.uninstaller.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    CHECK(writer == INVALID_HANDLE_VALUE);
    CHECK(GetLastError() == ERROR_SHARING_VIOLATION);
    if (writer != INVALID_HANDLE_VALUE)
        CloseHandle(writer);
    CHECK_FALSE(DeleteFileW(first.uninstaller.c_str()));
    // Releasing both holds lets RemoveCopyFolders delete the files and their folders.
    first.held.reset();
    second.held.reset();
    RemoveCopyFolders(temp);
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kSessionManagerKey, kPendingRenamesValue);
}

TEST_CASE("an uninstaller that cannot be started is a failure like any other")
{
    Site site;
    Test::RunMode mode(false);
    Test::ConsoleCapture console;
    // The path passes the name check, because it is uninst.exe in a folder named after the site.
    // The file does not exist, so the failure comes from CreateProcessW.
    Registered entry(L"5.18", L"\"C:\\Old\\Quendal-Test\\uninst.exe\" Quendal-Test ");
    CHECK(Test::ExitCodeOf([] { RemovePrevious(); }) == 107);
    std::wstring last = console.Lines().back();
    CHECK(last.rfind(L"Launching uninstaller failed: CreateProcessW() failed: Windows error ", 0) == 0);
    // The system text ends with a full stop, which goes before the hint.
    CHECK(last.find(L". (use /Force") == std::wstring::npos);
    CHECK(last.find(L" (use /Force flag to override uninstallation failure); aborting") != std::wstring::npos);
}

TEST_CASE("an entry's own command runs only when it is uninst.exe in the site's own folder")
{
    Site site;
    SiteUninstaller own;
    wchar_t windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    struct Refused {
        std::wstring program;
        const wchar_t* installDir; // the entry's value; null: none
    };
    const Refused refused[] = {
        {L"uninst.exe", nullptr},                                       // no folder: found anywhere
        {L"Quendal-Test\\uninst.exe", nullptr},                          // relative
        {own.dir + L"\\other.exe", nullptr},                            // not the uninstaller
        {FakeUninstaller(), nullptr},                                   // another folder's program
        {own.root.Path() + L"\\Quendal-Other\\uninst.exe", nullptr},    // another site's folder
        {own.path, L"C:\\Elsewhere\\Quendal-Test"},                     // not the entry's folder
        {own.dir + L"\\..\\Quendal-Test\\uninst.exe", nullptr},         // a way round
        {std::wstring(windows) + L"\\Quendal-Test\\uninst.exe", nullptr}, // inside the Windows folder
    };
    for (const Refused& r : refused) {
        CAPTURE(Test::Narrow(r.program));
        Registered entry(L"5.18", L"\"" + r.program + L"\" Quendal-Test ");
        if (r.installDir)
            entry.key.SetString(L"InstallDir", r.installDir);
        Fake fake(L"channel:0");
        {
            Test::RunMode mode(false);
            Test::ConsoleCapture console;
            CHECK(Test::ExitCodeOf([] { RemovePrevious(); }) == 107);
            CHECK(console.Lines().back() == L"The previous uninstaller '" + r.program +
                                                L"' is not uninst.exe in the site's own folder (use /Force flag to "
                                                L"override uninstallation failure); aborting");
        }
        {
            Test::RunMode force(false, true);
            Test::ConsoleCapture console;
            CHECK(RemovePrevious());
            CHECK(console.Lines().back() == L"Warning: The previous uninstaller '" + r.program +
                                                L"' is not uninst.exe in the site's own folder");
        }
        CHECK(fake.Calls().empty());
    }
    // The site's own, with the entry naming its folder: it runs.
    Registered entry(L"5.18", own.stored);
    entry.key.SetString(L"InstallDir", own.dir);
    Fake fake(L"channel:0");
    Test::RunMode mode(false);
    Test::ConsoleCapture console;
    CHECK(RemovePrevious());
    CHECK(fake.Calls().size() == 1);
}

TEST_CASE("the interactive restart question answered No leaves the resume entry")
{
    Site site;
    // RunMode(true, true) is an interactive run with force, so both -interactive and -force appear
    // in the resume command.
    Test::RunMode mode(true, true);
    InstallSettings& settings = TheInstallSettings();
    settings.installDir = L"C:\\Sites\\Quendal-Test";
    settings.noRollback = true;
    TheServerOptions().settingsFile = L"C:\\Settings\\x.qst";
    TheServerOptions().startService = true;
    Test::ConsoleCapture console;
    Test::MessageBoxAnswerer no(L"Windows restart is required", IDNO);
    CHECK(Test::ExitCodeOf([] { RestartForReinstall(); }) == 300);
    // The options are reset straight after the call, so later tests never see these values. The
    // resume value was already written by then.
    TheServerOptions() = ServerOptions();
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    CHECK(RunValue(L"Quendal-Test Installer") ==
          L"\"" + std::wstring(self) +
              L"\" -interactive -acceptEULA -installDir=\"C:\\Sites\\Quendal-Test\" -force -noRollback "
              L"-settings=\"C:\\Settings\\x.qst\" -startService");
    CHECK(no.Texts() == Lines{L"Windows restart is required before Quendal-Test reinstallation can be completed. Quendal "
                              L"reinstallation will continue automatically when you log in again, after Windows "
                              L"restarts.\n\nDo you want to restart Windows now?"});
    CHECK(no.DefaultButtons() == std::vector<int>{IDNO});
    CHECK(console.Lines() == Lines{L"Windows restart is required before Quendal-Test reinstallation can be completed"});
    DeleteResumeEntry();
    CHECK(RunValue(L"Quendal-Test Installer") == L"(none)");
    // The value name is the base name followed by " Installer".
    CHECK(W(ResumeValueName(L"Quendal")) == L"Quendal Installer");
}

TEST_CASE("the restart question answered Yes: Wine's restart runs, the run still ends with 300")
{
    // Under Wine, ExitWindowsEx(EWX_REBOOT) starts "wineboot --end-session",
    // which ends the session and carries out the pending file operations as a
    // restart would; the calling process goes on and ends by itself.
    Site site;
    Test::TempDir dir;
    std::wstring doomed = dir.Path() + L"\\locked-before-restart.dll";
    Test::WriteTextFile(doomed, "x");
    // This queues the file's deletion as a pending restart operation, which the session end under
    // Wine carries out.
    REQUIRE(MoveFileExW(doomed.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    Test::MessageBoxAnswerer yes(L"Windows restart is required", IDYES);
    Test::ChildResult r =
        Test::RunCaptured(L"\"" + Test::OwnDirectory() + L"\\restart_helper.exe\" C:\\Sites\\Quendal-Test");
    CHECK(r.exitCode == 300);
    CHECK(yes.Texts().size() == 1);
    CHECK(RunValue(L"Quendal-Test Installer").find(L"-installDir=\"C:\\Sites\\Quendal-Test\"") != std::wstring::npos);
    bool gone = false;
    // The check polls for at most 100 × 100 ms, about 10 s, until the session end has deleted the
    // file.
    for (int i = 0; i < 100 && !gone; ++i, Sleep(100))
        gone = GetFileAttributesW(doomed.c_str()) == INVALID_FILE_ATTRIBUTES;
    CHECK(gone);
}

TEST_CASE("the programs that hold a file are found, a file nobody holds is not")
{
    Test::TempDir dir;
    const std::wstring free = dir.Path() + L"\\free.txt", held = dir.Path() + L"\\held.txt";
    Test::WriteTextFile(free, "nobody's");
    Test::WriteTextFile(held, "held");
    const std::wstring library = dir.Path() + L"\\QuendalLog.dll";
    REQUIRE(CopyFileW((Test::OwnDirectory() + L"\\regtest_with.dll").c_str(), library.c_str(), TRUE));
    struct Holder {
        const wchar_t* mode;
        std::wstring path;
        bool openAgainstDeletion;
    };
    const Holder holders[] = {
        {L"hold:", held, true},      // a handle that shares no deletion
        {L"load:", library, false},  // a loaded library: no such handle, but in use
    };
    for (const Holder& h : holders) {
        CAPTURE(Test::Narrow(h.mode));
        // The canonical form is used because the holder search reports and compares paths in that
        // form.
        const std::wstring path = WWLib::CanonicalOrEmpty(WString(h.path.c_str())).c_str();
        Fake fake((h.mode + h.path).c_str());
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi = {};
        std::wstring line = L"\"" + FakeUninstaller() + L"\"";
        REQUIRE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        // Until the stand-in has it.
        WWLib::WStringList paths;
        paths.push_back(WString(path.c_str()));
        paths.push_back(WWLib::CanonicalOrEmpty(WString(free.c_str())));
        NoCrtVector<WWLib::HeldPath> found;
        for (int i = 0; i < 100; ++i) {
            found = WWLib::FindFileHolders(paths);
            if (found.size() == 2 && found[0].holders.size())
                break;
            Sleep(50);
        }
        TerminateProcess(pi.hProcess, 0);
        WaitForSingleObject(pi.hProcess, 10000);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        REQUIRE(found.size() == 2);
        // Only the plain handle that shares no deletion sets openAgainstDeletion. A loaded library
        // still counts as a holder without it.
        CHECK(found[0].openAgainstDeletion == h.openAgainstDeletion);
        REQUIRE(found[0].holders.size() == 1);
        CHECK(found[0].holders[0].processId == pi.dwProcessId);
        CHECK(EqualNoCase(found[0].holders[0].program, WString(FakeUninstaller().c_str())));
        // The unopened file is reported with no holders and no deletion lock.
        CHECK_FALSE(found[1].openAgainstDeletion);
        CHECK(found[1].holders.empty());
    }
}
