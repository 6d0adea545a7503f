#pragma once
#include "../nocrtlib/NoCrtString.h"
#include <cstddef>

namespace WWLib {

// The record that every run of the installer and of the uninstaller keeps of
// itself, for the runs nobody watched (a deployment as SYSTEM without
// -log=): one file a site, <folder>\<site>.log, in a folder that is the
// administrators' own (AdministratorsFolder), with the lines a -log= file
// gets, appended. Bounded: a file past kLimit bytes becomes the one older
// file, <site>.old.log (replacing the one before it), when a run opens it.
class RunLog {
public:
    static constexpr unsigned long kLimit = 1024ul * 1024ul;
    static constexpr const wchar_t* kFolderName = L"Korvane Quendal Logs";

    // <all users' application data>\Korvane Quendal Logs; empty when the
    // system names no such folder.
    static WString DefaultFolder();
    // From now on the console's text is kept (up to a bound) until Open
    // takes it: a run learns its site only after its first lines.
    static void Begin() noexcept;
    // Opens the site's file for the rest of the run: the folder made, or
    // taken when it is the administrators' own (one that is not goes aside),
    // the file turned into the older one when past the limit, then the first
    // line (`program`, as LogFile::Started writes it) and the text kept so
    // far. Returns the folder's note for the caller to say (empty unless a
    // folder went aside). Throws InstallError or SystemError when there is no
    // file to be had: the run goes on without one. A second call does nothing.
    static WString Open(const WString& folder, const WString& site, const WString& program);
    // The console's text: written when open, kept before.
    static void Write(const wchar_t* text, std::size_t len) noexcept;
    // The last line with the exit code, and the file closed; nothing when
    // the file was never opened.
    static void End(unsigned long exitCode) noexcept;
};

} // namespace WWLib
