// SPDX-License-Identifier: GPL-2.0-or-later
#include "loops.hpp"

#include "structure_parse.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <tuple>

// What is neither the for nor the next controller comes out as TO_END in a Standard MIDI file, so
// which controllers get here must be settled before the call. Both data bytes are read, so the
// event must have them.
void LoopMarkCollector::controller(const TrackEvent& event)
{
    std::uint8_t number = event.data[0];
    std::uint8_t value = event.data[1];
    LoopMarkKind kind = LoopMarkKind::TO_END;
    if (number == for_controller)
        kind = LoopMarkKind::FOR;
    else if (number == next_controller)
        kind = value >= least_next ? LoopMarkKind::NEXT : LoopMarkKind::BREAK;
    else if (format != MusicFormat::SMF)
        return; // in an XMI, CC 111 locks a channel
    marks.push_back({kind, event.track, event.tick, event.offset, event.channel(), value});
}

// The text must match whole and in this exact case. These marks name no channel, so they all carry
// the same default one, and two equal markers at one tick are never taken for one mark sent on
// several channels.
void LoopMarkCollector::marker(const TrackEvent& event)
{
    std::string_view text(reinterpret_cast<const char*>(event.body.data()), event.body.size());
    if (text == "loopStart")
        marks.push_back({LoopMarkKind::MARKER_START, event.track, event.tick, event.offset});
    else if (text == "loopEnd")
        marks.push_back({LoopMarkKind::MARKER_END, event.track, event.tick, event.offset});
}

// The search relies on read_loops having sorted the offsets.
bool LoopReading::is_loop_event(std::uint64_t offset) const
{
    return std::binary_search(loop_events.begin(), loop_events.end(), offset);
}

// The loops are sorted by song first, so a song's loops lie side by side and two searches find the
// ends of the run. A song without loops gives an empty span. The span points into this reading and
// lasts no longer than its loops do.
std::span<const Loop> LoopReading::of_song(std::int32_t song) const
{
    auto first = std::partition_point(loops.begin(), loops.end(), [&](const Loop& l) { return l.song < song; });
    auto last = std::partition_point(first, loops.end(), [&](const Loop& l) { return l.song <= song; });
    return {loops.data() + (first - loops.begin()), static_cast<std::size_t>(last - first)};
}

namespace {

// The loops of one form open in one track, the innermost last.
struct OpenLoops {
    std::vector<Loop> open;
    std::optional<LoopMark> last; // the mark before, for marks sent on several channels at once
    std::optional<std::size_t> last_closed; // the loop it closed, in the track's loops
};

// Collects one track's loops in the order they close, so an inner loop comes before the one around
// it until read_loops sorts them. The remarks go straight into the caller's list.
struct TrackReading {
    std::vector<Loop> loops;
    std::vector<LoopRemark>& remarks;
    std::int32_t song = 0;

    void open(OpenLoops& state, const LoopMark& mark, std::uint8_t passes, std::uint8_t form)
    {
        // The same mark sent on another channel at the same tick is one loop with several starts:
        // a start of value 3 on channels 0 and 1 at tick 480 opens a single loop. A second one on
        // the same channel opens a loop inside the first.
        bool again = state.last && state.last->kind == mark.kind && state.last->tick == mark.tick &&
                     state.last->value == mark.value && state.last->channel != mark.channel && !state.open.empty();
        state.last = mark;
        state.last_closed.reset();
        if (again) {
            state.open.back().starts.push_back(mark.offset);
            return;
        }
        Loop loop;
        loop.song = song;
        loop.track = mark.track;
        loop.start_tick = mark.tick;
        loop.passes = passes;
        loop.forms = form;
        loop.channel = mark.channel;
        // Counts the loops still open around this one, capped to fit the field. It serves to order
        // loops of equal span; read_loops sets the final depth once it knows which loops stay.
        loop.depth = static_cast<std::uint8_t>(std::min<std::size_t>(state.open.size(), 255));
        loop.starts.push_back(mark.offset);
        state.open.push_back(std::move(loop));
    }

    void close(OpenLoops& state, const LoopMark& mark, LoopProblem lone)
    {
        // Unlike at a start, the values need not agree. The repeat adds its offset to the loop
        // just closed; were it taken as a new end, it would close the loop around that one as
        // well.
        bool again = state.last && state.last->kind == mark.kind && state.last->tick == mark.tick &&
                     state.last->channel != mark.channel && state.last_closed;
        state.last = mark;
        if (again) {
            loops[*state.last_closed].ends.push_back(mark.offset);
            return;
        }
        // An end with nothing open is only remarked on. With no closed loop to join, its copies on
        // other channels are each remarked on too.
        if (state.open.empty()) {
            remarks.push_back({lone, mark});
            state.last_closed.reset();
            return;
        }
        Loop loop = std::move(state.open.back());
        state.open.pop_back();
        loop.end_tick = mark.tick;
        loop.ends.push_back(mark.offset);
        // Taken before the loop is added, so the size is the index it is about to get.
        state.last_closed = loops.size();
        loops.push_back(std::move(loop));
    }

    // Loops never closed are dropped. Each is reported by a mark rebuilt from its first start,
    // with the passes standing in for the mark's value.
    void left_open(OpenLoops& state, LoopProblem problem, LoopMarkKind kind)
    {
        for (const Loop& loop : state.open)
            remarks.push_back({problem, {kind, loop.track, loop.start_tick, loop.starts.front(), loop.channel,
                                         loop.passes}});
        state.open.clear();
    }
};

// Takes the marks of one track, at least one, in order. Controllers and markers keep separate
// stacks, so an end of one form never closes a loop of the other.
void read_track(std::span<const LoopMark> marks, const Structure& structure, std::vector<Loop>& loops,
                std::vector<LoopRemark>& remarks)
{
    std::int32_t track = marks.front().track;
    TrackReading reading{{}, remarks, structure.format == MusicFormat::XMI ? track : 0};
    OpenLoops controllers;
    OpenLoops markers;
    for (const LoopMark& mark : marks) {
        switch (mark.kind) {
        case LoopMarkKind::FOR: reading.open(controllers, mark, mark.value, LOOP_CONTROLLERS); break;
        case LoopMarkKind::NEXT: reading.close(controllers, mark, LoopProblem::NEXT_WITHOUT_FOR); break;
        // Neither stack changes, so the loop goes on to its own end.
        case LoopMarkKind::BREAK: remarks.push_back({LoopProblem::BREAK, mark}); break;
        case LoopMarkKind::MARKER_START: reading.open(markers, mark, 0, LOOP_MARKERS); break;
        case LoopMarkKind::MARKER_END: reading.close(markers, mark, LoopProblem::END_WITHOUT_START); break;
        case LoopMarkKind::TO_END: {
            Loop loop;
            loop.song = reading.song;
            loop.track = track;
            loop.start_tick = mark.tick;
            // A track number outside the structure, a negative one included, leaves the loop
            // ending where it starts.
            loop.end_tick = static_cast<std::size_t>(track) < structure.tracks.size()
                                ? structure.tracks[static_cast<std::size_t>(track)].end_tick
                                : mark.tick;
            loop.forms = LOOP_TO_END;
            loop.channel = mark.channel;
            loop.starts.push_back(mark.offset);
            reading.loops.push_back(std::move(loop));
            break;
        }
        }
    }
    reading.left_open(controllers, LoopProblem::FOR_WITHOUT_NEXT, LoopMarkKind::FOR);
    reading.left_open(markers, LoopProblem::START_WITHOUT_END, LoopMarkKind::MARKER_START);
    for (Loop& loop : reading.loops)
        loops.push_back(std::move(loop));
}

// Puts an outer loop ahead of those inside it: of loops 0 to 960 and 0 to 480 the end keys are
// -960 and -480, so the longer sorts first. Depth decides between nested loops of the same span.
auto loop_order(const Loop& loop)
{
    return std::make_tuple(loop.song, loop.start_tick, -loop.end_tick, loop.depth, loop.track);
}

} // namespace

LoopReading read_loops(std::span<const LoopMark> marks, const Structure& structure)
{
    LoopReading reading;
    std::vector<Loop> found;
    // Each run of marks with the same track number is read by itself, so the marks of a track must
    // stand together.
    for (std::size_t from = 0; from < marks.size();) {
        std::size_t to = from;
        while (to < marks.size() && marks[to].track == marks[from].track)
            ++to;
        read_track(marks.subspan(from, to - from), structure, found, reading.remarks);
        from = to;
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Loop& a, const Loop& b) { return loop_order(a) < loop_order(b); });
    // The tracks of a Standard MIDI file play together: a loop marked in
    // several, or in several ways, is one.
    std::vector<Loop> merged;
    for (Loop& loop : found) {
        if (!merged.empty() && structure.format == MusicFormat::SMF) {
            Loop& last = merged.back();
            // Two loops of the same form and span in one track are nested, not the same loop told
            // twice, and stay apart so that their passes multiply.
            if (last.start_tick == loop.start_tick && last.end_tick == loop.end_tick &&
                (last.track != loop.track || (last.forms & loop.forms) == 0)) {
                // A marker gives no number of passes, so the controllers' number and channel win
                // when both forms mark the loop.
                if ((loop.forms & LOOP_CONTROLLERS) && !(last.forms & LOOP_CONTROLLERS)) {
                    last.passes = loop.passes;
                    last.channel = loop.channel;
                }
                last.forms = static_cast<std::uint8_t>(last.forms | loop.forms);
                last.starts.insert(last.starts.end(), loop.starts.begin(), loop.starts.end());
                last.ends.insert(last.ends.end(), loop.ends.begin(), loop.ends.end());
                continue;
            }
        }
        merged.push_back(std::move(loop));
    }
    // Each loop inside the one around it; one that crosses another's end
    // cannot be played and is left as it is.
    std::vector<const Loop*> around;
    reading.loops.reserve(merged.size()); // `around` points into it
    // Looks only at where the loop starts; its end is tested afterwards. A loop starting just
    // where the outer one ends is outside it, unless both start at the same tick.
    auto encloses = [](const Loop& outer, const Loop& loop) {
        return outer.song == loop.song && outer.start_tick <= loop.start_tick &&
               (loop.start_tick < outer.end_tick || loop.start_tick == outer.start_tick);
    };
    for (Loop& loop : merged) {
        while (!around.empty() && !encloses(*around.back(), loop))
            around.pop_back();
        // Testing the innermost is enough, since it ends no later than those around it. With 0 to
        // 960 around, 480 to 960 is kept at depth 1, while 480 to 1440 is remarked on and dropped.
        if (!around.empty() && loop.end_tick > around.back()->end_tick) {
            reading.remarks.push_back(
                {LoopProblem::CROSSING,
                 {(loop.forms & LOOP_MARKERS) && !(loop.forms & LOOP_CONTROLLERS) ? LoopMarkKind::MARKER_START
                                                                                   : LoopMarkKind::FOR,
                  loop.track, loop.start_tick, loop.starts.front(), loop.channel, loop.passes}});
            continue;
        }
        loop.depth = static_cast<std::uint8_t>(std::min<std::size_t>(around.size(), 255));
        reading.loops.push_back(std::move(loop));
        around.push_back(&reading.loops.back());
    }
    // Only the loops kept count here, so the marks of a dropped loop are not loop events.
    for (const Loop& loop : reading.loops) {
        reading.loop_events.insert(reading.loop_events.end(), loop.starts.begin(), loop.starts.end());
        reading.loop_events.insert(reading.loop_events.end(), loop.ends.begin(), loop.ends.end());
    }
    std::sort(reading.loop_events.begin(), reading.loop_events.end());
    // The remarks were gathered track by track with the crossings last; this puts them in file
    // order.
    std::stable_sort(reading.remarks.begin(), reading.remarks.end(),
                     [](const LoopRemark& a, const LoopRemark& b) { return a.mark.offset < b.mark.offset; });
    return reading;
}

LoopReading read_loops(std::span<const std::uint8_t> file)
{
    LoopMarkCollector collector(music_format_of(file));
    Structure structure = parse_events(file, collector);
    return read_loops(collector.marks, structure);
}

namespace {

// A note on with velocity 0 ends a note as well. The data count is checked first, so that the
// velocity is there to read.
bool is_note_off(const TrackEvent& event)
{
    return event.kind == EventKind::CHANNEL && event.data_count == 2 &&
           (event.command() == 0x80 || (event.command() == 0x90 && event.data[1] == 0));
}

// Plays a track's events through the loops of its song.
class Player {
public:
    // The events must be in order of tick and offset, and the loops those of one song, outer
    // before inner, as of_song gives them. Zero passes means that each loop plays once and its own
    // number is ignored.
    Player(std::span<const TrackEvent> events, std::int32_t track, std::span<const Loop> loops, LoopPlay play)
        : events(events), loops(loops), passes(play.passes == 0 ? 1 : play.passes),
          own_passes(play.passes != 0 && play.own_passes)
    {
        ranges.resize(loops.size());
        inside.resize(loops.size());
        std::vector<std::size_t> around;
        for (std::size_t i = 0; i < loops.size(); ++i) {
            // Rebuilds the nesting from the depths: 0, 1, 1, 0 gives loops 0 and 3 at the top,
            // with 1 and 2 inside loop 0.
            while (!around.empty() && loops[around.back()].depth >= loops[i].depth)
                around.pop_back();
            (around.empty() ? top : inside[around.back()]).push_back(i);
            around.push_back(i);
            ranges[i] = range_of(loops[i], track);
        }
        // A loop holds all of the loops inside it.
        for (std::size_t i = loops.size(); i-- > 0;)
            for (std::size_t inner : inside[i]) {
                // Inner loops come later in the list, so going backwards has already widened them
                // by the time they widen the loop around them.
                ranges[i].first = std::min(ranges[i].first, ranges[inner].first);
                ranges[i].second = std::max(ranges[i].second, ranges[inner].second);
            }
    }

    // Moves the result out, so a player runs once.
    PlayedTrack run()
    {
        out.events.reserve(events.size());
        run(top, 0, events.size());
        out.shift = shift;
        return std::move(out);
    }

private:
    std::span<const TrackEvent> events;
    std::span<const Loop> loops;
    std::size_t passes;
    bool own_passes;
    std::vector<std::pair<std::size_t, std::size_t>> ranges; // of each loop's events in this track
    std::vector<std::vector<std::size_t>> inside;
    std::vector<std::size_t> top;
    // How much later than written the events now come, through the passes repeated so far.
    std::int64_t shift = 0;
    PlayedTrack out;

    std::size_t first_at(std::int64_t tick) const
    {
        return static_cast<std::size_t>(
            std::partition_point(events.begin(), events.end(), [&](const TrackEvent& e) { return e.tick < tick; }) -
            events.begin());
    }

    // Just past the event at `offset`, if the track holds it.
    std::optional<std::size_t> past(std::uint64_t offset) const
    {
        auto at = std::partition_point(events.begin(), events.end(),
                                       [&](const TrackEvent& e) { return e.offset < offset; });
        if (at == events.end() || at->offset != offset)
            return std::nullopt;
        return static_cast<std::size_t>(at - events.begin()) + 1;
    }

    // By tick alone, a loop holds the events from its start tick up to, but not at, its end tick.
    // In the loop's own track the marks are more exact: what precedes the start mark at the same
    // tick stays out, and everything up to the end mark is in.
    std::pair<std::size_t, std::size_t> range_of(const Loop& loop, std::int32_t track) const
    {
        std::size_t begin = first_at(loop.start_tick);
        std::size_t end = first_at(loop.end_tick);
        if (loop.track == track) {
            for (std::uint64_t offset : loop.starts)
                if (std::optional<std::size_t> at = past(offset))
                    begin = std::max(begin, *at);
            for (std::uint64_t offset : loop.ends)
                if (std::optional<std::size_t> at = past(offset))
                    end = std::max(end, *at);
        }
        // A loop to the end of its track holds the whole rest of it, what
        // comes at its last tick too.
        if (loop.track == track && (loop.forms & LOOP_TO_END) != 0)
            end = events.size();
        // The notes that end with the loop end in every pass.
        while (end < events.size() && events[end].tick == loop.end_tick && is_note_off(events[end]))
            ++end;
        // The start mark can move the beginning past the end, as in a loop of no length; the range
        // is then empty, not reversed.
        return {begin, std::max(begin, end)};
    }

    void emit(std::size_t from, std::size_t to)
    {
        for (std::size_t i = from; i < to; ++i)
            out.events.push_back({i, events[i].tick + shift});
    }

    // Plays the events from `from` to `to`, going into each loop in turn. Clamping keeps a loop
    // within what is left of its surroundings, so overlapping ranges play no event twice. A loop
    // from 480 to 960 played three times puts its event at 600 at 600, 1080 and 1560, and what
    // stood at 960 then comes at 1920.
    void run(const std::vector<std::size_t>& loops_here, std::size_t from, std::size_t to)
    {
        std::size_t at = from;
        for (std::size_t i : loops_here) {
            const Loop& loop = loops[i];
            std::size_t begin = std::clamp(ranges[i].first, at, to);
            std::size_t end = std::clamp(ranges[i].second, begin, to);
            emit(at, begin);
            std::size_t count = own_passes && !loop.endless() ? loop.passes : passes;
            for (std::size_t pass = 1; pass <= count; ++pass) {
                run(inside[i], begin, end);
                // An endless loop inside has ended the music, so every level stops and nothing
                // after it is written.
                if (out.cut)
                    return;
                // With two passes of an endless loop from 480 to 960 the shift is 480 by now, so
                // the cut falls at 1440.
                if (pass == count && loop.endless()) {
                    out.cut = true;
                    out.cut_tick = loop.end_tick + shift;
                    return;
                }
                // Not after the last pass, whose end already lies where the music goes on. Loops
                // inside add their own shift in each pass, so the outer loop's written length is
                // enough here.
                if (pass < count)
                    shift += loop.end_tick - loop.start_tick;
            }
            at = end;
        }
        emit(at, to);
    }
};

} // namespace

PlayedTrack play_loops(std::span<const TrackEvent> events, std::int32_t track, std::span<const Loop> loops,
                       LoopPlay play)
{
    return Player(events, track, loops, play).run();
}

// Runs the loops without events, on a track number that matches none, for the shift and the cut
// alone, so the end follows the same rules as the tracks played.
std::int64_t played_end(std::span<const Loop> loops, std::int64_t end, LoopPlay play)
{
    PlayedTrack played = play_loops({}, -1, loops, play);
    return played.cut ? played.cut_tick : end + played.shift;
}
