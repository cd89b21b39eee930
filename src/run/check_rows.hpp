// SPDX-License-Identifier: GPL-2.0-or-later
// A file's row of a collection's run, as a worker makes it and the run shows
// it in order, and the placing that makes written files durable many at a
// time, not each on its own.
#pragma once

#include "collection_report.hpp"
#include "failure.hpp"
#include "file_form.hpp"
#include "files.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct Row {
    std::string out;     // its line or lines, or its JSON document
    bool counts = false; // whether its status counts towards the run's
    CheckStatus status = CheckStatus::EXACT;
    CollectionTally tally;
    Failure stop; // a failure to write that ends the writing forms
    // Files written under temporary names, to be made durable with others
    // and put in place before the row is shown; the source's line.
    std::unique_ptr<PreparedFiles> pending;
    std::string shown;
    std::size_t index = 0; // of its file in the run
};

Row row_of(FileOutcome&& outcome);

// Rows of files written but not yet in place wait here, with every row
// behind them, until one sync of the file system under `folder` makes the
// lot durable and they are put in place; then each is shown, a file that
// could not be put in place as `not_placed` makes its row.
class BatchedPlacing {
public:
    using Show = std::function<void(Row&)>;
    using NotPlaced = std::function<Row(const Row& row, const PlaceResult& placed)>;

    BatchedPlacing(std::string folder, Show show, NotPlaced not_placed)
        : folder_(std::move(folder)), show_(std::move(show)), not_placed_(std::move(not_placed))
    {
    }

    // The next row in order, of a source of `bytes` bytes.
    void deliver(Row row, std::uint64_t bytes);
    // What has waited long enough goes in place.
    void idle();
    void place();
    // The rest in place, and the folders' new entries made durable: false
    // when that failed, with the system's words in `why`.
    bool finish(std::string& why);

private:
    std::string folder_;
    Show show_;
    NotPlaced not_placed_;
    std::vector<Row> waiting_;
    std::size_t waiting_files_ = 0;
    std::uint64_t waiting_bytes_ = 0;
    bool renamed_since_sync_ = false;
    std::chrono::steady_clock::time_point waiting_since_{};
};
