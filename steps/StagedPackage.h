#pragma once
#include "WriteFilesFromLzmaStream.h"
#include "../nocrtlib/NoCopy.h"
#include "../nocrtlib/NoCrtString.h"
#include "../nocrtlib/NoCrtVector.h"

// The new installation's files, written beside the installation that an
// upgrade replaces while that one still runs: after its uninstaller they are
// only moved into place (WriteFilesFromLzmaStream given this), so the server
// is down for the renames rather than for the package's writing.
//
// The folder is new, in the installation folder (the same volume), and takes
// its access control from it, so that a file moved out of it has what a file
// written there would have had. Only a folder that just administrators may
// change holds it: elsewhere nothing is staged and the files are written
// after the uninstaller, as on a first installation. The folder is in the
// journal before it is made; what is still in it goes with it, on rollback
// and in the recovery of a killed run.
class StagedPackage : NoCopy {
public:
    StagedPackage() = default;
    ~StagedPackage();

    // Writes the package into a new folder in `dir`. Returns false, writing
    // nothing, where `dir` is not the administrators' own; throws as the
    // package writer does (what was written goes when this is destroyed).
    bool Stage(const WString& dir);
    // The same from stream bytes given directly (the "alone" layout).
    bool Stage(const WString& dir, const std::uint8_t* stream, std::size_t size);
    bool Staged() const { return !folder_.empty(); }
    const WString& Folder() const { return folder_; }
    const NoCrtVector<PackageFile>& Files() const { return files_; }

    // Every file was moved into place: the folder, empty now, goes.
    void Done() noexcept;
    // The new files go now, for a run that ends before its first step and
    // says why last; the destructor then has nothing left to do.
    void RollBackNow() noexcept;

private:
    bool MakeFolder(const WString& dir);

    WString folder_;
    NoCrtVector<PackageFile> files_;
    bool done_ = false;
};
