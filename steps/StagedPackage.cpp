/*
 * Writes the new package into a fresh folder inside the installation folder, and removes that
 * folder once its files were moved into place or on rollback. MakeFolder must succeed before
 * either Stage writes anything. Done and RollBackNow both set done_, so the destructor's
 * RollBackNow removes the folder only when neither ran first.
 */
#include "StagedPackage.h"
#include "InstallJournal.h"
#include "InstallSettings.h"
#include "undo/UndoFile.h"
#include "../wwlib/AdministratorsFolder.h"
#include "../wwlib/ErrorText.h"
#include "../wwlib/InstallError.h"
#include "../wwlib/Product.h"
#include <windows.h>

bool StagedPackage::MakeFolder(const WString& dir)
{
    // A folder that others may change could change the files before they
    // are moved into place: they are written after the uninstaller instead.
    if (!WWLib::AdministratorsFolder::Trusted(dir))
        return false;
    const WString folder = WWLib::AdministratorsFolder::UnusedName(dir, Product::kStagedFolderPrefix);
    // In the journal before it exists, so the recovery of a killed run removes it even when
    // creating or writing stops halfway.
    InstallJournal::Record(UndoKind::StagedPackage, folder);
    if (!CreateDirectoryW(folder.c_str(), nullptr)) {
        DWORD err = GetLastError();
        throw InstallError(L"Unable to create the folder '" + folder + L"' for the new files: " +
                           WWLib::WindowsErrorText(err));
    }
    // Set only once the folder exists; from here on a throw in Stage leaves Staged() true, and the
    // destructor removes what was written.
    folder_ = folder;
    return true;
}

bool StagedPackage::Stage(const WString& dir)
{
    if (!MakeFolder(dir))
        return false;
    WriteFilesFromLzmaStream writer({folder_, WString(), WString(), WString()}, WriteFilesFromLzmaStream::StageAll);
    // The list is taken before Commit, which keeps the writer's destructor from rolling back.
    files_ = writer.TakeStaged();
    writer.Commit();
    return true;
}

bool StagedPackage::Stage(const WString& dir, const std::uint8_t* stream, std::size_t size)
{
    if (!MakeFolder(dir))
        return false;
    WriteFilesFromLzmaStream writer({folder_, WString(), WString(), WString()}, WriteFilesFromLzmaStream::StageAll,
                                    stream, size);
    files_ = writer.TakeStaged();
    writer.Commit();
    return true;
}

void StagedPackage::Done() noexcept
{
    done_ = true;
    if (Staged())
        UndoFile::RemoveStaged(folder_, false);
}

void StagedPackage::RollBackNow() noexcept
{
    if (Staged() && !done_ && !TheInstallSettings().noRollback)
        UndoFile::RemoveStaged(folder_, true);
    done_ = true;
}

StagedPackage::~StagedPackage()
{
    RollBackNow();
}
