// SPDX-License-Identifier: GPL-2.0-or-later
#include "pipeline.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <system_error>
#include <thread>

namespace {

void pause_a_moment()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// The writer, about to sleep until the work is done with its next block,
// looks for it a short while first: on some machines waking a sleeping
// thread costs the thread that wakes it, the work, more than scanning a
// block of random bytes does.
template <typename Ready>
void look_a_while(Ready ready)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(250);
    for (unsigned round = 1; !ready(); ++round) {
        if (round % 64 == 0 && std::chrono::steady_clock::now() > until)
            return;
        pause_a_moment();
    }
}

// The blocks go round: read into, worked, written from, read into again.
// Each count only grows; a block is free for reading again once written.
class Pipeline {
public:
    Pipeline(PipelineStages& s, std::uint8_t* b) : stages(s), blocks(b) {}

    // Starts the writing thread, then the reading one; false when either
    // could not be had, and then nothing has been read.
    bool start()
    {
        try {
            writer = std::thread([this] { write_blocks(); });
        } catch (const std::system_error&) {
            return false;
        }
        try {
            reader = std::thread([this] { read_blocks(); });
        } catch (const std::system_error&) {
            stop_and_join();
            return false;
        }
        return true;
    }

    PipelineResult work_all()
    {
        bool stop = false;
        while (!stop) {
            std::size_t slot;
            {
                std::unique_lock lock(mutex);
                to_work.wait(lock, [&] { return worked < read || reading_ended; });
                if (worked == read)
                    break;
                slot = worked % pipeline_blocks;
            }
            std::size_t keep = stages.work(block(slot, filled[slot]), stop);
            {
                std::lock_guard lock(mutex);
                filled[slot] = keep;
                ++worked;
            }
            to_write.notify_one();
        }
        stop_and_join();
        return {true, stop, read_failed, write_failed};
    }

private:
    std::span<std::uint8_t> block(std::size_t slot, std::size_t size)
    {
        return std::span(blocks + slot * pipeline_block_size, size);
    }

    void read_blocks()
    {
        for (;;) {
            std::size_t slot;
            {
                std::unique_lock lock(mutex);
                to_read.wait(lock, [&] { return read - written < pipeline_blocks || working_ended; });
                if (working_ended)
                    return;
                slot = read % pipeline_blocks;
            }
            std::ptrdiff_t got = stages.read(block(slot, pipeline_block_size));
            {
                std::lock_guard lock(mutex);
                if (got > 0) {
                    filled[slot] = static_cast<std::size_t>(got);
                    ++read;
                } else {
                    reading_ended = true;
                    read_failed = got < 0;
                }
            }
            to_work.notify_one();
            if (got <= 0)
                return;
        }
    }

    // Once a write has failed the rest is not written, but the work goes
    // on, so that the work sees every block.
    void write_blocks()
    {
        for (;;) {
            std::size_t slot;
            bool skip;
            look_a_while([&] { return written.load() < worked.load() || working_ended.load(); });
            {
                std::unique_lock lock(mutex);
                to_write.wait(lock, [&] { return written < worked || working_ended; });
                if (written == worked)
                    return;
                slot = written % pipeline_blocks;
                skip = write_failed;
            }
            bool done = skip || stages.write(block(slot, filled[slot]));
            {
                std::lock_guard lock(mutex);
                write_failed = write_failed || !done;
                ++written;
            }
            to_read.notify_one();
        }
    }

    // Lets the writer finish what was worked and the reader stop, and
    // waits for both.
    void stop_and_join()
    {
        {
            std::lock_guard lock(mutex);
            working_ended = true;
        }
        to_write.notify_one();
        to_read.notify_one();
        if (writer.joinable())
            writer.join();
        if (reader.joinable())
            reader.join();
    }

    PipelineStages& stages;
    std::uint8_t* blocks;
    std::array<std::size_t, pipeline_blocks> filled{};
    // Changed only under the mutex; atomic so that a thread can look at
    // them before it takes the mutex.
    std::atomic<std::size_t> read = 0;    // blocks filled by the reader
    std::atomic<std::size_t> worked = 0; // blocks the work is done with
    std::atomic<std::size_t> written = 0; // blocks the writer is done with
    std::atomic<bool> reading_ended = false;
    bool read_failed = false;
    std::atomic<bool> working_ended = false;
    bool write_failed = false;
    std::mutex mutex;
    // Each thread waits on its own, and is woken only by the step it waits for.
    std::condition_variable to_read;
    std::condition_variable to_work;
    std::condition_variable to_write;
    std::thread writer;
    std::thread reader;
};

struct BlocksDeleter {
    void operator()(std::uint8_t* blocks) const { ::operator delete[](blocks, std::align_val_t{4096}); }
};

} // namespace

PipelineResult run_pipeline(PipelineStages& stages)
{
    std::unique_ptr<std::uint8_t, BlocksDeleter> blocks(static_cast<std::uint8_t*>(
        ::operator new[](pipeline_blocks * pipeline_block_size, std::align_val_t{4096}, std::nothrow)));
    if (!blocks)
        return {};
    Pipeline pipeline(stages, blocks.get());
    if (!pipeline.start())
        return {};
    return pipeline.work_all();
}
