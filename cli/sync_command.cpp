/*
 * Carries out the sync command: it can store the password, sync the position list and the shelf
 * with the configured folder, and print the state, in that order, so one call may do all three. A
 * sync loads the list and the saved state, lets the engine change both in memory, then writes them
 * back, the list before the state. Failures are thrown to the caller as exceptions, which also
 * skips whatever steps remain.
 */
#include "cli/sync_command.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>

#include "base/gbk.h"
#include "base/positions.h"
#include "cli/commands.h"
#include "sync/config.h"
#include "shelf/shelf_sync.h"
#include "sync/engine.h"
#include "sync/secret_store.h"
#include "sync/state.h"

namespace qb::cli {
namespace {

// Removes only the first match, so a switch given twice leaves its second copy behind, and
// SyncCommand then rejects it as an unexpected argument.
bool TakeSwitch(std::vector<std::string>& args, const std::string& name) {
  const auto found = std::find(args.begin(), args.end(), name);
  if (found == args.end()) return false;
  args.erase(found);
  return true;
}

void PrintStatus(Context& ctx, const sync::SyncState& state, const sync::DavOptions& dav, const std::string& device) {
  ctx.out << "folder: " << (dav.folder.empty() ? std::string("(none: set sync.url)") : dav.folder) << "\n";
  ctx.out << "user: " << dav.user << "\n";
  ctx.out << "device: " << device << "\n";
  // An empty time is what marks a state that has never been through a sync.
  if (state.last.time.empty()) {
    ctx.out << "last sync: never\n";
  } else {
    ctx.out << "last sync: " << state.last.time << " " << state.last.result << " (sent " << state.last.sent
            << ", taken " << state.last.taken << ")\n";
  }
  ctx.out << "books: " << state.places.size() << ", waiting to go out: " << state.PendingCount() << "\n";
}

}  // namespace

void SyncCommand(Context& ctx, std::vector<std::string>& args) {
  bool now = TakeSwitch(args, "--now");
  const bool status = TakeSwitch(args, "--status");
  const bool storePassword = TakeSwitch(args, "--store-password");
  if (!args.empty()) throw UsageError("sync: unexpected argument \"" + args.front() + "\"");
  // With no switch the command syncs. --status or --store-password alone does not; adding --now
  // brings the sync back.
  if (!status && !storePassword) now = true;

  const Settings& settings = ctx.settings();
  const std::string& setDir = ctx.folders().setDir;
  sync::DavOptions dav = sync::DavOptionsFrom(settings);
  const std::string device = sync::DeviceName(GbkToUtf8(settings.syncDevice));

  if (storePassword) {
    if (!sync::SyncConfigured(settings)) throw std::runtime_error("sync: no folder (set sync.url in settings.ini)");
    std::string password;
    std::getline(std::cin, password);
    std::string why;
    // Stored under a key made from the user and the folder, so the password belongs to that pair.
    if (!sync::StoreSecret(sync::kPasswordService, sync::PasswordKey(dav.user, dav.folder), password, &why))
      throw std::runtime_error("sync: the secret store did not take the password: " + why);
    ctx.out << "password stored for " << sync::PasswordKey(dav.user, dav.folder) << "\n";
  }

  if (now) {
    if (!sync::SyncConfigured(settings)) throw std::runtime_error("sync: no folder (set sync.url in settings.ini)");
    std::string why;
    const auto password = sync::FindPassword(dav, &why);
    if (!password) throw std::runtime_error("sync: " + why);
    dav.password = *password;

    std::string problem;
    Lines positions = LoadPositions(setDir, &problem);
    // A position list that cannot be read is left alone, and so is the folder.
    if (!problem.empty()) throw std::runtime_error("sync: " + problem);
    std::string stateProblem;
    sync::SyncState state = sync::LoadSyncState(setDir, &stateProblem);
    // Unlike an unreadable position list, an unreadable state does not stop the sync; it is only
    // reported.
    if (!stateProblem.empty()) ctx.err << "quillbay-cli: sync: " << stateProblem << "; starting a new one\n";

    sync::SyncRequest request;
    // The password has to be in `dav` before this line, since the request is what the engine gets.
    request.dav = dav;
    request.device = device;
    ShelfDocument shelf(setDir);  // the shelf, beside the places
    // The request holds only the address of `shelf`, which therefore has to live until Synchronise
    // returns.
    request.documents = {&shelf};
    const sync::SyncResult result = sync::Synchronise(positions, state, request);
    // Other failures go on past this point, so that what was sent or taken before them is still
    // saved; they are thrown at the end.
    if (!result.ok && result.failure == sync::DavError::Kind::Auth) {
      // A refused login changes nothing here either.
      throw std::runtime_error("sync: " + result.error);
    }
    // The list first: a kill between the two writes leaves places the next sync agrees with.
    if (result.listChanged) {
      // An empty string means success; otherwise it names the file, converted to UTF-8 for the
      // message.
      if (const std::string failed = SavePositions(setDir, positions); !failed.empty())
        throw std::runtime_error("sync: cannot write " + GbkToUtf8(failed));
    }
    if (!sync::SaveSyncState(setDir, state))
      throw std::runtime_error("sync: cannot write " + GbkToUtf8(sync::SyncStateFile(setDir)));
    for (const std::string& file : result.takenFiles) {
      const auto& p = state.places[file].local;
      // Chapters are counted from 0, so a stored 0 is printed as chapter 1.
      if (p)
        ctx.out << "took " << p->name << ": chapter " << p->chapter + 1
                << (p->chapterTitle.empty() ? "" : " (" + p->chapterTitle + ")") << " from " << p->device << "\n";
    }
    for (const std::string& note : result.notes) ctx.out << "note: " << note << "\n";
    // Thrown only after both files are written and the taken places printed, so the counts in the
    // message describe work that has been kept.
    if (!result.ok) {
      throw std::runtime_error("sync: " + result.error + " (sent " + std::to_string(result.sent) + ", taken " +
                               std::to_string(result.taken) + "; " + std::to_string(state.PendingCount()) +
                               " waiting to go out)");
    }
    ctx.out << "synced: sent " << result.sent << ", taken " << result.taken << "\n";
  }
  // Reads the state from disk again, so after --now it shows the sync that has just ended.
  if (status) PrintStatus(ctx, sync::LoadSyncState(setDir), dav, device);
}

}  // namespace qb::cli
