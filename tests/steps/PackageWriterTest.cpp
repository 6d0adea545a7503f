/*
 * Drives the package writer and StagedPackage against temporary folders, building message streams
 * with Test::Stream and packing them with Pack, then checking the files, console lines,
 * uninstaller parameters and exit codes each run leaves. Most checks rely on scope: a writer
 * destroyed without Commit rolls back what it made, in reverse order, so blocks clear the console
 * capture before their closing brace to compare only the rollback lines. Helpers turn a run into
 * its InstallError text or SilentExit code, and count staged folders, files and threads to show
 * nothing is left behind. Doctest reruns a test case once per SUBCASE, so code after the subcases
 * checks each of them in turn.
 */
#include "../../steps/InstallSettings.h"
#include "../../steps/DeferredFileOps.h"
#include "../../steps/StagedPackage.h"
#include "../../steps/WriteFilesFromLzmaStream.h"
#include "../../wwlib/ErrorText.h"
#include "../../wwlib/InstallError.h"
#include "../../wwlib/Interruption.h"
#include "../../wwlib/SilentExit.h"
#include "../support/Console.h"
#include "../support/PackageStream.h"
#include "../support/RunMode.h"
#include "../support/Machine.h"
#include "../support/MessageBoxes.h"
#include <doctest/doctest.h>
#include <lzma.h>
#include <tlhelp32.h>
#include <aclapi.h>
#include <sddl.h>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using Test::W;
using Test::Bytes;
using Test::Pack;
using Test::Stream;
using Lines = std::vector<std::wstring>;

namespace {

std::string ReadAll(const std::wstring& path)
{
    // Returns "(missing)" when the file cannot be opened, so a failed comparison prints a readable
    // value instead of stopping the test.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return "(missing)";
    std::string data(GetFileSize(h, nullptr), '\0');
    DWORD read = 0;
    ReadFile(h, &data[0], static_cast<DWORD>(data.size()), &read, nullptr);
    CloseHandle(h);
    return data;
}

bool Exists(const std::wstring& path)
{
    // True for anything at the path, file or folder, since only the attributes are asked for.
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// An installation of the whole package into `targets.dir`: written from the
// package, or (staged) written beside it first, as an upgrade does before
// the old installation stops, and then moved into place. Declared in that
// order, the placing rolls back before the staged files go.
struct Installation {
    // Null when the files are written straight from the package; otherwise it holds the staged
    // files the writer moves into place.
    std::unique_ptr<StagedPackage> stage;
    std::unique_ptr<WriteFilesFromLzmaStream> writer;

    // `staged` chooses the path: the plain writer decodes `packed` itself, the staged one decodes
    // it into a folder first and builds the writer from that.
    Installation(const PackageTargets& targets, const Bytes& packed, bool staged)
    {
        if (!staged) {
            writer.reset(new WriteFilesFromLzmaStream(targets, WriteFilesFromLzmaStream::AllFiles, packed.data(),
                                                      packed.size()));
            return;
        }
        stage.reset(new StagedPackage);
        const bool made = stage->Stage(targets.dir, packed.data(), packed.size());
        // A staged run means nothing if staging failed, so REQUIRE ends the test case there.
        REQUIRE(made);
        writer.reset(new WriteFilesFromLzmaStream(targets, *stage));
        // Done comes only after the writer has been built from the stage, the same order the
        // staged test case uses.
        stage->Done();
    }
    void Commit() { writer->Commit(); }
};

// The text of the InstallError a write threw, or "(none)".
std::wstring ErrorOf(const PackageTargets& targets, int mask, const Bytes& packed)
{
    try {
        // The writer is destroyed as the exception leaves the try block, so its rollback has run
        // before the message is returned. Exceptions other than InstallError pass through to
        // doctest.
        WriteFilesFromLzmaStream w(targets, mask, packed.data(), packed.size());
        w.Commit();
    } catch (const InstallError& e) {
        return W(e.Message());
    }
    return L"(none)";
}

std::wstring InstallErrorOf(const PackageTargets& targets, const Bytes& packed, bool staged)
{
    try {
        // The temporary lives until the end of this statement or until unwinding, so a committed
        // run keeps its files and a thrown one rolls back, the writer before the stage.
        Installation(targets, packed, staged).Commit();
    } catch (const InstallError& e) {
        return W(e.Message());
    }
    return L"(none)";
}

int ExitOf(const PackageTargets& targets, const Bytes& packed, bool staged)
{
    try {
        Installation(targets, packed, staged).Commit();
    } catch (const SilentExit& e) {
        return e.Code();
    }
    // -1 marks a run that ended without SilentExit, a value none of the checked codes take.
    return -1;
}

// What the installation said, without the staged files' own rollback line.
Lines Said(const Test::ConsoleCapture& console)
{
    Lines lines;
    for (const std::wstring& line : console.Lines())
        if (line.rfind(L"Rollback: removing the new files written beside the installation in ", 0) != 0)
            lines.push_back(line);
    return lines;
}

// The folders a staging left in `dir`.
int StagedFolders(const std::wstring& dir)
{
    int n = 0;
    WIN32_FIND_DATAW fd;
    // Every entry matching the pattern counts, folder or file. FindFirstFileW failing, as it does
    // when nothing matches, gives 0.
    HANDLE h = FindFirstFileW((dir + L"\\Quendal staged-*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    do
        ++n;
    while (FindNextFileW(h, &fd));
    FindClose(h);
    return n;
}

} // namespace

TEST_CASE("the package writer installs the files for this platform")
{
    Test::TempDir dir;
    // The writer makes no subdirectories (see the missing-subdirectory case below), so TermInfo
    // has to exist before the run.
    REQUIRE(CreateDirectoryW((dir.Path() + L"\\TermInfo").c_str(), nullptr));
    PackageTargets targets{dir.Path().c_str(), L"", L"", L""};
    Test::RunMode mode(false);
    Test::ConsoleCapture console;
    Stream s;
    // The third argument of File is the mark the extraction test selects by. The fourth, as the
    // two tool.exe builds and only64.dll show, limits an entry to one platform.
    s.File("uninst.exe", "uninstaller", 1)
        .File("tool.exe", "32-bit build", 0, 1)
        .File("tool.exe", "64-bit build", 0, 2)
        .File("only64.dll", "x64", 0, 2)
        .File("TermInfo\\ansi", "terminfo")
        .File("empty.txt", "")
        .File("Z\xc3\xbcrich.txt", "utf-8 name");
    Bytes packed = Pack(s.bytes);
    const std::wstring d = dir.Path();
    {
        // The files are written while the writer is constructed. No Commit is called in this
        // block, so the writer's destruction at the brace rolls back.
        WriteFilesFromLzmaStream w(targets, WriteFilesFromLzmaStream::AllFiles, packed.data(), packed.size());
        // A 32-bit process on 64-bit Windows gets the 64-bit selection; any
        // other process (a 64-bit one is not "under WOW64") the 32-bit one.
        const bool wow = Test::UnderWow64();
        CHECK(ReadAll(d + L"\\tool.exe") == (wow ? "64-bit build" : "32-bit build"));
        CHECK(Exists(d + L"\\only64.dll") == wow);
        CHECK(ReadAll(d + L"\\uninst.exe") == "uninstaller");
        CHECK(ReadAll(d + L"\\TermInfo\\ansi") == "terminfo");
        CHECK(ReadAll(d + L"\\empty.txt") == "");
        CHECK(ReadAll(d + L"\\Z\u00fcrich.txt") == "utf-8 name");
        const std::wstring only64 = wow ? L" \"-delFile=" + d + L"\\only64.dll\"" : L"";
        // Worked: uninst.exe, tool.exe, TermInfo\ansi, empty.txt and the UTF-8 name make 5, and a
        // WOW64 process adds only64.dll for 6.
        CHECK(w.CreatedCount() == (wow ? 6u : 5u));
        // Each created file adds one quoted -delFile parameter with a leading space, in the order
        // written, the empty file included.
        CHECK(W(TheInstallSettings().uninstallParams) ==
              L" \"-delFile=" + d + L"\\uninst.exe\" \"-delFile=" + d + L"\\tool.exe\"" + only64 + L" \"-delFile=" + d +
                  L"\\TermInfo\\ansi\" \"-delFile=" + d + L"\\empty.txt\" \"-delFile=" + d + L"\\Z\u00fcrich.txt\"");
        Lines installed{L"Installing " + d + L"\\uninst.exe", L"Installing " + d + L"\\tool.exe"};
        if (wow)
            installed.push_back(L"Installing " + d + L"\\only64.dll");
        for (const wchar_t* f : {L"\\TermInfo\\ansi", L"\\empty.txt", L"\\Z\u00fcrich.txt"})
            installed.push_back(L"Installing " + d + f);
        CHECK(console.Lines() == installed);
        // Cleared so that only the rollback lines from the destructor are compared next.
        console.Clear();
    }
    // Not committed: everything goes, last written first.
    Lines removed{L"Rollback: removing previously created " + d + L"\\Z\u00fcrich.txt",
                  L"Rollback: removing previously created " + d + L"\\empty.txt",
                  L"Rollback: removing previously created " + d + L"\\TermInfo\\ansi"};
    if (Test::UnderWow64())
        removed.push_back(L"Rollback: removing previously created " + d + L"\\only64.dll");
    removed.push_back(L"Rollback: removing previously created " + d + L"\\tool.exe");
    removed.push_back(L"Rollback: removing previously created " + d + L"\\uninst.exe");
    CHECK(console.Lines() == removed);
    CHECK_FALSE(Exists(d + L"\\uninst.exe"));
    // The folder stays because the test made it, not the writer.
    CHECK(Exists(d + L"\\TermInfo"));
}

namespace {

// Which file a path names: the same after a rename, another after a copy.
std::uint64_t FileIdOf(const std::wstring& path)
{
    // Access 0 with every share mode opens the file only to ask about it, so it does not collide
    // with other handles. A file that cannot be opened gives 0, which the REQUIRE below refuses.
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION info = {};
    GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    // The two index halves make one number. A rename keeps it, while a copy gets a new one.
    return (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

} // namespace

TEST_CASE("the package written beside the installation it replaces, then moved into place")
{
    Test::TempDir dir;
    const std::wstring d = dir.Path();
    REQUIRE(CreateDirectoryW((d + L"\\TermInfo").c_str(), nullptr));
    PackageTargets targets{d.c_str(), L"", L"", L""};
    Test::RunMode mode(false);
    Test::ConsoleCapture console;
    Stream s;
    s.File("uninst.exe", "uninstaller", 1)
        .File("tool.exe", "32-bit build", 0, 1)
        .File("tool.exe", "64-bit build", 0, 2)
        .File("TermInfo\\ansi", "terminfo")
        .File("empty.txt", "");
    Bytes packed = Pack(s.bytes);
    const std::string tool = Test::UnderWow64() ? "64-bit build" : "32-bit build";

    StagedPackage stage;
    // Stage writes the package's files into a new folder under d, found below by its name prefix,
    // without touching the targets.
    REQUIRE(stage.Stage(d.c_str(), packed.data(), packed.size()));
    // While the old installation runs: nothing said, nothing for the
    // uninstaller's list, nothing at the targets.
    CHECK(console.Lines().empty());
    CHECK(W(TheInstallSettings().uninstallParams) == L"");
    CHECK_FALSE(Exists(d + L"\\uninst.exe"));
    const std::wstring folder = W(stage.Folder());
    CHECK(folder.rfind(d + L"\\Quendal staged-", 0) == 0);
    // Four, not five: only one of the two tool.exe builds is staged.
    REQUIRE(stage.Files().size() == 4);
    CHECK(ReadAll(folder + L"\\TermInfo\\ansi") == "terminfo");
    CHECK(ReadAll(folder + L"\\tool.exe") == tool);
    const std::uint64_t staged = FileIdOf(folder + L"\\tool.exe");
    REQUIRE(staged != 0);
    {
        // Building the writer from the stage moves each staged file into place; Done follows it.
        WriteFilesFromLzmaStream w(targets, stage);
        stage.Done();
        // Renamed into place, not copied.
        CHECK(FileIdOf(d + L"\\tool.exe") == staged);
        CHECK(ReadAll(d + L"\\tool.exe") == tool);
        CHECK(ReadAll(d + L"\\uninst.exe") == "uninstaller");
        CHECK(ReadAll(d + L"\\TermInfo\\ansi") == "terminfo");
        CHECK(ReadAll(d + L"\\empty.txt") == "");
        // Worked: 11 bytes of "uninstaller", 12 of either tool build, 8 of "terminfo" and 0 of
        // empty.txt give 31.
        CHECK(w.WrittenBytes() == 11 + tool.size() + 8);
        CHECK(w.CreatedCount() == 4);
        CHECK(console.Lines() == Lines{L"Installing " + d + L"\\uninst.exe", L"Installing " + d + L"\\tool.exe",
                                       L"Installing " + d + L"\\TermInfo\\ansi", L"Installing " + d + L"\\empty.txt"});
        CHECK(W(TheInstallSettings().uninstallParams) ==
              L" \"-delFile=" + d + L"\\uninst.exe\" \"-delFile=" + d + L"\\tool.exe\" \"-delFile=" + d +
                  L"\\TermInfo\\ansi\" \"-delFile=" + d + L"\\empty.txt\"");
        // The staging folder is gone once its files have moved out and Done was called.
        CHECK_FALSE(Exists(folder));
        console.Clear();
    }
    // Not committed: what was moved into place goes as a written file does.
    CHECK(console.Lines() == Lines{L"Rollback: removing previously created " + d + L"\\empty.txt",
                                   L"Rollback: removing previously created " + d + L"\\TermInfo\\ansi",
                                   L"Rollback: removing previously created " + d + L"\\tool.exe",
                                   L"Rollback: removing previously created " + d + L"\\uninst.exe"});
    CHECK_FALSE(Exists(d + L"\\tool.exe"));

    // A folder that others than administrators may change could change the
    // files before they are moved: nothing is written there ahead.
    Test::TempDir open;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // The SDDL text becomes a descriptor whose DACL is set on the folder with
    // PROTECTED_DACL_SECURITY_INFORMATION, so no entries are inherited from the temporary folder's
    // parent.
    REQUIRE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;WD)", SDDL_REVISION_1, &sd,
                                                                 nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    REQUIRE(GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted));
    REQUIRE(SetNamedSecurityInfoW(const_cast<wchar_t*>(open.Path().c_str()), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  acl, nullptr) == ERROR_SUCCESS);
    // The descriptor from ConvertStringSecurityDescriptorToSecurityDescriptorW must be freed with
    // LocalFree. The DACL has already been applied, so freeing it here is in time.
    LocalFree(sd);
    StagedPackage none;
    // Stage refuses such a folder, reports itself not staged and leaves no staging folder behind.
    CHECK_FALSE(none.Stage(open.Path().c_str(), packed.data(), packed.size()));
    CHECK_FALSE(none.Staged());
    CHECK(StagedFolders(open.Path()) == 0);
}

TEST_CASE("broken packages stop the installation with their message, leaving nothing behind")
{
    Test::TempDir dir;
    PackageTargets targets{dir.Path().c_str(), L"", L"", L""};
    const std::wstring d = dir.Path();
    Test::RunMode mode(false);
    Test::ConsoleCapture console;
    Stream good;
    // One good file ahead of each fault, so every subcase also shows a written file being rolled
    // back.
    good.File("first.dll", "written before the failure");
    // What the writer stops with, the check before an upgrade finds as well,
    // without writing a file, and so does the writing beside the running
    // installation, leaving nothing of it.
    auto brokenError = [&](const Bytes& packed) {
        const std::wstring checked = ErrorOf(targets, WriteFilesFromLzmaStream::CheckOnly, packed);
        CHECK_FALSE(Exists(d + L"\\first.dll"));
        const std::wstring staged = InstallErrorOf(targets, packed, true);
        CHECK(StagedFolders(d) == 0);
        CHECK_FALSE(Exists(d + L"\\first.dll"));
        const std::wstring written = ErrorOf(targets, WriteFilesFromLzmaStream::AllFiles, packed);
        CHECK(checked == written);
        CHECK(staged == written);
        return written;
    };

    SUBCASE("a header body over 4096 bytes")
    {
        Stream s = good;
        // 4097 bytes is one over the 4096 the message names as its maximum.
        s.Msg(1, std::string(4097, 'n'));
        CHECK(brokenError(Pack(s.bytes)) ==
              L"WriteFilesFromLzmaStream::ProcessOutBytes(): unsupported header message size 4097, maximum: 4096");
    }
    SUBCASE("an unknown header type")
    {
        Stream s = good;
        // A file after the unknown type shows the run stops there rather than skipping the
        // message.
        s.Msg(7, "x").File("second.dll", "y");
        CHECK(brokenError(Pack(s.bytes)) ==
              L"WriteFilesFromLzmaStream::ProcessHeader() - unsupported header message type 7");
    }
    SUBCASE("a missing subdirectory")
    {
        Stream s = good;
        s.File("TermInfo\\ansi", "x");
        // Not the package's fault: the check finds nothing.
        CHECK(ErrorOf(targets, WriteFilesFromLzmaStream::CheckOnly, Pack(s.bytes)) == L"(none)");
        // Mask 8 writes, so CreateFile meets the missing TermInfo folder. The expected text is
        // WindowsErrorText's own for code 3.
        CHECK(ErrorOf(targets, 8, Pack(s.bytes)) ==
              L"Error creating target installation file '" + d +
                  L"\\TermInfo\\ansi' - CreateFile() failed with the following error: " + W(WWLib::WindowsErrorText(3)));
    }
    SUBCASE("compressed data that ends before the announced size")
    {
        // The announced size is 100000 bytes more than the stream holds.
        Bytes packed = Pack(good.bytes, good.bytes.size() + 100000);
        CHECK(brokenError(packed) ==
              L"WriteFilesFromLzmaStream: compressed data ends before the announced size");
    }
    SUBCASE("compressed data that goes on after the announced size, at a message's end")
    {
        // The announced size ends exactly after the first file: the rest
        // would be left out of an installation that reports success.
        Stream s = good;
        s.File("second.dll", "after the announced end");
        // The size announced is that of good's stream alone, so second.dll's message lies wholly
        // past it.
        Bytes packed = Pack(s.bytes, good.bytes.size());
        CHECK(brokenError(packed) ==
              L"WriteFilesFromLzmaStream: compressed data continues after the announced size");
        CHECK_FALSE(Exists(d + L"\\second.dll"));
    }
    SUBCASE("a stream that ends inside a message")
    {
        Stream s = good;
        // The appended bytes start a message that the stream never finishes.
        s.bytes.insert(s.bytes.end(), {101, 0, 0, 0, 10, 'a'});
        CHECK(brokenError(Pack(s.bytes)) == L"WriteFilesFromLzmaStream: package stream ends inside a message");
    }
    // Runs after each subcase: first.dll, written by the plain run, must be gone, and its rollback
    // line must be among all the lines captured.
    CHECK_FALSE(Exists(d + L"\\first.dll"));
    bool rolledBack = false;
    for (const std::wstring& line : console.Lines())
        rolledBack = rolledBack || line == L"Rollback: removing previously created " + d + L"\\first.dll";
    CHECK(rolledBack);
}

TEST_CASE("the resource layout is checked before anything is decoded")
{
    // No folder is made, because every case here must fail before a file is opened, so the path
    // need not exist.
    PackageTargets targets{L"C:\\nowhere", L"", L"", L""};
    Test::RunMode mode(false);
    Stream s;
    s.File("a", "b");
    Bytes packed = Pack(s.bytes);
    // A resource cut to its first 12 bytes is refused before any decoding starts.
    CHECK(ErrorOf(targets, 8, Bytes(packed.begin(), packed.begin() + 12)) ==
          L"WriteFilesFromLzmaStream: insufficient stream length");
    Bytes badProps = packed;
    badProps[0] = 0xFF;
    CHECK(ErrorOf(targets, 8, badProps) == L"LzmaDecodeProperties() failed: incorrect stream properties");
    // An announced size of all ones is refused rather than read as a size.
    Bytes noSize = Pack(s.bytes, ~std::uint64_t(0));
    CHECK(ErrorOf(targets, 8, noSize) == L"WriteFilesFromLzmaStream: end-of-stream marker not supported");
    // A file before any name: the name of the file before it would be used.
    Stream nameless;
    nameless.Msg(5, "\x03").Msg(101, "nameless");
    CHECK(ErrorOf(targets, 8, Pack(nameless.bytes)) ==
          L"WriteFilesFromLzmaStream::ProcessData() - file to write has no name");
    Bytes corrupt = packed;
    // Everything from byte 14 on is overwritten. Only the error's prefix is compared, since the
    // code after it depends on how the decoder fails.
    for (std::size_t i = 14; i < corrupt.size(); ++i)
        corrupt[i] = 0xFF;
    CHECK(ErrorOf(targets, 8, corrupt).rfind(L"LzmaDecode() failed: error ", 0) == 0);
}

TEST_CASE("names that would leave the target directory, or name a device, are refused before anything is made")
{
    Test::TempDir dir(L"inner");
    PackageTargets targets{dir.Path().c_str(), L"", L"", L""};
    Test::RunMode mode(false);
    Test::ConsoleCapture console;
    // Each name is tried in a fresh stream: parent references, drive and rooted paths, forward
    // slashes, a colon stream, and device names in any case, with extensions and inside
    // subfolders.
    for (const char* name : {"..\\escaped.txt", "sub\\..\\..\\escaped.txt", "C:\\escaped.txt", "\\escaped.txt",
                             "/escaped.txt", "file.txt:stream", "../escaped.txt", "COM1", "com9.log", "LPT1.txt",
                             "sub\\NUL", "CON.dll", "aux", "prn.x.y", "CONIN$", "conout$.txt", "Sub\\Lpt3\\x"}) {
        CAPTURE(name);
        Stream s;
        s.File(name, "x");
        std::wstring error = ErrorOf(targets, 8, Pack(s.bytes));
        // Only the start of the message is compared.
        CHECK(error.rfind(L"WriteFilesFromLzmaStream::ProcessHeader() - unsafe file name '", 0) == 0);
    }
    // Nothing was made outside the folder and nothing was announced, so each refusal came before
    // any file was created.
    CHECK_FALSE(Exists(dir.Path() + L"\\..\\escaped.txt"));
    CHECK_FALSE(Exists(L"C:\\escaped.txt"));
    CHECK(console.Lines().empty());
}

namespace {

void ExistingTargetCases(const std::wstring& d, const PackageTargets& targets, const Bytes& packed, bool staged)
{
    SUBCASE("unattended: refused with 104, and what was written goes")
    {
        Test::RunMode mode(false);
        Test::ConsoleCapture console;
        // 104 is the refusal's exit code. new.dll, written before kept.dll was reached, is rolled
        // back, and kept.dll is untouched.
        CHECK(ExitOf(targets, packed, staged) == 104);
        CHECK(Said(console) == Lines{L"Installing " + d + L"\\new.dll",
                                     L"Target file '" + d + L"\\kept.dll' already exists, aborting",
                                     L"Rollback: removing previously created " + d + L"\\new.dll"});
        CHECK(ReadAll(d + L"\\kept.dll") == "old");
        CHECK_FALSE(Exists(d + L"\\new.dll"));
    }
    SUBCASE("unattended with -force: overwritten, and kept on rollback")
    {
        // The second RunMode argument is -force, as the subcase name says.
        Test::RunMode mode(false, true);
        Test::ConsoleCapture console;
        {
            // Not committed: the rollback removes only new.dll and after.dll, which the writer
            // created, so kept.dll keeps the replaced content.
            Installation w(targets, packed, staged);
            CHECK(ReadAll(d + L"\\kept.dll") == "replaced");
        }
        CHECK(Said(console) == Lines{L"Installing " + d + L"\\new.dll",
                                     L"Warning: '" + d + L"\\kept.dll' already exists, will be overwritten",
                                     L"Installing " + d + L"\\kept.dll", L"Installing " + d + L"\\after.dll",
                                     L"Rollback: removing previously created " + d + L"\\after.dll",
                                     L"Rollback: removing previously created " + d + L"\\new.dll"});
        CHECK(ReadAll(d + L"\\kept.dll") == "replaced");
    }
    SUBCASE("a folder where the file goes: said as what it is, also with -force")
    {
        REQUIRE(CreateDirectoryW((d + L"\\after.dll").c_str(), nullptr));
        Test::RunMode mode(false, true);
        Test::ConsoleCapture console;
        // Even with -force, a folder is not overwritten, and no "already exists" line is said for
        // it.
        CHECK(InstallErrorOf(targets, packed, staged) ==
              L"Error creating target installation file '" + d + L"\\after.dll' - a directory of that name stands in its "
              L"place");
        for (const std::wstring& line : console.Lines())
            CHECK(line.find(L"after.dll' already exists") == std::wstring::npos);
        CHECK(IsDirectory((d + L"\\after.dll").c_str()));
    }
    SUBCASE("left to the next restart by the installation replaced: taken over without a question")
    {
        Test::ClearPendingRestartOperations();
        // MoveFileExW with no new name and MOVEFILE_DELAY_UNTIL_REBOOT registers kept.dll for
        // deletion at the next restart, as an uninstall might leave it.
        REQUIRE(MoveFileExW((d + L"\\kept.dll").c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
        Test::RunMode mode(false);
        Test::ConsoleCapture console;
        {
            Installation w(targets, packed, staged);
            CHECK(ReadAll(d + L"\\kept.dll") == "replaced");
            // The new file must not go at the restart.
            CHECK(Test::PendingRestartOperations().empty());
        }
        // The taken-over kept.dll is removed too, after the files the writer created, and with its
        // own wording.
        CHECK(Said(console) == Lines{L"Installing " + d + L"\\new.dll", L"Installing " + d + L"\\kept.dll",
                                     L"Installing " + d + L"\\after.dll",
                                     L"Rollback: removing previously created " + d + L"\\after.dll",
                                     L"Rollback: removing previously created " + d + L"\\new.dll",
                                     L"Rollback: removing taken-over " + d + L"\\kept.dll"});
        CHECK_FALSE(Exists(d + L"\\kept.dll"));
        Test::ClearPendingRestartOperations();
    }
    SUBCASE("a deletion left for the restart where no file stood yet does not take the new file")
    {
        // What the writer knew of the list when it began named no existing
        // file there: the new file is compared once it exists.
        Test::ClearPendingRestartOperations();
        // A deletion is registered for after.dll, which does not exist yet. kept.dll is removed so
        // that the run meets no refusal.
        REQUIRE(MoveFileExW((d + L"\\after.dll").c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
        REQUIRE(DeleteFileW((d + L"\\kept.dll").c_str()));
        Test::RunMode mode(false);
        Test::ConsoleCapture console;
        Installation w(targets, packed, staged);
        w.Commit();
        // Committed: after.dll holds the new content, and no restart operation is left that would
        // delete it.
        CHECK(ReadAll(d + L"\\after.dll") == "after");
        CHECK(Test::PendingRestartOperations().empty());
        Test::ClearPendingRestartOperations();
    }
    SUBCASE("another program's rename of it pending for the restart is no deletion: still refused, and kept")
    {
        Test::ClearPendingRestartOperations();
        // A rename pending at restart, not a deletion: the run must refuse as for any existing
        // file and leave the other program's entry as it was.
        REQUIRE(MoveFileExW((d + L"\\kept.dll").c_str(), (d + L"\\moved.dll").c_str(), MOVEFILE_DELAY_UNTIL_REBOOT));
        const std::vector<std::wstring> theirs = Test::PendingRestartOperations();
        Test::RunMode mode(false);
        Test::ConsoleCapture console;
        CHECK(ExitOf(targets, packed, staged) == 104);
        CHECK(ReadAll(d + L"\\kept.dll") == "old");
        CHECK(Test::PendingRestartOperations() == theirs);
        Test::ClearPendingRestartOperations();
    }
    SUBCASE("interactive: Yes overwrites, No ends with 104")
    {
        // RunMode(true) is interactive, so an existing file is asked about in a message box
        // instead of ending the run.
        Test::RunMode mode(true);
        Test::ConsoleCapture console;
        {
            // Answers IDYES to boxes titled "Target File Exists" and keeps their texts. One box
            // means only kept.dll was asked about.
            Test::MessageBoxAnswerer yes(L"Target File Exists", IDYES);
            Installation w(targets, packed, staged);
            w.Commit();
            CHECK(yes.Texts().size() == 1);
        }
        CHECK(ReadAll(d + L"\\kept.dll") == "replaced");
        Test::MessageBoxAnswerer no(L"Target File Exists", IDNO);
        CHECK(ExitOf(targets, packed, staged) == 104); // new.dll and after.dll now exist too: the first box ends it
        CHECK(Said(console).back() == L"Installation canceled by user (file already exists)");
    }
    // Whatever the outcome, nothing staged stays.
    CHECK(StagedFolders(d) == 0);
}

} // namespace

TEST_CASE("an existing target file")
{
    Test::TempDir dir;
    const std::wstring d = dir.Path();
    PackageTargets targets{d.c_str(), L"", L"", L""};
    // Written before the subcases, so each rerun for a subcase starts with kept.dll holding "old",
    // even after a run removed it.
    Test::WriteTextFile(d + L"\\kept.dll", "old");
    Stream s;
    // new.dll comes before kept.dll, so each refusal has a created file to roll back, and
    // after.dll follows it.
    s.File("new.dll", "new").File("kept.dll", "replaced").File("after.dll", "after");
    Bytes packed = Pack(s.bytes);

    SUBCASE("written from the package")
    {
        ExistingTargetCases(d, targets, packed, false);
    }
    SUBCASE("written beside it before the old installation stops, then moved into place")
    {
        ExistingTargetCases(d, targets, packed, true);
    }
}

TEST_CASE("extracting marked files to chosen paths")
{
    Test::TempDir dir;
    const std::wstring d = dir.Path();
    Test::RunMode mode(false);
    Test::ConsoleCapture console;
    Stream s;
    s.File("readme.txt", "skipped")
        .File("uninst.exe", "the uninstaller", 1)
        .File("lib2.dll", "library two", 2)
        .File("lib4.dll", "library four", 4)
        .File("big.bin", std::string(300000, 'b'));
    // Type 99 is unknown to the writer, so any run that reaches it fails. The 300000 bytes of
    // big.bin put it past the point where mark-1 decoding stops.
    s.Msg(99, "beyond the first chunk"); // decoding this would fail

    SUBCASE("mark 1 only: the uninstaller to its path, then decoding stops")
    {
        Bytes packed = Pack(s.bytes);
        // The second target path receives the file marked 1 under a name of its own.
        PackageTargets targets{d.c_str(), (d + L"\\copy-of-uninst.exe").c_str(), L"", L""};
        {
            // A marked extraction says nothing on the console and adds no uninstaller parameter,
            // as the checks below show.
            WriteFilesFromLzmaStream w(targets, 1, packed.data(), packed.size());
            w.Commit();
        }
        CHECK(ReadAll(d + L"\\copy-of-uninst.exe") == "the uninstaller");
        CHECK_FALSE(Exists(d + L"\\readme.txt"));
        CHECK_FALSE(Exists(d + L"\\lib2.dll"));
        CHECK(TheInstallSettings().uninstallParams.empty());
        CHECK(console.Lines().empty());
    }
    SUBCASE("marks 1, 2 and 4, by name where no path is given")
    {
        Bytes packed = Pack(s.bytes);
        // Mask 7 asks for marks 1, 2 and 4. The empty third path leaves lib2.dll under its own
        // name in d.
        PackageTargets targets{d.c_str(), (d + L"\\u.exe").c_str(), L"", (d + L"\\four.dll").c_str()};
        WriteFilesFromLzmaStream w(targets, 7, packed.data(), packed.size());
        w.Commit();
        CHECK(ReadAll(d + L"\\u.exe") == "the uninstaller");
        CHECK(ReadAll(d + L"\\lib2.dll") == "library two");
        CHECK(ReadAll(d + L"\\four.dll") == "library four");
        CHECK(w.CreatedCount() == 3);
    }
    SUBCASE("all files read the whole stream")
    {
        // Mask 8 goes through the whole stream and so reaches message 99.
        CHECK(ErrorOf({d.c_str(), L"", L"", L""}, 8, Pack(s.bytes)) ==
              L"WriteFilesFromLzmaStream::ProcessHeader() - unsupported header message type 99");
    }
}

TEST_CASE("the package resource of the program")
{
    // The test program carries the package the build makes for the installer.
    Test::TempDir dir;
    REQUIRE(CreateDirectoryW((dir.Path() + L"\\TermInfo").c_str(), nullptr));
    Test::RunMode mode(false);
    Test::ConsoleCapture console;
    // Without a pointer and a size, the writer reads the package the test program carries.
    WriteFilesFromLzmaStream w({dir.Path().c_str(), L"", L"", L""}, WriteFilesFromLzmaStream::AllFiles);
    w.Commit();
    // 35 files, one program among them twice: on 64-bit Windows a 32-bit
    // process writes its 64-bit build and the three 64-bit-only files, any
    // other process the 32-bit build and none of them.
    const bool wow = Test::UnderWow64();
    // Worked: 35 entries with one program twice. A WOW64 process skips the 32-bit duplicate for
    // 34; any other process also skips the three 64-bit-only files for 31.
    CHECK(w.CreatedCount() == (wow ? 34u : 31u));
    CHECK(Exists(dir.Path() + L"\\uninst.exe"));
    CHECK(Exists(dir.Path() + L"\\TermInfo\\xterm"));
    CHECK(Exists(dir.Path() + L"\\QuendalAuth64.dll") == wow);
    // Each program of the package as Windows needs it: the log tool written
    // on 64-bit Windows is the 64-bit one, elsewhere this build's.
    CHECK(Test::MachineOf(dir.Path() + L"\\QuendalLog.exe") == (wow ? IMAGE_FILE_MACHINE_AMD64 : Test::kOwnMachine));
    CHECK(Test::MachineOf(dir.Path() + L"\\QuendalCore.dll") == Test::kOwnMachine);
    // The licence must start with the RTF header.
    CHECK(ReadAll(dir.Path() + L"\\License.rtf").rfind("{\\rtf1", 0) == 0);
}

namespace {

// Bytes that do not compress, so that decoding them takes real work.
std::string Noise(std::size_t n, std::uint32_t seed)
{
    std::string s(n, '\0');
    for (char& c : s) {
        // A linear congruential step. The top byte is kept because the low bits of such a
        // generator repeat quickly. Worked: from seed 0 the next state is 1013904223 and the first
        // byte is 60.
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return s;
}

// The threads of this process: the decoder's thread is gone once the writer is.
int ThreadsOfThisProcess()
{
    // The snapshot holds every thread on the machine; only this process's threads are counted.
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    REQUIRE(snap != INVALID_HANDLE_VALUE);
    THREADENTRY32 t = {};
    t.dwSize = sizeof(t);
    int n = 0;
    for (BOOL more = Thread32First(snap, &t); more; more = Thread32Next(snap, &t))
        n += t.th32OwnerProcessID == GetCurrentProcessId();
    CloseHandle(snap);
    return n;
}

// The files directly in a folder.
int FilesIn(const std::wstring& dir)
{
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
    int n = 0;
    if (h != INVALID_HANDLE_VALUE) {
        // Folders, "." and ".." among them, are not counted.
        do
            n += !(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    return n;
}

// Every file the run said it installed, it also said it removed, but the
// one it did not make (it could not, or it was to overwrite it).
void CheckEachInstalledFileRemoved(const Lines& lines, const std::wstring& notMade)
{
    const std::wstring installing = L"Installing ", removing = L"Rollback: removing previously created ";
    int installed = 0;
    for (const std::wstring& line : lines) {
        // Lines that are not Installing lines, and the one path not made, are skipped: no removal
        // is expected for them.
        if (line.rfind(installing, 0) != 0 || line == installing + notMade)
            continue;
        ++installed;
        bool removed = false;
        for (const std::wstring& other : lines)
            removed = removed || other == removing + line.substr(installing.size());
        const std::string what = Test::Narrow(line);
        CAPTURE(what);
        CHECK(removed);
    }
    // At least one file must have been installed, so the check cannot pass on an empty run.
    CHECK(installed > 0);
}

} // namespace

TEST_CASE("the writer and the decoder ahead of it: a failure on either side stops both, and what was written goes")
{
    Test::TempDir dir;
    const std::wstring d = dir.Path();
    PackageTargets targets{d.c_str(), L"", L"", L""};
    Test::RunMode mode(false, true);
    Test::ConsoleCapture console;
    // Counted first, so the end can show that the decoder thread has ended, whatever the subcase.
    const int threadsBefore = ThreadsOfThisProcess();
    std::wstring notMade;

    SUBCASE("a decoding error while earlier files are still being written")
    {
        Stream s;
        for (int i = 0; i < 24; ++i)
            s.File("file" + std::to_string(i) + ".bin", Noise(64 * 1024, static_cast<std::uint32_t>(i)));
        s.File("last.bin", Noise(1024 * 1024, 99));
        Bytes packed = Pack(s.bytes);
        // Inside the last file's compressed bytes.
        for (std::size_t i = packed.size() - 400000; i < packed.size() - 300000; ++i)
            packed[i] ^= 0x5A;
        CHECK(ErrorOf(targets, 8, packed).rfind(L"LzmaDecode() failed: error ", 0) == 0);
    }
    SUBCASE("a file that cannot be made while the decoder is far ahead")
    {
        Stream s;
        // 8 MiB of one letter packs small, so the decoder runs far ahead while first.bin is
        // written and second.bin fails.
        s.File("first.bin", Noise(200000, 1)).File("Missing\\second.bin", "x").File("big.bin", std::string(8 << 20, 'z'));
        notMade = d + L"\\Missing\\second.bin";
        CHECK(ErrorOf(targets, 8, Pack(s.bytes)) ==
              L"Error creating target installation file '" + d +
                  L"\\Missing\\second.bin' - CreateFile() failed with the following error: " +
                  W(WWLib::WindowsErrorText(3)));
    }
    SUBCASE("a file held open by another program: 300, while the decoder is far ahead")
    {
        Test::WriteTextFile(d + L"\\held.dll", "old");
        // Opened sharing only reading, so a writer that tries to open it for writing fails while
        // this handle is held.
        HANDLE held = CreateFileW((d + L"\\held.dll").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  0, nullptr);
        REQUIRE(held != INVALID_HANDLE_VALUE);
        notMade = d + L"\\held.dll";
        Stream s;
        s.File("first.bin", Noise(200000, 2)).File("held.dll", "new").File("big.bin", std::string(8 << 20, 'z'));
        // Also where the new files were written beside it first: the held
        // one is written over, as from the package.
        for (bool staged : {false, true}) {
            CAPTURE(staged);
            console.Clear();
            // 300 is the code the in-use refusal ends with. With -force from RunMode above, the
            // run tries to overwrite rather than refusing the file as already existing.
            CHECK(ExitOf(targets, Pack(s.bytes), staged) == 300);
            CHECK(ReadAll(d + L"\\held.dll") == "old");
            bool said = false;
            for (const std::wstring& line : console.Lines())
                said = said || line == L"Target file '" + d + L"\\held.dll' is in use by a program that is still running";
            CHECK(said);
            CheckEachInstalledFileRemoved(console.Lines(), notMade);
            CHECK(StagedFolders(d) == 0);
        }
        // Closed and deleted so that the folder is empty for the checks after the subcases.
        CloseHandle(held);
        DeleteFileW((d + L"\\held.dll").c_str());
    }
    // After each subcase, every announced file was removed, the folder is empty, and the thread
    // count is back where it started.
    CheckEachInstalledFileRemoved(console.Lines(), notMade);
    CHECK(FilesIn(d) == 0);
    CHECK(ThreadsOfThisProcess() == threadsBefore);
}

TEST_CASE("one large file, and many tiny ones, arrive whole")
{
    Test::TempDir dir;
    const std::wstring d = dir.Path();
    PackageTargets targets{d.c_str(), L"", L"", L""};
    Test::RunMode mode(false);
    Test::ConsoleCapture console;

    SUBCASE("one file of many chunks")
    {
        const std::string data = Noise(2 * 1024 * 1024 + 12345, 7);
        Stream s;
        s.File("large.bin", data);
        Bytes packed = Pack(s.bytes);
        WriteFilesFromLzmaStream w(targets, 8, packed.data(), packed.size());
        w.Commit();
        CHECK(w.WrittenBytes() == data.size());
        CHECK(ReadAll(d + L"\\large.bin") == data);
    }
    SUBCASE("hundreds of files of a few bytes, with the chunks' ends inside their messages")
    {
        // Fillers of sizes that put each chunk's end at another place among
        // the small files' messages.
        Stream s;
        std::vector<std::string> names;
        for (int group = 0; group < 16; ++group) {
            s.File("filler" + std::to_string(group), std::string(131072 - 150 - 37 * group, '\0'));
            for (int i = 0; i < 25; ++i) {
                const int n = group * 25 + i;
                names.push_back("t" + std::to_string(n));
                s.File(names.back(), std::string(static_cast<std::size_t>(n % 7), static_cast<char>('a' + n % 26)));
            }
        }
        Bytes packed = Pack(s.bytes);
        WriteFilesFromLzmaStream w(targets, 8, packed.data(), packed.size());
        w.Commit();
        CHECK(w.CreatedCount() == 16 + names.size());
        int wrong = 0;
        for (std::size_t n = 0; n < names.size(); ++n)
            wrong += ReadAll(d + L"\\t" + std::to_wstring(n)) !=
                     std::string(n % 7, static_cast<char>('a' + n % 26));
        CHECK(wrong == 0);
    }
}

namespace {

// The console as the writer sees it, which notes an interruption (as Ctrl+C
// would) once the second file has been announced.
struct InterruptingConsole : std::wstreambuf {
    std::wstring line;
    Lines lines;
    // With no buffer set, every character reaches overflow. A newline ends a line, and the second
    // Installing line notes the interruption before the writer goes on.
    int_type overflow(int_type c) override
    {
        if (c == L'\n') {
            lines.push_back(line);
            if (line.rfind(L"Installing ", 0) == 0 && ++installing == 2)
                WWLib::NoteInterruption();
            line.clear();
        } else if (c != traits_type::eof()) {
            line += static_cast<wchar_t>(c);
        }
        // not_eof turns an EOF argument into a success value, so the stream does not enter a
        // failure state.
        return traits_type::not_eof(c);
    }
    // Counts Installing lines. It is initialised in the class, though declared after overflow uses
    // it.
    int installing = 0;
};

} // namespace

// Run in a process of its own: an interruption, once noted, stays.
TEST_CASE("the writer interrupted between two files while the decoder runs ahead")
{
    Test::TempDir dir;
    const std::wstring d = dir.Path();
    Test::RunMode mode(false);
    const int threadsBefore = ThreadsOfThisProcess();
    Stream s;
    // three.bin is never announced: the interruption noted at two.bin's line stops the run before
    // it.
    s.File("one.bin", Noise(300000, 3)).File("two.bin", Noise(300000, 4)).File("three.bin", "3");
    s.File("big.bin", std::string(8 << 20, 'z'));
    Bytes packed = Pack(s.bytes);
    InterruptingConsole console;
    // wcout writes into the interrupting buffer for the run and is given its own buffer back after
    // the try.
    std::wstreambuf* old = std::wcout.rdbuf(&console);
    int code = -1;
    try {
        WriteFilesFromLzmaStream w({d.c_str(), L"", L"", L""}, 8, packed.data(), packed.size());
        w.Commit();
    } catch (const SilentExit& e) {
        code = e.Code();
    }
    std::wcout.rdbuf(old);
    CHECK(code == WWLib::kExitInterrupted);
    CHECK(console.lines == Lines{L"Installing " + d + L"\\one.bin", L"Installing " + d + L"\\two.bin",
                                 L"Installation interrupted, aborting",
                                 L"Rollback: removing previously created " + d + L"\\two.bin",
                                 L"Rollback: removing previously created " + d + L"\\one.bin"});
    // Both written files were rolled back, and the decoder's thread ended with the writer.
    CHECK(FilesIn(d) == 0);
    CHECK(ThreadsOfThisProcess() == threadsBefore);
}
