/*
 * Test fixtures that put parts of the machine into a known state and take them out again, on
 * Windows or under Wine: registry key trees, temporary folders, symbolic links, child processes
 * with captured output, polling for processes and services, and reads of version strings, PE
 * machine types and Authenticode results. ScopedRegKey and TempDir clear their target both when
 * built and when destroyed, so leftovers from an interrupted run never reach a test. The link
 * helpers test for Wine's wine_get_unix_file_name export. Without it they call the Windows link
 * functions; with it they run Unix ln or rm and poll, because no process handle comes back.
 * CapturedChild owns the pipe read end and the process handles, and Wait continues from the output
 * WaitForLine has already collected. Failures go through doctest REQUIRE or FAIL and end the
 * current test case.
 */
#include "Machine.h"
#include <doctest/doctest.h>
#include <shlobj.h>
#include <softpub.h>
#include <wintrust.h>
#include <tlhelp32.h>
#include <vector>

namespace Test {

ScopedRegKey::ScopedRegKey(HKEY root, const std::wstring& subkey) : root_(root), subkey_(subkey)
{
    // The return value is ignored: a missing key is the normal case, and deleting first means
    // every test starts from an empty tree.
    RegDeleteTreeW(root_, subkey_.c_str());
    HKEY key;
    // Only the key's existence matters here, so the handle is closed at once and each setter opens
    // the key again.
    REQUIRE(RegCreateKeyExW(root_, subkey_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
            ERROR_SUCCESS);
    RegCloseKey(key);
}

ScopedRegKey::~ScopedRegKey()
{
    // Deletes the whole tree, including any subkeys made through Sub.
    RegDeleteTreeW(root_, subkey_.c_str());
}

void ScopedRegKey::SetRaw(const std::wstring& name, DWORD type, const void* data, DWORD bytes) const
{
    HKEY key;
    // The key is opened again on each call with only KEY_SET_VALUE; if a test deleted it, the
    // REQUIRE ends the test case.
    REQUIRE(RegOpenKeyExW(root_, subkey_.c_str(), 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS);
    // An empty name becomes nullptr, which writes the key's default (unnamed) value.
    LONG r = RegSetValueExW(key, name.empty() ? nullptr : name.c_str(), 0, type, static_cast<const BYTE*>(data),
                            bytes);
    // The handle is closed before the check, so a failing REQUIRE does not leave it open.
    RegCloseKey(key);
    REQUIRE(r == ERROR_SUCCESS);
}

void ScopedRegKey::SetString(const std::wstring& name, const std::wstring& value, DWORD type) const
{
    // The size includes the terminating null: "abc" gives (3 + 1) * 2 = 8 bytes. The type
    // parameter lets callers write REG_EXPAND_SZ and similar types.
    SetRaw(name, type, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

void ScopedRegKey::SetDword(const std::wstring& name, DWORD value) const
{
    SetRaw(name, REG_DWORD, &value, sizeof(value));
}

std::wstring ScopedRegKey::Sub(const std::wstring& name) const
{
    // The path is relative to root_ and is created if absent. It needs no cleanup of its own,
    // because the destructor deletes the whole tree.
    std::wstring path = subkey_ + L"\\" + name;
    HKEY key;
    REQUIRE(RegCreateKeyExW(root_, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
            ERROR_SUCCESS);
    RegCloseKey(key);
    return path;
}

TempDir::TempDir(const std::wstring& name)
{
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    // The counter is shared by every TempDir in the process. Together with the process id it makes
    // each root distinct: the second TempDir in process 1234 gets "quendal-test-1234-2".
    static unsigned counter;
    root_ = std::wstring(tmp) + L"quendal-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(++counter);
    // path_ may be a subfolder of root_, but the destructor removes root_, so everything made
    // under it goes too.
    path_ = name.empty() ? root_ : root_ + L"\\" + name;
    // Removes anything left by an earlier process that had the same id, so the create call below
    // meets no existing folder.
    DeleteTree(root_);
    // SHCreateDirectoryExW creates every missing intermediate folder, so a nested name works.
    REQUIRE(SHCreateDirectoryExW(nullptr, path_.c_str(), nullptr) == ERROR_SUCCESS);
}

TempDir::~TempDir()
{
    DeleteTree(root_);
}

namespace {

// Wine's name of a Windows path on the Unix side; empty on Windows.
std::string UnixName(const std::wstring& path)
{
    using Fn = char*(CDECL*)(LPCWSTR);
    // The lookup happens at run time. A missing export means the code runs on Windows, and callers
    // then take the Windows path.
    auto fn = reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!fn)
        return std::string();
    char* name = fn(path.c_str());
    if (!name)
        return std::string();
    std::string result = name;
    // The name comes from the process heap, so it is copied into result before HeapFree releases
    // it.
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

// Starts a Unix program through Wine, which gives no handle to wait for:
// done is when `done` says so.
template <class Done>
void RunUnix(const std::wstring& command, Done done)
{
    StartDetached(command);
    // Polls up to 500 times at 20 ms intervals, about ten seconds in all.
    for (int i = 0; i < 500 && !done(); ++i)
        Sleep(20);
    // Checks again after the loop, so a condition that became true during the last sleep still
    // passes; on failure the message shows the command.
    REQUIRE_MESSAGE(done(), Narrow(command));
}

} // namespace

void StartDetached(const std::wstring& commandLine)
{
    // CreateProcessW may write into the command-line buffer, so it gets a writable copy.
    std::wstring line = commandLine;
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    // Nothing is inherited and no handle is kept: both are closed at once, so nothing can wait for
    // this process.
    REQUIRE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    if (pi.hProcess)
        CloseHandle(pi.hProcess);
    if (pi.hThread)
        CloseHandle(pi.hThread);
}

void MakeLink(const std::wstring& target, const std::wstring& link)
{
    // An empty Unix name for the target is what selects the Windows path.
    std::string unixTarget = UnixName(target), unixLink = UnixName(link);
    if (unixTarget.empty()) {
        DWORD attrs = GetFileAttributesW(target.c_str());
        // The directory flag must match the target's kind, so the target has to exist before this
        // call.
        REQUIRE(CreateSymbolicLinkW(link.c_str(), target.c_str(),
                                    (attrs & FILE_ATTRIBUTE_DIRECTORY) ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0));
        return;
    }
    // Runs the Unix ln through the drive that maps the Unix root; the wait ends once Wine shows an
    // entry at the link's path.
    RunUnix(L"Z:\\bin\\ln -s \"" + Widen(unixTarget) + L"\" \"" + Widen(unixLink) + L"\"",
            [&] { return GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES; });
}

void RemoveLink(const std::wstring& link)
{
    std::string unixLink = UnixName(link);
    if (unixLink.empty()) {
        // For a folder link, RemoveDirectoryW deletes the link and not the target; a link to a
        // file falls through to DeleteFileW.
        if (!RemoveDirectoryW(link.c_str()))
            DeleteFileW(link.c_str());
        return;
    }
    // rm -f does not fail when the link is already gone; the wait ends once the path no longer
    // resolves.
    RunUnix(L"Z:\\bin\\rm -f \"" + Widen(unixLink) + L"\"",
            [&] { return GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES; });
}

void DeleteTree(const std::wstring& path)
{
    DWORD attrs = GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES)
        return;
    // Checked before the directory bit, because a folder link carries both bits; recursing into it
    // would empty the folder it points at.
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
        RemoveLink(path); // never into what a link points at
        return;
    }
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        // Clears read-only so DeleteFileW is not refused; errors are ignored because deletion is
        // best effort.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
        return;
    }
    WIN32_FIND_DATAW fd;
    // The pattern lists every entry, including "." and "..", which are skipped so the recursion
    // never reaches the folder itself or its parent.
    HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = fd.cFileName;
            if (name != L"." && name != L"..")
                DeleteTree(path + L"\\" + name);
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    // Removed only after its children; if one could not be deleted, for example a file still open,
    // the folder stays and no error is raised.
    RemoveDirectoryW(path.c_str());
}

std::string ReadFileBytes(const std::wstring& path)
{
    std::string bytes;
    // FILE_SHARE_WRITE lets the call read a file that another process still holds open for
    // writing.
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return bytes;
    char buf[4096];
    DWORD got = 0;
    // Stops on a read error or a zero-byte read, which marks end of file.
    while (ReadFile(f, buf, sizeof(buf), &got, nullptr) && got)
        bytes.append(buf, got);
    CloseHandle(f);
    return bytes;
}

void WriteTextFile(const std::wstring& path, const std::string& bytes)
{
    // CREATE_ALWAYS truncates an existing file; the bytes are written exactly as given, with no
    // newline conversion.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    REQUIRE(h != INVALID_HANDLE_VALUE);
    DWORD done;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
    CloseHandle(h);
}

std::wstring Widen(const std::string& utf8)
{
    if (utf8.empty())
        return std::wstring();
    // The first call measures and the second fills. Explicit lengths keep embedded nulls and add
    // no terminator: the two-byte UTF-8 "é" gives n = 1.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
    return out;
}

std::string Narrow(const std::wstring& text)
{
    if (text.empty())
        return std::string();
    // Same two-call pattern as Widen, measuring in UTF-8 bytes.
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

CapturedChild::CapturedChild(const std::wstring& commandLine, DWORD creationFlags) : commandLine_(commandLine)
{
    // Inheritable, so the child can receive the pipe ends passed in si.
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    HANDLE writeEnd;
    // Room for everything a child writes while the test is busy with its windows.
    REQUIRE(CreatePipe(&readEnd_, &writeEnd, &sa, 1 << 20));
    // Only the write end and inRead should reach the child; the parent alone reads this end.
    SetHandleInformation(readEnd_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    // Standard input is a pipe already at its end, so a child that waits for a
    // key goes on at once.
    HANDLE inRead, inWrite;
    REQUIRE(CreatePipe(&inRead, &inWrite, &sa, 0));
    // With the only write end closed, a child reading standard input gets end of file at once.
    CloseHandle(inWrite);
    si.hStdInput = inRead;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    // One writable, null-terminated copy serves all the start attempts.
    std::vector<wchar_t> cmd(commandLine.begin(), commandLine.end());
    cmd.push_back(L'\0');
    // Seen once under Wine: a start refused while the prefix's own services
    // were still starting. A second try a moment later goes through.
    BOOL started = FALSE;
    DWORD startError = 0;
    // Up to three attempts, one second apart.
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        if (attempt)
            Sleep(1000);
        started =
            CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, creationFlags, nullptr, nullptr, &si, &pi_);
        // Read immediately after the failed call, before another API call can overwrite the error.
        startError = started ? 0 : GetLastError();
    }
    // The child now holds its own copies of these ends. The parent closes them on both paths and
    // keeps only readEnd_.
    CloseHandle(writeEnd);
    CloseHandle(inRead);
    if (!started) {
        CloseHandle(readEnd_);
        readEnd_ = nullptr;
        // FAIL ends the test case from inside the constructor, so readEnd_ is closed just before
        // it.
        FAIL("CreateProcessW failed with " << startError << " for: " << Narrow(commandLine));
    }
}

CapturedChild::~CapturedChild()
{
    // pi_ starts zeroed, so hProcess is null when no process was started.
    if (pi_.hProcess) {
        // A zero timeout only polls: a child that has already ended is not terminated.
        if (WaitForSingleObject(pi_.hProcess, 0) != WAIT_OBJECT_0)
            TerminateProcess(pi_.hProcess, 999);
        CloseHandle(pi_.hProcess);
        CloseHandle(pi_.hThread);
    }
    if (readEnd_)
        CloseHandle(readEnd_);
}

bool CapturedChild::WaitForLine(const std::wstring& text, DWORD timeoutMs)
{
    // Both the wanted text and the output get a leading "\n", so only a line start matches.
    // "Ready" matches "x\nReady 1" and a first line "Ready", but not "NotReady".
    const std::string wanted = "\n" + Narrow(text);
    char buf[4096];
    DWORD n = 0, avail = 0;
    for (DWORD waited = 0;; waited += 20) {
        // PeekNamedPipe goes first, so ReadFile is called only when bytes are waiting and never
        // blocks.
        while (PeekNamedPipe(readEnd_, nullptr, 0, nullptr, &avail, nullptr) && avail &&
               ReadFile(readEnd_, buf, sizeof(buf), &n, nullptr) && n)
            output_.append(buf, n);
        // Searches all output collected so far, so a line seen by an earlier call matches again.
        if (("\n" + output_).find(wanted) != std::string::npos)
            return true;
        // The 20 ms wait on the process also serves as the pause between polls; the loop also ends
        // once the child has exited.
        if (waited >= timeoutMs || WaitForSingleObject(pi_.hProcess, 20) == WAIT_OBJECT_0)
            return false;
    }
}

std::wstring VersionValue(const std::wstring& path, const wchar_t* name)
{
    DWORD ignored = 0;
    // A size of 0 means the file has no version resource or could not be read.
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (!size)
        return L"(none)";
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data()))
        return L"(none)";
    wchar_t* value = nullptr;
    UINT length = 0;
    // Only this one language and code-page block is consulted; a value stored under another block
    // reads as "(none)".
    std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    if (!VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) || !value)
        return L"(none)";
    // length may include the terminating null, which is then dropped: "1.0" reported as 4
    // characters gives 3.
    return std::wstring(value, length && !value[length - 1] ? length - 1 : length);
}

bool WaitForProcess(const std::wstring& exeName, DWORD timeoutMs)
{
    // Each round takes a fresh snapshot, so the timeout is counted in 100 ms steps.
    for (DWORD waited = 0; waited < timeoutMs; waited += 100) {
        HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snap == INVALID_HANDLE_VALUE)
            return false;
        PROCESSENTRY32W pe = {};
        pe.dwSize = sizeof(pe);
        bool found = false;
        for (BOOL more = Process32FirstW(snap, &pe); more && !found; more = Process32NextW(snap, &pe))
            found = _wcsicmp(pe.szExeFile, exeName.c_str()) == 0;
        CloseHandle(snap);
        if (found)
            return true;
        Sleep(100);
    }
    return false;
}

bool WaitForProcessStarted(const std::wstring& exeName, DWORD timeoutMs)
{
    for (DWORD waited = 0; waited < timeoutMs; waited += 100) {
        std::vector<DWORD> pids;
        HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snap == INVALID_HANDLE_VALUE)
            return false;
        PROCESSENTRY32W pe = {};
        pe.dwSize = sizeof(pe);
        for (BOOL more = Process32FirstW(snap, &pe); more; more = Process32NextW(snap, &pe))
            if (_wcsicmp(pe.szExeFile, exeName.c_str()) == 0)
                pids.push_back(pe.th32ProcessID);
        CloseHandle(snap);
        for (DWORD pid : pids) {
            // A module snapshot can fail for a process that is still starting or out of reach;
            // that process is skipped for this round.
            HANDLE modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid);
            if (modules == INVALID_HANDLE_VALUE)
                continue;
            MODULEENTRY32W me = {};
            me.dwSize = sizeof(me);
            bool loaded = false;
            for (BOOL more = Module32FirstW(modules, &me); more && !loaded; more = Module32NextW(modules, &me))
                loaded = _wcsicmp(me.szModule, L"kernel32.dll") == 0;
            CloseHandle(modules);
            // Any one matching process that has loaded kernel32 is enough.
            if (loaded)
                return true;
        }
        Sleep(100);
    }
    return false;
}

int KillProcesses(const std::wstring& exeName)
{
    int killed = 0;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32W pe = {};
    pe.dwSize = sizeof(pe);
    for (BOOL more = Process32FirstW(snap, &pe); more; more = Process32NextW(snap, &pe)) {
        if (_wcsicmp(pe.szExeFile, exeName.c_str()) != 0)
            continue;
        // SYNCHRONIZE is needed for the wait below.
        HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pe.th32ProcessID);
        if (!p)
            continue;
        // Counted only when termination succeeded; the wait of up to ten seconds lets the process
        // finish ending before the next one.
        if (TerminateProcess(p, 999)) {
            WaitForSingleObject(p, 10000);
            ++killed;
        }
        CloseHandle(p);
    }
    CloseHandle(snap);
    // Wine signals a terminated process before its Unix side has let go of
    // the program's file: a moment more, and the file can be replaced.
    if (killed)
        Sleep(1500);
    return killed;
}

ChildResult CapturedChild::Wait(DWORD timeoutMs)
{
    ChildResult result;
    // Starts from what WaitForLine already read, so no output is lost between the two calls.
    result.output = output_;
    char buf[4096];
    DWORD n = 0, avail = 0;
    // Read while the child runs, and what is left once it ended. Waiting for
    // the end of the pipe instead would wait for every process that inherited
    // it, among them Wine's desktop process, which the child may start.
    DWORD waited = 0, wait = WAIT_TIMEOUT;
    for (;;) {
        while (PeekNamedPipe(readEnd_, nullptr, 0, nullptr, &avail, nullptr) && avail &&
               ReadFile(readEnd_, buf, sizeof(buf), &n, nullptr) && n)
            result.output.append(buf, n);
        // wait comes from the previous round, so once the exit is seen the loop makes one more
        // pass that drains the pipe before breaking.
        if (wait == WAIT_OBJECT_0 || waited >= timeoutMs)
            break;
        wait = WaitForSingleObject(pi_.hProcess, 20);
        waited += 20;
    }
    if (wait != WAIT_OBJECT_0)
        TerminateProcess(pi_.hProcess, 999);
    GetExitCodeProcess(pi_.hProcess, &result.exitCode);
    // Checked only after TerminateProcess, so a child that timed out does not outlive the failing
    // test.
    REQUIRE_MESSAGE(wait == WAIT_OBJECT_0, "child did not end: " << Narrow(commandLine_));
    result.text = Widen(result.output);
    return result;
}

ChildResult RunCaptured(const std::wstring& commandLine, DWORD timeoutMs)
{
    // The destructor closes the handles after Wait, even when Wait's REQUIRE ends the test.
    CapturedChild child(commandLine);
    return child.Wait(timeoutMs);
}

std::wstring RegString(HKEY root, const std::wstring& key, const wchar_t* name)
{
    std::vector<wchar_t> buf(32768);
    DWORD size = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
    // RRF_RT_REG_SZ accepts only REG_SZ; any error, such as a missing value, a wrong type or data
    // over 32768 characters, gives "(none)".
    if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buf.data(), &size))
        return L"(none)";
    return buf.data();
}

bool KeyExists(HKEY root, const std::wstring& path)
{
    HKEY h;
    // Any nonzero result, including access denied, counts as absent.
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &h))
        return false;
    RegCloseKey(h);
    return true;
}

std::vector<std::wstring> PendingRestartOperations()
{
    std::vector<std::wstring> entries;
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_QUERY_VALUE,
                      &key))
        return entries;
    std::vector<wchar_t> data(32768);
    DWORD size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    // A value larger than the buffer fails with an error, and the list comes back empty.
    LONG r = RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr,
                              reinterpret_cast<BYTE*>(data.data()), &size);
    RegCloseKey(key);
    if (r)
        return entries;
    std::size_t n = size / sizeof(wchar_t);
    // Drops the list's final null so it is not read as an extra empty entry. Stored "src\0\0\0"
    // gives n = 6, cut to 5, which yields "src" then "" (the empty target of a deletion) and
    // stops.
    if (n >= 2 && data[n - 2] == 0)
        --n;
    for (std::size_t pos = 0; pos < n;) {
        std::wstring s(data.data() + pos);
        entries.push_back(s);
        pos += s.size() + 1;
    }
    return entries;
}

void ClearPendingRestartOperations()
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_SET_VALUE,
                      &key) == 0) {
        // A missing value is ignored.
        RegDeleteValueW(key, L"PendingFileRenameOperations");
        RegCloseKey(key);
    }
}

void RestartWine()
{
    // Allows up to two minutes; a timeout fails in Wait, and a nonzero exit fails here.
    ChildResult r = RunCaptured(L"C:\\windows\\system32\\wineboot.exe --restart", 120000);
    REQUIRE(r.exitCode == 0);
}

DWORD ServiceState(const wchar_t* name)
{
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE svc = scm ? OpenServiceW(scm, name, SERVICE_QUERY_STATUS) : nullptr;
    SERVICE_STATUS s = {};
    // Each handle is opened only if the previous step succeeded; any failure gives 0, which is
    // distinct from SERVICE_STOPPED (1).
    DWORD state = svc && QueryServiceStatus(svc, &s) ? s.dwCurrentState : 0;
    if (svc)
        CloseServiceHandle(svc);
    if (scm)
        CloseServiceHandle(scm);
    return state;
}

DWORD ServiceProcessId(const wchar_t* name)
{
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE svc = scm ? OpenServiceW(scm, name, SERVICE_QUERY_STATUS) : nullptr;
    SERVICE_STATUS_PROCESS status = {};
    DWORD needed = 0;
    const bool read = svc && QueryServiceStatusEx(svc, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                                  sizeof(status), &needed);
    if (svc)
        CloseServiceHandle(svc);
    if (scm)
        CloseServiceHandle(scm);
    // A process id is returned only while the service is running; in any other state the result is
    // 0.
    return read && status.dwCurrentState == SERVICE_RUNNING ? status.dwProcessId : 0;
}

bool WaitForServiceState(const wchar_t* name, DWORD state)
{
    // Generous: a loaded machine starts Wine's service processes slowly.
    for (int i = 0; i < 300; ++i, Sleep(100))
        if (ServiceState(name) == state)
            return true;
    return false;
}

std::wstring OwnDirectory()
{
    wchar_t path[MAX_PATH * 2];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
    std::wstring p(path, n);
    // Cuts at the last backslash: "C:\\t\\tests.exe" gives "C:\\t".
    return p.substr(0, p.rfind(L'\\'));
}

std::wstring Env(const wchar_t* name)
{
    wchar_t buf[4096];
    DWORD n = GetEnvironmentVariableW(name, buf, 4096);
    // GetEnvironmentVariableW returns 0 for a missing variable and the needed size when the buffer
    // is too small, so a value of 4096 or more characters also gives empty.
    return n && n < 4096 ? std::wstring(buf, n) : std::wstring();
}

WORD MachineOf(const std::wstring& path)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return 0;
    // Only the first 4096 bytes are read; a PE header that starts later gives 0.
    std::string head(4096, '\0');
    DWORD got = 0;
    ReadFile(f, &head[0], static_cast<DWORD>(head.size()), &got, nullptr);
    CloseHandle(f);
    head.resize(got);
    // The whole DOS header must be present before e_lfanew is read.
    if (head.size() < sizeof(IMAGE_DOS_HEADER) || head.compare(0, 2, "MZ") != 0)
        return 0;
    LONG pe = reinterpret_cast<const IMAGE_DOS_HEADER*>(head.data())->e_lfanew;
    // The 4-byte signature must be followed by the 2-byte Machine field: pe + 6 must fit within
    // what was read.
    if (pe < 0 || static_cast<std::size_t>(pe) + 6 > head.size() || head.compare(pe, 4, std::string("PE\0\0", 4)) != 0)
        return 0;
    return *reinterpret_cast<const WORD*>(head.data() + pe + 4);
}

SignatureState SignatureOf(const std::wstring& path)
{
    WINTRUST_FILE_INFO file = {};
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = path.c_str();
    WINTRUST_DATA data = {};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    // The close call frees the state the verify call kept.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    switch (static_cast<DWORD>(result)) {
    // Success falls through to Intact.
    case 0:
    // The build's throw-away test CA is trusted nowhere; the signature and the
    // digest were still read and matched.
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
    case static_cast<DWORD>(CERT_E_CHAINING):
        return SignatureState::Intact;
    case static_cast<DWORD>(TRUST_E_NOSIGNATURE):
    // A file of a form WinVerifyTrust cannot examine counts as unsigned rather than broken.
    case static_cast<DWORD>(TRUST_E_SUBJECT_FORM_UNKNOWN):
        return SignatureState::None;
    default:
        // Any other result, for example a digest that does not match, counts as Broken.
        return SignatureState::Broken;
    }
}

bool UnderWow64()
{
    BOOL wow = FALSE;
    // A failed IsWow64Process call counts as not WOW64.
    return IsWow64Process(GetCurrentProcess(), &wow) && wow;
}

bool MoveCursor(int x, int y)
{
    if (!SetCursorPos(x, y))
        return false;
    // 200 checks at 10 ms intervals, two seconds in all.
    for (int i = 0; i < 200; ++i) {
        POINT at;
        if (GetCursorPos(&at) && at.x == x && at.y == y)
            return true;
        Sleep(10);
    }
    return false;
}

} // namespace Test
