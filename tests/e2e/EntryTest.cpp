// The real QuendalInstaller.exe, started as a child: its console text through
// a pipe, its exit codes, and its message boxes.
#include "../../upgrade/InstalledSites.h"
#include "../support/Machine.h"
#include "../support/MessageBoxes.h"
#include <doctest/doctest.h>
#include <shlobj.h>
#include <cstdio>
#include <string>
#include <vector>

using Test::ChildResult;

namespace {

// Reads the path from the QUENDAL_INSTALLER environment variable. When it is empty,
// REQUIRE_MESSAGE ends the current test case at once, so no process is started with an empty path.
std::wstring Installer()
{
    std::wstring path = Test::Env(L"QUENDAL_INSTALLER");
    REQUIRE_MESSAGE(!path.empty(), "QUENDAL_INSTALLER names the installer under test");
    return path;
}

// Quotes the installer path so a path with spaces stays one argument. The arguments are appended
// as they are, so a caller must quote any argument that holds a space itself, as the -log cases
// below do.
ChildResult Run(const std::wstring& args)
{
    return Test::RunCaptured(L"\"" + Installer() + L"\" " + args);
}

// The usage text as the installer writes it into a pipe.
const std::string kUsage =
    "This program will install Korvane Quendal 5.18\r\n"
    "on the machine it is being run on.\r\n"
    "\r\n"
    "Quendal is an SSH2 server for Windows 2000/XP/2003/Vista/2008/7.\r\n"
    "\r\n"
    "This program must be run by a user with administrator privileges. If run\r\n"
    "without command line options, installation will be performed in interactive\r\n"
    "mode. If run with command line options, installation will be performed in\r\n"
    "unattended mode.\r\n"
    "\r\n"
    "Usage (unattended mode only):\r\n"
    " QuendalInstaller -installDir=directory OR -site=site-name\r\n"
    "                  [-acceptEULA] [-force] [-noRollback] [-allowDowngrade]\r\n"
    "                  [-settings=settings-file]\r\n"
    "                  [-startService]\r\n"
    "                  [-log=log-file]\r\n"
    "\r\n"
    " site-name: \"Quendal\" for the default site\r\n"
    "            \"Quendal-<name>\" for a named site\r\n"
    "\r\n"
    "IMPORTANT: Applications like the Windows Event Viewer can lock Quendal files\r\n"
    "that need to be replaced during an upgrade. If the installer cannot replace\r\n"
    "files because they are locked, it will return with exit code 300. This exit\r\n"
    "code indicates that the installer must be run again using the same parameters\r\n"
    "after the computer has been restarted, or after ALL programs that had locked\r\n"
    "Quendal files, in any logon session, have been closed.\r\n";

// Every argument set must give exit code 200 and the usage text. The sets cover "/?", "-h" among
// other options, "/HELP" in capitals with a stray word, and a log that cannot be opened, either in
// a missing folder or with no name.
TEST_CASE("help: the usage text and 200, whatever else is given")
{
    // A log that cannot be opened (no such folder, or no name) is no reason
    // to refuse the help.
    for (const wchar_t* args : {L"-help", L"/?", L"-h -installDir=C:\\Q -force=yes", L"/HELP foo",
                                L"-help \"-log=C:\\no such folder\\x.log\"", L"-log= /?"}) {
        // Names the argument set in the report, so a failing iteration can be told apart from the
        // others.
        CAPTURE(Test::Narrow(args));
        ChildResult r = Run(args);
        CHECK(r.exitCode == 200);
        // Compared byte for byte: kUsage already ends with CR LF, and help adds one more empty
        // line after it.
        CHECK(r.output == kUsage + "\r\n");
    }
}

TEST_CASE("command-line errors: the message, a blank line, the usage text and 201")
{
    SUBCASE("a missing directory")
    {
        // With neither -installDir nor -site given, the output is the message, an empty line, the
        // whole usage text and one more CR LF.
        ChildResult r = Run(L"-acceptEULA");
        CHECK(r.exitCode == 201);
        CHECK(r.output == "Missing '-installDir' or '-site' parameter.\r\n\r\n" + kUsage + "\r\n");
    }
    SUBCASE("-interactive alone needs a directory too")
    {
        CHECK(Run(L"-interactive").exitCode == 201);
    }
    SUBCASE("mismatching directory and site")
    {
        ChildResult r = Run(L"-installDir=C:\\A\\B -site=Quendal-Test -acceptEULA");
        CHECK(r.exitCode == 201);
        // rfind(..., 0) == 0 is a prefix test: the message, an empty line and the start of the
        // usage text must come first; the rest of the output is not compared.
        CHECK(r.output.rfind("Mismatching '-installDir' and '-site' parameters.\r\n\r\nThis program", 0) == 0);
    }
    SUBCASE("a site name that is not a folder name, and a target no installation may take")
    {
        struct Refused {
            const wchar_t* args;
            const char* message;
        };
        // Each entry pairs a command line with the exact first line of its output. The cases are
        // two site names that do not have the required form, a drive root, and a folder inside the
        // Windows folder.
        const Refused refused[] = {
            {L"-site=Quendal-..\\..\\Windows -acceptEULA",
             "Invalid '-site' parameter: 'Quendal-..\\..\\Windows' is not 'Quendal' or 'Quendal-' followed by a folder "
             "name."},
            {L"-site=Other -acceptEULA", "Invalid '-site' parameter: 'Other' is not 'Quendal' or 'Quendal-' followed "
                                         "by a folder name."},
            {L"-installDir=C:\\ -acceptEULA", "Refusing to install into 'C:\\': it is the root of a drive."},
            {L"-installDir=C:\\windows\\system32\\Quendal -acceptEULA",
             "Refusing to install into 'C:\\windows\\system32\\Quendal': it is the Windows folder or lies in it."},
        };
        for (const Refused& r : refused) {
            CAPTURE(Test::Narrow(r.args));
            ChildResult result = Run(r.args);
            CHECK(result.exitCode == 201);
            CHECK(result.output.rfind(std::string(r.message) + "\r\n\r\nThis program", 0) == 0);
        }
        // The refused folder must not exist after the loop, so the refusal comes before anything
        // is created on disk.
        CHECK(GetFileAttributesW(L"C:\\windows\\system32\\Quendal") == INVALID_FILE_ATTRIBUTES);
    }
    SUBCASE("left-over words and options, each on its own line")
    {
        // "foo" is reported as an option and "-force=yes" as a parameter, one line each in the
        // order given, followed by an empty line and the usage text.
        ChildResult r = Run(L"-installDir=C:\\Q foo -force=yes -acceptEULA");
        CHECK(r.exitCode == 201);
        CHECK(r.output == "Unexpected command option: foo.\r\nUnexpected command parameter: -force=yes.\r\n\r\n" +
                              kUsage + "\r\n");
    }
    SUBCASE("a non-ASCII word comes through the pipe as UTF-8")
    {
        ChildResult r = Run(L"-installDir=C:\\Q Z\u00fcrich\u65e5\u672c");
        CHECK(r.exitCode == 201);
        // Checked on the wide text rather than the bytes, so the prefix holds only if the piped
        // bytes decode to these exact characters.
        CHECK(r.text.rfind(L"Unexpected command option: Z\u00fcrich\u65e5\u672c.\r\n", 0) == 0);
    }
}

// The log's first line: "YYYY-MM-DD HH:MM:SS <program> (<n>-bit build), user
// <name>, command line: <the whole command line>".
void CheckFirstLine(const std::string& line, const std::string& program, const std::wstring& commandLine)
{
    // Checks the timestamp only for its digits, at offsets 0-3, 5-6, 8-9, 11-12, 14-15 and 17-18.
    // The separators at 4, 7, 10, 13 and 16, and the user name, are not compared.
    CAPTURE(line);
    // A length above 20 keeps offset 19 and the substrings below inside the line.
    REQUIRE(line.size() > 20);
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 14u, 15u, 17u, 18u})
        CHECK((line[i] >= '0' && line[i] <= '9'));
    // Offset 19 is the space that follows the 19-character timestamp, so the substring taken here
    // is " " plus the program name.
    CHECK(line.substr(19, program.size() + 1) == " " + program);
    // The expected build text follows this test's own pointer size. The check therefore holds only
    // when the test is built with the same bitness as the installer.
    const std::string build = sizeof(void*) == 8 ? " (64-bit build), user " : " (32-bit build), user ";
    // 20 + program.size() skips the timestamp, the space and the program name, landing on " (".
    CHECK(line.compare(20 + program.size(), build.size(), build) == 0);
    // The command line is narrowed with the same helper as the other expectations and must end the
    // line exactly.
    const std::string tail = ", command line: " + Test::Narrow(commandLine);
    REQUIRE(line.size() > tail.size());
    CHECK(line.substr(line.size() - tail.size()) == tail);
}

// The lines of a log file, each without its CR LF; a line that does not end
// with CR LF is kept as it is, which a check on it then shows.
std::vector<std::string> LogLines(const std::wstring& path)
{
    const std::string bytes = Test::ReadFileBytes(path);
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Cuts at each CR LF and moves start past its two bytes. For example, "a\r\nb" gives "a", then
    // start is 3, which is less than 4, so the next step keeps "b". An empty file gives no lines
    // at all.
    for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(bytes.substr(start, end - start));
    // The marker appended here keeps an unterminated last line from ever equalling an expected
    // line.
    if (start < bytes.size())
        lines.push_back(bytes.substr(start) + "(no line end)");
    return lines;
}

std::string LastLineCode(const std::vector<std::string>& lines)
{
    REQUIRE(!lines.empty());
    const std::string& last = lines.back();
    REQUIRE(last.size() > 20);
    // Drops the 19-character timestamp and keeps the rest from its space, for example " Exit code
    // 201".
    return last.substr(19);
}

} // namespace

TEST_CASE("-log=FILE keeps the run: a first line, every console line, the exit code; appended, also for early ends")
{
    Test::TempDir dir(L"quendal-log");
    // The file name holds a space, so every -log argument below has to be quoted.
    const std::wstring log = dir.Path() + L"\\setup run.log";
    const std::wstring installer = L"\"" + Installer() + L"\"";
    // Holds the whole log as it stood after the previous run. Each new run must leave these lines
    // untouched and only append to them.
    std::vector<std::string> expected;
    // Each run's console text, as the log must hold it between its first and last line.
    auto runLogged = [&](const std::wstring& commandLine, DWORD code, const std::string& program) {
        CAPTURE(Test::Narrow(commandLine));
        ChildResult r = Test::RunCaptured(commandLine);
        CHECK(r.exitCode == code);
        std::vector<std::string> lines = LogLines(log);
        // The new run must add at least its first line and its exit-code line.
        REQUIRE(lines.size() >= expected.size() + 2);
        // An unchanged prefix shows that the log was appended to, not overwritten.
        CHECK(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()) == expected);
        CheckFirstLine(lines[expected.size()], program, commandLine);
        std::string console;
        // The lines between the run's first line and its last line, joined back together with CR
        // LF, must equal the console output byte for byte.
        for (std::size_t i = expected.size() + 1; i + 1 < lines.size(); ++i)
            console += lines[i] + "\r\n";
        CHECK(console == r.output);
        CHECK(LastLineCode(lines) == " Exit code " + std::to_string(code));
        // The whole log becomes the expected prefix for the next call.
        expected = lines;
        return r;
    };
    SUBCASE("a refused command line (201), the agreement missing (140), help (200), one after the other")
    {
        runLogged(installer + L" -installDir=C:\\ -acceptEULA \"-log=" + log + L"\"", 201,
                  "Korvane Quendal 5.18 setup");
        // expected[1] is the line right after the first run's header, so the refusal is the first
        // console line of that run.
        CHECK(expected[1] == "Refusing to install into 'C:\\': it is the root of a drive.");
        // Without -acceptEULA the run ends with 140. The -log argument is quoted mid-word here,
        // unlike the first call, so both quoting forms are tried.
        runLogged(installer + L" -site=Quendal-LogTest -log=\"" + log + L"\"", 140, "Korvane Quendal 5.18 setup");
        runLogged(installer + L" -help -log=\"" + log + L"\"", 200, "Korvane Quendal 5.18 setup");
        // No folder was created for the site that was refused for lack of -acceptEULA.
        CHECK(GetFileAttributesW((Test::Env(L"ProgramFiles") + L"\\Quendal-LogTest").c_str()) ==
              INVALID_FILE_ATTRIBUTES);
    }
    SUBCASE("an unexpected failure (150), and a non-ASCII line as UTF-8")
    {
        // Set only around this one run and removed right after it (a null value deletes the
        // variable), so no later run in this process sees it.
        SetEnvironmentVariableA("QUENDAL_TEST_FAILURE", "std-exception");
        runLogged(L"\"" + Test::OwnDirectory() + L"\\failing_installer.exe\" -installDir=C:\\Q -log=\"" + log + L"\"",
                  150, "Korvane Quendal 5.18 setup");
        SetEnvironmentVariableA("QUENDAL_TEST_FAILURE", nullptr);
        ChildResult r = runLogged(installer + L" -installDir=C:\\Q Z\u00fcrich -log=\"" + log + L"\"", 201,
                                  "Korvane Quendal 5.18 setup");
        // The bytes carry the ü as its two UTF-8 bytes.
        CHECK(r.output.rfind("Unexpected command option: Z\xc3\xbcrich.\r\n", 0) == 0);
    }
    SUBCASE("a log that cannot be opened is a command-line error, and nothing else is read")
    {
        // A -log in a missing folder ends the run with 201, even though the site and agreement
        // options alone would go further.
        ChildResult r = Run(L"-site=Quendal -acceptEULA \"-log=" + dir.Path() + L"\\no such folder\\x.log\"");
        CHECK(r.exitCode == 201);
        // Only the prefix is compared; the system's reason after the colon is left open.
        CHECK(r.text.rfind(L"Cannot open the log file '" + dir.Path() + L"\\no such folder\\x.log': ", 0) == 0);
        // An empty -log= value gets its own message rather than the open failure.
        CHECK(Run(L"-site=Quendal -acceptEULA -log=").output.rfind("Missing log file name in '-log='.\r\n", 0) == 0);
    }
}

TEST_CASE("on a console, non-ASCII text is written as characters, not bytes")
{
    // A console of this test's own, which the installer inherits; its screen
    // is read back after the installer ended.
    FreeConsole();
    REQUIRE(AllocConsole());
    // CONOUT$ opens the console's active screen buffer directly, whatever the standard handles
    // point to.
    HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    REQUIRE(screen != INVALID_HANDLE_VALUE);
    std::wstring cmd = L"\"" + Installer() + L"\" -installDir=C:\\Q Z\u00fcrich-\u0416";
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    // No handle inheritance and no creation flags, so the child attaches to this new console. The
    // command line sits in a writable buffer because CreateProcessW may modify it.
    REQUIRE(CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    REQUIRE(WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CHECK(code == 201);

    CONSOLE_SCREEN_BUFFER_INFO info;
    REQUIRE(GetConsoleScreenBufferInfo(screen, &info));
    // Reads one full row, the width of the buffer, starting from the top-left cell.
    std::wstring firstLine(static_cast<std::size_t>(info.dwSize.X), L' ');
    DWORD read = 0;
    REQUIRE(ReadConsoleOutputCharacterW(screen, &firstLine[0], info.dwSize.X, COORD{0, 0}, &read));
    firstLine.resize(read);
    // Trims the padding spaces. An all-space row gives npos plus 1, which is 0, so the whole row
    // is erased.
    firstLine.erase(firstLine.find_last_not_of(L' ') + 1);
    CHECK(Test::Narrow(firstLine) == Test::Narrow(L"Unexpected command option: Z\u00fcrich-\u0416."));
    CloseHandle(screen);
    // Leaves this test process without a console afterwards.
    FreeConsole();
}

TEST_CASE("-site= is looked up among the installed sites")
{
    // An entry without uninstall parameters: nothing to remove first.
    Test::ScopedRegKey entry(HKEY_LOCAL_MACHINE, std::wstring(kUninstallKey) + L"\\Quendal-Office");
    entry.SetString(L"Version", L"5.17");
    entry.SetString(L"InstallDir", L"C:\\Sites\\Quendal-Office");
    entry.SetString(L"UninstallString", L"\"C:\\Sites\\Quendal-Office\\uninst.exe\" Quendal-Office ");
    // A different directory given with the site does not match it.
    CHECK(Run(L"-site=Quendal-Office -installDir=C:\\Other -acceptEULA").exitCode == 201);
    // The directory comes from the entry.
    CHECK(Run(L"-site=QUENDAL-office -acceptEULA").exitCode == 0);
    CHECK(GetFileAttributesW(L"C:\\Sites\\Quendal-Office\\Quendal.exe") != INVALID_FILE_ATTRIBUTES);
}

TEST_CASE("an interactive run shows a failure in a message box too")
{
    // Set up before the child starts, so the child's box is answered with OK and its text can be
    // read back afterwards.
    Test::MessageBoxAnswerer boxes(L"Exception", IDOK);
    SetEnvironmentVariableA("QUENDAL_TEST_FAILURE", "std-exception");
    ChildResult r = Test::RunCaptured(L"\"" + Test::OwnDirectory() +
                                      L"\\failing_installer.exe\" -interactive -acceptEULA -installDir=C:\\Q");
    SetEnvironmentVariableA("QUENDAL_TEST_FAILURE", nullptr);
    CHECK(r.exitCode == 150);
    // The console line ends with CR LF, while the box shows the same text without it.
    CHECK(r.text == L"std::exception caught: runtime trouble\r\n");
    auto texts = boxes.Texts();
    REQUIRE(texts.size() == 1);
    CHECK(texts[0] == L"std::exception caught: runtime trouble");
}

TEST_CASE("every way out of the run becomes one exit code and one message")
{
    struct Case {
        const char* failure;
        DWORD exitCode;
        std::string output;
    };
    // Each failure kind selected through QUENDAL_TEST_FAILURE, with the exit code and exact output
    // expected for it. "silent-exit" expects its own code 77 and no output at all.
    const Case cases[] = {
        // The destructors on the way ran before the entry reported the fault.
        {"access-violation", 150, "destructor ran\r\nstd::exception caught: EXCEPTION_ACCESS_VIOLATION\r\n"},
        {"bad-string", 150, "std::exception caught: EXCEPTION_ACCESS_VIOLATION\r\n"},
        // Thrown inside the dialog's window procedure, carried out of the modal loop.
        {"dialog", 150, "Exception caught: lParam must point to a Data\r\n"},
        {"std-exception", 150, "std::exception caught: runtime trouble\r\n"},
        {"unrecognized", 150, "Unrecognized exception caught\r\n"},
        {"silent-exit", 77, ""},
    };
    for (const Case& c : cases) {
        CAPTURE(c.failure);
        SetEnvironmentVariableA("QUENDAL_TEST_FAILURE", c.failure);
        // The same command line for every case, so only the environment variable differs between
        // runs.
        ChildResult r = Test::RunCaptured(L"\"" + Test::OwnDirectory() + L"\\failing_installer.exe\" -installDir=C:\\Q");
        SetEnvironmentVariableA("QUENDAL_TEST_FAILURE", nullptr);
        CHECK(r.exitCode == c.exitCode);
        CHECK(r.output == c.output);
    }
}

TEST_CASE("a resource missing when the dialog initialises ends the run through the entry")
{
    // The dialog is shown whatever the options; with a directory given the
    // entry reports on the console alone (the box of an interactive run is
    // tested above).
    SetEnvironmentVariableA("QUENDAL_TEST_FAILURE", "dialog-data");
    ChildResult r = Test::RunCaptured(L"\"" + Test::OwnDirectory() +
                                      L"\\failing_installer_no_agreement.exe\" -installDir=C:\\Q");
    SetEnvironmentVariableA("QUENDAL_TEST_FAILURE", nullptr);
    CHECK(r.exitCode == 150);
    // Prefix only; the system's error text that follows the colon is not compared.
    CHECK(r.text.rfind(L"Exception caught: FindResourceW() failed: ", 0) == 0);

    // A dialog that cannot be made at all is a failure too, never taken for
    // the administrator's Cancel (202, "nothing changed").
    SetEnvironmentVariableA("QUENDAL_TEST_FAILURE", "dialog-data");
    // The second build is run under the same failure setting. It must end with 150 and a
    // DialogBoxParamW message, not with the Cancel code 202.
    ChildResult none = Test::RunCaptured(L"\"" + Test::OwnDirectory() +
                                         L"\\failing_installer_no_dialog.exe\" -installDir=C:\\Q");
    SetEnvironmentVariableA("QUENDAL_TEST_FAILURE", nullptr);
    // Shows the whole text when a check fails, since only its prefix is compared.
    CAPTURE(Test::Narrow(none.text));
    CHECK(none.exitCode == 150);
    CHECK(none.text.rfind(L"Exception caught: DialogBoxParamW() failed: ", 0) == 0);
}

TEST_CASE("the version resource names the maker, the product, the version and the file; the signature is intact")
{
    const std::wstring exe = Installer();
    CHECK(Test::VersionValue(exe, L"CompanyName") == L"Korvane");
    CHECK(Test::VersionValue(exe, L"ProductName") == L"Quendal");
    // As the binary version reads (5.18.0.0), for the tools that read the text.
    CHECK(Test::VersionValue(exe, L"FileVersion") == L"5.18.0.0");
    CHECK(Test::VersionValue(exe, L"ProductVersion") == L"5.18");
    CHECK(Test::VersionValue(exe, L"OriginalFilename") == L"QuendalInstaller.exe");
    CHECK(Test::VersionValue(exe, L"FileDescription") == L"Korvane Quendal Setup");
    // Signing added its certificate table without disturbing the resources.
    CHECK(Test::SignatureOf(exe) == Test::kShippedSignature);
}

TEST_CASE("the manifest asks for administrator rights and common controls 6")
{
    // Loaded as a data file: resources can be read without running any of the installer's code.
    HMODULE exe = LoadLibraryExW(Installer().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    REQUIRE(exe);
    // Type 24 is RT_MANIFEST, and id 1 is the manifest the loader applies to an executable.
    HRSRC res = FindResourceW(exe, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    REQUIRE(res);
    // Copied into a string before FreeLibrary, since the resource memory belongs to the mapped
    // image.
    std::string manifest(static_cast<const char*>(LockResource(LoadResource(exe, res))), SizeofResource(exe, res));
    FreeLibrary(exe);
    // Plain text searches, so the attribute spelling, quoting and order must match exactly.
    CHECK(manifest.find("level=\"requireAdministrator\"") != std::string::npos);
    CHECK(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"") != std::string::npos);
}

TEST_CASE("the manifest, as the loader reads it: system DPI aware, and the Windows versions it supports")
{
    // Read by the system's own parser: a manifest it cannot parse would stop
    // the program from starting at all.
    const std::wstring path = Installer();
    // Builds an activation context from manifest resource 1 of the installer file, parsed the way
    // the loader would parse it.
    ACTCTXW act = {};
    act.cbSize = sizeof(act);
    act.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    act.lpSource = path.c_str();
    act.lpResourceName = MAKEINTRESOURCEW(1);
    HANDLE ctx = CreateActCtxW(&act);
    REQUIRE(ctx != INVALID_HANDLE_VALUE);
    wchar_t value[32] = {};
    SIZE_T written = 0;
    // The dpiAware setting in the 2005 settings namespace must exist and read "true"; the buffer
    // holds 32 characters.
    CHECK(QueryActCtxSettingsW(0, ctx, L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware", value,
                               32, &written));
    CHECK(std::wstring(value) == L"true");
    // No per-monitor awareness: the dialog does not rescale when moved.
    CHECK_FALSE(QueryActCtxSettingsW(0, ctx, L"http://schemas.microsoft.com/SMI/2016/WindowsSettings",
                                     L"dpiAwareness", value, 32, &written));

    SIZE_T needed = 0;
    // The first call only reports the size needed; its return value is ignored.
    QueryActCtxW(0, ctx, nullptr, CompatibilityInformationInActivationContext, nullptr, 0, &needed);
    std::string info(needed, '\0');
    // The data must be larger than its leading element count.
    REQUIRE(needed > sizeof(DWORD));
    REQUIRE(QueryActCtxW(0, ctx, nullptr, CompatibilityInformationInActivationContext, &info[0], needed, &needed));
    ReleaseActCtx(ctx);
    // The compatibility data begins with its element count; 5 matches the five ids below.
    CHECK(*reinterpret_cast<const DWORD*>(info.data()) == 5);
    // Vista, 7, 8, 8.1, 10 (and 11).
    const GUID supported[] = {
        {0xe2011457, 0x1546, 0x43c5, {0xa5, 0xfe, 0x00, 0x8d, 0xee, 0xe3, 0xd3, 0xf0}},
        {0x35138b9a, 0x5d96, 0x4fbd, {0x8e, 0x2d, 0xa2, 0x44, 0x02, 0x25, 0xf9, 0x3a}},
        {0x4a2f28e3, 0x53b9, 0x4441, {0xba, 0x9c, 0xd6, 0x9d, 0x4a, 0x4a, 0x6e, 0x38}},
        {0x1f676c76, 0x80e1, 0x4239, {0x95, 0xbb, 0x83, 0xd0, 0xf6, 0xd0, 0xda, 0x78}},
        {0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}},
    };
    // Each id's raw in-memory bytes are searched anywhere in the data rather than walking the
    // elements, so only their presence is tested, not their order.
    for (const GUID& id : supported) {
        // Data1 alone tells the report which id was missing.
        CAPTURE(id.Data1);
        CHECK(info.find(std::string(reinterpret_cast<const char*>(&id), sizeof(id))) != std::string::npos);
    }
}

namespace {

// The bytes of a resource of the installer in US English (1033).
std::string ResourceOf(HMODULE exe, LPCWSTR type, WORD id)
{
    // Looks only for the US English version. A resource missing in that language gives an empty
    // string, which the later checks then fail on.
    HRSRC res = FindResourceExW(exe, type, MAKEINTRESOURCEW(id), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (!res)
        return std::string();
    return std::string(static_cast<const char*>(LockResource(LoadResource(exe, res))), SizeofResource(exe, res));
}

// The pixel widths of an icon group's images (256 is stored as 0).
std::vector<int> IconWidths(const std::string& group)
{
    // Reads an icon group directory: the image count is the little-endian word at bytes 4-5, and
    // each 14-byte entry starts at 6 + 14·i with its width in the entry's first byte.
    std::vector<int> widths;
    // Fewer than six bytes, including an empty string from ResourceOf, give no widths.
    if (group.size() < 6)
        return widths;
    const int count = static_cast<unsigned char>(group[4]) | static_cast<unsigned char>(group[5]) << 8;
    // Stops early when the data is shorter than the count claims. For example, a count of 2 reads
    // the widths at bytes 6 and 20.
    for (int i = 0; i < count && 6u + 14u * i < group.size(); ++i) {
        int w = static_cast<unsigned char>(group[6 + 14 * i]);
        widths.push_back(w ? w : 256);
    }
    return widths;
}

// Reads an extended dialog template: the header and every item.
class TemplateReader {
public:
    // Keeps a reference to the bytes, so the string must outlive the reader.
    explicit TemplateReader(const std::string& bytes) : b_(bytes) {}
    bool Ok() const { return ok_; }
    WORD Word()
    {
        // Once a read runs past the end, ok_ stays false and every later read returns 0. A parse
        // can therefore be checked once, after it is done.
        if (pos_ + 2 > b_.size()) {
            ok_ = false;
            return 0;
        }
        WORD w = static_cast<WORD>(static_cast<unsigned char>(b_[pos_]) | static_cast<unsigned char>(b_[pos_ + 1]) << 8);
        pos_ += 2;
        return w;
    }
    DWORD Dword()
    {
        // The low word is read into its own variable first, because the two Word() calls inside
        // one expression could run in either order.
        DWORD low = Word();
        return low | static_cast<DWORD>(Word()) << 16;
    }
    std::wstring String()
    {
        std::wstring s;
        // Reads UTF-16 units up to and including a zero terminator, or until the bytes run out.
        for (WORD c = Word(); ok_ && c; c = Word())
            s += static_cast<wchar_t>(c);
        return s;
    }
    // A name or an ordinal; the standard classes' ordinals as their names.
    std::wstring NameOrOrdinal()
    {
        // A leading 0xFFFF word marks an ordinal that follows. A leading zero word instead reads
        // as an empty string.
        if (pos_ + 2 <= b_.size() && b_[pos_] == '\xFF' && b_[pos_ + 1] == '\xFF') {
            Word();
            switch (WORD ordinal = Word()) {
            case 0x80: return L"Button";
            case 0x81: return L"Edit";
            case 0x82: return L"Static";
            // Any other ordinal, including a resource id in an item's text, becomes "#" followed
            // by its number.
            default: return L"#" + std::to_wstring(ordinal);
            }
        }
        return String();
    }
    // Rounds the position up to a multiple of four, counted from the start of the bytes; for
    // example, 13 becomes 16 and 16 stays 16.
    void AlignDword() { pos_ = (pos_ + 3) & ~std::size_t(3); }

private:
    const std::string& b_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// One dialog item as read from the template. The class name is compared ignoring case; every other
// field must match exactly.
struct TemplateItem {
    int id;
    std::wstring cls, text;
    DWORD style, exStyle;
    short x, y, cx, cy;
    bool operator==(const TemplateItem& o) const
    {
        return id == o.id && _wcsicmp(cls.c_str(), o.cls.c_str()) == 0 && text == o.text && style == o.style &&
               exStyle == o.exStyle && x == o.x && y == o.y && cx == o.cx && cy == o.cy;
    }
};

// Lets doctest print a TemplateItem when a CHECK on it fails. Text longer than the 400-byte buffer
// is cut off by snprintf.
doctest::String toString(const TemplateItem& i)
{
    char line[400];
    std::snprintf(line, sizeof(line), "{%d %ls \"%ls\" style %08lX ex %08lX at %d,%d %dx%d}", i.id, i.cls.c_str(),
                  i.text.c_str(), i.style, i.exStyle, i.x, i.y, i.cx, i.cy);
    return line;
}

} // namespace

TEST_CASE("the dialog's resources: the template, the icons, the agreement and the package description")
{
    HMODULE exe = LoadLibraryExW(Installer().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    REQUIRE(exe);
    // The main dialog's template, control by control: text, class, style,
    // extended style, position and size in dialog units; the template's
    // order is the tab order.
    std::string dialog = ResourceOf(exe, RT_DIALOG, 103);
    TemplateReader t(dialog);
    // An extended dialog template starts with version 1 followed by 0xFFFF.
    CHECK(t.Word() == 1);      // version
    CHECK(t.Word() == 0xFFFF); // extended
    // Then come the help id, the extended style, the style, the item count, and the position and
    // size in dialog units.
    t.Dword();                 // help id
    CHECK(t.Dword() == 0x00040000);
    CHECK(t.Dword() == 0x92CD0040);
    const WORD count = t.Word();
    CHECK(t.Word() == 0);
    CHECK(t.Word() == 0);
    CHECK(t.Word() == 289);
    CHECK(t.Word() == 262);
    // Then the menu, the class and the title, followed by the font fields: point size, weight, the
    // italic and character-set bytes, and the typeface name.
    CHECK(t.NameOrOrdinal().empty()); // no menu
    CHECK(t.NameOrOrdinal().empty()); // the standard dialog class
    CHECK(t.String() == L"Korvane Quendal Installer");
    CHECK(t.Word() == 8);
    t.Word(); // weight
    t.Word(); // italic, character set
    CHECK(t.String() == L"MS Shell Dlg"); // scalable, unlike the bitmap MS Sans Serif
    std::vector<TemplateItem> items;
    // Stops early if the reader runs out of bytes; the REQUIRE after the loop reports that case.
    for (WORD i = 0; i < count && t.Ok(); ++i) {
        // Every item starts on a four-byte boundary.
        t.AlignDword();
        TemplateItem item = {};
        // Item fields in template order: help id, extended style, style, x, y, width, height, a
        // 32-bit id, the class and the text.
        t.Dword(); // help id
        item.exStyle = t.Dword();
        item.style = t.Dword();
        item.x = static_cast<short>(t.Word());
        item.y = static_cast<short>(t.Word());
        item.cx = static_cast<short>(t.Word());
        item.cy = static_cast<short>(t.Word());
        item.id = static_cast<int>(t.Dword());
        item.cls = t.NameOrOrdinal();
        item.text = t.NameOrOrdinal();
        // The extra-data count is in bytes and is skipped one word at a time. For example, 3 bytes
        // make the loop read two words.
        WORD extra = t.Word();
        for (WORD e = 0; e < extra; e += 2)
            t.Word();
        items.push_back(item);
    }
    REQUIRE(t.Ok());
    const std::vector<TemplateItem> expected = {
        {1006, L"Static", L"What's in the package", 0x50010200, 0, 7, 5, 91, 10},
        {1002, L"Static", L"Visit the Quendal web page", 0x50010300, 0x1000, 179, 5, 103, 10},
        {1011, L"Static", L"", 0x50000010, 0, 1, 18, 287, 1},
        {1003, L"RichEdit20A", L"EULA", 0x50210804, 0x20000, 7, 23, 275, 88},
        {1004, L"Button", L"I agree to accept all the terms of this License Agreement", 0x50030003, 0, 7, 116, 275, 10},
        {1007, L"Static", L"", 0x50000010, 0, 1, 129, 287, 1},
        {1013, L"Button", L"Upgrade or replace existing Quendal site:", 0x50030009, 0, 7, 134, 275, 12},
        {1014, L"Button", L"Install new Quendal site:", 0x50000009, 0, 7, 162, 275, 12},
        {1012, L"SysListView32", L"List1", 0x5003C00D, 0x4000, 21, 149, 261, 12},
        {1015, L"Button", L"Install new default site (Quendal)", 0x50030009, 0, 21, 174, 134, 12},
        {1016, L"Button", L"Install new named site:", 0x50000009, 0, 21, 186, 92, 12},
        {1009, L"Static", L"Quendal -", 0x50000202, 0, 112, 186, 43, 12},
        {1017, L"Edit", L"", 0x50830080, 0, 157, 186, 125, 12},
        {1005, L"Static", L"Location:", 0x50030200, 0, 7, 203, 36, 12},
        {1001, L"Edit", L"", 0x50830080, 0, 50, 203, 232, 12},
        {1010, L"Button", L"Run Quendal Control Panel when done", 0x50010003, 0, 7, 220, 275, 10},
        {1008, L"Static", L"", 0x50000010, 0, 1, 234, 287, 1},
        {1, L"Button", L"Install", 0x50010001, 0, 82, 242, 60, 14},
        {2, L"Button", L"Cancel", 0x50010000, 0, 147, 242, 60, 14},
    };
    // The sizes are checked separately, then items are compared up to the shorter list, so one
    // missing control still lets the others be reported.
    CHECK(items.size() == expected.size());
    for (std::size_t i = 0; i < items.size() && i < expected.size(); ++i) {
        CAPTURE(i);
        CHECK(items[i] == expected[i]);
    }
    CHECK(IconWidths(ResourceOf(exe, RT_GROUP_ICON, 117)) == std::vector<int>{16, 20, 24, 32, 40, 48, 64, 256});
    CHECK(IconWidths(ResourceOf(exe, RT_GROUP_ICON, 119)) == std::vector<int>{16, 20, 24, 32});
    // Each RTF resource must be longer than 100 bytes, start with "{\rtf1", hold exactly one zero
    // byte at its end, and contain only bytes below 0x80.
    for (WORD id : {WORD(129), WORD(130)}) {
        CAPTURE(id);
        std::string rtf = ResourceOf(exe, L"RTF", id);
        REQUIRE(rtf.size() > 100);
        CHECK(rtf.rfind("{\\rtf1", 0) == 0);
        CHECK(rtf.back() == '\0');
        CHECK(rtf.find('\0') == rtf.size() - 1); // one zero byte, at the end
        bool ascii = true;
        for (char c : rtf)
            ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        CHECK(ascii);
    }
    FreeLibrary(exe);
}
