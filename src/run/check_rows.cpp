// SPDX-License-Identifier: GPL-2.0-or-later
#include "check_rows.hpp"

#include "platform.hpp"

#include <algorithm>
#include <utility>

// Turns outcomes into rows and holds written files back so that one sync covers many. deliver
// queues a row, place syncs, renames and shows the queue in order, idle does so after a wait, and
// finish empties it and syncs the last renames.
Row row_of(FileOutcome&& outcome)
{
    Row row;
    row.out = std::move(outcome.out);
    row.counts = outcome.counts;
    row.status = outcome.status;
    row.tally = std::move(outcome.tally);
    return row;
}

void BatchedPlacing::deliver(Row row, std::uint64_t bytes)
{
    // Even a row with nothing to place must queue behind waiting ones, or it would be shown out of
    // order.
    if (!row.pending && waiting_.empty()) {
        show_(row);
        return;
    }
    if (waiting_.empty())
        waiting_since_ = std::chrono::steady_clock::now();
    if (row.pending) {
        waiting_files_ += row.pending->names.size();
        waiting_bytes_ += bytes;
    }
    waiting_.push_back(std::move(row));
    // With two names a row, the 512th pending row sets this off; rows without files add to neither
    // sum.
    if (waiting_files_ >= 1024 || waiting_bytes_ >= 128 * 1024 * 1024)
        place();
}

void BatchedPlacing::idle()
{
    if (!waiting_.empty() && std::chrono::steady_clock::now() - waiting_since_ >= std::chrono::milliseconds(250))
        place();
}

void BatchedPlacing::place()
{
    bool any = std::any_of(waiting_.begin(), waiting_.end(), [](const Row& row) { return row.pending != nullptr; });
    std::string failure;
    // The sync makes the last batch's renames durable too.
    if (any && !sync_file_system(folder_))
        failure = last_error_text();
    else if (any)
        renamed_since_sync_ = false;
    for (Row& row : waiting_) {
        if (row.pending) {
            // After a failed sync nothing is renamed, and each pending row fails under its first
            // name.
            PlaceResult placed = failure.empty() ? place_prepared(*row.pending)
                                                 : PlaceResult{PlaceStatus::WRITE_FAILED, row.pending->names[0], failure};
            row.pending.reset(); // what is not in place goes
            if (placed.status != PlaceStatus::DONE)
                row = not_placed_(row, placed);
            else
                renamed_since_sync_ = true;
        }
        show_(row);
    }
    waiting_.clear();
    waiting_files_ = 0;
    waiting_bytes_ = 0;
}

bool BatchedPlacing::finish(std::string& why)
{
    place();
    // place syncs before it renames, so its own renames still need this last sync.
    if (!renamed_since_sync_)
        return true;
    renamed_since_sync_ = false;
    if (sync_file_system(folder_))
        return true;
    why = last_error_text();
    return false;
}
