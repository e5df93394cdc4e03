#pragma once
// "backup_settings.json" in the application folder: the backup preferences
// and each book's last run. Reading never fails (anything wrong reads as the
// defaults); every change is a read-modify-write under one lock, shared by
// the threads of this process and, through a lock file, by other processes,
// so a change of preferences and a backup recording its run never undo each
// other. A file that no longer reads as settings is kept beside it as
// "backup_settings.json.damaged-<ms>" before it is first replaced.
//
// A book's last run is not written into the file at once: it is appended to
// a journal beside it (".backup_settings.runs", one line per run, synced),
// which every read takes into account and the next change folds into the
// file, so that a run over every book writes the file once, not once per
// book, and a run killed half way keeps the runs it recorded.
#include <filesystem>
#include <functional>
#include <string_view>

#include "records/backup.h"

namespace orvik::backup {

inline constexpr const char* kSettingsFile = "backup_settings.json";

//! <application folder>/backup_settings.json, the folder made when missing.
//! Throws orvik::Error: "unknown path" or the system's text.
std::filesystem::path backup_settings_path();

//! The stored state, or the defaults when the file is missing, unreadable or
//! not a BackupState.
records::BackupState read_backup_state();

//! Reads the state, lets `change` edit it and writes it back (pretty, through
//! the atomic writer), all under the settings lock. Throws orvik::Error with
//! the system's text when the file cannot be written.
void update_backup_state(const std::function<void(records::BackupState&)>& change);

//! Records a book's last run: appended to the journal, durably, at a cost
//! that does not grow with the library; where the journal can't be written,
//! the file itself is. Never throws (a run that can't be recorded is not).
void record_last_run(std::string_view book_id, records::LastRun run) noexcept;

//! Folds the journal into the file (one write) and removes it. Never throws:
//! a journal that stays is still read and folded in by the next change.
void fold_recorded_runs() noexcept;

//! Body of `set_backup_prefs`: the preferences replaced (keep clamped to 1..100),
//! the last runs kept.
void set_backup_prefs(records::BackupPrefs prefs);

}  // namespace orvik::backup
