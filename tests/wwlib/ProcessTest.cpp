/*
 * Covers the small process helpers: RunAndWait's exit codes and failure message, the console's
 * file encoding, retrying a refused process start, and the per-run log. For the log, text written
 * before Open is kept, a log past kLimit is rotated into one older file, site names that are not
 * plain file names are rejected, and a folder others can write to is renamed aside. The RunLog
 * calls follow Begin, Write, Open, Write, End.
 */
#include "../../wwlib/ConsoleOutput.h"
#include "../../wwlib/InstallError.h"
#include "../../wwlib/ProcessStart.h"
#include "../../wwlib/RunAndWait.h"
#include "../../wwlib/RunLog.h"
#include "../../wwlib/AdministratorsFolder.h"
#include <aclapi.h>
#include <sddl.h>
#include "../support/Machine.h"
#include <doctest/doctest.h>

using Test::W;

TEST_CASE("RunAndWait returns the child's exit code")
{
    CHECK(RunAndWait(L"cmd.exe /c exit 7", false) == 7);
    CHECK(RunAndWait(L"cmd.exe /c exit 0", true) == 0);
    try {
        // A missing program makes RunAndWait throw InstallError rather than return a code.
        RunAndWait(L"\"C:\\no\\such\\program.exe\" -x", false);
        FAIL("no exception");
    } catch (const InstallError& e) {
        CHECK(W(e.Message()).rfind(L"CreateProcessW() failed: Windows error ", 0) == 0);
    }
}

TEST_CASE("console text into a pipe or file is UTF-8 with CR LF line ends")
{
    // Text mixing lone LF and CR LF endings with characters outside ASCII.
    const wchar_t text[] = L"Path C:\\Z\u00fcrich\\\u65e5\u672c\nnext\r\nlast\n";
    AString bytes = WWLib::ConsoleStreamBuf::EncodeForFile(text, wcslen(text));
    // ü becomes two UTF-8 bytes and each CJK character three; each lone \n becomes \r\n, and an
    // existing \r\n is not doubled.
    CHECK(std::string(bytes.c_str()) ==
          "Path C:\\Z\xc3\xbcrich\\\xe6\x97\xa5\xe6\x9c\xac\r\nnext\r\nlast\r\n");
}

TEST_CASE("a start refused with an internal error is tried again, other refusals are not")
{
    struct Row {
        // At most three tries, since only the three errors are listed.
        DWORD errors[3]; // the error of each try, 0 for a start that goes through
        int tries;
        BOOL started;
        DWORD lastError;
    };
    // Only ERROR_INTERNAL_ERROR leads to another try; any other error ends the attempts, and the
    // last error is left as GetLastError's value.
    const Row rows[] = {
        {{0, 0, 0}, 1, TRUE, 0},
        {{ERROR_INTERNAL_ERROR, 0, 0}, 2, TRUE, 0},
        {{ERROR_INTERNAL_ERROR, ERROR_INTERNAL_ERROR, 0}, 3, TRUE, 0},
        {{ERROR_INTERNAL_ERROR, ERROR_INTERNAL_ERROR, ERROR_INTERNAL_ERROR}, 3, FALSE, ERROR_INTERNAL_ERROR},
        {{ERROR_FILE_NOT_FOUND, 0, 0}, 1, FALSE, ERROR_FILE_NOT_FOUND},
        {{ERROR_INTERNAL_ERROR, ERROR_ACCESS_DENIED, 0}, 2, FALSE, ERROR_ACCESS_DENIED},
    };
    for (const Row& row : rows) {
        int tries = 0;
        SetLastError(0);
        BOOL started = WWLib::RetryRefusedStart(
            [&] {
                // tries counts calls and indexes the error for each one.
                const DWORD error = row.errors[tries++];
                SetLastError(error);
                return error ? FALSE : TRUE;
            },
            1);
        CAPTURE(row.errors[0]);
        CHECK(tries == row.tries);
        CHECK(started == row.started);
        if (!row.started)
            CHECK(GetLastError() == row.lastError);
    }
}

TEST_CASE("the runs' own log: what was said before it opened, one older file past the bound, a site's name only")
{
    Test::TempDir temp(L"run logs");
    const std::wstring folder = temp.Path() + L"\\Logs";
    const WString wfolder(folder.c_str());
    const std::wstring log = folder + L"\\Quendal-T.log", older = folder + L"\\Quendal-T.old.log";
    // Splits a file on CR LF; a final line without CR LF is still returned.
    auto lines = [](const std::wstring& path) {
        std::vector<std::string> result;
        const std::string bytes = Test::ReadFileBytes(path);
        for (std::size_t at = 0; at < bytes.size();) {
            std::size_t end = bytes.find("\r\n", at);
            if (end == std::string::npos)
                end = bytes.size();
            result.push_back(bytes.substr(at, end - at));
            at = end + 2;
        }
        return result;
    };
    auto run = [&](const wchar_t* before, const wchar_t* after, unsigned long code) {
        WWLib::RunLog::Begin();
        WWLib::RunLog::Write(before, wcslen(before));
        const WString note = WWLib::RunLog::Open(wfolder, L"Quendal-T", L"Test program");
        WWLib::RunLog::Write(after, wcslen(after));
        WWLib::RunLog::End(code);
        return W(note);
    };

    // An empty note means the folder was accepted; the log has the header, both lines, and the
    // exit line, including the line written before Open.
    CHECK(run(L"said first\n", L"said after\n", 7) == L"");
    CHECK(WWLib::AdministratorsFolder::Trusted(wfolder));
    std::vector<std::string> first = lines(log);
    REQUIRE(first.size() == 4);
    CHECK(first[0].find(" Test program (") != std::string::npos);
    CHECK(first[0].find(", command line: ") != std::string::npos);
    CHECK(first[1] == "said first");
    CHECK(first[2] == "said after");
    CHECK(first[3].substr(first[3].size() - 12) == " Exit code 7");
    // A second run appends.
    run(L"", L"again\n", 0);
    CHECK(lines(log).size() == 7);

    // Past the bound the file becomes the one older file, replacing the one
    // before it.
    Test::WriteTextFile(older, "the oldest");
    // One byte over kLimit, so the next Open renames it to the older file, replacing "the oldest".
    Test::WriteTextFile(log, std::string(WWLib::RunLog::kLimit + 1, 'x'));
    run(L"", L"fresh\n", 0);
    CHECK(Test::ReadFileBytes(older).size() == WWLib::RunLog::kLimit + 1);
    CHECK(lines(log).size() == 3);
    CHECK(lines(log)[1] == "fresh");
    // At the bound it grows on.
    run(L"", L"more\n", 0);
    // The fresh log is small, so the next run appends another three lines: 3 + 3 = 6.
    CHECK(lines(log).size() == 6);

    // The site's name becomes a file's name: nothing else may.
    for (const wchar_t* name : {L"..\\Quendal", L"Quendal-a:b", L"Quendal-x.", L"Other", L"Quendal-x\\..\\..\\y", L"NUL"}) {
        CAPTURE(Test::Narrow(name));
        CHECK_THROWS_AS(WWLib::RunLog::Open(wfolder, name, L"Test program"), InstallError);
    }

    // A folder someone else may write to is not taken: it goes aside, kept.
    const std::wstring planted = temp.Path() + L"\\Planted";
    REQUIRE(CreateDirectoryW(planted.c_str(), nullptr));
    PSECURITY_DESCRIPTOR sd = nullptr;
    // SDDL for a protected DACL that gives Everyone full access, inherited by files and
    // subfolders, so others may write to the folder.
    REQUIRE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;WD)", SDDL_REVISION_1, &sd, nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    REQUIRE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
    REQUIRE(SetNamedSecurityInfoW(const_cast<wchar_t*>(planted.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS);
    LocalFree(sd);
    Test::WriteTextFile(planted + L"\\Quendal-T.log", "planted");
    WWLib::RunLog::Begin();
    const std::wstring note = W(WWLib::RunLog::Open(WString(planted.c_str()), L"Quendal-T", L"Test program"));
    WWLib::RunLog::End(0);
    CHECK(note.rfind(L"Warning: the folder '" + planted + L"' is not the installer's own (", 0) == 0);
    // The folder is renamed aside with a numbered suffix, keeping its file, and a new folder takes
    // its place.
    CHECK(Test::ReadFileBytes(planted + L" (not the installer's 1)\\Quendal-T.log") == "planted");
    // The new log holds only the header and the exit line.
    CHECK(lines(planted + L"\\Quendal-T.log").size() == 2);
}
