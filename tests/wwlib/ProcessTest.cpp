#include "../../wwlib/ConsoleOutput.h"
#include "../../wwlib/InstallError.h"
#include "../../wwlib/ProcessStart.h"
#include "../../wwlib/RunAndWait.h"
#include "../support/Machine.h"
#include <doctest/doctest.h>

using Test::W;

TEST_CASE("RunAndWait returns the child's exit code")
{
    CHECK(RunAndWait(L"cmd.exe /c exit 7", false) == 7);
    CHECK(RunAndWait(L"cmd.exe /c exit 0", true) == 0);
    try {
        RunAndWait(L"\"C:\\no\\such\\program.exe\" -x", false);
        FAIL("no exception");
    } catch (const InstallError& e) {
        CHECK(W(e.Message()).rfind(L"CreateProcessW() failed: Windows error ", 0) == 0);
    }
}

TEST_CASE("console text into a pipe or file is UTF-8 with CR LF line ends")
{
    const wchar_t text[] = L"Path C:\\Z\u00fcrich\\\u65e5\u672c\nnext\r\nlast\n";
    AString bytes = WWLib::ConsoleStreamBuf::EncodeForFile(text, wcslen(text));
    CHECK(std::string(bytes.c_str()) ==
          "Path C:\\Z\xc3\xbcrich\\\xe6\x97\xa5\xe6\x9c\xac\r\nnext\r\nlast\r\n");
}

TEST_CASE("a start refused with an internal error is tried again, other refusals are not")
{
    struct Row {
        DWORD errors[3]; // the error of each try, 0 for a start that goes through
        int tries;
        BOOL started;
        DWORD lastError;
    };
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
