#include "RunLog.h"
#include "AdministratorsFolder.h"
#include "InstallError.h"
#include "LogFile.h"
#include "SiteName.h"
#include "../nocrtlib/NoCrtPath.h"
#include <shlobj.h>
#include <memory>

namespace WWLib {

namespace {

// What one run says before it knows its site is a few lines; a run that
// says more before then keeps only the start.
constexpr std::size_t kKeptLimit = 64 * 1024;

std::unique_ptr<LogFile> g_file;
WString g_kept;
bool g_keeping = false;

unsigned long long SizeOf(const WString& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

} // namespace

WString RunLog::DefaultFolder()
{
    wchar_t data[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathW(nullptr, data, CSIDL_COMMON_APPDATA, FALSE) || !data[0])
        return WString();
    return PathJoin(WString(data), kFolderName);
}

void RunLog::Begin() noexcept
{
    g_keeping = true;
}

WString RunLog::Open(const WString& folder, const WString& site, const WString& program)
{
    // The name becomes a file's: only a site's name may.
    if (!SiteName::IsValid(site.c_str(), site.size()))
        throw InstallError(L"'" + site + L"' names no site");
    if (g_file)
        return WString();
    const WString note = AdministratorsFolder::Make(folder);
    const WString path = PathJoin(folder, site + L".log");
    // In the administrators' own folder nobody else made either name: the
    // older file is replaced, never another's. A rename that fails leaves
    // the file growing rather than the run without its record.
    if (SizeOf(path) > kLimit)
        MoveFileExW(path.c_str(), PathJoin(folder, site + L".old.log").c_str(), MOVEFILE_REPLACE_EXISTING);
    g_file.reset(new LogFile(path));
    g_file->Started(program);
    if (!g_kept.empty())
        g_file->Write(g_kept.data(), g_kept.size());
    g_kept = WString();
    g_keeping = false;
    return note;
}

void RunLog::Write(const wchar_t* text, std::size_t len) noexcept
{
    if (g_file) {
        g_file->Write(text, len);
        return;
    }
    if (!g_keeping || g_kept.size() >= kKeptLimit)
        return;
    try {
        g_kept.append(text, len < kKeptLimit - g_kept.size() ? len : kKeptLimit - g_kept.size());
    } catch (...) {
        // The record must never end the run.
    }
}

void RunLog::End(unsigned long exitCode) noexcept
{
    if (!g_file)
        return;
    g_file->Ended(exitCode);
    g_file.reset();
}

} // namespace WWLib
