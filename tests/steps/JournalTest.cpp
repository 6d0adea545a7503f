/*
 * Tests of the install journal: a run records an undo entry for each change before making it, and
 * RecoverUnfinishedRun, called by a later run, carries out the entries of an unfinished journal
 * from last to first. Records are stored as checksummed lines in a file named after kSite under
 * the common application data folder; an older form lived in a registry value under the site's
 * key. Cases plant journals with WriteStored or real runs, call RecoverUnfinishedRun, then compare
 * the console lines, the disk, the registry and Stored(). They share the process-wide
 * TheInstallSettings().installDir, which marks the site that recovery may touch. Most cases call
 * Clean first so that no journal, key or pending undo carries over.
 */
#include "../../steps/DeferredFileOps.h"
#include "../../steps/InstallJournal.h"
#include "../../steps/InstallSettings.h"
#include "../../steps/JournalFile.h"
#include "../../steps/KeptInstallation.h"
#include "../../steps/MakeInstallDir.h"
#include "../../wwlib/Product.h"
#include "../../steps/undo/UndoFile.h"
#include "../../steps/undo/UndoRegistry.h"
#include "../../steps/undo/UndoSecurity.h"
#include "../support/Console.h"
#include "../support/Machine.h"
#include "../support/RunMode.h"
#include <doctest/doctest.h>
#include "../../wwlib/AdministratorsFolder.h"
#include "../../wwlib/FileLinks.h"
#include <sddl.h>
#include <shlobj.h>
#include <algorithm>
#include <functional>
#include <vector>

using Lines = std::vector<std::wstring>;

namespace {

// One site name serves as the journal's file name, the uninstall entry's subkey and the name in
// every recovery message.
const wchar_t kSite[] = L"Quendal-JournalTest";
// The site's key under HKEY_LOCAL_MACHINE, where the older registry form of the journal was kept.
const std::wstring kSiteKey = std::wstring(L"SOFTWARE\\Korvane\\") + kSite;

// Builds the installer's journal folder from the common application data folder; REQUIRE ends the
// case when the system cannot give that folder.
std::wstring JournalFolderPath()
{
    // MAX_PATH characters hold any path this call returns; the buffer starts zeroed.
    wchar_t data[MAX_PATH] = {};
    // FALSE asks the system not to create the folder.
    REQUIRE(SHGetSpecialFolderPathW(nullptr, data, CSIDL_COMMON_APPDATA, FALSE));
    return std::wstring(data) + L"\\Korvane Quendal Setup";
}

// Where the site's journal is; the folder is not made.
std::wstring JournalPath()
{
    // For example "<common app data>\Korvane Quendal Setup\Quendal-JournalTest.journal". Built by
    // hand here, so that checks can look at the file without making its folder.
    return JournalFolderPath() + L"\\" + kSite + L".journal";
}

// The journal as the next run reads it, one string an entry; empty when
// there is none or it ended.
std::vector<std::wstring> Stored()
{
    // The path comes from JournalPathOf, which makes the installer's folder when it is missing.
    WWLib::WStringList records;
    // Read sets damaged; only the state decides what is returned here.
    bool damaged = false;
    std::vector<std::wstring> entries;
    // Only a journal still unfinished yields entries; an ended journal, or none at all, gives an
    // empty vector, which is what the next run would act on.
    if (JournalFile::Read(JournalPathOf(kSite), records, damaged) == JournalFile::State::Unfinished)
        for (std::size_t i = 0; i < records.size(); ++i)
            entries.push_back(Test::W(records[i]));
    return entries;
}

// Writes the given entries as the whole journal, in order, just as a run would have left them.
void WriteStored(const std::vector<std::wstring>& entries)
{
    WWLib::WStringList records;
    for (const std::wstring& e : entries)
        records.push_back(e.c_str());
    // The checks after it compare Stored() with this same list, so entries round-trip unchanged.
    JournalFile::Replace(JournalPathOf(kSite), records);
}

// What earlier versions kept in the site's key.
void WriteLegacy(const std::vector<std::wstring>& entries)
{
    // Builds REG_MULTI_SZ data: each entry followed by a NUL, and one more NUL ending the list.
    std::wstring data;
    for (const std::wstring& e : entries)
        data += e + L'\0';
    data += L'\0';
    // The size is given in bytes, so the character count is scaled by sizeof(wchar_t).
    REQUIRE(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kSiteKey.c_str(), L"InstallJournal", REG_MULTI_SZ, data.c_str(),
                            static_cast<DWORD>(data.size() * sizeof(wchar_t))) == ERROR_SUCCESS);
}

// Brings the machine back to no journal: the legacy key, the journal file, and anything waiting in
// the process for the next journal.
void Clean()
{
    // Both deletions are allowed to fail, since either may already be absent.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kSiteKey.c_str());
    DeleteFileW(JournalPath().c_str());
    // What an earlier case's recovery could not undo waits, in the process,
    // for the next journal it opens: a recovery with no journal forgets it.
    Test::ConsoleCapture quiet;
    // The output is captured so that this clearing recovery prints nothing into the calling case's
    // console.
    RecoverUnfinishedRun(kSite);
}

// A run that stops where it stands: its steps are left in place (as a killed
// run leaves them), and so is the journal.
void UnfinishedRun(const std::wstring& root)
{
    // The steps and the journal are left as a killed run would leave them, so no rollback runs
    // when they go out of scope.
    Test::RunMode leftInPlace(false, false, true);
    // The journal must be opened before the first step, since a step records nothing without an
    // open journal.
    InstallJournal journal(kSite);
    // The directory step records its own entry, the first one in Stored().
    MakeInstallDir dir((root + L"\\site").c_str(), nullptr, 0);
    // Each record is written before the file it names, which is the order the journal depends on.
    InstallJournal::Record(UndoKind::File, (root + L"\\site\\a.txt").c_str());
    Test::WriteTextFile(root + L"\\site\\a.txt", "a");
    InstallJournal::Record(UndoKind::File, (root + L"\\site\\b.txt").c_str());
    Test::WriteTextFile(root + L"\\site\\b.txt", "b");
    // Recorded, and then killed before the change was made.
    InstallJournal::Record(UndoKind::File, (root + L"\\site\\never.txt").c_str());
}

} // namespace

TEST_CASE("the journal: each undo on the disk before its change, carried out last first by the next run")
{
    // Clean runs first so that only this case's journal is on the disk.
    Clean();
    Test::TempDir root;
    Test::ConsoleCapture console;
    UnfinishedRun(root.Path());
    const std::wstring site = root.Path() + L"\\site";
    // Entries keep the order of recording: the directory first, then the files, the never-made one
    // included.
    CHECK(Stored() == Lines{L"D|" + site, L"F|" + site + L"\\a.txt", L"F|" + site + L"\\b.txt",
                            L"F|" + site + L"\\never.txt"});
    CHECK(IsDirectory(site.c_str()));
    // The journal does not need the site's key any more.
    CHECK_FALSE(Test::KeyExists(HKEY_LOCAL_MACHINE, kSiteKey));

    // A second capture, so that the recovery's lines are checked apart from the run's own.
    Test::ConsoleCapture recovery;
    Test::RunMode mode(false);
    // installDir marks the site; recovery acts only on entries inside it.
    TheInstallSettings().installDir = site.c_str();
    CHECK(RecoverUnfinishedRun(kSite));
    // Undone last first: b.txt, then a.txt, then the folder; never.txt adds no line because it is
    // not there to remove.
    CHECK(recovery.Lines() == Lines{L"An earlier installation of Quendal-JournalTest did not finish; undoing what it "
                                    L"changed",
                                    L"Rollback: removing previously created " + site + L"\\b.txt",
                                    L"Rollback: removing previously created " + site + L"\\a.txt",
                                    L"Rollback: removing previously created " + site});
    CHECK_FALSE(PathExists(site.c_str()));
    // After a full recovery the journal file itself is gone.
    CHECK(GetFileAttributesW(JournalPath().c_str()) == INVALID_FILE_ATTRIBUTES);
    // Once only.
    CHECK_FALSE(RecoverUnfinishedRun(kSite));
    // Still four lines: the second call wrote nothing.
    CHECK(recovery.Lines().size() == 4);
}

TEST_CASE("the journal: ended at the commit and after the steps' own rollback, kept with -noRollback")
{
    Clean();
    Test::TempDir root;
    Test::ConsoleCapture console;
    Test::RunMode mode(false);
    {
        InstallJournal journal(kSite);
        MakeInstallDir dir((root.Path() + L"\\rolled").c_str(), nullptr, 0);
        // While the journal is open its one entry is the directory; leaving the scope without a
        // commit rolls the step back and removes the journal.
        CHECK(Stored().size() == 1);
    }
    CHECK_FALSE(PathExists((root.Path() + L"\\rolled").c_str()));
    CHECK(GetFileAttributesW(JournalPath().c_str()) == INVALID_FILE_ATTRIBUTES);

    {
        InstallJournal journal(kSite);
        MakeInstallDir dir((root.Path() + L"\\kept").c_str(), nullptr, 0);
        CHECK(Stored() == Lines{L"D|" + root.Path() + L"\\kept"});
        // Ended at the commit itself, before the steps are committed: a run
        // killed after this point is a completed one.
        journal.Commit();
        CHECK(Stored().empty());
        // The step's commit comes after the journal's, so the directory is kept when the scope
        // ends.
        dir.Commit();
    }
    CHECK(IsDirectory((root.Path() + L"\\kept").c_str()));
    // The ended journal stays as the completed run's record: the next run
    // drops it while the site's entry is there...
    const std::wstring entry = std::wstring(kUninstallKey) + L"\\" + kSite;
    {
        // The scoped key exists only for this block, and the entry goes when it ends.
        Test::ScopedRegKey registered(HKEY_LOCAL_MACHINE, entry);
        registered.SetString(L"Version", L"5.18");
        Test::ConsoleCapture recovery;
        TheInstallSettings().installDir = root.Path().c_str();
        // With the entry present the ended journal means nothing to undo: false, no output, and
        // the file is deleted.
        CHECK_FALSE(RecoverUnfinishedRun(kSite));
        CHECK(recovery.Lines().empty());
        CHECK(GetFileAttributesW(JournalPath().c_str()) == INVALID_FILE_ATTRIBUTES);
    }
    // ... and undoes the run when the entry was lost (its registry changes
    // never reached the disk): only the journal knows its files then.
    {
        // A second completed run, this time with no uninstall entry left behind it.
        InstallJournal journal(kSite);
        MakeInstallDir dir((root.Path() + L"\\lost").c_str(), nullptr, 0);
        journal.Commit();
        dir.Commit();
    }
    {
        Test::ConsoleCapture recovery;
        TheInstallSettings().installDir = root.Path().c_str();
        // Without the entry the ended journal is undone like an unfinished one, with its own
        // opening message.
        CHECK(RecoverUnfinishedRun(kSite));
        CHECK(recovery.Lines() == Lines{L"The earlier installation of Quendal-JournalTest is not registered any more; "
                                        L"undoing what it changed",
                                        L"Rollback: removing previously created " + root.Path() + L"\\lost"});
        CHECK(GetFileAttributesW(JournalPath().c_str()) == INVALID_FILE_ATTRIBUTES);
    }

    {
        // Left in place, as if killed: the journal keeps its one directory entry.
        Test::RunMode leftInPlace(false, false, true);
        InstallJournal journal(kSite);
        MakeInstallDir dir((root.Path() + L"\\left").c_str(), nullptr, 0);
    }
    CHECK(Stored() == Lines{L"D|" + root.Path() + L"\\left"});
    // Clean's recovery carries out that leftover entry, since installDir still names root.
    Clean();

    // Without an open journal a step records nothing.
    { MakeInstallDir dir((root.Path() + L"\\alone").c_str(), nullptr, 0); }
    CHECK(GetFileAttributesW(JournalPath().c_str()) == INVALID_FILE_ATTRIBUTES);
}

TEST_CASE("the journal file: checksummed lines, a torn last record, damage, the end record")
{
    Clean();
    // The path is built directly, so the reads below see exactly the file that was written.
    const std::wstring path = JournalPath();
    // Two records, the second with non-ASCII characters, so that the encoding of wide text is
    // exercised too.
    WriteStored({L"D|C:\\one", L"F|C:\\one\\\u00e9t\u00e9.txt"});
    std::string bytes = Test::ReadFileBytes(path);
    // The file is exactly the concatenation of each record's encoded line, with no header or
    // trailer.
    CHECK(bytes == std::string(JournalFile::EncodeLine(L"D|C:\\one").c_str()) +
                       JournalFile::EncodeLine(L"F|C:\\one\\\u00e9t\u00e9.txt").c_str());
    // In an encoded line, eight bytes come first, then a space, the record's text and CR LF: bytes
    // 8 to 18 are " D|C:\one\r\n".
    CHECK(bytes.substr(8, 11) == " D|C:\\one\r\n");

    WWLib::WStringList records;
    // damaged starts true so the check below shows that Read clears it.
    bool damaged = true;
    // A power cut in the middle of the last record: the others stand.
    Test::WriteTextFile(path, bytes.substr(0, bytes.size() - 5));
    CHECK(JournalFile::Read(path.c_str(), records, damaged) == JournalFile::State::Unfinished);
    CHECK(records.size() == 1);
    CHECK_FALSE(damaged);

    // A changed byte in the first record: nothing after it is trusted, and
    // the damage is said.
    std::string changed = bytes;
    // Byte 12 is the ':' of "C:" in the first record (the record starts at byte 9), so the first
    // line no longer matches what precedes it.
    changed[12] = 'X';
    Test::WriteTextFile(path, changed);
    CHECK(JournalFile::Read(path.c_str(), records, damaged) == JournalFile::State::Unfinished);
    // Nothing is returned, not even the intact second record.
    CHECK(records.size() == 0);
    CHECK(damaged);

    // Ended, the installation registered: nothing to undo.
    Test::WriteTextFile(path, bytes + JournalFile::EncodeLine(L"E|").c_str());
    CHECK(JournalFile::Read(path.c_str(), records, damaged) == JournalFile::State::Ended);
    // Read still returns the two records of an ended journal, though Stored() would not.
    CHECK(records.size() == 2);
    // Registering the installation makes the ended journal a completed run's, which recovery
    // drops.
    Test::ScopedRegKey registered(HKEY_LOCAL_MACHINE, std::wstring(kUninstallKey) + L"\\" + kSite);
    registered.SetString(L"Version", L"5.18");
    Test::ConsoleCapture console;
    Test::RunMode mode(false);
    CHECK_FALSE(RecoverUnfinishedRun(kSite));
    CHECK(console.Lines().empty());
    CHECK(GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES);
    // After recovery the file is gone, so Read reports None.
    CHECK(JournalFile::Read(path.c_str(), records, damaged) == JournalFile::State::None);
}

TEST_CASE("the journal: entries it does not know, or that are damaged, are passed over")
{
    Clean();
    Test::TempDir root;
    // The file exists, so its F entry has something to undo.
    const std::wstring file = root.Path() + L"\\left.txt";
    Test::WriteTextFile(file, "x");
    // Besides the F entry: an unknown kind "Z", an "F" with no path, an empty entry, and an A
    // entry whose data is not hex.
    WriteStored({L"F|" + file, L"Z|" + root.Path(), L"F", L"", L"A|" + root.Path() + L"|not hex"});
    Test::ConsoleCapture console;
    Test::RunMode mode(false);
    TheInstallSettings().installDir = root.Path().c_str();
    CHECK(RecoverUnfinishedRun(kSite));
    // Reversed order: the A entry is tried and reports damaged data, the three malformed entries
    // add no lines, and the F entry removes the file.
    CHECK(console.Lines() == Lines{L"An earlier installation of Quendal-JournalTest did not finish; undoing what it "
                                   L"changed",
                                   L"Rollback: restoring the previous access control of " + root.Path(),
                                   L"Restoring access control failed: the stored access control list is damaged",
                                   L"Rollback: removing previously created " + file});
    CHECK_FALSE(PathExists(file.c_str()));
    // The failed A entry leaves the folder as it was.
    CHECK(IsDirectory(root.Path().c_str()));
    // Nothing is left recorded, so the malformed entries are dropped rather than kept for another
    // run.
    CHECK(Stored().empty());
}

TEST_CASE("the journal: one that an earlier version kept in the site's key is carried out and removed")
{
    Clean();
    Test::TempDir root;
    const std::wstring file = root.Path() + L"\\old.txt";
    Test::WriteTextFile(file, "x");
    // The legacy list begins with a K record naming the site, followed by the change to undo.
    WriteLegacy({L"K|Quendal-JournalTest", L"F|" + file});
    Test::ConsoleCapture console;
    Test::RunMode mode(false);
    TheInstallSettings().installDir = root.Path().c_str();
    // The registry form is read when no journal file exists, and produces the same messages.
    CHECK(RecoverUnfinishedRun(kSite));
    CHECK(console.Lines() == Lines{L"An earlier installation of Quendal-JournalTest did not finish; undoing what it "
                                   L"changed",
                                   L"Rollback: removing previously created " + file});
    CHECK_FALSE(PathExists(file.c_str()));
    // The key was made for that journal: it goes with it.
    CHECK_FALSE(Test::KeyExists(HKEY_LOCAL_MACHINE, kSiteKey));
    // With the key gone there is nothing left to recover.
    CHECK_FALSE(RecoverUnfinishedRun(kSite));
}

TEST_CASE("the journal: what a recovery cannot undo stays recorded, through the next run, until it is undone")
{
    Clean();
    // Two temporary folders: root is the site, other lies outside it.
    Test::TempDir root, other;
    // A file outside the site, which recovery must leave.
    const std::wstring elsewhere = other.Path() + L"\\Quendal.exe";
    Test::WriteTextFile(elsewhere, "x");
    // A folder of the site that someone replaced with a link to another.
    const std::wstring target = other.Path() + L"\\target", link = root.Path() + L"\\linked";
    REQUIRE(CreateDirectoryW(target.c_str(), nullptr));
    Test::WriteTextFile(target + L"\\keep.txt", "keep");
    // The link sits in the site, so its own path passes the site check; only what lies behind it
    // belongs elsewhere.
    Test::MakeLink(target, link);
    // Recovery takes these last first: elsewhere, then keep.txt through the link, then the link's
    // folder.
    WriteStored({L"D|" + link, L"F|" + link + L"\\keep.txt", L"F|" + elsewhere});

    Test::RunMode mode(false);
    TheInstallSettings().installDir = root.Path().c_str();
    {
        Test::ConsoleCapture console;
        CHECK(RecoverUnfinishedRun(kSite));
        const Lines lines = console.Lines();
        // The header, three per-entry lines, at least one line for the directory entry, and the
        // summary.
        REQUIRE(lines.size() >= 5);
        CHECK(lines[1] == L"Skipped, outside the site: F|" + elsewhere);
        CHECK(lines[2] == L"Rollback: removing previously created " + link + L"\\keep.txt");
        CHECK(lines[3] == L"Left " + link + L"\\keep.txt: it is reached through a link");
        // The count is all three entries: none of them was undone.
        CHECK(lines.back() == L"3 change(s) of the earlier installation of Quendal-JournalTest were not undone; they "
                              L"stay recorded for the next run");
    }
    // keep.txt was not removed through the link, though a removal was attempted and reported.
    CHECK(Test::ReadFileBytes(target + L"\\keep.txt") == "keep");
    CHECK(PathExists(elsewhere.c_str()));
    // All three stay recorded, in their original order.
    CHECK(Stored() == Lines{L"D|" + link, L"F|" + link + L"\\keep.txt", L"F|" + elsewhere});

    // This run's own journal begins with them; its rollback keeps them...
    {
        Test::ConsoleCapture console;
        InstallJournal journal(kSite);
        // The run's journal starts with the three carried entries, then records its own directory.
        MakeInstallDir dir((root.Path() + L"\\new").c_str(), nullptr, 0);
        // Four entries: the three carried over and the new directory.
        CHECK(Stored().size() == 4);
    }
    // Rolling back removes this run's own entry and leaves the carried ones.
    CHECK(Stored() == Lines{L"D|" + link, L"F|" + link + L"\\keep.txt", L"F|" + elsewhere});
    // ... and its completion keeps what lies outside it: the rest it replaced.
    {
        Test::ConsoleCapture console;
        InstallJournal journal(kSite);
        // Committing a run whose site is root drops the carried entries inside root (the two
        // through the link) and keeps the one outside it.
        journal.Commit();
    }
    CHECK(Stored() == Lines{L"F|" + elsewhere});

    // A later run for the other folder undoes it, and the journal goes.
    TheInstallSettings().installDir = other.Path().c_str();
    {
        Test::ConsoleCapture console;
        CHECK(RecoverUnfinishedRun(kSite));
    }
    CHECK_FALSE(PathExists(elsewhere.c_str()));
    // With its last entry undone, the journal file is deleted.
    CHECK(GetFileAttributesW(JournalPath().c_str()) == INVALID_FILE_ATTRIBUTES);
    Test::RemoveLink(link);
    // The link is removed by the case, and the file behind it is unchanged.
    CHECK(Test::ReadFileBytes(target + L"\\keep.txt") == "keep");
}

TEST_CASE("the journal: the server's folder loses only the unchanged files its command made")
{
    Clean();
    Test::TempDir root;
    const std::wstring config = root.Path() + L"\\Config";
    REQUIRE(CreateDirectoryW(config.c_str(), nullptr));
    // Three files of the server's folder: one the earlier run wrote and nobody changed, one it
    // wrote and that was changed later, and one it never wrote.
    const std::wstring made = config + L"\\Quendal-Settings.qst", changed = config + L"\\Quendal.log",
                       added = config + L"\\hostkey";
    Test::WriteTextFile(made, "settings");
    Test::WriteTextFile(changed, "log");
    // T names the server's folder; each W entry carries the stamp of its file as it was when
    // written, for comparison at recovery time.
    WriteStored({L"T|" + config, L"W|" + made + L"|" + Test::W(UndoFile::Stamp(made.c_str())),
                 L"W|" + changed + L"|" + Test::W(UndoFile::Stamp(changed.c_str()))});
    // Since then, the administrator's own.
    Test::WriteTextFile(changed, "log and more");
    Test::WriteTextFile(added, "key");

    Test::ConsoleCapture console;
    Test::RunMode mode(false);
    TheInstallSettings().installDir = root.Path().c_str();
    CHECK(RecoverUnfinishedRun(kSite));
    // Reversed order: the changed log is kept, the unchanged settings file is removed, and the
    // folder is kept because files remain in it that no W entry names.
    CHECK(console.Lines() ==
          Lines{L"An earlier installation of Quendal-JournalTest did not finish; undoing what it changed",
                L"Kept " + changed + L": it changed since the earlier installation wrote it",
                L"Rollback: removing previously created " + made,
                L"Kept " + config + L": it holds files that the earlier installation did not write"});
    CHECK_FALSE(PathExists(made.c_str()));
    CHECK(Test::ReadFileBytes(changed) == "log and more");
    CHECK(Test::ReadFileBytes(added) == "key");
    // The kept files are not left recorded.
    CHECK(Stored().empty());

    // Once they are gone too, so is the folder.
    DeleteFileW(changed.c_str());
    DeleteFileW(added.c_str());
    // The folder is now empty, so the T entry alone removes it.
    WriteStored({L"T|" + config});
    CHECK(RecoverUnfinishedRun(kSite));
    CHECK_FALSE(PathExists(config.c_str()));
}

TEST_CASE("the journal: actions outside the site and the directory of this run are said and left")
{
    Clean();
    // victim lies outside the site, site is the installation folder.
    Test::TempDir victim, site;
    const std::wstring bait = victim.Path() + L"\\keep.txt", marker = victim.Path() + L"\\marker.exe";
    Test::WriteTextFile(bait, "keep");
    // The test's own executable is copied so that the C and S entries name a real program.
    REQUIRE(CopyFileW((Test::OwnDirectory() + L"\\test_steps.exe").c_str(), marker.c_str(), FALSE));
    // The value "1" with its NUL is two wide characters, hence 4 bytes.
    REQUIRE(RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Victim", L"Keep", REG_SZ, L"1", 4) == ERROR_SUCCESS);
    // One entry of each kind, each naming something outside the site or not the site's own;
    // recovery must pass over all fifteen.
    const std::vector<std::wstring> outside = {
        L"F|" + bait,
        L"P|" + bait,
        L"T|" + victim.Path(),
        L"D|" + victim.Path(),
        L"A|" + victim.Path() + L"|00",
        L"L|" + bait,
        L"C|" + marker,
        L"S|Quendal-JournalTest|" + marker,
        L"S|Spooler|" + site.Path() + L"\\Quendal.exe",
        L"U|SOFTWARE\\Victim",
        L"R|SOFTWARE\\Victim",
        L"K|Quendal-Other",
        // The new files' folder only right in the site's folder, by its name.
        L"N|" + victim.Path() + L"\\Quendal staged-1",
        L"N|" + site.Path() + L"\\Config",
        L"N|" + site.Path() + L"\\Config\\Quendal staged-1",
    };
    // The staged folders exist and hold a file, so an attempted removal would show in the checks
    // below.
    REQUIRE(CreateDirectoryW((victim.Path() + L"\\Quendal staged-1").c_str(), nullptr));
    REQUIRE(CreateDirectoryW((site.Path() + L"\\Config").c_str(), nullptr));
    REQUIRE(CreateDirectoryW((site.Path() + L"\\Config\\Quendal staged-1").c_str(), nullptr));
    Test::WriteTextFile(victim.Path() + L"\\Quendal staged-1\\keep.txt", "keep");
    Test::WriteTextFile(site.Path() + L"\\Config\\Quendal staged-1\\keep.txt", "keep");
    // These are the only entries in the journal.
    WriteStored(outside);
    Test::ConsoleCapture console;
    Test::RunMode mode(false);
    TheInstallSettings().installDir = site.Path().c_str();
    CHECK(RecoverUnfinishedRun(kSite));
    // The expected lines are built from the entries in reverse, as recovery takes them.
    Lines expected{L"An earlier installation of Quendal-JournalTest did not finish; undoing what it changed"};
    for (auto it = outside.rbegin(); it != outside.rend(); ++it) {
        std::wstring entry = *it;
        // The second '|', searched from index 2, ends the part a message shows: "S|Spooler|<path>"
        // gives "S|Spooler", and "F|<path>" has no second bar, so npos keeps the whole entry.
        std::size_t bar = entry.find(L'|', 2);
        expected.push_back(L"Skipped, outside the site: " + entry.substr(0, bar));
    }
    // Fifteen is the number of entries in outside.
    expected.push_back(L"15 change(s) of the earlier installation of Quendal-JournalTest were not undone; they stay "
                       L"recorded for the next run");
    // The console text is joined into one string so a failing check prints it.
    std::wstring got;
    for (const std::wstring& line : console.Lines())
        got += line + L"\n";
    const std::string lines = Test::Narrow(got);
    CAPTURE(lines);
    // Every entry is said as skipped and nothing else happens.
    CHECK(console.Lines() == expected);
    CHECK(PathExists(bait.c_str()));
    CHECK(PathExists(marker.c_str()));
    CHECK(PathExists((victim.Path() + L"\\Quendal staged-1\\keep.txt").c_str()));
    CHECK(PathExists((site.Path() + L"\\Config\\Quendal staged-1\\keep.txt").c_str()));
    CHECK(Test::KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Victim"));
    // Left for a run whose site they are, or the uninstaller.
    CHECK(Stored() == outside);
    // The test's key is removed by hand, since recovery left it.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Victim");
    Clean();
}

TEST_CASE("the journal: the new files a killed upgrade wrote beside its site go, never through a link")
{
    Clean();
    Test::TempDir site, victim;
    Test::WriteTextFile(victim.Path() + L"\\data.db", "someone else's");
    // The staged folder sits right in the site's folder and has a name in the form the N rule
    // accepts.
    const std::wstring staged = site.Path() + L"\\Quendal staged-1A2B3C4D";
    REQUIRE(CreateDirectoryW(staged.c_str(), nullptr));
    REQUIRE(CreateDirectoryW((staged + L"\\TermInfo").c_str(), nullptr));
    Test::WriteTextFile(staged + L"\\Quendal.exe", "new");
    Test::WriteTextFile(staged + L"\\TermInfo\\ansi", "new");
    // A link inside the staged folder points to the victim's folder, whose file must survive the
    // removal.
    Test::MakeLink(victim.Path(), staged + L"\\linked");
    // Killed before the second folder was made, or after its files were
    // moved into place and it went.
    WriteStored({L"N|" + staged, L"N|" + site.Path() + L"\\Quendal staged-00000000"});
    Test::ConsoleCapture console;
    Test::RunMode mode(false);
    TheInstallSettings().installDir = site.Path().c_str();
    CHECK(RecoverUnfinishedRun(kSite));
    const Lines lines = console.Lines();
    REQUIRE(lines.size() >= 2);
    CHECK(lines[1] == L"Rollback: removing the new files written beside the installation in " + staged);
    CHECK_FALSE(PathExists((staged + L"\\Quendal.exe").c_str()));
    CHECK_FALSE(PathExists((staged + L"\\TermInfo").c_str()));
    // The victim's file is untouched: the link was not entered.
    CHECK(Test::ReadFileBytes(victim.Path() + L"\\data.db") == "someone else's");
    // When the link is still there, it is removed here, so the temporary folders can go; otherwise
    // the staged folder must be gone altogether.
    if (GetFileAttributesW((staged + L"\\linked").c_str()) != INVALID_FILE_ATTRIBUTES)
        Test::RemoveLink(staged + L"\\linked"); // Wine cannot remove it itself
    else
        CHECK_FALSE(PathExists(staged.c_str()));
    CHECK(Stored().empty());
    // Pending restart operations are cleared before the case ends.
    Test::ClearPendingRestartOperations();
    Clean();
}

TEST_CASE("security descriptors as the journal stores them")
{
    PSECURITY_DESCRIPTOR sd = nullptr;
    ULONG size = 0;
    // A protected DACL granting full access to SYSTEM and to Administrators, as a plain example
    // descriptor.
    REQUIRE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", SDDL_REVISION_1,
                                                                 &sd, &size));
    const WString text = UndoSecurity::Encode(sd, size);
    // Encode writes two characters per byte.
    CHECK(text.size() == size * 2);
    NoCrtDataVect<std::uint8_t> back;
    // Decoding gives back exactly the original bytes.
    REQUIRE(UndoSecurity::Decode(text, back));
    REQUIRE(back.size() == size);
    CHECK(memcmp(back.data(), sd, size) == 0);
    LocalFree(sd);

    // Empty text is refused rather than decoded into an empty descriptor.
    CHECK_FALSE(UndoSecurity::Decode(L"", back));
    CHECK_FALSE(UndoSecurity::Decode(text.substr(0, text.size() - 1), back)); // odd
    CHECK_FALSE(UndoSecurity::Decode(text.substr(0, text.size() - 2), back)); // one byte short
    // A character that is not hex is refused.
    CHECK_FALSE(UndoSecurity::Decode(L"0G", back));
    // Valid hex that is not a well-formed descriptor is refused.
    CHECK_FALSE(UndoSecurity::Decode(L"0011223344", back)); // hex, but no descriptor
    // Offsets that point past the bytes, which the system's checks would follow.
    CHECK_FALSE(UndoSecurity::Decode(L"010004800000000000000000000000001400000002000800", back)); // a DACL cut short
    CHECK_FALSE(UndoSecurity::Decode(L"0100048000000000000000000000000014000000020000010000000000", back)); // a DACL too long
    CHECK_FALSE(UndoSecurity::Decode(L"01000480FF000000000000000000000000000000", back)); // the owner beyond the end
}

TEST_CASE("the server's folder, rolled back by its own run, is emptied without entering a link")
{
    // root is the site and victim the folder a link points to.
    Test::TempDir root, victim;
    Test::WriteTextFile(victim.Path() + L"\\data.db", "someone else's");
    const std::wstring config = root.Path() + L"\\Config";
    REQUIRE(CreateDirectoryW(config.c_str(), nullptr));
    Test::WriteTextFile(config + L"\\Quendal-Settings.qst", "settings");
    // A link inside the server's folder that leads to another folder.
    Test::MakeLink(victim.Path(), config + L"\\linked");
    Test::ConsoleCapture console;
    Test::RunMode mode(false);
    TheInstallSettings().installDir = root.Path().c_str();
    // RemoveServerData is called directly, as a run's own rollback of the folder would.
    UndoFile::RemoveServerData(config.c_str());
    // The victim's file is unchanged: removal did not go through the link.
    CHECK(Test::ReadFileBytes(victim.Path() + L"\\data.db") == "someone else's");
    CHECK_FALSE(PathExists((config + L"\\Quendal-Settings.qst").c_str()));
    // When the link is still there, it is removed by the case.
    if (GetFileAttributesW((config + L"\\linked").c_str()) != INVALID_FILE_ATTRIBUTES)
        Test::RemoveLink(config + L"\\linked"); // Wine cannot remove it itself
    Test::ClearPendingRestartOperations();
}

TEST_CASE("the journal: an older uninstall entry that a killed run had replaced comes back")
{
    Clean();
    // The uninstall entry of this site: an older one exists first.
    const std::wstring entry = std::wstring(kUninstallKey) + L"\\" + kSite;
    Test::ScopedRegKey older(HKEY_LOCAL_MACHINE, entry);
    older.SetString(L"DisplayName", L"an older installation");
    older.SetDword(L"NoModify", 1);
    // The saved form of the entry as it is now, with both values.
    const WString saved = UndoRegistry::SavedEntry(entry.c_str());
    // Killed after the old entry went and before the new one was whole.
    WriteStored({L"U|" + entry + L"|" + Test::W(saved)});
    // Deleting the entry stands for the killed run having removed it.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, entry.c_str());
    Test::TempDir root;
    Test::ConsoleCapture console;
    Test::RunMode mode(false);
    TheInstallSettings().installDir = root.Path().c_str();
    CHECK(RecoverUnfinishedRun(kSite));
    // Recovery wrote the older entry back from the record.
    CHECK(Test::RegString(HKEY_LOCAL_MACHINE, entry, L"DisplayName") == L"an older installation");
    CHECK(Stored().empty());
}

TEST_CASE("the journal: what the previous installation's uninstaller left when the run was killed goes")
{
    Clean();
    Test::TempDir root, other;
    // dir is the site, and outside is a file outside it that the parameters also name.
    const std::wstring dir = root.Path(), outside = other.Path() + L"\\keep.txt";
    REQUIRE(CreateDirectoryW((dir + L"\\TermInfo").c_str(), nullptr));
    Test::WriteTextFile(dir + L"\\TermInfo\\dumb", "old");
    Test::WriteTextFile(dir + L"\\Quendal.exe", "old");
    Test::WriteTextFile(outside, "keep");
    // The uninstaller had removed its entry and some of its files.
    const std::wstring params = L" -feedback=yes \"-workDir=" + dir + L"\" \"-delFile=" + dir + L"\\uninst.exe\" \"-delFile=" +
                                dir + L"\\Quendal.exe\" \"-delFile=" + dir + L"\\TermInfo\\dumb\" \"-delFile=" + outside +
                                L"\" \"-delDir=" + dir + L"\" \"-delDir=" + dir + L"\\TermInfo\"";
    // The O record names the site's folder and the parameters the previous installation's
    // uninstaller was started with.
    WriteStored({L"O|" + dir + L"|" + params});
    // Its entry is still there (the uninstaller had not reached it), and
    // another site's that lists the same folder is not its.
    const std::wstring entry = std::wstring(kUninstallKey) + L"\\" + kSite, otherEntry = entry + L"-Other";
    // Two entries with the same parameters: only the one under this site's name may be removed.
    Test::ScopedRegKey registered(HKEY_LOCAL_MACHINE, entry), unrelated(HKEY_LOCAL_MACHINE, otherEntry);
    registered.SetString(L"UninstallParam", params);
    unrelated.SetString(L"UninstallParam", params);
    Test::ConsoleCapture console;
    Test::RunMode mode(false);
    TheInstallSettings().installDir = dir.c_str();
    CHECK(RecoverUnfinishedRun(kSite));
    CHECK_FALSE(Test::KeyExists(HKEY_LOCAL_MACHINE, entry));
    CHECK(Test::KeyExists(HKEY_LOCAL_MACHINE, otherEntry));
    // The entry goes first, then the listed files that exist; uninst.exe is absent and the outside
    // file is passed over, so neither has a line.
    CHECK(console.Lines() == Lines{L"An earlier installation of Quendal-JournalTest did not finish; undoing what it "
                                   L"changed",
                                   L"Rollback: removing the previous installation's uninstall entry",
                                   L"Rollback: removing the previous installation's " + dir + L"\\Quendal.exe",
                                   L"Rollback: removing the previous installation's " + dir + L"\\TermInfo\\dumb"});
    // TermInfo, emptied, goes with its -delDir entry; the site's folder stays.
    CHECK_FALSE(PathExists((dir + L"\\TermInfo").c_str()));
    CHECK(IsDirectory(dir.c_str())); // the run's own folder, made by the test
    CHECK(Test::ReadFileBytes(outside) == "keep");
    CHECK(Stored().empty());
}

namespace {

// A descriptor from its SDDL text, freed with the holder.
struct Sddl {
    // Converts SDDL text, ending the case when the text is invalid; the size is not asked for.
    explicit Sddl(const wchar_t* text)
    {
        REQUIRE(ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &sd, nullptr));
    }
    ~Sddl() { LocalFree(sd); }
    // Copying is deleted so the descriptor is freed only once.
    Sddl(const Sddl&) = delete;
    Sddl& operator=(const Sddl&) = delete;
    PSECURITY_DESCRIPTOR sd = nullptr;
};

// Reads the owner and DACL of a real folder and returns what Distrust says against them, an empty
// string when it raises no objection.
std::wstring DistrustOfFolder(const std::wstring& dir)
{
    PSECURITY_DESCRIPTOR sd = nullptr;
    REQUIRE(GetNamedSecurityInfoW(dir.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, nullptr, nullptr, &sd) == ERROR_SUCCESS);
    std::wstring reason = Test::W(WWLib::AdministratorsFolder::Distrust(sd));
    // GetNamedSecurityInfoW's descriptor is freed with LocalFree once the reason is copied.
    LocalFree(sd);
    return reason;
}

// The folders a planted journal folder was moved to, by their names.
std::vector<std::wstring> MovedAside()
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    // The pattern is the journal folder's path followed by " (", which matches only folders moved
    // aside under names such as "... (not the installer's 1)".
    HANDLE find = FindFirstFileW((JournalFolderPath() + L" (*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do
            names.push_back(found.cFileName);
        while (FindNextFileW(find, &found));
        FindClose(find);
    }
    return names;
}

} // namespace

TEST_CASE("the journal's folder: only the installer's own is read or written; a planted one goes aside, kept")
{
    // Whose folder it is, as the descriptor says. Wine keeps no owner of its
    // own (every file reads back as the user's), so the owner rule is shown
    // on descriptors here; the lists are read back from real folders below.
    struct Row {
        const wchar_t* sddl;
        const wchar_t* distrust;
    };
    // Each row is a descriptor and the reason Distrust must give; an empty reason means no
    // objection.
    const Row rows[] = {
        {L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", L""},
        {L"O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(D;;FA;;;WD)", L""},
        {L"O:S-1-5-21-1-2-3-1001D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", L"its owner is not an administrator"},
        {L"O:BUD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", L"its owner is not an administrator"},
        {L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;WD)", L"others than administrators may change it"},
        // What a folder under ProgramData inherits: users may add folders,
        // and what they add is their own.
        {L"O:BAD:(A;;0x4;;;BU)(A;OICIIO;FA;;;CO)(A;;FA;;;BA)", L"others than administrators may change it"},
        {L"O:BAD:(A;OICIIO;FA;;;CO)(A;;FA;;;BA)", L"others than administrators may change it"},
        {L"O:BAD:(A;;WD;;;AU)(A;;FA;;;BA)", L"others than administrators may change it"},
        {L"O:BAD:(A;;0x10000;;;BU)(A;;FA;;;BA)", L"others than administrators may change it"}, // DELETE
    };
    // CAPTURE names the row when a check fails.
    for (const Row& row : rows) {
        CAPTURE(Test::Narrow(row.sddl));
        Sddl sd(row.sddl);
        CHECK(Test::W(WWLib::AdministratorsFolder::Distrust(sd.sd)) == row.distrust);
    }
    {
        // admins must outlive open, since the descriptor refers to it rather than holding its own
        // copy.
        const Sid admins = Sid::Administrators(); // the descriptor points at it
        SecurityDescriptor open;
        open.SetOwner(admins);
        // A null DACL grants everyone every access, which Distrust reports on its own terms.
        open.SetDacl(nullptr);
        CHECK(Test::W(WWLib::AdministratorsFolder::Distrust(open.Get())) == L"anyone may change it");
    }
    // What the installer makes its folder with passes its own rule, with
    // Administrators as the owner.
    {
        // The descriptor the installer creates its folder with must pass its own rule.
        WWLib::AdministratorsFolder::Security security;
        CHECK(WWLib::AdministratorsFolder::Distrust(security.sd.Get()).empty());
        PSID owner = nullptr;
        BOOL defaulted = TRUE;
        REQUIRE(GetSecurityDescriptorOwner(security.sd.Get(), &owner, &defaulted));
        CHECK(Sid::Administrators().Equals(owner));
    }

    Clean();
    const std::wstring folder = JournalFolderPath();
    // Removing the folder lets this case make it planted from scratch.
    Test::DeleteTree(folder); // what the cases before left of it
    REQUIRE(GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES);
    // No earlier moved-aside folder may remain, since counts below assume none.
    REQUIRE(MovedAside().empty());
    Test::TempDir user(L"Public"), site;
    const std::wstring bait = site.Path() + L"\\bait.txt";
    Test::WriteTextFile(bait, "the user's");
    // A journal as a user would plant it: valid records naming what the
    // user wants deleted.
    const AString planted = JournalFile::EncodeLine(WString((L"F|" + bait).c_str()));
    const std::string plantedBytes(planted.c_str(), planted.size());
    TheInstallSettings().installDir = site.Path().c_str();
    Test::RunMode mode(false);

    // Each plant makes a hostile journal folder, removes it afterwards, and gives the reason
    // expected in messages; link marks the plant that is a link.
    struct Plant {
        const char* name;
        std::function<void()> make;
        std::function<void()> remove;
        const wchar_t* distrust;
        bool link;
    };
    const Plant plants[] = {
        {"a link to a user's folder",
         [&] {
             Test::WriteTextFile(user.Path() + L"\\Quendal-JournalTest.journal", plantedBytes);
             // The journal folder itself becomes a link to a user's folder that holds the planted
             // journal.
             Test::MakeLink(user.Path(), folder);
         },
         [&] {
             // The link may have been moved aside under a new name; each moved-aside entry is
             // removed as a link.
             for (const std::wstring& name : MovedAside())
                 Test::RemoveLink(folder.substr(0, folder.rfind(L'\\') + 1) + name);
             if (WWLib::IsReparsePoint(folder.c_str()))
                 Test::RemoveLink(folder);
         },
         L"it is a link", true},
        {"a folder that lets everyone write",
         [&] {
             // A real folder whose DACL is replaced so that everyone may change it.
             REQUIRE(CreateDirectoryW(folder.c_str(), nullptr));
             Sddl everyone(L"D:P(A;OICI;FA;;;WD)");
             BOOL present = FALSE, defaulted = FALSE;
             PACL dacl = nullptr;
             REQUIRE(GetSecurityDescriptorDacl(everyone.sd, &present, &dacl, &defaulted));
             // Only the DACL is set; const_cast is needed because the function takes a non-const
             // path.
             REQUIRE(SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
                                           DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
                                           nullptr) == ERROR_SUCCESS);
             Test::WriteTextFile(folder + L"\\Quendal-JournalTest.journal", plantedBytes);
         },
         [&] {
             // The moved-aside copy is a real folder, so it is deleted with its contents.
             for (const std::wstring& name : MovedAside())
                 Test::DeleteTree(folder.substr(0, folder.rfind(L'\\') + 1) + name);
         },
         L"others than administrators may change it", false},
    };
    // For each plant: make it, show that recovery will not read it, then show what writing a
    // journal does to it.
    for (const Plant& plant : plants) {
        CAPTURE(plant.name);
        plant.make();
        // The reason text both the read and the write messages quote.
        const std::wstring refused = L"The folder '" + folder + L"' is not the installer's own (" + plant.distrust +
                                     L")";
        Test::ConsoleCapture console;
        // Read as the next run reads it: passed over, nothing undone.
        CHECK_FALSE(RecoverUnfinishedRun(kSite));
        CHECK(console.Lines() ==
              Lines{L"Warning: the installation journal cannot be read (" + refused + L"); it is passed over"});
        CHECK(Test::ReadFileBytes(bait) == "the user's");
        // Written by the run: the planted folder goes aside, whole, and the
        // journal is the installer's own, in a folder of its own.
        console.Clear();
        // Checked while the journal is still open, when the folder it wrote in exists.
        bool ownFolder = false;
        {
            InstallJournal journal(kSite);
            InstallJournal::Record(UndoKind::File, (site.Path() + L"\\a.txt").c_str());
            ownFolder = !WWLib::IsReparsePoint(folder.c_str()) && DistrustOfFolder(folder).empty();
        }
        // The planted journal stays where it was placed: in the user's folder behind the link, or
        // in the folder moved aside.
        const std::wstring planted = (plant.link ? user.Path() : folder + L" (not the installer's 1)") +
                                     L"\\Quendal-JournalTest.journal";
        const std::vector<std::wstring> aside = MovedAside();
        // When a link could not be moved aside, the run continues without a journal and the link
        // stays in place.
        if (plant.link && aside.empty()) {
            // Wine moves what a link points at, not the link: that goes
            // back, and the run goes on without a journal.
            CHECK(console.Lines() == Lines{L"Warning: the installation journal cannot be written (" + refused +
                                           L" and cannot be moved aside: the system moves what the link points "
                                           L"at); an interrupted installation cannot be undone by the next run"});
            CHECK_FALSE(ownFolder);
            CHECK(WWLib::IsReparsePoint(folder.c_str()));
        } else {
            // Otherwise exactly one folder was moved aside, with the first numbered name.
            REQUIRE(aside.size() == 1);
            CHECK(aside[0] == L"Korvane Quendal Setup (not the installer's 1)");
            CHECK(console.Lines() == Lines{L"Warning: the folder '" + folder + L"' is not the installer's own (" +
                                           plant.distrust + L"); it was moved to '" + folder +
                                           L" (not the installer's 1)', and the installer makes its own"});
            CHECK(ownFolder);
        }
        // The planted journal is kept byte for byte, and bait was never deleted.
        CHECK(Test::ReadFileBytes(planted) == plantedBytes);
        CHECK(Test::ReadFileBytes(bait) == "the user's");
        plant.remove();
        // The folder the run made is removed so the next plant starts from none.
        Test::DeleteTree(folder);
    }
    CHECK(MovedAside().empty());
    Test::DeleteTree(user.Path() + L"\\Quendal-JournalTest.journal");
}

TEST_CASE("the journal file: a link in the installer's own folder is neither followed, read nor emptied")
{
    Clean();
    Test::TempDir user, site;
    const std::wstring target = user.Path() + L"\\the user's.txt";
    Test::WriteTextFile(target, "the user's");
    // Asking for the path is enough to make the installer's folder, so the link goes inside a
    // folder that itself passes.
    const std::wstring journal = Test::W(JournalPathOf(kSite)); // makes the installer's folder
    // The journal's own path becomes a link to a user's file.
    Test::MakeLink(target, journal);
    TheInstallSettings().installDir = site.Path().c_str();
    Test::RunMode mode(false);
    Test::ConsoleCapture console;
    // The link is refused for reading: no recovery.
    CHECK_FALSE(RecoverUnfinishedRun(kSite));
    {
        // Writing is refused too; the run goes on without a journal.
        InstallJournal opened(kSite);
        InstallJournal::Record(UndoKind::File, (site.Path() + L"\\a.txt").c_str());
    }
    const std::wstring refused = L"The journal '" + journal + L"' is a link";
    CHECK(console.Lines() ==
          Lines{L"Warning: the installation journal cannot be read (" + refused + L"); it is passed over",
                L"Warning: the installation journal cannot be written (" + refused +
                    L"); an interrupted installation cannot be undone by the next run"});
    // The user's file was neither read as a journal nor emptied by the write.
    CHECK(Test::ReadFileBytes(target) == "the user's");
    Test::RemoveLink(journal);
    Clean();
}

TEST_CASE("the journal: a killed upgrade's kept installation comes back as it was, or stays recorded")
{
    // Each case says what the uninstaller had removed and whether the installation comes back
    // whole.
    struct Case {
        const char* name;
        // What the previous uninstaller had done when the run was killed.
        std::function<void(const std::wstring& dir)> removed;
        bool whole; // all of it back, nothing left recorded
    };
    // The three cases cover: nothing removed, files and a folder removed, and a file replaced by
    // someone else's.
    const Case cases[] = {
        {"nothing yet: only the second names go", [](const std::wstring&) {}, true},
        {"its files and a folder removed: they come back",
         [](const std::wstring& dir) {
             REQUIRE(DeleteFileW((dir + L"\\Quendal.exe").c_str()));
             REQUIRE(DeleteFileW((dir + L"\\ReadMe.txt").c_str()));
             REQUIRE(DeleteFileW((dir + L"\\TermInfo\\dumb").c_str()));
             REQUIRE(RemoveDirectoryW((dir + L"\\TermInfo").c_str()));
         },
         true},
        // Someone else's file where the old one was is never overwritten.
        {"another file in a file's place: that one stays recorded",
         [](const std::wstring& dir) {
             REQUIRE(DeleteFileW((dir + L"\\ReadMe.txt").c_str()));
             Test::WriteTextFile(dir + L"\\ReadMe.txt", "someone else's");
         },
         false},
    };
    // Each case starts clean with its own temporary site, entry and journal.
    for (const Case& c : cases) {
        const std::string name = c.name;
        CAPTURE(name);
        Clean();
        Test::TempDir root;
        const std::wstring dir = root.Path();
        REQUIRE(CreateDirectoryW((dir + L"\\TermInfo").c_str(), nullptr));
        Test::WriteTextFile(dir + L"\\TermInfo\\dumb", "terminal");
        Test::WriteTextFile(dir + L"\\Quendal.exe", "program");
        Test::WriteTextFile(dir + L"\\ReadMe.txt", "edited by the administrator");
        // The uninstall parameters list the site's files and folders, as in the previous
        // installation's entry.
        const std::wstring params = L" -feedback=yes \"-workDir=" + dir + L"\" \"-delDir=" + dir + L"\" \"-delDir=" +
                                    dir + L"\\TermInfo\" \"-delFile=" + dir + L"\\Quendal.exe\" \"-delFile=" + dir +
                                    L"\\ReadMe.txt\" \"-delFile=" + dir + L"\\TermInfo\\dumb\"";
        const std::wstring entry = std::wstring(kUninstallKey) + L"\\" + kSite;
        Test::ScopedRegKey registered(HKEY_LOCAL_MACHINE, entry);
        registered.SetString(L"UninstallParam", params);
        registered.SetString(L"DisplayName", L"Korvane Quendal-JournalTest 5.18 (remove only)");
        Test::ConsoleCapture console;
        {
            // Kept, then killed while its uninstaller worked: nothing undone.
            Test::RunMode leftInPlace(false, false, true);
            TheInstallSettings().installDir = dir.c_str();
            InstallJournal journal(kSite);
            KeptInstallation kept;
            // The kept installation is recorded in the open journal; the scope ends as if the run
            // were killed, so nothing is undone.
            kept.Keep(kSite, dir.c_str(), params.c_str(), false);
            REQUIRE(kept.Kept());
            // The case's removals stand for what the uninstaller did before the kill.
            c.removed(dir);
            // The uninstall entry was removed as well.
            REQUIRE(RegDeleteTreeW(HKEY_LOCAL_MACHINE, entry.c_str()) == ERROR_SUCCESS);
        }
        Test::RunMode mode(false);
        TheInstallSettings().installDir = dir.c_str();
        // Recovery brings the files and the entry back from what was kept.
        CHECK(RecoverUnfinishedRun(kSite));
        std::string said;
        for (const std::wstring& line : console.Lines())
            said += Test::Narrow(line) + "\n";
        CAPTURE(said);
        CHECK(Test::ReadFileBytes(dir + L"\\Quendal.exe") == "program");
        CHECK(Test::ReadFileBytes(dir + L"\\TermInfo\\dumb") == "terminal");
        CHECK(Test::RegString(HKEY_LOCAL_MACHINE, entry, L"UninstallParam") == params);
        CHECK(Test::RegString(HKEY_LOCAL_MACHINE, entry, L"DisplayName") ==
              L"Korvane Quendal-JournalTest 5.18 (remove only)");
        // The second names: gone once everything is back.
        WIN32_FIND_DATAW fd;
        // Searches for any remaining second name in the site; only whether one is found matters,
        // so the handle is closed at once.
        HANDLE find = FindFirstFileW((dir + L"\\Quendal previous-*").c_str(), &fd);
        if (find != INVALID_HANDLE_VALUE)
            FindClose(find);
        // When whole, even the administrator's edits come back and nothing stays recorded.
        if (c.whole) {
            CHECK(Test::ReadFileBytes(dir + L"\\ReadMe.txt") == "edited by the administrator");
            CHECK(find == INVALID_HANDLE_VALUE);
            CHECK(Stored().empty());
        } else {
            // Otherwise the other file is left in place, the case says so, and exactly one B
            // record stays for it.
            CHECK(Test::ReadFileBytes(dir + L"\\ReadMe.txt") == "someone else's");
            const Lines said = console.Lines();
            CHECK(std::find(said.begin(), said.end(),
                            L"Rollback: the previous installation's " + dir +
                                L"\\ReadMe.txt is not put back: another file stands there") != said.end());
            const std::vector<std::wstring> left = Stored();
            CHECK(std::count_if(left.begin(), left.end(),
                                [](const std::wstring& e) { return e.rfind(L"B|", 0) == 0; }) == 1);
        }
        // The entry written back is removed before the next case.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, entry.c_str());
        Clean();
    }
}

// A keep that fails at its second file is forced past (-force): its kept
// names go, the uninstaller removes the entry and the files, and the run is
// killed. The recovery must not bring back an entry without its files. (A
// file that cannot be kept cannot be had under Wine, which links even a file
// held without sharing: the journal is cut where such a keep would stop.)
TEST_CASE("the journal: a keep that stops half-way leaves no uninstall entry to write back")
{
    Clean();
    Test::TempDir root;
    const std::wstring dir = root.Path();
    Test::WriteTextFile(dir + L"\\Quendal.exe", "program");
    Test::WriteTextFile(dir + L"\\ReadMe.txt", "edited");
    // Only two files and the folder are listed, so the keep has two files.
    const std::wstring params = L" \"-delDir=" + dir + L"\" \"-delFile=" + dir + L"\\Quendal.exe\" \"-delFile=" + dir +
                                L"\\ReadMe.txt\"";
    const std::wstring entry = std::wstring(kUninstallKey) + L"\\" + kSite;
    Test::ScopedRegKey registered(HKEY_LOCAL_MACHINE, entry);
    registered.SetString(L"UninstallParam", params);
    Test::ConsoleCapture console;
    {
        // Killed once it was kept: the journal and the second names stay.
        Test::RunMode leftInPlace(false, false, true);
        TheInstallSettings().installDir = dir.c_str();
        InstallJournal journal(kSite);
        KeptInstallation kept;
        // true stands for -force, as the case comment says.
        kept.Keep(kSite, dir.c_str(), params.c_str(), true);
        REQUIRE(kept.Kept());
    }
    {
        // The journal is cut right after its first B record, as if the keep had stopped there.
        std::vector<std::wstring> records = Stored();
        auto first = std::find_if(records.begin(), records.end(),
                                  [](const std::wstring& e) { return e.rfind(L"B|", 0) == 0; });
        REQUIRE(first != records.end());
        // The kept name is the part after the record's last '|'.
        const std::wstring keptName = first->substr(first->rfind(L'|') + 1);
        records.erase(first + 1, records.end());
        WriteStored(records);
        // The kept names live in one folder; its files "1" and "2" and the folder are removed as
        // the forced run's cleanup would.
        const std::wstring keptFolder = keptName.substr(0, keptName.rfind(L'\\'));
        for (const wchar_t* name : {L"\\1", L"\\2"})
            CHECK(DeleteFileW((keptFolder + name).c_str()));
        REQUIRE(RemoveDirectoryW(keptFolder.c_str()));
        // The uninstaller then removed the entry and both files.
        REQUIRE(RegDeleteTreeW(HKEY_LOCAL_MACHINE, entry.c_str()) == ERROR_SUCCESS);
        REQUIRE(DeleteFileW((dir + L"\\Quendal.exe").c_str()));
        REQUIRE(DeleteFileW((dir + L"\\ReadMe.txt").c_str()));
    }
    Test::RunMode mode(false);
    TheInstallSettings().installDir = dir.c_str();
    // Recovery has run, yet no entry is written back, since the files it would describe are gone.
    CHECK(RecoverUnfinishedRun(kSite));
    CHECK_FALSE(Test::KeyExists(HKEY_LOCAL_MACHINE, entry));
    // Nothing is left recorded after this recovery.
    CHECK(Stored().empty());
    Clean();
}
